/*
 * Plays one audio stream at a time through TAudio, from a file loaded by TObjArquivoQBF or from
 * memory handed in, and holds that memory in a shared pointer that is also given to the stream.
 * Each play call first releases the current stream, then CriarETocar creates the new one, turns a
 * failed or soundless stream into EAudioDispositivo or EAudioInvalido, and starts it. Position and
 * time left come from the stream's byte length and position, converted to seconds and rounded
 * halves to even by the static formulas. When stopping throws, the stream and its memory move to
 * the retained fields and the restart callback runs; the destructor releases both channels.
 */
#include "TObjTocarCanal.h"

#include <algorithm>
#include <cmath>

#include <QLocale>

#include "TAudio.h"
#include "TLogging.h"
#include "TObjArquivoQBF.h"
#include "TObjRestart.h"

// An empty callback is replaced by one that restarts the whole application, so PararTocar can
// always call it.
TObjTocarCanal::TObjTocarCanal(std::function<void()> r) : reiniciar(std::move(r)) {
    if (!reiniciar)
        reiniciar = [] { TObjRestart::ReiniciarAplicacao(); };
}

TObjTocarCanal::~TObjTocarCanal() {
    try {
        // Each channel is released only when non-zero, because 0 means no stream was ever created
        // in that field.
        if (canal != 0) {
            TAudio::Parar(canal);
            TAudio::Liberar(canal);
        }
        if (canalRetido != 0)
            TAudio::Liberar(canalRetido);
    } catch (const std::exception& E) {
        // A destructor cannot fail; the audio layer keeps the memory of a stream it still holds.
        if (oLog)
            oLog->GravarLog(E, QStringLiteral("TObjTocarCanal.Destroy"));
    }
}

// Called before every new play, so at most one stream is alive on this object; it drops this
// object's reference to the memory, and any reference the audio layer took keeps it alive.
void TObjTocarCanal::LiberarAtual() {
    if (canal != 0) {
        TAudio::Parar(canal);
        TAudio::Liberar(canal);
    }
    msSomAtual.reset();
}

// Expects msSomAtual to be set, as both TocarQBF overloads do first; the memory is passed as the
// stream's data and as its owner.
void TObjTocarCanal::CriarETocar(const QString& descricaoCriar, const QString& descricaoTocar,
                                 const QString& descricaoTocando) {
    canal = TAudio::CriarStream(msSomAtual->constData(), msSomAtual->size(), msSomAtual);
    if (canal == 0) {
        msSomAtual.reset(); // no stream reads it
        const int erro = TAudio::CodigoErro();
        // Only a device or initialisation error means the sound hardware is missing; any other
        // creation error is blamed on the data, so callers can retry the first kind and drop the
        // track on the second.
        if (erro == aeDispositivo || erro == aeInicializacao)
            throw EAudioDispositivo(descricaoCriar + QStringLiteral(" => dispositivo de áudio indisponível"));
        throw EAudioInvalido(descricaoCriar);
    }
    if (TAudio::ObterTamanho(canal) <= 0) {
        // A header and no sound: as good as no audio at all.
        TAudio::Liberar(canal);
        canal = 0;
        msSomAtual.reset();
        throw EAudioInvalido(descricaoCriar + QStringLiteral(" => sem áudio"));
    }
    // A stream that was created but would not start is logged and kept in canal without throwing,
    // so the caller takes it as playing.
    if (!TAudio::Tocar(canal, false)) {
        oLog->GravarLog(TTipoLog::tlErro, descricaoTocar);
        return;
    }
    oLog->GravarLog(TTipoLog::tlLog, descricaoTocando);
}

// The old stream is already released when loading starts, so a loader exception leaves the channel
// empty.
void TObjTocarCanal::TocarQBF(const QString& caminhoArquivo) {
    LiberarAtual();
    msSomAtual = TObjArquivoQBF::CarregarRetornarMP3(caminhoArquivo);
    CriarETocar(QStringLiteral("Não foi possível criar canal => ") + caminhoArquivo,
                QStringLiteral("Não foi possível tocar => ") + caminhoArquivo,
                QStringLiteral("Tocando => ") + caminhoArquivo);
}

