// CPU of one play tick of the controller on a catalogue of 50,000 tracks (encrypted database):
// while a track plays, and while a spot ducks the music. The channels are the controllable test
// channels (no sound), so what is measured is the controller's own work per tick; the clock moves
// 500 ms per tick. Printed per tick and as a share of the 500 ms period, with one indexed select
// of the next playlist entry as the baseline measured in the same run.
//   bench_controlador [tracks] [ticks]   (50000 and 10000 by default)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "CanalFalso.h"
#include "CatalogoBench.h"
#include "Constantes.h"
#include "TAleatorio.h"
#include "TBDConexao.h"
#include "TGlobais.h"
#include "TObjMusicaPlaylist.h"
#include "TObjSessao.h"
#include "TObjTocarMusicaExec.h"
#include "TRelogio.h"

namespace {

double Segundos(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Gives the file of every track the controller may draw next: the first unplayed entries.
void CriarArquivosDosProximos(TBDConexao& bd, qint64 duracaoMs) {
    const auto t =
        bd.ObterMMTable(TFDQuery("select msc.nm_arquivo_relativo from tb_musica_playlist pl "
                                 "join tb_musica_coletanea msc on msc.cd_player = pl.cd_player and "
                                 "msc.cd_musica = pl.cd_musica and msc.cd_coletanea = pl.cd_coletanea "
                                 "where pl.cd_player = 1 and pl.id_tocado = 0 order by pl.vl_ordem limit 5"));
    for (const TBDLinha& l : *t)
        TCanalFalso::GravarArquivo(constPastaExe() + constNomePastaMusicas + constNomePastaPlayer() +
                                       CaminhoRelativoParaLocal(l["nm_arquivo_relativo"].AsString()),
                                   int(duracaoMs));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int musicas = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 50000;
    const int ticks = argc > 2 ? std::max(100, std::atoi(argv[2])) : 10000;
    QTemporaryDir base;
    DefinirPastaExe(base.path());
    TGlobais globais(base.filePath("bench.ini"));
    InstalarSessaoCompartilhada(std::make_shared<TObjSessao>(
        TObjSessao::DadosDoEstado(TSessaoEnum::ssOnlineTokenValido, constPlayer, 1, "bench")));
    DefinirPastaPlayer(constPlayer);
    TAleatorio::Semear(1);
    TRelogio::Definir(QDateTime(QDate(2024, 6, 3), QTime(9, 0)));

    TBDConexao bd;
    TBDConexao::ValidarBancoDados(bd);
    TFDQuery player(
        "insert into tb_player (cd_player, cd_usuario, nm_usuario, dc_email, id_tem_ramo_atividade, "
        "id_tem_grupo_economico, cd_status_cadastro, id_ultimo_ativo, dt_ultimo_acesso) "
        "values (1, 1, 'bench', 'bench@exemplo.com.br', 0, 0, 1, 1, datetime('now'))");
    bd.ExecutarSql(player);
    TBDConexao::InicializarDominio(bd);
    SemearCatalogoBench(bd, musicas);
    // A spot every minute, long enough to duck the music for the whole measurement.
    bd.ExecutarSql(
        "insert into tb_agendamento_spot (cd_player, cd_agendamento, nm_agendamento, cd_tipo_agendamento, "
        "cd_frequencia, vl_intervalo, qt_spots, dt_criacao, id_status, id_aplicar_horabase, id_segunda, "
        "id_terca, id_quarta, id_quinta, id_sexta, id_sabado, id_domingo) "
        "values (1, 50, 'Spots', 1, 1, 1, 0, datetime('now'), 1, 0, 1, 1, 1, 1, 1, 1, 1)");
    bd.ExecutarSql(
        "insert into tb_grupo_spot (cd_player, cd_grupo_spot, nm_grupo_spot, cd_cliente, nm_cliente, "
        "cd_agendamento, dt_criacao, id_status) values (1, 50, 'Grupo', 50, 'Cliente', 50, datetime('now'), "
        "1)");
    bd.ExecutarSql(
        "insert into tb_spot (cd_player, cd_spot, cd_grupo_spot, nm_spot, dc_hash, dc_link_download, "
        "id_status, id_disponivel, vl_tamanho, nm_arquivo_relativo, id_musica_background, dt_criacao, "
        "qt_tocada) "
        "values (1, 500, 50, 'Spot', 'H', 'l', 1, 1, 10, 'CLI00000050\\0000000500.qbf', 0, datetime('now'), "
        "0)");
    const qint64 duracao = qint64(ticks) * 500 * 3; // longer than every measured stretch
    TCanalFalso::GravarArquivo(constPastaExe() + constNomePastaSpots + constNomePastaPlayer() +
                                   "CLI00000050/0000000500.qbf",
                               int(duracao));
    TObjMusicaPlaylist().ForcarGerarPlaylist(bd);
    CriarArquivosDosProximos(bd, duracao);

    auto estadoMusica = std::make_shared<TCanalFalso::TEstado>();
    auto estadoSpot = std::make_shared<TCanalFalso::TEstado>();
    TObjTocarMusicaExec::TDependencias d;
    d.canalMusica = std::make_unique<TCanalFalso>(estadoMusica);
    d.canalSpot = std::make_unique<TCanalFalso>(estadoSpot);
    d.esperaSorteioMs = 0;
    TObjTocarMusicaExec controle(std::move(d));
    bool primeiro = true;
    auto tick = [&] {
        controle.Atualizar(primeiro, bd);
        primeiro = false;
        TRelogio::Avancar(500);
    };

    // A track starts in the first ticks; the spot becomes due a minute later and ducks it.
    tick();
    if (estadoMusica->tocados.isEmpty()) {
        std::fprintf(stderr, "no track started\n");
        return 1;
    }
    bd.ExecutarSql("update tb_agendamento_spot set id_status = 0"); // no spot during the first stretch
    controle.PrecisarRecarregar();
    tick();
    const double tocando = Segundos([&] {
        for (int i = 0; i < ticks; ++i)
            tick();
    });
    bd.ExecutarSql("update tb_agendamento_spot set id_status = 1");
    controle.PrecisarRecarregar();
    for (int i = 0; i < 200 && !controle.TocandoSpot(); ++i)
        tick();
    if (!controle.TocandoSpot()) {
        std::fprintf(stderr, "no spot started\n");
        return 1;
    }
    const double comSpot = Segundos([&] {
        for (int i = 0; i < ticks; ++i)
            tick();
    });
    const double selecao =
        Segundos([&] {
            for (int i = 0; i < 1000; ++i)
                bd.ObterValor(
                    TFDQuery("select cd_musica from tb_musica_playlist where cd_player = 1 and id_tocado = 0 "
                             "order by vl_ordem limit 1"));
        }) /
        1000;

    std::printf("bench_controlador: %d tracks, %d ticks per stretch, encrypted %s\n", musicas, ticks,
                bd.Criptografado() ? "yes" : "no");
    std::printf("baseline: one indexed select of the next playlist entry %.1f us\n", selecao * 1e6);
    const struct {
        const char* nome;
        double total;
    } medidas[] = {{"a track plays", tocando}, {"a spot ducks the track", comSpot}};
    for (const auto& m : medidas) {
        const double porTick = m.total / ticks;
        std::printf("%-24s: %7.2f us per tick, %.2e of the 500 ms period, %.3f x the baseline select\n",
                    m.nome, porTick * 1e6, porTick / 0.5, porTick / selecao);
    }
    TRelogio::Liberar();
    return 0;
}
