/*
 * Tests of the main player window, built on a seeded database, with fake channels and a clock that
 * only moves when a test moves it. The fixture creates one collection with six track files and
 * generates the playlist. It then builds the window with hooks that swap in the channels and count
 * how often the collection window is opened. Destravar shows the window and runs its QB timer once
 * to unlock it, Tick runs the play timer and then moves the clock 500 ms, and TicksAte repeats
 * Tick until a condition holds. EntradasDoArquivo reads the log files back by entry code, so tests
 * can count what a run wrote.
 */
#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

#include <map>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QRegularExpression>

#include "BancoTeste.h"
#include "CanalFalso.h"
#include "CatalogoMusicaTeste.h"
#include "CatalogoSpotTeste.h"
#include "TAleatorio.h"
#include "TComponentes.h"
#include "TGanchosPrograma.h"
#include "TObjAtualizacao.h"
#include "TObjMusicaPlaylist.h"
#include "TObjTemAtualizacao.h"
#include "TPacote.h"
#include "TRaizVersoes.h"
#include "TRelogio.h"
#include "TfrmQBPlayer.h"

namespace {

// A channel that fails on demand, to see a tick that raises.
class TCanalQueFalha : public TCanalFalso {
public:
    using TCanalFalso::TCanalFalso;
    // Throws only while the static flag falhar is set and otherwise defers to the fake channel, so
    // one tick can raise and the next can recover.
    QTime ObterTempoRestante() override {
        if (falhar)
            throw std::runtime_error("canal quebrado");
        return TCanalFalso::ObterTempoRestante();
    }
    // Being static, the flag reaches every instance, including the one built inside the
    // controller's dependency hook; the fixture's destructor clears it so it cannot leak into the
    // next test.
    static inline bool falhar = false;
};

// The entries of the log files from a code on, once each (a database error writes the memory
// list to the file again, and empties it).
QStringList EntradasDoArquivo(qint32 desde) {
    // Keyed by entry code, the map keeps entries in ascending code order and lets a code seen
    // again, in another file or a rewrite, be told apart from a new one.
    std::map<qint32, QString> entradas;
    // Matches an entry's header: the code, an optional Log, Aviso or ERRO tag, a dd/mm/yyyy date
    // and a time, each followed by " => ". Group 1 is the code, and the text after the whole match
    // is the entry's body.
    const QRegularExpression inicio(
        R"(^(\d+) => (?:Log => |Aviso => |ERRO => )?\d\d/\d\d/\d{4} [\d:.]+ => )");
    for (const QFileInfo& f : QDir(constPastaExe() + "Log").entryInfoList({"log*.txt"}, QDir::Files)) {
        // A value of -1 means no header has been seen yet in this file, so any lines before the
        // first header are dropped.
        qint32 atual = -1;
        bool nova = false;
        for (const QString& linha :
             QString::fromUtf8(TPastaPrograma::LerArquivo(f.filePath())).split("\r\n")) {
            const auto m = inicio.match(linha);
            if (m.hasMatch()) {
                atual = m.captured(1).toInt();
                // When the code is already stored, nova is false, so the continuation lines of
                // that repeated copy are skipped as well and are not appended twice.
                nova = !entradas.count(atual);
                if (nova)
                    entradas[atual] = linha.mid(m.capturedLength());
            } else if (atual >= 0 && nova) {
                entradas[atual] += "\r\n" + linha; // a message that holds CR LF itself
            }
        }
    }
    // Only codes from desde on are kept, in ascending order; for example, codes 4, 5 and 6 with
    // desde 5 give the texts of 5 and 6.
    QStringList r;
    for (const auto& [codigo, texto] : entradas)
        if (codigo >= desde)
            r << texto;
    return r;
}

// The main window on a seeded database, its controller on controllable channels, the clock on a
// Monday at 10:00; ticks are run by hand with the clock moving 500 ms each.
class JanelaPrincipal : public ::testing::Test {
protected:
    // Members are built in declaration order, so banco exists before both catalogs take its
    // database.
    JanelaPrincipal() : banco(7), musicas(banco.BD(), 7), spots(banco.BD(), 7) {
        TAleatorio::Semear(99);
        // The clock is fixed before any catalog or playlist work, so everything the fixture builds
        // sees the same time.
        TRelogio::Definir(QDateTime(QDate(2024, 6, 3), QTime(10, 0)));
        musicas.Coletanea(10, "Manhã Tranquila");
        for (int m = 1; m <= 6; ++m) {
            musicas.Musica(m, {10});
            TCanalFalso::GravarArquivo(musicas.CaminhoMusica(m, 10), 20000);
        }
        // The playlist is generated before the window exists, so the first tick after unlocking
        // finds tracks to play.
        TObjMusicaPlaylist().ForcarGerarPlaylist(banco.BD());
        janela = std::make_unique<TfrmQBPlayer>(GanchosTeste());
    }
    TfrmQBPlayer::TGanchos GanchosTeste() {
        TfrmQBPlayer::TGanchos g;
        // Runs whenever the window builds its controller; each call wraps the fixture's shared
        // states in new channel objects, so tests read what was played from canalMusica and
        // canalSpot even if the controller is rebuilt. The draw wait is set to zero so ticks never
        // pause for it.
        g.execucao.dependenciasControlador = [this](TExecucaoPlayer&) {
            TObjTocarMusicaExec::TDependencias d;
            d.canalMusica = std::make_unique<TCanalQueFalha>(canalMusica);
            d.canalSpot = std::make_unique<TCanalFalso>(canalSpot);
            d.esperaSorteioMs = 0;
            return d;
        };
        // Returns false after counting, so tests check coletaneasAbertas instead of a real window.
        g.mostrarColetaneas = [this](TfrmQBPlayer&) {
            ++coletaneasAbertas;
            return false;
        };
        return g;
    }
    // The window goes first, while the channel states and the database still exist; then the
    // failure flag and the clock are released for the next test.
    ~JanelaPrincipal() override {
        janela.reset();
        TCanalQueFalha::falhar = false;
        TRelogio::Liberar();
    }
    void Destravar() {
        janela->show();
        janela->tmrQBTimer(); // no synchronization yet: the window unlocks itself
    }
    void Tick() {
        janela->tmrTocarTimer();
        // The clock moves after the handler, so each handler sees the time at the start of its own
        // tick.
        TRelogio::Avancar(500);
    }
    // Returns the 1-based count of ticks after which condicao first held. After limite ticks
    // without it, the method records a non-fatal failure and returns -1, so the test goes on.
    int TicksAte(const std::function<bool()>& condicao, int limite = 500) {
        for (int i = 1; i <= limite; ++i) {
            Tick();
            if (condicao())
                return i;
        }
        ADD_FAILURE() << "condition not reached";
        return -1;
    }
    bool BotoesDeMusicaHabilitados() const {
        // True only when both the "next" and "change" track buttons are enabled.
        return janela->imgProximaMusica->isEnabled() && janela->imgTrocarMusica->isEnabled();
    }

