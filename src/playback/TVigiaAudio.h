#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include "TLogLimitado.h"

class QTimer;
class TBDConexao;
class TObjTocarMusicaExec;

// What the watchdog reads of the output device, and how it restarts it: the audio layer
// (TSaidaAudio), or a test's double.
class ISaidaAudio {
public:
    struct TLeitura {
        quint64 quadrosEntregues = 0; // frames handed to the device so far
        quint64 quadrosAudiveis = 0;  // of those, frames above -50 dBFS
        bool perdido = false;         // the device says it is gone
        quint64 perdas = 0;           // times it was found gone (also when opened again since)
        int frequencia = 44100;
    };
    virtual ~ISaidaAudio() = default;
    virtual TLeitura Ler() = 0;
    virtual bool ReiniciarDispositivo() = 0;
};

class TSaidaAudio : public ISaidaAudio {
public:
    TLeitura Ler() override;
    bool ReiniciarDispositivo() override;
};

enum class TCausaIncidente : int { ciSilencio = 1, ciTravado = 2, ciDispositivo = 3 };
// How sound came back: the last step taken before it did (or none).
enum class TRecuperacaoIncidente : int { riNenhuma = 0, riStream = 1, riDispositivo = 2, riProxima = 3 };

struct TIncidenteAudio {
    QDateTime quando; // local time it was recorded
    TCausaIncidente causa = TCausaIncidente::ciSilencio;
    TRecuperacaoIncidente recuperacao = TRecuperacaoIncidente::riNenhuma;
    qint64 msAteVoltar = 0; // from detection until sound flowed again (or until it gave up)
};

// Watches the output itself, apart from the play tick and the device callback: the controller
// believes its channel, the loudspeaker may say otherwise. A timer of its own on the main thread
// looks four times a second at the two counters the callback keeps (frames handed to the device,
// frames above -50 dBFS), at the music stream's position and at the track's own decoded level.
// The main thread is where every remedy has to run (channels and device are driven from it), so
// a thread of its own would only detect what it could not mend any sooner.
//
// It finds, while the controller means music to be heard (EsperandoSom):
//   - a lost device: the device says it is gone, or has asked for no frame for 3 s;
//   - a stuck stream: the track's position has not moved for 3 s;
//   - dead air: for 5 s no frame above -50 dBFS, while the track itself was not that quiet.
// and then, at most once each, in this order, 1.5 s apart (0.5 s when the device took no frame
// since): restarts the stream where it was, restarts the device, skips to the next track. Sound back (1 s of
// the track with the output taking frames and audible) closes the incident; 5 s after detection without it
// the incident closes unrecovered and the fault is lasting: said once a minute, the device tried again every
// 30 s, and no new incident until sound is back. Each incident is one log line with its cause and
// how it recovered, one activity "Sem música" with the cause, the remedy and the milliseconds
// until sound came back as its codes, and a count.
class TVigiaAudio {
public:
    // relogioMs: a monotonic clock (empty: the system's steady clock), so that setting the
    // wall clock never looks like silence.
    TVigiaAudio(TObjTocarMusicaExec& controlador, TBDConexao& gerenciadorBD,
                std::unique_ptr<ISaidaAudio> saida = nullptr, std::function<qint64()> relogioMs = {});
    ~TVigiaAudio();
    TVigiaAudio(const TVigiaAudio&) = delete;
    TVigiaAudio& operator=(const TVigiaAudio&) = delete;

    // The timer (constIntervaloMs).
    void Iniciar();
    void Parar();
    // One look (the timer's; tests call it directly).
    void Verificar();

    struct TContagem {
        int total = 0;
        int silencio = 0, travado = 0, dispositivo = 0;
        int naoRecuperados = 0;
    };
    const TContagem& Contagem() const { return contagem; }
    bool IncidenteAberto() const { return incidente.has_value(); }
    bool FalhaDuradoura() const { return falhaDuradoura; }
    const std::vector<TIncidenteAudio>& Incidentes() const { return incidentes; }

