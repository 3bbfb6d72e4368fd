#include "TToken.h"

#include "TLogging.h"
#include "TMascaraSegredo.h"
#include "TParametros.h"
#include "TParametrosBD.h"
#include "TRequisicaoRest.h"

void TToken::ObterTokenAcessoNovo(const QString& nomeUsuario, const QString& senha,
                                  TBDConexao& gerenciadorBD) {
    Obter(TConcessao::tcSenha, nomeUsuario, senha, gerenciadorBD);
}

void TToken::ObterTokenRefresh(const QString& nomeUsuario, TBDConexao& gerenciadorBD) {
    Obter(TConcessao::tcRefresh, nomeUsuario, oParametros->GetTokenRefresh(), gerenciadorBD);
}

void TToken::Obter(TConcessao concessao, const QString& nomeUsuario, const QString& segredo,
                   TBDConexao& gerenciadorBD) {
    TRequisicaoRest rest;
    TQBRestRequest& req = rest.PrepararRequisicao(TTipoRequisicao::rmPOST);
    req.SetResource(QStringLiteral("token"));
    if (concessao == TConcessao::tcSenha) {
        req.AddParameter(QStringLiteral("grant_type"), QStringLiteral("password"));
        req.AddParameter(QStringLiteral("username"), nomeUsuario);
        req.AddParameter(QStringLiteral("password"), segredo);
    } else {
        req.AddParameter(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
        req.AddParameter(QStringLiteral("refresh_token"), segredo);
    }
    req.AddParameter(QStringLiteral("client_id"), TParametros::GetClienteID());
    req.AddParameter(QStringLiteral("client_secret"), TParametros::GetClientSecret());

    const TRESTResponse& resp = rest.ExecutarRequisicao(false);
    const int status = resp.StatusCode();
    // Every answer is logged, whatever the verbose switch says; the tokens never are.
    const QString statusCorpo =
        QString::number(status) + QStringLiteral(" => ") + TMascaraSegredo::ParaLog(resp.Content());
    // A refusal is an error; a token granted is not, and is logged at the plain level.
    if (status == 200)
        oLog->GravarLog(TTipoLog::tlLog, statusCorpo);
    else
        oLog->GravarLog(statusCorpo);

    // Only the service's own answer (a JSON object) grants or refuses: a proxy's page or a body cut
    // short is a failure of the way there, like no answer at all.
    if (!resp.Json().isObject())
        throw ERESTException(QStringLiteral("REST request failed: resposta do serviço não reconhecida => ") +
                             statusCorpo.left(200));

    QString erro;
    if (status == 200) {
        const QString acesso = resp.ValorSimples(QStringLiteral("access_token"));
        // A success without an access token would leave a session that cannot call the service.
        if (acesso.trimmed().isEmpty())
            throw ELoginException(statusCorpo);
        TParametrosBD::GravarToken(*oParametros, nomeUsuario, acesso,
                                   resp.ValorSimples(QStringLiteral("refresh_token")), gerenciadorBD);
        return;
    }
    if (status == 400) {
        if (concessao == TConcessao::tcSenha) {
            erro = resp.ValorSimples(QStringLiteral("error_description"));
            if (erro.trimmed().isEmpty())
                erro = resp.ValorSimples(QStringLiteral("message"));
        } else
            erro = resp.ValorSimples(QStringLiteral("error"));
        // A refusal that does not say why is still a refusal.
        if (erro.trimmed().isEmpty())
            erro = statusCorpo;
        throw ELoginException(TMascaraSegredo::Mascarar(erro));
    }
    throw ELoginException(statusCorpo);
}
