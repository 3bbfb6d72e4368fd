/*
 * Writes, reads and installs signed update packages: a gzip-compressed ustar archive whose first
 * member is a JSON manifest, whose second is an Ed25519 signature of that manifest's exact bytes,
 * and whose remaining members are the files the manifest lists. Criar builds and checks the
 * manifest with the same parser the reader uses, signs it, and streams the members through
 * TSaidaGz into a temporary file that is renamed at the end. Every read goes through TLeitorPacote
 * over a size-bounded TEntradaGz; Cabeca must come first, so the signature is checked before any
 * file byte is used, and Arquivos then matches each member to the manifest by name, size and
 * SHA-256. Instalar writes into a temporary version folder, fsyncs files and folders, and only
 * then renames it into place.
 */
#include "TPacote.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

// Prefix of every error text thrown from this file.
const QString classe = QStringLiteral("TPacote.");

// Used for anything wrong with the package itself, including failing to open or read it; failures
// of this machine (writing, zlib or OpenSSL setup, cancellation) throw Exception instead.
[[noreturn]] void Recusar(const QString& motivo) {
    throw EPacoteInvalido(motivo);
}

QString TextoErrno(int erro) {
    return QString::fromLocal8Bit(std::strerror(erro));
}

// Deleters for std::unique_ptr, so OpenSSL objects are freed on every return and every throw.
struct TFecharEvpMd {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct TFecharPkey {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct TFecharBio {
    void operator()(BIO* b) const { BIO_free(b); }
};
using TMdCtx = std::unique_ptr<EVP_MD_CTX, TFecharEvpMd>;
using TPkey = std::unique_ptr<EVP_PKEY, TFecharPkey>;
using TBio = std::unique_ptr<BIO, TFecharBio>;

// Incremental SHA-256: Adicionar may be called with any number of pieces, which hash as if
// concatenated, and Hex then finalizes the digest, so each object serves for one hash only.
class TSha256 {
public:
    TSha256() : ctx(EVP_MD_CTX_new()) {
        if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
            throw Exception(classe + QStringLiteral("SHA-256 indisponível"));
    }
    void Adicionar(const char* dados, size_t n) { EVP_DigestUpdate(ctx.get(), dados, n); }
    // Lowercase hex, 64 characters for SHA-256: the form the manifest's "sha256" pattern accepts
    // and the form compared in Arquivos.
    QByteArray Hex() {
        unsigned char d[EVP_MAX_MD_SIZE];
        unsigned n = 0;
        EVP_DigestFinal_ex(ctx.get(), d, &n);
        return QByteArray(reinterpret_cast<const char*>(d), int(n)).toHex();
    }

private:
    TMdCtx ctx;
};

// A file descriptor that is closed when it goes.
class TDescritor {
public:
    // -1 means nothing is owned, so the destructor closes nothing.
    explicit TDescritor(int f = -1) : fd(f) {}
    ~TDescritor() {
        if (fd >= 0)
            ::close(fd);
    }
    TDescritor(const TDescritor&) = delete;
    TDescritor& operator=(const TDescritor&) = delete;
    int Get() const { return fd; }
    // Closes now and returns close's result, because a write error can first show up at close; fd
    // becomes -1 so the destructor does not close it a second time.
    int Fechar() {
        const int r = fd >= 0 ? ::close(fd) : 0;
        fd = -1;
        return r;
    }

private:
    int fd;
};

// write may take fewer bytes than asked, so the loop advances by what was written until n reaches
// 0; EINTR retries, and any other failure, or a write of 0 bytes, throws with the file's name.
void EscreverTudo(int fd, const char* dados, size_t n, const QString& nome) {
    while (n > 0) {
        const ssize_t r = ::write(fd, dados, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            throw Exception(classe + QStringLiteral("Não foi possível gravar ") + nome +
                            QStringLiteral(" => ") + TextoErrno(errno));
        dados += r;
        n -= size_t(r);
    }
}

// fsync on a directory makes the names created or renamed in it durable, not only the files' data;
// a folder that cannot be opened is skipped without error.
void SincronizarPasta(const QString& pasta) {
    TDescritor fd(::open(QFile::encodeName(pasta).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Get() >= 0)
        ::fsync(fd.Get());
}

// ---- tar (POSIX ustar), as this program writes it and nothing else ----

constexpr int constBloco = 512;

// Fills a tar numeric field with zero-padded octal, e.g. largura 8 and 0755 give "0000755"
// followed by NUL; a size field of 12 gives 11 digits.
void Octal(char* campo, int largura, qint64 valor) {
    // largura - 1 digits and a NUL.
    std::snprintf(campo, size_t(largura), "%0*llo", largura - 1, static_cast<unsigned long long>(valor));
}

// nome is copied without a bound of its own, so it must fit the 100-byte name field; fields are
// mode at 100, uid 108, gid 116, size 124, mtime 136, checksum 148, type 156 and magic "ustar\0"
// with version "00" at 257 and 263.
void CabecalhoTar(char* h, const QByteArray& nome, qint64 tamanho, bool executavel) {
    std::memset(h, 0, constBloco);
    std::memcpy(h, nome.constData(), size_t(nome.size()));
    Octal(h + 100, 8, executavel ? 0755 : 0644);
    Octal(h + 108, 8, 0);
    Octal(h + 116, 8, 0);
    Octal(h + 124, 12, tamanho);
    Octal(h + 136, 12, 0); // no time: the same tree gives the same package
    // The ustar checksum is the byte sum of the header taken with its own eight bytes as spaces,
    // so they are set before summing.
    std::memset(h + 148, ' ', 8);
    h[156] = '0';
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    unsigned soma = 0;
    for (int i = 0; i < constBloco; ++i)
        soma += static_cast<unsigned char>(h[i]);
    // Six octal digits, a NUL at 154, then a space at 155, e.g. a sum of 5000 is written as
    // "011610", NUL, space; LerOctal accepts that ending.
    std::snprintf(h + 148, 7, "%06o", soma);
    h[155] = ' ';
}

// A field of octal digits ended by NUL or space; -1 when it is anything else.
qint64 LerOctal(const char* campo, int largura) {
    // Leading spaces are skipped, then at least one octal digit is needed, then only NULs or
    // spaces may follow, e.g. "0000755\0" gives 493, while a field of all NULs or one holding '8'
    // gives -1.
    qint64 valor = 0;
    int i = 0;
    while (i < largura && campo[i] == ' ')
        ++i;
    bool algum = false;
    for (; i < largura && campo[i] >= '0' && campo[i] <= '7'; ++i) {
        // Stops before the value passes 2^52, so multiplying by 8 can never overflow a qint64.
        if (valor > (qint64(1) << 52))
            return -1;
        valor = valor * 8 + (campo[i] - '0');
        algum = true;
    }
    if (!algum)
        return -1;
    for (; i < largura; ++i)
        if (campo[i] != '\0' && campo[i] != ' ')
            return -1;
    return valor;
}

// True for n of 0, which lets padding checks of zero length pass.
bool Zerado(const char* dados, size_t n) {
    return std::all_of(dados, dados + n, [](char c) { return c == 0; });
}

// ---- gzip output ----

class TSaidaGz {
public:
    // windowBits 15 + 16 asks zlib for a gzip wrapper instead of a raw zlib stream.
    explicit TSaidaGz(const QString& arquivo) : nome(arquivo) {
        fd = ::open(QFile::encodeName(arquivo).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            throw Exception(classe + QStringLiteral("Criar => Não foi possível criar ") + arquivo +
                            QStringLiteral(" => ") + TextoErrno(errno));
        // A constructor that throws runs no destructor, so the descriptor is closed here by hand.
        if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            ::close(fd);
            throw Exception(classe + QStringLiteral("Criar => zlib indisponível"));
        }
    }
    ~TSaidaGz() {
        deflateEnd(&z);
        if (fd >= 0)
            ::close(fd);
    }
    TSaidaGz(const TSaidaGz&) = delete;
    TSaidaGz& operator=(const TSaidaGz&) = delete;

    // Z_NO_FLUSH lets zlib hold bytes back; they reach the file only through later calls or
    // Concluir.
    void Escrever(const char* dados, size_t n) { Comprimir(dados, n, Z_NO_FLUSH); }
    // Must be called for a complete file: it ends the gzip stream, then fsync precedes close so
    // the bytes are on disk before Criar renames the file; if it is never reached, the destructor
    // only closes what was written.
    void Concluir() {
        Comprimir(nullptr, 0, Z_FINISH);
        if (::fsync(fd) != 0 || ::close(fd) != 0) {
            fd = -1;
            throw Exception(classe + QStringLiteral("Criar => Não foi possível gravar ") + nome);
        }
        fd = -1;
    }

private:
    // Keeps calling deflate while it fills the whole 64 KiB buffer (more output may be pending)
    // and, when finishing, until zlib reports Z_STREAM_END; each round's output is written out in
    // full.
    void Comprimir(const char* dados, size_t n, int modo) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(dados));
        z.avail_in = uInt(n);
        char saida[65536];
        int r;
        do {
            z.next_out = reinterpret_cast<Bytef*>(saida);
            z.avail_out = sizeof saida;
            r = deflate(&z, modo);
            if (r == Z_STREAM_ERROR)
                throw Exception(classe + QStringLiteral("Criar => erro da zlib"));
            EscreverTudo(fd, saida, sizeof saida - z.avail_out, nome);
        } while (z.avail_out == 0 || (modo == Z_FINISH && r != Z_STREAM_END));
    }

    QString nome;
    int fd = -1;
    z_stream z{};
};

// ---- gzip input, bounded ----

class TEntradaGz {
public:
    // limiteExpandido caps the total of inflated bytes, so a small compressed file cannot expand
    // without end; cancelamento, when set, is asked before each inflate step.
    TEntradaGz(const QString& arquivo, qint64 limiteExpandido, const std::function<bool()>& cancelamento)
        : nome(arquivo), limite(limiteExpandido), cancelar(cancelamento) {
        fd = ::open(QFile::encodeName(arquivo).constData(), O_RDONLY | O_CLOEXEC);
        // A package that cannot be opened is a refusal (EPacoteInvalido), not a failure of this
        // machine.
        if (fd < 0)
            Recusar(classe + QStringLiteral("Não foi possível abrir o pacote ") + arquivo +
                    QStringLiteral(" => ") + TextoErrno(errno));
        if (inflateInit2(&z, 15 + 16) != Z_OK) {
            ::close(fd);
            throw Exception(classe + QStringLiteral("zlib indisponível"));
        }
    }
    ~TEntradaGz() {
        inflateEnd(&z);
        ::close(fd);
    }
    TEntradaGz(const TEntradaGz&) = delete;
    TEntradaGz& operator=(const TEntradaGz&) = delete;

