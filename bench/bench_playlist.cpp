// Music playlist over a large catalogue: 50,000 tracks in 4 compilations and 5 schedules
// (one compilation in two schedules, one in none) on an encrypted database, each figure against
// what the C API of the same library does with the same rows in the same run, on its own
// connection to the same file:
//   the first generation of the list (catalogue checks, the eligible rows read and shuffled,
//   the list inserted, the first draw) against a bulk insert of the same rows into a table of
//   the same definition (keys, indexes, foreign keys) in one transaction with one prepared
//   statement;
//   the next entry (ObterProximaMusica) against the indexed select of one entry;
// then draws in a row and after catalogue changes.
//   bench_playlist [tracks]   (50000 by default)
#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include "CatalogoBench.h"
#include "Constantes.h"
#include "TAleatorio.h"
#include "TBDConexao.h"
#include "TChaveBD.h"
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

void Exec(sqlite3* db, const QString& sql) {
    char* erro = nullptr;
    if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &erro) != SQLITE_OK) {
        std::fprintf(stderr, "%s => %s\n", qPrintable(sql), erro ? erro : "?");
        std::exit(1);
    }
}

// The file opened as the program opens it (the process's derived key, the same cipher, page
// and cache settings), through the C API alone.
sqlite3* AbrirBruto(const QString& arquivo, int cacheKiB) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(arquivo).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    const QByteArray chave = bdsqlite::ChaveBruta(bdsqlite::LerSal(arquivo));
    sqlite3_key(db, chave.constData(), int(chave.size()));
    Exec(db, QStringLiteral("PRAGMA cipher = 'aes-128-cbc'; PRAGMA cipher_page_size = 4096; "
                            "PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL; PRAGMA cache_size = -%1")
                 .arg(cacheKiB));
    return db;
}

struct TEntrada {
    int musica, coletanea, agendamento, ordem;
};

// The same rows, inserted by the C API into a copy of the playlist table (same columns, keys,
// indexes and foreign keys): one transaction, one prepared statement.
double InsercaoBruta(sqlite3* db, const std::vector<TEntrada>& linhas, const QString& tabela) {
    Exec(db, QStringLiteral("delete from ") + tabela);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       (QStringLiteral("insert into ") + tabela +
                        QStringLiteral(" (cd_player, cd_musica, cd_coletanea, cd_agendamento, dt_criacao, "
                                       "vl_ordem, id_tocado) values (?, ?, ?, ?, datetime('now'), ?, 0)"))
                           .toUtf8()
                           .constData(),
                       -1, &st, nullptr);
    const double ms = Ms([&] {
        Exec(db, QStringLiteral("BEGIN"));
        for (const TEntrada& e : linhas) {
            sqlite3_bind_int(st, 1, constPlayer);
            sqlite3_bind_int(st, 2, e.musica);
            sqlite3_bind_int(st, 3, e.coletanea);
            sqlite3_bind_int(st, 4, e.agendamento);
            sqlite3_bind_int(st, 5, e.ordem);
            if (sqlite3_step(st) != SQLITE_DONE) {
                std::fprintf(stderr, "insert => %s\n", sqlite3_errmsg(db));
                std::exit(1);
            }
            sqlite3_reset(st);
        }
        Exec(db, QStringLiteral("COMMIT"));
    });
    sqlite3_finalize(st);
    return ms;
}

