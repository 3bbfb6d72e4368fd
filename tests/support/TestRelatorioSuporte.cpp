/*
 * Drives whole support reports against the test service and checks what they send and leave
 * behind. `TAmbienteRelatorio` plants a logged-in player's secrets in the database, the log
 * folder, the crash report and the memory log. Each test then points the report's temporary folder
 * at a fresh one, starts a report, waits for the support thread and reads back the e-mail, the ZIP
 * attachment and the database copy inside it. The checks cover five cases: masking, retry of a
 * remotely requested report, bad log files, a bad temporary folder or a locked database, and
 * concurrency and shutdown. Every test ends by requiring that the temporary folder holds nothing.
 */
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>

#include "ApiTeste.h"
#include "Constantes.h"
#include "MarcaLog.h"
#include "RelatorioTeste.h"
#include "TLogging.h"
#include "TObjPlayer.h"
#include "TObjSuporte.h"
#include "TObjUploadRelatorio.h"
#include "TRelogio.h"
#include "TSQLiteHandle.h"
#include "TThrdSuporte.h"

namespace {

// The login password; it is also written into a log line's form data, so the report must mask it
// there.
const QString constSenha = QStringLiteral("Senha-Forte-9081");
// The `sig` value planted in download URLs, both in a log file and in a database text column.
const QString constAssinatura = QStringLiteral("AssinaturaDoBlob7788");
// The one log line a failed report writes; tests count it to tell a clean run (zero) from a failed
// one (exactly one).
const QString constErroRelatorio =
    QStringLiteral("ERRO => TObjSuporte.GerarRelatorioSuporte => Erro na geração");

// A logged-in player whose secrets lie everywhere a careless report would pick them up: both
// tokens in the database (and an older pair), the password, the client secret and a download
// signature in log files, in the crash report, in the memory log and in a text column.
class TAmbienteRelatorio {
public:
    // Logging in through the API helper as "loja" with the planted password makes the current
    // token pair the session's own.
    TAmbienteRelatorio() : api(true, QStringLiteral("loja"), constSenha) {
        acesso = oParametros->GetTokenAcesso();
        refresh = oParametros->GetTokenRefresh();
        // A second login at the service yields another token pair, kept as the "older" one and
        // planted only in `tb_confirmando_email` and a log line.
        const auto antigos = api.Servico().Login(QStringLiteral("loja"), constSenha);
        acessoAntigo = antigos.acesso;
        refreshAntigo = antigos.refresh;
        api.BD().ExecutarSql(TFDQuery("insert into tb_confirmando_email (nm_usuario, dc_token_acesso, "
                                      "dc_token_refresh) values ('loja', :a, :r)")
                                 .Param("a", acessoAntigo)
                                 .Param("r", refreshAntigo));
        // One text column mixes a Bearer token, a URL signature and a bare refresh token, so
        // masking has to work inside free text in the database copy.
        api.BD().ExecutarSql(TFDQuery("insert into tb_versao_erro_log (cd_versao, cd_versao_app, dt_erro, "
                                      "dc_mensagem_erro) values (1, '1.0', date('now'), :m)")
                                 .Param("m", "falhou com Bearer " + acesso + " em https://blob/x?sv=1&sig=" +
                                                 constAssinatura + " e o texto solto " + refresh));

        // The log folder is created under the executable's folder; every file written below lands
        // there for the report to pick from.
        const QString pasta = constPastaExe() + constNomePastaLogs;
        QDir().mkpath(pasta);
        const QByteArray linhas =
            ("1 => Log => 01/01/2024 10:00:00.000 => resposta {\"access_token\":\"" + acesso +
             "\",\"refresh_token\":\"" + refresh + "\",\"token_type\":\"bearer\"}\r\n" +
             "2 => ERRO => 01/01/2024 10:00:01.000 => form password=" + constSenha +
             "&client_secret=" + TParametros::GetClientSecret() + "\r\n" +
             "3 => 01/01/2024 10:00:02.000 => GET https://blob/a.qbf?sv=1&sig=" + constAssinatura +
             "\r\n4 => Log => 01/01/2024 10:00:03.000 => solto " + acessoAntigo + " " + refreshAntigo +
             "\r\n5 => Log => 01/01/2024 10:00:04.000 => linha comum\r\n")
                .toUtf8();
        const QDateTime agora = QDateTime::currentDateTime();
        for (const auto& [dias, horas] : {std::pair{0, 0}, {3, 0}, {7, 23}, {9, 0}}) {
            // Age is days*24+hours hours plus one extra minute. For example (7, 23) gives
            // -(168+23)*3600-60 = -687660 s, 7 days 23 h 1 min ago, which is still expected in the
            // report. (9, 0) gives 9 days and a minute and is expected to be left out.
            const QDateTime quando = dias == 0 ? agora : agora.addSecs(-(dias * 24 + horas) * 3600LL - 60);
            const QString nome = TLogging::NomeArquivoDia(pasta, quando);
            // Only the excluded nine-day file gets the "ARQUIVO-ANTIGO" first line, so its
            // contents could be told apart if it ever showed up.
            TPastaPrograma::EscreverArquivo(nome, dias > 7 ? "ARQUIVO-ANTIGO\r\n" + linhas : linhas);
            QFile f(nome);
            // The file is opened because `QFileDevice::setFileTime` only works on an open file;
            // the modification time then matches the age in the name.
            f.open(QIODevice::ReadWrite);
            f.setFileTime(quando, QFileDevice::FileModificationTime);
            (dias <= 7 ? incluidos : excluidos) << QFileInfo(nome).fileName();
        }
        TPastaPrograma::EscreverArquivo(
            pasta + "Ambiqa.mad", "==== Relatório de falha ====\nExceção: Bearer " + acesso.toUtf8() + "\n");
        // The expected ZIP members are the three recent daily logs, the crash report and the
        // database backup, in that order. Today's log comes first because the loop starts with 0
        // days.
        incluidos << "Ambiqa.mad" << TObjSuporte::constNomeBackup;
        // Only in memory (the log file switch is off): the report writes it out first.
        oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("na memória ") + acesso);
    }

