// What the runs clean up: every backup copy, log files and sent activities by their age in whole
// 24-hour periods, UTC against UTC, whatever the local zone and its daylight-saving changes.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>

#include "BancoTeste.h"
#include "Constantes.h"
#include "FusoTeste.h"
#include "TObjLimpeza.h"
#include "TRelogio.h"
#include "TThrdLimparAtividade.h"

namespace {

// The program's clock at a fixed instant for one test.
class TRelogioFixo {
public:
    // Runs the program's cleanup routines on a test database and on files with chosen modification
    // times, then checks what remains. TRelogioFixo pins the program clock from its construction
    // to its destruction, so every age is measured from a known instant. Each test builds its
    // fixtures, makes one cleanup call, and only then inspects the folder or the table.
    explicit TRelogioFixo(const QDateTime& instante) { TRelogio::Definir(instante); }
    ~TRelogioFixo() { TRelogio::Liberar(); }
};

// Sets both the access and the modification time to msEpoca, split into seconds and nanoseconds:
// 1711972800123 ms gives 1711972800 s and 123000000 ns. AT_SYMLINK_NOFOLLOW changes the link
// itself, not its target.
void Modificado(const QString& arquivo, qint64 msEpoca) {
    const struct timespec tempos[2] = {{msEpoca / 1000, (msEpoca % 1000) * 1000000},
                                       {msEpoca / 1000, (msEpoca % 1000) * 1000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(arquivo).constData(), tempos, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(Limpeza, TodaCopiaDeBancoSaiEONaoCopiaFica) {
    TBancoTeste banco;
    QTemporaryDir fora;
    const QString data = constPastaExe() + constNomePastaData;
    for (const char* nome : {"BDLocal20240101120000.backup", "BDLocal.backup", "velho.BACKUP ", "nota.txt",
                             "BDLOCAL.DB", "BDLocal.backup-parcial"})
        TPastaPrograma::EscreverArquivo(data + nome, "x");
    // A directory and a symbolic link are both named like copies, and the link points outside the
    // data folder. Both are expected to stay.
    QDir().mkpath(data + "pasta.backup");
    TPastaPrograma::EscreverArquivo(fora.filePath("alvo.backup"), "de fora");
    ASSERT_EQ(::symlink(QFile::encodeName(fora.filePath("alvo.backup")).constData(),
                        QFile::encodeName(data + "link.backup").constData()),
              0);

    TObjLimpeza::ExecutarLimpeza();

    // System also lists a symbolic link whose target is gone, so the link shows up here whatever
    // happened to alvo.backup.
    QStringList ficaram = QDir(data).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    // Sorting by code point puts BDLOCAL.DB before BDLocal, as in the expected list. The three
    // names that go include "velho.BACKUP ", with upper case and a trailing space. BDLocal.db is
    // not written above, yet it must be present.
    ficaram.sort();
    EXPECT_EQ(ficaram, (QStringList{"BDLOCAL.DB", "BDLocal.backup-parcial", "BDLocal.db", "link.backup",
                                    "nota.txt", "pasta.backup"}));
    EXPECT_TRUE(QFileInfo::exists(fora.filePath("alvo.backup")));
    // The database is still the database.
    EXPECT_EQ(banco.Contar("tb_player"), 1);
}

TEST(Limpeza, LogsMaisVelhosQueQuatorzeDiasInteirosEmUTC) {
    // Central Europe, the day after clocks went forward: local wall-clock arithmetic would count
    // 14 days and 23 hours 30 minutes as 15 days.
    TFusoTeste fuso("CET-1CEST,M3.5.0,M10.5.0/3");
    const QDateTime agora(QDate(2024, 4, 1), QTime(12, 0), Qt::UTC);
    TRelogioFixo relogio(agora);
    TBancoTeste banco;
    const QString log = constPastaExe() + constNomePastaLogs;
    QDir().mkpath(log);
    constexpr qint64 minuto = 60 * 1000, hora = 60 * minuto, dia = 24 * hora;
    // A .txt log goes only once it is past 14 whole days: exactly 14 days stays, while 15 days and
    // 1 minute goes. MAIUSCULO.TXT goes, so the extension matches in any case. outro.log stays
    // even at 30 days.
    const struct {
        const char* nome;
        qint64 idadeMs;
        bool apagado;
    } casos[] = {
        {"log20240317.txt", 15 * dia + minuto, true},
        {"atravessa.txt", 14 * dia + 23 * hora + 30 * minuto, false},
        {"quatorze.txt", 14 * dia, false},
        {"hoje.txt", hora, false},
        {"MAIUSCULO.TXT", 30 * dia, true},
        {"outro.log", 30 * dia, false},
    };
    for (const auto& c : casos) {
        TPastaPrograma::EscreverArquivo(log + c.nome, "linha\r\n");
        // The file is backdated only after it is written, because writing sets the modification
        // time to now.
        Modificado(log + c.nome, agora.toMSecsSinceEpoch() - c.idadeMs);
    }

    TObjLimpeza::LimparLogs();

    for (const auto& c : casos)
        EXPECT_EQ(QFileInfo::exists(log + c.nome), !c.apagado) << c.nome;
}

TEST(Limpeza, AtividadesEnviadasDeSeteDiasInteirosNaSuaPropriaThread) {
    // Three hours behind UTC: a limit taken from local time would be three hours off.
    TFusoTeste fuso("BRT3");
    // Local time here is 2024-06-09 22:30. Sent activity 4 is executed at 2024-06-03 01:30:00. A
    // limit taken from local time, 2024-06-02 22:30, would keep it, while its expected deletion
    // needs the UTC limit of 2024-06-03 01:30.
    const QDateTime agora(QDate(2024, 6, 10), QTime(1, 30), Qt::UTC);
    TRelogioFixo relogio(agora);
    TBancoTeste banco(7);
    TBancoTeste::InserirPlayer(banco.BD(), 8, QStringLiteral("outro"), false);
    // Only sent rows of player 7 aged at least 7 days go. Exactly 7 days (4) is deleted, unlike
    // the log rule. The row 60 s short (2), the unsent row (3) and player 8's row (5) stay.
    const struct {
        int player;
        int codigo;
        qint64 idadeS;
        bool enviada;
        bool apagada;
    } casos[] = {
        {7, 1, 7 * 86400 + 1, true, true}, {7, 2, 7 * 86400 - 60, true, false},
        {7, 3, 30 * 86400, false, false},  {7, 4, 7 * 86400, true, true},
        {8, 5, 30 * 86400, true, false},
    };
    for (const auto& c : casos) {
        TFDQuery q("insert into tb_atividade (cd_player, cd_atividade, cd_tipo_atividade, dt_execucao, "
                   "id_sincronizado, dt_sincronizacao) values (:p, :c, 1, :e, :s, :d)");
        q.Param("p", c.player)
            .Param("c", c.codigo)
            .Param("e", agora.addSecs(-c.idadeS).toString("yyyy-MM-dd HH:mm:ss"))
            .Param("s", c.enviada)
            .Param("d", c.enviada ? TBDValor(agora.toString("yyyy-MM-dd HH:mm:ss")) : TBDValor());
        banco.BD().ExecutarSql(q);
    }

    QThreadPool pool;
    pool.start(new TThrdLimparAtividade(7));
    // The wait lasts at most 30 s; a time-out stops the test before any row is counted.
    ASSERT_TRUE(pool.waitForDone(30000));

    for (const auto& c : casos)
        EXPECT_EQ(banco.BD()
                      .ObterValor(TFDQuery("select count(*) from tb_atividade where cd_atividade = :c")
                                      .Param("c", c.codigo))
                      .AsInteger(),
                  c.apagada ? 0 : 1)
            << c.codigo;
}

} // namespace
