/*
 * Sends the player's alive reports and the version query to the REST service and turns each answer
 * into a session state, a refusal kind and an error text, kept in strResultadoErro and enRecusa
 * for ResultadoErro and Recusa. ValidarSessao and ValidarSessaoSinc differ only in the path they
 * hand to Validar. Validar sends a PUT and reads a 200 or 400 JSON answer through LerResposta. On
 * a 401 it refreshes the token once through TToken and sends the request again. ValidarStatus
 * posts the program version and reads the answer's members with LerBooleano and LerInteiro.
 * Validar and ValidarStatus both clear the error text first, so it describes only the latest call.
 */
#include "TSessao.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "TAuxFuncs.h"
#include "TLogging.h"
#include "TMascaraSegredo.h"
#include "TParametros.h"
#include "TRequisicaoRest.h"
#include "TToken.h"

namespace {
// The service's reason for a 400: "error_description", or "message" when that is blank.
QString ErroServico(const TRESTResponse& resp) {
    QString erro = resp.ValorSimples(QStringLiteral("error_description"));
    if (erro.trimmed().isEmpty())
        erro = resp.ValorSimples(QStringLiteral("message"));
    // The reason is masked before it is stored, so it can be shown or logged as it is.
    return TMascaraSegredo::Mascarar(erro);
}

// Error text for an unexpected status, such as "503 => <body>", with the body passed through
// TMascaraSegredo::ParaLog.
QString StatusCorpo(const TRESTResponse& resp) {
    return QString::number(resp.StatusCode()) + QStringLiteral(" => ") +
           TMascaraSegredo::ParaLog(resp.Content());
}

// A member that may be blank (missing or null: the default); any other value must be of its kind.
bool LerBooleano(const TRESTResponse& resp, const QString& nome) {
    const QString texto = resp.ValorSimples(nome).trimmed();
    if (texto.isEmpty())
        return false;
    if (texto.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (texto.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    // Any other text throws rather than defaulting, in any case: "1" or "yes" raises
    // EConvertError, while "TRUE" reads as true.
    throw EConvertError(QStringLiteral("'%1' não é um valor booleano válido (%2)").arg(texto, nome));
}

int LerInteiro(const TRESTResponse& resp, const QString& nome) {
    const QString texto = resp.ValorSimples(nome).trimmed();
    if (texto.isEmpty())
        return 0;
    bool ok = false;
    // A blank member gives 0, "12" gives 12, and "1.5" or "abc" fails the conversion and throws.
    const int valor = texto.toInt(&ok);
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' não é um valor inteiro válido (%2)").arg(texto, nome));
    return valor;
}
} // namespace

TSessaoEnum TSessao::ValidarSessao(const QString& NomeUsuario, QString& jsonSessao,
                                   TBDConexao& gerenciadorBD) {
    return Validar(constCaminhoAlive, NomeUsuario, jsonSessao, gerenciadorBD);
}

TSessaoEnum TSessao::ValidarSessaoSinc(const QString& NomeUsuario, QString& jsonSessao,
                                       TBDConexao& gerenciadorBD) {
    return Validar(constCaminhoAliveSinc, NomeUsuario, jsonSessao, gerenciadorBD);
}

bool TSessao::CodigoDesativado(const QString& erro) {
    // Surrounding spaces and case are ignored, so " USUARIO_INATIVO " counts; any other code gives
    // false.
    const QString e = erro.trimmed().toLower();
    return e == QLatin1String("usuario_inativo") || e == QLatin1String("player_inativo");
}

// Returns true only when the answer settles the session. On false, estado and jsonSessao are left
// as they were and the caller chooses the state.
bool TSessao::LerResposta(TRequisicaoRest& rest, QString& jsonSessao, TSessaoEnum& estado) {
    const TRESTResponse& resp = rest.Response();
    // Only the service's own answer says something of the session: a JSON object.
    if (!resp.Json().isObject())
        return false;
    if (resp.StatusCode() == 200) {
        jsonSessao = resp.Content();
        estado = TSessaoEnum::ssOnlineTokenValido;
        return true;
    }
    // A 400 is the service's refusal of the report. It carries the service's reason and is marked
    // rsRelatorio.
    if (resp.StatusCode() == 400) {
        strResultadoErro = ErroServico(resp);
        estado = TSessaoEnum::ssOnlineTokenInvalido;
        enRecusa = TRecusaSessao::rsRelatorio;
        return true;
    }
    return false;
}

TSessaoEnum TSessao::Validar(const QString& caminho, const QString& NomeUsuario, QString& jsonSessao,
                             TBDConexao& gerenciadorBD) {
    // Reset first, so a reused TSessao never reports the outcome of an earlier call.
    jsonSessao.clear();
    strResultadoErro.clear();
    enRecusa = TRecusaSessao::rsNenhuma;
    const bool existeToken = !oParametros->GetTokenAcesso().trimmed().isEmpty();
    // Whether a token is stored picks the off-line state that every network or unexpected-status
    // outcome below returns.
    const TSessaoEnum offLine = existeToken ? TSessaoEnum::ssOffLineComToken : TSessaoEnum::ssOffLineSemToken;
    try {
        TRequisicaoRest rest;
        rest.PrepararRequisicao(TTipoRequisicao::rmPUT).SetResource(caminho);
        rest.ExecutarRequisicao(true);
        TSessaoEnum estado = TSessaoEnum::ssInvalido;
        if (LerResposta(rest, jsonSessao, estado))
            return estado;
        // Example: a 500, or a 200 whose body is a proxy's HTML page, fails LerResposta and ends
        // here as off line with "500 => ..." or "200 => ..." as the reason.
        if (rest.Response().StatusCode() != 401) {
            strResultadoErro = StatusCorpo(rest.Response());
            return offLine;
        }
        // With no stored token there is nothing to refresh.
        if (!existeToken)
            return TSessaoEnum::ssOnlineSemToken;

        // One refresh of the token and one more try.
        try {
            TToken().ObterTokenRefresh(NomeUsuario, gerenciadorBD);
            rest.ExecutarRequisicao(true);
        } catch (const ELoginException& e) {
            // The refusal stays in the log only.
            oLog->GravarLog(e, QStringLiteral("TSessao.ValidarSessao => ObterTokenRefresh => REST"));
            // A refusal whose message is "usuario_inativo" or "player_inativo" gives rsDesativado;
            // any other gives rsRenovacao. ResultadoErro stays empty here.
            enRecusa =
                CodigoDesativado(e.Message()) ? TRecusaSessao::rsDesativado : TRecusaSessao::rsRenovacao;
            return TSessaoEnum::ssOnlineTokenInvalido;
        } catch (const std::exception& e) {
            oLog->GravarLog(e, QStringLiteral("TSessao.ValidarSessao => ObterTokenRefresh"));
            throw;
        }
        if (LerResposta(rest, jsonSessao, estado))
            return estado;
        // The retried answer gets no second refresh: another 401 ends off line with its status and
        // body.
        strResultadoErro = StatusCorpo(rest.Response());
        return offLine;
    } catch (const ERESTException& e) {
        strResultadoErro = e.Message();
        oLog->GravarLog(e, QStringLiteral("TSessao.ValidarSessao => REST"));
        return offLine;
    } catch (const std::exception& e) {
        oLog->GravarLog(e, QStringLiteral("TSessao.ValidarSessao"));
        throw;
    }
}

std::unique_ptr<TObjStatusSessao> TSessao::ValidarStatus(TBDConexao& gerenciadorBD) {
    Q_UNUSED(gerenciadorBD);
    strResultadoErro.clear();
    auto status = std::make_unique<TObjStatusSessao>();
    try {
        try {
            TRequisicaoRest rest;
            TQBRestRequest& req = rest.PrepararRequisicao(TTipoRequisicao::rmPOST);
            const QString login = oParametros->GetLogin().trimmed();
            // A blank login asks the general update path. Otherwise the login is encoded as one
            // path segment after validar-status/.
            req.SetResource(login.isEmpty() ? QStringLiteral("v1/ca/usuario/verificar-atualizacao")
                                            : QStringLiteral("v1/ca/usuario/validar-status/") +
                                                  TRequisicaoRest::CodificarSegmento(login));
            // The body is the compact JSON {"versao": <this executable's version>}.
            req.AddBody(QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("versao"),
                                                                     TAuxFuncs::ObterVersaoExe()}})
                                              .toJson(QJsonDocument::Compact)),
                        TQBRestRequest::constJson);
            const TRESTResponse& resp = rest.ExecutarRequisicao(false);
            switch (resp.StatusCode()) {
            case 200:
                // A member of the wrong kind throws from these reads, and the exception leaves the
                // method instead of becoming a "no update" answer.
                status->atualizar = LerBooleano(resp, QStringLiteral("atualizar"));
                status->obrigatorio = LerBooleano(resp, QStringLiteral("obrigatorio"));
                status->codigoVersao = LerInteiro(resp, QStringLiteral("codigoVersao"));
                status->codigoVersaoAtual = LerInteiro(resp, QStringLiteral("codigoVersaoAtual"));
                return status;
            case 401:
                strResultadoErro = QStringLiteral("Erro no processo de login => 401 no ValidarToken");
                break;
            case 400:
                strResultadoErro = ErroServico(resp);
                break;
            default:
                strResultadoErro = StatusCorpo(resp);
                break;
            }
        } catch (const ERESTException& e) {
            strResultadoErro = e.Message();
            oLog->GravarLog(
                e, QStringLiteral("TSessao.ValidarStatus: TObjStatusSessao => v1/ca/usuario/ => REST"));
        } catch (const std::exception& e) {
            oLog->GravarLog(e, QStringLiteral("TSessao.ValidarStatus: TObjStatusSessao => v1/ca/usuario/"));
            throw;
        }
    } catch (const std::exception& e) {
        oLog->GravarLog(e, QStringLiteral("TSessao.ValidarStatus: TObjStatusSessao"));
        throw;
    }
    // Whatever went wrong, the answer is "no update".
    *status = TObjStatusSessao();
    // Reached on a 401, a 400, any other status, or a REST failure. The caller tells these apart
    // only through ResultadoErro.
    return status;
}