    // Seven values, every one of which must be absent from the raw ZIP, each member and the e-mail
    // body.
    QStringList Segredos() const {
        return {acesso,         refresh,    acessoAntigo,
                refreshAntigo,  constSenha, TParametros::GetClientSecret(),
                constAssinatura};
    }

    // `api` is declared first, so it is built before the constructor body reads `oParametros` and
    // the database through it.
    TApiTeste api;
    QString acesso, refresh, acessoAntigo, refreshAntigo;
    QStringList incluidos, excluidos;
};

// Reads a plain database file (the report's copy) with the database layer's own handle.
struct TCopiaBanco {
    // Writes the bytes to a file of its own and opens it, so SQL checks run against exactly what
    // the report packed.
    explicit TCopiaBanco(const QByteArray& bytes) {
        arquivo = dir.filePath("copia.db");
        TPastaPrograma::EscreverArquivo(arquivo, bytes);
        h.Abrir(arquivo, false, false);
    }
    // Declaration order matters: `dir` exists before `arquivo` is built from it, and `h` is
    // destroyed before `dir`, so the handle closes before the folder is removed.
    QTemporaryDir dir;
    QString arquivo;
    bdsqlite::THandle h;
};

// The report the service asks for, as the program installs it.
class TGeradorPrograma {
public:
    // Installs a generator that maps the `remoto` flag to `trRemoto` or `trBotao` and starts an
    // asynchronous report, passing the acceptance callback on. The previous generator is kept for
    // restoring.
    TGeradorPrograma()
        : anterior(TObjPlayer::DefinirGeradorRelatorio([](const QString& texto, bool remoto,
                                                          TObjPlayer::TAoAceitar ao) {
              return TObjSuporte::GerarRelatorioSuporteAsync(
                  texto, true, remoto ? TTipoRelatorio::trRemoto : TTipoRelatorio::trBotao, std::move(ao));
          })) {}
    // Restores the generator that was in place, so later tests see the program's original setting.
    ~TGeradorPrograma() { TObjPlayer::DefinirGeradorRelatorio(anterior); }

private:
    TObjPlayer::TGeradorRelatorio anterior;
};

