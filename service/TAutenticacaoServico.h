#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>

#include "TContextoServico.h"

class TVersaoServico;

// OAuth (password and refresh grants, expiring tokens), the bearer check of every API call and
// the user status query that precedes a login.
class TAutenticacaoServico : public TRecursoServico {
public:
    TAutenticacaoServico(TContextoServico& contexto, TVersaoServico& servicoVersoes)
        : TRecursoServico(contexto), versoes(servicoVersoes) {}

    // "token": the form fields of the request.
    QJsonObject Token(const QMap<QString, QString>& campos);
    // Who the "Authorization" header's token belongs to; 401 when it is missing, unknown,
    // revoked or expired.
    TAcesso ValidarBearer(const QString& authorization);
    // "validar-status/<login>" (login given) and "verificar-atualizacao" (login empty).
    QJsonObject ValidarStatus(const QString& login, const QByteArray& corpo);

    static QString HashSenha(const QString& sal, const QString& senha);

    QJsonObject AdmRevogarToken(const QJsonObject& a);

private:
    TVersaoServico& versoes;
    QJsonObject EmitirTokens(qint64 usuario);
};
