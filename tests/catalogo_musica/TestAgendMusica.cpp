#include <gtest/gtest.h>

#include <ctime>
#include <optional>

#include "BancoTeste.h"
#include "CatalogoMusicaTeste.h"
#include "TObjAgendMusicaColetaneaGeren.h"
#include "TObjAgendMusicaExec.h"
#include "TObjAgendamentoDiaGeren.h"
#include "TRelogio.h"

namespace {

// Local time zone for one test (the clock is released too).
class TFusoHorario {
public:
    // The previous TZ state is stored first so the destructor can restore it, or unset it if it
    // was absent; tzset makes the C library apply the new zone.
    explicit TFusoHorario(const char* tz) : tinha(qEnvironmentVariableIsSet("TZ")), antes(qgetenv("TZ")) {
        qputenv("TZ", tz);
        tzset();
    }
    // The clock is released here because EmVigor leaves it fixed, and later tests must not inherit
    // the instant.
    ~TFusoHorario() {
        TRelogio::Liberar();
        if (tinha)
            qputenv("TZ", antes);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    bool tinha;
    QByteArray antes;
};

// No zone is given, so the QDateTime is local wall time in the zone set by TFusoHorario.
QDateTime Local(int ano, int mes, int dia, int h, int m, int s) {
    return QDateTime(QDate(ano, mes, dia), QTime(h, m, s));
}
// The test strings end in Z, so they parse as UTC instants that are converted to local time only
// when they are checked.
QDateTime Utc(const char* iso) {
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
}

// The fixed instant stays in TRelogio after the call until Liberar runs, either in TFusoHorario or
// explicitly.
bool EmVigor(const TObjAgendMusicaExec& agendamento, const QDateTime& instante) {
    TRelogio::Definir(instante);
    return agendamento.ValidarHorario();
}

} // namespace

// Day code 8 covers every weekday; both ends of the window are inside.
TEST(AgendMusicaExec, TodosOsDiasNasBordas) {
    TBancoTeste banco(7);
    TFusoHorario fuso("America/Sao_Paulo");
    TCatalogoMusicaTeste cat(banco.BD(), 7);
    cat.Agendamento(2, {}, {{8, "08:00:00", "18:00:00"}}, true, "Loja");
    TObjAgendMusicaExec agendamento(2);
    agendamento.Carregar(banco.BD());
    EXPECT_EQ(agendamento.codigoAgendamento(), 2);
    EXPECT_EQ(agendamento.NomeAgendamento(), "Loja");
    EXPECT_TRUE(agendamento.AgendamentoStatus());
    EXPECT_FALSE(agendamento.AgendamentoPadrao());
    // Code 8 is expanded on load into seven entries with codes 1 to 7, in that order.
    ASSERT_EQ(agendamento.ListaDiaSemana().size(), 7u);
    for (int d = 0; d < 7; ++d)
        EXPECT_EQ(agendamento.ListaDiaSemana()[size_t(d)]->CodigoDiaSemana(), d + 1);

    struct Caso {
        QTime hora;
        bool emVigor;
    };
    // 18:00:00.999 is still in force and 18:00:01 is not, so the end of the window is compared to
    // whole seconds.
    const Caso casos[] = {{QTime(7, 59, 59), false}, {QTime(8, 0, 0), true},       {QTime(12, 0, 0), true},
                          {QTime(18, 0, 0), true},   {QTime(18, 0, 0, 999), true}, {QTime(18, 0, 1), false}};
    for (int dia = 4; dia <= 10; ++dia) // 2024-03-04 is a Monday
        for (const Caso& c : casos)
            EXPECT_EQ(EmVigor(agendamento, QDateTime(QDate(2024, 3, dia), c.hora)), c.emVigor)
                << dia << " " << c.hora.toString().toStdString();
}

// "14:00" has no seconds and still loads. Codes 1 and 5 are Monday and Friday, as the dated cases
// show.
TEST(AgendMusicaExec, JanelasPorDia) {
    TBancoTeste banco(7);
    TFusoHorario fuso("America/Sao_Paulo");
    TCatalogoMusicaTeste cat(banco.BD(), 7);
    cat.Agendamento(2, {}, {{1, "08:00:00", "12:00:00"}, {5, "14:00", "18:00"}});
    cat.Agendamento(3, {}, {{8, "22:00:00", "02:00:00"}});
    // Schedule 99 has no day rows; Carregar accepts it and the schedule is never in force.
    TObjAgendMusicaExec semana(2), noite(3), semDias(99);
    semana.Carregar(banco.BD());
    noite.Carregar(banco.BD());
    semDias.Carregar(banco.BD());

    struct Caso {
        const TObjAgendMusicaExec* agendamento;
        QDateTime instante;
        bool emVigor;
    };
    const Caso casos[] = {
        {&semana, Local(2024, 3, 4, 10, 0, 0), true},  // Monday
        {&semana, Local(2024, 3, 4, 15, 0, 0), false}, // Monday, outside its window
        {&semana, Local(2024, 3, 8, 15, 0, 0), true},  // Friday
        {&semana, Local(2024, 3, 5, 10, 0, 0), false}, // Tuesday: no window
        {&noite, Local(2024, 3, 4, 23, 0, 0), false},  // no wrap past midnight
        {&noite, Local(2024, 3, 5, 1, 0, 0), false},    {&noite, Local(2024, 3, 5, 22, 0, 0), false},
        {&semDias, Local(2024, 3, 4, 10, 0, 0), false}, // a schedule without rows
    };
    for (const Caso& c : casos)
        EXPECT_EQ(EmVigor(*c.agendamento, c.instante), c.emVigor) << c.instante.toString().toStdString();
}

// The schema keeps one window per schedule and day (its key), and the editor offers one per
// day: the first window of today is the only one.
TEST(AgendMusicaExec, UmaJanelaPorDia) {
    TBancoTeste banco(7);
    TListaAgendMusicaDia dias;
    dias.push_back(std::make_unique<TObjAgendMusicaDia>(1, 1, QTime(8, 0), QTime(12, 0)));
    dias.push_back(std::make_unique<TObjAgendMusicaDia>(1, 1, QTime(14, 0), QTime(18, 0)));
    // Both windows have schedule 1 and day 1, so the second insert breaks the table key and the
    // native SQLite exception reaches the caller.
    EXPECT_THROW(TObjAgendamentoDiaGeren::Gravar(1, &dias, banco.BD()), ESQLiteNativeException);
}

// Code 8, meaning every day, cannot be combined with a specific day in one schedule; Carregar
// refuses the mix with the message below.
TEST(AgendMusicaExec, TodosMisturadoComDiaDaSemana) {
    TBancoTeste banco(7);
    TCatalogoMusicaTeste cat(banco.BD(), 7);
    cat.Agendamento(2, {}, {{1, "08:00:00", "12:00:00"}, {8, "08:00:00", "18:00:00"}});
    TObjAgendMusicaExec agendamento(2);
    try {
        agendamento.Carregar(banco.BD());
        FAIL() << "sem exceção";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "TObjAgendamentoExec.Carregar => Dia da Semana Todos está inválido");
    }
}

