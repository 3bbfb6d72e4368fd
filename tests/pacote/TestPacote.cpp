/*
 * Tests of TPacote that build gzip-compressed tar archives by hand, so a test can write both
 * well-formed packages and ones that break a single rule. Cabecalho fills one ustar header and
 * EscreverTarGz streams headers, data, padding and the end-of-archive blocks through zlib. The
 * Pacote fixture puts the signed manifest and its signature first, then the files, and installs
 * into a versions folder inside a temporary directory. Each refusal is expected as an
 * EPacoteInvalido whose message holds a given phrase, with nothing left under the versions folder
 * afterwards.
 */
#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "TPacote.h"
#include "TRaizVersoes.h"

namespace {

// The same key signs manifests in Membros and in TPacote::Criar, so a package is refused here only
// for the fault a case puts in it.
const QString chaveTeste = QStringLiteral(AMBIQA_CHAVE_TESTE);

// A tar member as a test writes it, right or wrong.
struct TMembro {
    // The defaults make a regular file ('0') whose header declares the real data size; type '2'
    // with a target in a makes a symbolic link.
    TMembro(QByteArray n, QByteArray d, char t = '0', qint64 declarado = -1, QByteArray a = {})
        : nome(std::move(n)), dados(std::move(d)), tipo(t), tamanhoDeclarado(declarado), alvo(std::move(a)) {}
    QByteArray nome;
    QByteArray dados;
    char tipo;
    qint64 tamanhoDeclarado; // -1: the data's size
    QByteArray alvo;         // link target
};

// Fills a 512-byte ustar header with mode 0644, owner and group 0 and mtime 0. Names and link
// targets longer than 100 bytes are cut, because the prefix field is never used.
void Cabecalho(char* h, const TMembro& m) {
    std::memset(h, 0, 512);
    std::memcpy(h, m.nome.constData(), size_t(std::min<qsizetype>(m.nome.size(), 100)));
    std::snprintf(h + 100, 8, "%07o", 0644);
    std::snprintf(h + 108, 8, "%07o", 0);
    std::snprintf(h + 116, 8, "%07o", 0);
    // Eleven octal digits can hold sizes up to 8 GiB minus one, so the 1.5 GiB declared by one
    // refusal case fits without overflowing the field.
    std::snprintf(
        h + 124, 12, "%011llo",
        static_cast<unsigned long long>(m.tamanhoDeclarado >= 0 ? m.tamanhoDeclarado : m.dados.size()));
    std::snprintf(h + 136, 12, "%011o", 0);
    // The tar checksum is the byte sum of the header with its checksum field read as eight spaces,
    // so the field is blanked before summing.
    std::memset(h + 148, ' ', 8);
    h[156] = m.tipo;
    std::memcpy(h + 157, m.alvo.constData(), size_t(std::min<qsizetype>(m.alvo.size(), 100)));
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    unsigned soma = 0;
    for (int i = 0; i < 512; ++i)
        soma += static_cast<unsigned char>(h[i]);
    // Six octal digits, then the NUL that snprintf writes at 154, then a space at 155: the classic
    // layout of the checksum field.
    std::snprintf(h + 148, 7, "%06o", soma);
    h[155] = ' ';
}

// Writes members (then the end of the archive, then zerosDepois zero bytes) as one gzip stream.
void EscreverTarGz(const QString& arquivo, const std::vector<TMembro>& membros, qint64 zerosDepois = 0) {
    QFile f(arquivo);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    z_stream z{};
    // Level 1 with windowBits 15 + 16 makes zlib write a gzip wrapper rather than a zlib one,
    // which is what a .tar.gz reader expects.
    ASSERT_EQ(deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
    // Compresses n bytes with the given flush mode. It loops while deflate fills the whole output
    // buffer, since more output may be pending, and with Z_FINISH it keeps going until
    // Z_STREAM_END.
    const auto escrever = [&](const char* p, size_t n, int modo) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p));
        z.avail_in = uInt(n);
        char saida[65536];
        int r;
        do {
            z.next_out = reinterpret_cast<Bytef*>(saida);
            z.avail_out = sizeof saida;
            r = deflate(&z, modo);
            f.write(saida, qint64(sizeof saida - z.avail_out));
        } while (z.avail_out == 0 || (modo == Z_FINISH && r != Z_STREAM_END));
    };
    char h[512];
    for (const TMembro& m : membros) {
        Cabecalho(h, m);
        escrever(h, 512, Z_NO_FLUSH);
        escrever(m.dados.constData(), size_t(m.dados.size()), Z_NO_FLUSH);
        std::memset(h, 0, 512);
        // Pads the data to a 512-byte boundary. For the 70000-byte library, 70000 % 512 = 368, so
        // 144 zero bytes follow; a size that is already a multiple, such as 0, gets none.
        escrever(h, size_t((512 - m.dados.size() % 512) % 512), Z_NO_FLUSH);
    }
    // Two zero blocks mark the end of the archive.
    std::memset(h, 0, 512);
    escrever(h, 512, Z_NO_FLUSH);
    escrever(h, 512, Z_NO_FLUSH);
    // The extra zeros go in 1 MiB chunks after the archive's end. They compress to very little, so
    // a small file expands to zerosDepois bytes.
    const QByteArray zeros(1 << 20, '\0');
    for (qint64 resto = zerosDepois; resto > 0; resto -= zeros.size())
        escrever(zeros.constData(), size_t(std::min<qint64>(resto, zeros.size())), Z_NO_FLUSH);
    escrever(nullptr, 0, Z_FINISH);
    deflateEnd(&z);
}

