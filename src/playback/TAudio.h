#pragma once

#include <memory>

#include <QString>
#include <QtGlobal>

// Error codes of the audio layer (CodigoErro), numbered as the program's logs have always shown them.
enum TAudioErro : int {
    aeOk = 0,
    aeMemoria = 1,
    aeAbrirArquivo = 2,
    aeDriver = 3,
    aeHandle = 5,
    aeFormato = 6,
    aeInicializacao = 8,
    aeInicio = 9,
    aeJaInicializado = 14,
    aeSemCanal = 18,
    aeParametro = 20,
    aeDispositivo = 23,
    aeNaoTocando = 24,
    aeFormatoArquivo = 41,
    aeOcupado = 46, // the decoder is still inside the stream
    aeDesconhecido = -1,
};

// What a stream is doing (EstadoAtivo).
enum TEstadoCanal : int {
    ecParado = 0,
    ecTocando = 1,
    ecTravado = 2,
    ecPausado = 3,
};

// Option of DefinirConfig: how many bytes are examined to recognise a file's format.
inline constexpr int constAudioConfigVerificar = 23;

// The program's audio layer over SDL2 (output) and libsndfile (decoding).
//
// Streams are made from a block of memory that the caller keeps alive and unchanged until the
// stream is freed; a decoder thread decodes each stream a little ahead into a lock-free ring,
// and the device callback mixes the rings of the playing streams. Handles are 32-bit numbers
// never given twice; an unknown or freed handle answers aeHandle. Positions and lengths are in
// bytes of the stream's decoded form (16-bit samples at the file's own rate and channel count).
// Every function is for the main thread (one caller at a time).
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
    // Frees every stream and closes the device (tests; the program leaves it to the end of the process).
    static void Finalizar();

    // A stream over dados[0..tamanho); 0 and CodigoErro() when it cannot be made
    // (aeInicializacao, aeFormatoArquivo for data that is not audio, aeSemCanal, aeDispositivo).
    static quint32 CriarStream(const void* dados, qint64 tamanho);
    // The same, with the owner of the memory: the layer keeps it alive for as long as anything may
    // still read the stream, also after Liberar (a decoder that stopped answering may be inside it).
    static quint32 CriarStream(const void* dados, qint64 tamanho, std::shared_ptr<const void> dono);
    // Starts or resumes; reiniciar (or a stream that reached its end) starts from the beginning.
    static bool Tocar(quint32 canal, bool reiniciar);
    // Once they return, the stream's position stands still (a mix in progress has finished).
    static bool Parar(quint32 canal);
    static bool Pausar(quint32 canal);
    // After it returns the layer no longer reads the stream's memory.
    static bool Liberar(quint32 canal);
    static TEstadoCanal EstadoAtivo(quint32 canal);
    // 0..1; changes are ramped by the mixer (constPassoRampaVolume per frame at most).
    static bool DefinirVolume(quint32 canal, float volume);
    static float ObterVolume(quint32 canal); // -1 for an unknown handle
    // Bytes; -1 for an unknown handle.
    static qint64 ObterTamanho(quint32 canal);
    static qint64 ObterPosicao(quint32 canal);
    // Bytes actually handed to the output (a stream that reads as ended because its device went
    // away still says how far it got); -1 for an unknown handle.
    static qint64 ObterPosicaoMisturada(quint32 canal);
    // Moves a stream to a position in bytes (as ObterPosicao), playing or not.
    static bool Posicionar(quint32 canal, qint64 bytes);
    // Seconds; -1 for an unknown handle or a negative byte count.
    static double BytesParaSegundos(quint32 canal, qint64 bytes);
    static qint64 SegundosParaBytes(quint32 canal, double segundos);

    // Streams allocated now (playing or not).
    static int QuantidadeStreams();
    // True once the output device has gone away; streams that were playing then read as ended.
    static bool DispositivoPerdido();
    // Closes and reopens the output device, keeping the streams as they are; a decoder thread
    // that has stopped answering is replaced by a new one. False when no device opens.
    static bool ReiniciarDispositivo();

    // What the output has done since the program started: frames handed to the device and, of
    // those, frames with a sample above constLimiarAudivel. The device callback only adds to them.
    struct TContadoresSaida {
        quint64 quadrosEntregues = 0;
        quint64 quadrosAudiveis = 0;
        bool dispositivoPerdido = false;
        quint64 perdasDispositivo = 0; // times the device was found gone
        int frequencia = 0;
    };
    static TContadoresSaida LerContadoresSaida();
    // -50 dBFS.
    static constexpr float constLimiarAudivel = 0.0031622777f;
    // Whether the decoded track itself held no sample above constLimiarAudivel over the last
    // 'segundos' it played (up to a quarter second before its current position): a quiet passage
    // by design. False for an unknown handle or a stream that has played nothing yet.
    static bool FonteSilenciosa(quint32 canal, double segundos);

    // Largest change of a stream's volume from one output frame to the next.
    static constexpr float constPassoRampaVolume = 1.0f / 441.0f;

    // Fault injection for tests: the next Liberar throws instead of freeing.
    static void InjetarFalhaLiberar(bool falhar);
    // Faults of the output for tests. None of them adds work to the device callback, and all are
    // undone by Finalizar.
    // The stream's frames reach the mixer as silence (its decoded level is what the track holds).
    static void InjetarSilencio(quint32 canal);
    // The decoder thread hangs in the next stream it fills, holding that stream, until released.
    static void InjetarTravamentoDecodificador();
    static void LiberarTravamentosDecodificador();
    // The device stops asking for frames without saying so.
    static void InjetarDispositivoParado();
    // The device goes away (reported as gone); it can be opened again at the first attempt, or,
    // deVez, not until DispositivoVoltou.
    static void InjetarDispositivoSumido(bool deVez);
    static void DispositivoVoltou();
};
