/*
 * Tests for the settings window, the support window, the support report and the crash reports left
 * for the next start. Code under test opens modal windows with their own event loops, so
 * TResponder polls for the active modal widget and hands each new one to a callback that clicks or
 * closes it, while Esperar pumps events until a condition holds. TPastaRelatorio and
 * TParametrosProprios swap process-wide state (the report's temporary folder, the global
 * oParametros) for one test and restore it in their destructors. The crash tests run this same
 * binary again, filtered to RelatorioFalhaPendente.Filho, and environment variables tell that
 * child how to die.
 */
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QGroupBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "ApiTeste.h"
#include "BancoTeste.h"
#include "Constantes.h"
#include "MarcaLog.h"
#include "ProcessoFilho.h"
#include "TAuxFuncs.h"
#include "TGanchosPrograma.h"
#include "TObjPlayer.h"
#include "TObjSuporte.h"
#include "TParametros.h"
#include "TRelatorioFalha.h"
#include "TRelatorioPendente.h"
#include "TRelogio.h"
#include "TThrdSuporte.h"
#include "TfrmConfiguracoes.h"
#include "TfrmDialog.h"
#include "TfrmQBPlayer.h"
#include "TfrmSuporte.h"

namespace {

// Pumps the event loop in slices of at most 20 ms so timers, queued signals and threads' results
// get delivered while the test waits; 60 s by default.
bool Esperar(const std::function<bool()>& condicao, int ms = 60000) {
    QDeadlineTimer prazo(ms);
    while (!condicao() && !prazo.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Checked once more after the loop, so a condition that turns true just as the deadline passes
    // still counts as met.
    return condicao();
}

// Answers the modal windows as they come up: each one is handed to responder, which acts on it
// (a click, a close) and may keep its text.
class TResponder {
public:
    // The timer's slot captures this, so the object must stay in place while it lives; the timer
    // is a member and stops with it.
    explicit TResponder(std::function<void(QWidget*)> responder) : acao(std::move(responder)) {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            QWidget* janela = QApplication::activeModalWidget();
            // Only a change of active modal window triggers an answer: when a dialog closes and
            // its parent modal becomes active again, that parent differs from ultima and is
            // answered a second time, which LogOutSoComSim relies on.
            if (janela && janela->isVisible() && janela != ultima) {
                ultima = janela;
                // Outside this timer's slot: an answer that opens another window must not keep
                // the timer from answering that one too.
                QTimer::singleShot(0, janela, [this, janela] { acao(janela); });
            }
        });
        timer.start(20);
    }

private:
    std::function<void(QWidget*)> acao;
    // A QPointer, so it becomes null when the answered window is deleted.
    QPointer<QWidget> ultima;
    QTimer timer;
};

// The e-mails TServicoTeste has recorded, fetched through its admin call; tests count them to
// prove exactly one send per report.
QJsonArray Emails(TServicoTeste& servico) {
    return servico.Admin(QStringLiteral("emails")).value(QStringLiteral("emails")).toArray();
}

// The report's temporary folder for one test.
class TPastaRelatorio {
public:
    // DefinirConfiguracao returns the configuration it replaces; dir is declared before anterior,
    // so the temporary folder exists when its path is read here.
    TPastaRelatorio() {
        TObjSuporte::TConfiguracao c;
        c.pastaTemporaria = dir.path();
        anterior = TObjSuporte::DefinirConfiguracao(c);
    }
    // The destructor body runs before the members are destroyed, so the old configuration is back
    // before the folder is deleted.
    ~TPastaRelatorio() { TObjSuporte::DefinirConfiguracao(anterior); }
    // Anything left here after a report means its temporary files were not cleaned up; tests
    // expect an empty list.
    QStringList Restos() const { return QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot); }

private:
    QTemporaryDir dir;
    TObjSuporte::TConfiguracao anterior;
};

// Zero when stat fails, such as for a missing file; compared across writes to tell a rename-over
// from an in-place rewrite.
ino_t Inode(const QString& arquivo) {
    struct stat st {};
    return ::stat(QFile::encodeName(arquivo).constData(), &st) == 0 ? st.st_ino : 0;
}

QStringList TextosDosRotulos(QWidget* janela) {
    QStringList r;
    // findChildren searches recursively, so labels inside the group boxes are included too.
    for (QLabel* l : janela->findChildren<QLabel*>())
        r << l->text();
    return r;
}

