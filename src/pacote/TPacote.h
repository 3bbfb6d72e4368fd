#pragma once

// The update package: one gzip-compressed tar of the whole program tree, whose first member is
// the manifest (version code, version text, size, SHA-256 and kind of every file) and whose
// second is the manifest's Ed25519 signature. Nothing is trusted before the signature is: the
// reader takes the manifest first, checks it against the compiled-in public key, and only then
// writes files, each into versoes/<code>.tmp, each checked against the manifest as it is written.
//
//   TPacote::TConteudo arquivos{{"ambiqa", bytes, true}};
//   TPacote::Criar("ambiqa-2.tar.gz", 2, "1.0.0.2", arquivos, "chave.pem");
//   TManifesto m = TPacote::Instalar("ambiqa-2.tar.gz", raiz + "versoes/", 2);  // versoes/2/ complete
//
// The reader is our own and strict: plain files only (no links, devices or directories), names of
// a safe alphabet without "..", "." or a leading "/", sizes as the manifest says, a bounded total,
// nothing after the end. A refused package raises EPacoteInvalido and leaves no .tmp folder.

#include <functional>
#include <vector>

#include <QByteArray>
#include <QString>

#include "Excecoes.h"

AMBIQA_EXCECAO(EPacoteInvalido, Exception);

struct TArquivoManifesto {
    QString caminho; // relative, "/" between folders
    qint64 tamanho = 0;
    QByteArray sha256; // 64 lower-case hexadecimal digits
    bool executavel = false;
};

struct TManifesto {
    int codigo = 0;
    QString texto;
    std::vector<TArquivoManifesto> arquivos;

    QByteArray Json() const;
    // Raises EPacoteInvalido for anything but a complete, well-formed manifest.
    static TManifesto DoJson(const QByteArray& json);
};

namespace TPacote {
inline const QString constNomeManifesto = QStringLiteral("manifesto.json");
inline const QString constNomeAssinatura = QStringLiteral("manifesto.sig");
// The player's executable: every package holds it.
inline const QString constNomeExecutavel = QStringLiteral("ambiqa");
inline constexpr qint64 constTamanhoMaximoManifesto = 1024 * 1024;
inline constexpr qint64 constTamanhoMaximoAssinatura = 1024;
// What a whole tree may expand to; a package that would pass it is refused (an archive bomb).
inline constexpr qint64 constTamanhoMaximoArvore = 512LL * 1024 * 1024;
inline constexpr int constMaximoArquivos = 10000;
inline constexpr int constTamanhoMaximoNome = 100;

struct TArquivo {
    QString caminho;
    QByteArray dados;
    bool executavel = false;
};
using TConteudo = std::vector<TArquivo>;

// The compiled-in public key (PEM).
const char* ChavePublicaPem();
// Whether assinatura (base64 text) is the compiled-in key's signature of dados.
bool VerificarAssinatura(const QByteArray& dados, const QByteArray& assinatura);
// The base64 signature of dados with the private key of a PEM file. Raises EPacoteInvalido.
QByteArray Assinar(const QByteArray& dados, const QString& chavePrivadaPem);
// Whether a relative name may be a file of a package.
bool NomeValido(const QString& caminho);

// Writes the signed package of these files (written to a temporary name, then renamed).
void Criar(const QString& saida, int codigo, const QString& texto, const TConteudo& arquivos,
           const QString& chavePrivadaPem);
// The checked manifest of a package (only its first two members are read).
TManifesto LerManifesto(const QString& pacote);
// Every file of a checked package, in memory (for small packages: tools and the stand-in service).
TConteudo LerConteudo(const QString& pacote, TManifesto* manifesto = nullptr);
// Unpacks the package into pastaVersoes/<code>.tmp, checks every file, syncs it to disk and
// renames it to pastaVersoes/<code> (an older folder of that name is replaced). codigoEsperado
// (when above 0) is the code the manifest must carry. cancelar, asked between blocks, aborts.
TManifesto Instalar(const QString& pacote, const QString& pastaVersoes, int codigoEsperado,
                    const std::function<bool()>& cancelar = {});
// The manifest of an installed version folder, checked against its signature and its files' sizes
// (not their hashes); raises EPacoteInvalido.
TManifesto LerInstalado(const QString& pastaVersao);
} // namespace TPacote
