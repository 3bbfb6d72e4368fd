/*
 * Serializes every draw from one 64-bit Mersenne Twister, created on first use from
 * std::random_device and reseedable by Semear.
 */
#include "TAleatorio.h"

#include <mutex>
#include <random>

#include <QMutexLocker>

namespace {
std::mutex mtx;
std::mt19937_64& Gerador() {
    static std::mt19937_64 gerador{std::random_device{}()};
    return gerador;
}
} // namespace

void TAleatorio::Semear(std::uint64_t semente) {
    QMutexLocker trava(&mtx);
    Gerador().seed(semente);
}

int TAleatorio::Inteiro(int n) {
    if (n <= 0)
        return 0;
    QMutexLocker trava(&mtx);
    return int(std::uniform_int_distribution<int>(0, n - 1)(Gerador()));
}
