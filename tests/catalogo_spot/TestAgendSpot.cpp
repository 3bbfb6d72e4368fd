#include <gtest/gtest.h>

#include "AuxSpot.h"
#include "BancoTeste.h"
#include "CatalogoSpotTeste.h"
#include "TObjAgendSpot.h"
#include "TObjAgendSpotExec.h"

namespace {

constexpr int constPlayer = 7;
// Central European time: clocks go forward at 02:00 on the last Sunday of March and back at
// 03:00 on the last Sunday of October.
constexpr const char* constFusoComHorarioVerao = "CET-1CEST,M3.5.0,M10.5.0/3";

QString Texto(const QDateTime& t) {
    return t.toString("yyyy-MM-dd hh:mm:ss");
}

class AgendSpot : public ::testing::Test {
protected:
    TBancoTeste banco{constPlayer};
    TBDConexao& bd = banco.BD();
    TCatalogoSpotTeste catalogo{bd, constPlayer};
    TRelogioTeste relogio{Local("2024-05-15 10:00:00")}; // a Wednesday
    TObjAgendSpotExec exec;

    void Agendamento(const TCatalogoSpotTeste::TAgendamento& a) {
        catalogo.AgendamentoComSpots(a, 2, a.codigo * 100);
    }
    void Contadores(int codigo, const TBDValor& proximo, const TBDValor& musicas) {
        bd.ExecutarSql(
            TFDQuery("update tb_agendamento_spot set dt_proximo_spot = :dt, qt_musicas_tocadas = :qt "
                     "where cd_player = :p and cd_agendamento = :a")
                .Param("dt", proximo)
                .Param("qt", musicas)
                .Param("p", constPlayer)
                .Param("a", codigo));
    }
    // The clock time of the next spot as stored (the text goes on with milliseconds and the offset
    // from UTC) and the song count.
    QString Armazenado(int codigo) {
        return Juntar(bd,
                      QStringLiteral("select coalesce(substr(dt_proximo_spot, 1, 19), '-') || ' ' || "
                                     "coalesce(qt_musicas_tocadas, '-') x "
                                     "from tb_agendamento_spot where cd_player = :p and cd_agendamento = %1")
                          .arg(codigo),
                      constPlayer);
    }
    std::vector<int> Carregados() {
        std::vector<int> r;
        for (const auto& a : exec.ListaAgendamentos())
            r.push_back(a->codAgendamento);
        return r;
    }
};

TEST_F(AgendSpot, ACadaTresMusicas) {
    Agendamento({.codigo = 1, .frequencia = 2, .intervalo = 3});
    exec.Carregar(bd); // no counters stored yet: fresh ones
    EXPECT_EQ(Armazenado(1), "- 0");
    for (int musica = 1; musica <= 3; ++musica) {
        EXPECT_FALSE(exec.SpotDisponivel(bd)) << musica;
        exec.IncrementarMusicaTocada(bd);
        if (musica == 2) { // a reload carries on from the stored count
            exec.Carregar(bd);
            EXPECT_EQ(exec.ListaAgendamentos().at(0)->qtMusicasTocadas, 2);
        }
    }
    ASSERT_TRUE(exec.SpotDisponivel(bd));
    ASSERT_NE(exec.ObjetoAgendamentoTocarSpot(), nullptr);
    EXPECT_EQ(exec.ObjetoAgendamentoTocarSpot()->codAgendamento, 1);
    EXPECT_EQ(exec.ObjetoAgendamentoTocarSpot()->enFrequenciaSpot, fsFrequenciaSpot::fsIntervaloMusica);
    EXPECT_EQ(exec.ObjetoAgendamentoTocarSpot()->ListaSpots.size(), 2u);
    exec.MarcarSpotTocado(bd);
    EXPECT_EQ(Armazenado(1), "- 0");
    EXPECT_FALSE(exec.SpotDisponivel(bd));
}

TEST_F(AgendSpot, MinutosSemHoraBase) {
    Agendamento({.codigo = 1, .intervalo = 30});
    exec.Carregar(bd);
    exec.ResetContadores(bd);
    EXPECT_EQ(Armazenado(1), "2024-05-15 10:30:00 0");

    // Reloaded (not reset) after a long pause: one spot at once, the next a whole interval later.
    Contadores(1, Local("2024-05-15 10:00:00"), 0);
    relogio.Definir(Local("2024-05-15 13:05:00"));
    exec.Carregar(bd);
    ASSERT_TRUE(exec.SpotDisponivel(bd));
    exec.MarcarSpotTocado(bd);
    EXPECT_EQ(Armazenado(1), "2024-05-15 13:30:00 0");
    relogio.Definir(Local("2024-05-15 13:29:59"));
    EXPECT_FALSE(exec.SpotDisponivel(bd));
    relogio.Definir(Local("2024-05-15 13:30:00"));
    EXPECT_TRUE(exec.SpotDisponivel(bd));
}

TEST_F(AgendSpot, GradeComHoraBase) {
    Agendamento({.codigo = 1, .intervalo = 30, .horaBase = "08:00:00", .aplicarHoraBase = true});
    const struct {
        const char* agora;
        const char* proximo;
    } casos[] = {
        {"2024-05-15 10:10:00", "2024-05-15 10:30:00"},
        {"2024-05-15 07:50:00", "2024-05-15 08:00:00"}, // 07:30 would be before now
        {"2024-05-15 08:00:00", "2024-05-15 08:30:00"}, // on a point after the base: the next one
        {"2024-05-15 07:30:00", "2024-05-15 07:30:00"}, // on a point before the base: that one
        {"2024-05-15 23:50:00", "2024-05-16 00:00:00"},
        {"2024-05-15 00:10:00", "2024-05-15 00:30:00"},
    };
    exec.Carregar(bd);
    for (const auto& c : casos) {
        relogio.Definir(Local(c.agora));
        exec.ResetContadores(bd);
        EXPECT_EQ(Armazenado(1), QString(c.proximo) + " 0") << c.agora;
    }
    // After a spot the next point follows, also when the spot fell exactly on a point.
    for (const auto& [reinicio, ponto] : {std::pair{"2024-05-15 07:30:00", "2024-05-15 07:30:00"},
                                          std::pair{"2024-05-15 10:10:00", "2024-05-15 10:30:00"}}) {
        relogio.Definir(Local(reinicio));
        exec.ResetContadores(bd);
        relogio.Definir(Local(ponto));
        ASSERT_TRUE(exec.SpotDisponivel(bd)) << ponto;
        exec.MarcarSpotTocado(bd);
        EXPECT_EQ(Armazenado(1), Texto(Local(ponto).addSecs(1800)) + " 0");
        EXPECT_FALSE(exec.SpotDisponivel(bd));
    }
}

// The grid keeps the clock times of an ordinary day on the days the clock changes.
TEST(AgendSpotGrade, MesmosHorariosNosDiasDeMudancaDeHora) {
    TFusoTeste fuso(constFusoComHorarioVerao);
    const struct {
        const char* base;
        int intervalo;
        const char* agora;
        const char* proximo; // clock time; "+" the next day
    } casos[] = {
        {"08:00:00", 30, "10:10:00", "10:30:00"},
        {"08:00:00", 30, "07:50:00", "08:00:00"},
        {"08:00:00", 45, "00:40:00", "01:15:00"}, // counted back from 08:00 over the change
        {"08:00:00", 45, "04:00:00", "04:15:00"},
        {"01:00:00", 45, "05:00:00", "05:30:00"}, // counted forward over it
        {"08:00:00", 45, "07:15:00", "07:15:00"},
        {"08:00:00", 45, "08:00:00", "08:45:00"},
        {"08:00:00", 30, "23:50:00", "+00:00:00"},
        {"08:00:00", 90, "00:10:00", "00:30:00"},
    };
    for (const char* dia : {"2024-03-24", "2024-03-31", "2024-10-27"}) { // ordinary, forward, back
        const QDate data = QDate::fromString(dia, "yyyy-MM-dd");
        for (const auto& c : casos) {
            const QDateTime agora(data, QTime::fromString(c.agora, "hh:mm:ss"));
            const QDateTime proximo =
                TObjAgendSpot::ProximoHorarioGrade(agora, QTime::fromString(c.base, "hh:mm:ss"), c.intervalo);
            const bool amanha = c.proximo[0] == '+';
            EXPECT_EQ(Texto(proximo), Texto(QDateTime(data.addDays(amanha ? 1 : 0),
                                                      QTime::fromString(c.proximo + amanha, "hh:mm:ss"))))
                << dia << " " << c.base << " " << c.intervalo << " " << c.agora;
        }
    }
    EXPECT_EQ(QDateTime(QDate(2024, 3, 31), QTime(12, 0)).offsetFromUtc(), 7200) << "zone rule not applied";
    EXPECT_EQ(QDateTime(QDate(2024, 3, 30), QTime(12, 0)).offsetFromUtc(), 3600);

    const QTime base(8, 0);
    // A point the clock skips (02:00 and 02:45 on the day it goes forward): the moment it is passed.
    EXPECT_EQ(Texto(TObjAgendSpot::ProximoHorarioGrade(Local("2024-03-31 01:20:00"), base, 45)),
              "2024-03-31 03:00:00");
    // A point the clock shows twice (the day it goes back): each showing in turn.
    const QDateTime primeiraVez = TObjAgendSpot::ProximoHorarioGrade(Local("2024-10-27 01:20:00"), base, 45);
    EXPECT_EQ(Texto(primeiraVez), "2024-10-27 02:00:00");
    EXPECT_EQ(primeiraVez.offsetFromUtc(), 7200);
    const QDateTime duasEDezDeNovo = QDateTime::fromSecsSinceEpoch(
        QDateTime(QDate(2024, 10, 27), QTime(1, 10), Qt::UTC).toSecsSinceEpoch());
    ASSERT_EQ(Texto(duasEDezDeNovo), "2024-10-27 02:10:00");
    const QDateTime segundaVez = TObjAgendSpot::ProximoHorarioGrade(duasEDezDeNovo, base, 45);
    EXPECT_EQ(Texto(segundaVez), "2024-10-27 02:45:00");
    EXPECT_EQ(segundaVez.offsetFromUtc(), 3600);
    EXPECT_GT(segundaVez, duasEDezDeNovo);
}

// Each spot plays the moment it is due, and the schedules are reloaded after every spot: the
// stored time comes back as the same instant, also in the hour the clock shows twice.
TEST(AgendSpotGrade, SequenciaNosDiasDeMudancaDeHora) {
    TFusoTeste fuso(constFusoComHorarioVerao);
    const struct {
        const char* inicio;
        const char* spots; // clock time and offset from UTC in hours
    } casos[] = {
        // 02:00 and 02:45 do not exist that night: one spot when the clock jumps.
        {"2024-03-31 00:40:00", "01:15+1 03:00+2 03:30+2 04:15+2"},
        // 02:00 to 02:59 come twice, and so do their points: never more than 45 min without a spot.
        {"2024-10-27 00:40:00", "01:15+2 02:00+2 02:45+2 02:00+1 02:45+1 03:30+1 04:15+1"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.inicio);
        TBancoTeste banco(constPlayer);
        TCatalogoSpotTeste catalogo(banco.BD(), constPlayer);
        catalogo.AgendamentoComSpots(
            {.codigo = 1, .intervalo = 45, .horaBase = "08:00:00", .aplicarHoraBase = true}, 1, 100);
        TRelogioTeste relogio(Local(c.inicio));
        TObjAgendSpotExec exec;
        exec.Carregar(banco.BD());
        exec.ResetContadores(banco.BD());
        QStringList spots;
        for (int i = 0; i < QString(c.spots).count(' ') + 1; ++i) {
            const QDateTime proximo = exec.ListaAgendamentos().at(0)->dtProximoSpot;
            relogio.Definir(proximo.addSecs(-1));
            EXPECT_FALSE(exec.SpotDisponivel(banco.BD()));
            relogio.Definir(proximo);
            ASSERT_TRUE(exec.SpotDisponivel(banco.BD()));
            spots << proximo.toString("hh:mm") + QStringLiteral("+%1").arg(proximo.offsetFromUtc() / 3600);
            exec.MarcarSpotTocado(banco.BD());
            exec.Carregar(banco.BD());
        }
        EXPECT_EQ(spots.join(' '), c.spots);
    }
}

// The next spot is stored with its milliseconds and offset, and read back as that instant;
// texts of older versions (local time without an offset) are still read.
TEST(AgendSpotGrade, ProximoSpotGravadoELidoComoOMesmoInstante) {
    TFusoTeste fuso(constFusoComHorarioVerao);
    TBancoTeste banco(constPlayer);
    TBDConexao& bd = banco.BD();
    TCatalogoSpotTeste catalogo(bd, constPlayer);
    catalogo.AgendamentoComSpots({.codigo = 1, .intervalo = 30}, 1, 100);
    const auto guardado = [&] {
        return bd
            .ObterValor(TFDQuery("select dt_proximo_spot from tb_agendamento_spot where cd_player = :p")
                            .Param("p", constPlayer))
            .AsString();
    };
    TObjAgendSpotExec exec;
    exec.Carregar(bd);
    const struct {
        qint64 agoraUtc; // ms since the epoch
        const char* texto;
    } gravados[] = {
        {QDateTime(QDate(2024, 5, 15), QTime(8, 0, 0, 250), Qt::UTC).toMSecsSinceEpoch(),
         "2024-05-15 10:30:00.250+02:00"},
        // 02:10 summer time and 02:10 winter time, the night the clock goes back.
        {QDateTime(QDate(2024, 10, 27), QTime(0, 10), Qt::UTC).toMSecsSinceEpoch(),
         "2024-10-27 02:40:00.000+02:00"},
        {QDateTime(QDate(2024, 10, 27), QTime(1, 10), Qt::UTC).toMSecsSinceEpoch(),
         "2024-10-27 02:40:00.000+01:00"},
    };
    for (const auto& g : gravados) {
        TRelogioTeste relogio(QDateTime::fromMSecsSinceEpoch(g.agoraUtc));
        exec.ResetContadores(bd);
        EXPECT_EQ(guardado(), g.texto);
        exec.Carregar(bd);
        EXPECT_EQ(exec.ListaAgendamentos().at(0)->dtProximoSpot.toMSecsSinceEpoch(), g.agoraUtc + 30 * 60000)
            << g.texto;
    }

    const struct {
        const char* texto;
        QDateTime instante;
    } lidos[] = {
        {"2024-05-15 10:30:00", QDateTime(QDate(2024, 5, 15), QTime(8, 30), Qt::UTC)},
        {"2024-05-15 10:30:00.250-03:00", QDateTime(QDate(2024, 5, 15), QTime(13, 30, 0, 250), Qt::UTC)},
        {"2024-05-15 10:30:00Z", QDateTime(QDate(2024, 5, 15), QTime(10, 30), Qt::UTC)},
        // Shown twice: its first showing, so that the spot is not an hour late.
        {"2024-10-27 02:40:00", QDateTime(QDate(2024, 10, 27), QTime(0, 40), Qt::UTC)},
        // Never shown: the moment the clock jumps over it.
        {"2024-03-31 02:30:00", QDateTime(QDate(2024, 3, 31), QTime(1, 0), Qt::UTC)},
    };
    for (const auto& l : lidos) {
        bd.ExecutarSql(TFDQuery("update tb_agendamento_spot set dt_proximo_spot = :dt where cd_player = :p")
                           .Param("dt", l.texto)
                           .Param("p", constPlayer));
        exec.Carregar(bd);
        EXPECT_EQ(exec.ListaAgendamentos().at(0)->dtProximoSpot.toMSecsSinceEpoch(),
                  l.instante.toMSecsSinceEpoch())
            << l.texto;
        EXPECT_EQ(guardado(), l.texto); // read, not rewritten
    }
}

TEST_F(AgendSpot, SpotDevidoEmDiaSemSpotsEConsumido) {
    Agendamento({.codigo = 1, .intervalo = 30, .dias = "1101111"}); // not on Wednesdays
    Agendamento({.codigo = 2, .frequencia = 2, .intervalo = 3, .dias = "1101111"});
    Contadores(1, Local("2024-05-15 09:00:00"), 0);
    Contadores(2, TBDValor(), 3);
    exec.Carregar(bd);
    EXPECT_FALSE(exec.SpotDisponivel(bd));
    EXPECT_EQ(Armazenado(1), "2024-05-15 10:30:00 0");
    EXPECT_EQ(Armazenado(2), "- 0");
    relogio.Definir(Local("2024-05-16 10:30:00")); // Thursday: spots again
    EXPECT_TRUE(exec.SpotDisponivel(bd));
}

TEST_F(AgendSpot, IntervaloDeDatas) {
    Agendamento({.codigo = 1, .intervalo = 30, .tipo = 2});
    Agendamento({.codigo = 2, .frequencia = 2, .intervalo = 1, .tipo = 2});
    for (int codigo : {1, 2}) // ended yesterday
        catalogo.InserirIntervalo(codigo, 1, Local("2024-05-01 00:00:00"), Local("2024-05-14 23:59:59"));
    Contadores(1, Local("2024-05-15 09:00:00"), 0);
    Contadores(2, Local("2024-05-15 09:00:00"), 0);
    exec.Carregar(bd);
    for (int i = 0; i < 3; ++i) {
        exec.IncrementarMusicaTocada(bd);
        EXPECT_FALSE(exec.SpotDisponivel(bd));
    }
    EXPECT_EQ(Armazenado(2), "2024-05-15 09:00:00 0");

    // Both ends of a range are inside it.
    catalogo.InserirIntervalo(1, 2, Local("2024-05-15 09:30:00"), Local("2024-05-15 10:00:00"));
    exec.Carregar(bd);
    ASSERT_TRUE(exec.SpotDisponivel(bd));
    EXPECT_EQ(exec.ObjetoAgendamentoTocarSpot()->codAgendamento, 1);
    relogio.Definir(Local("2024-05-15 10:00:01"));
    EXPECT_FALSE(exec.SpotDisponivel(bd));
}

TEST_F(AgendSpot, DoisDevidosOMenorCodigoPrimeiro) {
    Agendamento({.codigo = 5, .intervalo = 30});
    Agendamento({.codigo = 3, .intervalo = 30});
    Agendamento({.codigo = 4, .intervalo = 30, .ativo = false});
    Contadores(5, Local("2024-05-15 09:00:00"), 0);
    Contadores(3, Local("2024-05-15 09:50:00"), 0);
    exec.Carregar(bd);
    EXPECT_EQ(Carregados(), (std::vector<int>{3, 5}));
    ASSERT_TRUE(exec.SpotDisponivel(bd));
    EXPECT_EQ(exec.ObjetoAgendamentoTocarSpot()->codAgendamento, 3);
    exec.MarcarSpotTocado(bd);
    EXPECT_EQ(Armazenado(5), "2024-05-15 09:00:00 0");
    ASSERT_TRUE(exec.SpotDisponivel(bd));
    EXPECT_EQ(exec.ObjetoAgendamentoTocarSpot()->codAgendamento, 5);
    exec.MarcarSpotTocado(bd);
    EXPECT_FALSE(exec.SpotDisponivel(bd));
    EXPECT_EQ(exec.ObjetoAgendamentoTocarSpot(), nullptr);
    exec.MarcarSpotTocado(bd); // nothing due: nothing advances
    EXPECT_EQ(Armazenado(3), "2024-05-15 10:20:00 0");
    EXPECT_EQ(Armazenado(5), "2024-05-15 10:30:00 0");
}

TEST_F(AgendSpot, LinhasInvalidasFicamDeFora) {
    bd.ExecutarSql(
        TFDQuery("insert into tb_tipo_agendamento_spot values (:p, 3, 'Outro', datetime('now'), 1)")
            .Param("p", constPlayer));
    bd.ExecutarSql(TFDQuery("insert into tb_frequencia_spot values (:p, 3, 'Outra', datetime('now'), 1)")
                       .Param("p", constPlayer));
    Agendamento({.codigo = 1, .intervalo = 30});
    Agendamento({.codigo = 2, .intervalo = 30, .tipo = 3});
    Agendamento({.codigo = 3, .frequencia = 3, .intervalo = 30});
    Agendamento({.codigo = 4, .intervalo = 0});
    Agendamento({.codigo = 5, .intervalo = 30, .horaBase = "8 horas", .aplicarHoraBase = true});
    Agendamento({.codigo = 6, .intervalo = 30});
    Agendamento({.codigo = 7, .intervalo = 30, .tipo = 2});
    Contadores(6, "ontem", 0);
    bd.ExecutarSql(TFDQuery("insert into tb_agendamento_spot_dia values (:p, 7, 1, '15/05/2024', "
                            "'20/05/2024', datetime('now'))")
                       .Param("p", constPlayer));
    Contadores(1, Local("2024-05-15 09:00:00"), 0);
    TCapturaLog log;

    exec.Carregar(bd);

    EXPECT_EQ(Carregados(), (std::vector<int>{1, 5, 6, 7}));
    EXPECT_TRUE(log.Tem("TObjAgendSpotExec.Carregar => Tipo de Agendamento inválido [2;3;1;30;]"))
        << log.Mensagens().join('\n').toStdString();
    EXPECT_TRUE(log.Tem("TObjAgendSpotExec.Carregar => Tipo de frequencia não implementado [3;1;3;30;]"));
    EXPECT_TRUE(log.Tem("TObjAgendSpotExec.Carregar => Intervalo inválido [4;1;1;0;]"));
    EXPECT_TRUE(log.Tem("TObjAgendSpot.ObterBanco => Hora base inválida [5;8 horas;]"));
    EXPECT_TRUE(log.Tem("TObjAgendSpot.ObterBanco => Próximo spot inválido [6;ontem;]"));
    EXPECT_TRUE(
        log.Tem("TObjAgendSpot.ObterBanco => Intervalo de datas inválido [7;1;15/05/2024;20/05/2024;]"));
    EXPECT_EQ(Armazenado(5), "2024-05-15 10:30:00 0"); // no grid without a base hour: a whole interval
    EXPECT_EQ(Armazenado(6), "2024-05-15 10:30:00 0");
    EXPECT_EQ(Armazenado(2), "- -"); // left as it was

    // The schedules that can run go on; the one with an unreadable range never becomes due.
    ASSERT_TRUE(exec.SpotDisponivel(bd));
    EXPECT_EQ(exec.ObjetoAgendamentoTocarSpot()->codAgendamento, 1);
    exec.MarcarSpotTocado(bd);
    relogio.Definir(Local("2024-05-15 10:30:00"));
    ASSERT_TRUE(exec.SpotDisponivel(bd));
    EXPECT_EQ(exec.ObjetoAgendamentoTocarSpot()->codAgendamento, 1);
    exec.MarcarSpotTocado(bd);
    for (int codigo : {5, 6}) {
        ASSERT_TRUE(exec.SpotDisponivel(bd));
        EXPECT_EQ(exec.ObjetoAgendamentoTocarSpot()->codAgendamento, codigo);
        exec.MarcarSpotTocado(bd);
    }
    EXPECT_FALSE(exec.SpotDisponivel(bd));

    // Asked directly, such schedules raise their texts.
    TObjAgendSpot tipo(2), frequencia(3);
    ASSERT_TRUE(tipo.ObterBanco(bd));
    ASSERT_TRUE(frequencia.ObterBanco(bd));
    try {
        tipo.DataValida();
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Tipo de Agendamento inválido");
    }
    try {
        frequencia.SpotDisponivel(bd);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Tipo de frequencia não implementado");
    }
    EXPECT_FALSE(TObjAgendSpot(99).ObterBanco(bd));
}

TEST_F(AgendSpot, SemAgendamentos) {
    exec.Carregar(bd);
    EXPECT_TRUE(exec.ListaAgendamentos().empty());
    exec.ResetContadores(bd);
    exec.IncrementarMusicaTocada(bd);
    EXPECT_FALSE(exec.SpotDisponivel(bd));
    exec.MarcarSpotTocado(bd);
}

TEST_F(AgendSpot, GravarAgendamentoDaSincronizacao) {
    TObjAgendSpot a(9, 15, 4, "Manhã d'Ouro", "desc", Local("2024-05-01 08:00:00"),
                    Local("2024-05-02 08:00:00"), true, true, QTime(8, 0), true, false, true, false, true,
                    false, true, 0, asTipoAgendamentoSpot::asIntervaloDias,
                    fsFrequenciaSpot::fsIntervalMinuto);
    a.ListaSpotDia.push_back(std::make_unique<TObjAgendSpotDia>(1, Local("2024-05-01 00:00:00"),
                                                                Local("2024-05-31 23:59:59"), QDateTime()));
    a.ListaSpotDia.push_back(std::make_unique<TObjAgendSpotDia>(2, Local("2024-06-01 00:00:00"),
                                                                Local("2024-06-30 23:59:59"), QDateTime()));
    a.AtualizarBanco(bd);
    const QString linha = "select nm_agendamento || '|' || coalesce(dc_agendamento, '-') || '|' || "
                          "cd_tipo_agendamento || cd_frequencia || '|' || "
                          "vl_intervalo || '|' || qt_spots || '|' || id_aplicar_horabase || '|' || "
                          "coalesce(hr_base, '-') || '|' || "
                          "id_segunda || id_terca || id_quarta || id_quinta || id_sexta || id_sabado || "
                          "id_domingo || '|' || id_status x "
                          "from tb_agendamento_spot where cd_player = :p and cd_agendamento = 9";
    EXPECT_EQ(Juntar(bd, linha, constPlayer), "Manhã d'Ouro|desc|21|15|4|1|08:00:00|1010101|1");
    EXPECT_EQ(Armazenado(9), "- -"); // a new row: counters start when loaded
    TObjAgendSpot carregado(9);
    ASSERT_TRUE(carregado.ObterBanco(bd));
    EXPECT_EQ(Armazenado(9), "2024-05-15 10:15:00 0"); // the next point of the 08:00 grid
    EXPECT_EQ(carregado.ListaSpotDia.size(), 2u);

    a.nmAgendamento = "Tarde";
    a.desAgendamento = QString();
    a.dtHoraBase = QTime();
    a.ListaSpotDia.erase(a.ListaSpotDia.begin());
    a.AtualizarBanco(bd);
    EXPECT_EQ(Juntar(bd, linha, constPlayer), "Tarde|-|21|15|4|1|-|1010101|1");
    EXPECT_EQ(Armazenado(9), "2024-05-15 10:15:00 0"); // counters are not written here
    EXPECT_EQ(
        Juntar(bd,
               "select cd_intervalo || ' ' || dt_inicio x from tb_agendamento_spot_dia where cd_player = :p",
               constPlayer),
        "2 2024-06-01 00:00:00");
    a.ListaSpotDia.clear();
    a.AtualizarBanco(bd);
    EXPECT_EQ(banco.Contar("tb_agendamento_spot_dia"), 0);
}

TEST_F(AgendSpot, RecontagemDeSpotsPorAgendamento) {
    catalogo.InserirAgendamento({.codigo = 1});
    catalogo.InserirAgendamento({.codigo = 2});
    catalogo.InserirAgendamento({.codigo = 3, .ativo = false});
    catalogo.InserirGrupo(10, 1);
    catalogo.InserirGrupo(11, 1, 1, false);
    catalogo.InserirGrupo(30, 3);
    catalogo.InserirSpot(100, 10);
    catalogo.InserirSpot(101, 10, false);       // unavailable still counts
    catalogo.InserirSpot(102, 10, true, false); // inactive does not
    catalogo.InserirSpot(110, 11);              // inactive group does not
    catalogo.InserirSpot(300, 30);
    bd.ExecutarSql(
        TFDQuery("update tb_agendamento_spot set qt_spots = 9 where cd_player = :p").Param("p", constPlayer));
    TObjAgendSpot::AtualizarAgendamentoSpotSincCompleto(bd);
    EXPECT_EQ(Juntar(bd,
                     "select cd_agendamento || '=' || qt_spots x from tb_agendamento_spot where cd_player = "
                     ":p order by 1",
                     constPlayer),
              "1=2|2=0|3=9");
}

} // namespace
