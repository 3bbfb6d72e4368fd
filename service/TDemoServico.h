#pragma once

#include <functional>

#include <QString>

class TEstadoServico;

// Seeds a demo account: login "demo", password "demo", one player, compilations of generated
// tracks (three for a small catalogue, up to twenty for a large one) all associated with the
// player, the default music schedule, and two spot schedules with short spots in groups of one
// advertiser each.
class TDemoServico {
public:
    static constexpr int constMaximoFaixas = 20000;

    struct TOpcoes {
        int faixas = 36; // in the whole catalogue
        double segundosMinimo = 30;
        double segundosMaximo = 90;
    };
    // Durations for a catalogue of n tracks when none are given: long pieces for a small one,
    // short ones for a large one (it is there to measure synchronization, not to be listened to).
    static TOpcoes OpcoesPadrao(int faixas);

    // Progress lines ("Gerando áudio: 10/64") go to 'progresso'.
    static void Semear(TEstadoServico& estado, const TOpcoes& opcoes,
                       const std::function<void(const QString&)>& progresso = {});
};
