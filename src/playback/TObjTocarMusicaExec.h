#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QString>

#include "ICanalAudio.h"
#include "TLogLimitado.h"

class TBDConexao;
class TObjAgendMusicaExec;
class TObjAgendSpot;
class TObjAgendSpotExec;
class TObjMusicaPlaylist;
class TObjSpotPlaylist;
class TObjTocarMusica;
class TObjTocarSpot;

// What the controller shows and asks of the main window.
class IJanelaTocar {
public:
    virtual ~IJanelaTocar() = default;
    virtual void AtualizarCaptionMusica(const QString& nomeMusica, const QString& nomeColetanea,
                                        int posicaoMusica, const QString& tempoRestante) = 0;
    virtual void AtualizarCaptionSpot(const QString& nomeSpot, const QString& tempoRestante,
                                      int posicaoSpot) = 0;
    virtual void IniciarMusica() = 0;
};

// What the controller asks of the self-update subsystem. Empty functions: no update is looked for
// (the engine that builds the controller logs that they are missing).
struct TAtualizacaoTocar {
    std::function<bool(TBDConexao&, bool& obrigatoria)> AtualizacaoDisponivel;
    std::function<bool(TBDConexao&)> ExecutarAtualizacao;
    std::function<bool()> TemAtualizacaoMemoria;
};

// The playback state machine, advanced by Atualizar on every play tick (main thread only):
// starts tracks, prepares the next one 15 s ahead, fades out on request or when nothing may
// play, and inserts spots between songs or over ducked music.
class TObjTocarMusicaExec {
public:
    struct TDependencias {
        std::unique_ptr<ICanalAudio> canalMusica; // empty: a real channel
        std::unique_ptr<ICanalAudio> canalSpot;
        IJanelaTocar* janela = nullptr;
        TAtualizacaoTocar atualizacao;
        std::function<void()> encerrarAplicacao; // empty: QCoreApplication::quit
        int esperaSorteioMs = 25;                // pause between draws while preparing the next track
    };

    TObjTocarMusicaExec();
    explicit TObjTocarMusicaExec(TDependencias dependencias);
    ~TObjTocarMusicaExec();
    TObjTocarMusicaExec(const TObjTocarMusicaExec&) = delete;
    TObjTocarMusicaExec& operator=(const TObjTocarMusicaExec&) = delete;

    void Atualizar(bool inicializar, TBDConexao& gerenciadorBD);
    void PrecisarRecarregar() { carregado = false; }
    void ProximaMusica(TBDConexao& gerenciadorBD, bool gerarAtividade);
    void PararMusica();
    void ForcarGerarPlaylistMusica(TBDConexao& gerenciadorBD);
    void ForcarGerarPlaylistSpot(int CodigoAgendamento);
    const TObjTocarMusica* MusicaAtual() const { return musicaExecutando.get(); }

    // State, for the window and tests.
    double FatorFadeMusica() const { return fatorFadeMusica; }
    bool TocandoSpot() const { return tocandoSpot; }
    bool ParandoMusica() const { return parandoMusica; }
    bool SemMusica() const { return semMusica; }
    bool TemMusicaCacheada() const { return musicaCacheada != nullptr; }
    const TObjTocarMusica* ProximaMusicaExecutar() const { return proximaMusicaExecutar.get(); }
    const TObjTocarSpot* SpotExecutando() const { return spotExecutando.get(); }
    const TObjTocarSpot* ProximoSpotExecutar() const { return proximoSpotExecutar.get(); }
    // Why nothing plays when a fault is the reason (the track files are missing); empty otherwise.
    const QString& MotivoFalha() const { return motivoFalha; }
    // No output device took the last track; it waits, prepared, for the next attempt.
    bool FalhaDispositivo() const { return falhaDispositivo; }

    // For the watchdog of the output. Music is meant to be heard now: a track plays (or waits for
    // the output device) at full volume, with no spot, fade, pause, or reason to be silent.
    bool EsperandoSom() const;
    ICanalAudio& CanalMusica() { return *canaMusicaAtual; }
    // The track stops at once, without a fade (it is not heard anyway); the next tick starts the next.
    void PularMusica();
    // A start that waits for the output device is tried at the next tick.
    void TentarAgora() { proximaTentativaMs = 0; }

    // Bounds on the draws of one tick: a catalogue whose files are all missing must never
    // keep a tick (and the whole window) busy forever.
    static constexpr int constMaximoSorteiosPorTick = 50;
    // While the track files are missing: a new attempt this often, with this many draws (enough
    // to see the files back; every skipped entry costs a write).
    static constexpr qint64 constIntervaloTentativaFalhaMs = 2000;
    static constexpr int constSorteiosPorTentativaFalha = 5;
    static inline const QString constTextoSemArquivos =
        QStringLiteral("Sem Música: arquivos das músicas não encontrados");
    static inline const QString constTextoSemDispositivo =
        QStringLiteral("Sem Música: dispositivo de áudio indisponível");

private:
    void Carregar(TBDConexao& gerenciadorBD);
    std::unique_ptr<TObjTocarMusica> SortearMusica(TBDConexao& gerenciadorBD);
    void IniciarMusica(TBDConexao& gerenciadorBD);
    void AtualizarMusica(TBDConexao& gerenciadorBD);
    void ExecutandoTrocarMusica(TBDConexao& gerenciadorBD);
    void IniciarSpot(const TObjAgendSpot& agendamento, TBDConexao& gerenciadorBD);
    void ExecutandoSpot();
    void AplicarFadeMusica();
    void Encerrar();
    void RegistrarAtividade(int tipo, std::vector<int> codigos, TBDConexao& gerenciadorBD);
    // A drawn track that did not play: passed over without a play counted.
    void Descartar(const TObjTocarMusica& musica, TBDConexao& gerenciadorBD);
    void FazerIndisponivel(const TObjTocarMusica& musica, TBDConexao& gerenciadorBD);
    void FalhaArquivos(int faltando);
    void FalhaSuperada();
    void SemDispositivo(const std::exception& e);
    void DispositivoDeVolta();
    QString TextoMusica(const TObjTocarMusica& musica) const;
    int CodigoPlayer() const;

    std::vector<std::unique_ptr<TObjAgendMusicaExec>> listaAgendamento;
    double fatorFadeMusica = 0;
    bool tocandoSpot = false;
    bool parandoMusica = false;
    bool carregado = false;
    bool semMusica = false;
    bool dentroAgendamento = false;
    bool sortearSpots = false;
    bool semAgendamentoRegistrado = false;
    bool semMusicaRegistrado = false;
    std::unique_ptr<TObjTocarMusica> musicaExecutando;
    std::unique_ptr<TObjTocarMusica> proximaMusicaExecutar;
    std::unique_ptr<TObjTocarSpot> spotExecutando;
    std::unique_ptr<TObjTocarSpot> proximoSpotExecutar;
    std::unique_ptr<ICanalAudio> canaMusicaAtual;
    std::unique_ptr<ICanalAudio> canalSpot;
    std::unique_ptr<QByteArray> musicaCacheada;
    std::unique_ptr<TObjMusicaPlaylist> objMusicaPlaylist;
    std::unique_ptr<TObjSpotPlaylist> objSpotPlaylist;
    std::unique_ptr<TObjAgendSpotExec> objAgendSpotExec;

    QString motivoFalha;
    bool falhaDispositivo = false;
    qint64 proximaTentativaMs = 0;
    TLogLimitado limiteFalhas;

    IJanelaTocar* janela = nullptr;
    TAtualizacaoTocar atualizacao;
    std::function<void()> encerrarAplicacao;
    int esperaSorteioMs = 25;
};