// Days whose local time jumps: the window follows the wall clock.
TEST(AgendMusicaExec, DiaDeHorarioDeVerao) {
    TBancoTeste banco(7);
    TFusoHorario fuso("Europe/Berlin");
    TCatalogoMusicaTeste cat(banco.BD(), 7);
    cat.Agendamento(2, {}, {{7, "01:00:00", "03:30:00"}});
    cat.Agendamento(3, {}, {{7, "02:00:00", "02:59:59"}});
    cat.Agendamento(4, {}, {{7, "02:00:00", "02:30:00"}});
    TObjAgendMusicaExec madrugada(2), lacuna(3), repetida(4);
    madrugada.Carregar(banco.BD());
    lacuna.Carregar(banco.BD());
    repetida.Carregar(banco.BD());
    // This guard stops the test when the system lacks Berlin zone data: 01:00 UTC on 2024-03-31 is
    // 03:00 local only if the DST rule is applied.
    ASSERT_EQ(Utc("2024-03-31T01:00:00Z").toLocalTime().time(), QTime(3, 0)) << "sem dados do fuso horário";

    struct Caso {
        const TObjAgendMusicaExec* agendamento;
        const char* utc;
        bool emVigor;
    };
    const Caso casos[] = {
        // 2024-03-31, Sunday: 02:00 CET becomes 03:00 CEST.
        {&madrugada, "2024-03-30T23:59:59Z", false}, // 00:59:59
        {&madrugada, "2024-03-31T00:00:00Z", true},  // 01:00:00
        {&madrugada, "2024-03-31T00:59:59Z", true},  // 01:59:59
        {&madrugada, "2024-03-31T01:00:00Z", true},  // 03:00:00, one second later
        {&madrugada, "2024-03-31T01:30:00Z", true},  // 03:30:00
        {&madrugada, "2024-03-31T01:30:01Z", false}, // 03:30:01
        {&lacuna, "2024-03-31T00:59:59Z", false},    // the skipped hour never comes
        {&lacuna, "2024-03-31T01:00:00Z", false},
        // 2024-10-27, Sunday: 03:00 CEST becomes 02:00 CET; 02:15 happens twice.
        {&repetida, "2024-10-27T00:15:00Z", true},  // 02:15 CEST
        {&repetida, "2024-10-27T00:45:00Z", false}, // 02:45 CEST
        {&repetida, "2024-10-27T01:15:00Z", true},  // 02:15 CET
        {&repetida, "2024-10-27T01:45:00Z", false}, // 02:45 CET
    };
    for (const Caso& c : casos)
        EXPECT_EQ(EmVigor(*c.agendamento, Utc(c.utc)), c.emVigor) << c.utc;
}

