/*
 * Writes one player's spot schedules, their date ranges, spot groups and spots into the database
 * through parameterized inserts, and makes the file each spot's row points at. Each group
 * remembers its client, and each spot copies the client of its group, so the spot's relative file
 * name and CaminhoArquivo agree. A group must therefore be inserted before its spots, or they fall
 * back to client 1. The connection is held by reference and must outlive the object.
 */
#pragma once

// Spot schedules, spot groups and spots of one player, written straight into the tables of a
// test database (for example a TBancoTeste's), and the spots' files where playback looks for them.
//
//   TBancoTeste banco(7);
//   TCatalogoSpotTeste spots(banco.BD(), banco.CodigoPlayer());
//   spots.AgendamentoComSpots({.codigo = 1, .frequencia = 2, .intervalo = 3}, 4, 100); // spots 100..103
//   spots.CriarArquivo(100);

#include <map>
#include <vector>

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QString>

#include "AmbienteTeste.h"
#include "Constantes.h"
#include "TBDConexao.h"

class TCatalogoSpotTeste {
public:
    struct TAgendamento {
        int codigo = 1;
        int frequencia = 1; // 1 every `intervalo` minutes, 2 every `intervalo` songs
        int intervalo = 30;
        int tipo = 1; // 1 every day, 2 within the date ranges only
        bool ativo = true;
        // Bound as SQL null when empty; otherwise the text goes to hr_base as given.
        QString horaBase{}; // "08:00:00"; empty: none
        bool aplicarHoraBase = false;
        // One character per weekday, d1 to d7 in this order; only the character '1' marks a day,
        // and a missing character (a string shorter than seven) counts as off.
        QString dias = QStringLiteral("1111111"); // Monday to Sunday
    };

    // Names the player's folder, as the main window does once the player is known.
    TCatalogoSpotTeste(TBDConexao& conexao, int codigoPlayer) : bd(conexao), iCodigoPlayer(codigoPlayer) {
        DefinirPastaPlayer(codigoPlayer);
    }

    // Fixed values: no description, qt_spots 0, the creation time from the database clock, and the
    // name "Agendamento <codigo>".
    void InserirAgendamento(const TAgendamento& a) {
        TFDQuery q(QStringLiteral(
            "insert into tb_agendamento_spot (cd_player, cd_agendamento, nm_agendamento, dc_agendamento,"));
        q.Add(QStringLiteral("  cd_tipo_agendamento, cd_frequencia, vl_intervalo, qt_spots, dt_criacao, "
                             "id_status, id_aplicar_horabase,"));
        q.Add(QStringLiteral(
            "  hr_base, id_segunda, id_terca, id_quarta, id_quinta, id_sexta, id_sabado, id_domingo)"));
        q.Add(QStringLiteral("values (:p, :cd, :nm, null, :tipo, :freq, :intervalo, 0, datetime('now'), "
                             ":ativo, :aplicar, :hr,"));
        q.Add(QStringLiteral("  :d1, :d2, :d3, :d4, :d5, :d6, :d7)"));
        q.Param("p", iCodigoPlayer)
            .Param("cd", a.codigo)
            .Param("nm", QStringLiteral("Agendamento %1").arg(a.codigo));
        q.Param("tipo", a.tipo)
            .Param("freq", a.frequencia)
            .Param("intervalo", a.intervalo)
            .Param("ativo", a.ativo);
        q.Param("aplicar", a.aplicarHoraBase)
            .Param("hr", a.horaBase.isEmpty() ? TBDValor() : TBDValor(a.horaBase));
        // Binds d1..d7 from the characters of dias; for example "1111100" gives true for d1..d5
        // and false for d6 and d7.
        for (int d = 0; d < 7; ++d)
            q.Param(QStringLiteral("d%1").arg(d + 1), a.dias.mid(d, 1) == QLatin1String("1"));
        bd.ExecutarSql(q);
    }

    // One row of tb_agendamento_spot_dia for the schedule, keyed by the range code, with both ends
    // bound as date-times.
    void InserirIntervalo(int codAgendamento, int codIntervalo, const QDateTime& inicio,
                          const QDateTime& fim) {
        TFDQuery q(QStringLiteral("insert into tb_agendamento_spot_dia (cd_player, cd_agendamento, "
                                  "cd_intervalo, dt_inicio, dt_final, dt_criacao)"));
        q.Add(QStringLiteral("values (:p, :a, :i, :ini, :fim, datetime('now'))"));
        q.Param("p", iCodigoPlayer)
            .Param("a", codAgendamento)
            .Param("i", codIntervalo)
            .Param("ini", inicio)
            .Param("fim", fim);
        bd.ExecutarSql(q);
    }

