#pragma once

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>

#include "TAudio.h"
#include "TDecodificadorAudio.h"
#include "TLogging.h"

// Waits (bounded generously: a loaded machine is slow, a fault still ends the wait) until cond
// holds; true when it did.
inline bool Esperar(const std::function<bool()>& cond, int limiteMs = 30000) {
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > limiteMs)
            return false;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The output device on the dummy driver, opened once per test program.
inline void GarantirAudio() {
    if (!TAudio::Inicializado()) {
        ASSERT_TRUE(TAudio::Inicializar(-1, 44100)) << TAudio::CodigoErro();
    }
}

// Whole decoded file as the mixer sees it: interleaved stereo at the output rate.
inline std::vector<float> Decodificar(const QByteArray& audio, int frequencia = 44100) {
    TDecodificadorAudio d(audio.constData(), audio.size(), frequencia);
    std::vector<float> r;
    if (!d.Aberto())
        return r;
    std::vector<float> bloco(2 * 4096);
    while (int n = d.Ler(bloco.data(), 4096))
        r.insert(r.end(), bloco.begin(), bloco.begin() + 2 * n);
    return r;
}

// Messages that the log kept in memory since 'desde' entries.
inline QStringList MensagensLog(int desde = 0) {
    QStringList r;
    const auto lista = oLog->CopiaMemoria();
    for (int i = desde; i < lista.size(); ++i)
        r << lista[i].Mensagem();
    return r;
}
