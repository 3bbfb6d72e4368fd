/*
 * Fills the reference rows of the session's player. Each row is a parameterised ExecutarSql that
 * carries cd_player. Every step first counts the player's rows in a table and inserts only at the
 * count that marks what is missing, so all five steps can run in order at every start. The
 * activity kinds are chained: 0003 fills an empty table, 0004 acts only at exactly 18 rows and
 * 0005 only at exactly 20.
 */
#include "TBDInicializacao.h"

#include <iterator>

#include <QTime>

#include "BDTiposAtividade.h"
#include "TBDConexao.h"
#include "TObjSessao.h"

// The player code is read once here. Every count is filtered by it and every insert stamps it.
TBDInicializacao::TBDInicializacao(TBDConexao& pGerenciadorBD) : gerenciadorBD(pGerenciadorBD) {
    codigoPlayer =
        CodigoPlayerSessaoObrigatorio(QStringLiteral("TBDInicializacao => dados iniciais não gravados"));
}

// tabela is concatenated into the SQL, so callers pass fixed table names; only cd_player is bound.
// Rows of other players do not count.
int TBDInicializacao::Contar(const QString& tabela) {
    TFDQuery q(QStringLiteral("select count(*) qt_reg from ") + tabela);
    q.Add(QStringLiteral("where cd_player = :cd_player"));
    q.Param(QStringLiteral("cd_player"), codigoPlayer);
    return gerenciadorBD.ObterValor(q).AsInteger();
}

void TBDInicializacao::Inicializacao0001() {
    // The download kinds are inserted only when the player has none: 1 "Música" and 2 "Spot", both
    // with id_status 1.
    if (Contar(QStringLiteral("tb_tipo_download")) == 0) {
        for (const auto& [codigo, nome] : {std::pair{1, "Música"}, std::pair{2, "Spot"}}) {
            TFDQuery q(QStringLiteral(
                "insert into tb_tipo_download (cd_player, cd_tipo_download, dc_tipo_download, id_status)"));
            q.Add(QStringLiteral("values (:cd_player, :cd_tipo_download, :dc_tipo_download, 1)"));
            q.Param(QStringLiteral("cd_player"), codigoPlayer)
                .Param(QStringLiteral("cd_tipo_download"), codigo)
                .Param(QStringLiteral("dc_tipo_download"), QString::fromUtf8(nome));
            gerenciadorBD.ExecutarSql(q);
        }
    }
    // A lambda because operations are inserted in two places: the first two when the table is
    // empty, and a third at the end of this step.
    auto inserirOperacao = [&](int codigo, const char* nome) {
        TFDQuery q(QStringLiteral(
            "insert into tb_tipo_operacao (cd_player, cd_tipo_operacao, dc_tipo_operacao, id_status)"));
        q.Add(QStringLiteral("values (:cd_player, :cd_tipo_operacao, :dc_tipo_operacao, 1)"));
        q.Param(QStringLiteral("cd_player"), codigoPlayer)
            .Param(QStringLiteral("cd_tipo_operacao"), codigo)
            .Param(QStringLiteral("dc_tipo_operacao"), QString::fromUtf8(nome));
        gerenciadorBD.ExecutarSql(q);
    };
    if (Contar(QStringLiteral("tb_tipo_operacao")) == 0) {
        inserirOperacao(1, "Download");
        inserirOperacao(2, "Apagar");
    }
    // Frequencies 1 (minutes) and 2 (songs) are inserted when the player has none. dt_criacao is
    // taken by SQLite at insert time.
    if (Contar(QStringLiteral("tb_frequencia_spot")) == 0) {
        for (const auto& [codigo, nome] :
             {std::pair{1, "Intervalo de minutos"}, std::pair{2, "Intervalo de músicas"}}) {
            TFDQuery q(QStringLiteral("insert into tb_frequencia_spot (cd_player, cd_frequencia, "
                                      "nm_frequencia, dt_criacao, id_status)"));
            q.Add(QStringLiteral("values (:cd_player, :cd_frequencia, :nm_frequencia, datetime('now'), 1)"));
            q.Param(QStringLiteral("cd_player"), codigoPlayer)
                .Param(QStringLiteral("cd_frequencia"), codigo)
                .Param(QStringLiteral("nm_frequencia"), QString::fromUtf8(nome));
            gerenciadorBD.ExecutarSql(q);
        }
    }
    // Schedule kinds 1 and 2 are inserted only into an empty table for this player, with the same
    // SQLite-side creation time.
    if (Contar(QStringLiteral("tb_tipo_agendamento_spot")) == 0) {
        for (const auto& [codigo, nome] :
             {std::pair{1, "Todos os dias"}, std::pair{2, "Intervalo de dias"}}) {
            TFDQuery q(QStringLiteral("insert into tb_tipo_agendamento_spot (cd_player, cd_tipo_agendamento, "
                                      "nm_tipo_agendamento, dt_criacao, id_status)"));
            q.Add(QStringLiteral(
                "values (:cd_player, :cd_tipo_agendamento, :nm_tipo_agendamento, datetime('now'), 1)"));
            q.Param(QStringLiteral("cd_player"), codigoPlayer)
                .Param(QStringLiteral("cd_tipo_agendamento"), codigo)
                .Param(QStringLiteral("nm_tipo_agendamento"), QString::fromUtf8(nome));
            gerenciadorBD.ExecutarSql(q);
        }
    }
    // Players of older versions have only the first two operations.
    if (Contar(QStringLiteral("tb_tipo_operacao")) == 2)
        inserirOperacao(3, "Atualizar Informações");
}