    // Exactly n bytes, or a refusal.
    void Exigir(char* destino, size_t n) {
        // A short count means the gzip stream ended early, which is refused as truncation.
        if (Ler(destino, n) != n)
            Recusar(classe + QStringLiteral("Pacote truncado: ") + nome);
    }

    // Up to n bytes; fewer only at the end of the compressed stream.
    size_t Ler(char* destino, size_t n) {
        // Reads a new 64 KiB chunk of compressed input only once zlib has used all the previous
        // one, then inflates straight into the caller's buffer.
        size_t feito = 0;
        while (feito < n && !fimStream) {
            // Cancellation throws Exception rather than refusing, since the package itself is not
            // at fault.
            if (cancelar && cancelar())
                throw Exception(classe + QStringLiteral("Instalação interrompida"));
            if (z.avail_in == 0) {
                const ssize_t r = ::read(fd, entrada, sizeof entrada);
                if (r < 0 && errno == EINTR)
                    continue;
                if (r < 0)
                    Recusar(classe + QStringLiteral("Não foi possível ler o pacote => ") + TextoErrno(errno));
                // The file ended before the gzip stream did, so the package is cut short.
                if (r == 0)
                    Recusar(classe + QStringLiteral("Pacote truncado: ") + nome);
                z.next_in = reinterpret_cast<Bytef*>(entrada);
                z.avail_in = uInt(r);
            }
            z.next_out = reinterpret_cast<Bytef*>(destino + feito);
            z.avail_out = uInt(n - feito);
            const int r = inflate(&z, Z_NO_FLUSH);
            // What inflate produced is how much avail_out dropped during the call.
            const size_t produzidos = (n - feito) - z.avail_out;
            feito += produzidos;
            expandidos += qint64(produzidos);
            // Checked after every inflate call, so the refusal comes as soon as the running total
            // passes limite.
            if (expandidos > limite)
                Recusar(classe + QStringLiteral("Pacote expande além de %1 bytes").arg(limite));
            // Z_BUF_ERROR: nothing more without input, which the next turn reads.
            if (r == Z_STREAM_END)
                fimStream = true;
            else if (r != Z_OK && r != Z_BUF_ERROR)
                Recusar(classe + QStringLiteral("Pacote corrompido (zlib %1): ").arg(r) + nome);
        }
        return feito;
    }

