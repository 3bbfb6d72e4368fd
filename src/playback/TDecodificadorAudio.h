#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <sndfile.h>

#include "TReamostrador.h"

// Progressive decoding of one audio file held in memory (the block is read, never copied),
// turned into interleaved stereo float at the output rate. Only the frames asked for are
// decoded; a whole track never exists as PCM. One thread at a time.
class TDecodificadorAudio {
public:
    TDecodificadorAudio(const void* dados, std::int64_t tamanho, int frequenciaSaida);
    ~TDecodificadorAudio();
    TDecodificadorAudio(const TDecodificadorAudio&) = delete;
    TDecodificadorAudio& operator=(const TDecodificadorAudio&) = delete;

    // False when the data is not a file format the decoder recognises.
    bool Aberto() const { return arquivo != nullptr; }
    int FrequenciaFonte() const { return info.samplerate; }
    int CanaisFonte() const { return info.channels; }
    std::int64_t QuadrosFonte() const { return quadrosFonte; }
    int FrequenciaSaida() const { return frequenciaSaida; }

    // Up to 'quadros' stereo frames at the output rate; fewer only at the end (or when the data
    // breaks off), 0 once everything was delivered.
    int Ler(float* destino, int quadros);
    bool Fim() const { return fim; }
    // Back to the first frame.
    bool Reiniciar();
    // To a frame of the source; false when the decoder cannot get there.
    bool Posicionar(std::int64_t quadroFonte);

    // The block as libsndfile's virtual I/O sees it.
    struct MemoriaVirtual {
        const unsigned char* dados;
        sf_count_t tamanho;
        sf_count_t posicao;
    };

private:
    bool Abrir();
    void Fechar();
    // Reads source frames and maps them to stereo in 'estereo'; returns the frame count.
    int LerFonte(int quadros);

    MemoriaVirtual memoria;
    SF_INFO info{};
    SNDFILE* arquivo = nullptr;
    std::unique_ptr<TReamostrador> conversor;
    int frequenciaSaida;
    std::int64_t quadrosFonte = 0;
    bool fimFonte = false;
    bool fim = false;
    std::vector<float> fonte;
    std::vector<float> estereo;

    static constexpr int constBlocoFonte = 4096;
};