void TObjTocarCanal::TocarQBF(std::unique_ptr<QByteArray> musicaStream) {
    LiberarAtual();
    // A null pointer becomes an empty buffer, so CriarETocar never dereferences a null msSomAtual.
    msSomAtual =
        musicaStream ? std::shared_ptr<QByteArray>(std::move(musicaStream)) : std::make_shared<QByteArray>();
    CriarETocar(QStringLiteral("Não foi possível criar canal Stream"),
                QStringLiteral("Não foi possível tocar => Stream"), QStringLiteral("Tocando => Stream"));
}

// The stream is stopped and released with no fade; the callers lower the volume beforehand when
// they want one.
void TObjTocarCanal::PararTocar() {
    try {
        TAudio::Parar(canal);
        oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("Parou de Tocar forçado"));
        TAudio::Liberar(canal);
        msSomAtual.reset();
    } catch (const std::exception& E) {
        oLog->GravarLog(E, QStringLiteral("TObjTocarCanal.PararTocar = Exception"));
        oLog->GravarLog(TTipoLog::tlErro, QStringLiteral("TObjTocarCanal.PararTocar = Restart solicitado"));
        // The stream may still read this memory: keep it until the channel goes away.
        msSomRetido = std::move(msSomAtual);
        canalRetido = canal;
        canal = 0;
        reiniciar();
    }
}

void TObjTocarCanal::AplicarFade(double fator) {
    TAudio::DefinirVolume(canal, float(fator));
    // Logged with the system's decimal mark: 0.875 is written as "0,875" where the locale uses a
    // comma.
    QString valor = QString::number(fator, 'g', QLocale::FloatingPointShortest);
    valor.replace(QLatin1Char('.'), QLocale::system().decimalPoint());
    oLog->GravarLog(TTipoLog::tlVerbose, QStringLiteral("Aplicando Fade => ") + valor);
}

// Both outputs are in seconds, converted from the stream's byte length and byte position.
void TObjTocarCanal::SegundosDoStream(double& comprimento, double& posicao) {
    comprimento = TAudio::BytesParaSegundos(canal, TAudio::ObterTamanho(canal));
    posicao = TAudio::BytesParaSegundos(canal, TAudio::ObterPosicao(canal));
}

int TObjTocarCanal::ObterPosicaoAtual() {
    double len, pos;
    SegundosDoStream(len, pos);
    return PosicaoDe(len, pos);
}

QTime TObjTocarCanal::ObterTempoRestante() {
    double len, pos;
    SegundosDoStream(len, pos);
    return TempoRestanteDe(len, pos);
}

QString TObjTocarCanal::ObterTempoRestanteStr() {
    return TempoRestanteStrDe(ObterTempoRestante());
}

bool TObjTocarCanal::Tocando() {
    return TAudio::EstadoAtivo(canal) == ecTocando;
}
bool TObjTocarCanal::Pausado() {
    return TAudio::EstadoAtivo(canal) == ecPausado;
}
void TObjTocarCanal::Pause() {
    TAudio::Pausar(canal);
}
void TObjTocarCanal::Resumir() {
    TAudio::Tocar(canal, false);
}

// Milliseconds from the mixed position, rounded to nearest: 1.2345 s gives 1235. Gives -1 when
// there is no stream or memory, or the layer reports a negative position.
qint64 TObjTocarCanal::ObterAvancoMs() {
    if (canal == 0 || !msSomAtual)
        return -1;
    const qint64 bytes = TAudio::ObterPosicaoMisturada(canal);
    if (bytes < 0)
        return -1;
    return qint64(std::llround(TAudio::BytesParaSegundos(canal, bytes) * 1000.0));
}

bool TObjTocarCanal::FonteSilenciosa(double segundos) {
    return canal != 0 && TAudio::FonteSilenciosa(canal, segundos);
}