TEST(JanelaConfiguracoes, MostraORegistroAVersaoEORelogio) {
    const struct {
        const char* nome;
        const char* atualizacao;
        QStringList ramoGrupoRegiao;
    } casos[] = {
        {"com ramo e grupo",
         "id_tem_ramo_atividade = 1, dc_ramo_atividade = 'Padarias', id_tem_grupo_economico = 1, "
         "nm_grupo_economico = 'Grupo Sul', nm_regiao = 'Região Norte'",
         {"Padarias", "Grupo Sul", "Região Norte"}},
        {"sem ramo nem grupo",
         "id_tem_ramo_atividade = 0, id_tem_grupo_economico = 0",
         {"--------------", "--------------", "--------------"}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        TBancoTeste banco(31, true, "loja");
        banco.BD().ExecutarSql(
            QStringLiteral("update tb_player set dc_email = 'dono@padaria.com.br', nm_empresa = "
                           "'Padaria D''Ávila', nm_telefone = '11 5555-0000', ") +
            c.atualizacao);
        // A fixed clock makes the date label predictable: 2024-03-05 09:07:05 is shown without
        // zero padding as "5/3/2024 9:7:5".
        TRelogio::Definir(QDateTime(QDate(2024, 3, 5), QTime(9, 7, 5)));
        TfrmConfiguracoes frm;
        frm.EnviarBDConexao(banco.BD());
        frm.show();
        EXPECT_EQ(frm.windowTitle(), "Configurações");
        EXPECT_EQ(frm.size(), QSize(333, 381));
        EXPECT_FALSE(frm.logOut);
        EXPECT_EQ(frm.lblVersaoExecutavel->text(), TAuxFuncs::ObterVersaoExe());
        EXPECT_EQ(frm.lblEmail->text(), "dono@padaria.com.br");
        EXPECT_EQ(frm.lblNomeEmpresa->text(), "Padaria D'Ávila");
        EXPECT_EQ(frm.lblTelefone->text(), "11 5555-0000");
        EXPECT_EQ(
            (QStringList{frm.lblRamoAtividade->text(), frm.lblGrupoEconomico->text(), frm.lblRegiao->text()}),
            c.ramoGrupoRegiao);
        EXPECT_EQ(frm.lblNomeUsuario->text(), "loja");
        EXPECT_EQ(frm.lblDataAtual->text(), "5/3/2024 9:7:5");
        const QStringList rotulos = TextosDosRotulos(&frm);
        for (const char* legenda :
             {"Versáo Executável:", "Email:", "Nome Empresa:", "Telefone:", "Ramo Atividade:",
              "Grupo Econômico:", "Região:", "Nome Usuário:", "Data Atual:"})
            EXPECT_TRUE(rotulos.contains(legenda)) << legenda;
        EXPECT_EQ(frm.gbxDadosVersao->title(), "Versão");
        EXPECT_EQ(frm.gbxDados->title(), "Dados");
        EXPECT_EQ(frm.gbxUsuario->title(), "Usuário");
        EXPECT_EQ(frm.btnLogOut->text(), "Log Out");
        EXPECT_EQ(frm.btnSuporte->text(), "Suporte");
        // The clock writes the time again every second.
        TRelogio::Definir(QDateTime(QDate(2024, 12, 25), QTime(23, 59, 58)));
        // Changing the clock while the window is open proves the label is rewritten periodically
        // rather than set once when the window opens.
        EXPECT_TRUE(Esperar([&] { return frm.lblDataAtual->text() == "25/12/2024 23:59:58"; }, 10000));
        frm.close();
        // Each case restores the real clock so the next case and later tests start from it.
        TRelogio::Liberar();
    }
}

// The main window's settings button, as the program installs it: "Log Out" asks, and only "Sim"
// logs out.
TEST(JanelaConfiguracoes, LogOutSoComSim) {
    const struct {
        const char* nome;
        bool clicarLogOut;
        bool sim;
        bool logOut;
    } casos[] = {
        {"Sim", true, true, true},
        {"Não", true, false, false},
        {"fechada sem Log Out", false, false, false},
    };
    // The hooks the program itself installs, so the test exercises the production Log Out path
    // rather than a copy.
    const TfrmQBPlayer::TGanchos programa = TGanchosPrograma::Janela();
    ASSERT_TRUE(programa.mostrarConfiguracoes);
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        TBancoTeste banco(32, true, "loja");
        TfrmQBPlayer janela;
        QString pergunta, titulo;
        int vezesConfiguracoes = 0;
        // For "Não" the flow is: settings window, Log Out clicked, confirmation answered "Não",
        // then the settings window becomes active again and is closed on its second appearance.
        TResponder responder([&](QWidget* w) {
            if (auto* frm = qobject_cast<TfrmConfiguracoes*>(w)) {
                // The second time is after a "Não": the window stays open until closed.
                if (c.clicarLogOut && ++vezesConfiguracoes == 1)
                    frm->btnLogOut->click();
                else
                    frm->close();
            } else if (auto* d = qobject_cast<TfrmDialog*>(w)) {
                pergunta = d->lblMensagem->text();
                titulo = d->windowTitle();
                (c.sim ? d->btnSim : d->btnNao)->click();
            }
        });
        // mostrarConfiguracoes returns only after the modal window closes, and reports whether the
        // user logged out.
        EXPECT_EQ(programa.mostrarConfiguracoes(janela), c.logOut);
        if (c.clicarLogOut) {
            EXPECT_EQ(pergunta, "Tem certeza de deseja fazer Log Out do usuário atual?");
            EXPECT_EQ(titulo, "Confirmação");
        }
    }
}

