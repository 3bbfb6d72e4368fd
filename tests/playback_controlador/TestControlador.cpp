#include <algorithm>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include <QFile>

#include "BancoTeste.h"
#include "CanalFalso.h"
#include "CatalogoMusicaTeste.h"
#include "CatalogoSpotTeste.h"
#include "TAleatorio.h"
#include "TObjMusicaPlaylist.h"
#include "TObjTocarMusica.h"
#include "TObjTocarMusicaExec.h"
#include "TRelogio.h"

namespace {

struct TLegenda {
    QString nome, coletanea;
    int posicao = 0;
};

class TJanelaFalsa : public IJanelaTocar {
public:
    void AtualizarCaptionMusica(const QString& nome, const QString& coletanea, int posicao,
                                const QString&) override {
        musica.push_back({nome, coletanea, posicao});
    }
    void AtualizarCaptionSpot(const QString& nome, const QString&, int posicao) override {
        spot.push_back({nome, QString(), posicao});
    }
    void IniciarMusica() override { ++iniciarMusica; }
    std::vector<TLegenda> musica, spot;
    int iniciarMusica = 0;
};

// A database with a catalogue, the controller on two controllable channels, and the clock set
// to a Monday at 10:00 (the default schedule plays every day from 08:00 to 21:00).
class TCenario {
public:
    TCenario() : banco(7), musicas(banco.BD(), 7), spots(banco.BD(), 7) {
        TAleatorio::Semear(1234);
        TRelogio::Definir(QDateTime(QDate(2024, 6, 3), QTime(10, 0)));
        musicas.Coletanea(10, "Manhã");
    }
    ~TCenario() { TRelogio::Liberar(); }

    void Faixas(int quantidade, int duracaoMs, int primeira = 1) {
        for (int m = primeira; m < primeira + quantidade; ++m) {
            musicas.Musica(m, {10});
            ASSERT_TRUE(TCanalFalso::GravarArquivo(musicas.CaminhoMusica(m, 10), duracaoMs));
        }
    }
    void Spot(int codigo, int agendamento, int duracaoMs, bool musicaBackground = false) {
        spots.InserirSpot(codigo, agendamento, true, true, musicaBackground);
        ASSERT_TRUE(TCanalFalso::GravarArquivo(spots.CaminhoArquivo(codigo), duracaoMs));
    }
    void AgendamentoSpot(int codigo, int frequencia, int intervalo) {
        spots.InserirAgendamento({.codigo = codigo, .frequencia = frequencia, .intervalo = intervalo});
        spots.InserirGrupo(codigo, codigo, codigo);
    }

    TObjTocarMusicaExec& Controle() {
        if (!controle) {
            TObjTocarMusicaExec::TDependencias d;
            d.canalMusica = std::make_unique<TCanalFalso>(canalMusica);
            d.canalSpot = std::make_unique<TCanalFalso>(canalSpot);
            d.janela = &janela;
            d.esperaSorteioMs = 0;
            controle = std::make_unique<TObjTocarMusicaExec>(std::move(d));
        }
        return *controle;
    }
    // One play tick, then the clock moves on by the timer's period.
    void Tick() {
        Controle().Atualizar(primeiroTick, banco.BD());
        primeiroTick = false;
        TRelogio::Avancar(500);
    }
    // Ticks until the condition holds (at most 'limite' ticks); the number of ticks it took.
    int TicksAte(const std::function<bool()>& condicao, int limite = 2000) {
        for (int i = 1; i <= limite; ++i) {
            Tick();
            if (condicao())
                return i;
        }
        ADD_FAILURE() << "condition not reached in " << limite << " ticks";
        return -1;
    }
    std::vector<double> VolumesDesde(size_t inicio) const {
        return std::vector<double>(canalMusica->volumes.begin() + std::ptrdiff_t(inicio),
                                   canalMusica->volumes.end());
    }

