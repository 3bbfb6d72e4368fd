#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// The process-wide pseudo-random generator of the playlists: seeded once at start (tests seed it
// to get a known order).
class TAleatorio {
public:
    static void Semear(std::uint64_t semente);
    // An integer in 0..n-1 (0 when n <= 0).
    static int Inteiro(int n);

    // The playlists' shuffle: every step draws over the whole list, not over the remaining part.
    template <typename T> static void Embaralhar(std::vector<T>& lista) {
        const int n = int(lista.size());
        for (int i = 0; i < n; ++i) {
            const int j = Inteiro(n);
            std::swap(lista[std::size_t(i)], lista[std::size_t(j)]);
        }
    }
};
