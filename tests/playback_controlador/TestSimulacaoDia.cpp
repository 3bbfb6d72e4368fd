// A whole day of playback on the controller, tick by tick on the settable clock, in a zone whose
// clock changes: do the minute spots keep their grid through the day, also when the schedules
// are reloaded every 15 minutes as each synchronization run makes the window do?

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "BancoTeste.h"
#include "CanalFalso.h"
#include "CatalogoMusicaTeste.h"
#include "CatalogoSpotTeste.h"
#include "FusoTeste.h"
#include "TAleatorio.h"
#include "TObjTocarMusicaExec.h"
#include "TRelogio.h"

namespace {

// Lisbon: 01:00 becomes 02:00 on the last Sunday of March, 02:00 becomes 01:00 on the last
// Sunday of October.
constexpr const char* constFusoLisboa = "WET0WEST,M3.5.0/1,M10.5.0";
constexpr qint64 msMinuto = 60000;
constexpr qint64 msTickMinimo = 500;
constexpr qint64 msTickMaximo = 530; // the timer's period plus the work of a tick
constexpr int constFaixaMs = 197000; // 3 min 17 s
constexpr int constSpotMs = 20000;

struct TGrade {
    const char* nome;
    int intervalo;    // minutes
    const char* base; // nullptr: no base hour
};

struct TResultado {
    std::vector<qint64> ideal;  // grid points, ms since the epoch
    std::vector<qint64> spots;  // the instants at which spots started
    int faltas = 0, sobras = 0; // grid points without a spot, spots without a grid point
    qint64 atrasoMaximo = 0;    // of a spot after its grid point
    qint64 maiorIntervalo = 0;  // between two spots, real time
};

qint64 Leitura(qint64 instanteMs) {
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(instanteMs);
    return instanteMs + qint64(t.offsetFromUtc()) * 1000;
}

// The instants at which the wall clock reaches a grid time, from (inicio, fim]: watched second by
// second, a time the clock jumps over is reached at the jump, and a time it shows twice is
// reached twice.
std::vector<qint64> GradeDoRelogio(qint64 inicio, qint64 fim, int intervalo, const QTime& base) {
    const qint64 passo = intervalo * msMinuto;
    // The day's grid times (ms of a day), taken up from the first one the previous day's grid
    // gives after midnight: that grid runs on past midnight until its next point.
    auto doDia = [&](qint64 diaMs) {
        const qint64 b = base.msecsSinceStartOfDay();
        const qint64 primeiro = ((b - 86400000) % passo + passo) % passo;
        std::vector<qint64> r{diaMs + primeiro};
        for (qint64 p = b % passo; p < 86400000; p += passo)
            if (p > primeiro)
                r.push_back(diaMs + p);
        return r;
    };
    std::vector<qint64> leituras;
    for (qint64 dia = (Leitura(inicio) / 86400000 - 1) * 86400000; dia <= Leitura(fim); dia += 86400000)
        for (qint64 p : doDia(dia))
            leituras.push_back(p);
    std::vector<qint64> r;
    qint64 anterior = Leitura(inicio / 1000 * 1000);
    for (qint64 t = inicio / 1000 * 1000 + 1000; t <= fim; t += 1000) {
        const qint64 agora = Leitura(t);
        const auto g = std::upper_bound(leituras.begin(), leituras.end(), anterior);
        if (g != leituras.end() && *g <= agora)
            r.push_back(t);
        anterior = agora;
    }
    return r;
}

// A catalogue of six tracks, music all day, and one spot schedule for each grid (only the one
// being simulated active), shared by the simulated days: the counters start afresh at the first
// tick of each.
class TSimulacao {
public:
    explicit TSimulacao(const std::vector<TGrade>& grades) {
        // The days are about time, not about surviving a power cut: commits need not wait for the disk.
        banco.BD().ExecutarSql("pragma synchronous = off");
        musicas.Coletanea(10);
        banco.BD().ExecutarSql("update tb_agendamento_musica_dia set dt_horario_inicio = '00:00:00', "
                               "dt_horario_final = '23:59:59'");
        for (int m = 1; m <= 6; ++m) {
            musicas.Musica(m, {10});
            EXPECT_TRUE(TCanalFalso::GravarArquivo(musicas.CaminhoMusica(m, 10), constFaixaMs));
        }
        int codigo = 0;
        for (const TGrade& grade : grades) {
            ++codigo;
            spots.InserirAgendamento({.codigo = codigo,
                                      .intervalo = grade.intervalo,
                                      .horaBase = grade.base ? QString::fromLatin1(grade.base) : QString(),
                                      .aplicarHoraBase = grade.base != nullptr});
            spots.InserirGrupo(codigo, codigo);
            for (int s = codigo * 100; s < codigo * 100 + 3; ++s) {
                spots.InserirSpot(s, codigo);
                EXPECT_TRUE(TCanalFalso::GravarArquivo(spots.CaminhoArquivo(s), constSpotMs));
            }
        }
    }

