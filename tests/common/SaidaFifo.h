#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <QString>

#include "TAudio.h"

// SDL's disk driver writing into a FIFO that a thread of the test drains: unlike a file, it
// keeps everything across the device being closed and opened again. Kept per frame: whether
// either channel was above -50 dBFS. While the device is paused SDL still writes (silence) at
// the device's pace, so the frames count time as well.
class TSaidaFifo {
public:
    explicit TSaidaFifo(const QString& pasta) : caminho(pasta + QStringLiteral("/saida.fifo")) {
        mkfifo(caminho.toLocal8Bit().constData(), 0600);
        // Read and write: SDL's opening never waits for a reader, and its closing is no end.
        fd = open(caminho.toLocal8Bit().constData(), O_RDWR | O_NONBLOCK);
        leitor = std::thread([this] { Drenar(); });
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", caminho.toLocal8Bit().constData(), 1);
    }
    ~TSaidaFifo() {
        parar = true;
        leitor.join();
        close(fd);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        unsetenv("SDL_DISKAUDIOFILE");
    }
    bool Aberta() const { return fd >= 0; }
    size_t Quadros() {
        std::lock_guard l(mtx);
        return audivel.size();
    }
    // Frames written from 'de': the longest run without an audible frame, and the audible ones.
    std::pair<size_t, size_t> Silencio(size_t de) {
        std::lock_guard l(mtx);
        size_t maior = 0, atual = 0, audiveis = 0;
        for (size_t i = de; i < audivel.size(); ++i) {
            if (audivel[i]) {
                ++audiveis;
                atual = 0;
            } else {
                maior = std::max(maior, ++atual);
            }
        }
        return {maior, audiveis};
    }
    size_t AudiveisDesde(size_t de) { return Silencio(de).second; }
    // Frames written so far, and the audible ones among them.
    std::pair<size_t, size_t> Totais() {
        std::lock_guard l(mtx);
        return {audivel.size(), audiveisTotal};
    }

private:
    void Drenar() {
        std::vector<char> bloco(1 << 16);
        std::vector<char> resto;
        while (!parar) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = read(fd, bloco.data(), bloco.size());
            if (n <= 0)
                continue;
            resto.insert(resto.end(), bloco.begin(), bloco.begin() + n);
            const size_t quadros = resto.size() / 8;
            std::lock_guard l(mtx);
            for (size_t i = 0; i < quadros; ++i) {
                float f[2];
                std::memcpy(f, resto.data() + 8 * i, 8);
                const bool a = std::max(std::fabs(f[0]), std::fabs(f[1])) > TAudio::constLimiarAudivel;
                audivel.push_back(a);
                audiveisTotal += a;
            }
            resto.erase(resto.begin(), resto.begin() + std::ptrdiff_t(quadros * 8));
        }
    }

    QString caminho;
    int fd = -1;
    std::atomic<bool> parar{false};
    std::thread leitor;
    std::mutex mtx;
    std::vector<bool> audivel;
    size_t audiveisTotal = 0;
};