TEST(RelatorioSuporte, UmEmailComBancoELogsDosUltimosDiasSemNenhumSegredo) {
    TAmbienteRelatorio amb;
    TPastaRelatorioTeste temporaria;
    TMarcaLog marca;
    // Returns true once the button report has been started on the support thread; the work itself
    // runs there.
    ASSERT_TRUE(TObjSuporte::GerarRelatorioSuporteAsync("Envio de Relatório via botão de Suporte", true,
                                                        TTipoRelatorio::trBotao));
    // Waits up to 120 s for the support thread; without this wait the e-mail and folder checks
    // would race the report.
    ASSERT_TRUE(TThrdSuporte::Esperar(120000));
    EXPECT_FALSE(marca.Tem(constErroRelatorio)) << marca.Mensagens().join('\n').toStdString();

    const QJsonArray emails = Emails(amb.api.Servico());
    ASSERT_EQ(emails.size(), 1);
    const QJsonObject email = emails[0].toObject();
    // The subject is "TICKET Player: " plus the user name, " => " and a date-time in the form
    // yyyy-MM-dd hh:mm:ss.
    EXPECT_TRUE(QRegularExpression(R"(^TICKET Player: loja => \d{4}-\d\d-\d\d \d\d:\d\d:\d\d$)")
                    .match(email["dc_assunto"].toString())
                    .hasMatch())
        << email["dc_assunto"].toString().toStdString();
    const QString corpo = email["dc_corpo"].toString();
    // With `true` as the second argument, the body is the given text, CRLF, then a diagnostics
    // heading.
    EXPECT_TRUE(
        corpo.startsWith("Envio de Relatório via botão de Suporte\r\n==== Diagnóstico do programa ===="))
        << corpo.toStdString();
    EXPECT_EQ(email["id_formatar_html"].toString(), "false");

    const QString anexo = Anexo(email);
    QFile bruto(anexo);
    ASSERT_TRUE(bruto.open(QIODevice::ReadOnly));
    // The raw attachment is kept as well, so secrets are searched in the compressed bytes too and
    // not only in the unpacked members.
    const QByteArray bytesZip = bruto.readAll();
    // `LerZip` also expects every member to be deflated and fully readable, failing the test
    // otherwise.
    const auto membros = LerZip(anexo);
    QStringList nomes;
    for (const auto& [nome, dados] : membros)
        nomes << nome;
    nomes.sort();
    QStringList esperados = amb.incluidos;
    esperados.sort();
    // Comparing sorted names checks both that every expected file is present and that nothing
    // extra (such as the nine-day log) slipped in.
    EXPECT_EQ(nomes, esperados);

    // Every byte, compressed and unpacked, in both text encodings.
    for (const QString& segredo : amb.Segredos()) {
        EXPECT_EQ(OndeAparece(bytesZip, segredo), "") << "ZIP: " << segredo.toStdString();
        for (const auto& [nome, dados] : membros)
            EXPECT_EQ(OndeAparece(dados, segredo), "") << nome.toStdString() << ": " << segredo.toStdString();
    }
    EXPECT_EQ(OndeAparece(corpo.toUtf8(), amb.acesso), "");

    // What is masked still says what happened.
    const QByteArray hoje = membros.at(amb.incluidos.first());
    EXPECT_TRUE(hoje.contains("linha comum")) << hoje.toStdString();
    // Masking replaces only the value: the JSON key and quotes stay, so the line still shows a
    // token was received.
    EXPECT_TRUE(hoje.contains("\"access_token\":\"***\"")) << hoje.toStdString();
    // The line that existed only in memory reaches today's file, with its token replaced by ***.
    EXPECT_TRUE(hoje.contains("na memória ***")) << hoje.toStdString();
    // The report's own start line is in today's log, so the log was written out after the report
    // began.
    EXPECT_TRUE(hoje.contains("Iniciada geração de relatório de suporte"));

    TCopiaBanco copia(membros.at(TObjSuporte::constNomeBackup));
    EXPECT_EQ(copia.h.Texto("PRAGMA integrity_check"), "ok");
    // Only a row for this player with both token columns NULL counts, so a single leftover token
    // makes the count 0.
    EXPECT_EQ(copia.h.Inteiro(QStringLiteral("select count(*) from tb_player where cd_player = %1 and "
                                             "dc_token_acesso is null and dc_token_refresh is null")
                                  .arg(amb.api.CodigoPlayer())),
              1);
    EXPECT_EQ(copia.h.Texto("select nm_usuario from tb_player"), "loja");
    // In SQLite `||` with a NULL operand gives NULL, so "|" can only come out when both older
    // tokens were replaced by empty strings, not by NULL.
    EXPECT_EQ(copia.h.Texto("select dc_token_acesso || '|' || dc_token_refresh from tb_confirmando_email"),
              "|");
    EXPECT_TRUE(
        copia.h.Texto("select dc_mensagem_erro from tb_versao_erro_log").startsWith("falhou com Bearer ***"));

    // Nothing may remain in the temporary folder after a successful report.
    EXPECT_EQ(temporaria.Restos(), QStringList());
}