    TBancoTeste banco;
    TCatalogoMusicaTeste musicas;
    TCatalogoSpotTeste spots;
    TAtividadesGravadas atividades;
    // The channel states are shared so the fixture and every channel made by the hook see the same
    // record of plays.
    std::shared_ptr<TCanalFalso::TEstado> canalMusica = std::make_shared<TCanalFalso::TEstado>();
    std::shared_ptr<TCanalFalso::TEstado> canalSpot = std::make_shared<TCanalFalso::TEstado>();
    std::unique_ptr<TfrmQBPlayer> janela;
    int coletaneasAbertas = 0;
};

// A freshly built window that has not been shown: fixed texts, size and timer intervals, with the
// collection panel, the playing animation and the download bar hidden.
TEST_F(JanelaPrincipal, ComponentesETextos) {
    EXPECT_EQ(janela->windowTitle(), "Ambiqa");
    EXPECT_EQ(janela->size(), QSize(569, 318));
    EXPECT_EQ(janela->lblMusicaProgressBarLabel->text(), "Música");
    EXPECT_EQ(janela->lblSpotProgressBarLabel->text(), "Spots");
    EXPECT_EQ(janela->lblColetaneaLabel->text(), "COLETÂNEAS");
    EXPECT_EQ(janela->imgProximaMusica->toolTip(), "Próxima Música");
    EXPECT_EQ(janela->imgTrocarMusica->toolTip(), "Trocar Música");
    EXPECT_EQ(janela->mitMusicaTocando->text(), "(Sem Música)");
    EXPECT_EQ(janela->mitMostrar->text(), "Mostrar");
    EXPECT_EQ(janela->mitSair->text(), "Sair");
    EXPECT_EQ(janela->tmrQB->interval(), 200);
    EXPECT_EQ(janela->tmrTocar->interval(), 500);
    EXPECT_EQ(janela->tmrSincronizacao->interval(), 900000);
    EXPECT_FALSE(janela->pnlColetanea->isVisibleTo(janela.get()));
    EXPECT_FALSE(janela->gifTocando->isVisibleTo(janela.get()));
    EXPECT_FALSE(janela->pbrDownload->isVisibleTo(janela.get()));
}

// Until the QB timer first runs, the form is disabled, the play timer is stopped and the indicator
// animates; one run unlocks the window and starts the play timer.
TEST_F(JanelaPrincipal, AoMostrarFicaTravadaAteAPrimeiraSincronizacao) {
    janela->show();
    EXPECT_TRUE(janela->Travado());
    EXPECT_FALSE(janela->pnlFormTodo->isEnabled());
    EXPECT_FALSE(janela->tmrTocar->isActive());
    EXPECT_TRUE(janela->tmrQB->isActive());
    EXPECT_TRUE(janela->actProcessando->Animando());
    EXPECT_EQ(janela->imgStatusNet->toolTip(), "Online");
    janela->tmrQBTimer();
    EXPECT_FALSE(janela->Travado());
    EXPECT_TRUE(janela->pnlFormTodo->isEnabled());
    EXPECT_TRUE(janela->tmrTocar->isActive());
    EXPECT_FALSE(janela->actProcessando->Animando());
}

TEST_F(JanelaPrincipal, ProximaETrocarDesabilitadosDuranteOSpot) {
    // A spot schedule with one group and one spot file, so that a spot plays between the first and
    // the second track.
    spots.InserirAgendamento({.codigo = 50, .frequencia = 2, .intervalo = 1});
    spots.InserirGrupo(50, 50, 50);
    spots.InserirSpot(500, 50);
    TCanalFalso::GravarArquivo(spots.CaminhoArquivo(500), 8000);
    Destravar();
    TicksAte([&] { return canalMusica->tocados.size() == 1; });
    EXPECT_TRUE(BotoesDeMusicaHabilitados());
    TicksAte([&] { return canalSpot->tocados.size() == 1; });
    // One more tick after the spot starts, so the window has refreshed its buttons and the spot
    // progress bar.
    Tick();
    EXPECT_FALSE(BotoesDeMusicaHabilitados());
    EXPECT_GT(janela->pbrSpot->value(), 0);
    TicksAte([&] { return canalMusica->tocados.size() == 2; });
    EXPECT_TRUE(BotoesDeMusicaHabilitados());
}

TEST_F(JanelaPrincipal, ProximaMusicaDesabilitaOsBotoesERegistraAAtividade) {
    Destravar();
    TicksAte([&] { return canalMusica->tocados.size() == 1; });
    // The click disables both buttons at once and records exactly one activity; the next track
    // must start within 20 ticks, and then the buttons come back.
    janela->imgProximaMusica->Clicado();
    EXPECT_FALSE(BotoesDeMusicaHabilitados());
    EXPECT_EQ(atividades.Contar(TTipoAtividade::taProximaMusica), 1);
    TicksAte([&] { return canalMusica->tocados.size() == 2; }, 20);
    EXPECT_TRUE(BotoesDeMusicaHabilitados());
}

// The program's update hooks: a mandatory version the worker made ready is switched to when the
// playing track has ended, never during it, and the program then closes as "Sair" does (the
// launcher starts the new version). The tick only reads the ready flag.
TEST_F(JanelaPrincipal, AtualizacaoObrigatoriaTrocaEntreDuasFaixasEFechaComoSair) {
    // The program folder is a root running version 1 (this build), with version 3 unpacked.
    const TRaizVersoes raiz(banco.Pasta());
    QTemporaryDir pacotes;
    // Each package carries its version code, a "1.0.0.N" string and one executable entry, and is
    // installed under the root's versions folder.
    for (int codigo : {1, 3}) {
        const QString pacote = pacotes.filePath(QStringLiteral("v%1.tar.gz").arg(codigo));
        TPacote::Criar(pacote, codigo, QStringLiteral("1.0.0.%1").arg(codigo),
                       {{"ambiqa", "#!/bin/sh\n", true}}, QStringLiteral(AMBIQA_CHAVE_TESTE));
        TPacote::Instalar(pacote, raiz.PastaVersoes(), codigo);
    }
    // Switches to version 1, so the current code is 1 before the update becomes ready.
    raiz.Trocar(1);
    // Stores the pending update to version 3 and its download details in the database the window
    // reads.
    TObjAtualizacao().InserirAtualizar(3, 1, true, banco.BD());
    TObjAtualizacao().ComplementarAtualizacao("http://h/blob/versoes/V3.tar.gz",
                                              banco.Pasta() + "Upgrade/V3.tar.gz", "H", 1, banco.BD());

    // Keeps the program's real hooks and dependencies and replaces only the channels and the draw
    // wait.
    TfrmQBPlayer::TGanchos g = TGanchosPrograma::Janela();
    const auto programa = g.execucao.dependenciasControlador;
    // Asserting here means the wrapping lambda never calls an empty std::function.
    ASSERT_TRUE(programa);
    g.execucao.dependenciasControlador = [this, programa](TExecucaoPlayer& e) {
        TObjTocarMusicaExec::TDependencias d = programa(e);
        d.canalMusica = std::make_unique<TCanalFalso>(canalMusica);
        d.canalSpot = std::make_unique<TCanalFalso>(canalSpot);
        d.esperaSorteioMs = 0;
        return d;
    };
    janela = std::make_unique<TfrmQBPlayer>(std::move(g));
    Destravar();
    TicksAte([&] { return canalMusica->tocados.size() == 1; });
    // The update is marked ready while the first track is still playing.
    TObjTemAtualizacao::DefinirPronta(3, true);
    for (int i = 0; i < 10; ++i) // the track plays on
        Tick();
    EXPECT_EQ(raiz.CodigoAtual(), 1);
    TicksAte([&] { return raiz.CodigoAtual() == 3; }, 100);
    // Lets the queued close run before the checks.
    QCoreApplication::processEvents();
    EXPECT_FALSE(janela->Execucao().Iniciada());
    EXPECT_EQ(atividades.Contar(TTipoAtividade::taPlayerFechado), 1);
    EXPECT_EQ(canalMusica->tocados.size(), 1); // no track after the switch
    EXPECT_FALSE(TObjTemAtualizacao::TemAtualizacaoMemoria());
    EXPECT_EQ(
        banco.BD().ObterValor(TFDQuery("select cd_versao_nova from tb_atualizar_tentativa")).AsInteger(), 3);
}

// The program's hook: the playing track leaves playback and waits for the service (no sender
// runs here, so the request is left for the batch); the next track starts without "next music".
TEST_F(JanelaPrincipal, TrocarMusicaDoProgramaMarcaAFaixaEPassaAProxima) {
    TfrmQBPlayer::TGanchos g = TGanchosPrograma::Janela();
    // GanchosTeste builds a temporary struct, and only its dependency hook is kept; that hook
    // captures this, so it still reaches the fixture's channel states.
    g.execucao.dependenciasControlador = GanchosTeste().execucao.dependenciasControlador;
    janela = std::make_unique<TfrmQBPlayer>(std::move(g));
    Destravar();
    TicksAte([&] { return canalMusica->tocados.size() == 1; });
    // The current track is copied before the click, because the controller moves on to another one
    // afterwards.
    const TObjTocarMusica atual = *janela->ObjTocarMusicaExec()->MusicaAtual();
    emit janela->imgTrocarMusica->Clicado();
    EXPECT_FALSE(BotoesDeMusicaHabilitados());
    const auto linha = banco.BD().ObterMMTable(
        TFDQuery("select id_trocar_musica, id_disponivel from tb_musica where cd_musica = :m")
            .Param("m", atual.codMusica));
    EXPECT_EQ(linha->Valor(0, "id_trocar_musica").AsInteger(), 1);
    EXPECT_EQ(linha->Valor(0, "id_disponivel").AsInteger(), 0);
    ASSERT_EQ(atividades.Contar(TTipoAtividade::taSolicitadaTrocaMusica), 1);
    // Each request of this type must carry the collection code and then the track code.
    for (const TPedidoAtividade& p : atividades.Pedidos())
        if (p.tipo == TTipoAtividade::taSolicitadaTrocaMusica) {
            EXPECT_EQ(p.codigos, (std::vector<int>{atual.codColetanea, atual.codMusica}));
        }
    EXPECT_EQ(atividades.Contar(TTipoAtividade::taProximaMusica), 0);
    TicksAte([&] { return canalMusica->tocados.size() == 2; }, 20);
    EXPECT_NE(janela->ObjTocarMusicaExec()->MusicaAtual()->codMusica, atual.codMusica);
}

// A throwing tick is logged with the handler's name, the exception type and the message, and the
// play timer stays active through the failure and the recovery.
TEST_F(JanelaPrincipal, ExcecaoNoTickELogadaEOTimerVolta) {
    Destravar();
    TicksAte([&] { return canalMusica->tocados.size() == 1; });
    TMarcaLog log;
    TCanalQueFalha::falhar = true;
    Tick();
    EXPECT_TRUE(log.Tem("ERRO => TfrmQBPlayer.tmrTocarTimer => std::runtime_error => canal quebrado"));
    EXPECT_TRUE(janela->tmrTocar->isActive());
    TCanalQueFalha::falhar = false;
    Tick();
    EXPECT_TRUE(janela->tmrTocar->isActive());
}

// A torn page of the database (the schedules' table, as a disk that failed mid-write leaves it):
// every tick fails, said once and then once a minute, at the calm pace, and the window says why;
// the page mended, music within 2 s.
TEST_F(JanelaPrincipal, PaginaRasgadaNoBancoDizOMotivoComCalmaEVoltaATocarQuandoPassa) {
    TLogLigado log(true, false);
    // The schedules' table is one page (its root); its bytes in the file, torn in the middle.
    const qint64 raiz =
        banco.BD()
            .ObterValor(TFDQuery("select rootpage from sqlite_master where name = 'tb_agendamento_musica'"))
            .AsLargeInt();
    const qint64 tamanhoPagina = banco.BD().ObterValor(TFDQuery("pragma page_size")).AsLargeInt();
    ASSERT_GT(raiz, 1);
    ASSERT_GE(tamanhoPagina, 512);
    // SQLite pages are numbered from 1, so page p starts at (p − 1) × size. For example, root 5
    // with a page size of 4096 gives 4 × 4096 + 2048 = 18432, the middle of that page.
    const qint64 posicao = (raiz - 1) * tamanhoPagina + tamanhoPagina / 2;
    QFile arquivo(banco.ArquivoBD());
    ASSERT_TRUE(arquivo.open(QIODevice::ReadWrite));
    ASSERT_TRUE(arquivo.seek(posicao));
    // The original 64 bytes are kept so the page can be restored later.
    const QByteArray inteira = arquivo.read(64);
    ASSERT_TRUE(arquivo.seek(posicao));
    ASSERT_EQ(arquivo.write(QByteArray(64, char(0xA5))), 64);
    arquivo.flush();
    // Another connection's write tells every connection that the file changed under its cache.
    const auto outraEscrita = [&] {
        banco.BD().ExecutarSql("update tb_player set dc_email = dc_email || ''");
    };
    outraEscrita();

    // The log code is taken before the window starts, so only entries from this run are counted.
    const qint32 inicio = TLogging::ProximoCodigo();
    Destravar();
    const auto tickFalhando = [&] {
        janela->tmrTocarTimer();
        // Moving the clock by the timer's current interval, instead of 500 ms, lets it follow the
        // slower pace the window picks after failing.
        TRelogio::Avancar(janela->tmrTocar->interval());
    };
    for (int i = 0; i < 90; ++i) // three minutes at the calm pace
        tickFalhando();
    EXPECT_EQ(janela->tmrTocar->interval(), TExecucaoPlayer::constIntervaloTocarFalhaMs);
    EXPECT_TRUE(janela->lblMusicaProgressBar->text().startsWith("Sem Música: "))
        << janela->lblMusicaProgressBar->text().toStdString();
    EXPECT_TRUE(canalMusica->tocados.isEmpty());
    const QStringList entradas = EntradasDoArquivo(inicio);
    const QStringList causa = entradas.filter(
        "ERRO => TfrmQBPlayer.tmrTocarTimer => ESQLiteNativeException => database disk image is malformed");
    // Three to four matches: the first failure, then one per minute over the three minutes.
    EXPECT_GE(causa.size(), 3) << entradas.join("\n").toStdString();
    EXPECT_LE(causa.size(), 4);
    // Three minutes of a failing tick: a few dozen entries (the first failure in full, then once a minute).
    EXPECT_LT(entradas.size(), 60) << entradas.join("\n").toStdString();

    // Restores the bytes, then another write makes the connections notice the change and read the
    // page again.
    ASSERT_TRUE(arquivo.seek(posicao));
    ASSERT_EQ(arquivo.write(inteira), 64);
    arquivo.close();
    outraEscrita();
    tickFalhando(); // within 2 s of the cause going away
    // A single tick after the repair must start a track and bring back the normal interval.
    EXPECT_EQ(canalMusica->tocados.size(), 1u);
    EXPECT_EQ(janela->tmrTocar->interval(), TExecucaoPlayer::constIntervaloTocarMs);
    const QString depois = EntradasDoArquivo(inicio).join("\n");
    EXPECT_TRUE(depois.contains("TfrmQBPlayer.tmrTocarTimer => Normalizado"));
    EXPECT_TRUE(
        depois.contains("TObjTocarMusicaExec.IniciarMusica => Música Próxima Tocando")); // that tick's lines
}

TEST_F(JanelaPrincipal, SilencioLongoDeixaPoucasLinhas) {
    TLogLigado log(true, false);
    // Outside every schedule: nothing may play for hours.
    banco.BD().ExecutarSql("update tb_agendamento_musica_dia set dt_horario_inicio = '18:00:00'");
    TMarcaLog marca;
    Destravar();
    // At 500 ms a tick, 7200 ticks make one hour; "Sem Agendamento" must appear only once, with
    // fewer than 100 messages in all.
    for (int i = 0; i < 7200; ++i) // one hour of ticks
        Tick();
    EXPECT_EQ(janela->lblMusicaProgressBar->text(), "Não há agendamento para esse horário");
    EXPECT_EQ(marca.Com("TObjTocarMusicaExec.IniciarMusica => Sem Agendamento").size(), 1);
    EXPECT_LT(marca.Mensagens().size(), 100) << marca.Mensagens().mid(0, 100).join("\n").toStdString();
    // And the evening's first track is logged as usual.
    TRelogio::Definir(QDateTime(QDate(2024, 6, 3), QTime(18, 0, 1)));
    janela->ObjTocarMusicaExec()->PrecisarRecarregar();
    TicksAte([&] { return !canalMusica->tocados.isEmpty(); }, 20);
    EXPECT_TRUE(marca.Tem("TObjTocarMusicaExec.IniciarMusica => Música Próxima Tocando"));
}

// The tray icon is active only while the window is minimized; "Mostrar" restores the window and
// turns the icon off.
TEST_F(JanelaPrincipal, IconeDaBandejaSoEnquantoMinimizada) {
    Destravar();
    EXPECT_FALSE(janela->IconeBandejaAtivo());
    janela->showMinimized();
    QCoreApplication::processEvents();
    EXPECT_TRUE(janela->IconeBandejaAtivo());
    janela->mitMostrar->trigger();
    QCoreApplication::processEvents();
    EXPECT_FALSE(janela->IconeBandejaAtivo());
    EXPECT_FALSE(janela->isMinimized());
}

TEST_F(JanelaPrincipal, PlayerTravadoIgnoraColetaneasEAgendamentos) {
    // While the player is blocked, hovering leaves the collections image unchanged and a click
    // opens nothing.
    banco.BD().ExecutarSql("update tb_player set id_bloqueado = 1");
    Destravar();
    const QImage desabilitada = janela->imgColetaneas->pixmap().toImage();
    emit janela->imgColetaneas->MouseEntrou();
    EXPECT_EQ(janela->imgColetaneas->pixmap().toImage(), desabilitada);
    emit janela->imgColetaneas->Clicado();
    EXPECT_EQ(coletaneasAbertas, 0);
    banco.BD().ExecutarSql("update tb_player set id_bloqueado = 0");
    janela->hide();
    // Hiding and unlocking again makes the window read the player's state once more, so the click
    // now opens the collection window.
    Destravar();
    emit janela->imgColetaneas->Clicado();
    EXPECT_EQ(coletaneasAbertas, 1);
}

TEST_F(JanelaPrincipal, EsconderParaOSomEFecharRegistraAAtividade) {
    Destravar();
    TicksAte([&] { return canalMusica->tocados.size() == 1; });
    // Closing drops the controller, stops the play timer and records one "closed" activity.
    janela->close();
    EXPECT_EQ(janela->ObjTocarMusicaExec(), nullptr);
    EXPECT_FALSE(janela->tmrTocar->isActive());
    EXPECT_EQ(atividades.Contar(TTipoAtividade::taPlayerFechado), 1);
}

TEST_F(JanelaPrincipal, LogoutForcadoSemJanelaDeLoginEncerra) {
    Destravar();
    // With these hooks no login window is shown, so the next tick releases the shared session,
    // hides the window and leaves no player marked as last active.
    janela->ForcarSair();
    Tick();
    EXPECT_EQ(objSessaoCompartilhada(), nullptr);
    EXPECT_FALSE(janela->isVisible());
    EXPECT_TRUE(banco.BD()
                    .ObterValor(TFDQuery("select count(*) from tb_player where id_ultimo_ativo = 1"))
                    .AsInteger() == 0);
}

} // namespace
