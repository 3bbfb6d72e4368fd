#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <sanitizer/common_interface_defs.h>
#endif

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QTemporaryFile>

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

// While it lives, what the decoder library writes straight to standard error about files broken
// on purpose ("cannot seek", "Xing stream size off") stays out of the test's output; any other
// line is passed on when it ends, and a sanitizer's report goes to the real standard error at once.
class TQueixasDoDecodificador {
public:
    TQueixasDoDecodificador() {
        if (!arquivo.open())
            return;
        std::fflush(stderr);
        original = dup(STDERR_FILENO);
        dup2(arquivo.handle(), STDERR_FILENO);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        __sanitizer_set_report_fd(reinterpret_cast<void*>(std::intptr_t(original)));
#endif
    }
    ~TQueixasDoDecodificador() {
        if (original < 0)
            return;
        std::fflush(stderr);
        dup2(original, STDERR_FILENO);
        close(original);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        __sanitizer_set_report_fd(reinterpret_cast<void*>(std::intptr_t(STDERR_FILENO)));
#endif
        arquivo.seek(0);
        for (const QByteArray& linha : arquivo.readAll().split('\n'))
            if (!linha.isEmpty() && !linha.contains("libmpg123") && !linha.contains("Xing stream size"))
                std::fprintf(stderr, "%s\n", linha.constData());
    }
    TQueixasDoDecodificador(const TQueixasDoDecodificador&) = delete;
    TQueixasDoDecodificador& operator=(const TQueixasDoDecodificador&) = delete;

private:
    QTemporaryFile arquivo;
    int original = -1;
};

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
