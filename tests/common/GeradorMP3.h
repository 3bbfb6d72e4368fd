#pragma once

#include <QByteArray>
#include <QString>

// Audio fixtures made with libsndfile (no test framework inside: benchmarks use it too): sine tones as MP3
// (or another format libsndfile writes).
struct TSinalTeste {
    double segundos = 1.0;
    int frequencia = 44100;
    int canais = 2;
    double tomHz = 440.0;
    double amplitude = 0.5;
    // MP3 at a constant 320 kbit/s (file size follows the duration); otherwise libsndfile's default.
    bool taxaConstante = false;
    // libsndfile format; 0 means MP3 (MPEG layer III).
    int formato = 0;
    // A stretch of digital silence inside the tone, in seconds (none when silencioAte <= silencioDe).
    double silencioDe = 0, silencioAte = 0;
};

// The bytes of the encoded file (empty when libsndfile cannot write it).
QByteArray GerarAudio(const TSinalTeste& sinal);
inline QByteArray GerarMP3(double segundos, int frequencia = 44100, int canais = 2, double tomHz = 440.0) {
    TSinalTeste s;
    s.segundos = segundos;
    s.frequencia = frequencia;
    s.canais = canais;
    s.tomHz = tomHz;
    return GerarAudio(s);
}
// The .qbf form of an audio file (the scrambling is its own inverse).
QByteArray EmbaralharQBF(QByteArray audio);
// Writes the .qbf form of the audio to caminho (folders created).
bool GravarQBF(const QString& caminho, const QByteArray& audio);