TEST(RelatorioSuporte, SemSessaoOAssuntoDizSemPlayer) {
    TBancoTeste banco(5, true, "quiosque");
    // While a session exists, the subject carries the session's user name.
    EXPECT_TRUE(TObjUploadRelatorio::Assunto().startsWith("TICKET Player: quiosque => "));
    LiberarSessaoCompartilhada();
    // After the shared session is released, the subject falls back to "SEM PLAYER".
    EXPECT_TRUE(TObjUploadRelatorio::Assunto().startsWith("TICKET Player: SEM PLAYER => "));
}

// The service's request: no acknowledgement while the upload is refused; the next run sends it.
TEST(RelatorioSuporte, PedidoDoServicoSoConfirmadoDepoisDoEnvioAceito) {
    TAmbienteRelatorio amb;
    TPastaRelatorioTeste temporaria;
    TGeradorPrograma gerador;
    TServicoTeste& servico = amb.api.Servico();
    const qint64 player = amb.api.Player().cdPlayer;
    // Reads the request flag as the service holds it.
    auto pedidoNoServico = [&] {
        return servico.Relatorio(player)["player"].toObject()["id_enviar_relatorio"].toInteger();
    };
    // Reads the same flag from the player's local row.
    auto pedidoNoBanco = [&] {
        return amb.api.BD()
            .ObterValor(TFDQuery("select id_enviar_relatorio from tb_player where cd_player = :p")
                            .Param("p", int(player)))
            .AsInteger();
    };
    // Each case makes one step of the upload fail once: the attachment with a status, the
    // attachment by a cut connection, or the e-mail with a status. The retry that follows is then
    // expected to get through.
    const struct {
        const char* nome;
        QJsonObject falha;
    } casos[] = {
        {"500 no anexo", {{"padrao", "email/anexo"}, {"tipo", "status"}, {"status", 500}, {"vezes", 1}}},
        {"conexão cortada no anexo",
         {{"padrao", "email/anexo"}, {"tipo", "corte"}, {"bytes", 0}, {"vezes", 1}}},
        {"500 no e-mail", {{"padrao", "envio-email"}, {"tipo", "status"}, {"status", 503}, {"vezes", 1}}},
    };
    // Running count of e-mails that went out; each case adds exactly one, on its retry.
    int enviados = 0;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // Sets the flag at the service before each case, since the previous case's successful
        // retry cleared it.
        servico.Admin("definir-player", {{"cdPlayer", player}, {"idEnviarRelatorio", true}});
        servico.Falha(c.falha);
        TMarcaLog marca;
        // A synchronization run pulls the flag and, through the generator installed above, starts
        // a remote report that meets the planted failure.
        TObjPlayer().Sincronizar(amb.api.BD());
        ASSERT_TRUE(TThrdSuporte::Esperar(120000));
        // A refused upload logs exactly one error line and sends nothing.
        EXPECT_EQ(marca.Com(constErroRelatorio).size(), 1) << marca.Mensagens().join('\n').toStdString();
        EXPECT_EQ(Emails(servico).size(), enviados);
        // The flag stays set both at the service and locally, so the request is not acknowledged
        // while unsent.
        EXPECT_EQ(pedidoNoServico(), 1);
        EXPECT_EQ(pedidoNoBanco(), 1);
        EXPECT_EQ(temporaria.Restos(), QStringList());

        // The next run, which does not pull the record again, sends it.
        TObjPlayer::RetomarPedidoRelatorio(amb.api.BD());
        ASSERT_TRUE(TThrdSuporte::Esperar(120000));
        ASSERT_EQ(Emails(servico).size(), ++enviados);
        EXPECT_TRUE(Emails(servico).last().toObject()["dc_corpo"].toString().startsWith(
            "Envio de Relatório Solicitado remotamente\r\n==== Diagnóstico do programa"));
        // Only after the e-mail is accepted is the flag cleared on both sides.
        EXPECT_EQ(pedidoNoServico(), 0);
        EXPECT_EQ(pedidoNoBanco(), 0);
        EXPECT_EQ(temporaria.Restos(), QStringList());
        // Answered: nothing more to do.
        TObjPlayer::RetomarPedidoRelatorio(amb.api.BD());
        ASSERT_TRUE(TThrdSuporte::Esperar(120000));
        EXPECT_EQ(Emails(servico).size(), enviados);
    }
}

