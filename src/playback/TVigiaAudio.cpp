/*
 * Runs the audio watchdog's periodic look at the output and keeps its incident records. Verificar
 * reads the output counters through ISaidaAudio and notes when each one last moved. It then opens
 * an incident, escalates it one remedy at a time through DarPasso, closes it through
 * FecharIncidente once SomVoltou sees sound flowing, or, after the remedies run out, enters a
 * lasting-failure mode that retries the device on a timer. The very first look only takes a
 * baseline, so detection starts from the second tick. Closed incidents go to a bounded in-memory
 * list, the counters, the log and an activity row, which IncidentesDesde reads back and
 * JsonIncidentes summarises.
 */
#include "TVigiaAudio.h"

#include <algorithm>
#include <chrono>
#include <climits>

#include <QJsonArray>
#include <QTimer>

#include "TAudio.h"
#include "TBDConexao.h"
#include "TLogging.h"
#include "TObjAtividadeExec.h"
#include "TObjSessao.h"
#include "TObjTocarMusicaExec.h"
#include "TRelogio.h"

namespace {
// The same QString identifies a line to limite in GravarLog, Ativo and Encerrar, so the
// lasting-failure line and the line that ends it must be these exact objects.
const QString constLinhaIncidente = QStringLiteral("TVigiaAudio.Verificar => Incidente de áudio");
const QString constLinhaSemSom = QStringLiteral("TVigiaAudio.Verificar => Sem som na saída");
const QString constLinhaSomDeVolta = QStringLiteral("TVigiaAudio.Verificar => Som de volta");
// Kept in memory for the window; the database holds them all.
constexpr size_t constMaximoIncidentesMemoria = 100;
// A look this late (a stopped process) or from a clock gone back starts the windows afresh.
constexpr qint64 constLacunaMs = 60000;

// Stable JSON keys; any value outside the enum, as an integer cast from storage could give, gets
// the empty key.
const char* ChaveCausa(TCausaIncidente c) {
    switch (c) {
    case TCausaIncidente::ciSilencio:
        return "silencio";
    case TCausaIncidente::ciTravado:
        return "travado";
    case TCausaIncidente::ciDispositivo:
        return "dispositivo";
    }
    return "";
}

const char* ChaveRecuperacao(TRecuperacaoIncidente r) {
    switch (r) {
    case TRecuperacaoIncidente::riNenhuma:
        return "nenhuma";
    case TRecuperacaoIncidente::riStream:
        return "stream";
    case TRecuperacaoIncidente::riDispositivo:
        return "dispositivo";
    case TRecuperacaoIncidente::riProxima:
        return "proxima";
    }
    return "";
}
} // namespace

// A rate of zero or less from the audio layer becomes 44100, so the frame-to-millisecond
// conversions in SomVoltou stay meaningful.
ISaidaAudio::TLeitura TSaidaAudio::Ler() {
    const TAudio::TContadoresSaida c = TAudio::LerContadoresSaida();
    TLeitura l;
    l.quadrosEntregues = c.quadrosEntregues;
    l.quadrosAudiveis = c.quadrosAudiveis;
    l.perdido = c.dispositivoPerdido;
    l.perdas = c.perdasDispositivo;
    l.frequencia = c.frequencia > 0 ? c.frequencia : 44100;
    return l;
}

bool TSaidaAudio::ReiniciarDispositivo() {
    return TAudio::ReiniciarDispositivo();
}

// With no output given, the real audio layer is used; an empty clock makes Agora fall back to the
// steady clock.
TVigiaAudio::TVigiaAudio(TObjTocarMusicaExec& c, TBDConexao& g, std::unique_ptr<ISaidaAudio> s,
                         std::function<qint64()> r)
    : controlador(c), bd(g), saida(s ? std::move(s) : std::make_unique<TSaidaAudio>()),
      relogioMs(std::move(r)) {}

TVigiaAudio::~TVigiaAudio() = default;