    void InserirGrupo(int codGrupo, int codAgendamento, int codCliente = 1, bool ativo = true) {
        TFDQuery q(QStringLiteral(
            "insert into tb_grupo_spot (cd_player, cd_grupo_spot, nm_grupo_spot, cd_cliente, nm_cliente,"));
        q.Add(QStringLiteral("  cd_agendamento, dt_criacao, id_status)"));
        q.Add(QStringLiteral("values (:p, :g, :nm, :c, :nc, :a, datetime('now'), :ativo)"));
        q.Param("p", iCodigoPlayer)
            .Param("g", codGrupo)
            .Param("nm", QStringLiteral("Grupo %1").arg(codGrupo));
        q.Param("c", codCliente)
            .Param("nc", QStringLiteral("Cliente %1").arg(codCliente))
            .Param("a", codAgendamento);
        q.Param("ativo", ativo);
        bd.ExecutarSql(q);
        // Remembered so spots inserted later for this group get this client in their file name;
        // inserting the same group code again replaces the remembered client.
        clienteDoGrupo[codGrupo] = codCliente;
    }

    void InserirSpot(int codSpot, int codGrupo, bool disponivel = true, bool ativo = true,
                     bool musicaBackground = false) {
        // A group not inserted through this object gives client 1.
        const int cliente = clienteDoGrupo.count(codGrupo) ? clienteDoGrupo[codGrupo] : 1;
        TFDQuery q(QStringLiteral(
            "insert into tb_spot (cd_player, cd_spot, cd_grupo_spot, nm_spot, dc_hash, dc_link_download,"));
        q.Add(QStringLiteral("  nm_arquivo_relativo, id_musica_background, id_disponivel, vl_tamanho, "
                             "dt_criacao, id_status, qt_tocada)"));
        q.Add(QStringLiteral(
            "values (:p, :s, :g, :nm, :hash, :link, :rel, :bg, :disp, :tam, datetime('now'), :ativo, 0)"));
        q.Param("p", iCodigoPlayer)
            .Param("s", codSpot)
            .Param("g", codGrupo)
            .Param("nm", QStringLiteral("Spot %1").arg(codSpot));
        q.Param("hash", QStringLiteral("HASH%1").arg(codSpot))
            .Param("link", QStringLiteral("https://blob/%1").arg(codSpot));
        q.Param("rel", NomeRelativo(cliente, codSpot))
            .Param("bg", musicaBackground)
            .Param("disp", disponivel);
        // Only an available spot has a size (1000); an unavailable one gets null, and its hash is
        // "HASH<code>" either way.
        q.Param("tam", disponivel ? TBDValor(1000) : TBDValor()).Param("ativo", ativo);
        bd.ExecutarSql(q);
        // CaminhoArquivo looks the client up here; a spot inserted twice keeps the last client.
        clienteDoSpot[codSpot] = cliente;
    }

    // A schedule with one group (code = schedule code, client = schedule code) and `quantidade`
    // available, active spots numbered from primeiroSpot. Returns the spot codes.
    std::vector<int> AgendamentoComSpots(const TAgendamento& a, int quantidade, int primeiroSpot) {
        InserirAgendamento(a);
        // The group code and its client both equal the schedule code, so schedule 50's spots are
        // named under CLI00000050.
        InserirGrupo(a.codigo, a.codigo, a.codigo);
        std::vector<int> codigos;
        for (int i = 0; i < quantidade; ++i) {
            InserirSpot(primeiroSpot + i, a.codigo);
            codigos.push_back(primeiroSpot + i);
        }
        return codigos;
    }

    // Zero-padded client (8 digits) and spot (10 digits) with a backslash between them:
    // NomeRelativo(3, 100) gives "CLI00000003\0000000100.qbf".
    static QString NomeRelativo(int codCliente, int codSpot) {
        return QStringLiteral("CLI%1\\%2.qbf")
            .arg(codCliente, 8, 10, QLatin1Char('0'))
            .arg(codSpot, 10, 10, QLatin1Char('0'));
    }

    QString CaminhoArquivo(int codSpot) const {
        const auto it = clienteDoSpot.find(codSpot);
        // Program folder, spots folder and player folder, then the relative name turned into a
        // local path; a spot unknown to this object uses client 1.
        return constPastaExe() + constNomePastaSpots + NomePastaPlayer(iCodigoPlayer) +
               CaminhoRelativoParaLocal(NomeRelativo(it == clienteDoSpot.end() ? 1 : it->second, codSpot));
    }

    void CriarArquivo(int codSpot, const QByteArray& conteudo = QByteArrayLiteral("spot")) const {
        const QString caminho = CaminhoArquivo(codSpot);
        // The client's folder is created first, since writing a file does not create its parent
        // folders; the default content is just the bytes "spot", not audio.
        QDir().mkpath(QFileInfo(caminho).absolutePath());
        TPastaPrograma::EscreverArquivo(caminho, conteudo);
    }

private:
    TBDConexao& bd;
    int iCodigoPlayer;
    std::map<int, int> clienteDoGrupo;
    std::map<int, int> clienteDoSpot;
};