// A log folder with a huge file, a file that cannot be read, a pipe and links to /etc: the report
// goes out without them (and says which), nothing of /etc in it.
TEST(RelatorioSuporte, ArquivosRuinsNaPastaDeLogsFicamDeForaEDitoPorque) {
    TAmbienteRelatorio amb;
    TPastaRelatorioTeste temporaria;
    const QString pasta = constPastaExe() + constNomePastaLogs;
    {
        // The file is built sparse, so the test needs no 2 GB of disk.
        QFile enorme(pasta + "enorme.txt"); // sparse: 2 GB on paper, nothing on disk
        ASSERT_TRUE(enorme.open(QIODevice::WriteOnly));
        enorme.write("inicio\r\n");
        // Resizing to 2^31 bytes = 2147483648 pads after the first 8 bytes without writing data.
        ASSERT_TRUE(enorme.resize(2LL * 1024 * 1024 * 1024));
        enorme.close();
        // Reopened in Append mode so the last line lands after the 2 GB mark. Its 34 bytes (CRLF,
        // 30 characters, CRLF) make the 2147483682 expected below.
        QFile fim(pasta + "enorme.txt");
        ASSERT_TRUE(fim.open(QIODevice::Append));
        fim.write("\r\nultima linha do arquivo enorme\r\n");
    }
    // Opening a FIFO for reading blocks until a writer appears, so the report must notice it is
    // not a regular file and skip it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pasta + "fila.txt").constData(), 0600), 0) << std::strerror(errno);
    // One link to a file and one to a directory outside the log folder; the report must follow
    // neither.
    ASSERT_TRUE(QFile::link("/etc/passwd", pasta + "passwd.txt"));
    ASSERT_TRUE(QFile::link("/etc", pasta + "etc"));
    TPastaPrograma::EscreverArquivo(pasta + "trancado.txt", "trancado");
    ::chmod(QFile::encodeName(pasta + "trancado.txt").constData(), 0); // only unreadable when not root

    TMarcaLog marca;
    ASSERT_TRUE(TObjSuporte::GerarRelatorioSuporteAsync("Envio de Relatório via botão de Suporte", true,
                                                        TTipoRelatorio::trBotao));
    ASSERT_TRUE(TThrdSuporte::Esperar(120000));
    const QJsonArray emails = Emails(amb.api.Servico());
    ASSERT_EQ(emails.size(), 1) << marca.Mensagens().join('\n').toStdString();
    const auto membros = LerZip(Anexo(emails[0].toObject()));
    ASSERT_TRUE(membros.count("enorme.txt"));
    const QByteArray& enorme = membros.at("enorme.txt");
    // Only a tail is packed, with a heading giving the full size, so the member stays under 4096
    // bytes yet keeps the last line.
    EXPECT_LT(enorme.size(), 4096);
    EXPECT_TRUE(enorme.startsWith("(arquivo de 2147483682 bytes: só os últimos"))
        << enorme.left(200).toStdString();
    EXPECT_TRUE(enorme.contains("ultima linha do arquivo enorme"));
    EXPECT_FALSE(membros.count("fila.txt"));
    EXPECT_FALSE(membros.count("passwd.txt"));
    // No member may hold a "root:" entry of `/etc/passwd`, whichever way a link might have been
    // followed.
    for (const auto& [nome, dados] : membros)
        EXPECT_FALSE(dados.contains("root:")) << nome.toStdString();
    // Mode 0 does not stop root from reading, so the unreadable-file case is only checked for
    // other users.
    if (::geteuid() != 0) {
        EXPECT_FALSE(membros.count("trancado.txt"));
    }

    const QString corpo = emails[0].toObject()["dc_corpo"].toString();
    EXPECT_TRUE(corpo.contains("Arquivos de log não incluídos: ")) << corpo.toStdString();
    // The body names each skipped file with its reason.
    EXPECT_TRUE(corpo.contains("fila.txt (não é um arquivo comum)"));
    EXPECT_TRUE(corpo.contains("passwd.txt (link simbólico)"));
    // Exactly one log line from the log-packing step reports the skipped files.
    EXPECT_EQ(marca.Com("TObjSuporte.CompactarLogs").size(), 1);
    EXPECT_EQ(temporaria.Restos(), QStringList());
}

