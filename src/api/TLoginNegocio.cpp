#include "TLoginNegocio.h"

#include "TLogging.h"
#include "TObjAtividadeExec.h"
#include "TObjSessaoBD.h"
#include "TParametros.h"
#include "TSessao.h"
#include "TToken.h"

void TLoginNegocio::FazerLogin(const QString& usuario, const QString& senha, TBDConexao& gerenciadorBD) {
    TToken().ObterTokenAcessoNovo(usuario, senha, gerenciadorBD);
    oParametros->SetLogin(usuario);
}

std::unique_ptr<TObjSessao> TLoginNegocio::Sincronizar(const QString& nomeUsuario,
                                                       TValidacaoLogin tipoValidacao,
                                                       TBDConexao& gerenciadorBD, bool sincInicial) {
    try {
        TSessao sessao;
        QString jsonSessao;
        const TSessaoEnum estado = sincInicial
                                       ? sessao.ValidarSessao(nomeUsuario, jsonSessao, gerenciadorBD)
                                       : sessao.ValidarSessaoSinc(nomeUsuario, jsonSessao, gerenciadorBD);
        switch (estado) {
        case TSessaoEnum::ssOnlineTokenValido: {
            auto nova = sincInicial ? TObjSessaoBD::CriarOnline(jsonSessao, gerenciadorBD)
                                    : TObjSessaoBD::CriarOnlineSinc(jsonSessao, gerenciadorBD);
            if (tipoValidacao == TValidacaoLogin::vlLogin)
                TObjAtividadeExec::Registrar(nova->CodigoPlayer(), TTipoAtividade::taPlayerIniciado,
                                             gerenciadorBD, true);
            return nova;
        }
        case TSessaoEnum::ssOnlineTokenInvalido:
        case TSessaoEnum::ssOnlineSemToken:
        case TSessaoEnum::ssOffLineSemToken:
            return TObjSessaoBD::CriarOffLine(estado, sessao.ResultadoErro());
        case TSessaoEnum::ssOffLineComToken: {
            auto nova = TObjSessaoBD::CriarDoBanco(gerenciadorBD);
            // A token without a player row (a login whose report never came) plays nothing: the
            // reason is kept so that whoever shows the session can say why it is not usable.
            if (nova->CodigoPlayer() <= 0) {
                TDadosSessao dados = nova->Dados();
                dados.sMensagemLogin = sessao.ResultadoErro();
                nova = std::make_unique<TObjSessao>(dados);
            }
            return nova;
        }
        case TSessaoEnum::ssInvalido:
            break;
        }
        throw Exception(QStringLiteral("Estado de Sessão não tratado"));
    } catch (const std::exception& e) {
        oLog->GravarLog(e, QStringLiteral("TLoginNegocio.Sincronizar"));
        throw;
    }
}
