/*
 * Copies a text file line by line into a destination created with mode 0600. It keeps at most the
 * last maximoBytes of the source and replaces any line longer than maximoLinha with a note.
 * TDescritor closes descriptors on every path, and TSaida flushes its buffer whenever it reaches 1
 * MiB. Source problems come back in erroOrigem with no partial copy left behind. Destination
 * failures and cancellation raise Exception after the destination is deleted.
 */
#include "TCopiaTexto.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include "Excecoes.h"

namespace {

constexpr qint64 constBloco = 1024 * 1024;

QString Sistema(int erro) {
    return QString::fromLocal8Bit(std::strerror(erro));
}

// Owns a file descriptor.
class TDescritor {
public:
    explicit TDescritor(int descritor = -1) : fd(descritor) {}
    ~TDescritor() {
        if (fd >= 0)
            ::close(fd);
    }
    TDescritor(const TDescritor&) = delete;
    TDescritor& operator=(const TDescritor&) = delete;
    int Fd() const { return fd; }
    // Marks the descriptor closed so the destructor does not close it again, and returns close's
    // result, which can carry a delayed write error.
    int Fechar() {
        const int r = fd >= 0 ? ::close(fd) : 0;
        fd = -1;
        return r;
    }

private:
    int fd;
};

// The destination, written in large blocks; any failure raises (the caller removes the file).
class TSaida {
public:
    TSaida(int descritor, QString arquivo) : fd(descritor), nome(std::move(arquivo)) {}
    void Escrever(const QByteArray& dados) {
        buffer += dados;
        if (buffer.size() >= constBloco)
            Descarregar();
    }
    void Descarregar() {
        const char* p = buffer.constData();
        qint64 n = buffer.size();
        while (n > 0) {
            // A write interrupted by a signal is retried; a write of zero bytes is reported as no
            // space left.
            const ssize_t w = ::write(fd, p, size_t(n));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                throw Exception(QStringLiteral("Gravando ") + nome + QStringLiteral(" => ") +
                                Sistema(w < 0 ? errno : ENOSPC));
            p += w;
            n -= w;
        }
        buffer.clear();
    }

private:
    int fd;
    QString nome;
    QByteArray buffer;
};

} // namespace

