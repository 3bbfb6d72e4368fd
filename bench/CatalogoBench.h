/*
 * Seeds a large catalogue for player constPlayer in one transaction. It writes four compilations
 * (codes 10, 20, 30, 40), then artists and albums sized from musicas, then every track with its
 * compilation row, then the music schedules with their day rows and compilation links. Parents are
 * inserted before the rows that refer to them, and one Commit at the end writes everything.
 */
#pragma once

// The large catalogue the benchmarks play from: tracks spread over 4 compilations, schedules 2..5
// in force all day (compilation 10 in two of them, 40 in none, so it plays under schedule 1).

#include <utility>

#include <QString>

#include "TBDConexao.h"

inline constexpr int constPlayer = 1;

inline void SemearCatalogoBench(TBDConexao& bd, int musicas) {
    // Every insert below runs inside this transaction; nothing is committed until t.Commit() at
    // the end.
    TBDTransacao t(bd);
    for (int c = 1; c <= 4; ++c) {
        TFDQuery q("insert into tb_coletanea (cd_player, cd_coletanea, nm_coletanea, id_status) values (:p, "
                   ":c, :n, 1)");
        q.Param("p", constPlayer).Param("c", c * 10).Param("n", QStringLiteral("Coletânea %1").arg(c));
        bd.ExecutarSql(q);
    }
    {
        TBDInsercaoLote artistas(bd, "insert into tb_artista (cd_player, cd_artista, nm_artista, id_status)",
                                 "(?, ?, ?, 1)");
        // One artist per hundred tracks, plus one: 50000 tracks give 501 artists.
        for (int a = 1; a <= musicas / 100 + 1; ++a)
            artistas.Adicionar({constPlayer, a, QStringLiteral("Artista número %1").arg(a)});
        artistas.Finalizar();
        TBDInsercaoLote albuns(bd,
                               "insert into tb_album (cd_player, cd_album, cd_artista, nm_album, id_status)",
                               "(?, ?, ?, ?, 1)");
        // One album per ten tracks, plus one; album a belongs to artist a/10+1, so for 50000
        // tracks album 5001 maps to artist 501, the last one seeded.
        for (int a = 1; a <= musicas / 10 + 1; ++a)
            albuns.Adicionar({constPlayer, a, a / 10 + 1, QStringLiteral("Álbum número %1").arg(a)});
        albuns.Finalizar();
    }
    TBDInsercaoLote ms(bd,
                       "insert into tb_musica (cd_player, cd_musica, cd_album, nm_musica, vl_ano, dc_hash, "
                       "dc_link_download, "
                       "id_status, id_disponivel, vl_tamanho)",
                       "(?, ?, ?, ?, 2001, ?, ?, 1, 1, 4000000)");
    TBDInsercaoLote msc(bd,
                        "insert into tb_musica_coletanea (cd_player, cd_musica, cd_coletanea, id_status, "
                        "nm_arquivo_relativo, qt_tocada)",
                        "(?, ?, ?, 1, ?, 0)");
    for (int m = 1; m <= musicas; ++m) {
        // Spreads tracks round robin over the four compilations: m=1 gives 10, m=4 gives 40, m=5
        // gives 10 again.
        const int coletanea = ((m - 1) % 4 + 1) * 10;
        // Track m goes to album m/10+1. Its hash is m in hex, right-aligned to 40 characters with
        // 'A' fill, so m=255 gives 38 'A's then "ff". Its link ends in COL00000010/0000000001.qbf
        // for m=1.
        ms.Adicionar({constPlayer, m, m / 10 + 1, QStringLiteral("Música de teste número %1").arg(m),
                      QStringLiteral("%1").arg(m, 40, 16, QLatin1Char('A')),
                      QStringLiteral("https://blob.exemplo.com.br/musicas/COL%1/%2.qbf")
                          .arg(coletanea, 8, 10, QLatin1Char('0'))
                          .arg(m, 10, 10, QLatin1Char('0'))});
        // The relative file name repeats the link's folder and name, joined with a backslash.
        msc.Adicionar({constPlayer, m, coletanea,
                       QStringLiteral("COL%1\\%2.qbf")
                           .arg(coletanea, 8, 10, QLatin1Char('0'))
                           .arg(m, 10, 10, QLatin1Char('0'))});
    }
    ms.Finalizar();
    msc.Finalizar();
    // Schedules 2..5 (10 in two of them), compilation 40 in none: it plays under schedule 1.
    const std::pair<int, int> ligacoes[] = {{2, 10}, {3, 20}, {4, 30}, {5, 10}, {5, 20}};
    // Each schedule gets one day row with day code 8, running from 00:00:00 to 23:59:59.
    for (int a = 2; a <= 5; ++a) {
        TFDQuery q("insert into tb_agendamento_musica (cd_player, cd_agendamento, nm_agendamento, "
                   "dt_alteracao, id_padrao, id_status)");
        q.Add("values (:p, :a, :n, datetime('now'), 0, 1)");
        q.Param("p", constPlayer).Param("a", a).Param("n", QStringLiteral("Agendamento %1").arg(a));
        bd.ExecutarSql(q);
        TFDQuery d("insert into tb_agendamento_musica_dia (cd_player, cd_agendamento, cd_dia_semana, "
                   "dt_horario_inicio, "
                   "dt_horario_final, dt_alteracao) values (:p, :a, 8, '00:00:00', '23:59:59', date('now'))");
        d.Param("p", constPlayer).Param("a", a);
        bd.ExecutarSql(d);
    }
    for (const auto& [a, c] : ligacoes) {
        TFDQuery q("insert into tb_agendamento_musica_coletanea (cd_player, cd_agendamento, cd_coletanea, "
                   "dt_alteracao)");
        q.Add("values (:p, :a, :c, date('now'))");
        q.Param("p", constPlayer).Param("a", a).Param("c", c);
        bd.ExecutarSql(q);
    }
    // Commits all the inserts above together.
    t.Commit();
}
