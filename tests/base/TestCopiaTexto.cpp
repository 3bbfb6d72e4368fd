/*
 * Copies a text file through a per-line filter and checks the destination byte for byte. The cases
 * cover mixed line endings, a line over the length limit, a source over the byte limit and an
 * empty source.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "AmbienteTeste.h"
#include "TCopiaTexto.h"

namespace {

// The filter sees whole lines only, whatever the file's size, its lines' length and its end.
TEST(CopiaTexto, FiltroVeSoLinhasInteiras) {
    // Long line: the 50 x's plus the CR make the reported 51 bytes, and the marker ends with a
    // bare LF. Large file: 16+9+10 = 35 bytes; the last 15 start at byte 20, inside "segunda", so
    // copying resumes at the next line start, "terceira".
    const struct {
        const char* nome;
        QByteArray origem;
        qint64 maximoBytes;
        qint64 maximoLinha;
        QByteArray esperado;
    } casos[] = {
        {"CR LF e LF mantidos", "a\r\nb\nc", 1000, 100, "[a]\r\n[b]\n[c]"},
        {"linha longa omitida", "curta\r\n" + QByteArray(50, 'x') + "\r\nfim\r\n", 1000, 10,
         "[curta]\r\n(linha de 51 bytes omitida)\n[fim]\r\n"},
        {"arquivo grande: o fim, de um começo de linha", "primeira linha\r\nsegunda\r\nterceira\r\n", 15, 100,
         "(arquivo de 35 bytes: só os últimos 15 bytes)\r\n[terceira]\r\n"},
        {"vazio", "", 1000, 100, ""},
    };
    QTemporaryDir dir;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const QString origem = dir.filePath("origem.txt"), destino = dir.filePath("destino.txt");
        QFile::remove(destino);
        TPastaPrograma::EscreverArquivo(origem, c.origem);
        TCopiaTexto::TOpcoes opcoes;
        // Brackets each line so the output shows exactly what the filter was handed, without its
        // line ending.
        opcoes.filtrar = [](const QByteArray& linha) { return "[" + linha + "]"; };
        opcoes.maximoBytes = c.maximoBytes;
        opcoes.maximoLinha = c.maximoLinha;
        const auto r = TCopiaTexto::Copiar(origem, destino, opcoes);
        // Even an empty source counts as copied.
        EXPECT_TRUE(r.copiado);
        EXPECT_EQ(TPastaPrograma::LerArquivo(destino), c.esperado);
    }
}

} // namespace
