#pragma once

#include <QJsonObject>
#include <QString>

#include "TContextoServico.h"

class TFalhaServico;

// Versions of the player (announcement, download, the player's reports about them) and the signed
// addresses of the blob storage.
class TVersaoServico : public TRecursoServico {
public:
    TVersaoServico(TContextoServico& contexto, TFalhaServico& servicoFalhas)
        : TRecursoServico(contexto), falhas(servicoFalhas) {}

    // {atualizar, obrigatorio, codigoVersao, codigoVersaoAtual} for a player running versaoTexto.
    QJsonObject VersaoParaPlayer(qint64 player, const QString& versaoTexto);
    void VersaoUpgrade(const TAcesso& a, const QString& versaoNova, const QString& login);
    QJsonObject VersaoDownload(const TAcesso& a, const QString& versao, const QString& login,
                               const QString& urlBlob);
    void VersaoAvisoNaoAtualizado(const TAcesso& a, const QString& atual, const QString& nova,
                                  const QString& login);

    // Signed blob addresses: one signature per container, an HMAC over the container and the expiry.
    QString AssinaturaDownload(const TAcesso& a, const QString& tipo);
    QString AssinaturaUpgrade(const TAcesso& a, const QString& login);
    bool AssinaturaValida(const QString& container, const QString& expira, const QString& assinatura);

    QJsonObject AdmPublicarVersao(const QJsonObject& a);
    QJsonObject AdmAssinar(const QJsonObject& a);

private:
    TFalhaServico& falhas;
    QString Assinar(const QString& container, qint64 expira);
    QString NovaAssinatura(const QString& container);
    QByteArray ChaveAssinatura();
};