void CopiarDefinicao(TBDConexao& bd, sqlite3* bruto) {
    const auto t = bd.ObterMMTable(
        TFDQuery("select sql from sqlite_master where tbl_name = 'tb_musica_playlist' and sql is not null "
                 "order by type desc"));
    for (const TBDLinha& l : *t) {
        QString sql = l[0].AsString();
        sql.replace(QStringLiteral("tb_musica_playlist"), QStringLiteral("tb_base_playlist"));
        sql.replace(QStringLiteral("ix_musica_playlist"), QStringLiteral("ix_base_playlist"));
        Exec(bruto, sql);
    }
    // The floor: the same columns without keys, indexes or foreign keys.
    Exec(bruto,
         QStringLiteral("create table tb_base_sem_chaves (cd_player int, cd_musica int, cd_coletanea int, "
                        "cd_agendamento int, dt_criacao datetime, vl_ordem int, id_tocado bit)"));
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
    SemearCatalogoBench(bd, musicas);
    const int cacheKiB = -bd.ObterValor(TFDQuery("pragma cache_size")).AsInteger();
    std::printf("bench_playlist: %d tracks in 4 compilations, 5 schedules, encrypted %s\n", musicas,
                bd.Criptografado() ? "yes" : "no");
    sqlite3* bruto = AbrirBruto(bd.NomeArquivoBD(), cacheKiB);
    CopiarDefinicao(bd, bruto);

    // First generation, against the same rows inserted by the C API; the two alternate.
    std::vector<double> geracoes, insercoes, semChaves;
    std::vector<TEntrada> linhas;
    for (int i = 0; i < 3; ++i) {
        bd.ExecutarSql("delete from tb_musica_playlist");
        TObjMusicaPlaylist p;
        geracoes.push_back(Ms([&] { p.SortearMusica(constAgendamentos, bd); }));
        if (linhas.empty()) {
            const auto t =
                bd.ObterMMTable(TFDQuery("select cd_musica, cd_coletanea, cd_agendamento, vl_ordem "
                                         "from tb_musica_playlist order by vl_ordem"));
            for (const TBDLinha& l : *t)
                linhas.push_back({l[0].AsInteger(), l[1].AsInteger(), l[2].AsInteger(), l[3].AsInteger()});
        }
        insercoes.push_back(InsercaoBruta(bruto, linhas, QStringLiteral("tb_base_playlist")));
        semChaves.push_back(InsercaoBruta(bruto, linhas, QStringLiteral("tb_base_sem_chaves")));
    }
    const double geracao = Mediana(geracoes), insercao = Mediana(insercoes);
    std::printf("playlist generation, %d entries      : %8.1f ms   raw C-API bulk insert of the same rows "
                "%7.1f ms   ratio %5.2f (aim <= 3)\n",
                int(linhas.size()), geracao, insercao, geracao / insercao);
    std::printf("    (the same raw insert into a table without keys, indexes or foreign keys: %.1f ms, ratio "
                "%.2f)\n",
                Mediana(semChaves), geracao / Mediana(semChaves));

    // The next entry, against the indexed select of one entry; rounds alternate.
    sqlite3_stmt* proxima = nullptr;
    sqlite3_prepare_v2(bruto,
                       "select cd_musica, cd_coletanea, cd_agendamento, vl_ordem from tb_musica_playlist "
                       "where cd_player = ? and id_tocado = 0 order by vl_ordem limit 1",
                       -1, &proxima, nullptr);
    TObjMusicaPlaylist playlist;
    playlist.SortearMusica(constAgendamentos, bd);
    std::vector<double> nossas, brutas;
    int soma = 0;
    for (int rodada = 0; rodada < 20; ++rodada) {
        for (int i = 0; i < 25; ++i)
            nossas.push_back(
                Ms([&] { soma += playlist.ObterProximaMusica(constAgendamentos, bd)->codMusica; }));
        for (int i = 0; i < 25; ++i)
            brutas.push_back(Ms([&] {
                sqlite3_bind_int(proxima, 1, constPlayer);
                if (sqlite3_step(proxima) == SQLITE_ROW)
                    soma += sqlite3_column_int(proxima, 0) + sqlite3_column_int(proxima, 1) +
                            sqlite3_column_int(proxima, 2) + sqlite3_column_int(proxima, 3);
                sqlite3_reset(proxima);
            }));
    }
    sqlite3_finalize(proxima);
    const double nossa = Mediana(nossas) * 1e3, crua = Mediana(brutas) * 1e3;
    std::printf("next entry (ObterProximaMusica)        : %8.1f us   raw indexed select of one entry     "
                "%7.1f us   ratio %5.2f (aims: under 50 us, ideally <= 3)\n",
                nossa, crua, nossa / crua);

    // Draws in a row: each marks the previous track played (one commit) and draws the next.
    std::vector<double> sorteios, commits;
    for (int i = 0; i < 50; ++i)
        sorteios.push_back(Ms([&] { playlist.SortearMusica(constAgendamentos, bd); }));
    for (int i = 0; i < 20; ++i)
        commits.push_back(Ms([&] {
            Exec(bruto, QStringLiteral("update tb_base_playlist set id_tocado = 1 "
                                       "where rowid = 1"));
        }));
    std::printf("draw in a row (mark previous, checks, next): %.3f ms; one committed one-row update %.3f ms "
                "(ratio %.2f)\n",
                Mediana(sorteios), Mediana(commits), Mediana(sorteios) / Mediana(commits));

    // Catalogue changes between draws: a track joins a second compilation, then new tracks arrive
    // (the next draw appends each after reading the eligible entries again).
    bd.ExecutarSql("insert into tb_musica_coletanea (cd_player, cd_musica, cd_coletanea, id_status, "
                   "nm_arquivo_relativo, qt_tocada) "
                   "values (1, 2, 10, 1, 'COL00000010\\0000000002.qbf', 0)");
    playlist.ForcarGerarPlaylist(bd);
    playlist.SortearMusica(constAgendamentos, bd);
    std::vector<double> duas, novas;
    for (int i = 0; i < 20; ++i)
        duas.push_back(Ms([&] { playlist.SortearMusica(constAgendamentos, bd); }));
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
    std::printf("draw in a row with a track in two compilations: %.3f ms; after a new track arrived "
                "(adjustment): %.1f ms\n",
                Mediana(duas), Mediana(novas));
    sqlite3_close(bruto);
    return soma == 42 ? 1 : 0;
}