    // After the tar's end: at most a little padding of zeros, then nothing, not even another stream.
    void VerificarFim(qint64 maximoResto) {
        // Reads what is left of the inflated stream in 512-byte blocks: each must be all zeros,
        // the total may not pass maximoResto, and a short block marks the stream's end; an exact
        // 512 at the end is followed by a read of 0, which also ends the loop.
        char bloco[constBloco];
        qint64 resto = 0;
        for (;;) {
            const size_t n = Ler(bloco, sizeof bloco);
            if (!Zerado(bloco, n))
                Recusar(classe + QStringLiteral("Dados depois do fim do pacote"));
            resto += qint64(n);
            if (resto > maximoResto)
                Recusar(classe + QStringLiteral("Dados depois do fim do pacote"));
            if (n < sizeof bloco)
                break;
        }
        char extra;
        // Once the gzip stream has ended, unused compressed input or one more byte in the file
        // means trailing data, such as a second gzip member appended to the first.
        if (z.avail_in > 0 || ::read(fd, &extra, 1) != 0)
            Recusar(classe + QStringLiteral("Dados depois do fim do pacote"));
    }

private:
    QString nome;
    qint64 limite;
    std::function<bool()> cancelar;
    int fd = -1;
    z_stream z{};
    char entrada[65536];
    qint64 expandidos = 0;
    bool fimStream = false;
};

// The members of a package in order: the manifest, its signature, then the files.
class TLeitorPacote {
public:
    // The inflate limit is the largest tree plus the largest manifest, plus two blocks (header and
    // padding) for each allowed file with room for four more members, plus 65536 bytes for the
    // signature and the end.
    TLeitorPacote(const QString& pacote, const std::function<bool()>& cancelar)
        : entrada(pacote,
                  TPacote::constTamanhoMaximoArvore + TPacote::constTamanhoMaximoManifesto +
                      qint64(TPacote::constMaximoArquivos + 4) * 2 * constBloco + 65536,
                  cancelar) {}

    struct TMembro {
        QString nome;
        qint64 tamanho = 0;
    };

    // The next member's header; false at the end of the archive.
    bool Proximo(TMembro& m) {
        // An ustar archive ends with two zero blocks; after them VerificarFim allows only up to 64
        // KiB of zero padding and then the end of the file.
        char h[constBloco];
        entrada.Exigir(h, constBloco);
        if (Zerado(h, constBloco)) {
            entrada.Exigir(h, constBloco);
            if (!Zerado(h, constBloco))
                Recusar(classe + QStringLiteral("Fim do pacote malformado"));
            entrada.VerificarFim(65536);
            return false;
        }
        // The checksum is recomputed with its own field counted as spaces, the same way
        // CabecalhoTar wrote it.
        const qint64 soma = LerOctal(h + 148, 8);
        unsigned calculada = 0;
        for (int i = 0; i < constBloco; ++i)
            calculada += (i >= 148 && i < 156) ? unsigned(' ') : static_cast<unsigned char>(h[i]);
        if (soma < 0 || qint64(calculada) != soma)
            Recusar(classe + QStringLiteral("Cabeçalho do pacote corrompido"));
        if (std::memcmp(h + 257, "ustar", 6) != 0 || std::memcmp(h + 263, "00", 2) != 0)
            Recusar(classe + QStringLiteral("Formato de pacote desconhecido"));
        // The name runs up to the first NUL inside the 100-byte field, or all 100 bytes when there
        // is none.
        const QByteArray bruto(h, int(qstrnlen(h, 100)));
        // The prefix field (345 to 499) and the link name (157 to 256) must be empty, so the name
        // field alone gives the path and no member points elsewhere.
        if (!Zerado(h + 345, 155) || !Zerado(h + 157, 100))
            Recusar(classe + QStringLiteral("Membro com prefixo ou ligação: ") +
                    QString::fromLatin1(bruto.toHex()));
        // Only type '0' or NUL, a regular file, is accepted; folders, links and devices are
        // refused.
        if (h[156] != '0' && h[156] != '\0')
            Recusar(classe +
                    QStringLiteral("Membro que não é arquivo comum (tipo %1): ")
                        .arg(QString::number(static_cast<unsigned char>(h[156]))) +
                    QString::fromUtf8(bruto).left(100));
        m.nome = QString::fromUtf8(bruto);
        // Converting back to UTF-8 and comparing refuses byte sequences that fromUtf8 would have
        // replaced, so the name checked is the name that was read.
        if (m.nome.toUtf8() != bruto || !TPacote::NomeValido(m.nome))
            Recusar(classe + QStringLiteral("Nome recusado no pacote: ") +
                    QString::fromUtf8(bruto).left(100));
        m.tamanho = LerOctal(h + 124, 12);
        if (m.tamanho < 0 || m.tamanho > TPacote::constTamanhoMaximoArvore)
            Recusar(classe + QStringLiteral("Tamanho recusado no pacote: ") + m.nome);
        return true;
    }

