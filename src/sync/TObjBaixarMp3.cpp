#include "TObjBaixarMp3.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>

#include "ExcecoesSinc.h"
#include "IThreadSincronizacao.h"
#include "TCurl.h"
#include "TLogging.h"
#include "TRequisicaoRest.h"

namespace {

// libcurl hands the body over in pieces of this size: fewer calls into the file and the digest.
constexpr long constBytesBufferRecepcao = 512 * 1024;

QString TextoErrno(int erro) {
    return QString::fromLocal8Bit(std::strerror(erro));
}

qint64 MsMonotonico() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The SHA-1 of the temporary file as it grows. For a large file on a thread of its own: the
// digest runs beside the transfer (another core) instead of in its way or after it, reading back
// what was written (from the page cache), so the receiving thread hands over nothing but a byte
// count. For a small file (emLinha) on the receiving thread, from the bytes received: starting a
// thread and waiting for it would cost more than the digest itself.
class THashConcorrente {
public:
    THashConcorrente(int descritor, bool digerirEmLinha)
        : fd(descritor), emLinha(digerirEmLinha), sha(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
        if (!sha || EVP_DigestInit_ex(sha.get(), EVP_sha1(), nullptr) != 1)
            throw Exception(QStringLiteral("TObjBaixarArquivo.BaixarArquivo => SHA-1 indisponível"));
        if (!emLinha)
            thread = std::thread([this] { Executar(); });
    }
    ~THashConcorrente() {
        if (emLinha)
            return;
        {
            std::lock_guard<std::mutex> trava(mtx);
            cancelado = true;
        }
        cv.notify_one();
        thread.join();
    }
    THashConcorrente(const THashConcorrente&) = delete;
    THashConcorrente& operator=(const THashConcorrente&) = delete;

    // The file's first bytes are already there (a resumed piece): read back and digested.
    void Inicio(qint64 escritos) {
        if (!emLinha) {
            Avancar(escritos);
            return;
        }
        if (!erroLeitura && !Ler(escritos))
            erroLeitura = true;
    }
    // These bytes were just written; the file now holds escritos bytes.
    void Recebidos(const char* dados, size_t n, qint64 escritos) {
        if (!emLinha) {
            Avancar(escritos);
            return;
        }
        if (!erroLeitura && EVP_DigestUpdate(sha.get(), dados, n) == 1)
            lidos += qint64(n);
        else
            erroLeitura = true;
    }
    // Waits for the digest of every byte written; empty when the file could not be read back.
    QString Concluir() {
        if (emLinha)
            return erroLeitura ? QString() : Final();
        std::unique_lock<std::mutex> trava(mtx);
        fim = true;
        cv.notify_one();
        cv.wait(trava, [this] { return pronto; });
        if (erroLeitura)
            return {};
        return Final();
    }

private:
    QString Final() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned tamanho = 0;
        EVP_DigestFinal_ex(sha.get(), digest, &tamanho);
        return QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(digest), int(tamanho)).toHex().toUpper());
    }

    // The file now holds this many bytes.
    void Avancar(qint64 escritos) {
        bool acordar;
        {
            std::lock_guard<std::mutex> trava(mtx);
            disponivel = escritos;
            acordar = esperando;
        }
        if (acordar)
            cv.notify_one();
    }
    void Executar() {
        bool falhou = false;
        try {
            falhou = !Resumir();
        } catch (...) { // nothing may leave the thread; the download then fails as unreadable
            falhou = true;
        }
        std::lock_guard<std::mutex> trava(mtx);
        erroLeitura = falhou;
        pronto = true;
        cv.notify_all();
    }

    // Digests the file as it grows until the writer is done; false when it cannot be read back.
    bool Resumir() {
        for (;;) {
            qint64 ate = 0;
            {
                std::unique_lock<std::mutex> trava(mtx);
                esperando = true;
                cv.wait(trava, [&] { return cancelado || fim || disponivel > lidos; });
                esperando = false;
                if (cancelado || (fim && disponivel == lidos))
                    return true;
                ate = disponivel;
            }
            if (!Ler(ate))
                return false;
        }
    }

    // Digests the file from where it stopped up to ate bytes; false when it cannot be read back.
    bool Ler(qint64 ate) {
        if (lidos < ate && bloco.empty())
            bloco.resize(size_t(std::min<qint64>(1 << 20, ate - lidos)));
        while (lidos < ate) {
            const ssize_t n = ::pread(
                fd, bloco.data(), size_t(std::min<qint64>(qint64(bloco.size()), ate - lidos)), off_t(lidos));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            EVP_DigestUpdate(sha.get(), bloco.data(), size_t(n));
            lidos += n;
        }
        return true;
    }

    int fd;
    const bool emLinha;
    std::vector<char> bloco;
    qint64 lidos = 0; // bytes digested (by the digest's own thread, when there is one)
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha;
    std::mutex mtx;
    std::condition_variable cv;
    qint64 disponivel = 0;
    bool esperando = false, fim = false, cancelado = false, pronto = false, erroLeitura = false;
    std::thread thread;
};