// The size is stored as a double because JSON numbers are doubles in QJsonObject. The hash is the
// lowercase hex SHA-256 of the bytes given.
QJsonObject ItemManifesto(const QString& caminho, const QByteArray& dados, bool executavel = false) {
    return QJsonObject{
        {"caminho", caminho},
        {"tamanho", double(dados.size())},
        {"sha256", QString::fromLatin1(QCryptographicHash::hash(dados, QCryptographicHash::Sha256).toHex())},
        {"executavel", executavel}};
}

const QByteArray programa = QByteArrayLiteral("#!/bin/sh\necho versao\n");
const QByteArray biblioteca(70000, 'b'); // more than one read of the reader

// It lists exactly the two files of ArquivosBase, with the code as its text "1.0.0.<codigo>" (3 by
// default), so the base pair installs only under expected code 3.
QJsonObject ManifestoBase(int codigo = 3) {
    return QJsonObject{{"codigo", codigo},
                       {"texto", QStringLiteral("1.0.0.%1").arg(codigo)},
                       {"arquivos", QJsonArray{ItemManifesto("ambiqa", programa, true),
                                               ItemManifesto("lib/libx.so", biblioteca)}}};
}

class Pacote : public ::testing::Test {
protected:
    // The trailing slash lets callers append a version folder directly, as in Versoes() + "7/".
    QString Versoes() const { return dir.filePath("raiz/versoes/"); }
    QString Arquivo() const { return dir.filePath("pacote.tar.gz"); }

    // The manifest and its signature as the first two members, then the files.
    std::vector<TMembro> Membros(const QByteArray& manifesto, std::vector<TMembro> arquivos,
                                 QByteArray assinatura = {}) {
        // A defaulted QByteArray is null, so it gets a real signature; an explicitly passed one,
        // even of another manifest, is used unchanged.
        if (assinatura.isNull())
            assinatura = TPacote::Assinar(manifesto, chaveTeste);
        std::vector<TMembro> m{{"manifesto.json", manifesto}, {"manifesto.sig", assinatura}};
        m.insert(m.end(), arquivos.begin(), arquivos.end());
        return m;
    }
    std::vector<TMembro> ArquivosBase() { return {{"ambiqa", programa}, {"lib/libx.so", biblioteca}}; }
    static QByteArray Json(const QJsonObject& o) { return QJsonDocument(o).toJson(); }