    // The member's bytes in pieces, then its padding.
    void Dados(qint64 tamanho, const std::function<void(const char*, size_t)>& f) {
        // Reads in 64 KiB pieces and passes each one on before reading the next, so a member is
        // never held whole here.
        char bloco[65536];
        qint64 faltam = tamanho;
        while (faltam > 0) {
            const size_t n = size_t(std::min<qint64>(faltam, qint64(sizeof bloco)));
            entrada.Exigir(bloco, n);
            f(bloco, n);
            faltam -= qint64(n);
        }
        // Members are padded to a whole block, e.g. a size of 1000 leaves 1000 % 512 = 488, so 24
        // zero bytes follow; a size of 1024 has none.
        const size_t enchimento = size_t((constBloco - tamanho % constBloco) % constBloco);
        entrada.Exigir(bloco, enchimento);
        if (!Zerado(bloco, enchimento))
            Recusar(classe + QStringLiteral("Enchimento corrompido no pacote"));
    }

    // Used for the manifest and the signature: the name must match, and the size cap is checked
    // before any memory is reserved.
    QByteArray Inteiro(const TMembro& m, qint64 maximo, const QString& esperado) {
        if (m.nome != esperado)
            Recusar(classe + QStringLiteral("Pacote sem ") + esperado + QStringLiteral(" no início"));
        if (m.tamanho > maximo)
            Recusar(classe + esperado + QStringLiteral(" maior que %1 bytes").arg(maximo));
        QByteArray dados;
        dados.reserve(qsizetype(m.tamanho));
        Dados(m.tamanho, [&](const char* p, size_t n) { dados.append(p, qsizetype(n)); });
        return dados;
    }

    // Manifest and signature, checked; the raw texts too.
    TManifesto Cabeca(int codigoEsperado, QByteArray* json = nullptr, QByteArray* assinatura = nullptr) {
        // The manifest must be the first member and the signature the second; the signature is
        // checked over the manifest's raw bytes before they are parsed at all.
        TMembro m;
        if (!Proximo(m))
            Recusar(classe + QStringLiteral("Pacote vazio"));
        const QByteArray j = Inteiro(m, TPacote::constTamanhoMaximoManifesto, TPacote::constNomeManifesto);
        if (!Proximo(m))
            Recusar(classe + QStringLiteral("Pacote sem assinatura"));
        const QByteArray a = Inteiro(m, TPacote::constTamanhoMaximoAssinatura, TPacote::constNomeAssinatura);
        if (!TPacote::VerificarAssinatura(j, a))
            Recusar(classe + QStringLiteral("Assinatura do pacote inválida"));
        TManifesto manifesto = TManifesto::DoJson(j);
        // A codigoEsperado of 0 or less accepts any version code.
        if (codigoEsperado > 0 && manifesto.codigo != codigoEsperado)
            Recusar(classe + QStringLiteral("Pacote da versão %1 onde se esperava a versão %2")
                                 .arg(manifesto.codigo)
                                 .arg(codigoEsperado));
        if (json)
            *json = j;
        if (assinatura)
            *assinatura = a;
        return manifesto;
    }

