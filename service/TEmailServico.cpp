/*
 * Stores support attachments on disk with a database row each, then accepts messages that refer to
 * them by their stored name. GravarAnexo must come first, since EnviarEmail refuses any attachment
 * name that has no tb_anexo row; AdmEmails then lists every message with the full paths of its
 * attachments.
 */
#include "TEmailServico.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include "TErroServico.h"
#include "TJsonEntrada.h"

using namespace TJsonEntrada;

QString TEmailServico::GravarAnexo(const TAcesso& a, const QByteArray& corpo) {
    if (corpo.isEmpty())
        throw TErroServico(400, QStringLiteral("Anexo vazio"));
    // Timestamp to the millisecond plus twelve characters of a fresh token, so two uploads in the
    // same millisecond still get different names.
    const QString nome = QStringLiteral("%1_%2.zip")
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmsszzz")),
                                  TContextoServico::NovoToken().left(12));
    // QSaveFile writes to a temporary file and gives it the final name only on commit, so a failed
    // write leaves no partial attachment.
    QSaveFile f(ctx.Pasta() + QStringLiteral("/emails/anexos/") + nome);
    if (!f.open(QIODevice::WriteOnly) || f.write(corpo) != corpo.size() || !f.commit())
        throw TErroServico(500, QStringLiteral("Não foi possível gravar o anexo"));
    bd.Alterar(
        QStringLiteral(
            "insert into tb_anexo (nm_arquivo, cd_player, vl_tamanho, dt_recebido) values (?, ?, ?, ?)"),
        {nome, a.cdPlayer, qlonglong(corpo.size()), Agora()});
    return nome;
}

void TEmailServico::EnviarEmail(const TAcesso& a, const QByteArray& corpo) {
    const QJsonObject o = Objeto(corpo);
    const QString assunto = Texto(o, QStringLiteral("DcAssunto"), 1000);
    const QString texto = Texto(o, QStringLiteral("DcCorpo"), 10 * 1024 * 1024);
    const QString html = Texto(o, QStringLiteral("IdFormatarHtml"), 10);
    // The flag is the string "true" or "false", not a JSON boolean; anything else is a 400.
    if (html != QLatin1String("true") && html != QLatin1String("false"))
        throw TErroServico(400,
                           QStringLiteral("Campo IdFormatarHtml deve ser a string \"true\" ou \"false\""));
    const QJsonArray anexos = SubArray(o, QStringLiteral("VlAnexos"));
    QJsonArray nomes;
    for (int i = 0; i < anexos.size(); ++i) {
        const QString nome =
            Texto(Elemento(anexos, i, QStringLiteral("VlAnexos")), QStringLiteral("NmArquivo"), 300);
        // Names are checked against all stored attachments, whichever player uploaded them.
        if (bd.Valor(QStringLiteral("select count(*) from tb_anexo where nm_arquivo = ?"), {nome}).toInt() ==
            0)
            throw TErroServico(400, QStringLiteral("Anexo não encontrado: ") + nome);
        nomes.append(nome);
    }
    // Attachment names are kept as a compact JSON array of strings, which AdmEmails parses back.
    bd.Alterar(QStringLiteral("insert into tb_email (cd_player, dc_assunto, dc_corpo, id_formatar_html, "
                              "dc_anexos, dt_recebido) values (?, ?, ?, ?, ?, ?)"),
               {a.cdPlayer, assunto, texto, html,
                QString::fromUtf8(QJsonDocument(nomes).toJson(QJsonDocument::Compact)), Agora()});
    const qint64 cd = bd.UltimoId();
    // Each message also as a file beside its attachments, for a person to read.
    QSaveFile f(ctx.Pasta() + QStringLiteral("/emails/email_%1.json").arg(cd, 6, 10, QLatin1Char('0')));
    // Best effort: if the file cannot be opened, the message stays stored in the database anyway.
    if (f.open(QIODevice::WriteOnly)) {
        QJsonObject gravado = o;
        gravado.insert(QStringLiteral("cdPlayer"), a.cdPlayer);
        gravado.insert(QStringLiteral("dtRecebido"), Agora());
        f.write(QJsonDocument(gravado).toJson());
        f.commit();
    }
}

QJsonObject TEmailServico::AdmEmails(const QJsonObject&) {
    QJsonArray emails;
    for (const auto& e : bd.Consultar(QStringLiteral("select * from tb_email order by cd_email"))) {
        QJsonObject o = QJsonObject::fromVariantMap(e);
        QJsonArray anexos;
        for (const QJsonValue& n :
             QJsonDocument::fromJson(e[QStringLiteral("dc_anexos")].toString().toUtf8()).array())
            anexos.append(ctx.Pasta() + QStringLiteral("/emails/anexos/") + n.toString());
        o.insert(QStringLiteral("arquivosAnexos"), anexos);
        emails.append(o);
    }
    return QJsonObject{{QStringLiteral("emails"), emails}};
}