    // Nothing of the package anywhere under the versions' folder.
    void EsperarNadaEscrito() {
        // Hidden and system entries are included, so a leftover .tmp folder or dot file counts as
        // written.
        QStringList achados;
        for (QDirIterator it(Versoes(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden,
                             QDirIterator::Subdirectories);
             it.hasNext();)
            achados << it.next();
        EXPECT_TRUE(achados.isEmpty()) << achados.join(' ').toStdString();
    }

    QTemporaryDir dir;
};

TEST_F(Pacote, CriadoEInstaladoComPastasModosEManifesto) {
    TPacote::Criar(Arquivo(), 7, "1.0.0.7", {{"ambiqa", programa, true}, {"lib/libx.so", biblioteca, false}},
                   chaveTeste);
    const TManifesto lido = TPacote::LerManifesto(Arquivo());
    EXPECT_EQ(lido.codigo, 7);
    EXPECT_EQ(lido.texto, "1.0.0.7");

    // The third argument is the version code the caller expects; a package of another code is
    // refused, as the refusal case with 4 shows.
    const TManifesto m = TPacote::Instalar(Arquivo(), Versoes(), 7);
    EXPECT_EQ(m.codigo, 7);
    const QString pasta = Versoes() + "7/";
    EXPECT_EQ(QFile(pasta + "ambiqa").size(), programa.size());
    EXPECT_TRUE(QFileInfo(pasta + "ambiqa").isExecutable());
    EXPECT_FALSE(QFileInfo(pasta + "lib/libx.so").isExecutable());
    QFile lib(pasta + "lib/libx.so");
    ASSERT_TRUE(lib.open(QIODevice::ReadOnly));
    EXPECT_EQ(lib.readAll(), biblioteca);
    // Installation works in a sibling "7.tmp" folder, which must be gone once the install
    // succeeds.
    EXPECT_FALSE(QFileInfo::exists(Versoes() + "7.tmp"));
    EXPECT_EQ(TPacote::LerInstalado(pasta).codigo, 7);
    EXPECT_TRUE(TRaizVersoes(dir.filePath("raiz")).Instalada(7));

    // Installed again over itself: replaced whole, nothing left beside it.
    QFile::remove(pasta + "lib/libx.so");
    // Expected code 0 is accepted here for a package whose code is 7.
    TPacote::Instalar(Arquivo(), Versoes(), 0);
    EXPECT_TRUE(TRaizVersoes(dir.filePath("raiz")).Instalada(7));
    EXPECT_EQ(QDir(Versoes()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"7"});

    // A file changed after the install: the version is no longer whole.
    QFile::resize(pasta + "ambiqa", 3);
    EXPECT_FALSE(TRaizVersoes(dir.filePath("raiz")).Instalada(7));
}

// Every package that is not exactly what the signed manifest says is refused, and nothing of it is
// left: not the .tmp folder, not the version's folder.
TEST_F(Pacote, RecusadoSemDeixarNada) {
    // Members are built lazily, per case. codigoEsperado defaults to the code of ManifestoBase,
    // and motivo must appear in the exception's message.
    struct Caso {
        const char* nome;
        std::function<std::vector<TMembro>()> membros;
        int codigoEsperado = 3;
        const char* motivo;
    };
    // The signature in that case is valid, but for these changed bytes and not for the manifest
    // actually packed.
    QByteArray outroManifesto = Json(ManifestoBase());
    outroManifesto.replace("1.0.0.3", "1.0.0.9");
    QJsonObject semTexto = ManifestoBase();
    semTexto.remove("texto");
    QJsonObject codigoTexto = ManifestoBase();
    codigoTexto["codigo"] = "3";
    QJsonObject arquivosObjeto = ManifestoBase();
    arquivosObjeto["arquivos"] = QJsonObject{};
    QJsonObject comAbsoluto = ManifestoBase();
    comAbsoluto["arquivos"] =
        QJsonArray{ItemManifesto("ambiqa", programa, true), ItemManifesto("/etc/x", "x")};
    QJsonObject grande = ManifestoBase();
    // The manifest claims 1.5 GiB with a placeholder hash, and the expected message names the
    // "tamanho" field.
    grande["arquivos"] =
        QJsonArray{ItemManifesto("ambiqa", programa, true), QJsonObject{{"caminho", "lib/libx.so"},
                                                                        {"tamanho", 1.5 * 1024 * 1024 * 1024},
                                                                        {"sha256", QString(64, '0')},
                                                                        {"executavel", false}}};
    const std::vector<Caso> casos = {
        {"assinatura de outro manifesto",
         [&] {
             return Membros(Json(ManifestoBase()), ArquivosBase(),
                            TPacote::Assinar(outroManifesto, chaveTeste));
         },
         3, "Assinatura"},
        {"sem assinatura",
         [&] {
             return std::vector<TMembro>{{"manifesto.json", Json(ManifestoBase())}, {"ambiqa", programa}};
         },
         3, "manifesto.sig"},
        {"arquivo com outro conteúdo",
         [&] {
             auto a = ArquivosBase();
             // The library keeps its size but one byte changes, so only the hash comparison can
             // catch it.
             a[1].dados[100] = 'c';
             return Membros(Json(ManifestoBase()), a);
         },
         3, "Hash diferente"},
        {"versão que não é a anunciada", [&] { return Membros(Json(ManifestoBase()), ArquivosBase()); }, 4,
         "versão 3 onde se esperava a versão 4"},
        {"link simbólico",
         [&] {
             auto a = ArquivosBase();
             // A symbolic-link member with size 0 pointing outside the tree; the manifest does not
             // list it.
             a.push_back({"lib/link", {}, '2', 0, "/etc/passwd"});
             return Membros(Json(ManifestoBase()), a);
         },
         3, "ligação"},
        {"caminho absoluto no arquivo",
         [&] {
             auto a = ArquivosBase();
             a[0].nome = "/ambiqa";
             return Membros(Json(ManifestoBase()), a);
         },
         3, "Nome recusado"},
        {"caminho absoluto no manifesto", [&] { return Membros(Json(comAbsoluto), ArquivosBase()); }, 3,
         "caminho recusado"},
        {"..",
         [&] {
             auto a = ArquivosBase();
             a[1].nome = "lib/../../x";
             return Membros(Json(ManifestoBase()), a);
         },
         3, "Nome recusado"},
        {"arquivo fora do manifesto",
         [&] {
             auto a = ArquivosBase();
             a.push_back({"extra", "x"});
             return Membros(Json(ManifestoBase()), a);
         },
         3, "fora do manifesto"},
        {"arquivo do manifesto faltando",
         [&] {
             return Membros(Json(ManifestoBase()), {{"ambiqa", programa}});
         },
         3, "incompleto"},
        {"manifesto sem texto", [&] { return Membros(Json(semTexto), ArquivosBase()); }, 3, "\"texto\""},
        {"código como texto", [&] { return Membros(Json(codigoTexto), ArquivosBase()); }, 3, "\"codigo\""},
        {"arquivos não é lista", [&] { return Membros(Json(arquivosObjeto), ArquivosBase()); }, 3,
         "\"arquivos\""},
        {"manifesto que não é JSON", [&] { return Membros("{", ArquivosBase()); }, 3, "não é um objeto"},
        {"manifesto de 10 MB",
         [&] {
             return std::vector<TMembro>{{"manifesto.json", QByteArray(10 * 1024 * 1024, ' ')}};
         },
         3, "maior que"},
        {"arquivo de 1,5 GB", [&] { return Membros(Json(grande), ArquivosBase()); }, 3, "\"tamanho\""},
        {"cabeçalho que declara 1,5 GB",
         [&] {
             auto a = ArquivosBase();
             // The header declares 1.5 GiB while only 70000 bytes of data follow.
             a[1].tamanhoDeclarado = 1536LL * 1024 * 1024;
             return Membros(Json(ManifestoBase()), a);
         },
         3, "Tamanho recusado"},
    };
    // Every case rewrites the same archive file, and the versions folder is checked after each
    // case, so anything a refused install writes fails the case that wrote it.
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        EscreverTarGz(Arquivo(), c.membros());
        try {
            // Only EPacoteInvalido is caught; any other exception escapes and fails the test.
            TPacote::Instalar(Arquivo(), Versoes(), c.codigoEsperado);
            ADD_FAILURE() << "aceito";
        } catch (const EPacoteInvalido& e) {
            EXPECT_TRUE(e.Message().contains(QString::fromUtf8(c.motivo))) << e.Message().toStdString();
        }
        EsperarNadaEscrito();
    }
}