// The cases show the accepted forms: times with or without seconds, padded with spaces, the time
// part of a date-time string, midnight for a date alone, and a number read as a fraction of a day
// with its integer part ignored. For example, 45000.75 gives 0.75 × 24 = 18:00. Out-of-range
// fields, other text, the empty string and a null value give nullopt.
TEST(AgendMusicaExec, LerHorario) {
    struct Caso {
        TBDValor valor;
        std::optional<QTime> esperado;
    };
    const Caso casos[] = {
        {"08:00", QTime(8, 0)},
        {"08:00:00", QTime(8, 0)},
        {" 21:30:15 ", QTime(21, 30, 15)},
        {"1899-12-30 08:00:00", QTime(8, 0)},
        {"2024-01-01T23:59:59.500", QTime(23, 59, 59, 500)},
        {"2024-01-01", QTime(0, 0)},
        {0.5, QTime(12, 0)},
        {45000.75, QTime(18, 0)},
        {0, QTime(0, 0)},
        {"8h", std::nullopt},
        {"25:00", std::nullopt},
        {"08:61", std::nullopt},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {TBDValor(), std::nullopt},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(TObjAgendMusicaExec::LerHorario(c.valor), c.esperado) << c.valor.AsString().toStdString();
}

// Rows that cannot be read leave that window out, with a line in the log; the rest still works.
TEST(AgendMusicaExec, DiasIlegiveisSaoIgnorados) {
    TBancoTeste banco(7);
    TBDConexao& bd = banco.BD();
    // Days 9 and 0 are added to the day table so that windows using them can be stored and then
    // rejected by Carregar.
    bd.ExecutarSql("insert into tb_dia_semana (cd_player, cd_dia_semana, nm_dia_semana, id_status) values "
                   "(7, 9, 'Nove', 1)");
    bd.ExecutarSql("insert into tb_dia_semana (cd_player, cd_dia_semana, nm_dia_semana, id_status) values "
                   "(7, 0, 'Zero', 1)");
    TCatalogoMusicaTeste cat(bd, 7);
    // Of the four rows, day 0 and day 9 are out of range and day 2 has an unreadable start, so
    // three lines are logged and only day 3 remains.
    cat.Agendamento(2, {},
                    {{0, "08:00:00", "18:00:00"},
                     {2, "oito horas", "18:00:00"},
                     {3, "08:00:00", "18:00:00"},
                     {9, "08:00:00", "18:00:00"}});
    TMarcaLog log;
    TObjAgendMusicaExec agendamento(2);
    agendamento.Carregar(bd);
    ASSERT_EQ(agendamento.ListaDiaSemana().size(), 1u);
    EXPECT_EQ(agendamento.ListaDiaSemana()[0]->CodigoDiaSemana(), 3);
    EXPECT_EQ(log.Com("TObjAgendMusicaExec.Carregar => Dia ignorado").size(), 3);
    // 2024-03-06 is a Wednesday, day code 3, and 09:00 falls inside its window.
    EXPECT_TRUE(EmVigor(agendamento, Local(2024, 3, 6, 9, 0, 0)));
    // No TFusoHorario is used here, so the clock fixed by EmVigor is released by hand.
    TRelogio::Liberar();

    // Unlike Carregar, Obter does not skip bad rows; it throws on day 0 and names schedule 2 and
    // the day in the message.
    try {
        TObjAgendamentoDiaGeren::Obter(2, bd);
        FAIL() << "sem exceção";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "TObjAgendamentoDiaGeren.Obter => Dia da semana fora do range => 2 => 0");
    }
}

