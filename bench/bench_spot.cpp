// Spot playlist over a catalogue of realistic size: the first generation of every schedule's
// order and one draw (validation, next entry, descriptor, marking), each against plain work on
// the same rows in the same run: a bulk insert of the rows for the generation; a select of the
// rows, and one committed update (the floor of a draw that records its mark), for the draw.
// A draw runs on the 500 ms play tick, so it should stay well under 5 ms.
//   bench_spot [spots] [schedules]   (500, then 2000 spots, in 5 schedules by default)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "Constantes.h"
#include "TAleatorio.h"
#include "TBDConexao.h"
#include "TGlobais.h"
#include "TObjSessao.h"
#include "TObjSpotPlaylist.h"
#include "TParametros.h"

namespace {

// The player code of every seeded row, of every query's filter and of the session main installs,
// so the playlist and the plain queries all see the same rows.
constexpr int constPlayer = 7;

// Wall time of one call of f, in milliseconds, on the steady clock.
double Ms(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Takes the samples by value, so sorting leaves the caller's order alone; v must not be empty. For
// an even count it returns the upper middle: for 400 draws, index 200, the 201st smallest.
double Mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Seeds one player, then one schedule and one group per schedule with the same code, then the
// spots spread round-robin over the groups. The schedules, groups and spots all go in under a
// single transaction.
void Semear(TBDConexao& bd, int spots, int agendamentos) {
    TFDQuery player(
        "insert into tb_player (cd_player, cd_usuario, nm_usuario, dc_email, id_tem_ramo_atividade,");
    player.Add("id_tem_grupo_economico, cd_status_cadastro, id_ultimo_ativo, dt_ultimo_acesso)");
    player.Add("values (:p, 1, 'bench', 'bench@exemplo.com.br', 0, 0, 1, 1, datetime('now'))")
        .Param("p", constPlayer);
    bd.ExecutarSql(player);
    TBDConexao::InicializarDominio(bd);
    TBDTransacao t(bd);
    // Schedule a and group a share the code a, and the group's client and schedule are a as well,
    // so each spot below reaches its schedule through its group.
    for (int a = 1; a <= agendamentos; ++a) {
        bd.ExecutarSql(TFDQuery("insert into tb_agendamento_spot (cd_player, cd_agendamento, nm_agendamento, "
                                "cd_tipo_agendamento, "
                                "cd_frequencia, vl_intervalo, qt_spots, dt_criacao, id_status) "
                                "values (:p, :a, 'Agendamento', 1, 1, 30, 0, datetime('now'), 1)")
                           .Param("p", constPlayer)
                           .Param("a", a));
        bd.ExecutarSql(
            TFDQuery(
                "insert into tb_grupo_spot (cd_player, cd_grupo_spot, nm_grupo_spot, cd_cliente, nm_cliente, "
                "cd_agendamento, dt_criacao, id_status) values (:p, :a, 'Grupo', :a, 'Cliente', :a, "
                "datetime('now'), 1)")
                .Param("p", constPlayer)
                .Param("a", a));
    }
    TBDInsercaoLote lote(
        bd,
        "insert into tb_spot (cd_player, cd_spot, cd_grupo_spot, nm_spot, dc_hash, dc_link_download, "
        "nm_arquivo_relativo, id_musica_background, id_disponivel, vl_tamanho, dt_criacao, id_status, "
        "qt_tocada)",
        "(?, ?, ?, ?, ?, ?, ?, 0, 1, 250000, datetime('now'), 1, 0)");
    for (int s = 1; s <= spots; ++s) {
        // Round-robin over the groups: with 5 schedules, spot 1 goes to group 1, spot 5 to group 5
        // and spot 7 to group (6 % 5) + 1 = 2.
        const int grupo = (s - 1) % agendamentos + 1;
        // The hash is s in hexadecimal padded with zeros to 40 characters (spot 255 gives 38 zeros
        // then "ff"). The relative name pads the group to 8 digits and the spot to 10, so group 2,
        // spot 7 gives "CLI00000002\0000000007.qbf".
        lote.Adicionar({constPlayer, s, grupo, QStringLiteral("Spot nº %1 d'Ávila").arg(s),
                        QStringLiteral("%1").arg(s, 40, 16, QLatin1Char('0')),
                        QStringLiteral("https://blob.exemplo/spots/%1").arg(s),
                        QStringLiteral("CLI%1\\%2.qbf")
                            .arg(grupo, 8, 10, QLatin1Char('0'))
                            .arg(s, 10, 10, QLatin1Char('0'))});
    }
    // Flushes the rows still held by the batch, so it must come before the commit.
    lote.Finalizar();
    t.Commit();
}

// Each call gets its own temporary folder and so a new database seeded from scratch. The random
// source is seeded with 1, so the draws repeat from run to run. Returns the number of draws that
// found nothing, which main adds to its failures.
int Medir(int spots, int agendamentos) {
    QTemporaryDir pasta;
    DefinirPastaExe(pasta.path());
    oParametros->GravarCriptografiaBDVerificada(false);
    TAleatorio::Semear(1);
    TBDConexao bd;
    TBDConexao::ValidarBancoDados(bd);
    Semear(bd, spots, agendamentos);
    std::printf("bench_spot: %d spots in %d schedules (encrypted database)\n", spots, agendamentos);

    TObjSpotPlaylist playlist;

    // Generation against inserting the same rows into a table of the same shape.
    bd.ExecutarSql("create table tb_carga_playlist as select * from tb_spot_playlist where 0");
    std::vector<double> geracao, insercao;
    // Five rounds of each, and the medians below are reported, so a single slow round does not set
    // the figure.
    for (int i = 0; i < 5; ++i) {
        geracao.push_back(Ms([&] { playlist.ForcarGerarPlaylist(-1, bd); }));
        // Emptied before every timed insert, so each round inserts into an empty table just as the
        // first did.
        bd.ExecutarSql("delete from tb_carga_playlist");
        insercao.push_back(Ms([&] {
            TBDTransacao t(bd);
            TBDInsercaoLote lote(bd,
                                 "insert into tb_carga_playlist (cd_player, cd_spot, cd_agendamento, "
                                 "dt_criacao, vl_ordem, id_tocado)",
                                 "(?, ?, ?, datetime('now'), ?, 0)");
            for (int s = 1; s <= spots; ++s)
                lote.Adicionar({constPlayer, s, (s - 1) % agendamentos + 1, s});
            lote.Finalizar();
            t.Commit();
        }));
    }
    const double g = Mediana(geracao), ins = Mediana(insercao);
    std::printf("  first generation of every schedule: %7.3f ms   bulk insert of the same rows: %7.3f ms   "
                "ratio %5.2f\n",
                g, ins, g / ins);

    // A draw against reading the playlist's rows and against one committed update.
    std::vector<double> sorteio, selecao, atualizacao;
    int nulos = 0;
    // The draws cycle through the schedules: i % agendamentos + 1 runs 1, 2, ..., agendamentos,
    // then starts again at 1.
    for (int i = 0; i < 400; ++i) {
        sorteio.push_back(Ms([&] {
            if (!playlist.SortearSpot(i % agendamentos + 1, bd))
                ++nulos;
        }));
        selecao.push_back(Ms([&] {
            bd.ObterMMTable(TFDQuery("select cd_spot, cd_agendamento, vl_ordem, id_tocado from "
                                     "tb_spot_playlist where cd_player = :p")
                                .Param("p", constPlayer));
        }));
        // A single update run outside any explicit transaction, so its time includes the commit's
        // disk sync.
        atualizacao.push_back(Ms([&] {
            bd.ExecutarSql(
                TFDQuery("update tb_spot set qt_tocada = qt_tocada + 1 where cd_player = :p and cd_spot = 1")
                    .Param("p", constPlayer));
        }));
    }
    const double s = Mediana(sorteio), sel = Mediana(selecao), upd = Mediana(atualizacao);
    std::printf("  one SortearSpot (median of 400):     %7.3f ms   select of the same rows:      %7.3f ms   "
                "ratio %5.2f\n",
                s, sel, s / sel);
    std::printf("                                                   one committed update:         %7.3f ms   "
                "ratio %5.2f\n",
                upd, s / upd);
    std::printf("  slowest draw %.3f ms, slowest committed update %.3f ms (disk syncs)\n",
                *std::max_element(sorteio.begin(), sorteio.end()),
                *std::max_element(atualizacao.begin(), atualizacao.end()));

    // A draw that finds its schedule played through and reshuffles it.
    bd.ExecutarSql(
        TFDQuery("update tb_spot_playlist set id_tocado = 1 where cd_player = :p and cd_agendamento = 1")
            .Param("p", constPlayer));
    // Timed once, not as a median, since only the first draw after every entry is marked finds its
    // schedule played through.
    const double reembaralhar = Ms([&] { playlist.SortearSpot(1, bd); });
    std::printf("  draw that reshuffles its schedule:   %7.3f ms   ratio to the select %.2f\n", reembaralhar,
                reembaralhar / sel);
    if (nulos)
        std::printf("  unexpected: %d draws found nothing\n", nulos);
    return nulos;
}

} // namespace

// Installs an online session for the same player before any run and releases it at the end. The
// process exits 1 if any draw found nothing.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir pasta;
    DefinirPastaExe(pasta.path());
    TGlobais globais(pasta.filePath("bench.ini"));
    InstalarSessaoCompartilhada(std::make_shared<TObjSessao>(TObjSessao::DadosDoEstado(
        TSessaoEnum::ssOnlineTokenValido, constPlayer, 1, QStringLiteral("bench"))));
    // A schedule count that is not a number gives 0 from atoi and is raised to 1, which keeps the
    // modulo in the seeding and the draws away from zero.
    const int agendamentos = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    int falhas = 0;
    // With a spot count given, only that size runs, raised to at least 10 spots; otherwise it runs
    // 500 and then 2000.
    if (argc > 1)
        falhas += Medir(std::max(10, std::atoi(argv[1])), agendamentos);
    else
        for (int spots : {500, 2000})
            falhas += Medir(spots, agendamentos);
    LiberarSessaoCompartilhada();
    return falhas ? 1 : 0;
}