    TBancoTeste banco;
    TCatalogoMusicaTeste musicas;
    TCatalogoSpotTeste spots;
    TAtividadesGravadas atividades;
    TMarcaLog log;
    TJanelaFalsa janela;
    std::shared_ptr<TCanalFalso::TEstado> canalMusica = std::make_shared<TCanalFalso::TEstado>();
    std::shared_ptr<TCanalFalso::TEstado> canalSpot = std::make_shared<TCanalFalso::TEstado>();
    std::unique_ptr<TObjTocarMusicaExec> controle;
    bool primeiroTick = true;
};

class Controlador : public ::testing::Test, public TCenario {};

TEST_F(Controlador, FaixaTerminaEAProximaJaCarregadaComecaNoTickSeguinteSemRampa) {
    Faixas(6, 20000);
    TicksAte([&] { return canalMusica->tocados.size() == 1; });
    const int ticksAteParar = TicksAte([&] { return canalMusica->paradas == 1; });
    EXPECT_GT(ticksAteParar, 30); // about 40 ticks of 0.5 s
    EXPECT_TRUE(Controle().TemMusicaCacheada());
    Tick();
    ASSERT_EQ(canalMusica->tocados.size(), 2u);
    EXPECT_EQ(canalMusica->tocados[1], "stream"); // from the cache
    for (double v : canalMusica->volumes)
        EXPECT_EQ(v, 1.0);
    EXPECT_EQ(atividades.Contar(TTipoAtividade::taMusicaTocada), 2);
    EXPECT_EQ(janela.iniciarMusica, 2);
}

TEST_F(Controlador, ProximaDesceEmOitoPassosParaNoNonoEComecaAProxima) {
    Faixas(6, 120000);
    TicksAte([&] { return canalMusica->tocados.size() == 1; });
    for (int i = 0; i < 4; ++i)
        Tick();
    const size_t antes = canalMusica->volumes.size();
    Controle().ProximaMusica(banco.BD(), true);
    EXPECT_EQ(atividades.Contar(TTipoAtividade::taProximaMusica), 1);
    for (int i = 0; i < 8; ++i)
        Tick();
    EXPECT_EQ(VolumesDesde(antes), (std::vector<double>{0.875, 0.75, 0.625, 0.5, 0.375, 0.25, 0.125, 0.0}));
    EXPECT_EQ(canalMusica->paradas, 0);
    Tick(); // the ninth: stop, back to full volume
    EXPECT_EQ(canalMusica->paradas, 1);
    EXPECT_EQ(canalMusica->tocados.size(), 1u);
    Tick();
    ASSERT_EQ(canalMusica->tocados.size(), 2u);
    EXPECT_EQ(canalMusica->tocados[1], "stream");
    EXPECT_EQ(canalMusica->volumes.back(), 1.0);
}

TEST(ControladorSpotMusicas, EsperaOFimDaFaixaTocaInteiroSozinhoEAFaixaVoltaDepois) {
    for (int duracaoSpot : {8000, 3000}) {
        SCOPED_TRACE(duracaoSpot);
        TCenario t;
        t.Faixas(6, 20000);
        t.AgendamentoSpot(50, 2, 1); // every song
        t.Spot(500, 50, duracaoSpot);
        t.TicksAte([&] { return t.canalMusica->tocados.size() == 1; });
        // The track is prepared 15 s before its end: the song is counted and the spot becomes
        // due, but it waits for the track to end.
        t.TicksAte([&] { return t.Controle().ProximoSpotExecutar() != nullptr; });
        EXPECT_TRUE(t.canalSpot->tocados.isEmpty());
        t.TicksAte([&] { return t.canalMusica->paradas == 1; });
        t.Tick();
        ASSERT_EQ(t.canalSpot->tocados.size(), 1); // the spot plays alone
        EXPECT_EQ(t.atividades.Contar(TTipoAtividade::taSpotTocado), 1);
        EXPECT_TRUE(t.janela.musica.back().nome.isEmpty());
        std::vector<double> fatores; // the music factor after each tick of the spot
        const int tickFim = t.TicksAte([&] {
            fatores.push_back(t.Controle().FatorFadeMusica());
            return t.canalMusica->tocados.size() == 2u;
        });
        // The spot played to its end, and the prepared track started in the tick that ended it,
        // once the music was back at full volume.
        EXPECT_EQ(t.canalSpot->paradas, 1);
        EXPECT_GE(tickFim, duracaoSpot / 500 - 1);
        EXPECT_EQ(t.canalMusica->tocados[1], "stream");
        EXPECT_EQ(t.canalMusica->volumes.back(), 1.0);
        if (duracaoSpot > 4000) {
            // Ducked under the spot, back at full volume a few ticks before the spot ended.
            EXPECT_EQ(*std::min_element(fatores.begin(), fatores.end()), 0.125);
            ASSERT_GE(fatores.size(), 2u);
            EXPECT_EQ(fatores[fatores.size() - 2], 1.0);
        }
    }
}

TEST(ControladorSpot, SpotDeMinutosAbaixaAMusicaEAVoltaNosUltimosQuatroSegundos) {
    struct Caso {
        bool musicaBackground;
        std::vector<double> descida;
    };
    const std::vector<Caso> casos = {
        {false, {0.875, 0.75, 0.625, 0.5, 0.375, 0.25, 0.125}},
        {true, {0.875, 0.75, 0.625, 0.5, 0.375, 0.25, 0.125, 0.0}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.musicaBackground);
        TCenario t;
        t.Faixas(6, 600000);
        t.AgendamentoSpot(60, 1, 1); // every minute
        t.Spot(600, 60, 12000, c.musicaBackground);
        t.TicksAte([&] { return !t.canalSpot->tocados.isEmpty(); }, 200);
        const size_t inicio = t.canalMusica->volumes.size();
        for (int i = 0; i < 12; ++i) // the spot's first 6 s: down, then held at the floor
            t.Tick();
        EXPECT_EQ(t.VolumesDesde(inicio), c.descida);
        const size_t subida = t.canalMusica->volumes.size();
        t.TicksAte([&] { return t.canalSpot->paradas == 1; }, 40);
        const std::vector<double> volta = t.VolumesDesde(subida);
        ASSERT_FALSE(volta.empty());
        EXPECT_EQ(volta.back(), 1.0);
        // Up by one step per tick, then held at full volume until the spot has played out.
        for (size_t i = 1; i < volta.size(); ++i)
            EXPECT_EQ(volta[i] - volta[i - 1], volta[i - 1] < 1.0 ? 0.125 : 0.0);
        EXPECT_EQ(t.canalMusica->paradas, 0); // the music played on
    }
}

TEST(ControladorSpot, GravacaoQueFalhaNaoFazOSpotTocarDeNovo) {
    TCenario t;
    t.Faixas(6, 30000);
    t.AgendamentoSpot(60, 1, 1); // every minute
    t.Spot(600, 60, 12000);
    // Recording fails (a broken database): the tick must go on as if it had not been asked to record.
    const auto anterior = TObjAtividadeExec::DefinirGravador(
        [](const TPedidoAtividade&, TBDConexao&) { throw EDatabaseError(QStringLiteral("disco cheio")); });
    t.TicksAte([&] { return !t.canalSpot->tocados.isEmpty(); }, 200);
    t.TicksAte([&] { return t.canalSpot->paradas == 1; }, 60);
    const qsizetype faixas = t.canalMusica->tocados.size();
    // The next track starts and plays on; the spot of that minute is not played a second time.
    t.TicksAte([&] { return t.canalMusica->tocados.size() > faixas; }, 100);
    for (int i = 0; i < 10; ++i)
        t.Tick();
    EXPECT_EQ(t.canalSpot->tocados.size(), 1);
    TObjAtividadeExec::DefinirGravador(anterior);
}

TEST(ControladorSilencio, SemAgendamentoOuSemMusica) {
    struct Caso {
        const char* nome;
        std::function<void(TCenario&)> preparar;
        QString texto;
        TTipoAtividade atividade;
    };
    const std::vector<Caso> casos = {
        {"fora do horário",
         [](TCenario& t) {
             t.Faixas(6, 20000);
             t.banco.BD().ExecutarSql("update tb_agendamento_musica_dia set dt_horario_inicio = '18:00:00'");
         },
         "Não há agendamento para esse horário", TTipoAtividade::taSemAgendamento},
        {"nenhuma música disponível",
         [](TCenario& t) {
             t.musicas.Musica(1, {10}, false);
             t.AgendamentoSpot(50, 1, 1);
             t.Spot(500, 50, 5000);
         },
         "Não há musíca disponível", TTipoAtividade::taSemMusica},
        {"todos os arquivos faltando",
         [](TCenario& t) {
             t.Faixas(7, 20000);
             for (int f = 1; f <= 7; ++f)
                 QFile::remove(t.musicas.CaminhoMusica(f, 10));
         },
         TObjTocarMusicaExec::constTextoSemArquivos, TTipoAtividade::taSemMusica},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        TCenario t;
        c.preparar(t);
        for (int i = 0; i < 300; ++i) // 150 s
            t.Tick();
        ASSERT_FALSE(t.janela.musica.empty());
        EXPECT_EQ(t.janela.musica.back().nome, c.texto);
        EXPECT_EQ(t.janela.musica.back().posicao, -1);
        EXPECT_EQ(t.atividades.Contar(c.atividade), 1); // once for this silence
        EXPECT_TRUE(t.canalMusica->tocados.isEmpty());
        EXPECT_TRUE(t.canalSpot->tocados.isEmpty());
    }
}

TEST_F(Controlador, SemAgendamentoERegistradoDeNovoDepoisQueUmaFaixaTocou) {
    Faixas(6, 5000);
    banco.BD().ExecutarSql("update tb_agendamento_musica_dia set dt_horario_final = '10:00:03'");
    TicksAte([&] { return atividades.Contar(TTipoAtividade::taSemAgendamento) == 1; }, 200);
    // The track of 10:00 and the one prepared for after it (drawn while the window was open).
    EXPECT_EQ(canalMusica->tocados.size(), 2u);
    for (int i = 0; i < 100; ++i)
        Tick();
    EXPECT_EQ(atividades.Contar(TTipoAtividade::taSemAgendamento), 1);
    // The next day (a Tuesday) the window is open again before 10:00: a track plays, and when
    // the window closes the silence is recorded once more.
    TRelogio::Definir(QDateTime(QDate(2024, 6, 4), QTime(9, 59)));
    Controle().PrecisarRecarregar();
    TicksAte([&] { return canalMusica->tocados.size() == 3u; }, 200);
    TicksAte([&] { return atividades.Contar(TTipoAtividade::taSemAgendamento) == 2; }, 200);
}

TEST_F(Controlador, AgendamentoAcabaNoMeioDaFaixaDesceOVolumeEFicaEmSilencio) {
    Faixas(6, 60000);
    banco.BD().ExecutarSql("update tb_agendamento_musica_dia set dt_horario_final = '10:00:30'");
    TicksAte([&] { return canalMusica->tocados.size() == 1; });
    const size_t antes = canalMusica->volumes.size();
    TicksAte([&] { return canalMusica->paradas == 1; }, 200); // at 15 s before the end the draw fails
    EXPECT_GE(TRelogio::Agora().time(), QTime(10, 0, 45));
    const std::vector<double> v = VolumesDesde(antes);
    ASSERT_GE(v.size(), 8u);
    EXPECT_EQ(std::vector<double>(v.begin(), v.begin() + 8),
              (std::vector<double>{0.875, 0.75, 0.625, 0.5, 0.375, 0.25, 0.125, 0.0}));
    for (int i = 0; i < 200; ++i)
        Tick();
    EXPECT_EQ(canalMusica->tocados.size(), 1u);
    EXPECT_EQ(janela.musica.back().nome, "Não há agendamento para esse horário");
}

TEST_F(Controlador, ArquivosQueFaltamOuNaoAbremSaoPulados) {
    Faixas(6, 3000);
    TObjMusicaPlaylist().ForcarGerarPlaylist(banco.BD()); // a player that has played before
    QFile::remove(musicas.CaminhoMusica(3, 10));
    // Every file refuses to open at first: the drawn track is marked played, nothing plays.
    for (int f = 1; f <= 6; ++f)
        canalMusica->bloqueados.insert(musicas.CaminhoMusica(f, 10));
    Tick();
    EXPECT_TRUE(log.Tem("ERRO => TObjTocarMusicaExec.IniciarMusica => EFOpenError"));
    EXPECT_TRUE(canalMusica->tocados.isEmpty());
    const int marcadas =
        banco.BD()
            .ObterValor(TFDQuery("select count(*) from tb_musica_playlist where id_tocado = 1"))
            .AsInteger();
    EXPECT_EQ(marcadas, 1);
    canalMusica->bloqueados.clear();
    Tick(); // the next tick draws again, and a track plays
    EXPECT_EQ(canalMusica->tocados.size(), 1u);
    // Over a whole cycle the missing track never plays; the others each play once.
    TicksAte([&] { return atividades.Contar(TTipoAtividade::taMusicaTocada) >= 4; });
    std::set<int> tocadas;
    for (const TPedidoAtividade& p : atividades.Pedidos())
        if (p.tipo == TTipoAtividade::taMusicaTocada) {
            EXPECT_TRUE(tocadas.insert(p.codigos[1]).second) << "repeated " << p.codigos[1];
            EXPECT_NE(p.codigos[1], 3);
        }
}

int Tocadas(TCenario& t, int musica) {
    return t.banco.BD()
        .ObterValor(TFDQuery("select coalesce(qt_tocada, 0) from tb_musica_coletanea where cd_musica = :m")
                        .Param("m", musica))
        .AsInteger();
}

TEST_F(Controlador, FaixaQueNaoEAudioNaoContaFicaIndisponivelEAProximaTocaLogo) {
    Faixas(6, 20000);
    TObjMusicaPlaylist().ForcarGerarPlaylist(banco.BD()); // a player that has played before
    // Data that is not audio, and nothing at all.
    ASSERT_TRUE(GravarQBF(musicas.CaminhoMusica(2, 10), QByteArrayLiteral("isto não é áudio")));
    ASSERT_TRUE(GravarQBF(musicas.CaminhoMusica(4, 10), QByteArray()));
    std::vector<int> inicios, ruins; // ticks at which a track started, or a bad one was met
    for (int tick = 0; tick < 600 && inicios.size() < 6; ++tick) {
        const int antes = atividades.Contar(TTipoAtividade::taMusicaTocada);
        const int ruinsAntes =
            int(log.Com("TObjTocarMusicaExec.IniciarMusica => Arquivo de música inválido").size());
        Tick();
        for (int i = antes; i < atividades.Contar(TTipoAtividade::taMusicaTocada); ++i)
            inicios.push_back(tick);
        for (int i = ruinsAntes;
             i < int(log.Com("TObjTocarMusicaExec.IniciarMusica => Arquivo de música inválido").size()); ++i)
            ruins.push_back(tick);
    }
    ASSERT_GE(inicios.size(), 5u);
    // One error line each, and the next track plays on the next tick.
    ASSERT_EQ(ruins.size(), 2u);
    for (int r : ruins)
        EXPECT_NE(std::find(inicios.begin(), inicios.end(), r + 1), inicios.end()) << "tick " << r;
    for (const TPedidoAtividade& p : atividades.Pedidos()) {
        if (p.tipo == TTipoAtividade::taMusicaTocada) {
            EXPECT_TRUE(p.codigos[1] != 2 && p.codigos[1] != 4) << p.codigos[1];
        }
    }
    // Not counted, and unavailable until the files are checked again.
    for (int ruim : {2, 4}) {
        EXPECT_EQ(Tocadas(*this, ruim), 0) << ruim;
        EXPECT_EQ(
            banco.BD()
                .ObterValor(
                    TFDQuery("select id_disponivel from tb_musica where cd_musica = :m").Param("m", ruim))
                .AsInteger(),
            0)
            << ruim;
    }
    int contadas = 0;
    for (int f : {1, 3, 5, 6})
        contadas += Tocadas(*this, f);
    EXPECT_EQ(contadas, int(inicios.size()) - 1); // the one playing is counted at the next draw
}

TEST_F(Controlador, ArquivosTodosFaltandoDizOMotivoTentaComCalmaETocaQuandoVoltam) {
    Faixas(7, 20000);
    for (int f = 1; f <= 7; ++f)
        QFile::remove(musicas.CaminhoMusica(f, 10));
    const QString causa = "TObjTocarMusicaExec.IniciarMusica => Sem Música => Arquivos das músicas não "
                          "encontrados";
    for (int i = 0; i < 600; ++i) // five minutes
        Tick();
    EXPECT_TRUE(canalMusica->tocados.isEmpty());
    ASSERT_FALSE(janela.musica.empty());
    EXPECT_EQ(janela.musica.back().nome, TObjTocarMusicaExec::constTextoSemArquivos);
    EXPECT_EQ(janela.musica.back().posicao, -1);
    EXPECT_EQ(Controle().MotivoFalha(), TObjTocarMusicaExec::constTextoSemArquivos);
    // The cause once, then once a minute with the count; no play counted for files never read.
    const int linhasCausa = int(log.Com(causa).size());
    EXPECT_GE(linhasCausa, 5);
    EXPECT_LE(linhasCausa, 6);
    EXPECT_TRUE(log.Com(causa)[1].contains("=> Repetido desde a última linha ["))
        << log.Com(causa)[1].toStdString();
    for (int f = 1; f <= 7; ++f)
        EXPECT_EQ(Tocadas(*this, f), 0);
    // A calm pace: an attempt every 2 s at most (about 150 in five minutes), a few draws each.
    const int tentativas = int(log.Com("TObjTocarMusicaExec.IniciarMusica => Musica Sorteada [").size());
    EXPECT_GE(tentativas, 100);
    EXPECT_LE(tentativas, 155);
    EXPECT_LE(int(log.Com("TObjTocarMusicaExec.IniciarMusica => Musica Sorteada Náo Encontrada").size()),
              51 + 6 * 155);

    // The files come back: music within 5 s.
    for (int f = 1; f <= 7; ++f)
        ASSERT_TRUE(TCanalFalso::GravarArquivo(musicas.CaminhoMusica(f, 10), 20000));
    const int ticks = TicksAte([&] { return !canalMusica->tocados.isEmpty(); }, 10);
    EXPECT_GT(ticks, 0);
    EXPECT_TRUE(Controle().MotivoFalha().isEmpty());
    EXPECT_TRUE(
        log.Tem("Aviso => TObjTocarMusicaExec.IniciarMusica => Arquivos das músicas encontrados novamente") ||
        log.Tem("TObjTocarMusicaExec.IniciarMusica => Arquivos das músicas encontrados novamente"));
}

qint64 Soma(TCenario& t, const char* tabela) {
    return t.banco.BD()
        .ObterValor(TFDQuery(QStringLiteral("select coalesce(sum(qt_tocada), 0) from %1").arg(tabela)))
        .AsLargeInt();
}

// A full disk or a read-only folder: the database reads but takes no writes.
TEST_F(Controlador, SemGravarNoBancoContinuaTocandoEContaDepois) {
    Faixas(6, 3000);
    AgendamentoSpot(50, 2, 1); // a spot after every song
    Spot(500, 50, 1000);
    Spot(501, 50, 1000);
    TicksAte([&] { return atividades.Contar(TTipoAtividade::taMusicaTocada) == 2; });
    banco.BD().ExecutarSql("pragma query_only = 1");
    const int musicasAntes = atividades.Contar(TTipoAtividade::taMusicaTocada);
    const int spotsAntes = atividades.Contar(TTipoAtividade::taSpotTocado);
    // Two minutes without writes: songs and spots go on, in the playlists' order.
    for (int i = 0; i < 240; ++i)
        Tick();
    std::vector<int> ordem;
    for (const TPedidoAtividade& p : atividades.Pedidos())
        if (p.tipo == TTipoAtividade::taMusicaTocada)
            ordem.push_back(p.codigos[1]);
    const int musicasSemGravar = int(ordem.size()) - musicasAntes;
    EXPECT_GE(musicasSemGravar, 12);
    EXPECT_GE(atividades.Contar(TTipoAtividade::taSpotTocado) - spotsAntes, 12);
    // The playlist's order goes on: every track once in each six.
    for (size_t i = size_t(musicasAntes); i + 6 <= ordem.size(); i += 6)
        EXPECT_EQ(
            std::set<int>(ordem.begin() + std::ptrdiff_t(i), ordem.begin() + std::ptrdiff_t(i + 6)).size(),
            6u)
            << "from " << i;
    EXPECT_EQ(Soma(*this, "tb_musica_coletanea"), 1); // nothing could be written

    // Writes again: what waited is written by the next draw, nothing lost.
    banco.BD().ExecutarSql("pragma query_only = 0");
    const int tocadasAteAqui = atividades.Contar(TTipoAtividade::taMusicaTocada);
    TicksAte([&] { return atividades.Contar(TTipoAtividade::taMusicaTocada) > tocadasAteAqui + 1; });
    const int faixasTocadas = atividades.Contar(TTipoAtividade::taMusicaTocada);
    const qint64 contadas = Soma(*this, "tb_musica_coletanea");
    EXPECT_GE(contadas, faixasTocadas - 2); // the track that plays, perhaps the one before, wait for a draw
    EXPECT_LE(contadas, faixasTocadas);
    const int spotsTocados = atividades.Contar(TTipoAtividade::taSpotTocado);
    const qint64 spotsContados = Soma(*this, "tb_spot");
    EXPECT_GE(spotsContados, spotsTocados);
    EXPECT_LE(spotsContados, spotsTocados + 1); // one drawn, waiting for the end of the song
}

// A spot whose file fails is passed over: never played, never counted for the service's reports.
TEST_F(Controlador, SpotSemArquivoEDescartadoSemContar) {
    Faixas(6, 300000);
    AgendamentoSpot(50, 1, 1);
    spots.InserirSpot(500, 50); // no file
    for (int i = 0; i < 300; ++i)
        Tick();
    EXPECT_TRUE(canalSpot->tocados.isEmpty());
    EXPECT_FALSE(Controle().TocandoSpot());
    EXPECT_EQ(Controle().ProximoSpotExecutar(), nullptr);
    EXPECT_EQ(canalMusica->tocados.size(), 1u); // the music played on
    EXPECT_EQ(canalMusica->paradas, 0);
    EXPECT_EQ(Soma(*this, "tb_spot"), 0);
}

} // namespace