TEST(AgendMusicaExec, GuardaDiasEColetaneas) {
    TBancoTeste banco(7);
    TBDConexao& bd = banco.BD();
    TCatalogoMusicaTeste cat(bd, 7);
    cat.Agendamento(2, {});

    TListaAgendMusicaDia dias;
    dias.push_back(std::make_unique<TObjAgendMusicaDia>(2, 5, QTime(14, 0), QTime(18, 30)));
    dias.push_back(std::make_unique<TObjAgendMusicaDia>(2, 1, QTime(8, 0), QTime(12, 0)));
    // The days are saved as Friday then Monday; Obter returns them sorted by day code.
    TObjAgendamentoDiaGeren::Gravar(2, &dias, bd);
    const auto lidos = TObjAgendamentoDiaGeren::Obter(2, bd);
    ASSERT_EQ(lidos->size(), 2u);
    EXPECT_EQ((*lidos)[0]->CodigoDiaSemana(), 1);
    EXPECT_EQ((*lidos)[1]->CodigoDiaSemana(), 5);
    EXPECT_EQ((*lidos)[1]->DataHorarioFinal(), QTime(18, 30));
    EXPECT_EQ(
        bd.ObterValor(TFDQuery("select dt_horario_inicio from tb_agendamento_musica_dia where cd_player = 7 "
                               "and cd_agendamento = 2 and cd_dia_semana = 5"))
            .AsString(),
        "14:00:00"); // the form of the initial data
    try {
        TObjAgendamentoDiaGeren::Gravar(2, nullptr, bd);
        FAIL() << "sem exceção";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(),
                  "TObjAgendamentoDiaGeren.Gravar => listaAgendamento precisa estar instanciada");
    }

    // Gravar returns whether the stored list changed: the first save and the save with the same
    // codes in another order both count as changes, repeating the same list does not, and the last
    // save replaces the list with {3} alone.
    TObjAgendMusicaColetanea c35(2, {3, 5});
    TObjAgendMusicaColetanea c53(2, {5, 3});
    TObjAgendMusicaColetanea c3(2, {3});
    EXPECT_TRUE(TObjAgendMusicaColetaneaGeren::Gravar(2, &c35, bd));  // from none
    EXPECT_FALSE(TObjAgendMusicaColetaneaGeren::Gravar(2, &c35, bd)); // the same list
    EXPECT_TRUE(TObjAgendMusicaColetaneaGeren::Gravar(2, &c53, bd));  // same codes, another order
    EXPECT_TRUE(TObjAgendMusicaColetaneaGeren::Gravar(2, &c3, bd));
    EXPECT_EQ(TObjAgendMusicaColetaneaGeren::Obter(2, bd)->ListaColetaneas(), std::vector<int>({3}));
    try {
        TObjAgendMusicaColetaneaGeren::Gravar(2, nullptr, bd);
        FAIL() << "sem exceção";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(),
                  "TObjAgendamentoColetaneaGeren.Gravar => listaAgendamento precisa estar instanciada");
    }
}
