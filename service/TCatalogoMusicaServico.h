#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include "TContextoServico.h"

class TFalhaServico;

// Compilations, the player's associations with them, the music each player holds and its sync
// list (entries and their marks), song information, plays and rejected songs.
class TCatalogoMusicaServico : public TRecursoServico {
public:
    TCatalogoMusicaServico(TContextoServico& contexto, TFalhaServico& servicoFalhas)
        : TRecursoServico(contexto), falhas(servicoFalhas) {}

    QJsonObject Coletaneas();
    QJsonArray Associacoes(const TAcesso& a);
    void AutoVinculo(const TAcesso& a, const QByteArray& corpo);

    // urlBlob is the blob storage's address as the client reaches it.
    QJsonArray ListaMusicas(const TAcesso& a, const QString& urlBlob, bool somenteAtivas);
    void MarcarMusicaSinc(const TAcesso& a, const QString& codigo, bool executado);
    QJsonValue MusicaInfo(const TAcesso& a, const QString& musica, const QString& coletanea);
    void MusicasTocadas(const TAcesso& a, const QByteArray& corpo);
    void TrocarMusica(const TAcesso& a, const QString& musica, const QString& coletanea);

    QJsonObject AdmCriarColetanea(const QJsonObject& a);
    QJsonObject AdmAlterarColetanea(const QJsonObject& a);
    QJsonObject AdmImportarMp3(const QJsonObject& a);
    QJsonObject AdmAlterarMusica(const QJsonObject& a);
    QJsonObject AdmAssociar(const QJsonObject& a);

private:
    TFalhaServico& falhas;
    void RecalcularMusicas(qint64 player);
    void RecalcularMusicasColetanea(qint64 coletanea);
};
