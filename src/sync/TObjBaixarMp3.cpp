#include "TObjBaixarMp3.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>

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

// The temporary file beside the final one; removed unless it was renamed into place.
class TArquivoTemporario {
public:
    explicit TArquivoTemporario(const QString& nomeFinal) {
        // Pieces left by a run that ended abruptly are of no use to anyone.
        const QFileInfo info(nomeFinal);
        QDir pasta = info.absoluteDir();
        for (const QString& resto :
             pasta.entryList({info.fileName() + TObjBaixarMp3::constSufixoTemporario + QLatin1Char('*')},
                             QDir::Files | QDir::Hidden))
            pasta.remove(resto);
        for (int tentativa = 0; tentativa < 10 && fd < 0; ++tentativa) {
            caminho = QFile::encodeName(nomeFinal + TObjBaixarMp3::constSufixoTemporario +
                                        QString::number(QRandomGenerator::global()->generate64(), 36));
            // Read and write: the digest reads back what arrived.
            fd = ::open(caminho.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 && errno != EEXIST)
                break;
        }
        if (fd < 0)
            throw EFalhaTransitoria(
                QStringLiteral("TObjBaixarArquivo.BaixarArquivo => Não foi possível criar ") +
                QFile::decodeName(caminho) + QStringLiteral(" => ") + TextoErrno(errno));
    }
    ~TArquivoTemporario() {
        Fechar();
        if (!renomeado)
            ::unlink(caminho.constData());
    }
    TArquivoTemporario(const TArquivoTemporario&) = delete;
    TArquivoTemporario& operator=(const TArquivoTemporario&) = delete;

    int Descritor() const { return fd; }
    int Fechar() {
        if (fd < 0)
            return 0;
        const int r = ::close(fd);
        fd = -1;
        return r < 0 ? errno : 0;
    }
    // rename() replaces the directory entry only: a reader of the old file keeps what it opened.
    int RenomearPara(const QString& nomeFinal) {
        if (::rename(caminho.constData(), QFile::encodeName(nomeFinal).constData()) != 0)
            return errno;
        renomeado = true;
        return 0;
    }

private:
    QByteArray caminho;
    int fd = -1;
    bool renomeado = false;
};

// The SHA-1 of the temporary file as it grows, on a thread of its own: the digest runs beside
// the transfer (another core) instead of in its way or after it. It reads back what was written
// (from the page cache), so the receiving thread hands over nothing but a byte count.
class THashConcorrente {
public:
    explicit THashConcorrente(int descritor) : fd(descritor), sha(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
        if (!sha || EVP_DigestInit_ex(sha.get(), EVP_sha1(), nullptr) != 1)
            throw Exception(QStringLiteral("TObjBaixarArquivo.BaixarArquivo => SHA-1 indisponível"));
        thread = std::thread([this] { Executar(); });
    }
    ~THashConcorrente() {
        {
            std::lock_guard<std::mutex> trava(mtx);
            cancelado = true;
        }
        cv.notify_one();
        thread.join();
    }
    THashConcorrente(const THashConcorrente&) = delete;
    THashConcorrente& operator=(const THashConcorrente&) = delete;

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
    // Waits for the digest of every byte written; empty when the file could not be read back.
    QString Concluir() {
        std::unique_lock<std::mutex> trava(mtx);
        fim = true;
        cv.notify_one();
        cv.wait(trava, [this] { return pronto; });
        if (erroLeitura)
            return {};
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned tamanho = 0;
        EVP_DigestFinal_ex(sha.get(), digest, &tamanho);
        return QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(digest), int(tamanho)).toHex().toUpper());
    }

private:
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
        std::vector<char> bloco(1 << 20);
        qint64 lidos = 0;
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
            while (lidos < ate) {
                const ssize_t n =
                    ::pread(fd, bloco.data(), size_t(std::min<qint64>(qint64(bloco.size()), ate - lidos)),
                            off_t(lidos));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    return false;
                EVP_DigestUpdate(sha.get(), bloco.data(), size_t(n));
                lidos += n;
            }
        }
    }

    int fd;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha;
    std::mutex mtx;
    std::condition_variable cv;
    qint64 disponivel = 0;
    bool esperando = false, fim = false, cancelado = false, pronto = false, erroLeitura = false;
    std::thread thread;
};