// A small file system of its own (a tmpfs; the tests run as root), unmounted at the end.
class TDiscoPequeno {
public:
    // `montado` records whether the mount worked; the destructor and the tests rely on it.
    TDiscoPequeno(const QString& ponto, const char* opcoes) : caminho(ponto) {
        QDir().mkpath(ponto);
        montado = ::mount("tmpfs", QFile::encodeName(ponto).constData(), "tmpfs", 0, opcoes) == 0;
    }
    ~TDiscoPequeno() {
        if (montado)
            ::umount2(QFile::encodeName(caminho).constData(), MNT_DETACH);
    }
    bool Montado() const { return montado; }
    // Writes 4096-byte blocks until a write comes up short, which on a small tmpfs means it is
    // full. Unbuffered mode makes each failed write show at once; if the file cannot be opened it
    // does nothing.
    void Encher() {
        QFile f(caminho + "/enchimento");
        if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return;
        const QByteArray bloco(4096, 'x');
        while (f.write(bloco) == bloco.size()) {
        }
    }

private:
    QString caminho;
    bool montado = false;
};

// A temporary folder that is missing, read-only or full: one log line, nothing sent, nothing left.
TEST(RelatorioSuporte, PastaTemporariaRuimUmaLinhaNadaEnviadoNadaDeixado) {
    TAmbienteRelatorio amb;
    QTemporaryDir base;
    // A regular file named "arquivo" makes "arquivo/tmp" impossible to create, since its parent is
    // not a folder.
    TPastaPrograma::EscreverArquivo(base.filePath("arquivo"), "x");
    const struct {
        const char* nome;
        QString pasta;
        const char* montagem; // a tmpfs with these options at pasta (root only), or none
        bool encher;
    } casos[] = {
        {"dentro de um arquivo", base.filePath("arquivo/tmp"), nullptr, false},
        {"somente leitura", base.filePath("ro"), "size=1m,ro", false},
        {"cheia", base.filePath("cheia"), "size=256k", true},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // Owned by the loop body and declared before the other locals, so it is destroyed last:
        // the configuration is restored before the tmpfs is unmounted.
        std::unique_ptr<TDiscoPequeno> disco;
        if (c.montagem) {
            disco = std::make_unique<TDiscoPequeno>(c.pasta, c.montagem);
            // When mounting fails (no root, no tmpfs), the case is reported on stdout and skipped
            // rather than failed.
            if (!disco->Montado()) {
                std::printf("sem tmpfs (%s): caso \"%s\" não verificado\n", std::strerror(errno), c.nome);
                continue;
            }
            if (c.encher)
                disco->Encher();
        }
        // For the case inside a file, both listings are empty because the folder cannot exist; for
        // the mounted cases, the fill file is expected to stay as the only entry.
        const QStringList antes = QDir(c.pasta).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        TPastaRelatorioTeste temporaria(c.pasta);
        TMarcaLog marca;
        TObjSuporte suporte;
        // The synchronous call returns false on failure and leaves its reason in `Falha()`.
        EXPECT_FALSE(suporte.GerarRelatorioSuporte("texto", amb.api.BD()));
        EXPECT_FALSE(suporte.Falha().isEmpty());
        EXPECT_EQ(marca.Com(constErroRelatorio).size(), 1) << marca.Mensagens().join('\n').toStdString();
        EXPECT_EQ(Emails(amb.api.Servico()).size(), 0);
        // The folder listing must match the one before the report, so nothing new was left behind.
        EXPECT_EQ(QDir(c.pasta).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), antes);
    }
}