    // Every file member: each must be in the manifest once, of its size and hash; f gets its bytes.
    void Arquivos(const TManifesto& manifesto,
                  const std::function<void(const TArquivoManifesto&, const char*, size_t)>& f) {
        // The map holds pointers into manifesto.arquivos, so the manifest must outlive this call.
        std::map<QString, const TArquivoManifesto*> esperados;
        for (const TArquivoManifesto& a : manifesto.arquivos)
            esperados[a.caminho] = &a;
        std::set<QString> vistos;
        TMembro m;
        while (Proximo(m)) {
            const auto it = esperados.find(m.nome);
            if (it == esperados.end())
                Recusar(classe + QStringLiteral("Arquivo fora do manifesto: ") + m.nome);
            if (!vistos.insert(m.nome).second)
                Recusar(classe + QStringLiteral("Arquivo repetido no pacote: ") + m.nome);
            const TArquivoManifesto& a = *it->second;
            if (m.tamanho != a.tamanho)
                Recusar(classe + QStringLiteral("Tamanho diferente do manifesto: ") + m.nome);
            // f gets each piece before the hash is known, so a member refused for its hash has
            // already been passed on; Instalar writes only into a temporary folder that is removed
            // on any throw.
            TSha256 sha;
            Dados(m.tamanho, [&](const char* p, size_t n) {
                sha.Adicionar(p, n);
                f(a, p, n);
            });
            if (sha.Hex() != a.sha256)
                Recusar(classe + QStringLiteral("Hash diferente do manifesto: ") + m.nome);
        }
        // Every member seen is in the manifest and seen once, so equal counts mean every listed
        // file came; e.g. 3 listed and 2 seen reports 1 missing.
        if (vistos.size() != esperados.size())
            Recusar(classe + QStringLiteral("Pacote incompleto: faltam %1 arquivos do manifesto")
                                 .arg(esperados.size() - vistos.size()));
    }

private:
    TEntradaGz entrada;
};

// Each segment starts with a letter, digit, '_', '+' or '-', never a dot, and segments are
// separated by single slashes with none at the start or end; built once and kept.
const QRegularExpression& ExpressaoNome() {
    static const QRegularExpression e(
        QStringLiteral("^[A-Za-z0-9_+-][A-Za-z0-9._+-]*(/[A-Za-z0-9_+-][A-Za-z0-9._+-]*)*$"));
    return e;
}

// A version text of 1 to 100 characters that starts with a letter or a digit.
const QRegularExpression& ExpressaoTexto() {
    static const QRegularExpression e(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._ -]{0,99}$"));
    return e;
}

// Removes a folder of ours and everything in it without following links.
void RemoverPasta(const QString& pasta) {
    // A path that does not exist matches neither branch and is left alone.
    const QFileInfo info(pasta);
    if (info.isSymLink() || info.isFile())
        QFile::remove(pasta);
    else if (info.isDir())
        QDir(pasta).removeRecursively();
}

} // namespace

bool TPacote::NomeValido(const QString& caminho) {
    if (caminho.isEmpty() || caminho.size() > constTamanhoMaximoNome ||
        !ExpressaoNome().match(caminho).hasMatch())
        return false;
    // Segments equal to "." or ".." or starting with ".." are refused, so no path can leave the
    // version folder.
    for (const QString& parte : caminho.split(QLatin1Char('/')))
        if (parte == QLatin1String(".") || parte == QLatin1String("..") ||
            parte.startsWith(QLatin1String("..")))
            return false;
    return true;
}

// tamanho is stored as a JSON number (double); the signature covers exactly the bytes this
// produces, so they are signed and verified as produced, never rebuilt.
QByteArray TManifesto::Json() const {
    QJsonArray lista;
    for (const TArquivoManifesto& a : arquivos)
        lista.append(QJsonObject{{QStringLiteral("caminho"), a.caminho},
                                 {QStringLiteral("tamanho"), double(a.tamanho)},
                                 {QStringLiteral("sha256"), QString::fromLatin1(a.sha256)},
                                 {QStringLiteral("executavel"), a.executavel}});
    return QJsonDocument(QJsonObject{{QStringLiteral("codigo"), codigo},
                                     {QStringLiteral("texto"), texto},
                                     {QStringLiteral("arquivos"), lista}})
        .toJson(QJsonDocument::Indented);
}

TManifesto TManifesto::DoJson(const QByteArray& json) {
    const QString prefixo = classe + QStringLiteral("Manifesto => ");
    if (json.size() > TPacote::constTamanhoMaximoManifesto)
        Recusar(prefixo + QStringLiteral("maior que %1 bytes").arg(TPacote::constTamanhoMaximoManifesto));
    QJsonParseError erro;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &erro);
    if (erro.error != QJsonParseError::NoError || !doc.isObject())
        Recusar(prefixo + QStringLiteral("não é um objeto JSON"));
    const QJsonObject o = doc.object();
    // Accepts only a JSON number with no fraction inside [minimo, maximo], e.g. 3.5 or a string
    // "3" is refused and 1000.0 gives 1000.
    auto inteiro = [&](const QJsonValue& v, const QString& nome, double minimo, double maximo) {
        if (!v.isDouble() || v.toDouble() != double(qint64(v.toDouble())) || v.toDouble() < minimo ||
            v.toDouble() > maximo)
            Recusar(prefixo + QStringLiteral("\"%1\" ausente ou inválido").arg(nome));
        return qint64(v.toDouble());
    };
    TManifesto m;
    // codigo must be from 1 to the largest int, so it fits the int field.
    m.codigo = int(inteiro(o.value(QStringLiteral("codigo")), QStringLiteral("codigo"), 1, 2147483647.0));
    const QJsonValue texto = o.value(QStringLiteral("texto"));
    if (!texto.isString() || !ExpressaoTexto().match(texto.toString()).hasMatch())
        Recusar(prefixo + QStringLiteral("\"texto\" ausente ou inválido"));
    m.texto = texto.toString();
    const QJsonValue lista = o.value(QStringLiteral("arquivos"));
    // Between one file and constMaximoArquivos files.
    if (!lista.isArray() || lista.toArray().isEmpty() ||
        lista.toArray().size() > TPacote::constMaximoArquivos)
        Recusar(prefixo + QStringLiteral("\"arquivos\" ausente ou inválido"));
    std::set<QString> nomes;
    qint64 total = 0;
    bool temExecutavel = false;
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    for (const QJsonValue& v : lista.toArray()) {
        if (!v.isObject())
            Recusar(prefixo + QStringLiteral("item de \"arquivos\" não é objeto"));
        const QJsonObject a = v.toObject();
        TArquivoManifesto item;
        const QJsonValue caminho = a.value(QStringLiteral("caminho")),
                         sha = a.value(QStringLiteral("sha256")),
                         exec = a.value(QStringLiteral("executavel"));
        // The manifest and signature names are reserved, since those files are written into the
        // version folder beside the tree.
        if (!caminho.isString() || !TPacote::NomeValido(caminho.toString()) ||
            caminho.toString() == TPacote::constNomeManifesto ||
            caminho.toString() == TPacote::constNomeAssinatura)
            Recusar(prefixo + QStringLiteral("caminho recusado: ") + caminho.toString().left(100));
        if (!nomes.insert(caminho.toString()).second)
            Recusar(prefixo + QStringLiteral("caminho repetido: ") + caminho.toString());
        // The hash must be 64 lowercase hex characters, the form TSha256::Hex gives, since the
        // comparison is byte by byte.
        if (!sha.isString() || !hex.match(sha.toString()).hasMatch() || !exec.isBool())
            Recusar(prefixo + QStringLiteral("\"sha256\" ou \"executavel\" inválido: ") + caminho.toString());
        item.caminho = caminho.toString();
        item.tamanho = inteiro(a.value(QStringLiteral("tamanho")), QStringLiteral("tamanho"), 0,
                               double(TPacote::constTamanhoMaximoArvore));
        item.sha256 = sha.toString().toLatin1();
        item.executavel = exec.toBool();
        // Summed as each entry is read, so the refusal comes once the running total passes the
        // tree limit.
        total += item.tamanho;
        if (total > TPacote::constTamanhoMaximoArvore)
            Recusar(prefixo +
                    QStringLiteral("árvore maior que %1 bytes").arg(TPacote::constTamanhoMaximoArvore));
        // The package must carry the executable under its fixed name and marked executable.
        if (item.caminho == TPacote::constNomeExecutavel && item.executavel)
            temExecutavel = true;
        m.arquivos.push_back(std::move(item));
    }
    // A folder prefix of a file may not be a file itself ("a" and "a/b").
    for (const QString& n : nomes) {
        // Walks each slash of the path, e.g. "a/b/c" checks "a" and then "a/b" against the set of
        // file names.
        qsizetype barra = n.indexOf(QLatin1Char('/'));
        while (barra > 0) {
            if (nomes.count(n.left(barra)))
                Recusar(prefixo + QStringLiteral("caminho é arquivo e pasta: ") + n.left(barra));
            barra = n.indexOf(QLatin1Char('/'), barra + 1);
        }
    }
    if (!temExecutavel)
        Recusar(prefixo + QStringLiteral("sem o executável ") + TPacote::constNomeExecutavel);
    return m;
}

