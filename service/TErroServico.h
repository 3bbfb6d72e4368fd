#pragma once

#include <stdexcept>

#include <QJsonObject>
#include <QString>

// A refusal that becomes an HTTP answer: the status and the JSON error body ("message", plus
// "error_description" / "error" where the caller reads them).
class TErroServico : public std::runtime_error {
public:
    TErroServico(int status, const QString& mensagem, const QJsonObject& extras = {})
        : std::runtime_error(mensagem.toStdString()), iStatus(status), sMensagem(mensagem), jExtras(extras) {}
    int Status() const { return iStatus; }
    const QString& Mensagem() const { return sMensagem; }
    QJsonObject Corpo() const {
        QJsonObject o = jExtras;
        if (!o.contains(QStringLiteral("message")))
            o.insert(QStringLiteral("message"), sMensagem);
        return o;
    }

private:
    int iStatus;
    QString sMensagem;
    QJsonObject jExtras;
};