// A stream that expands far past any tree (zeros after the archive's end) is refused after the
// little padding an archive may have, without expanding the rest.
TEST_F(Pacote, BombaDeZerosDepoisDoFimRecusadaSemExpandir) {
    // 1100 MiB of zeros after a valid archive, so the refusal has to come from the trailing data,
    // not from the members.
    EscreverTarGz(Arquivo(), Membros(Json(ManifestoBase()), ArquivosBase()), 1100LL * 1024 * 1024);
    try {
        TPacote::Instalar(Arquivo(), Versoes(), 3);
        ADD_FAILURE() << "aceito";
    } catch (const EPacoteInvalido& e) {
        EXPECT_TRUE(e.Message().contains("Dados depois do fim")) << e.Message().toStdString();
    }
    EsperarNadaEscrito();
}

// Accepted names use letters, digits, '-', '_', '+', '.' and '/'. The rejected ones cover an empty
// name, leading or trailing slashes, '..' and '.' components, a double slash, a space, a
// backslash, non-ASCII text and a leading dot. A 101-character name exceeds the 100 bytes of the
// tar name field.
TEST_F(Pacote, NomesDeArquivo) {
    for (const char* bom : {"ambiqa", "lib/libx.so.6", "a-b_c+d/e.f"})
        EXPECT_TRUE(TPacote::NomeValido(QString::fromUtf8(bom))) << bom;
    for (const char* ruim :
         {"", "/x", "x/", "../x", "a/../b", "./x", "a//b", "..x", "a b", "a\\b", "ação", ".oculto"})
        EXPECT_FALSE(TPacote::NomeValido(QString::fromUtf8(ruim))) << ruim;
    EXPECT_FALSE(TPacote::NomeValido(QString(101, 'a')));
}

} // namespace