// "Suporte" opens the support window with the site's offline horizon worked out afresh; a
// database it cannot read says so in the window, which opens all the same.
TEST(JanelaConfiguracoes, SuporteMostraOHorizonte) {
    const struct {
        const char* nome;
        const char* estrago;
        const char* comeco;
    } casos[] = {
        {"banco lido", nullptr, "Agora: "},
        {"agendamentos ilegíveis", "drop table tb_agendamento_musica", "Horizonte indisponível: "},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        TBancoTeste banco(33, true, "loja");
        // Dropping the schedule table makes the horizon unreadable while the rest of the database
        // still loads.
        if (c.estrago)
            banco.BD().ExecutarSql(QString::fromUtf8(c.estrago));
        TfrmConfiguracoes frm;
        frm.EnviarBDConexao(banco.BD());
        frm.show();
        QString texto;
        bool visivel = false;
        TResponder responder([&](QWidget* w) {
            if (auto* suporte = qobject_cast<TfrmSuporte*>(w)) {
                texto = suporte->mmoHorizonte->toPlainText();
                visivel = suporte->mmoHorizonte->isVisible();
                suporte->close();
            }
        });
        // The click returns after the support window has been answered and closed, so texto and
        // visivel are already filled when checked.
        frm.btnSuporte->click();
        EXPECT_TRUE(visivel);
        EXPECT_TRUE(texto.startsWith(QString::fromUtf8(c.comeco))) << texto.toStdString();
        if (!c.estrago) { // the header and a line per day of the coming week
            EXPECT_GE(texto.split(QLatin1Char('\n')).size(), 9) << texto.toStdString();
        }
        frm.close();
    }
}