// What in a piece's name ties it to the file expected (its hash).
QString Marca(const QString& hash) {
    QString r;
    for (const QChar c : hash)
        if (c.isLetterOrNumber() && c.unicode() < 128)
            r += c.toLower();
    r = r.left(16);
    return r.isEmpty() ? QStringLiteral("x") : r;
}

QString PastaTemporaria(const QString& nomeFinal) {
    return QFileInfo(nomeFinal).absolutePath() + QLatin1Char('/') + TObjBaixarMp3::constPastaTemporaria;
}

// A piece of an earlier attempt: "<final name>.<mark>.<whole size>".
struct TParcial {
    QString caminho;
    qint64 tamanho = 0, total = 0;
    bool Existe() const { return !caminho.isEmpty(); }
};

// The piece of this file that can be resumed; every other piece of it goes, and so does a piece of
// another file that nobody resumed for a week.
TParcial ProcurarParcial(const QString& nomeFinal, const QString& marca) {
    const QFileInfo info(PastaTemporaria(nomeFinal));
    if (info.isSymLink() || (info.exists() && !info.isDir())) {
        // Not a folder of ours: removed (a link alone, never what it points to).
        QFile::remove(info.absoluteFilePath());
        return {};
    }
    const QDir pasta(PastaTemporaria(nomeFinal));
    if (!pasta.exists())
        return {};
    const QString prefixo = QFileInfo(nomeFinal).fileName() + QLatin1Char('.') + marca + QLatin1Char('.');
    const QString deste = QFileInfo(nomeFinal).fileName() + QLatin1Char('.');
    const QDateTime abandonado =
        QDateTime::currentDateTimeUtc().addDays(-TObjBaixarMp3::constDiasParcialAbandonado);
    TParcial r;
    for (const QFileInfo& f : pasta.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QString nome = f.fileName();
        if (!nome.startsWith(deste)) {
            if (f.lastModified().toUTC() < abandonado)
                QFile::remove(f.absoluteFilePath());
            continue;
        }
        bool ok = false;
        const qint64 total = nome.startsWith(prefixo) ? nome.mid(prefixo.size()).toLongLong(&ok) : 0;
        if (!r.Existe() && ok && total > 0 && !f.isSymLink() && f.size() > 0 && f.size() < total) {
            r = {f.absoluteFilePath(), f.size(), total};
            continue;
        }
        QFile::remove(f.absoluteFilePath());
    }
    return r;
}

} // namespace

// One request of a file: what the answer said, and the piece it writes to.
struct TObjBaixarMp3::TTransferencia {
    TParcial parcial;       // resumed from (empty: from the first byte)
    QString prefixoArquivo; // the piece's name but its size

    long status = 0;
    qint64 tamanhoAnunciado = -1;
    bool temIntervalo = false;
    qint64 intervaloInicio = -1, intervaloFim = -1, intervaloTotal = -1;

    bool iniciado = false;
    QString caminho;
    int fd = -1;
    std::unique_ptr<THashConcorrente> hash;
    qint64 escritos = 0; // bytes of the whole file in the piece
    qint64 total = -1;   // the whole file's size (-1: not announced)

    enum class TMotivo {
        mtNenhum,
        mtIntervaloRecusado,
        mtParcialSemPedido,
        mtMaiorQueAnunciado,
        mtExcedeu,
        mtEscrita
    };
    TMotivo motivo = TMotivo::mtNenhum;
    int erro = 0;

