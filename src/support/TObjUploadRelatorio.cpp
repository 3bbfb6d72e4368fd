/*
 * Uploads the report's ZIP file to the service as an attachment, then sends an e-mail message that
 * names the attachment the service returned. The subject is built from the session's user and the
 * current time.
 */
#include "TObjUploadRelatorio.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "Excecoes.h"
#include "TObjSessao.h"
#include "TRelogio.h"
#include "TRequisicaoRest.h"

QString TObjUploadRelatorio::Assunto() {
    const auto sessao = objSessaoCompartilhada();
    const QString usuario = sessao ? sessao->NomeUsuario() : QStringLiteral("SEM PLAYER");
    return QStringLiteral("TICKET Player: ") + usuario + QStringLiteral(" => ") +
           TRelogio::Agora().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

void TObjUploadRelatorio::EnviarRelatorio(TBDConexao& gerenciadorBD, const QString& nomeArquivoAnexo,
                                          const QString& corpo) {
    const QString assunto = Assunto();

    TRequisicaoRest anexo;
    anexo.PrepararRequisicao(TTipoRequisicao::rmPOST).SetResource(QStringLiteral("v1/if/email/anexo"));
    anexo.Request().AddBodyArquivo(nomeArquivoAnexo, QStringLiteral("application/zip"));
    anexo.ExecutarRequisicao(true);
    anexo.VerificarErro(anexo.Response(), gerenciadorBD, true);
    // The first response's body is the stored attachment's name, possibly in JSON quotes:
    // "\"x.zip\"" becomes x.zip.
    QString nomeAnexo = anexo.Response().Content();
    nomeAnexo.remove(QLatin1Char('"'));
    // An empty name stops the send before any message is posted.
    if (nomeAnexo.trimmed().isEmpty())
        throw Exception(QStringLiteral("TObjUploadRelatorio.EnviarRelatorio => anexo sem nome na resposta"));

    const QJsonObject email{
        {QStringLiteral("DcAssunto"), assunto},
        {QStringLiteral("DcCorpo"), corpo},
        {QStringLiteral("IdFormatarHtml"), QStringLiteral("false")},
        {QStringLiteral("VlAnexos"), QJsonArray{QJsonObject{{QStringLiteral("NmArquivo"), nomeAnexo}}}},
    };
    TRequisicaoRest envio;
    envio.PrepararRequisicao(TTipoRequisicao::rmPOST).SetResource(QStringLiteral("v1/if/email/envio-email"));
    envio.Request().AddBody(QString::fromUtf8(QJsonDocument(email).toJson(QJsonDocument::Compact)),
                            TQBRestRequest::constJson);
    envio.ExecutarRequisicao(true);
    // If the service refuses this second request, an exception is raised even though the
    // attachment was already stored.
    envio.VerificarErro(envio.Response(), gerenciadorBD, true);
}