// The code is hour, name's first character, month, name's third character, day: "loja" at 23:00 on
// 25/12 gives 23 l 12 j 25; a missing character is simply left out, so "" gives "935".
TEST(JanelaSuporte, CodigoDeDestravarDaHoraDoNomeEDaData) {
    const QDateTime agora(QDate(2024, 3, 5), QTime(9, 7, 5));
    const struct {
        QString nome;
        QString codigo;
    } casos[] = {
        {"loja", "9l3j5"}, {"ab", "9a35"}, // no third character
        {"a", "9a35"},     {"", "935"},    {"çãoé", "9ç3o5"},
    };
    for (const auto& c : casos)
        EXPECT_EQ(TfrmSuporte::CodigoDestravar(c.nome, agora), c.codigo) << c.nome.toStdString();
    // A character outside the basic plane is two UTF-16 units: the code takes what the name has.
    EXPECT_TRUE(TfrmSuporte::CodigoDestravar(QStringLiteral("😀ab"), agora).endsWith("3a5"));
    EXPECT_EQ(TfrmSuporte::CodigoDestravar("loja", QDateTime(QDate(2024, 12, 25), QTime(23, 0))), "23l12j25");

    // Typed into the window: trimmed and in any case; the group shows and the field empties.
    TRelogio::Definir(agora);
    TfrmSuporte frm;
    frm.EnviarNomePlayer("LOJA");
    frm.show();
    EXPECT_EQ(frm.size(), QSize(308, 216));
    EXPECT_EQ(frm.windowTitle(), "Suporte");
    EXPECT_EQ(frm.edtDestravar->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(frm.gbxConfiguracoes->isVisible());
    // Off by one digit in the day: the group stays hidden.
    frm.edtDestravar->setText("9l3j6");
    EXPECT_FALSE(frm.gbxConfiguracoes->isVisible());
    // The player name was given as "LOJA" and the code is typed upper case with spaces, yet it
    // matches, showing trimming and case-insensitive comparison.
    frm.edtDestravar->setText(" 9L3J5 ");
    EXPECT_TRUE(frm.gbxConfiguracoes->isVisible());
    EXPECT_EQ(frm.edtDestravar->text(), "");
    TRelogio::Liberar();
}

// Settings of their own (a fresh settings file) for one test.
class TParametrosProprios {
public:
    // Saves the global oParametros and installs a new one over the given file, or over ambiqa.ini
    // in the helper's own temporary folder.
    explicit TParametrosProprios(const QString& arquivo = QString()) : anterior(oParametros) {
        ini = arquivo.isEmpty() ? dir.filePath("ambiqa.ini") : arquivo;
        parametros = std::make_unique<TParametros>(ini);
        oParametros = parametros.get();
    }
    // Runs before the members are destroyed, so oParametros is pointed back before the TParametros
    // it held is freed and never dangles.
    ~TParametrosProprios() { oParametros = anterior; }
    QTemporaryDir dir;
    QString ini;

private:
    TParametros* anterior;
    std::unique_ptr<TParametros> parametros;
};

TEST(JanelaSuporte, ChavesValemNaHoraEPersistidasSobrevivemAoReinicio) {
    TPastaPrograma pasta;
    TParametrosProprios parametros;
    // Debug mode shows the settings group without typing an unlock code.
    oParametros->SetDebug(true); // the group shows at once
    TfrmSuporte frm;
    frm.show();
    ASSERT_TRUE(frm.gbxConfiguracoes->isVisible());
    EXPECT_EQ(frm.gbxConfiguracoes->title(), "Configurações");
    const QStringList rotulos = TextosDosRotulos(&frm);
    for (const char* legenda : {"Destravar:", "Log Verbose:", "Log Arquvo:", "Enviar Relatório:",
                                "Usar HTTPS:", "Persistir p/ arquivo Logs em memória:"})
        EXPECT_TRUE(rotulos.contains(legenda)) << legenda;

    struct Linha {
        const char* chave;
        QLabel* estado;
        QPushButton* ativar;
        QPushButton* persistir;
        std::function<bool(TParametros&)> ler;
        std::function<void()> efeito; // shows that the switch works at once
    };
    const std::vector<Linha> linhas = {
        {"LogArquivo", frm.lblLogArquivo, frm.btnLogArquivoAtivar, frm.btnLogArquivoPersistir,
         [](TParametros& p) { return p.LerLogArquivo(); },
         [] {
             oLog->GravarLog(TTipoLog::tlLog, "vai para o arquivo já");
             EXPECT_TRUE(TPastaPrograma::LerArquivo(oLog->NomeArquivo()).contains("vai para o arquivo já"));
         }},
        {"LogVerbose", frm.lblLogVerbose, frm.btnLogVerboseAtivar, frm.btnLogVerbosePersistir,
         [](TParametros& p) { return p.LerLogVerbose(); },
         [] {
             TMarcaLog marca;
             oLog->GravarLog(TTipoLog::tlVerbose, "detalhe");
             EXPECT_TRUE(marca.Tem("detalhe"));
         }},
        {"UsarHTTPS", frm.lblUsarHTTPS, frm.btnUsarHTTPSAtivar, frm.btnUsarHTTPSPersistir,
         [](TParametros& p) { return p.LerUsarHTTPS(); },
         [] { EXPECT_TRUE(oParametros->GetCaminhoAPI().startsWith("https://")); }},
    };
    // A file holding only the section header, so every key starts unset and the first inode is
    // that of an existing file.
    TPastaPrograma::EscreverArquivo(parametros.ini, "[Parametros]\r\n");
    ino_t inodeAnterior = Inode(parametros.ini);
    // For each switch: off at first, on in memory after Ativar, still off for a fresh TParametros
    // reading the file, then on in the file after Persistir.
    for (const Linha& l : linhas) {
        SCOPED_TRACE(l.chave);
        EXPECT_EQ(l.estado->text(), "NÃO");
        EXPECT_EQ(l.ativar->text(), "Ativar");
        EXPECT_TRUE(l.estado->font().bold());
        l.ativar->click();
        EXPECT_EQ(l.estado->text(), "SIM");
        EXPECT_EQ(l.ativar->text(), "Desativar");
        EXPECT_TRUE(l.ler(*oParametros));
        l.efeito();
        // Not persisted: a restart would not see it.
        EXPECT_FALSE(l.ler(*std::make_unique<TParametros>(parametros.ini)));
        l.persistir->click();
        EXPECT_TRUE(l.ler(*std::make_unique<TParametros>(parametros.ini)));
        // Written beside and renamed over: a new file every time, never one rewritten in place.
        EXPECT_NE(Inode(parametros.ini), inodeAnterior);
        inodeAnterior = Inode(parametros.ini);
        // Only ambiqa.ini remains, so the file written beside it for the rename is not left
        // behind.
        EXPECT_EQ(QDir(parametros.dir.path()).entryList(QDir::Files), QStringList{"ambiqa.ini"});
    }
    // Automatic crash reports start on: "Desativar".
    EXPECT_EQ(frm.lblEnviarRelatorio->text(), "SIM");
    EXPECT_EQ(frm.btnEnviarRelatorioAtivar->text(), "Desativar");
    frm.btnEnviarRelatorioAtivar->click();
    EXPECT_FALSE(oParametros->LerEnviarReport());
    EXPECT_EQ(frm.btnEnviarRelatorioAtivar->text(), "Ativar");

    // The memory log written out on request.
    oParametros->GravarLogArquivo(false);
    oLog->GravarLog(TTipoLog::tlLog, "só na memória");
    EXPECT_FALSE(TPastaPrograma::LerArquivo(oLog->NomeArquivo()).contains("só na memória"));
    frm.btnPersistirLog->click();
    EXPECT_TRUE(TPastaPrograma::LerArquivo(oLog->NomeArquivo()).contains("só na memória"));
    // oParametros is restored by the helper, but these calls reset the debug and verbose flags
    // explicitly before the test ends.
    oParametros->SetDebug(false);
    oParametros->GravarLogVerbose(false);
}

TEST(JanelaSuporte, PersistirQueNaoGravaDizNaJanela) {
    TPastaPrograma pasta;
    QTemporaryDir dir;
    // A regular file named "arquivo" makes "arquivo/ambiqa.ini" unwritable, since its parent is
    // not a folder.
    TPastaPrograma::EscreverArquivo(dir.filePath("arquivo"), "x");
    TParametrosProprios parametros(dir.filePath("arquivo/ambiqa.ini")); // a folder that cannot be
    oParametros->SetDebug(true);
    TfrmSuporte frm;
    frm.show();
    QString mensagem;
    TResponder responder([&](QWidget* w) {
        if (auto* m = qobject_cast<TfrmMensagem*>(w)) {
            mensagem = m->lblMensagem->text();
            m->btnOk->click();
        }
    });
    frm.btnLogArquivoPersistir->click();
    // The failure reaches the user as a message naming the full path that could not be written.
    EXPECT_EQ(mensagem, "Não foi possível gravar a configuração em " + dir.filePath("arquivo/ambiqa.ini"));
    oParametros->SetDebug(false);
}

// "Enviar Relatório": asked, told, one e-mail; the button waits for the report to end.
TEST(JanelaSuporte, EnviarRelatorioUmEmailEOBotaoEsperaOFim) {
    TApiTeste api;
    TPastaRelatorio temporaria;
    // One 1500 ms delay on the attachment call keeps the send running long enough to see the
    // button disabled.
    api.Servico().Falha({{"padrao", "email/anexo"}, {"tipo", "atraso"}, {"atrasoMs", 1500}, {"vezes", 1}});
    TfrmSuporte frm;
    frm.show();
    // "Não" first, then "Sim": the refusal must start nothing, so the single e-mail counted below
    // comes from the "Sim" round alone.
    for (const bool sim : {false, true}) {
        SCOPED_TRACE(sim ? "Sim" : "Não");
        QString pergunta;
        QStringList mensagens;
        TResponder responder([&](QWidget* w) {
            if (auto* caixa = qobject_cast<QMessageBox*>(w)) {
                pergunta = caixa->text();
                caixa->button(sim ? QMessageBox::Yes : QMessageBox::No)->click();
            } else if (auto* m = qobject_cast<TfrmMensagem*>(w)) {
                mensagens << m->lblMensagem->text();
                m->btnOk->click();
            }
        });
        frm.btnEnviarRelatorio->click();
        EXPECT_EQ(pergunta, "Tem certeza que deseja enviar o relatório de suporte?");
        if (!sim) {
            EXPECT_TRUE(mensagens.isEmpty());
            EXPECT_FALSE(TThrdSuporte::EmAndamento(TTipoRelatorio::trBotao));
            continue;
        }
        EXPECT_EQ(mensagens, QStringList{"Relatório de Suporte está sendo gerado e será enviado"});
        // Still sending (the service takes its time): one at a time.
        EXPECT_FALSE(frm.btnEnviarRelatorio->isEnabled());
        EXPECT_EQ(frm.btnEnviarRelatorio->text(), TfrmSuporte::constTextoGerando);
        EXPECT_TRUE(Esperar([&] { return frm.btnEnviarRelatorio->isEnabled(); }));
        EXPECT_EQ(frm.btnEnviarRelatorio->text(), "Enviar Relatório");
    }
    const QJsonArray emails = Emails(api.Servico());
    // One e-mail across both rounds: the refused round sent nothing.
    ASSERT_EQ(emails.size(), 1);
    EXPECT_TRUE(emails[0].toObject()["dc_assunto"].toString().startsWith("TICKET Player: loja => "));
    EXPECT_TRUE(emails[0].toObject()["dc_corpo"].toString().startsWith(
        "Envio de Relatório via botão de Suporte\r\n==== Diagnóstico do programa ===="));
    EXPECT_EQ(temporaria.Restos(), QStringList());
}

// The service's request, through the program's installer, goes out as one e-mail and is then
// acknowledged.
TEST(GanchosPrograma, PedidoDoServicoViraUmEmailEConfirmado) {
    TApiTeste api;
    TPastaRelatorio temporaria;
    TGanchosPrograma ganchos;
    const qint64 player = api.Player().cdPlayer;
    // The service marks this player as asking for a report; the next player sync picks the flag
    // up.
    api.Servico().Admin("definir-player", {{"cdPlayer", player}, {"idEnviarRelatorio", true}});
    TObjPlayer().Sincronizar(api.BD());
    // The report runs on the support thread; waiting for it lets the e-mail and the
    // acknowledgement be checked.
    ASSERT_TRUE(TThrdSuporte::Esperar(120000));
    const QJsonArray emails = Emails(api.Servico());
    ASSERT_EQ(emails.size(), 1);
    EXPECT_TRUE(emails[0].toObject()["dc_corpo"].toString().startsWith(
        "Envio de Relatório Solicitado remotamente\r\n==== Diagnóstico do programa ===="));
    // After sending, the player clears the flag at the service, so the next sync does not send
    // again.
    EXPECT_EQ(api.Servico().Relatorio(player)["player"].toObject()["id_enviar_relatorio"].toInteger(), 0);
    EXPECT_EQ(temporaria.Restos(), QStringList());
}

// The child of the crash test: a process that dies as a crashing player does, the reporter
// installed, then the fault. Skipped unless the test below starts it.
TEST(RelatorioFalhaPendente, Filho) {
    // Without this variable the test is being run normally, not as the child, and does nothing.
    const QByteArray falha = qgetenv("AMBIQA_TESTE_FALHA");
    if (falha.isEmpty())
        GTEST_SKIP() << "só como processo filho";
    // The reporter is installed and pointed at its files before the fault, as a player does at
    // start.
    TRelatorioFalha::Instalar();
    TRelatorioFalha::DefinirArquivo(qEnvironmentVariable("AMBIQA_TESTE_MAD"));
    TRelatorioFalha::DefinirArquivoPendente(qEnvironmentVariable("AMBIQA_TESTE_PENDENTE"));
    if (falha == "abort")
        std::abort();
    std::raise(SIGSEGV);
}

// Runs the child above; true when it died of the signal.
bool Falhar(const QString& mad, const QString& pendente, bool abortar) {
    // The parent's environment plus the three variables the child reads.
    QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
    ambiente.insert("AMBIQA_TESTE_FALHA", abortar ? "abort" : "segv");
    ambiente.insert("AMBIQA_TESTE_MAD", mad);
    ambiente.insert("AMBIQA_TESTE_PENDENTE", pendente);
    TProcessoFilho filho;
    // The child is this same test binary, filtered to the single child test.
    if (!filho.Iniciar(QCoreApplication::applicationFilePath(),
                       {"--gtest_filter=RelatorioFalhaPendente.Filho"}, ambiente,
                       TProcessoFilho::TErroPadrao::junto)) {
        ADD_FAILURE() << filho.Erro().toStdString();
        return false;
    }
    filho.LerTudo(60000);
    // The test counts the child as crashed only if it did not exit normally and its code equals
    // the signal number it raised.
    return filho.EsperarTerminar(60000) && !filho.SaidaNormal() &&
           filho.Codigo() == (abortar ? SIGABRT : SIGSEGV);
}

// Crashes leave their report for the next start, which sends one; at most one an hour however
// many crashes, the others counted.
TEST(RelatorioFalhaPendente, DezFalhasUmRelatorioEDepoisUmPorHora) {
    TApiTeste api;
    TPastaRelatorio temporaria;
    TGanchosPrograma ganchos;
    // Both the crash report file and the pending file must sit in a folder that exists before the
    // child writes to them.
    const QString mad = constPastaExe() + constNomePastaLogs + "Ambiqa.mad";
    const QString pendente = TRelatorioPendente::ArquivoPendente();
    QDir().mkpath(constPastaExe() + constNomePastaLogs);
    // Ten crashes in a row accumulate in one pending report, which counts them.
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(Falhar(mad, pendente, false));
    ASSERT_TRUE(QFile::exists(pendente));

    // True when a pending report was found and its send was started.
    EXPECT_TRUE(TRelatorioPendente::Verificar());
    ASSERT_TRUE(TThrdSuporte::Esperar(120000));
    QJsonArray emails = Emails(api.Servico());
    ASSERT_EQ(emails.size(), 1);
    QString corpo = emails[0].toObject()["dc_corpo"].toString();
    EXPECT_TRUE(corpo.startsWith("==== Relatório de falha ====")) << corpo.toStdString();
    EXPECT_TRUE(corpo.contains("Sinal: SIGSEGV"));
    // The count covers every crash since the last report: ten here.
    EXPECT_TRUE(corpo.contains("Falhas desde o último relatório: 10"));
    EXPECT_FALSE(corpo.contains("Diagnóstico do programa")); // only what the crash handler wrote
    EXPECT_TRUE(emails[0].toObject()["dc_assunto"].toString().startsWith("TICKET Player: loja => "));
    EXPECT_FALSE(QFile::exists(pendente));
    EXPECT_FALSE(TRelatorioPendente::Verificar()); // nothing pending

    // Another crash within the hour waits for it.
    EXPECT_TRUE(Falhar(mad, pendente, true));
    EXPECT_FALSE(TRelatorioPendente::Verificar());
    EXPECT_TRUE(QFile::exists(pendente));
    // The clock is moved 61 minutes ahead and keeps running, so the hourly limit has passed and
    // the pending crash is sent, counted as one.
    TRelogio::DefinirCorrendo(QDateTime::currentDateTime().addSecs(61 * 60));
    EXPECT_TRUE(TRelatorioPendente::Verificar());
    ASSERT_TRUE(TThrdSuporte::Esperar(120000));
    TRelogio::Liberar();
    emails = Emails(api.Servico());
    ASSERT_EQ(emails.size(), 2);
    corpo = emails[1].toObject()["dc_corpo"].toString();
    EXPECT_TRUE(corpo.contains("SIGABRT")) << corpo.toStdString();
    EXPECT_TRUE(corpo.contains("Falhas desde o último relatório: 1"));

    // With automatic reports switched off, a crash is not sent.
    oParametros->GravarEnviarReport(false);
    EXPECT_TRUE(Falhar(mad, pendente, false));
    TRelogio::DefinirCorrendo(QDateTime::currentDateTime().addSecs(3 * 3600));
    EXPECT_FALSE(TRelatorioPendente::Verificar());
    TRelogio::Liberar();
    EXPECT_FALSE(QFile::exists(pendente));
    EXPECT_EQ(Emails(api.Servico()).size(), 2);
    // Turns automatic reports back on, their default, so later tests start with it.
    oParametros->GravarEnviarReport(true);
    EXPECT_EQ(temporaria.Restos(), QStringList());
}

} // namespace
