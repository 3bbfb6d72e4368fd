// Music playlist over a large catalogue: 50,000 tracks in 4 compilations and 5 schedules
// (one compilation in two schedules, one in none) on an encrypted database.
// Prints the first generation of the list and one draw (validation + next entry) on the full
// list, each against a plain bulk insert / select of the same rows in the same run: without the
// indexes the playlist relies on, with them, with the library's and with the layer's page
// cache; then draws after catalogue changes.
//   bench_playlist [tracks]   (50000 by default)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "Constantes.h"
#include "CatalogoBench.h"
#include "TAleatorio.h"
#include "TBDConexao.h"
#include "TBDVersao.h"
#include "TGlobais.h"
#include "TObjMusicaPlaylist.h"
#include "TObjSessao.h"
#include "TParametros.h"

namespace {

const std::vector<int> constAgendamentos{1, 2, 3, 4, 5};

double Ms(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double Mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

QStringList Indices(TBDConexao& bd) {
    QStringList nomes;
    const auto t = bd.ObterMMTable(TFDQuery("select name from sqlite_master where type = 'index' and name "
                                            "like 'ix\\_%' escape '\\' order by name"));
    for (const TBDLinha& l : *t)
        nomes << l[0].AsString();
    return nomes;
}

void ApagarIndices(TBDConexao& bd) {
    for (const QString& nome : Indices(bd))
        bd.ExecutarSql("drop index " + nome);
}

struct TMedidas {
    double geracao = 0, sorteioCompleto = 0, sorteio = 0, validacao = 0, proxima = 0, marcar = 0;
};

TMedidas Medir(TBDConexao& bd, int repeticoes) {
    TMedidas r;
    std::vector<double> geracoes;
    for (int i = 0; i < 3; ++i) {
        bd.ExecutarSql("delete from tb_musica_playlist");
        TObjMusicaPlaylist p;
        geracoes.push_back(Ms([&] { p.SortearMusica(constAgendamentos, bd); }));
    }
    r.geracao = Mediana(geracoes);

    // A draw with every catalogue check: the first after a start, or after another connection wrote.
    std::vector<double> completos;
    for (int i = 0; i < 5; ++i) {
        TObjMusicaPlaylist p;
        completos.push_back(Ms([&] { p.SortearMusica(constAgendamentos, bd); }));
    }
    r.sorteioCompleto = Mediana(completos);

    // Draws in a row: each marks the previous track played (one commit) and draws the next.
    TObjMusicaPlaylist playlist;
    playlist.SortearMusica(constAgendamentos, bd);
    std::vector<double> sorteios, validacoes, proximas, marcas;
    for (int i = 0; i < repeticoes; ++i) {
        sorteios.push_back(Ms([&] { playlist.SortearMusica(constAgendamentos, bd); }));
        bool acabou = false, mudou = false;
        validacoes.push_back(Ms([&] { playlist.ValidarPlaylist(constAgendamentos, bd, acabou, mudou); }));
        proximas.push_back(Ms([&] { playlist.ObterProximaMusica(constAgendamentos, bd); }));
    }
    for (int i = 0; i < repeticoes; ++i) {
        const TObjTocarMusica* ultima = playlist.MusicaUltima();
        marcas.push_back(Ms([&] { playlist.MarcarTocada(ultima->codMusica, ultima->codColetanea, bd); }));
    }
    r.sorteio = Mediana(sorteios);
    r.validacao = Mediana(validacoes);
    r.proxima = Mediana(proximas);
    r.marcar = Mediana(marcas);
    return r;
}

} // namespace

int main(int argc, char** argv) {

    QCoreApplication app(argc, argv);
    const int musicas = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 50000;
    QTemporaryDir base;
    DefinirPastaExe(base.path());
    TGlobais globais(base.filePath("bench.ini"));
    InstalarSessaoCompartilhada(std::make_shared<TObjSessao>(
        TObjSessao::DadosDoEstado(TSessaoEnum::ssOnlineTokenValido, constPlayer, 1, "bench")));
    TAleatorio::Semear(1);

    TBDConexao bd;
    TBDConexao::ValidarBancoDados(bd);
    TFDQuery player(
        "insert into tb_player (cd_player, cd_usuario, nm_usuario, dc_email, id_tem_ramo_atividade, "
        "id_tem_grupo_economico, cd_status_cadastro, id_ultimo_ativo, dt_ultimo_acesso) "
        "values (:p, 1, 'bench', 'bench@exemplo.com.br', 0, 0, 1, 1, datetime('now'))");
    player.Param("p", constPlayer);
    bd.ExecutarSql(player);
    TBDConexao::InicializarDominio(bd);
    const int cacheCamada = bd.ObterValor(TFDQuery("pragma cache_size")).AsInteger();
    SemearCatalogoBench(bd, musicas);
    std::printf("bench_playlist: %d tracks in 4 compilations, 5 schedules, encrypted %s\n", musicas,
                bd.Criptografado() ? "yes" : "no");

    // Baselines on the same rows: a plain table without keys filled in one transaction by one
    // reused statement per row (the layer's fastest insert), a select of every playlist row, and
    // one committed one-row update (the disk sync every draw pays once).
    bd.ExecutarSql(
        "create table tb_base (cd_player int, cd_musica int, cd_coletanea int, cd_agendamento int, "
        "dt_criacao datetime, vl_ordem int, id_tocado bit)");
    std::vector<double> insercoes, commits;
    for (int i = 0; i < 3; ++i) {
        bd.ExecutarSql("delete from tb_base");
        insercoes.push_back(Ms([&] {
            TBDTransacao t(bd);
            TFDQuery q("insert into tb_base (cd_player, cd_musica, cd_coletanea, cd_agendamento, dt_criacao, "
                       "vl_ordem, id_tocado) "
                       "values (:p, :m, :c, :a, datetime('now'), :o, 0)");
            for (int m = 1; m <= musicas; ++m) {
                q.Param("p", constPlayer)
                    .Param("m", m)
                    .Param("c", ((m - 1) % 4 + 1) * 10)
                    .Param("a", 1)
                    .Param("o", m);
                bd.ExecutarSql(q);
            }
            t.Commit();
        }));
    }
    for (int i = 0; i < 20; ++i)
        commits.push_back(Ms([&] { bd.ExecutarSql("update tb_base set id_tocado = 1 where rowid = 1"); }));
    const double insercao = Mediana(insercoes), commit = Mediana(commits);
    std::printf("baselines: bulk insert of %d rows %.1f ms, one committed update %.3f ms\n", musicas,
                insercao, commit);

    struct TConfig {
        const char* nome;
        bool indicesCamada;
        bool soTocar;
        int cacheKiB;
    };
    const TConfig configs[] = {
        {"primary keys only, 2 MB page cache (library default)", false, false, 2000},
        {"+ (cd_player, id_tocado, vl_ordem), 2 MB page cache", false, true, 2000},
        {"all indexes of the database layer, 2 MB page cache", true, false, 2000},
        {"all indexes of the database layer, the layer's page cache", true, false, 0},
    };
    double ultimaSelecao = 1;
    for (const TConfig& c : configs) {
        ApagarIndices(bd);
        if (c.indicesCamada)
            TBDVersao::CriarIndices(bd);
        if (c.soTocar)
            bd.ExecutarSql("create index ix_musica_playlist_tocar on tb_musica_playlist (cd_player, "
                           "id_tocado, vl_ordem)");
        bd.ExecutarSql(c.cacheKiB > 0 ? QStringLiteral("pragma cache_size = -%1").arg(c.cacheKiB)
                                      : QStringLiteral("pragma cache_size = %1").arg(cacheCamada));
        const TMedidas m = Medir(bd, 50);
        std::vector<double> selecoes;
        for (int i = 0; i < 5; ++i)
            selecoes.push_back(Ms(
                [&] { bd.ObterMMTable(TFDQuery("select * from tb_musica_playlist where cd_player = 1")); }));
        const double selecao = Mediana(selecoes);
        ultimaSelecao = selecao;
        std::printf("\n[%s]\n  indexes: %s\n", c.nome, qPrintable(Indices(bd).join(", ")));
        std::printf(
            "  first generation (checks, %d-row list, draw) %9.1f ms   / bulk insert %7.1f ms = %7.3f\n",
            musicas, m.geracao, insercao, m.geracao / insercao);
        std::printf(
            "  draw with every catalogue check               %9.3f ms   / bulk select %7.1f ms = %7.4f\n",
            m.sorteioCompleto, selecao, m.sorteioCompleto / selecao);
        std::printf(
            "  draw in a row (mark previous, checks, next)   %9.3f ms   / bulk select %7.1f ms = %7.4f"
            "   / one commit = %.2f\n",
            m.sorteio, selecao, m.sorteio / selecao, m.sorteio / commit);
        std::printf("    parts: mark played %.3f ms, validation (checks kept) %.3f ms, next entry %.3f ms\n",
                    m.marcar, m.validacao, m.proxima);
    }

    // Catalogue changes between draws: a track joins a second compilation (after the next
    // rebuild it has two entries, which is no change), then a new track arrives (the next draw
    // appends it after reading the eligible entries again).
    bd.ExecutarSql("insert into tb_musica_coletanea (cd_player, cd_musica, cd_coletanea, id_status, "
                   "nm_arquivo_relativo, qt_tocada) "
                   "values (1, 2, 10, 1, 'COL00000010\\0000000002.qbf', 0)");
    TObjMusicaPlaylist playlist;
    playlist.ForcarGerarPlaylist(bd);
    playlist.SortearMusica(constAgendamentos, bd);
    std::vector<double> duas;
    for (int i = 0; i < 20; ++i)
        duas.push_back(Ms([&] { playlist.SortearMusica(constAgendamentos, bd); }));
    std::vector<double> novas;
    for (int i = 0; i < 3; ++i) {
        const int m = musicas + 1 + i;
        TFDQuery ms(
            "insert into tb_musica (cd_player, cd_musica, cd_album, nm_musica, vl_ano, dc_hash, "
            "dc_link_download, "
            "id_status, id_disponivel, vl_tamanho) values (1, :m, 1, 'Nova', 2024, 'H', 'L', 1, 1, 1000)");
        ms.Param("m", m);
        bd.ExecutarSql(ms);
        TFDQuery msc("insert into tb_musica_coletanea (cd_player, cd_musica, cd_coletanea, id_status, "
                     "nm_arquivo_relativo, qt_tocada) "
                     "values (1, :m, 40, 1, 'x', 0)");
        msc.Param("m", m);
        bd.ExecutarSql(msc);
        novas.push_back(Ms([&] { playlist.SortearMusica(constAgendamentos, bd); }));
    }
    std::printf("\n[catalogue changes, all indexes and the layer's page cache]\n");
    std::printf("  draw in a row with a track in two compilations  %9.3f ms\n", Mediana(duas));
    std::printf(
        "  draw after a new track arrived (adjustment)     %9.3f ms   / bulk select %7.1f ms = %7.4f\n",
        Mediana(novas), ultimaSelecao, Mediana(novas) / ultimaSelecao);
    return 0;
}