struct TDestino {
    int fd = -1;
    THashConcorrente* hash = nullptr;
    qint64 escritos = 0;
    int erroEscrita = 0;
    bool excedeu = false;
};

size_t Escrever(char* dados, size_t tamanho, size_t n, void* usuario) {
    auto* d = static_cast<TDestino*>(usuario);
    const size_t total = tamanho * n;
    if (d->escritos + qint64(total) > TObjBaixarMp3::constTamanhoMaximo) {
        d->excedeu = true;
        return 0;
    }
    size_t feito = 0;
    while (feito < total) {
        const ssize_t r = ::write(d->fd, dados + feito, total - feito);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            d->erroEscrita = errno;
            return 0;
        }
        feito += size_t(r);
    }
    d->escritos += qint64(total);
    d->hash->Avancar(d->escritos);
    return total;
}

} // namespace

TObjBaixarMp3::TObjBaixarMp3(TSincTipoDownload tipo, IThreadSincronizacao* thread)
    : tipoDownload(tipo), thrdSincronizacao(thread) {}

int TObjBaixarMp3::Percentual(qint64 recebidos, qint64 total) {
    if (total <= 0)
        return 0;
    return int(std::clamp<double>(std::round(double(recebidos) * 100.0 / double(total)), 0.0, 100.0));
}

void TObjBaixarMp3::Notificar(int progresso) {
    progressoDownload = std::clamp(progresso, 0, 100);
    if (thrdSincronizacao)
        thrdSincronizacao->AtualizarDownload(progressoDownload);
}

void TObjBaixarMp3::ObterSASToken(TBDConexao& gerenciadorBD) {
    TRequisicaoRest rest;
    rest.PrepararRequisicao(TTipoRequisicao::rmGET)
        .SetResource(QStringLiteral("v1/ca/sas/download/") + QString::number(int(tipoDownload)));
    TFalhaSinc::Executar(rest, gerenciadorBD);
    sasToken = LerSASToken(rest.Response().RawBytes(), QStringLiteral("TObjBaixarMp3.ObterSASToken"));
    sasGerado = true;
}

QString TObjBaixarMp3::LerSASToken(const QByteArray& corpo, const QString& origem) {
    // Read as one JSON string: its escapes are undone and nothing else passes.
    QJsonParseError erro;
    const QJsonDocument doc = QJsonDocument::fromJson('[' + corpo.trimmed() + ']', &erro);
    if (erro.error != QJsonParseError::NoError || doc.array().size() != 1 || !doc.array().at(0).isString())
        throw Exception(origem + QStringLiteral(" => a assinatura não veio como texto JSON"));
    return doc.array().at(0).toString();
}

