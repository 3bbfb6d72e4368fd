/*
 * Checks the logger end to end: every test installs its own TLogging as the global oLog, pins time
 * with TRelogio, writes through oLog, TLogLimitado or TLogSilencio, then reads the day files in
 * the folder's Log directory or the in-memory list. Entries go to a memory list, pruned by age and
 * flushed by GravarLogDisco, and, depending on the flags given to TLogLigado, to the file of the
 * entry's date. As the tests that turn each one off show, TLogLigado's first flag governs file
 * writing and its second governs verbose entries.
 */
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>

#include "AmbienteTeste.h"
#include "Excecoes.h"
#include "TLogLimitado.h"
#include "TLogging.h"
#include "TParametros.h"
#include "TRelogio.h"

namespace {

// Every day file begins with these bytes, written once when the file is created.
const QByteArray BOM = "\xEF\xBB\xBF";

// Parses an ISO time with milliseconds for TRelogio::Definir.
QDateTime Hora(const char* texto) {
    return QDateTime::fromString(QString::fromLatin1(texto), Qt::ISODateWithMs);
}

// Each test writes through a log writer of its own: entries that another test left in the memory
// list (dated by its own clock) are not pruned in the middle of this one.
class Logging : public ::testing::Test {
protected:
    // The previous global writer is kept so that TearDown can put it back after the test.
    void SetUp() override { anterior = std::exchange(oLog, &proprio); }
    void TearDown() override {
        oLog = anterior;
        // Releases the pinned clock so that later tests see real time again.
        TRelogio::Liberar();
    }
    // Day files are Log/log<date>.txt, e.g. "20240131" gives Log/log20240131.txt.
    QString ArquivoDia(const char* data) { return pasta.Caminho() + "Log/log" + data + ".txt"; }
    TPastaPrograma pasta;
    TLogging proprio;
    TLogging* anterior = nullptr;
};

// The line as written: code, level word, time, message.
struct CasoLinha {
    const char* nome;
    std::function<void()> gravar;
    QString esperado; // after "<code> => "
};

TEST_F(Logging, LinhasByteAByte) {
    TLogLigado log(true, true);
    // The clock is pinned, so every line prints the same time.
    TRelogio::Definir(Hora("2024-01-31T08:15:02.347"));
    const Exception erro(QStringLiteral("falhou"));
    const std::vector<CasoLinha> casos = {
        {"log", [] { oLog->GravarLog(TTipoLog::tlLog, "Bass.dll inicializada"); },
         "Log => 31/01/2024 08:15:02.347 => Bass.dll inicializada"},
        {"aviso", [] { oLog->GravarLog(TTipoLog::tlAviso, "cuidado"); },
         "Aviso => 31/01/2024 08:15:02.347 => cuidado"},
        {"erro sem nível", [] { oLog->GravarLog("quebrou"); }, "ERRO => 31/01/2024 08:15:02.347 => quebrou"},
        {"verbose", [] { oLog->GravarLog(TTipoLog::tlVerbose, "Banco de dados aberto."); },
         "31/01/2024 08:15:02.347 => Banco de dados aberto."},
        {"parâmetros",
         [] {
             oLog->GravarLog(TTipoLog::tlLog, "TObjPlayer.LerBanco => LogArquivo", {"0", "-1"});
         },
         "Log => 31/01/2024 08:15:02.347 => TObjPlayer.LerBanco => LogArquivo [0;-1;]"},
        {"parâmetros vazios", [] { oLog->GravarLog("x", QStringList{}); },
         "ERRO => 31/01/2024 08:15:02.347 => x []"},
        {"exceção", [&] { oLog->GravarLog(erro, "TClasse.Metodo"); },
         "ERRO => 31/01/2024 08:15:02.347 => ERRO => TClasse.Metodo => Exception => falhou"},
        {"exceção da biblioteca", [] { oLog->GravarLog(std::runtime_error("sem memória"), "M"); },
         "ERRO => 31/01/2024 08:15:02.347 => ERRO => M => std::runtime_error => sem memória"},
    };
    // The expected text grows case by case and the file is reread after each write, so each entry
    // must be on disk as soon as GravarLog returns, after a single BOM.
    QByteArray esperado = BOM;
    for (const CasoLinha& c : casos) {
        // ProximoCodigo only reads the code that the next entry will take; the write consumes it.
        const qint32 codigo = TLogging::ProximoCodigo();
        c.gravar();
        // Every line ends in CRLF; a verbose entry carries no level word, and an empty parameter
        // list still prints " []".
        esperado += (QString::number(codigo) + " => " + c.esperado).toUtf8() + "\r\n";
        EXPECT_EQ(TPastaPrograma::LerArquivo(ArquivoDia("20240131")), esperado) << c.nome;
    }
}

TEST_F(Logging, VerboseDesligadoNaoDeixaRastro) {
    TLogLigado log(true, false);
    // A verbose entry dropped while verbose is off consumes no code, so the next code is
    // unchanged.
    const qint32 codigo = TLogging::ProximoCodigo();
    oLog->GravarLog(TTipoLog::tlVerbose, "detalhe");
    oLog->GravarLog(TTipoLog::tlVerbose, "detalhe", {"a"});
    EXPECT_EQ(TLogging::ProximoCodigo(), codigo);
    // Counted by content: entries of earlier tests may age out of memory meanwhile.
    for (const TLogIndividual& e : oLog->CopiaMemoria())
        EXPECT_FALSE(e.Mensagem().startsWith("detalhe")) << e.Linha().toStdString();
    // With nothing written, the day file is never created.
    EXPECT_FALSE(QFile::exists(oLog->NomeArquivo()));
}

TEST_F(Logging, ComArquivoDesligadoSoOsDoisFormatosDeErroChegamAoArquivo) {
    // With file writing off, only an explicit tlErro entry with parameters and an exception entry
    // are written at once; the level-less error with parameters, plain errors, logs and warnings
    // stay in memory.
    TLogLigado log(false, true);
    TRelogio::Definir(Hora("2024-03-01T10:00:00.000"));
    oLog->GravarLog(TTipoLog::tlLog, "nao1");
    oLog->GravarLog(TTipoLog::tlErro, "nao2");
    oLog->GravarLog("nao3");
    oLog->GravarLog("nao4", {"p"});
    oLog->GravarLog(TTipoLog::tlAviso, "nao5", {"p"});
    oLog->GravarLog(TTipoLog::tlErro, "sim1", {"p"});
    oLog->GravarLog(Exception("e"), "sim2");
    const QString texto = QString::fromUtf8(TPastaPrograma::LerArquivo(ArquivoDia("20240301")));
    EXPECT_FALSE(texto.contains("nao"));
    EXPECT_TRUE(texto.contains("sim1 [p;]"));
    EXPECT_TRUE(texto.contains("sim2"));
    // Two CRLFs means exactly the sim1 and sim2 lines.
    EXPECT_EQ(texto.count("\r\n"), 2);

    // The memory list holds everything and reaches the file through GravarLogDisco: each line once,
    // those already written included.
    oLog->GravarLogDisco();
    const QString depois = QString::fromUtf8(TPastaPrograma::LerArquivo(ArquivoDia("20240301")));
    for (const char* m : {"nao1", "nao2", "nao3", "nao4", "nao5", "sim1", "sim2"})
        EXPECT_EQ(depois.count(m), 1) << m;
    // After the flush the memory list is empty.
    EXPECT_EQ(oLog->QuantidadeMemoria(), 0);
}

TEST_F(Logging, MeiaNoiteMudaDeArquivoECodigosContinuam) {
    // The clock crosses midnight between two writes: each entry goes to the file of its own date,
    // and codes run on from one file to the next, codigo then codigo + 1.
    TLogLigado log(true, false);
    TRelogio::Definir(Hora("2024-01-31T23:59:59.999"));
    const qint32 codigo = TLogging::ProximoCodigo();
    oLog->GravarLog(TTipoLog::tlLog, "antes");
    TRelogio::Definir(Hora("2024-02-01T00:00:00.001"));
    oLog->GravarLog(TTipoLog::tlLog, "depois");
    EXPECT_EQ(TPastaPrograma::LerArquivo(ArquivoDia("20240131")),
              BOM + QByteArray::number(codigo) + " => Log => 31/01/2024 23:59:59.999 => antes\r\n");
    EXPECT_EQ(TPastaPrograma::LerArquivo(ArquivoDia("20240201")),
              BOM + QByteArray::number(codigo + 1) + " => Log => 01/02/2024 00:00:00.001 => depois\r\n");
}

// The age limit, worked through: an entry from 08:00:00.000 is gone at 14:00:00.000, exactly six
// hours later, while one a millisecond younger survives until 14:00:00.001.
TEST_F(Logging, MemoriaGuardaSeisHoras) {
    TLogLigado log(false, false);
    oLog->GravarLogDisco(); // start from an empty list
    TRelogio::Definir(Hora("2024-05-10T08:00:00.000"));
    oLog->GravarLog(TTipoLog::tlLog, "velha");
    TRelogio::Definir(Hora("2024-05-10T08:00:00.001"));
    oLog->GravarLog(TTipoLog::tlLog, "nova");
    TRelogio::Definir(Hora("2024-05-10T14:00:00.000"));
    // LimparLog prunes by the clock's current time.
    oLog->LimparLog();
    const QList<TLogIndividual> memoria = oLog->CopiaMemoria();
    ASSERT_EQ(memoria.size(), 1);
    EXPECT_EQ(memoria[0].Mensagem(), "nova");
    TRelogio::Definir(Hora("2024-05-10T14:00:00.001"));
    oLog->LimparLog();
    EXPECT_EQ(oLog->QuantidadeMemoria(), 0);
}

// The first flush empties what earlier tests left; after the file is removed, flushing an empty
// list still recreates it holding only BOM.
TEST_F(Logging, GravarLogDiscoComListaVaziaCriaArquivoComBOM) {
    TLogLigado log(false, false);
    TRelogio::Definir(Hora("2024-06-01T12:00:00.000"));
    oLog->GravarLogDisco();
    QFile::remove(ArquivoDia("20240601"));
    oLog->GravarLogDisco();
    EXPECT_EQ(TPastaPrograma::LerArquivo(ArquivoDia("20240601")), BOM);
}

TEST_F(Logging, ArquivoQueNaoAbreUsaNomeAlternativo) {
    TLogLigado log(true, false);
    TRelogio::Definir(Hora("2024-07-02T09:08:07.006"));
    // With a folder in the day file's place, the entry goes to a file named from the full time
    // down to milliseconds: 09:08:07.006 gives log20240702090807006.txt.
    QDir().mkpath(ArquivoDia("20240702")); // a folder where the day file should be
    const qint32 codigo = TLogging::ProximoCodigo();
    oLog->GravarLog(TTipoLog::tlLog, "desviada");
    EXPECT_EQ(TPastaPrograma::LerArquivo(pasta.Caminho() + "Log/log20240702090807006.txt"),
              BOM + QByteArray::number(codigo) + " => Log => 02/07/2024 09:08:07.006 => desviada\r\n");
}

// A file named Log blocks the folder, so nothing reaches disk, and GravarLogDisco keeps the list
// instead of clearing it.
TEST_F(Logging, PastaDeLogImpossivelDeixaOLogEmMemoria) {
    TLogLigado log(true, false);
    TPastaPrograma::EscreverArquivo(pasta.Caminho() + "Log", "não é uma pasta");
    oLog->GravarLog(TTipoLog::tlLog, "ainda em memória");
    oLog->GravarLogDisco(); // cannot open: the list stays
    const QList<TLogIndividual> memoria = oLog->CopiaMemoria();
    ASSERT_FALSE(memoria.isEmpty());
    EXPECT_EQ(memoria.last().Mensagem(), "ainda em memória");
}

// 50 failing writes within one minute print a single stderr line; after 61 s the next warning
// carries the count of failures, while every entry stays in memory.
TEST_F(Logging, ArquivoImpossivelDeGravarEhAvisadoNaSaidaDeErroUmaVezPorMinuto) {
    TLogLigado log(true, false);
    TRelogio::Definir(Hora("2024-08-01T10:00:00.000"));
    TPastaPrograma::EscreverArquivo(pasta.Caminho() + "Log", "não é uma pasta");
    const auto gravar = [](int vezes) {
        ::testing::internal::CaptureStderr();
        for (int i = 0; i < vezes; ++i)
            oLog->GravarLog(TTipoLog::tlLog, "linha");
        return QString::fromStdString(::testing::internal::GetCapturedStderr());
    };
    const QString primeira = gravar(50);
    EXPECT_EQ(primeira.count("\n"), 1) << primeira.toStdString();
    EXPECT_TRUE(primeira.startsWith("Ambiqa: não foi possível gravar o log em " + pasta.Caminho() + "Log/"))
        << primeira.toStdString();
    // 61 seconds go past the one-minute spacing of the warnings.
    TRelogio::Avancar(61000);
    const QString depois = gravar(1);
    EXPECT_TRUE(depois.contains("(50 vezes desde o último aviso)")) << depois.toStdString();
    EXPECT_EQ(oLog->QuantidadeMemoria(), 51); // nothing is lost from memory
}

// TLogSilencio holds back entries from its own thread; entries from other threads and from
// TLogLimitado go through at once. Leaving scope without Liberar drops what it held, since
// "calada" never shows up, while Liberar writes the held entries after those that passed
// meanwhile.
TEST_F(Logging, SilencioRetemAsLinhasDaPropriaThreadEOLimitadoPassa) {
    TLogLigado log(true, true);
    TRelogio::Definir(Hora("2024-08-02T10:00:00.000"));
    TLogLimitado limite;
    const auto mensagens = [] {
        QStringList r;
        for (const TLogIndividual& e : oLog->CopiaMemoria())
            r << e.Mensagem();
        return r;
    };
    {
        TLogSilencio silencio;
        oLog->GravarLog(TTipoLog::tlLog, "calada");
        oLog->GravarLog(Exception("e"), "calada também");
        // Another thread is not silenced: its entry reaches memory while the silence is active.
        std::thread([] { oLog->GravarLog(TTipoLog::tlLog, "outra thread"); }).join();
        limite.GravarLog(TTipoLog::tlErro, "causa", {"x"});
        EXPECT_TRUE(TLogSilencio::Ativo());
    }
    EXPECT_FALSE(TLogSilencio::Ativo());
    EXPECT_EQ(mensagens(), (QStringList{"outra thread", "causa [x;]"}));
    // Released: what was held is written, in order, after what went through meanwhile.
    {
        TLogSilencio silencio;
        oLog->GravarLog(TTipoLog::tlLog, "retida 1");
        limite.GravarLog(TTipoLog::tlErro, "nova causa");
        oLog->GravarLog(TTipoLog::tlAviso, "retida 2");
        silencio.Liberar();
        EXPECT_FALSE(TLogSilencio::Ativo());
        oLog->GravarLog(TTipoLog::tlLog, "depois");
    }
    // mid(2) skips the two entries left by the first block.
    EXPECT_EQ(mensagens().mid(2), (QStringList{"nova causa", "retida 1", "retida 2", "depois"}));
    const QString arquivo = QString::fromUtf8(TPastaPrograma::LerArquivo(ArquivoDia("20240802")));
    EXPECT_TRUE(arquivo.contains("Aviso => 02/08/2024 10:00:00.000 => retida 2")) << arquivo.toStdString();
    EXPECT_FALSE(arquivo.contains("calada"));
}

// 86400 seconds at two occurrences a second give 172800: the first line counts 1, each of the 1439
// minute lines counts 120, and the closing line counts the 119 left, 1 + 1439 × 120 + 119 =
// 172800.
TEST_F(Logging, FalhaDuradouraUmaLinhaEDepoisUmaPorMinutoComAContagem) {
    TLogLigado log(true, false);
    TRelogio::Definir(Hora("2024-08-03T10:00:00.000"));
    TLogLimitado limite;
    const Exception erro("disco cheio");
    // A day of the same fault, twice a second, with another fault for a moment in between.
    for (int segundo = 0; segundo < 24 * 3600; ++segundo) {
        limite.GravarLog(erro, "TClasse.Metodo");
        if (segundo == 90 || segundo == 91) // the values are not part of the fault's identity
            limite.GravarLog(TTipoLog::tlErro, "outra causa", {QString::number(segundo)});
        TRelogio::Avancar(500);
        limite.GravarLog(erro, "TClasse.Metodo");
        TRelogio::Avancar(500);
    }
    // Encerrar closes the fault named by its exception key and writes a warning with the count not
    // yet reported.
    limite.Encerrar(TLogLimitado::ChaveExcecao(erro, "TClasse.Metodo"), "TClasse.Metodo => Normalizado");
    // The loop runs a whole day past the start, so both day files are read.
    const QByteArray texto = TPastaPrograma::LerArquivo(ArquivoDia("20240803")) +
                             TPastaPrograma::LerArquivo(ArquivoDia("20240804"));
    const QStringList linhas = QString::fromUtf8(texto).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(linhas.size(), 1 + 1439 + 1 + 1); // the first, one a minute, the other fault, the end
    // With one line a minute, a whole day stays under 300 KiB.
    EXPECT_LT(texto.size(), 300 * 1024);
    EXPECT_TRUE(linhas[0].endsWith("=> ERRO => TClasse.Metodo => Exception => disco cheio"))
        << linhas[0].toStdString();
    // The first repeat stands for the 119 occurrences of the minute after the first line.
    EXPECT_TRUE(linhas[1].endsWith("ERRO => TClasse.Metodo => Exception => disco cheio => Repetido desde a "
                                   "última linha [120;]"))
        << linhas[1].toStdString();
    EXPECT_TRUE(linhas[2].endsWith("outra causa [90;]")) << linhas[2].toStdString();
    EXPECT_TRUE(linhas.last().contains("Aviso => ")) << linhas.last().toStdString();
    EXPECT_TRUE(linhas.last().endsWith("TClasse.Metodo => Normalizado [119;]"))
        << linhas.last().toStdString();

    // A clock set back does not silence the fault until it catches up.
    TRelogio::Definir(Hora("2024-08-05T10:00:00.000"));
    // GravarLog returns whether the entry was written.
    EXPECT_TRUE(limite.GravarLog(TTipoLog::tlErro, "volta"));
    TRelogio::Definir(Hora("2024-08-05T09:00:00.000"));
    // After the clock goes back an hour, the same key writes once more, and only the next call is
    // held back.
    EXPECT_TRUE(limite.GravarLog(TTipoLog::tlErro, "volta"));
    EXPECT_FALSE(limite.GravarLog(TTipoLog::tlErro, "volta"));
}

// Secret names are found by fragment and regardless of case ("DC_TOKEN", "Password"), but "sig"
// alone is not one while "sig_signature" is.
TEST(NomesDeSegredo, TokensSenhasEAssinaturas) {
    const std::vector<std::pair<const char*, bool>> casos = {
        {"dc_token_acesso", true},  {"dc_token_refresh", true},
        {"DC_TOKEN", true},         {"senha", true},
        {"nm_senha_usuario", true}, {"Password", true},
        {"assinatura", true},       {"sig_signature", true},
        {"client_secret", true},    {"segredo", true},
        {"cd_player", false},       {"nm_usuario", false},
        {"dc_email", false},        {"sig", false},
    };
    for (const auto& [nome, segredo] : casos) {
        EXPECT_EQ(NomeDeSegredo(nome), segredo) << nome;
        // ValorParaLog replaces a secret's value with "***" and passes other values unchanged.
        EXPECT_EQ(ValorParaLog(nome, "valor"), segredo ? "***" : "valor") << nome;
    }
}

// 8 threads × 300 lines, each with 40 two-byte characters: every line must match the whole
// pattern, CR included, so interleaved writes would break lines, and 2400 distinct codes with
// ProximoCodigo advanced by 2400 show that none is lost or repeated.
TEST_F(Logging, MuitasThreadsNaoPerdemNemMisturamLinhas) {
    TLogLigado log(true, false);
    // Real time, so the run may cross midnight; hence every .txt file is read and each BOM
    // removed.
    TRelogio::Liberar();
    constexpr int threads = 8, linhas = 300;
    const qint32 primeiro = TLogging::ProximoCodigo();
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; ++t)
        ts.emplace_back([t] {
            for (int i = 0; i < linhas; ++i)
                oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("thread %1 linha %2 ").arg(t).arg(i) +
                                                     QString(40, QChar(u'é')));
        });
    for (auto& t : ts)
        t.join();
    QByteArray tudo;
    for (const QFileInfo& f : QDir(pasta.Caminho() + "Log").entryInfoList({"*.txt"}, QDir::Files))
        tudo += TPastaPrograma::LerArquivo(f.absoluteFilePath()).replace(BOM, "");
    const QList<QByteArray> partes = tudo.split('\n');
    const QRegularExpression forma(
        QStringLiteral(R"(^(\d+) => Log => [\d/]+ [\d:.]+ => thread \d linha \d+ é{40}\r$)"));
    QSet<int> codigos;
    int validas = 0;
    for (const QByteArray& p : partes) {
        if (p.isEmpty())
            continue;
        const auto m = forma.match(QString::fromUtf8(p));
        ASSERT_TRUE(m.hasMatch()) << p.toStdString();
        codigos.insert(m.captured(1).toInt());
        ++validas;
    }
    EXPECT_EQ(validas, threads * linhas);
    EXPECT_EQ(codigos.size(), threads * linhas);
    EXPECT_EQ(TLogging::ProximoCodigo(), primeiro + threads * linhas);
}