    // From 23:50 the evening before the day to 00:10 the day after, ticks of 500 to 530 ms, with
    // the spot schedule of grades[indice].
    TResultado Simular(const QDate& dia, const TGrade& grade, int indice, bool recarregar);

private:
    TBancoTeste banco{7};
    TCatalogoMusicaTeste musicas{banco.BD(), 7};
    TCatalogoSpotTeste spots{banco.BD(), 7};
    TAtividadesGravadas atividades;
};

TResultado TSimulacao::Simular(const QDate& dia, const TGrade& grade, int indice, bool recarregar) {
    banco.BD().ExecutarSql(
        TFDQuery("update tb_agendamento_spot set id_status = (cd_agendamento = :c)").Param("c", indice + 1));
    TAleatorio::Semear(1234);
    auto canalSpot = std::make_shared<TCanalFalso::TEstado>();
    TObjTocarMusicaExec::TDependencias d;
    d.canalMusica = std::make_unique<TCanalFalso>(std::make_shared<TCanalFalso::TEstado>());
    d.canalSpot = std::make_unique<TCanalFalso>(canalSpot);
    d.esperaSorteioMs = 0;
    TObjTocarMusicaExec controle(std::move(d));

    // Off the whole second, so that a stored time that loses its milliseconds shows.
    const qint64 inicio = QDateTime(dia.addDays(-1), QTime(23, 50, 0, 400)).toMSecsSinceEpoch();
    const qint64 fim = QDateTime(dia.addDays(1), QTime(0, 10)).toMSecsSinceEpoch();
    std::mt19937 gerador(19);
    std::uniform_int_distribution<qint64> periodo(msTickMinimo, msTickMaximo);
    TRelogio::Definir(QDateTime::fromMSecsSinceEpoch(inicio));
    TResultado r;
    qint64 recarga = inicio + 15 * msMinuto;
    for (bool primeiro = true; TRelogio::AgoraMs() < fim; primeiro = false) {
        const qint64 agora = TRelogio::AgoraMs();
        if (recarregar && agora >= recarga) {
            controle.PrecisarRecarregar();
            recarga += 15 * msMinuto;
        }
        const qsizetype antes = canalSpot->tocados.size();
        controle.Atualizar(primeiro, banco.BD());
        if (canalSpot->tocados.size() > antes)
            r.spots.push_back(agora);
        TRelogio::Avancar(periodo(gerador));
    }
    TRelogio::Liberar();

    // The reset at the first tick starts the grid; a point in the last second could not be met.
    const qint64 ultimo = fim - msTickMaximo;
    if (grade.base) {
        r.ideal = GradeDoRelogio(inicio, ultimo, grade.intervalo, QTime::fromString(grade.base, "hh:mm:ss"));
    } else {
        for (qint64 p = inicio + grade.intervalo * msMinuto; p <= ultimo; p += grade.intervalo * msMinuto)
            r.ideal.push_back(p);
    }
    size_t s = 0;
    for (qint64 ponto : r.ideal) {
        while (s < r.spots.size() && r.spots[s] < ponto) {
            ++r.sobras;
            ++s;
        }
        if (s < r.spots.size() && r.spots[s] - ponto < msTickMaximo) {
            r.atrasoMaximo = std::max(r.atrasoMaximo, r.spots[s] - ponto);
            ++s;
        } else {
            ++r.faltas;
        }
    }
    r.sobras += int(r.spots.size() - s);
    for (size_t i = 1; i < r.spots.size(); ++i)
        r.maiorIntervalo = std::max(r.maiorIntervalo, r.spots[i] - r.spots[i - 1]);
    return r;
}

int DentroDoDia(const std::vector<qint64>& instantes, const QDate& dia) {
    const qint64 de = QDateTime(dia, QTime(0, 0)).toMSecsSinceEpoch();
    const qint64 ate = QDateTime(dia.addDays(1), QTime(0, 0)).toMSecsSinceEpoch();
    return int(
        std::count_if(instantes.begin(), instantes.end(), [&](qint64 t) { return de <= t && t < ate; }));
}

TEST(SimulacaoDia, SpotsNaGradeNosDiasDeMudancaDeHora) {
    TFusoTeste fuso(constFusoLisboa);
    struct TDia {
        const char* nome;
        QDate data;
        int ideal[2]; // grid points of the day, per grid below, counted by hand
    };
    const TDia dias[] = {
        {"dia comum", QDate(2026, 6, 17), {288, 206}},
        // 23 hours; the 7-minute times from 01:03 to 01:59 do not exist and give one spot at 02:00.
        {"hora adiantada", QDate(2026, 3, 29), {276, 198}},
        // 25 hours; the 7-minute times from 01:03 to 01:59 come twice.
        {"hora atrasada", QDate(2026, 10, 25), {300, 215}},
    };
    const std::vector<TGrade> grades = {{"5 min", 5, nullptr}, {"7 min base 08:03", 7, "08:03:00"}};
    TSimulacao simulacao(grades);
    ASSERT_EQ(QDateTime(QDate(2026, 3, 29), QTime(12, 0)).offsetFromUtc(), 3600) << "zone rule not applied";
    ASSERT_EQ(QDateTime(QDate(2026, 10, 25), QTime(12, 0)).offsetFromUtc(), 0);

    for (const TDia& dia : dias) {
        for (int g = 0; g < 2; ++g) {
            const TGrade& grade = grades[g];
            for (bool recarregar : {false, true}) {
                SCOPED_TRACE(std::string(dia.nome) + ", " + grade.nome + (recarregar ? ", recarga" : ""));
                const TResultado r = simulacao.Simular(dia.data, grade, g, recarregar);
                const int ideal = DentroDoDia(r.ideal, dia.data);
                const int tocados = DentroDoDia(r.spots, dia.data);
                std::printf("%-16s %-17s %-9s spots %3d of %3d, missed %2d, extra %2d, late <= %3lld ms, "
                            "longest gap %lld s\n",
                            dia.nome, grade.nome, recarregar ? "reload" : "no reload", tocados, ideal,
                            r.faltas, r.sobras, static_cast<long long>(r.atrasoMaximo),
                            static_cast<long long>(r.maiorIntervalo / 1000));
                EXPECT_EQ(ideal, dia.ideal[g]);
                EXPECT_EQ(tocados, ideal);
                EXPECT_EQ(r.faltas, 0);
                EXPECT_EQ(r.sobras, 0);
                EXPECT_LT(r.atrasoMaximo, msTickMaximo);
                EXPECT_LE(r.maiorIntervalo, grade.intervalo * msMinuto + msTickMaximo);
            }
        }
    }
}

} // namespace