    static constexpr qint64 constIntervaloMs = 250;
    static constexpr qint64 constSilencioMs = 5000;
    static constexpr qint64 constTravadoMs = 3000;
    static constexpr qint64 constSemConsumoMs = 3000;
    static constexpr qint64 constPassoMs = 1500;
    static constexpr qint64 constPassoFalhouMs = 500;
    static constexpr qint64 constRecuperarMs = 5000;
    static constexpr qint64 constRepetirDispositivoMs = 30000;
    static constexpr qint64 constLembrarPerdaMs = 10000;
    // Sound is back after this much of the track went out with the output taking frames...
    static constexpr qint64 constVoltouMs = 1000;
    // ...and at least this much of it audible (or the track quiet there by design).
    static constexpr qint64 constVoltouAudivelMs = 250;

    static QString TextoCausa(TCausaIncidente causa);
    static QString TextoRecuperacao(TRecuperacaoIncidente recuperacao);

    // The incidents recorded for the player since a moment (local time), oldest first, read from
    // its activities: what a status command in another process reports.
    static std::vector<TIncidenteAudio> IncidentesDesde(TBDConexao& gerenciadorBD, int codigoPlayer,
                                                        const QDateTime& desde);
    static std::vector<TIncidenteAudio> IncidentesUltimas24h(TBDConexao& gerenciadorBD, int codigoPlayer);
    // {"incidentesAudio": {"total", "silencio", "travado", "dispositivo", "naoRecuperados",
    // "lista": [{"quando", "causa", "recuperacao", "msAteVoltar"}]}}
    static QJsonObject JsonIncidentes(const std::vector<TIncidenteAudio>& incidentes);

private:
    struct TIncidente {
        TCausaIncidente causa;
        qint64 detectadoMs = 0;
        int passo = 0; // remedies taken
        qint64 passoMs = 0;
        quint64 baseEntregues = 0, baseAudiveis = 0;
        qint64 baseAvancoMs = 0;
    };
    qint64 Agora() const;
    // Sound flows again since the base (frames taken, track moving, audible or quiet by design).
    bool SomVoltou(const ISaidaAudio::TLeitura& leitura, qint64 entreguesMin, quint64 baseEntregues,
                   quint64 baseAudiveis, qint64 baseAvancoMs) const;
    void AbrirIncidente(TCausaIncidente causa, qint64 agora, const ISaidaAudio::TLeitura& leitura);
    void DarPasso(qint64 agora, const ISaidaAudio::TLeitura& leitura);
    void FecharIncidente(TRecuperacaoIncidente recuperacao, qint64 agora);
    void ReiniciarJanelas(qint64 agora);

    TObjTocarMusicaExec& controlador;
    TBDConexao& bd;
    std::unique_ptr<ISaidaAudio> saida;
    std::function<qint64()> relogioMs;
    std::unique_ptr<QTimer> timer;

    // The last readings and when each last moved.
    bool iniciado = false;
    quint64 ultEntregues = 0, ultAudiveis = 0, ultPerdas = 0;
    qint64 perdaAteMs = 0; // a loss seen not yet judged, until then
    qint64 ultAvancoMs = -1;
    qint64 avancoAcumuladoMs = 0; // track time gone out, summed over streams
    qint64 desdeEntregues = 0, desdeAudivel = 0, desdeAvanco = 0;
    qint64 ultimaVerificacao = 0;

    std::optional<TIncidente> incidente;
    bool falhaDuradoura = false;
    TCausaIncidente causaDuradoura = TCausaIncidente::ciSilencio;
    qint64 proximaTentativaDuradouraMs = 0;
    quint64 baseDuradouraEntregues = 0, baseDuradouraAudiveis = 0;
    qint64 baseDuradouraAvancoMs = 0;
    TLogLimitado limite;
    TLogLimitado limiteVerificar;

    TContagem contagem;
    std::vector<TIncidenteAudio> incidentes;
};