// Only top-level files changed within the last eight days are copied: 7 days 23 hours qualifies, 8
// days and a minute does not, and the subfolder is ignored.
TEST_F(Logging, BackupCopiaRelatoriosEArquivosRecentes) {
    TRelogio::Liberar();
    const QString log = pasta.Caminho() + "Log/";
    const QString destino = pasta.Caminho() + "backup";
    QDir().mkpath(destino);
    const QDateTime agora = QDateTime::currentDateTime();
    struct Caso {
        const char* nome;
        qint64 idadeSegundos;
        bool copiado;
    };
    const std::vector<Caso> casos = {
        {"log_hoje.txt", 60, true},
        {"log_7d23h.txt", (7 * 24 + 23) * 3600, true},
        {"log_8d.txt", 8 * 24 * 3600 + 60, false},
    };
    for (const Caso& c : casos) {
        TPastaPrograma::EscreverArquivo(log + c.nome, "x");
        QFile f(log + c.nome);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.setFileTime(agora.addSecs(-c.idadeSegundos), QFileDevice::FileModificationTime);
    }
    TPastaPrograma::EscreverArquivo(log + "sub/dentro.txt", "x");
    // The .mad file is copied over an existing one, whereas a log already at the destination is
    // kept.
    TPastaPrograma::EscreverArquivo(log + "Ambiqa.mad", "novo");
    TPastaPrograma::EscreverArquivo(destino + "/Ambiqa.mad", "velho");
    TPastaPrograma::EscreverArquivo(destino + "/log_hoje.txt", "já estava");

    oLog->FazerBackupLog(destino);
    for (const Caso& c : casos)
        EXPECT_EQ(QFile::exists(destino + "/" + c.nome), c.copiado) << c.nome;
    EXPECT_FALSE(QFile::exists(destino + "/dentro.txt"));
    EXPECT_EQ(TPastaPrograma::LerArquivo(destino + "/Ambiqa.mad"), "novo");
    EXPECT_EQ(TPastaPrograma::LerArquivo(destino + "/log_hoje.txt"), "já estava");
}

} // namespace
