#pragma once

#include <QString>

// Error codes of the audio layer (CodigoErro), numbered as the program's logs have always shown them.
enum TAudioErro : int {
    aeOk = 0,
    aeMemoria = 1,
    aeAbrirArquivo = 2,
    aeDriver = 3,
    aeFormato = 6,
    aeInicializacao = 8,
    aeJaInicializado = 14,
    aeParametro = 20,
    aeDispositivo = 23,
    aeFormatoArquivo = 41,
    aeDesconhecido = -1,
};

// Option of DefinirConfig: how many bytes are examined to recognise a file's format.
inline constexpr int constAudioConfigVerificar = 23;

// The program's audio layer over SDL2 (output) and libsndfile (decoding).
class TAudio {
public:
    // 0x0204xxxx (layer version 2.4) when the libraries underneath are compatible:
    // SDL2 >= 2.0.18 and a libsndfile that reads MP3. Anything else in the high word otherwise.
    static quint32 ObterVersao();
    static quint32 VersaoPara(int sdlMajor, int sdlMinor, int sdlPatch, bool sndfileLeMp3);
    static QString DescricaoBibliotecas();

    // Opens the output device (-1: the system's default) at the given rate, stereo float.
    static bool Inicializar(int dispositivo, int frequencia);
    static bool DefinirConfig(int opcao, int valor);
    static int ObterConfig(int opcao);
    static int CodigoErro();
    static int FrequenciaDispositivo();
    static bool Inicializado();
    // Closes the device (tests; the program leaves it to the end of the process).
    static void Finalizar();
};
