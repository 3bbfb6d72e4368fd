#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include "TContextoServico.h"

// Support e-mail: attachments (stored under DIR/emails/anexos) and messages (in the state file and
// as a JSON file each, for a person to read).
class TEmailServico : public TRecursoServico {
public:
    explicit TEmailServico(TContextoServico& contexto) : TRecursoServico(contexto) {}

    // Returns the name the attachment is stored under.
    QString GravarAnexo(const TAcesso& a, const QByteArray& corpo);
    void EnviarEmail(const TAcesso& a, const QByteArray& corpo);

    QJsonObject AdmEmails(const QJsonObject& a);
};