// Any failure gives false rather than a throw: bad base64, a size other than 64 bytes (Ed25519), a
// key that does not parse or is not Ed25519, or a signature that does not verify.
bool TPacote::VerificarAssinatura(const QByteArray& dados, const QByteArray& assinatura) {
    const QByteArray bruta =
        QByteArray::fromBase64(assinatura.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (bruta.size() != 64)
        return false;
    const QByteArray pem(ChavePublicaPem());
    TBio bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    // The public key comes from ChavePublicaPem and is parsed afresh on every call.
    TPkey chave(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!chave || EVP_PKEY_id(chave.get()) != EVP_PKEY_ED25519)
        return false;
    TMdCtx ctx(EVP_MD_CTX_new());
    // Ed25519 uses one-shot signing with no separate digest, hence the null digest type and the
    // single EVP_DigestVerify call.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, chave.get()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(bruta.constData()),
                            size_t(bruta.size()), reinterpret_cast<const unsigned char*>(dados.constData()),
                            size_t(dados.size())) == 1;
}

// chavePrivadaPem is a path to a PEM file holding an Ed25519 private key; the result is the
// signature in base64 plus a newline, which the verifier trims.
QByteArray TPacote::Assinar(const QByteArray& dados, const QString& chavePrivadaPem) {
    QFile f(chavePrivadaPem);
    if (!f.open(QIODevice::ReadOnly))
        Recusar(classe + QStringLiteral("Assinar => Não foi possível ler a chave ") + chavePrivadaPem);
    const QByteArray pem = f.readAll();
    TBio bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    TPkey chave(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!chave || EVP_PKEY_id(chave.get()) != EVP_PKEY_ED25519)
        Recusar(classe + QStringLiteral("Assinar => chave Ed25519 inválida: ") + chavePrivadaPem);
    TMdCtx ctx(EVP_MD_CTX_new());
    unsigned char assinatura[64];
    size_t tamanho = sizeof assinatura;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, chave.get()) != 1 ||
        EVP_DigestSign(ctx.get(), assinatura, &tamanho,
                       reinterpret_cast<const unsigned char*>(dados.constData()), size_t(dados.size())) != 1)
        Recusar(classe + QStringLiteral("Assinar => falha ao assinar"));
    return QByteArray(reinterpret_cast<const char*>(assinatura), int(tamanho)).toBase64() + '\n';
}

