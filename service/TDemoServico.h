#pragma once

#include <functional>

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
        // Called after each generated audio file (from the generating threads, one call at a time).
        std::function<void(int feitos, int total)> progresso;
    };
    static void Semear(TEstadoServico& estado, const TOpcoes& opcoes);
};