void TObjBaixarMp3::BaixarArquivo(const QString& urlDownload, const QString& valorHash,
                                  TBDConexao& gerenciadorBD, const QString& nomeArquivo) {
    if (!sasGerado)
        ObterSASToken(gerenciadorBD);
    if (nomeArquivo.trimmed().isEmpty())
        throw ENomeArquivoRecusado(QStringLiteral("TObjBaixarArquivo.BaixarArquivo => arquivo sem nome"));

    // Whatever goes wrong from here, the final name is left without a file.
    struct TRemoverFinal {
        const QString& nome;
        bool concluido = false;
        ~TRemoverFinal() {
            if (!concluido)
                QFile::remove(nome);
        }
    } removerFinal{nomeArquivo};

    const QString pasta = QFileInfo(nomeArquivo).absolutePath();
    if (!QDir().mkpath(pasta))
        throw EFalhaTransitoria(
            QStringLiteral("TObjBaixarArquivo.BaixarArquivo => Não foi possível criar a pasta ") + pasta);
    TArquivoTemporario temporario(nomeArquivo);

    THashConcorrente hash(temporario.Descritor());
    TDestino destino;
    destino.fd = temporario.Descritor();
    destino.hash = &hash;

    TCurl curl;
    const QByteArray url = (urlDownload + sasToken).toUtf8();
    curl.Definir(CURLOPT_URL, url.constData());
    curl.Definir(CURLOPT_PROTOCOLS_STR, "http,https");
    curl.Definir(CURLOPT_HTTPGET, 1L);
    curl.Definir(CURLOPT_FAILONERROR, 1L);
    curl.Definir(CURLOPT_BUFFERSIZE, constBytesBufferRecepcao);
    curl.Definir(CURLOPT_WRITEFUNCTION, &Escrever);
    curl.Definir(CURLOPT_WRITEDATA, &destino);
    curl.DefinirLimiteVelocidade();
    IThreadSincronizacao* thread = thrdSincronizacao;
    curl.DefinirCancelamento([thread] { return thread && thread->Terminado(); });
    // Notifications by time, never a pause: the transfer runs at full speed.
    using Relogio = std::chrono::steady_clock;
    Relogio::time_point ultimaNotificacao = Relogio::now();
    curl.DefinirProgresso([this, &ultimaNotificacao](qint64 recebidos, qint64 total) {
        progressoDownload = Percentual(recebidos, total);
        const Relogio::time_point agora = Relogio::now();
        if (agora - ultimaNotificacao >= std::chrono::milliseconds(constMsEntreProgressos)) {
            ultimaNotificacao = agora;
            Notificar(progressoDownload);
        }
    });

    Notificar(0);
    const CURLcode rc = curl.Executar();
    Notificar(100);

    const QString prefixo = QStringLiteral("TObjBaixarArquivo.BaixarArquivo => ");
    if (destino.erroEscrita != 0)
        throw EFalhaTransitoria(prefixo + QStringLiteral("Não foi possível gravar ") + nomeArquivo +
                                QStringLiteral(" => ") + TextoErrno(destino.erroEscrita));
    if (destino.excedeu)
        throw EDownloadException(
            prefixo + QStringLiteral("arquivo maior que %1 bytes => ").arg(constTamanhoMaximo) + urlDownload);
    if (rc != CURLE_OK) {
        const long status = curl.StatusHttp();
        if (rc == CURLE_ABORTED_BY_CALLBACK)
            throw EFalhaTransitoria(
                prefixo + QStringLiteral("interrompido: a sincronização foi encerrada => ") + urlDownload);
        if (rc == CURLE_HTTP_RETURNED_ERROR)
            throw EDownloadException(prefixo + QStringLiteral("HTTP %1 => ").arg(status) + urlDownload);
        // Before any answer the storage was not reached (off line, no answer in time); once the
        // answer began, a cut or stalled body is the transfer's own failure.
        const QString texto = prefixo + curl.TextoErro(rc) + QStringLiteral(" => ") + urlDownload;
        if (status == 0)
            throw EFalhaTransitoria(texto);
        throw EDownloadException(texto);
    }

    // Checked also when the thread was asked to end meanwhile: an unchecked file never stays.
    const QString hashRecebido = hash.Concluir();
    if (hashRecebido.isEmpty())
        throw EFalhaTransitoria(prefixo + QStringLiteral("Não foi possível ler de volta ") + nomeArquivo);
    if (hashRecebido != valorHash)
        throw EHashDivergente(prefixo + QStringLiteral("Hash náo validado => ") + nomeArquivo);
    if (const int erro = temporario.Fechar())
        throw EFalhaTransitoria(prefixo + QStringLiteral("Não foi possível gravar ") + nomeArquivo +
                                QStringLiteral(" => ") + TextoErrno(erro));
    if (const int erro = temporario.RenomearPara(nomeArquivo))
        throw EFalhaTransitoria(prefixo + QStringLiteral("Não foi possível renomear para ") + nomeArquivo +
                                QStringLiteral(" => ") + TextoErrno(erro));
    removerFinal.concluido = true;
}
