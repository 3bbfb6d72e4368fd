#pragma once

#include <QString>

// Writes short generated pieces as stereo 44.1 kHz MP3 (libsndfile with LAME), each audibly
// different: the seed chooses tempo, key, mode, chord progression, melody, timbre and drums.
class TGeradorMp3 {
public:
    enum class TEstilo { Calmo, Animado, Acustico };
    static void GerarMusica(const QString& arquivo, unsigned semente, double segundos, TEstilo estilo);
    // A short jingle: a chime and a bright arpeggio.
    static void GerarVinheta(const QString& arquivo, unsigned semente, double segundos);
};
