// The player's engine with no widget at all (a Qt Core application): a view that notes what it is
// told, controllable channels, the clock on a Monday at 10:00 moved 500 ms per tick by hand, and
// synchronization runs scripted by the test on a real run's thread and queue.

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>

#include "BancoTeste.h"
#include "CanalFalso.h"
#include "CatalogoMusicaTeste.h"
#include "IVisaoPlayer.h"
#include "MarcaLog.h"
#include "TAleatorio.h"
#include "TArquivoEstado.h"
#include "TExecucaoPlayer.h"
#include "TObjMusicaPlaylist.h"
#include "TObjSessao.h"
#include "TRelogio.h"
#include "TThrdSincArquivos.h"

namespace {

// What the engine shows and asks, noted; the answers are the test's.
class TVisaoFalsa : public IVisaoPlayer {
public:
    int travamentos = 0;
    bool travada = false;
    QStringList musicas; // each new text of the track display
    int iniciosMusica = 0;
    int paradas = 0;
    int sessoesEncerradas = 0;
    int logins = 0;
    QStringList perguntas, mensagens;
    bool resposta = false;
    bool loginNecessario = false;
    std::function<bool()> novoLogin = [] { return false; };

    void TravarUI() override {
        ++travamentos;
        travada = true;
    }
    void DestravarUI(bool) override { travada = false; }
    void AtualizarIcone(bool) override {}
    void LoginNecessario(bool necessario) override { loginNecessario = necessario; }
    void IniciarDownload() override {}
    void AtualizarDownload(int) override {}
    void FinalizarDownload() override {}
    void AtualizarCaptionMusica(const QString& nome, const QString&, int, const QString&) override {
        if (musicas.isEmpty() || musicas.last() != nome)
            musicas << nome;
    }
    void AtualizarCaptionSpot(const QString&, const QString&, int) override {}
    void IniciarMusica() override { ++iniciosMusica; }
    void MusicaParada() override { ++paradas; }
    void SessaoEncerrada() override { ++sessoesEncerradas; }
    bool Perguntar(const QString& mensagem, const QString&) override {
        perguntas << mensagem;
        return resposta;
    }
    void MostrarMensagem(const QString& mensagem) override { mensagens << mensagem; }
    bool EscolherColetaneas() override { return false; }
    bool NovoLogin() override {
        ++logins;
        return novoLogin();
    }
};

// A run whose work is the test's: it locks, waits for the test's word, unlocks and enters its
// download phase until told to end; the real run's end follows (the unlock owed, the end call, its
// release). A stuck run does not look at the request to end.
class TSincRoteiro : public TThrdSincArquivos {
public:
    struct TRoteiro {
        std::atomic<bool> destravar{false};
        std::atomic<bool> terminar{false};
        std::atomic<bool> presa{false};
    };
    TSincRoteiro(bool primeira, TTipoSinc tipo, QObject* execucao, std::shared_ptr<TRoteiro> r)
        : TThrdSincArquivos(primeira, tipo, execucao), roteiro(std::move(r)) {}

protected:
    void Executar() override {
        TravarUI();
        AtualizarIcone();
        if (!Aguardar(roteiro->destravar))
            return;
        DestravarUI();
        SetExecutandoSincronizacao(true);
        Aguardar(roteiro->terminar);
        SetExecutandoSincronizacao(false);
    }

private:
    bool Aguardar(const std::atomic<bool>& sinal) {
        QDeadlineTimer desistir(QDeadlineTimer::Forever);
        while (!sinal) {
            if (Terminado() && !roteiro->presa)
                return false;
            // Stuck, but not for ever: an engine that waited without bound fails the test rather
            // than hanging it.
            if (Terminado() && desistir.isForever())
                desistir.setRemainingTime(30000);
            if (desistir.hasExpired())
                return false;
            msleep(5);
        }
        return true;
    }
    std::shared_ptr<TRoteiro> roteiro;
};

bool Esperar(const std::function<bool()>& condicao, int ms = 30000) {
    QDeadlineTimer prazo(ms);
    while (!condicao() && !prazo.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // A run's object is released by a deferred delete, which no event loop of ours would run.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return condicao();
}

class ExecucaoPlayer : public ::testing::Test {
protected:
    ExecucaoPlayer() : banco(7), musicas(banco.BD(), 7) {
        TAleatorio::Semear(99);
        TRelogio::Definir(QDateTime(QDate(2024, 6, 3), QTime(10, 0)));
        musicas.Coletanea(10, "Manhã Tranquila");
        for (int m = 1; m <= 4; ++m) {
            musicas.Musica(m, {10});
            TCanalFalso::GravarArquivo(musicas.CaminhoMusica(m, 10), 20000);
        }
        TObjMusicaPlaylist().ForcarGerarPlaylist(banco.BD());

        TExecucaoPlayer::TGanchos g;
        g.dependenciasControlador = [this](TExecucaoPlayer&) {
            TObjTocarMusicaExec::TDependencias d;
            d.canalMusica = std::make_unique<TCanalFalso>(canalMusica);
            d.canalSpot = std::make_unique<TCanalFalso>(canalSpot);
            d.esperaSorteioMs = 0;
            return d;
        };
        g.criarSincronizacao = [this](TExecucaoPlayer& e, bool primeiraExec, TTipoSinc tipo) {
            auto* run = new TSincRoteiro(primeiraExec, tipo, &e, roteiro);
            runs.emplace_back(run);
            return run;
        };
        execucao = std::make_unique<TExecucaoPlayer>(std::move(g));
        execucao->DefinirVisao(&visao);
    }
    ~ExecucaoPlayer() override {
        roteiro->destravar = roteiro->terminar = true;
        execucao.reset();
        // A run given up on still ends, and goes, before the database does.
        for (const QPointer<TThrdSincArquivos>& r : runs)
            EXPECT_TRUE(Esperar([&] { return r.isNull(); }));
        TRelogio::Liberar();
    }
    void Tick() {
        execucao->tmrTocarTimer();
        TRelogio::Avancar(500);
    }
    bool TicksAte(const std::function<bool()>& condicao, int limite = 200) {
        for (int i = 0; i < limite && !condicao(); ++i)
            Tick();
        return condicao();
    }
    // Started, the first run locked, then unlocked: the ticks run.
    void IniciarETocar() {
        execucao->Iniciar();
        execucao->tmrQBTimer();
        roteiro->destravar = true;
        ASSERT_TRUE(Esperar([&] { return !execucao->Travado(); }));
        ASSERT_TRUE(TicksAte([&] { return canalMusica->tocados.size() == 1; }));
    }
    TThrdSincArquivos* RunAtual() { return execucao->ObjThrdSincronizacao(); }

    TBancoTeste banco;
    TCatalogoMusicaTeste musicas;
    TAtividadesGravadas atividades;
    std::shared_ptr<TCanalFalso::TEstado> canalMusica = std::make_shared<TCanalFalso::TEstado>();
    std::shared_ptr<TCanalFalso::TEstado> canalSpot = std::make_shared<TCanalFalso::TEstado>();
    std::shared_ptr<TSincRoteiro::TRoteiro> roteiro = std::make_shared<TSincRoteiro::TRoteiro>();
    std::vector<QPointer<TThrdSincArquivos>> runs;
    TVisaoFalsa visao;
    std::unique_ptr<TExecucaoPlayer> execucao;
};

TEST_F(ExecucaoPlayer, TravadaAtePrimeiraSincronizacaoDestravarDepoisTicksTocam) {
    EXPECT_EQ(execucao->tmrQB->interval(), 200);
    EXPECT_TRUE(execucao->tmrQB->isSingleShot());
    EXPECT_EQ(execucao->tmrTocar->interval(), 500);
    EXPECT_EQ(execucao->tmrSincronizacao->interval(), 900000);

    execucao->Iniciar();
    EXPECT_TRUE(execucao->Travado());
    EXPECT_TRUE(visao.travada);
    EXPECT_TRUE(execucao->tmrQB->isActive());
    EXPECT_TRUE(execucao->tmrSincronizacao->isActive());
    EXPECT_FALSE(execucao->tmrTocar->isActive());

    execucao->tmrQBTimer();
    ASSERT_NE(RunAtual(), nullptr);
    EXPECT_TRUE(RunAtual()->PrimeiraExec());
    // Locked while the run changes the catalogue: no tick, nothing plays.
    ASSERT_TRUE(Esperar([&] { return visao.travamentos >= 2; }));
    EXPECT_FALSE(execucao->tmrTocar->isActive());
    EXPECT_EQ(execucao->ObjTocarMusicaExec(), nullptr);

    roteiro->destravar = true;
    ASSERT_TRUE(Esperar([&] { return !execucao->Travado(); }));
    EXPECT_FALSE(visao.travada);
    EXPECT_TRUE(execucao->tmrTocar->isActive());
    // Unlocked before the downloads: the run is still remembered while it downloads.
    EXPECT_NE(RunAtual(), nullptr);
    ASSERT_TRUE(TicksAte([&] { return canalMusica->tocados.size() == 1; }));
    EXPECT_EQ(visao.iniciosMusica, 1);
    EXPECT_EQ(atividades.Contar(TTipoAtividade::taMusicaTocada), 1);
    EXPECT_TRUE(visao.musicas.last().contains(" - ")) << visao.musicas.join('|').toStdString();
    EXPECT_TRUE(execucao->tmrTocar->isActive()); // re-armed by every tick

    roteiro->terminar = true;
    ASSERT_TRUE(Esperar([&] { return RunAtual() == nullptr; }));
    EXPECT_FALSE(execucao->ExecutadoThreadSinc());
    EXPECT_NE(execucao->ObjPlayer(), nullptr);
}

// A run that ends without a player (the session was lost during it) shows the service's message
// and logs out at the next tick, as a forced logout does; the view's new login starts it all again
// or, refused, leaves the engine stopped (the program ends).
TEST_F(ExecucaoPlayer, LogoutForcadoReiniciaComNovoLoginOuPara) {
    struct Caso {
        const char* nome;
        bool sessaoPerdidaNaSincronizacao;
        bool novoLogin;
    };
    for (const Caso& c : {Caso{"forçado, novo login", false, true}, Caso{"forçado, sem login", false, false},
                          Caso{"sessão perdida na sincronização, novo login", true, true}}) {
        SCOPED_TRACE(c.nome);
        IniciarETocar();
        visao = TVisaoFalsa();
        visao.novoLogin = [&] {
            InstalarSessaoCompartilhada(std::make_shared<TObjSessao>(
                TObjSessao::DadosDoEstado(TSessaoEnum::ssOnlineTokenValido, 7, 1007, "usuario.teste")));
            return c.novoLogin;
        };
        banco.BD().ExecutarSql("update tb_player set id_ultimo_ativo = 1");
        if (c.sessaoPerdidaNaSincronizacao) {
            InstalarSessaoCompartilhada(std::make_shared<TObjSessao>(TObjSessao::DadosDoEstado(
                TSessaoEnum::ssOnlineTokenInvalido, 0, 0, "usuario.teste", "Token bloqueado")));
            roteiro->terminar = true;
            ASSERT_TRUE(Esperar([&] { return RunAtual() == nullptr; }));
            EXPECT_EQ(visao.mensagens, QStringList{"Token bloqueado"});
        } else {
            execucao->ForcarSair();
        }
        execucao->tmrTocarTimer();

        EXPECT_EQ(visao.sessoesEncerradas, 1);
        EXPECT_EQ(visao.logins, 1);
        EXPECT_EQ(visao.paradas, 1);
        EXPECT_EQ(banco.BD()
                      .ObterValor(TFDQuery("select count(*) from tb_player where id_ultimo_ativo = 1"))
                      .AsInteger(),
                  0);
        EXPECT_EQ(execucao->ObjTocarMusicaExec(), nullptr);
        EXPECT_EQ(execucao->Iniciada(), c.novoLogin);
        // Started again: locked, a new first run on its way; refused: nothing runs any more.
        EXPECT_EQ(execucao->Travado(), c.novoLogin);
        EXPECT_EQ(execucao->tmrQB->isActive(), c.novoLogin);
        EXPECT_EQ(execucao->tmrSincronizacao->isActive(), c.novoLogin);
        EXPECT_FALSE(execucao->tmrTocar->isActive());

        execucao->Parar();
        roteiro = std::make_shared<TSincRoteiro::TRoteiro>();
        canalMusica->tocados.clear();
        InstalarSessaoCompartilhada(std::make_shared<TObjSessao>(
            TObjSessao::DadosDoEstado(TSessaoEnum::ssOnlineTokenValido, 7, 1007, "usuario.teste")));
    }
}

// A run that kept the session off line because the service refused it, not for certain: no logout,
// the music goes on, the view says a login is needed, and stops saying it once a run's session is
// accepted again.
TEST_F(ExecucaoPlayer, LoginNecessarioContinuaTocandoESemLogout) {
    IniciarETocar();
    TDadosSessao dados =
        TObjSessao::DadosDoEstado(TSessaoEnum::ssOffLineComToken, 7, 1007, QStringLiteral("usuario.teste"));
    dados.bPrecisaLogin = true;
    InstalarSessaoCompartilhada(std::make_shared<TObjSessao>(dados));
    roteiro->terminar = true;
    ASSERT_TRUE(Esperar([&] { return RunAtual() == nullptr; }));
    execucao->AtualizarIcone(); // as the next run's renewal does
    EXPECT_TRUE(visao.loginNecessario);
    const qsizetype antes = canalMusica->tocados.size();
    EXPECT_TRUE(TicksAte([&] { return canalMusica->tocados.size() > antes; }, 400));
    EXPECT_EQ(visao.sessoesEncerradas, 0);
    EXPECT_EQ(visao.logins, 0);
    EXPECT_TRUE(visao.mensagens.isEmpty());

    InstalarSessaoCompartilhada(std::make_shared<TObjSessao>(TObjSessao::DadosDoEstado(
        TSessaoEnum::ssOnlineTokenValido, 7, 1007, QStringLiteral("usuario.teste"))));
    execucao->AtualizarIcone();
    EXPECT_FALSE(visao.loginNecessario);
}

// While a run downloads: the automatic one is skipped without a word; the user is asked, and only
// "yes" cancels it for a new one.
TEST_F(ExecucaoPlayer, SincronizacaoPedidaDuranteOutra) {
    struct Caso {
        const char* nome;
        TTipoSinc tipo;
        bool resposta;
        int perguntas;
        bool novaRun;
    };
    for (const Caso& c : {Caso{"automática", TTipoSinc::tsAutomatica, true, 0, false},
                          Caso{"do usuário, não", TTipoSinc::tsManual, false, 1, false},
                          Caso{"do usuário, sim", TTipoSinc::tsManual, true, 1, true}}) {
        SCOPED_TRACE(c.nome);
        IniciarETocar();
        ASSERT_TRUE(Esperar([&] { return RunAtual() && RunAtual()->ExecutandoSincronizacao(); }));
        const QPointer<TThrdSincArquivos> anterior = RunAtual();
        visao.perguntas.clear();
        visao.resposta = c.resposta;
        execucao->Sincronizar(c.tipo);
        EXPECT_EQ(visao.perguntas.size(), c.perguntas);
        ASSERT_NE(RunAtual(), nullptr);
        EXPECT_EQ(RunAtual() != anterior.data(), c.novaRun);
        if (c.novaRun) {
            EXPECT_TRUE(anterior.isNull()); // cancelled, waited for and released
            EXPECT_EQ(RunAtual()->TipoSinc(), TTipoSinc::tsManual);
            EXPECT_FALSE(RunAtual()->PrimeiraExec());
        }
        execucao->Parar();
        canalMusica->tocados.clear();
        roteiro = std::make_shared<TSincRoteiro::TRoteiro>();
    }
}

// At the end the run is asked to stop and waited for at most 5 s (the ticks go on meanwhile); a
// run stuck past that is left behind, said in the log, and the program ends all the same.
TEST_F(ExecucaoPlayer, FecharEsperaNoMaximo5sPelaSincronizacao) {
    for (const bool presa : {false, true}) {
        SCOPED_TRACE(presa ? "presa" : "atende");
        IniciarETocar();
        roteiro->presa = presa;
        TMarcaLog marca;
        int ticks = 0;
        const QMetaObject::Connection contarTicks =
            QObject::connect(execucao->tmrTocar, &QTimer::timeout, [&] { ++ticks; });
        QElapsedTimer relogio;
        relogio.start();
        execucao->Fechar();
        const qint64 ms = relogio.elapsed();
        QObject::disconnect(contarTicks);
        EXPECT_EQ(RunAtual(), nullptr);
        EXPECT_FALSE(execucao->Iniciada());
        EXPECT_EQ(execucao->ObjTocarMusicaExec(), nullptr);
        EXPECT_EQ(atividades.Contar(TTipoAtividade::taPlayerFechado), presa ? 2 : 1);
        EXPECT_EQ(marca.Tem("TfrmQBPlayer.CancelarSinc => a sincronização não terminou em 5 s"), presa);
        if (presa) {
            EXPECT_GE(ms, 5000);
            EXPECT_LT(ms, 20000); // a generous bound: given up on, not waited for to the end
            EXPECT_GT(ticks, 2);  // the ticks went on meanwhile
        } else {
            EXPECT_LT(ms, 5000);
        }
        roteiro->terminar = true;
        roteiro = std::make_shared<TSincRoteiro::TRoteiro>();
        canalMusica->tocados.clear();
    }
}

// A member of a JSON object by its path ("sessao.estado").
QJsonValue Em(const QJsonObject& objeto, const QString& caminho) {
    QJsonValue v = objeto;
    for (const QString& chave : caminho.split('.'))
        v = v.toObject().value(chave);
    return v;
}

// The status file follows what plays and the runs, as written by the engine itself: a reader in
// another process sees the track by name, the counts of files, how the last run ended, and the end.
TEST_F(ExecucaoPlayer, ArquivoDeEstadoSegueFaixaSincronizacaoEFim) {
    const QString caminho = TArquivoEstado::Caminho();
    const auto lido = [&] { return TArquivoEstado::Ler(caminho); };
    const auto ate = [&](const std::function<bool(const QJsonObject&)>& condicao) {
        return Esperar([&] { return condicao(lido()); }, 20000);
    };
    banco.BD().ExecutarSql("update tb_player set dc_token_acesso = 'tk-segredo-123'");
    // A file whose only entry is still waiting, one given up on, and one to delete (not a wait).
    banco.BD().ExecutarSql(
        "insert into tb_download_sinc (cd_player, cd_tipo_download, cd_sincronizacao, cd_tipo_operacao, "
        "cd_chave, "
        "nm_arquivo_relativo, qt_tentantivas, id_erro, id_concluido) values "
        "(7, 1, 1, 1, 50, 'a', 0, 0, 0), (7, 1, 2, 1, 51, 'b', 5, 1, 0), (7, 1, 3, 2, 52, 'c', 0, 0, 0)");

    execucao->GravarArquivoEstado({{"semJanela", true}});
    execucao->Iniciar();
    execucao->tmrQBTimer();
    ASSERT_TRUE(ate([](const QJsonObject& e) {
        return Em(e, "travado").toBool() && Em(e, "sincronizando").toBool();
    })) << QJsonDocument(lido()).toJson().toStdString();
    EXPECT_TRUE(Em(lido(), "semJanela").toBool());
    EXPECT_FALSE(Em(lido(), "tocando").toBool());
    EXPECT_EQ(Em(lido(), "sessao.estado").toString(), "ssOnlineTokenValido");

    roteiro->destravar = true;
    ASSERT_TRUE(Esperar([&] { return !execucao->Travado(); }));
    ASSERT_TRUE(TicksAte([&] { return canalMusica->tocados.size() == 1; }));
    ASSERT_TRUE(ate([](const QJsonObject& e) { return Em(e, "tocando").toBool() && e.contains("arquivos"); }))
        << QJsonDocument(lido()).toJson().toStdString();
    const QJsonObject tocando = lido();
    EXPECT_EQ(visao.musicas.last().simplified(), Em(tocando, "faixa.nome").toString())
        << Em(tocando, "faixa.nome").toString().toStdString() << " / " << visao.musicas.last().toStdString();
    EXPECT_EQ(Em(tocando, "faixa.coletanea").toString(), "Manhã Tranquila");
    EXPECT_EQ(Em(tocando, "arquivos.musicas.disponiveis").toInt(), 4);
    EXPECT_EQ(Em(tocando, "arquivos.musicas.naFila").toInt(), 1);
    EXPECT_EQ(Em(tocando, "arquivos.musicas.desistidos").toInt(), 1);
    EXPECT_EQ(Em(tocando, "pid").toInteger(), QCoreApplication::applicationPid());
    QFile conteudo(caminho);
    ASSERT_TRUE(conteudo.open(QIODevice::ReadOnly));
    EXPECT_FALSE(conteudo.readAll().contains("tk-segredo")); // never a token

    roteiro->terminar = true;
    ASSERT_TRUE(ate([](const QJsonObject& e) {
        return Em(e, "ultimaSincronizacao.resultado") == "concluida";
    })) << QJsonDocument(lido()).toJson().toStdString();
    EXPECT_EQ(Em(lido(), "ultimaSincronizacao.tipo").toString(), "automatica");
    EXPECT_EQ(Em(lido(), "horizonte.faixasDisponiveis").toInt(), 4)
        << QJsonDocument(lido()).toJson().toStdString();
    EXPECT_TRUE(Em(lido(), "horizonte.horasSemMusica").isArray());
    EXPECT_FALSE(Em(lido(), "sincronizando").toBool());

    execucao->Fechar();
    const QJsonObject fim = lido();
    EXPECT_TRUE(fim.contains("encerradoEm")) << QJsonDocument(fim).toJson().toStdString();
    EXPECT_FALSE(Em(fim, "tocando").toBool());
    EXPECT_FALSE(fim.contains("faixa"));
    EXPECT_FALSE(QFile::exists(caminho + ".novo"));
}

} // namespace
