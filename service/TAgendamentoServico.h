#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>

#include "TContextoServico.h"

class TCatalogoSpotServico;

// Music schedules (each player's own list, which the player also sends back) and spot schedules
// (shared, linked to players, with their date intervals).
class TAgendamentoServico : public TRecursoServico {
public:
    TAgendamentoServico(TContextoServico& contexto, TCatalogoSpotServico& catalogoSpots)
        : TRecursoServico(contexto), spots(catalogoSpots) {}

    QJsonArray AgendamentosMusica(const TAcesso& a);
    void GravarAgendamentosMusica(const TAcesso& a, const QByteArray& corpo);
    QJsonArray AgendamentosSpot(const TAcesso& a);

    QJsonObject AdmCriarAgendamentoMusica(const QJsonObject& a);
    QJsonObject AdmDefinirAgendamentosMusica(const QJsonObject& a);
    QJsonObject AdmCriarAgendamentoSpot(const QJsonObject& a);
    QJsonObject AdmAlterarAgendamentoSpot(const QJsonObject& a);
    QJsonObject AdmVincularAgendamentoSpot(const QJsonObject& a);

private:
    TCatalogoSpotServico& spots;
    QJsonArray ValidarAgendamentosMusica(const QJsonArray& lista);
};
