#pragma once

#include <QString>

class TEstadoServico;

// Seeds a demo account: login "demo", password "demo", one player, three compilations of
// generated tracks, the default music schedule and two spot schedules with short spots.
class TDemoServico {
public:
    struct TOpcoes {
        int faixasPorColetanea = 12;
        double segundosMinimo = 30;
        double segundosMaximo = 90;
    };
    static void Semear(TEstadoServico& estado, const TOpcoes& opcoes);
};
