/*
 * Checks that loading a stored .qbf file through TObjArquivoQBF gives back the MP3 bytes. A
 * zero-filled file shows which key byte each position uses. A multi-megabyte file written with
 * GravarQBF comes back exactly. An empty file gives an empty buffer, and paths that cannot be
 * opened raise EFOpenError naming the path.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "AmbienteTeste.h"
#include "GeradorMP3.h"
#include "TEmbaralhamentoQBF.h"
#include "TObjArquivoQBF.h"

namespace {

// With every stored byte zero, each loaded byte is the complement of the key byte it was combined
// with, so the loop reads off the key index used at each position.
TEST(ArquivoQBF, SessentaEUmBytesUsamAsChavesUmACinquentaENoveZeroEUm) {
    TPastaPrograma pasta;
    const QString caminho = pasta.Arquivo("zeros.qbf");
    TPastaPrograma::EscreverArquivo(caminho, QByteArray(61, '\0'));
    const auto dados = TObjArquivoQBF::CarregarRetornarMP3(caminho);
    ASSERT_EQ(dados->size(), 61);
    const char* chave = TEmbaralhamentoQBF::Hash;
    for (int i = 0; i < 61; ++i) {
        const int k = i < 59 ? i + 1 : i - 59; // 1..59, 0, 1
        EXPECT_EQ(quint8(dados->at(i)), quint8(~quint8(chave[k]))) << "byte " << i;
    }
}

TEST(ArquivoQBF, MP3DeVariosMegabytesVoltaExato) {
    TPastaPrograma pasta;
    TSinalTeste sinal;
    sinal.segundos = 80;
    sinal.taxaConstante = true; // 320 kbit/s: about 3 MB
    const QByteArray mp3 = GerarAudio(sinal);
    ASSERT_GT(mp3.size(), 3000000);
    const QString caminho = pasta.Arquivo("Musicas/PLR00000001/0000000001.qbf");
    GravarQBF(caminho, mp3);
    const QByteArray armazenado = TPastaPrograma::LerArquivo(caminho);
    ASSERT_EQ(armazenado.size(), mp3.size()); // no header or trailer of its own
    EXPECT_NE(armazenado, mp3);
    const auto dados = TObjArquivoQBF::CarregarRetornarMP3(caminho);
    EXPECT_TRUE(*dados == mp3);
}

TEST(ArquivoQBF, ArquivoVazioDaBufferVazio) {
    TPastaPrograma pasta;
    TPastaPrograma::EscreverArquivo(pasta.Arquivo("vazio.qbf"), QByteArray());
    EXPECT_TRUE(TObjArquivoQBF::CarregarRetornarMP3(pasta.Arquivo("vazio.qbf"))->isEmpty());
}

TEST(ArquivoQBF, QuandoNaoAbreLancaEFOpenErrorComONome) {
    TPastaPrograma pasta;
    QFile sem(pasta.Arquivo("sem-permissao.qbf"));
    ASSERT_TRUE(sem.open(QIODevice::WriteOnly));
    sem.write("abc");
    sem.close();
    sem.setPermissions(QFileDevice::Permissions());
    // If the permission-less file can still be opened, the process runs as root, and that path is
    // left out of the expected failures.
    const bool root = sem.open(QIODevice::ReadOnly); // root reads anything
    sem.close();

    // A directory path must also fail to open as a file.
    QStringList caminhos = {pasta.Arquivo("nao-existe.qbf"), pasta.Caminho()};
    if (!root)
        caminhos << sem.fileName();
    for (const QString& caminho : caminhos) {
        try {
            TObjArquivoQBF::CarregarRetornarMP3(caminho);
            ADD_FAILURE() << "no error for " << caminho.toStdString();
        } catch (const EFOpenError& e) {
            EXPECT_TRUE(e.Message().contains(caminho)) << e.Message().toStdString();
            EXPECT_EQ(e.className(), "EFOpenError");
        }
    }
}

} // namespace
