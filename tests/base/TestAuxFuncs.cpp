/*
 * Checks word capitalisation, version reporting, file size, process launching and file hashing
 * against fixed inputs. Tests that touch files create them inside a TPastaPrograma made for that
 * test and read the results back from disk.
 */
#include <vector>

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include "AmbienteTeste.h"
#include "Excecoes.h"
#include "TAuxFuncs.h"
#include "TObjHashArquivo.h"
#include "VersaoPrograma.h"

namespace {

// Each word gets its first character upper-cased and one trailing space, runs of spaces, tabs and
// CR/LF collapse, and blank input gives "". Only some first letters change: "já" becomes "Já"
// while "água" stays as it is, and later letters, as in "ÉPOCA", or a letter after a digit, as in
// "1a", are left alone.
TEST(AuxFuncs, PrimeiraLetraMaiuscula) {
    const std::vector<std::pair<QString, QString>> casos = {
        {"", ""},
        {"   ", ""},
        {"  amor  de verão", "Amor De Verão "},
        {"água", "água "},
        {"ÉPOCA boa", "ÉPOCA Boa "},
        {"a", "A "},
        {"já 1a vez", "Já 1a Vez "},
        {"\ttab\r\n", "Tab "},
    };
    for (const auto& [entrada, esperado] : casos)
        EXPECT_EQ(TAuxFuncs::PrimeiraLetraMaiuscula(entrada), esperado) << entrada.toStdString();
}

TEST(AuxFuncs, VersaoTemQuatroNumerosDoProjeto) {
    int a, b, c, d;
    TAuxFuncs::ObterVersaoExeQuebrada(a, b, c, d);
    EXPECT_EQ(TAuxFuncs::ObterVersaoExe(), QStringLiteral("%1.%2.%3.%4").arg(a).arg(b).arg(c).arg(d));
    EXPECT_EQ(a, AMBIQA_VERSAO_MAJOR);
    EXPECT_EQ(d, AMBIQA_VERSAO_BUILD);
    EXPECT_EQ(TAuxFuncs::ObterVersaoExe().count('.'), 3);
}

TEST(AuxFuncs, TamanhoDeArquivo) {
    TPastaPrograma pasta;
    const QString grande = pasta.Arquivo("grande.bin");
    {
        QFile f(grande);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // 5 GiB plus 7 bytes is beyond any 32-bit size, so a truncated result would show here.
        ASSERT_TRUE(f.resize(5LL * 1024 * 1024 * 1024 + 7)); // sparse: no disk used
    }
    EXPECT_EQ(TAuxFuncs::ObterTamanhoArquivo(grande), 5LL * 1024 * 1024 * 1024 + 7);
    // A missing file and an empty path both report -1 instead of throwing.
    EXPECT_EQ(TAuxFuncs::ObterTamanhoArquivo(pasta.Arquivo("falta.bin")), -1);
    EXPECT_EQ(TAuxFuncs::ObterTamanhoArquivo(QString()), -1);
}

TEST(AuxFuncs, Executar) {
    TPastaPrograma pasta;
    const QString marca = pasta.Arquivo("executado");
    TAuxFuncs::Executar("/usr/bin/touch", marca);
    // Executar is not assumed to wait for the child, so the marker file is polled for up to 30
    // seconds.
    QDeadlineTimer prazo(30000);
    while (!QFile::exists(marca) && !prazo.hasExpired())
        QThread::msleep(20);
    EXPECT_TRUE(QFile::exists(marca));
    // A program that cannot be started surfaces as EOSError.
    EXPECT_THROW(TAuxFuncs::Executar(pasta.Arquivo("nao-existe"), ""), EOSError);
}

TEST(HashArquivo, VetoresConhecidos) {
    TPastaPrograma pasta;
    struct Caso {
        QByteArray dados;
        const char* sha1;
    };
    // Each case rewrites the same file, from empty up to a million bytes.
    const std::vector<Caso> casos = {
        {"", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
        {"abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
        {QByteArray(1000000, 'a'), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
    };
    for (const Caso& c : casos) {
        const QString arquivo = pasta.Arquivo("f.bin");
        TPastaPrograma::EscreverArquivo(arquivo, c.dados);
        EXPECT_EQ(TObjHashArquivo::GerarHash(arquivo), c.sha1);
        EXPECT_TRUE(TObjHashArquivo::ValidarHash(arquivo, c.sha1));
        // The comparison is case-sensitive: the lower-case form of a correct digest is rejected.
        EXPECT_FALSE(TObjHashArquivo::ValidarHash(arquivo, QString::fromLatin1(c.sha1).toLower()));
    }
}

TEST(HashArquivo, ArquivoAusente) {
    TPastaPrograma pasta;
    // A missing file makes ValidarHash answer false, while GerarHash throws with the message
    // checked below.
    EXPECT_FALSE(
        TObjHashArquivo::ValidarHash(pasta.Arquivo("nada"), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"));
    try {
        TObjHashArquivo::GerarHash(pasta.Arquivo("nada"));
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "TObjHashArquivo.GerarHash => Arquivo não encontrado");
    }
    // WordToHex gives two upper-case digits, zero-padded.
    EXPECT_EQ(TObjHashArquivo::WordToHex(0xAB), "AB");
    EXPECT_EQ(TObjHashArquivo::WordToHex(7), "07");
}

} // namespace