qint64 TVigiaAudio::Agora() const {
    if (relogioMs)
        return relogioMs();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The timer is created once; later calls only start it again. An exception from one look is logged
// through limiteVerificar instead of propagating out of the timer's slot.
void TVigiaAudio::Iniciar() {
    if (!timer) {
        timer = std::make_unique<QTimer>();
        timer->setInterval(int(constIntervaloMs));
        QObject::connect(timer.get(), &QTimer::timeout, timer.get(), [this] {
            try {
                Verificar();
            } catch (const std::exception& e) {
                limiteVerificar.GravarLog(e, QStringLiteral("TVigiaAudio.Verificar"));
            }
        });
    }
    timer->start();
}

void TVigiaAudio::Parar() {
    if (timer)
        timer->stop();
}

QString TVigiaAudio::TextoCausa(TCausaIncidente causa) {
    switch (causa) {
    case TCausaIncidente::ciSilencio:
        return QStringLiteral("Silêncio na saída");
    case TCausaIncidente::ciTravado:
        return QStringLiteral("Stream parado");
    case TCausaIncidente::ciDispositivo:
        return QStringLiteral("Dispositivo de áudio perdido");
    }
    return QString();
}

QString TVigiaAudio::TextoRecuperacao(TRecuperacaoIncidente recuperacao) {
    switch (recuperacao) {
    case TRecuperacaoIncidente::riNenhuma:
        return QStringLiteral("Não recuperado");
    case TRecuperacaoIncidente::riStream:
        return QStringLiteral("Stream reiniciado");
    case TRecuperacaoIncidente::riDispositivo:
        return QStringLiteral("Dispositivo reiniciado");
    case TRecuperacaoIncidente::riProxima:
        return QStringLiteral("Próxima música");
    }
    return QString();
}

// All three "last moved" times are set to now, so every detection window counts from zero again.
void TVigiaAudio::ReiniciarJanelas(qint64 agora) {
    desdeEntregues = desdeAudivel = desdeAvanco = agora;
}

// Frame deltas since the base are converted to milliseconds at the device rate. For example, at
// 44100 Hz, 48510 frames delivered since the base give 1100 ms, which is at least entreguesMin of
// 1000. The track must also have advanced constVoltouMs in total, and either 250 ms of that output
// must be audible or the source must be silent over the last second.
bool TVigiaAudio::SomVoltou(const ISaidaAudio::TLeitura& leitura, qint64 entreguesMin, quint64 baseEntregues,
                            quint64 baseAudiveis, qint64 baseAvancoMs) const {
    if (leitura.perdido)
        return false;
    // Guards the divisions below against a zero rate.
    const qint64 freq = std::max(1, leitura.frequencia);
    const qint64 entregues = qint64(leitura.quadrosEntregues - baseEntregues) * 1000 / freq;
    const qint64 audiveis = qint64(leitura.quadrosAudiveis - baseAudiveis) * 1000 / freq;
    if (entregues < entreguesMin || avancoAcumuladoMs - baseAvancoMs < constVoltouMs)
        return false;
    return audiveis >= constVoltouAudivelMs || controlador.CanalMusica().FonteSilenciosa(1.0);
}

// The order matters: the movement trackers are updated before any branch, and the lasting-failure
// and open-incident branches return before new detection can run, so at most one incident exists
// at a time.
void TVigiaAudio::Verificar() {
    const qint64 agora = Agora();
    const ISaidaAudio::TLeitura leitura = saida->Ler();
    ICanalAudio& canal = controlador.CanalMusica();
    const qint64 avanco = canal.ObterAvancoMs();
    // The first look only records the counters, because there is no previous reading to compare
    // against.
    if (!iniciado) {
        iniciado = true;
        ultEntregues = leitura.quadrosEntregues;
        ultAudiveis = leitura.quadrosAudiveis;
        ultAvancoMs = avanco;
        ultPerdas = leitura.perdas;
        ultimaVerificacao = agora;
        ReiniciarJanelas(agora);
        return;
    }
    const qint64 intervalo = agora - ultimaVerificacao;
    ultimaVerificacao = agora;
    // A negative interval, meaning the clock went back, or one over 60 s cannot be measured. The
    // windows restart, and an open incident's times move to now, so the gap counts neither toward
    // constRecuperarMs nor toward the step timing.
    if (intervalo < 0 || intervalo > constLacunaMs) {
        // Not a measure of the output: look again from here.
        ReiniciarJanelas(agora);
        if (incidente)
            incidente->detectadoMs = incidente->passoMs = agora;
        return;
    }

    if (leitura.quadrosEntregues != ultEntregues) {
        ultEntregues = leitura.quadrosEntregues;
        desdeEntregues = agora;
    }
    if (leitura.quadrosAudiveis != ultAudiveis) {
        ultAudiveis = leitura.quadrosAudiveis;
        desdeAudivel = agora;
    }
    if (avanco != ultAvancoMs) {
        // A forward move adds its delta; any other move counts the new position whole, treating it
        // as time played in a new stream. For example, 4000 to 4250 adds 250, and 90000 to 300
        // after a track change adds 300. A position of zero or less adds nothing but still counts
        // as movement.
        if (avanco > 0)
            avancoAcumuladoMs += ultAvancoMs >= 0 && avanco > ultAvancoMs ? avanco - ultAvancoMs : avanco;
        ultAvancoMs = avanco;
        desdeAvanco = agora;
    }

    // A loss since the last look, even if a stream start has opened the device again meanwhile
    // (remembered a while: the controller may be between two tracks because of it).
    if (leitura.perdas != ultPerdas) {
        ultPerdas = leitura.perdas;
        // A change in the loss count is remembered for 10 s, so a device that was reopened in
        // between still leads to a device incident.
        perdaAteMs = agora + constLembrarPerdaMs;
    }
    const bool perdeu = perdaAteMs != 0 && agora <= perdaAteMs;
    if (!perdeu)
        perdaAteMs = 0;

    const bool esperando = controlador.EsperandoSom();

    // While sound is not expected, the lasting failure is neither judged nor retried. Recovery
    // requires 1 s of delivered frames since the last device attempt.
    if (falhaDuradoura) {
        if (!esperando)
            return;
        if (SomVoltou(leitura, constVoltouMs, baseDuradouraEntregues, baseDuradouraAudiveis,
                      baseDuradouraAvancoMs)) {
            falhaDuradoura = false;
            if (limite.Ativo(constLinhaSemSom))
                limite.Encerrar(constLinhaSemSom, constLinhaSomDeVolta);
            else
                oLog->GravarLog(TTipoLog::tlAviso, constLinhaSomDeVolta, {TextoCausa(causaDuradoura)});
            ReiniciarJanelas(agora);
            return;
        }
        // The first retry comes 30 s after the failure became lasting. The controller is told to
        // try only when the restart succeeded. The bases are then moved, so SomVoltou measures
        // from this attempt.
        if (agora >= proximaTentativaDuradouraMs) {
            // Said at most once a minute; the device is tried again meanwhile.
            proximaTentativaDuradouraMs = agora + constRepetirDispositivoMs;
            limite.GravarLog(TTipoLog::tlErro, constLinhaSemSom, {TextoCausa(causaDuradoura)});
            if (saida->ReiniciarDispositivo())
                controlador.TentarAgora();
            baseDuradouraEntregues = leitura.quadrosEntregues;
            baseDuradouraAudiveis = leitura.quadrosAudiveis;
            baseDuradouraAvancoMs = avancoAcumuladoMs;
        }
        return;
    }

    if (incidente) {
        // The detection time moves forward together with the step time, so the give-up deadline
        // also ignores these pauses.
        if (!esperando) {
            // Nothing is meant to sound (the skip's gap, a spot, a pause): no remedy, and its time
            // does not count against the incident.
            incidente->detectadoMs += intervalo;
            incidente->passoMs += intervalo;
            return;
        }
        if (SomVoltou(leitura, constVoltouMs, incidente->baseEntregues, incidente->baseAudiveis,
                      incidente->baseAvancoMs)) {
            // The step count maps onto the recovery enum: 1 is the stream, 2 the device and 3 the
            // next track. Opening an incident always leaves the count at 1 or more.
            FecharIncidente(TRecuperacaoIncidente(incidente->passo), agora);
            ReiniciarJanelas(agora);
            return;
        }
        // A remedy after which the device has taken no frame at all has failed: no need to wait.
        const qint64 desdePasso = agora - incidente->passoMs;
        // For example, if a step was taken at t and the delivered count still equals its base at
        // t+500, the next step comes then instead of at t+1500.
        const bool falhou =
            desdePasso >= constPassoFalhouMs && leitura.quadrosEntregues == incidente->baseEntregues;
        if (incidente->passo < 3 && (desdePasso >= constPassoMs || falhou)) {
            DarPasso(agora, leitura);
        } else if (incidente->passo >= 3 && agora - incidente->detectadoMs >= constRecuperarMs) {
            causaDuradoura = incidente->causa;
            FecharIncidente(TRecuperacaoIncidente::riNenhuma, agora);
            falhaDuradoura = true;
            proximaTentativaDuradouraMs = agora + constRepetirDispositivoMs;
            baseDuradouraEntregues = leitura.quadrosEntregues;
            baseDuradouraAudiveis = leitura.quadrosAudiveis;
            baseDuradouraAvancoMs = avancoAcumuladoMs;
        }
        return;
    }

    // While nothing is expected to sound, the windows keep resetting, so a pause never becomes
    // silence once playback resumes.
    if (!esperando) {
        ReiniciarJanelas(agora);
        return;
    }
    std::optional<TCausaIncidente> causa;
    // Causes are checked in priority order: device, then stuck, then silence. Stuck needs a known
    // position (zero or more). Silence needs the source itself to be not silent over the last 4.5
    // s, that is (5000 - 500) / 1000.
    if (leitura.perdido || perdeu || agora - desdeEntregues >= constSemConsumoMs)
        causa = TCausaIncidente::ciDispositivo;
    else if (avanco >= 0 && agora - desdeAvanco >= constTravadoMs)
        causa = TCausaIncidente::ciTravado;
    else if (agora - desdeAudivel >= constSilencioMs &&
             !canal.FonteSilenciosa(double(constSilencioMs - 500) / 1000.0))
        causa = TCausaIncidente::ciSilencio;
    if (!causa)
        return;
    // The remembered loss is consumed here, so once this incident closes the same loss cannot open
    // another one.
    perdaAteMs = 0;
    AbrirIncidente(*causa, agora, leitura);
    // A loss is seen but the device is already back, so the stream restart is skipped as well. The
    // next step, 1.5 s later, is the track skip, and a recovery before then is recorded as the
    // device.
    if (perdeu && !leitura.perdido) {
        // Opened again already (a stream start does that): the device restart has been done.
        TIncidente& i = *incidente;
        i.passo = 2;
        i.passoMs = agora;
        i.baseEntregues = leitura.quadrosEntregues;
        i.baseAudiveis = leitura.quadrosAudiveis;
        i.baseAvancoMs = avancoAcumuladoMs;
        return;
    }
    DarPasso(agora, leitura);
}

// The reading is not used. The step count and the bases stay at zero, so the caller must follow
// with DarPasso or set them itself.
void TVigiaAudio::AbrirIncidente(TCausaIncidente causa, qint64 agora, const ISaidaAudio::TLeitura&) {
    TIncidente i;
    i.causa = causa;
    i.detectadoMs = agora;
    incidente = i;
}

// Precondition: an incident is open. Each call takes the next remedy and moves the bases to this
// moment, so both SomVoltou and the "no frame taken" check measure from the remedy just taken.
void TVigiaAudio::DarPasso(qint64 agora, const ISaidaAudio::TLeitura& leitura) {
    TIncidente& i = *incidente;
    ++i.passo;
    switch (i.passo) {
    case 1:
        controlador.CanalMusica().ReiniciarStream();
        break;
    case 2:
        if (saida->ReiniciarDispositivo())
            controlador.TentarAgora();
        break;
    default:
        controlador.PularMusica();
        break;
    }
    i.passoMs = agora;
    i.baseEntregues = leitura.quadrosEntregues;
    i.baseAudiveis = leitura.quadrosAudiveis;
    i.baseAvancoMs = avancoAcumuladoMs;
}

void TVigiaAudio::FecharIncidente(TRecuperacaoIncidente recuperacao, qint64 agora) {
    // The incident is cleared before the log and database writes, so an exception from them still
    // leaves no incident open.
    const TIncidente i = *incidente;
    incidente.reset();
    TIncidenteAudio reg;
    reg.quando = TRelogio::Agora();
    reg.causa = i.causa;
    reg.recuperacao = recuperacao;
    reg.msAteVoltar = std::max<qint64>(0, agora - i.detectadoMs);
    // Keeps at most 100 records, dropping the oldest.
    if (incidentes.size() >= constMaximoIncidentesMemoria)
        incidentes.erase(incidentes.begin());
    incidentes.push_back(reg);
    ++contagem.total;
    switch (i.causa) {
    case TCausaIncidente::ciSilencio:
        ++contagem.silencio;
        break;
    case TCausaIncidente::ciTravado:
        ++contagem.travado;
        break;
    case TCausaIncidente::ciDispositivo:
        ++contagem.dispositivo;
        break;
    }
    if (recuperacao == TRecuperacaoIncidente::riNenhuma)
        ++contagem.naoRecuperados;
    oLog->GravarLog(recuperacao == TRecuperacaoIncidente::riNenhuma ? TTipoLog::tlErro : TTipoLog::tlAviso,
                    constLinhaIncidente,
                    {TextoCausa(i.causa), TextoRecuperacao(recuperacao), QString::number(reg.msAteVoltar)});
    // The activity's codes are the cause (1..3), the recovery (0..3) and the milliseconds, clipped
    // to fit an int.
    TObjAtividadeExec::Registrar(CodigoPlayerSessao(), TTipoAtividade::taSemMusica, int(i.causa),
                                 int(recuperacao), int(std::min<qint64>(reg.msAteVoltar, INT_MAX)), bd, true);
}

// Only rows with valid cause and recovery codes and a non-null duration are read. Ordering by
// rowid as well keeps rows from the same second in insertion order.
std::vector<TIncidenteAudio> TVigiaAudio::IncidentesDesde(TBDConexao& gerenciadorBD, int codigoPlayer,
                                                          const QDateTime& desde) {
    TFDQuery q(QStringLiteral("select dt_execucao, cd_codigo_1, cd_codigo_2, cd_codigo_3 from tb_atividade"));
    q.Add(QStringLiteral("where cd_player = :cd_player and cd_tipo_atividade = :cd_tipo_atividade"));
    q.Add(QStringLiteral("and cd_codigo_1 between 1 and 3 and cd_codigo_2 between 0 and 3"));
    q.Add(QStringLiteral("and cd_codigo_3 is not null and dt_execucao >= :desde"));
    q.Add(QStringLiteral("order by dt_execucao, rowid"));
    // The execution time is the database's UTC default.
    q.Param(QStringLiteral("cd_player"), codigoPlayer)
        .Param(QStringLiteral("cd_tipo_atividade"), int(TTipoAtividade::taSemMusica))
        .Param(QStringLiteral("desde"), desde.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    const auto tabela = gerenciadorBD.ObterMMTable(q);
    std::vector<TIncidenteAudio> r;
    for (const TBDLinha& linha : *tabela) {
        TIncidenteAudio i;
        // Only the first 19 characters, date and time to the second, are parsed. They are marked
        // UTC, matching how the time is stored, and converted to local time.
        QDateTime quando = QDateTime::fromString(linha["dt_execucao"].AsString().left(19),
                                                 QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        quando.setTimeSpec(Qt::UTC);
        i.quando = quando.toLocalTime();
        i.causa = TCausaIncidente(linha["cd_codigo_1"].AsInteger());
        i.recuperacao = TRecuperacaoIncidente(linha["cd_codigo_2"].AsInteger());
        i.msAteVoltar = linha["cd_codigo_3"].AsInteger();
        r.push_back(i);
    }
    return r;
}

// The window is measured from TRelogio's current time, 24 hours back.
std::vector<TIncidenteAudio> TVigiaAudio::IncidentesUltimas24h(TBDConexao& gerenciadorBD, int codigoPlayer) {
    return IncidentesDesde(gerenciadorBD, codigoPlayer, TRelogio::Agora().addSecs(-24 * 3600));
}

QJsonObject TVigiaAudio::JsonIncidentes(const std::vector<TIncidenteAudio>& lista) {
    // porCausa has four slots, and the clamp keeps any cast value inside them. Slot 0 only
    // receives out-of-range causes and is not reported.
    int porCausa[4] = {}, naoRecuperados = 0;
    QJsonArray itens;
    for (const TIncidenteAudio& i : lista) {
        ++porCausa[std::clamp(int(i.causa), 0, 3)];
        if (i.recuperacao == TRecuperacaoIncidente::riNenhuma)
            ++naoRecuperados;
        itens.append(
            QJsonObject{{QStringLiteral("quando"), i.quando.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))},
                        {QStringLiteral("causa"), QLatin1String(ChaveCausa(i.causa))},
                        {QStringLiteral("recuperacao"), QLatin1String(ChaveRecuperacao(i.recuperacao))},
                        {QStringLiteral("msAteVoltar"), i.msAteVoltar}});
    }
    return QJsonObject{
        {QStringLiteral("incidentesAudio"),
         QJsonObject{{QStringLiteral("total"), int(lista.size())},
                     {QStringLiteral("silencio"), porCausa[int(TCausaIncidente::ciSilencio)]},
                     {QStringLiteral("travado"), porCausa[int(TCausaIncidente::ciTravado)]},
                     {QStringLiteral("dispositivo"), porCausa[int(TCausaIncidente::ciDispositivo)]},
                     {QStringLiteral("naoRecuperados"), naoRecuperados},
                     {QStringLiteral("lista"), itens}}}};
}