TCopiaTexto::TResultado TCopiaTexto::Copiar(const QString& origem, const QString& destino,
                                            const TOpcoes& opcoes) {
    TResultado r;
    // Without following a link: a log folder holding a link to a system file must not hand it out.
    TDescritor entrada(
        ::open(QFile::encodeName(origem).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, so the type check below can
    // reject it.
    if (entrada.Fd() < 0) {
        r.erroOrigem = errno == ELOOP ? QStringLiteral("link simbólico") : Sistema(errno);
        return r;
    }
    struct stat st {};
    if (::fstat(entrada.Fd(), &st) != 0) {
        r.erroOrigem = Sistema(errno);
        return r;
    }
    if (!S_ISREG(st.st_mode)) {
        r.erroOrigem = QStringLiteral("não é um arquivo comum");
        return r;
    }
    r.bytesOrigem = st.st_size;

    const QByteArray nomeDestino = QFile::encodeName(destino);
    // Without substituir, O_EXCL makes an existing destination fail with EEXIST, which returns
    // with copiado false and no error.
    const int modo = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (opcoes.substituir ? O_TRUNC : O_EXCL);
    TDescritor saida(::open(nomeDestino.constData(), modo, 0600));
    if (saida.Fd() < 0) {
        if (errno == EEXIST)
            return r; // already there: left as it is
        throw Exception(QStringLiteral("Criando ") + destino + QStringLiteral(" => ") + Sistema(errno));
    }
    try {
        TSaida escrita(saida.Fd(), destino);
        bool pularAteLinha = false;
        // Example: a 5000-byte source with maximoBytes 1000 is read from offset 4000, and a header
        // line notes the cut. Bytes up to the first newline are skipped as a partial line, so a
        // tail with no newline yields only the header.
        if (r.bytesOrigem > opcoes.maximoBytes) {
            if (::lseek(entrada.Fd(), r.bytesOrigem - opcoes.maximoBytes, SEEK_SET) < 0) {
                r.erroOrigem = Sistema(errno);
                saida.Fechar();
                ::unlink(nomeDestino.constData());
                return r;
            }
            r.cortado = true;
            pularAteLinha = true;
            escrita.Escrever(QStringLiteral("(arquivo de %1 bytes: só os últimos %2 bytes)\r\n")
                                 .arg(r.bytesOrigem)
                                 .arg(opcoes.maximoBytes)
                                 .toUtf8());
        }

        QByteArray linha;
        qint64 tamanhoLinha = 0; // of the current line, counting what is dropped of it too
        bool linhaLonga = false;
        // Writes a finished line, passed through filtrar when one is set, or the omission note for
        // a long line; the filter never sees long lines.
        auto terminarLinha = [&](const QByteArray& terminador) {
            if (linhaLonga) {
                ++r.linhasOmitidas;
                escrita.Escrever(QStringLiteral("(linha de %1 bytes omitida)").arg(tamanhoLinha).toUtf8() +
                                 terminador);
            } else {
                escrita.Escrever((opcoes.filtrar ? opcoes.filtrar(linha) : linha) + terminador);
            }
            linha.clear();
            tamanhoLinha = 0;
            linhaLonga = false;
        };

        QByteArray bloco(constBloco, Qt::Uninitialized);
        for (;;) {
            // Cancellation is checked before every read of up to 1 MiB.
            if (opcoes.cancelar && opcoes.cancelar())
                throw Exception(QStringLiteral("Cópia de ") + origem + QStringLiteral(" cancelada"));
            const ssize_t n = ::read(entrada.Fd(), bloco.data(), size_t(bloco.size()));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                r.erroOrigem = Sistema(errno);
                break;
            }
            if (n == 0)
                break;
            const char* p = bloco.constData();
            const char* fim = p + n;
            while (p < fim) {
                const char* quebra = static_cast<const char*>(std::memchr(p, '\n', size_t(fim - p)));
                const char* ate = quebra ? quebra : fim;
                if (pularAteLinha) {
                    if (quebra)
                        pularAteLinha = false;
                    p = quebra ? quebra + 1 : fim;
                    continue;
                }
                const qint64 parte = ate - p;
                tamanhoLinha += parte;
                // The length counts a trailing CR but not the newline. With maximoLinha 10,
                // "abcdefghijkl\n" becomes "(linha de 12 bytes omitida)\n". The text gathered so
                // far is dropped as soon as the limit is passed.
                if (!linhaLonga && tamanhoLinha > opcoes.maximoLinha) {
                    linhaLonga = true;
                    linha.clear();
                }
                if (!linhaLonga)
                    linha.append(p, parte);
                if (quebra) {
                    QByteArray terminador("\n");
                    // A CRLF line keeps its CRLF, but the CR is removed first so the filter sees
                    // the bare text. An omitted long line always ends with "\n" alone.
                    if (!linhaLonga && linha.endsWith('\r')) {
                        linha.chop(1);
                        terminador = "\r\n";
                    }
                    terminarLinha(terminador);
                }
                p = quebra ? quebra + 1 : fim;
            }
        }
        if (!r.erroOrigem.isEmpty()) {
            // A source that fails half-way is left out whole.
            saida.Fechar();
            ::unlink(nomeDestino.constData());
            return r;
        }
        // A last line without a newline is written with no terminator.
        if (tamanhoLinha > 0)
            terminarLinha(QByteArray());
        escrita.Descarregar();
        if (saida.Fechar() != 0)
            throw Exception(QStringLiteral("Gravando ") + destino + QStringLiteral(" => ") + Sistema(errno));
    } catch (...) {
        saida.Fechar();
        ::unlink(nomeDestino.constData());
        throw;
    }
    r.copiado = true;
    return r;
}