void TPacote::Criar(const QString& saida, int codigo, const QString& texto, const TConteudo& arquivos,
                    const QString& chavePrivadaPem) {
    TManifesto m;
    m.codigo = codigo;
    m.texto = texto;
    for (const TArquivo& a : arquivos) {
        TSha256 sha;
        sha.Adicionar(a.dados.constData(), size_t(a.dados.size()));
        // Sizes and hashes come from the bytes actually packed, so the manifest always describes
        // this content.
        m.arquivos.push_back({a.caminho, a.dados.size(), sha.Hex(), a.executavel});
    }
    const QByteArray json = m.Json();
    // A manifest the reader would refuse (no executable, bad names, too large) throws here, before
    // anything is signed or written.
    TManifesto::DoJson(json); // what the reader would refuse is not written
    const QByteArray assinatura = Assinar(json, chavePrivadaPem);

    // Written under a temporary name in the same folder and renamed at the end, so saida never
    // holds a partly written package.
    const QString temporario = saida + QStringLiteral(".criando");
    {
        TSaidaGz gz(temporario);
        char h[constBloco];
        // Header, bytes, then zero padding up to a whole block, the layout TLeitorPacote::Dados
        // expects.
        const auto membro = [&](const QString& nome, const QByteArray& dados, bool executavel) {
            CabecalhoTar(h, nome.toUtf8(), dados.size(), executavel);
            gz.Escrever(h, constBloco);
            gz.Escrever(dados.constData(), size_t(dados.size()));
            const size_t enchimento = size_t((constBloco - dados.size() % constBloco) % constBloco);
            std::memset(h, 0, constBloco);
            gz.Escrever(h, enchimento);
        };
        // The order must be manifest, signature, files: Cabeca reads the first two members in that
        // order.
        membro(constNomeManifesto, json, false);
        membro(constNomeAssinatura, assinatura, false);
        for (const TArquivo& a : arquivos)
            membro(a.caminho, a.dados, a.executavel);
        // Two zero blocks are the ustar end of archive that Proximo looks for.
        std::memset(h, 0, constBloco);
        gz.Escrever(h, constBloco);
        gz.Escrever(h, constBloco);
        // Concluir runs inside the block, so the file is finished, fsynced and closed before the
        // rename below.
        gz.Concluir();
    }
    // On rename failure the temporary file is removed and errno is kept from before that removal.
    if (::rename(QFile::encodeName(temporario).constData(), QFile::encodeName(saida).constData()) != 0) {
        const int erro = errno;
        QFile::remove(temporario);
        throw Exception(classe + QStringLiteral("Criar => Não foi possível renomear para ") + saida +
                        QStringLiteral(" => ") + TextoErrno(erro));
    }
}

// Reads and checks only the manifest and its signature; the file members are neither read nor
// checked.
TManifesto TPacote::LerManifesto(const QString& pacote) {
    TLeitorPacote leitor(pacote, {});
    return leitor.Cabeca(0);
}

// Holds the whole tree in memory and returns it in manifest order, not archive order; empty files
// come out as empty contents.
TPacote::TConteudo TPacote::LerConteudo(const QString& pacote, TManifesto* manifesto) {
    TLeitorPacote leitor(pacote, {});
    const TManifesto m = leitor.Cabeca(0);
    std::map<QString, QByteArray> dados;
    leitor.Arquivos(m, [&](const TArquivoManifesto& a, const char* p, size_t n) {
        dados[a.caminho].append(p, qsizetype(n));
    });
    TConteudo conteudo;
    for (const TArquivoManifesto& a : m.arquivos)
        conteudo.push_back({a.caminho, dados[a.caminho], a.executavel});
    if (manifesto)
        *manifesto = m;
    return conteudo;
}