// Builds a second stream over the same memory and swaps it into canal before stopping the old one,
// so a throw while releasing the old stream leaves the new one in place. Volume carries over (1
// when the old one reported a negative value), and so does the byte position when it is past 0.
// Returns whether the new stream started.
bool TObjTocarCanal::ReiniciarStream() {
    if (canal == 0 || !msSomAtual || TAudio::ObterTamanho(canal) <= 0)
        return false;
    const qint64 posicao = TAudio::ObterPosicaoMisturada(canal);
    const float volume = TAudio::ObterVolume(canal);
    const quint32 novo = TAudio::CriarStream(msSomAtual->constData(), msSomAtual->size(), msSomAtual);
    if (novo == 0) {
        oLog->GravarLog(TTipoLog::tlErro,
                        QStringLiteral("TObjTocarCanal.ReiniciarStream => Não foi possível criar canal"),
                        {QString::number(TAudio::CodigoErro())});
        return false;
    }
    const quint32 antigo = canal;
    canal = novo;
    try {
        // The old stream's decoder may be stuck inside it: the layer keeps it, with this memory.
        TAudio::Parar(antigo);
        TAudio::Liberar(antigo);
    } catch (const std::exception& E) {
        oLog->GravarLog(E, QStringLiteral("TObjTocarCanal.ReiniciarStream"));
    }
    TAudio::DefinirVolume(novo, volume >= 0 ? volume : 1.0f);
    if (posicao > 0)
        TAudio::Posicionar(novo, posicao);
    const bool tocando = TAudio::Tocar(novo, false);
    oLog->GravarLog(
        tocando ? TTipoLog::tlLog : TTipoLog::tlErro,
        QStringLiteral("TObjTocarCanal.ReiniciarStream => ") +
            (tocando ? QStringLiteral("Stream reiniciado") : QStringLiteral("Não foi possível tocar")),
        {QString::number(TAudio::BytesParaSegundos(novo, std::max<qint64>(0, posicao)), 'f', 1)});
    return tocando;
}

long long TObjTocarCanal::ArredondarPar(double valor) {
    // NaN and infinities give 0. Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4, and
    // -0.5 gives 0, because floor is -1 and fmod(-1, 2) is not 0.
    if (!std::isfinite(valor))
        return 0;
    const double baixo = std::floor(valor);
    const double resto = valor - baixo;
    double r = resto < 0.5   ? baixo
               : resto > 0.5 ? baixo + 1
                             : (std::fmod(baixo, 2.0) == 0 ? baixo : baixo + 1);
    return static_cast<long long>(r);
}

// Percent played, with a zero length giving 0: 30 s of 120 gives 25, and 1 s of 8 gives 12.5,
// which rounds to 12.
int TObjTocarCanal::PosicaoDe(double comprimento, double posicao) {
    if (comprimento == 0)
        return 0;
    return int(ArredondarPar(posicao / comprimento * 100));
}

QTime TObjTocarCanal::TempoRestanteDe(double comprimento, double posicao) {
    // 3725.5 s left rounds to 3726 (3725 is odd), which is 1 h 2 min 6 s.
    long long s = ArredondarPar(comprimento - posicao);
    // A time of day holds less than a day; nothing plays that long, and nothing is left below 0.
    s = std::clamp(s, 0LL, 86399LL);
    return QTime(int(s / 3600), int((s / 60) % 60), int(s % 60));
}

// Leading zero units are dropped: 1:02:06 gives "1h02m06s", 0:02:05 gives "2m05s", and 7 s gives
// "7s".
QString TObjTocarCanal::TempoRestanteStrDe(const QTime& tempo) {
    const int h = tempo.hour(), m = tempo.minute(), x = tempo.second();
    if (h > 0)
        return QString::asprintf("%dh%.2dm%.2ds", h, m, x);
    if (m > 0)
        return QString::asprintf("%dm%.2ds", m, x);
    return QString::asprintf("%ds", x);
}
