/*
 * Writes and reads the running player's JSON status file. Marcar schedules a single-shot write no
 * sooner than constIntervaloMinimoMs after the last one, and a repeating timer started in the
 * constructor fires every constRenovacaoMs; both end in GravarAgora, which takes the state from
 * the callback and hands it to Gravar. Gravar writes a temporary file and renames it over the old
 * one, and failures go to the log through limite.
 */
#include "TArquivoEstado.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>

#include "Constantes.h"
#include "Excecoes.h"
#include "TLogging.h"

namespace {

// The whole buffer, or false with errno set.
bool EscreverTudo(int fd, const QByteArray& dados) {
    qsizetype feito = 0;
    while (feito < dados.size()) {
        // write may take only part of the buffer; the loop resumes at offset feito, and EINTR
        // retries the same slice.
        const ssize_t n = ::write(fd, dados.constData() + feito, size_t(dados.size() - feito));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        feito += n;
    }
    return true;
}

} // namespace

TArquivoEstado::TArquivoEstado(std::function<QJsonObject()> e, QObject* parent)
    : QObject(parent), estado(std::move(e)) {
    tmrGravar.setSingleShot(true);
    connect(&tmrGravar, &QTimer::timeout, this, &TArquivoEstado::GravarAgora);
    tmrRenovar.setInterval(constRenovacaoMs);
    connect(&tmrRenovar, &QTimer::timeout, this, &TArquivoEstado::GravarAgora);
    tmrRenovar.start();
}

TArquivoEstado::~TArquivoEstado() = default;

QString TArquivoEstado::Caminho() {
    return constPastaExe() + constNomePastaData + QStringLiteral("estado.json");
}

void TArquivoEstado::Marcar() {
    // A pending write already reads the newest state when it fires.
    if (tmrGravar.isActive())
        return;
    // With no earlier write the wait is 0; a write 500 ms ago gives 1500 ms, one 3000 ms ago gives
    // max(0, -1000) = 0.
    const qint64 passou = desdeUltima.isValid() ? desdeUltima.elapsed() : constIntervaloMinimoMs;
    tmrGravar.start(int(std::max<qint64>(0, constIntervaloMinimoMs - passou)));
}

void TArquivoEstado::GravarAgora() {
    // A direct call cancels any pending write and restarts the interval even if the write then
    // fails.
    tmrGravar.stop();
    desdeUltima.start();
    // A timer's handler: nothing may escape it.
    try {
        QString erro;
        const QString caminho = Caminho();
        // A null callback still writes a file with only the added fields.
        if (Gravar(caminho, estado ? estado() : QJsonObject(), &erro))
            limite.Encerrar(QStringLiteral("TArquivoEstado.Gravar"),
                            QStringLiteral("TArquivoEstado.Gravar => Normalizado"));
        else
            limite.GravarLog(TTipoLog::tlAviso, QStringLiteral("TArquivoEstado.Gravar"), {caminho, erro});
    } catch (const std::exception& e) {
        limite.GravarLog(e, QStringLiteral("TArquivoEstado.Gravar"));
    }
}

bool TArquivoEstado::Gravar(const QString& caminho, QJsonObject objeto, QString* erro) {
    objeto.insert(QStringLiteral("atualizadoEm"), HoraIso(QDateTime::currentDateTime()));
    objeto.insert(QStringLiteral("pid"), qint64(QCoreApplication::applicationPid()));
    const QByteArray dados = QJsonDocument(objeto).toJson(QJsonDocument::Indented);
    const QFileInfo info(caminho);
    QDir().mkpath(info.absolutePath());
    const QByteArray destino = QFile::encodeName(caminho);
    const QByteArray temporario = destino + ".novo";
    const int fd = ::open(temporario.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // errno is saved at once, before close may change it.
    bool ok = fd >= 0 && EscreverTudo(fd, dados);
    int erroNumero = errno;
    // A failed close counts only if no earlier error is being reported.
    if (fd >= 0 && ::close(fd) != 0 && ok) {
        ok = false;
        erroNumero = errno;
    }
    // The temporary sits in the same folder, so rename replaces the old file in one step.
    if (ok && ::rename(temporario.constData(), destino.constData()) != 0) {
        ok = false;
        erroNumero = errno;
    }
    // On failure the partial temporary is removed; on success rename has already moved it.
    if (!ok) {
        ::unlink(temporario.constData());
        if (erro)
            *erro = QString::fromLocal8Bit(std::strerror(erroNumero));
    }
    return ok;
}

QString TArquivoEstado::HoraIso(const QDateTime& hora) {
    if (!hora.isValid())
        return QString();
    const QDateTime local = hora.toLocalTime();
    // Converting to a fixed offset equal to the local one makes the ISO text end in that offset.
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate);
}

QJsonObject TArquivoEstado::Ler(const QString& caminho, QString* erro) {
    QFile f(caminho);
    if (!f.open(QIODevice::ReadOnly)) {
        if (erro)
            *erro = f.errorString();
        return {};
    }
    // A status file is a few kilobytes; anything far larger is not ours.
    const QByteArray dados = f.read(1 << 20);
    QJsonParseError e{};
    const QJsonDocument doc = QJsonDocument::fromJson(dados, &e);
    // A valid JSON array such as [] is rejected with its own message.
    if (e.error != QJsonParseError::NoError || !doc.isObject()) {
        if (erro)
            *erro = e.error != QJsonParseError::NoError ? e.errorString() : QStringLiteral("não é um objeto");
        return {};
    }
    return doc.object();
}
