/*
 * Checks how TParametros reads, caches, overrides and saves the boolean keys and the API path of
 * the [Parametros] section of an ini file kept in a temporary program folder. Each test writes the
 * file through the fixture, builds a fresh TParametros on that path and compares its getters with
 * expected values. Some tests rewrite the file after the first read, or call the Gravar and
 * Persistir methods, to show which values come from memory and which from disk. Files that cannot
 * be parsed or opened must fall back to the defaults and add a log line.
 */
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include <QDir>

#include "AmbienteTeste.h"
#include "Excecoes.h"
#include "TLogging.h"
#include "TParametros.h"

namespace {

// A new TPastaPrograma is made for each test, so every test starts with no ini file unless it
// writes one through Escrever.
class Parametros : public ::testing::Test {
protected:
    // TParametros receives this path explicitly, so the tests only read and write the file inside
    // the per-test folder.
    QString Ini() const { return pasta.Caminho() + "ambiqa.ini"; }
    void Escrever(const QByteArray& conteudo) { TPastaPrograma::EscreverArquivo(Ini(), conteudo); }
    TPastaPrograma pasta;
};

// The default scheme is http because UsarHTTPS defaults to off; the two client credentials are
// static, so they do not depend on the file.
TEST_F(Parametros, SemArquivoValemOsPadroes) {
    TParametros p(Ini());
    EXPECT_FALSE(p.LerLogArquivo());
    EXPECT_FALSE(p.LerLogVerbose());
    EXPECT_FALSE(p.LerUsarHTTPS());
    EXPECT_TRUE(p.LerEnviarReport());
    EXPECT_TRUE(p.LerAtivarEurekaLog());
    EXPECT_EQ(p.GetCaminhoAPI(), QStringLiteral("http://") + constHostAPI + "/api/");
    EXPECT_EQ(TParametros::GetClienteID(), "BN0");
    EXPECT_EQ(TParametros::GetClientSecret(), "Lx7dOn2QzM4nCw9TeVt2");
    EXPECT_FALSE(QFile::exists(Ini())); // reading creates nothing
}

TEST_F(Parametros, ComparacoesExatas) {
    struct Caso {
        const char* texto;
        bool ligadoSeNaoZero; // LogArquivo, LogVerbose, EnviarReport
        bool ligadoSeUm;      // UsarHTTPS, AtivarEurekaLog
    };
    // Traces of the two rules: "true", "no" and "" all differ from the text "0", so the first
    // group is on; " 1 " is on in the second group because spaces are trimmed, while "01" is off
    // because it is not exactly "1"; the quoted "0" is off in both groups, so surrounding quotes
    // are removed before the comparison.
    const std::vector<Caso> casos = {
        {"0", false, false},  {"1", true, true},   {"true", true, false},
        {"yes", true, false}, {"no", true, false}, {" 1 ", true, true},
        {"01", true, false},  {"", true, false},   {"\"0\"", false, false},
    };
    for (const Caso& c : casos) {
        // Every key gets the same text with CRLF line endings, so one case checks all five keys at
        // once.
        QByteArray ini = "[Parametros]\r\n";
        for (const char* chave : {"LogArquivo", "LogVerbose", "EnviarReport", "UsarHTTPS", "AtivarEurekaLog"})
            ini += QByteArray(chave) + "=" + c.texto + "\r\n";
        Escrever(ini);
        TParametros p(Ini());
        EXPECT_EQ(p.LerLogArquivo(), c.ligadoSeNaoZero) << c.texto;
        EXPECT_EQ(p.LerLogVerbose(), c.ligadoSeNaoZero) << c.texto;
        EXPECT_EQ(p.LerEnviarReport(), c.ligadoSeNaoZero) << c.texto;
        EXPECT_EQ(p.LerUsarHTTPS(), c.ligadoSeUm) << c.texto;
        EXPECT_EQ(p.LerAtivarEurekaLog(), c.ligadoSeUm) << c.texto;
    }
}

// The file is changed after the first read: LogArquivo keeps the value it read first, while
// AtivarEurekaLog is read from disk again on each call.
TEST_F(Parametros, ChavesEmCacheExcetoAtivarEurekaLog) {
    Escrever("[Parametros]\nLogArquivo=1\nAtivarEurekaLog=1\n");
    TParametros p(Ini());
    EXPECT_TRUE(p.LerLogArquivo());
    EXPECT_TRUE(p.LerAtivarEurekaLog());
    Escrever("[Parametros]\nLogArquivo=0\nAtivarEurekaLog=0\n");
    EXPECT_TRUE(p.LerLogArquivo());
    EXPECT_FALSE(p.LerAtivarEurekaLog());
}

// Trace: the file holds 1 and Gravar(false) runs before any read; the first Ler then loads the
// file and replaces the written false with true. Only a Gravar made after that first load is kept.
TEST_F(Parametros, GravarAntesDaPrimeiraLeituraEhSobrescrito) {
    Escrever("[Parametros]\nLogVerbose=1\n");
    TParametros p(Ini());
    p.GravarLogVerbose(false);
    EXPECT_TRUE(p.LerLogVerbose());
    p.GravarLogVerbose(false);
    EXPECT_FALSE(p.LerLogVerbose());
}

// A non-blank CaminhoAPI wins over UsarHTTPS and is returned exactly as written, even without a
// trailing slash. A value of only spaces counts as missing, so the path is built from the host and
// the current HTTPS flag.
TEST_F(Parametros, CaminhoAPI) {
    struct Caso {
        const char* ini;
        bool httpsDepois;
        QString antes, depois;
    };
    const QString http = QStringLiteral("http://") + constHostAPI + "/api/";
    const QString https = QStringLiteral("https://") + constHostAPI + "/api/";
    const std::vector<Caso> casos = {
        {"", true, http, https},
        {"UsarHTTPS=1\n", false, https, http},
        {"CaminhoAPI=   \n", true, http, https},
        {"CaminhoAPI=http://127.0.0.1:8080/api\n", true, "http://127.0.0.1:8080/api",
         "http://127.0.0.1:8080/api"},
        {"CaminhoAPI=http://h/api/\nUsarHTTPS=1\n", false, "http://h/api/", "http://h/api/"},
    };
    for (const Caso& c : casos) {
        Escrever(QByteArray("[Parametros]\n") + c.ini);
        TParametros p(Ini());
        EXPECT_EQ(p.GetCaminhoAPI(), c.antes) << c.ini;
        p.GravarUsarHTTPS(c.httpsDepois);
        EXPECT_EQ(p.GetCaminhoAPI(), c.depois) << c.ini;
    }
}

// The file mixes a comment, a second section, a blank line and the word "yes". After Persistir,
// LogArquivo is rewritten in place as 0, the absent UsarHTTPS key is appended at the end of its
// section as 1, and every other byte, CRLF included, is kept.
TEST_F(Parametros, PersistirGravaUmOuZeroEGuardaORestoDoArquivo) {
    Escrever("; "
             "comentário\r\n[Outra]\r\nChave=a,b\r\n\r\n[Parametros]\r\nCaminhoAPI=http://x/api/"
             "\r\nLogArquivo=yes\r\n");
    TParametros p(Ini());
    EXPECT_TRUE(p.LerLogArquivo());
    p.GravarLogArquivo(false);
    p.GravarUsarHTTPS(true);
    p.PersistirLogArquivo();
    p.PersistirUsarHTTPS();
    EXPECT_EQ(TPastaPrograma::LerArquivo(Ini()),
              "; comentário\r\n[Outra]\r\nChave=a,b\r\n\r\n[Parametros]\r\nCaminhoAPI=http://x/api/\r\n"
              "LogArquivo=0\r\nUsarHTTPS=1\r\n");
    // A second instance reads the saved values back from disk, which shows the Persistir calls
    // wrote to the file.
    TParametros outro(Ini());
    EXPECT_FALSE(outro.LerLogArquivo());
    EXPECT_TRUE(outro.LerUsarHTTPS());
}

// The log is turned on before the loop so that oLog collects in memory the line that each bad file
// must produce.
TEST_F(Parametros, ArquivoRuimDaOsPadroesEUmaLinhaDeLog) {
    TLogLigado log(false, false);
    struct Caso {
        const char* nome;
        std::function<void()> preparar;
    };
    const std::vector<Caso> casos = {
        {"lixo binário", [this] { Escrever(QByteArray("\x00\xff\xfe[[[=\n\x01garbage", 17)); }},
        {"ilegível", [this] { QDir().mkpath(Ini()); }},
    };
    for (const Caso& c : casos) {
        // Both the directory and the file left by the previous case are removed, so each case
        // prepares its own kind of bad path.
        QDir(Ini()).removeRecursively();
        QFile::remove(Ini());
        c.preparar();
        const int antes = oLog->QuantidadeMemoria();
        TParametros p(Ini());
        EXPECT_FALSE(p.LerLogArquivo()) << c.nome;
        EXPECT_TRUE(p.LerEnviarReport()) << c.nome;
        EXPECT_GT(oLog->QuantidadeMemoria(), antes) << c.nome;
        // The newest log line must come from TParametros.LerChave, which ties the extra line to
        // this read and not to another source.
        EXPECT_TRUE(oLog->CopiaMemoria().last().Mensagem().startsWith("TParametros.LerChave")) << c.nome;
    }
}

// No session has been loaded, so each of the three session getters, called through a member
// pointer, must throw with the same message.
TEST_F(Parametros, SessaoNaoLida) {
    TParametros p(Ini());
    for (auto ler : {&TParametros::GetLogin, &TParametros::GetTokenAcesso, &TParametros::GetTokenRefresh}) {
        try {
            (p.*ler)();
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "Sessão não lida");
        }
    }
}

} // namespace
