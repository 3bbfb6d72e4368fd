/*
 * Implements the login and the renewal of the session. FazerLogin gets a new token pair and stores
 * the user; Sincronizar lets TSessao validate the session (full or short report) and maps the
 * resulting state to a TObjSessao made by TObjSessaoBD. The player row with id_ultimo_ativo = 1
 * holds the state kept between runs: the refusals in a row and the flag of a login needed, raised
 * by ManterSessaoRecusada and cleared by AceitarSessao. A flag for the whole process decides
 * whether repeated refusals may end the stored session.
 */
#include "TLoginNegocio.h"

#include <atomic>

#include "TBDConexao.h"
#include "TLogging.h"
#include "TObjAtividadeExec.h"
#include "TObjSessaoBD.h"
#include "TParametros.h"
#include "TSessao.h"
#include "TToken.h"

namespace {

// Atomic because the login window's thread and synchronization runs may set and read it on
// different threads; false lets refusals end the session.
std::atomic<bool> semNovoLogin{false};

// The stored session kept through a refusal that is not certain; empty when it is certain (or there
// is none to keep).
std::unique_ptr<TObjSessao> ManterSessaoRecusada(const TSessao& sessao, TBDConexao& gerenciadorBD) {
    const auto linha = gerenciadorBD.ObterMMTable(
        TFDQuery(QStringLiteral("select cd_player, qt_recusas_sessao, id_login_necessario from tb_player "
                                "where id_ultimo_ativo = 1")));
    // No active player row, or one without a positive cd_player: nothing to keep, and the caller
    // makes the off-line session.
    if (linha->RecordCount() == 0 || linha->Valor(0, QStringLiteral("cd_player")).AsInteger() <= 0)
        return nullptr;
    // Only a refused renewal adds to the count; a stored 1 plus rsRenovacao gives 2, which equals
    // constRecusasParaSair.
    const int recusas = linha->Valor(0, QStringLiteral("qt_recusas_sessao")).AsInteger() +
                        (sessao.Recusa() == TRecusaSessao::rsRenovacao ? 1 : 0);
    const bool jaDito = linha->Valor(0, QStringLiteral("id_login_necessario")).AsInteger() != 0;
    // Written before the decision, so even a refusal that ends the session leaves the row with its
    // count and the flag set.
    TFDQuery marcar(
        QStringLiteral("update tb_player set qt_recusas_sessao = :qt, id_login_necessario = 1 where "
                       "id_ultimo_ativo = 1"));
    gerenciadorBD.ExecutarSql(marcar.Param(QStringLiteral("qt"), recusas));
    const QString motivo = sessao.ResultadoErro().trimmed().isEmpty()
                               ? QStringLiteral("renovação do token recusada")
                               : sessao.ResultadoErro().left(200);
    const bool desativado = sessao.Recusa() == TRecusaSessao::rsDesativado;
    // A deactivated account always ends the session; reaching the count ends it only while a new
    // login is possible.
    if (desativado || (recusas >= TLoginNegocio::constRecusasParaSair && !TLoginNegocio::SemNovoLogin())) {
        oLog->GravarLog(TTipoLog::tlAviso,
                        QStringLiteral("TLoginNegocio.Sincronizar => o serviço encerrou a sessão; é "
                                       "preciso fazer login"),
                        {motivo});
        return nullptr;
    }
    // Nobody could log in again: ending the session would only silence the site.
    if (recusas == TLoginNegocio::constRecusasParaSair)
        oLog->GravarLog(TTipoLog::tlAviso,
                        QStringLiteral("TLoginNegocio.Sincronizar => o serviço encerrou a sessão; sem um "
                                       "login para refazê-la, o player segue tocando o que tem"),
                        {motivo});
    // jaDito was read before the update above, so this warning is written only at the first
    // refusal after an accepted report.
    if (!jaDito)
        oLog->GravarLog(TTipoLog::tlAviso,
                        QStringLiteral("TLoginNegocio.Sincronizar => Login necessário: o serviço recusou a "
                                       "sessão; o player segue tocando o que tem"),
                        {motivo});
    // Rebuilt from the stored row, so the session keeps its player and data and only gains the
    // mark that a login is needed.
    TDadosSessao dados = TObjSessaoBD::CriarDoBanco(gerenciadorBD)->Dados();
    dados.bPrecisaLogin = true;
    return std::make_unique<TObjSessao>(dados);
}

// An accepted report ends a login need (said in the log when there was one).
void AceitarSessao(int codigoPlayer, TBDConexao& gerenciadorBD) {
    // The condition limits the update to a row that has something to clear, so more than zero rows
    // changed means a login need has just ended, and the log line is written once.
    TFDQuery q(QStringLiteral("update tb_player set qt_recusas_sessao = 0, id_login_necessario = 0"));
    q.Add(QStringLiteral(
        "where cd_player = :cd_player and (qt_recusas_sessao <> 0 or id_login_necessario <> 0)"));
    if (gerenciadorBD.ExecutarSql(q.Param(QStringLiteral("cd_player"), codigoPlayer)) > 0)
        oLog->GravarLog(TTipoLog::tlLog,
                        QStringLiteral("TLoginNegocio.Sincronizar => sessão aceita de novo"));
}

} // namespace

void TLoginNegocio::DefinirSemNovoLogin(bool valor) {
    semNovoLogin = valor;
}

bool TLoginNegocio::SemNovoLogin() {
    return semNovoLogin;
}

void TLoginNegocio::FazerLogin(const QString& usuario, const QString& senha, TBDConexao& gerenciadorBD) {
    TToken().ObterTokenAcessoNovo(usuario, senha, gerenciadorBD);
    oParametros->SetLogin(usuario);
}

std::unique_ptr<TObjSessao> TLoginNegocio::Sincronizar(const QString& nomeUsuario,
                                                       TValidacaoLogin tipoValidacao,
                                                       TBDConexao& gerenciadorBD, bool sincInicial,
                                                       bool manterSessaoRecusada) {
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
            // Any accepted report resets the count, which is why only refusals in a row can end
            // the session.
            AceitarSessao(nova->CodigoPlayer(), gerenciadorBD);
            if (tipoValidacao == TValidacaoLogin::vlLogin)
                TObjAtividadeExec::Registrar(nova->CodigoPlayer(), TTipoAtividade::taPlayerIniciado,
                                             gerenciadorBD, true);
            return nova;
        }
        case TSessaoEnum::ssOnlineTokenInvalido:
        case TSessaoEnum::ssOnlineSemToken:
            // Only a refusal by the service online may keep the stored session; an off-line state
            // never consults the player row.
            if (manterSessaoRecusada)
                if (auto mantida = ManterSessaoRecusada(sessao, gerenciadorBD))
                    return mantida;
            return TObjSessaoBD::CriarOffLine(estado, sessao.ResultadoErro());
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
        // Reached by ssInvalido and by any state the switch does not handle.
        throw Exception(QStringLiteral("Estado de Sessão não tratado"));
    } catch (const std::exception& e) {
        oLog->GravarLog(e, QStringLiteral("TLoginNegocio.Sincronizar"));
        // Rethrows the same exception object after logging it, so callers can still catch it by
        // its own type.
        throw;
    }
}