    ~TTransferencia() { Fechar(); }
    int Fechar() {
        hash.reset(); // its thread reads the descriptor
        if (fd < 0)
            return 0;
        const int r = ::close(fd);
        fd = -1;
        return r < 0 ? errno : 0;
    }
    void Remover() {
        Fechar();
        if (!caminho.isEmpty())
            QFile::remove(caminho);
        caminho.clear();
    }
    // A piece worth keeping for the next attempt: part of a file of known size.
    bool Retomavel() const { return !caminho.isEmpty() && total > 0 && escritos > 0 && escritos < total; }

    // The header lines of the answer; a new status line (a proxy's, a redirection) starts over.
    void Cabecalho(const QByteArray& linha) {
        if (linha.startsWith("HTTP/")) {
            const QList<QByteArray> partes = linha.split(' ');
            status = partes.size() > 1 ? partes[1].toLong() : 0;
            tamanhoAnunciado = -1;
            temIntervalo = false;
            return;
        }
        const int doisPontos = linha.indexOf(':');
        if (doisPontos <= 0)
            return;
        const QByteArray nome = linha.left(doisPontos).trimmed().toLower();
        const QByteArray valor = linha.mid(doisPontos + 1).trimmed();
        if (nome == "content-length") {
            bool ok = false;
            const qint64 n = valor.toLongLong(&ok);
            tamanhoAnunciado = ok && n >= 0 ? n : -1;
        } else if (nome == "content-range") {
            static const QRegularExpression re(QStringLiteral("^bytes\\s+(\\d+)-(\\d+)/(\\d+)$"));
            const QRegularExpressionMatch m = re.match(QString::fromLatin1(valor));
            temIntervalo = true;
            intervaloInicio = intervaloFim = intervaloTotal = -1;
            if (m.hasMatch()) {
                intervaloInicio = m.captured(1).toLongLong();
                intervaloFim = m.captured(2).toLongLong();
                intervaloTotal = m.captured(3).toLongLong();
            }
        }
    }

