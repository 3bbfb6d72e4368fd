#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include "TContextoServico.h"

class TFalhaServico;

// Advertisers (clients), spot groups and spots, the spots each player holds and its spot sync list
// (entries and their marks), and spot plays. A group belongs to one advertiser and one spot
// schedule; its spots are all of its advertiser, whose code also names their files.
class TCatalogoSpotServico : public TRecursoServico {
public:
    TCatalogoSpotServico(TContextoServico& contexto, TFalhaServico& servicoFalhas)
        : TRecursoServico(contexto), falhas(servicoFalhas) {}

    QJsonArray ListaSpots(const TAcesso& a, const QString& urlBlob, bool somenteAtivos);
    void MarcarSpotSinc(const TAcesso& a, const QString& codigo, bool executado);
    void SpotsTocados(const TAcesso& a, const QByteArray& corpo);

    // The spots a player should hold (active spots of active groups of its active schedules);
    // the difference to what it holds becomes entries of its sync list.
    void RecalcularSpots(qint64 player);
    void RecalcularSpotsTodos();

    QJsonObject AdmCriarCliente(const QJsonObject& a);
    QJsonObject AdmCriarGrupoSpot(const QJsonObject& a);
    QJsonObject AdmImportarSpot(const QJsonObject& a);
    QJsonObject AdmAlterarSpot(const QJsonObject& a);

private:
    TFalhaServico& falhas;
    void ValidarCliente(qint64 cliente);
};
