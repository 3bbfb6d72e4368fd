#pragma once

#include <atomic>
#include <functional>

#include <QString>
#include <QThread>

#include "TObjSuporte.h"

// One support report on a thread of its own, with its own database connection. The reports under
// way are kept here: at most one of each kind, and the program's end asks them to stop and waits
// for them (Encerrar) before the objects they use go away.
class TThrdSuporte : public QThread {
public:
    ~TThrdSuporte() override;

    // Starts a report; false (nothing started) while one of the same kind is under way.
    static bool Iniciar(const QString& corpo, bool gerarReportManual, TTipoRelatorio tipo,
                        TObjSuporte::TAoAceitar aoAceitar);
    static bool EmAndamento(TTipoRelatorio tipo);
    // Waits for every report under way to end; false when one still runs after limiteMs.
    static bool Esperar(int limiteMs);
    // Asks every report under way to stop and waits for them, at most limiteMs in all.
    static void Encerrar(int limiteMs);
    // Reports the service accepted since the process started (a person's curiosity and tests).
    static int QuantidadeAceitos();

    bool GerarReportManual() const { return gerarReportManual; }

protected:
    void run() override;

private:
    TThrdSuporte(QString corpo, bool gerarReportManual, TTipoRelatorio tipo,
                 TObjSuporte::TAoAceitar aoAceitar);

    QString corpo;
    bool gerarReportManual;
    TTipoRelatorio tipo;
    TObjSuporte::TAoAceitar aoAceitar;
    std::atomic<bool> terminou{false};
};