// The database held by another connection: a short hold is waited out; one that outlasts the wait
// fails the report with one line. Writes going on meanwhile never spoil the copy.
TEST(RelatorioSuporte, BancoOcupadoPorOutraConexao) {
    TAmbienteRelatorio amb;
    // A second connection to the same database, used to hold a lock the report's connection must
    // wait on.
    auto trava = amb.api.Banco().NovaConexao();
    {
        // A 300 ms wait for the locked database, far shorter than the hold below, so the report is
        // expected to give up.
        TPastaRelatorioTeste temporaria(QString(), 300);
        // `BEGIN EXCLUSIVE` keeps every other connection out until the `ROLLBACK` below.
        trava->ExecutarSql("BEGIN EXCLUSIVE");
        TMarcaLog marca;
        TObjSuporte suporte;
        EXPECT_FALSE(suporte.GerarRelatorioSuporte("texto", amb.api.BD()));
        EXPECT_TRUE(suporte.Falha().contains("locked")) << suporte.Falha().toStdString();
        EXPECT_EQ(marca.Com(constErroRelatorio).size(), 1);
        EXPECT_EQ(Emails(amb.api.Servico()).size(), 0);
        EXPECT_EQ(temporaria.Restos(), QStringList());
        // Releasing the lock here lets the second block read the database.
        trava->ExecutarSql("ROLLBACK");
    }
    {
        // A writer that keeps committing, as a synchronization run does, during the whole report.
        TPastaRelatorioTeste temporaria;
        // Shared with the writer thread: `parar` stops it, `escritas` lets the test wait until
        // writing is under way.
        std::atomic<bool> parar{false};
        std::atomic<int> escritas{0};
        std::thread escritor([&] {
            // The writer has its own connection, as a separate synchronization run would.
            TBDConexao bd;
            while (!parar.load()) {
                bd.ExecutarSql(TFDQuery("insert into tb_versao_erro_log (cd_versao, cd_versao_app, dt_erro, "
                                        "dc_mensagem_erro) values (2, '1.0', date('now'), :m)")
                                   .Param("m", QString(2000, QLatin1Char('m'))));
                escritas.fetch_add(1);
                // A run's commits come between transfers; one without any pause would starve
                // every reader (SQLite gives a waiting writer precedence).
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        // Waiting for more than five commits makes sure the report runs while the writer is
        // active.
        ASSERT_TRUE(Esperar([&] { return escritas.load() > 5; }));
        ASSERT_TRUE(TObjSuporte::GerarRelatorioSuporteAsync("texto", false, TTipoRelatorio::trBotao));
        EXPECT_TRUE(TThrdSuporte::Esperar(120000));
        // The writer is stopped and joined only after the report finished, so writes went on
        // during the whole copy.
        parar = true;
        escritor.join();
        const QJsonArray emails = Emails(amb.api.Servico());
        ASSERT_EQ(emails.size(), 1);
        const auto membros = LerZip(Anexo(emails[0].toObject()));
        TCopiaBanco copia(membros.at(TObjSuporte::constNomeBackup));
        EXPECT_EQ(copia.h.Texto("PRAGMA integrity_check"), "ok");
        // Rows committed before the report began must be in the copy, and the integrity check
        // above shows later writes did not corrupt it.
        EXPECT_GT(copia.h.Inteiro("select count(*) from tb_versao_erro_log where cd_versao = 2"), 0);
        EXPECT_EQ(temporaria.Restos(), QStringList());
    }
}

// Two reports started in the same millisecond (one of each kind) each have their own folder.
TEST(RelatorioSuporte, DoisNoMesmoInstanteCadaUmComSuaPasta) {
    TAmbienteRelatorio amb;
    TPastaRelatorioTeste temporaria;
    // Setting the program clock to one value makes both reports start under the same time.
    TRelogio::Definir(QDateTime::currentDateTime());
    EXPECT_TRUE(TObjSuporte::GerarRelatorioSuporteAsync("primeiro", false, TTipoRelatorio::trBotao));
    EXPECT_TRUE(TObjSuporte::GerarRelatorioSuporteAsync("segundo", false, TTipoRelatorio::trRemoto));
    // One of each kind at a time.
    EXPECT_FALSE(TObjSuporte::GerarRelatorioSuporteAsync("terceiro", false, TTipoRelatorio::trBotao));
    EXPECT_TRUE(TThrdSuporte::Esperar(120000));
    // Releases the clock before the checks, so later code sees real time again.
    TRelogio::Liberar();
    QStringList corpos;
    for (const QJsonValue& e : Emails(amb.api.Servico()))
        corpos << e.toObject()["dc_corpo"].toString();
    corpos.sort();
    // With `false` as the second argument, each body is exactly the text given, so the sorted
    // bodies identify the two reports.
    EXPECT_EQ(corpos, (QStringList{"primeiro", "segundo"}));
    EXPECT_EQ(temporaria.Restos(), QStringList());
}

// At the program's end a report waiting on the service stops at once and leaves nothing.
TEST(RelatorioSuporte, EncerrarParaORelatorioSemDeixarArquivos) {
    TAmbienteRelatorio amb;
    TPastaRelatorioTeste temporaria;
    // Delays the attachment upload by 8 s once, so the report is still waiting on the service when
    // shutdown comes.
    amb.api.Servico().Falha(
        {{"padrao", "email/anexo"}, {"tipo", "atraso"}, {"atrasoMs", 8000}, {"vezes", 1}});
    TMarcaLog marca;
    ASSERT_TRUE(TObjSuporte::GerarRelatorioSuporteAsync("texto", false, TTipoRelatorio::trBotao));
    // Waits until the report has logged its start, so shutdown interrupts a report that is really
    // under way.
    ASSERT_TRUE(Esperar([&] { return marca.Tem("Iniciada geração de relatório de suporte"); }));
    TThrdSuporte::Encerrar(20000);
    // After shutdown no button report is still running.
    EXPECT_FALSE(TThrdSuporte::EmAndamento(TTipoRelatorio::trBotao));
    // The interrupted report ends with its one error line, and the check below shows its temporary
    // files were removed.
    EXPECT_EQ(marca.Com(constErroRelatorio).size(), 1);
    EXPECT_EQ(temporaria.Restos(), QStringList());
}

} // namespace