TManifesto TPacote::Instalar(const QString& pacote, const QString& pastaVersoes, int codigoEsperado,
                             const std::function<bool()>& cancelar) {
    // cancelar reaches TEntradaGz, which throws Exception when it returns true.
    TLeitorPacote leitor(pacote, cancelar);
    QByteArray json, assinatura;
    // Nothing is written before the manifest is known to be ours.
    const TManifesto m = leitor.Cabeca(codigoEsperado, &json, &assinatura);

    const QString base = QDir(pastaVersoes).absolutePath() + QLatin1Char('/');
    // The version folder is named by the manifest's code, e.g. pastaVersoes/42.
    const QString final = base + QString::number(m.codigo);
    const QString temporaria = final + QStringLiteral(".tmp");
    if (!QDir().mkpath(base))
        throw Exception(classe + QStringLiteral("Instalar => Não foi possível criar ") + base);
    // A .tmp left from an interrupted attempt is removed before starting again.
    RemoverPasta(temporaria);
    // Removes the temporary folder on any throw from here on, until concluida is set after the
    // final rename.
    struct TLimpeza {
        QString pasta;
        bool concluida = false;
        ~TLimpeza() {
            if (!concluida)
                RemoverPasta(pasta);
        }
    } limpeza{temporaria};
    // mkdir fails if the path exists again, so the install never writes into a folder it did not
    // create.
    if (::mkdir(QFile::encodeName(temporaria).constData(), 0755) != 0)
        throw Exception(classe + QStringLiteral("Instalar => Não foi possível criar ") + temporaria +
                        QStringLiteral(" => ") + TextoErrno(errno));

    // Records the folders already made, so each is created once and fsynced at the end; it starts
    // with the temporary folder itself.
    std::set<QString> pastas{temporaria};
    const auto criarPastas = [&](const QString& caminho) {
        qsizetype barra = caminho.indexOf(QLatin1Char('/'));
        while (barra > 0) {
            const QString pasta = temporaria + QLatin1Char('/') + caminho.left(barra);
            if (pastas.insert(pasta).second && ::mkdir(QFile::encodeName(pasta).constData(), 0755) != 0)
                throw Exception(classe + QStringLiteral("Instalar => Não foi possível criar ") + pasta +
                                QStringLiteral(" => ") + TextoErrno(errno));
            barra = caminho.indexOf(QLatin1Char('/'), barra + 1);
        }
    };
    // O_EXCL and O_NOFOLLOW make open fail on an existing file or a symlink instead of writing
    // through it.
    const auto gravarInteiro = [&](const QString& nome, const QByteArray& dados) {
        TDescritor fd(::open(QFile::encodeName(temporaria + QLatin1Char('/') + nome).constData(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (fd.Get() < 0)
            throw Exception(classe + QStringLiteral("Instalar => Não foi possível criar ") + nome +
                            QStringLiteral(" => ") + TextoErrno(errno));
        EscreverTudo(fd.Get(), dados.constData(), size_t(dados.size()), nome);
        if (::fsync(fd.Get()) != 0 || fd.Fechar() != 0)
            throw Exception(classe + QStringLiteral("Instalar => Não foi possível gravar ") + nome);
    };

    // One file open at a time: the members come in order, each whole.
    std::unique_ptr<TDescritor> atual;
    // The member being written, compared by address with the manifest entry passed to the
    // callback.
    const TArquivoManifesto* arquivoAtual = nullptr;
    qint64 escritos = 0;
    const auto fecharAtual = [&] {
        if (!atual)
            return;
        if (::fsync(atual->Get()) != 0 || atual->Fechar() != 0)
            throw Exception(classe + QStringLiteral("Instalar => Não foi possível gravar ") +
                            arquivoAtual->caminho + QStringLiteral(" => ") + TextoErrno(errno));
        atual.reset();
    };
    const auto abrir = [&](const TArquivoManifesto& a) {
        criarPastas(a.caminho);
        atual = std::make_unique<TDescritor>(
            ::open(QFile::encodeName(temporaria + QLatin1Char('/') + a.caminho).constData(),
                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, a.executavel ? 0755 : 0644));
        if (atual->Get() < 0)
            throw Exception(classe + QStringLiteral("Instalar => Não foi possível criar ") + a.caminho +
                            QStringLiteral(" => ") + TextoErrno(errno));
        arquivoAtual = &a;
        escritos = 0;
    };
    // Zero-size files are created first, since Arquivos never calls back for a member with no
    // bytes.
    for (const TArquivoManifesto& a : m.arquivos)
        if (a.tamanho == 0) {
            // An empty member brings no bytes to open it on.
            criarPastas(a.caminho);
            gravarInteiro(a.caminho, {});
        }
    leitor.Arquivos(m, [&](const TArquivoManifesto& a, const char* p, size_t n) {
        // The first piece of a new member closes the previous file and opens this one, creating
        // its folders first.
        if (arquivoAtual != &a) {
            fecharAtual();
            abrir(a);
        }
        EscreverTudo(atual->Get(), p, n, a.caminho);
        escritos += qint64(n);
        // Closes once all of the member's bytes are written, so at most one file is open at a
        // time.
        if (escritos == a.tamanho)
            fecharAtual();
    });
    fecharAtual();
    // The manifest and signature are kept in the folder so that LerInstalado can check the version
    // later.
    gravarInteiro(constNomeManifesto, json);
    gravarInteiro(constNomeAssinatura, assinatura);
    for (const QString& pasta : pastas)
        SincronizarPasta(pasta);

    // An older folder of the same version (a former attempt) makes way.
    if (QFileInfo::exists(final) || QFileInfo(final).isSymLink()) {
        // The old folder is renamed aside before the new one takes its name, since rename cannot
        // replace a non-empty folder.
        const QString velha = final + QStringLiteral(".velha");
        RemoverPasta(velha);
        if (::rename(QFile::encodeName(final).constData(), QFile::encodeName(velha).constData()) != 0)
            throw Exception(classe + QStringLiteral("Instalar => Não foi possível substituir ") + final +
                            QStringLiteral(" => ") + TextoErrno(errno));
        RemoverPasta(velha);
    }
    if (::rename(QFile::encodeName(temporaria).constData(), QFile::encodeName(final).constData()) != 0)
        throw Exception(classe + QStringLiteral("Instalar => Não foi possível renomear para ") + final +
                        QStringLiteral(" => ") + TextoErrno(errno));
    // From here the temporary folder has become the version folder and must not be removed.
    limpeza.concluida = true;
    // Makes the rename of the version folder durable.
    SincronizarPasta(base);
    return m;
}

// Checks the signature and that each listed file is a regular file of its size; file hashes are
// not read again here.
TManifesto TPacote::LerInstalado(const QString& pastaVersao) {
    const QString pasta = QDir(pastaVersao).absolutePath() + QLatin1Char('/');
    QFile fm(pasta + constNomeManifesto), fa(pasta + constNomeAssinatura);
    // Sizes are checked before readAll, so an oversized file is refused without being read into
    // memory.
    if (!fm.open(QIODevice::ReadOnly) || !fa.open(QIODevice::ReadOnly) ||
        fm.size() > constTamanhoMaximoManifesto || fa.size() > constTamanhoMaximoAssinatura)
        Recusar(classe + QStringLiteral("Versão sem manifesto: ") + pastaVersao);
    const QByteArray json = fm.readAll();
    if (!VerificarAssinatura(json, fa.readAll()))
        Recusar(classe + QStringLiteral("Assinatura inválida na versão instalada: ") + pastaVersao);
    TManifesto m = TManifesto::DoJson(json);
    for (const TArquivoManifesto& a : m.arquivos) {
        const QFileInfo info(pasta + a.caminho);
        if (info.isSymLink() || !info.isFile() || info.size() != a.tamanho)
            Recusar(classe + QStringLiteral("Versão instalada incompleta: ") + pastaVersao + a.caminho);
    }
    return m;
}