void TBDInicializacao::Inicializacao0002() {
    if (Contar(QStringLiteral("tb_dia_semana")) == 0) {
        static const char* const dias[] = {"Segunda", "Terça",  "Quarta",  "Quinta",
                                           "Sexta",   "Sábado", "Domingo", "Todos"};
        for (int i = 0; i < int(std::size(dias)); ++i) {
            TFDQuery q(QStringLiteral(
                "insert into tb_dia_semana (cd_player, cd_dia_semana, nm_dia_semana, id_status)"));
            q.Add(QStringLiteral("values (:cd_player, :cd_dia_semana, :nm_dia_semana, 1)"));
            q.Param(QStringLiteral("cd_player"), codigoPlayer)
                .Param(QStringLiteral("cd_dia_semana"), i + 1)
                .Param(QStringLiteral("nm_dia_semana"), QString::fromUtf8(dias[i]));
            gerenciadorBD.ExecutarSql(q);
        }
    }
    // Only when the player has no music schedule at all, the default schedule (code 1, id_padrao
    // 1) and its single day row are written. The day row points to schedule 1 and day 8.
    if (Contar(QStringLiteral("tb_agendamento_musica")) == 0) {
        TFDQuery q(QStringLiteral("insert into tb_agendamento_musica (cd_player, cd_agendamento, "
                                  "nm_agendamento, dt_alteracao, id_padrao, id_status)"));
        q.Add(QStringLiteral("values (:cd_player, 1, :nm_agendamento, date('now'), 1, 1)"));
        q.Param(QStringLiteral("cd_player"), codigoPlayer)
            .Param(QStringLiteral("nm_agendamento"), QStringLiteral("Agendamento Padrão"));
        gerenciadorBD.ExecutarSql(q);

        // Every day ("Todos"), 08:00 to 21:00; times of day are stored as "hh:mm:ss".
        TFDQuery dia(QStringLiteral(
            "insert into tb_agendamento_musica_dia (cd_player, cd_agendamento, cd_dia_semana,"));
        dia.Add(QStringLiteral("dt_horario_inicio, dt_horario_final, dt_alteracao)"));
        dia.Add(
            QStringLiteral("values (:cd_player, 1, 8, :dt_horario_inicio, :dt_horario_final, date('now'))"));
        dia.Param(QStringLiteral("cd_player"), codigoPlayer)
            .Param(QStringLiteral("dt_horario_inicio"), QTime(8, 0))
            .Param(QStringLiteral("dt_horario_final"), QTime(21, 0));
        gerenciadorBD.ExecutarSql(dia);
    }
}

// One insert per entry, each with its code and its UTF-8 name. quantidade must not exceed the
// array's length; the callers pass std::size of the array itself.
void TBDInicializacao::InserirTiposAtividade(const TTipoAtividadeNome* tipos, int quantidade) {
    for (int i = 0; i < quantidade; ++i) {
        TFDQuery q(QStringLiteral(
            "insert into tb_tipo_atividade (cd_player, cd_tipo_atividade, nm_tipo_atividade)"));
        q.Add(QStringLiteral("values (:cd_player, :cd_tipo_atividade, :nm_tipo_atividade)"));
        q.Param(QStringLiteral("cd_player"), codigoPlayer)
            .Param(QStringLiteral("cd_tipo_atividade"), tipos[i].codigo)
            .Param(QStringLiteral("nm_tipo_atividade"), QString::fromUtf8(tipos[i].nome));
        gerenciadorBD.ExecutarSql(q);
    }
}

void TBDInicializacao::Inicializacao0003() {
    // The base list is added only when the player has no activity kinds yet.
    if (Contar(QStringLiteral("tb_tipo_atividade")) == 0)
        InserirTiposAtividade(constTiposAtividadeBase, int(std::size(constTiposAtividadeBase)));
}

void TBDInicializacao::Inicializacao0004() {
    // Added only at exactly 18 rows, so a player with any other count, below or past it, gets
    // nothing from this step.
    if (Contar(QStringLiteral("tb_tipo_atividade")) == 18)
        InserirTiposAtividade(constTiposAtividadeTroca, int(std::size(constTiposAtividadeTroca)));
}

void TBDInicializacao::Inicializacao0005() {
    // Added only at exactly 20 rows. Running it again after success sees a larger count and does
    // nothing.
    if (Contar(QStringLiteral("tb_tipo_atividade")) == 20)
        InserirTiposAtividade(constTiposAtividadePlaylist, int(std::size(constTiposAtividadePlaylist)));
}