    // At the first byte of the body (or at the end of an empty one): append to the piece, or write
    // a new one; false when the answer is refused (motivo says why).
    bool Iniciar() {
        iniciado = true;
        if (parcial.Existe()) {
            // Only the rest of the same file, to its end, is appended.
            if (status != 206 || !temIntervalo || intervaloInicio != parcial.tamanho ||
                intervaloTotal != parcial.total || intervaloFim != parcial.total - 1) {
                motivo = TMotivo::mtIntervaloRecusado;
                return false;
            }
            caminho = parcial.caminho;
            fd = ::open(QFile::encodeName(caminho).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
            escritos = parcial.tamanho;
            total = parcial.total;
        } else {
            if (status == 206 || temIntervalo) {
                motivo = TMotivo::mtParcialSemPedido;
                return false;
            }
            total = tamanhoAnunciado > 0 ? tamanhoAnunciado : -1;
            const QString pasta = QFileInfo(prefixoArquivo).absolutePath();
            if (!QDir().mkpath(pasta)) {
                motivo = TMotivo::mtEscrita;
                erro = errno ? errno : EACCES;
                return false;
            }
            // Without a size the piece cannot be checked for resuming: it goes if the transfer fails.
            caminho = prefixoArquivo + (total > 0 ? QString::number(total) : QStringLiteral("x"));
            fd = ::open(QFile::encodeName(caminho).constData(),
                        O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
        }
        if (fd < 0) {
            motivo = TMotivo::mtEscrita;
            erro = errno;
            if (!parcial.Existe())
                caminho.clear();
            return false;
        }
        try {
            hash = std::make_unique<THashConcorrente>(fd, total > 0 && total <= constTamanhoHashEmLinha);
        } catch (const std::exception&) {
            motivo = TMotivo::mtEscrita;
            erro = ENOMEM;
            return false;
        }
        hash->Inicio(escritos);
        return true;
    }

    static size_t Escrever(char* dados, size_t tamanho, size_t n, void* usuario) {
        auto* t = static_cast<TTransferencia*>(usuario);
        const size_t quantidade = tamanho * n;
        if (!t->iniciado && !t->Iniciar())
            return 0;
        if (t->fd < 0)
            return 0;
        if (t->total > 0 && t->escritos + qint64(quantidade) > t->total) {
            t->motivo = TMotivo::mtMaiorQueAnunciado;
            return 0;
        }
        if (t->escritos + qint64(quantidade) > TObjBaixarMp3::constTamanhoMaximo) {
            t->motivo = TMotivo::mtExcedeu;
            return 0;
        }
        size_t feito = 0;
        while (feito < quantidade) {
            const ssize_t r =
                ::pwrite(t->fd, dados + feito, quantidade - feito, off_t(t->escritos + qint64(feito)));
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                t->motivo = TMotivo::mtEscrita;
                t->erro = errno;
                return 0;
            }
            feito += size_t(r);
        }
        t->escritos += qint64(quantidade);
        t->hash->Recebidos(dados, quantidade, t->escritos);
        return quantidade;
    }

    static size_t ReceberCabecalho(char* dados, size_t tamanho, size_t n, void* usuario) {
        static_cast<TTransferencia*>(usuario)->Cabecalho(QByteArray(dados, qsizetype(tamanho * n)).trimmed());
        return tamanho * n;
    }
};

TObjBaixarMp3::TObjBaixarMp3(TSincTipoDownload tipo, IThreadSincronizacao* thread)
    : tipoDownload(tipo), thrdSincronizacao(thread) {}

int TObjBaixarMp3::Percentual(qint64 recebidos, qint64 total) {
    if (total <= 0)
        return 0;
    return int(std::clamp<double>(std::round(double(recebidos) * 100.0 / double(total)), 0.0, 100.0));
}

bool TObjBaixarMp3::ArquivoTemporario(const QString& caminho) {
    const QString limpo = QDir::fromNativeSeparators(caminho);
    return limpo.contains(QLatin1Char('/') + constPastaTemporaria + QLatin1Char('/')) ||
           limpo.endsWith(QLatin1Char('/') + constPastaTemporaria) || limpo == constPastaTemporaria;
}

bool TObjBaixarMp3::LimparPedacosAbandonados(const QString& pastaPedacos) {
    if (QFileInfo(pastaPedacos).isSymLink())
        return false; // not ours to look into
    QDir pasta(pastaPedacos);
    const QDateTime abandonado = QDateTime::currentDateTimeUtc().addDays(-constDiasParcialAbandonado);
    for (const QFileInfo& f : pasta.entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
        if (f.lastModified().toUTC() < abandonado)
            QFile::remove(f.absoluteFilePath());
    QDir().rmdir(pastaPedacos);
    return !QFileInfo::exists(pastaPedacos);
}

std::optional<qint64> TObjBaixarMp3::ExpiracaoAssinatura(const QString& assinatura) {
    QString consulta = assinatura.trimmed();
    const int interrogacao = consulta.indexOf(QLatin1Char('?'));
    if (interrogacao >= 0)
        consulta = consulta.mid(interrogacao + 1);
    for (const QString& par : consulta.split(QLatin1Char('&'))) {
        if (!par.startsWith(QLatin1String("se=")))
            continue;
        const QString valor = QUrl::fromPercentEncoding(par.mid(3).toUtf8()).trimmed();
        bool ok = false;
        const qint64 segundos = valor.toLongLong(&ok);
        if (ok)
            return segundos;
        const QDateTime data = QDateTime::fromString(valor, Qt::ISODate);
        if (data.isValid())
            return data.toSecsSinceEpoch();
        return std::nullopt;
    }
    return std::nullopt;
}

bool TObjBaixarMp3::AssinaturaVencendo() const {
    if (!sasGerado || msExpira <= 0)
        return false;
    // A quarter of its life, at most a minute, is left as margin for the request itself.
    const qint64 margem = std::min<qint64>(60000, (msExpira - msObtida) / 4);
    return MsMonotonico() >= msExpira - margem;
}

void TObjBaixarMp3::Notificar(int progresso) {
    progressoDownload = std::clamp(progresso, 0, 100);
    if (thrdSincronizacao)
        thrdSincronizacao->AtualizarDownload(progressoDownload);
}

void TObjBaixarMp3::ObterSASToken(TBDConexao& gerenciadorBD) {
    if (fonteAssinatura) {
        sasToken = fonteAssinatura(gerenciadorBD);
    } else {
        TRequisicaoRest rest;
        rest.PrepararRequisicao(TTipoRequisicao::rmGET)
            .SetResource(QStringLiteral("v1/ca/sas/download/") + QString::number(int(tipoDownload)));
        rest.VerificarErro(rest.ExecutarRequisicao(true), gerenciadorBD, true);
        sasToken = LerSASToken(rest.Response().RawBytes(), QStringLiteral("TObjBaixarMp3.ObterSASToken"));
    }
    ++assinaturasObtidas;
    AceitarAssinatura();
}

void TObjBaixarMp3::DefinirSASToken(const QString& token) {
    sasToken = token;
    AceitarAssinatura();
}

void TObjBaixarMp3::AceitarAssinatura() {
    sasGerado = true;
    // Its life as this computer's clock sees it; a clock far off (or no expiry named) leaves the
    // renewal to the storage's 403.
    msObtida = MsMonotonico();
    msExpira = 0;
    if (const auto expira = ExpiracaoAssinatura(sasToken)) {
        const qint64 vida = *expira - QDateTime::currentSecsSinceEpoch();
        if (vida > 0 && vida <= 7 * 86400)
            msExpira = msObtida + vida * 1000;
    }
}

void TObjBaixarMp3::RenovarAssinatura(TBDConexao& gerenciadorBD) {
    try {
        ObterSASToken(gerenciadorBD);
    } catch (const std::exception& e) {
        // The signature serves every file: its refusal is never one file's own.
        if (TFalhaSinc::Classificar(e) == TClasseFalha::cfParar)
            throw;
        throw EFalhaTransitoria(QStringLiteral("TObjBaixarMp3.ObterSASToken => ") + MensagemExcecao(e));
    }
}

TObjBaixarMp3::TDesfecho TObjBaixarMp3::Transferir(const QString& urlDownload, const QString& valorHash,
                                                   const QString& nomeArquivo, TTransferencia& t) {
    TCurl curl;
    const QByteArray url = (urlDownload + sasToken).toUtf8();
    curl.Definir(CURLOPT_URL, url.constData());
    curl.Definir(CURLOPT_PROTOCOLS_STR, "http,https");
    curl.Definir(CURLOPT_HTTPGET, 1L);
    curl.Definir(CURLOPT_FAILONERROR, 1L);
    curl.Definir(CURLOPT_BUFFERSIZE, constBytesBufferRecepcao);
    curl.Definir(CURLOPT_WRITEFUNCTION, &TTransferencia::Escrever);
    curl.Definir(CURLOPT_WRITEDATA, &t);
    curl.Definir(CURLOPT_HEADERFUNCTION, &TTransferencia::ReceberCabecalho);
    curl.Definir(CURLOPT_HEADERDATA, &t);
    QByteArray intervalo;
    if (t.parcial.Existe()) {
        intervalo = QByteArray::number(t.parcial.tamanho) + '-';
        curl.Definir(CURLOPT_RANGE, intervalo.constData());
    }
    curl.DefinirLimiteVelocidade();
    IThreadSincronizacao* thread = thrdSincronizacao;
    curl.DefinirCancelamento([thread] { return thread && thread->Terminado(); });
    // Notifications by time, never a pause: the transfer runs at full speed.
    using Relogio = std::chrono::steady_clock;
    Relogio::time_point ultimaNotificacao = Relogio::now();
    curl.DefinirProgresso([this, &t, &ultimaNotificacao](qint64, qint64) {
        progressoDownload = Percentual(t.escritos, t.total);
        const Relogio::time_point agora = Relogio::now();
        if (agora - ultimaNotificacao >= std::chrono::milliseconds(constMsEntreProgressos)) {
            ultimaNotificacao = agora;
            Notificar(progressoDownload);
        }
    });

    CURLcode rc = curl.Executar();
    if (rc == CURLE_OK && !t.iniciado && !t.Iniciar()) // an empty body
        rc = CURLE_WRITE_ERROR;
    const long status = curl.StatusHttp() ? curl.StatusHttp() : t.status;

    const QString prefixo = QStringLiteral("TObjBaixarArquivo.BaixarArquivo => ");
    using TMotivo = TTransferencia::TMotivo;
    switch (t.motivo) {
    case TMotivo::mtNenhum:
        break;
    case TMotivo::mtIntervaloRecusado:
        t.Remover();
        if (t.parcial.Existe())
            QFile::remove(t.parcial.caminho);
        return TDesfecho::dfRecomecar;
    case TMotivo::mtParcialSemPedido:
        t.Remover();
        throw EFalhaTransitoria(prefixo + QStringLiteral("resposta parcial sem pedido => ") + urlDownload);
    case TMotivo::mtMaiorQueAnunciado:
        t.Remover();
        throw EFalhaTransitoria(prefixo + QStringLiteral("corpo maior que o anunciado => ") + urlDownload);
    case TMotivo::mtExcedeu:
        t.Remover();
        throw EDownloadException(
            prefixo + QStringLiteral("arquivo maior que %1 bytes => ").arg(constTamanhoMaximo) + urlDownload);
    case TMotivo::mtEscrita:
        t.Remover();
        throw EFalhaTransitoria(prefixo + QStringLiteral("Não foi possível gravar ") + nomeArquivo +
                                QStringLiteral(" => ") + TextoErrno(t.erro));
    }

    if (rc == CURLE_HTTP_RETURNED_ERROR) {
        if (status == 416 && t.parcial.Existe()) {
            QFile::remove(t.parcial.caminho);
            return TDesfecho::dfRecomecar;
        }
        if (status == 403)
            return TDesfecho::dfRenovarAssinatura;
        const QString texto = prefixo + QStringLiteral("HTTP %1 => ").arg(status) + urlDownload;
        switch (TFalhaSinc::ClassificarStatusArquivo(status)) {
        case TClasseFalha::cfPropria:
            if (t.parcial.Existe()) // the file is gone: its piece with it
                QFile::remove(t.parcial.caminho);
            throw EDownloadException(texto);
        case TClasseFalha::cfParar:
            throw EFalhaTransitoria(texto);
        case TClasseFalha::cfSeguir:
            throw ERespostaInesperada(texto);
        }
    }
    if (rc != CURLE_OK) {
        // Cut, stalled, never reached, or the run asked to end: what arrived waits for the next try.
        if (!t.Retomavel())
            t.Remover();
        if (rc == CURLE_ABORTED_BY_CALLBACK)
            throw EFalhaTransitoria(
                prefixo + QStringLiteral("interrompido: a sincronização foi encerrada => ") + urlDownload);
        throw EFalhaTransitoria(prefixo + curl.TextoErro(rc) + QStringLiteral(" => ") + urlDownload);
    }
    if (t.total > 0 && t.escritos != t.total) {
        if (!t.Retomavel())
            t.Remover();
        throw EFalhaTransitoria(prefixo +
                                QStringLiteral("recebidos %1 de %2 bytes => ").arg(t.escritos).arg(t.total) +
                                urlDownload);
    }

    // Checked also when the thread was asked to end meanwhile: an unchecked file never stays.
    const QString hashRecebido = t.hash ? t.hash->Concluir() : QString();
    if (hashRecebido.isEmpty()) {
        t.Remover();
        throw EFalhaTransitoria(prefixo + QStringLiteral("Não foi possível ler de volta ") + nomeArquivo);
    }
    if (hashRecebido != valorHash) {
        t.Remover();
        // A resumed file may join two versions: only a whole download speaks for the file.
        if (t.parcial.Existe())
            return TDesfecho::dfRecomecar;
        throw EHashDivergente(prefixo + QStringLiteral("Hash náo validado => ") + nomeArquivo);
    }
    if (const int erro = t.Fechar()) {
        t.Remover();
        throw EFalhaTransitoria(prefixo + QStringLiteral("Não foi possível gravar ") + nomeArquivo +
                                QStringLiteral(" => ") + TextoErrno(erro));
    }
    // rename() replaces the directory entry only: a reader of the old file keeps what it opened.
    if (::rename(QFile::encodeName(t.caminho).constData(), QFile::encodeName(nomeArquivo).constData()) != 0) {
        const int erro = errno;
        t.Remover();
        throw EFalhaTransitoria(prefixo + QStringLiteral("Não foi possível renomear para ") + nomeArquivo +
                                QStringLiteral(" => ") + TextoErrno(erro));
    }
    t.caminho.clear();
    return TDesfecho::dfConcluido;
}

QString TObjBaixarMp3::LerSASToken(const QByteArray& corpo, const QString& origem) {
    // Read as one JSON string: its escapes are undone and nothing else passes.
    QJsonParseError erro;
    const QJsonDocument doc = QJsonDocument::fromJson('[' + corpo.trimmed() + ']', &erro);
    if (erro.error != QJsonParseError::NoError || doc.array().size() != 1 || !doc.array().at(0).isString())
        throw ERESTException(origem + QStringLiteral(" => a assinatura não veio como texto JSON"));
    return doc.array().at(0).toString();
}

void TObjBaixarMp3::BaixarArquivo(const QString& urlDownload, const QString& valorHash,
                                  TBDConexao& gerenciadorBD, const QString& nomeArquivo) {
    if (nomeArquivo.trimmed().isEmpty())
        throw ENomeArquivoRecusado(QStringLiteral("TObjBaixarArquivo.BaixarArquivo => arquivo sem nome"));
    if (!sasGerado || AssinaturaVencendo())
        RenovarAssinatura(gerenciadorBD);

    // Whatever goes wrong from here, the final name is left without a file.
    struct TRemoverFinal {
        const QString& nome;
        bool concluido = false;
        ~TRemoverFinal() {
            if (!concluido)
                QFile::remove(nome);
        }
    } removerFinal{nomeArquivo};

    const QString marca = Marca(valorHash);
    const QString prefixoArquivo = PastaTemporaria(nomeArquivo) + QLatin1Char('/') +
                                   QFileInfo(nomeArquivo).fileName() + QLatin1Char('.') + marca +
                                   QLatin1Char('.');
    TParcial parcial = ProcurarParcial(nomeArquivo, marca);
    bool renovada = false, recomecou = false;
    Notificar(parcial.Existe() ? Percentual(parcial.tamanho, parcial.total) : 0);
    for (;;) {
        TTransferencia t;
        t.parcial = parcial;
        t.prefixoArquivo = prefixoArquivo;
        TDesfecho desfecho;
        try {
            desfecho = Transferir(urlDownload, valorHash, nomeArquivo, t);
        } catch (...) {
            Notificar(100);
            throw;
        }
        if (desfecho == TDesfecho::dfConcluido)
            break;
        if (desfecho == TDesfecho::dfRenovarAssinatura) {
            // An expired or revoked signature is not the file's fault: one fresh one, once per file.
            if (renovada) {
                Notificar(100);
                throw EFalhaTransitoria(QStringLiteral("TObjBaixarArquivo.BaixarArquivo => HTTP 403 => ") +
                                        urlDownload);
            }
            renovada = true;
            RenovarAssinatura(gerenciadorBD);
            continue;
        }
        // From the first byte, once.
        if (recomecou) {
            Notificar(100);
            throw EFalhaTransitoria(QStringLiteral("TObjBaixarArquivo.BaixarArquivo => a retomada não se "
                                                   "confirmou => ") +
                                    urlDownload);
        }
        recomecou = true;
        parcial = {};
    }
    Notificar(100);
    removerFinal.concluido = true;
    // No piece stays beside a finished file. The folder of the pieces goes when the downloads move
    // to another folder, or with this object: removing and making it again for every file of a
    // folder costs more than the download of a small file.
    ProcurarParcial(nomeArquivo, QString());
    const QString pasta = PastaTemporaria(nomeArquivo);
    if (pasta != pastaPedacos) {
        RemoverPastaPedacos();
        pastaPedacos = pasta;
    }
}

TObjBaixarMp3::~TObjBaixarMp3() {
    RemoverPastaPedacos();
}

void TObjBaixarMp3::RemoverPastaPedacos() {
    if (!pastaPedacos.isEmpty())
        QDir().rmdir(pastaPedacos); // fails, harmlessly, while it holds something
    pastaPedacos.clear();
}
