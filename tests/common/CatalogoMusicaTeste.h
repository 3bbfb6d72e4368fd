#pragma once

// A music catalogue seeded on a test database (TBancoTeste): compilations, tracks with their
// artist, album and memberships, music schedules with their days, and real .qbf files at the
// place the program looks for them. Also a recorder of activities and a view of the log lines
// written since a mark. Tests that write files link ambiqa_testmp3.
//
//   TBancoTeste banco(7);
//   TCatalogoMusicaTeste cat(banco.BD(), 7);
//   cat.Coletanea(10);
//   cat.Musica(100, {10});                         // available, artist and album 100
//   cat.Agendamento(2, {10}, {{1, "08:00:00", "18:00:00"}});
//   QString arquivo = cat.GravarArquivoMusica(100, 10);   // sets id_disponivel and vl_tamanho
//   TAtividadesGravadas atividades;                 // every TObjAtividadeExec::Registrar from now on

#include <initializer_list>
#include <mutex>
#include <vector>

#include <QString>
#include <QStringList>

#include "Constantes.h"
#include "GeradorMP3.h"
#include "MarcaLog.h"
#include "TAuxFuncs.h"
#include "TBDConexao.h"
#include "TLogging.h"
#include "TObjAtividadeExec.h"

struct TDiaTeste {
    int dia;        // 1..7, 8 = every day
    QString inicio; // stored as given ("hh:mm:ss")
    QString fim;
};

class TCatalogoMusicaTeste {
public:
    TCatalogoMusicaTeste(TBDConexao& conexao, int codigoPlayer) : bd(conexao), player(codigoPlayer) {
        DefinirPastaPlayer(codigoPlayer);
    }

    void Coletanea(int codigo, const QString& nome = QString(), bool associada = true) {
        TFDQuery q("insert into tb_coletanea (cd_player, cd_coletanea, nm_coletanea, dt_criacao, id_status)");
        q.Add("values (:p, :c, :n, datetime('now'), 1)");
        q.Param("p", player)
            .Param("c", codigo)
            .Param("n", nome.isEmpty() ? QStringLiteral("Coletânea %1").arg(codigo) : nome);
        bd.ExecutarSql(q);
        if (associada) {
            TFDQuery a("insert into tb_player_coletanea (cd_player, cd_coletanea, qt_musicas_local, "
                       "qt_musicas_sinc)");
            a.Add("values (:p, :c, 0, 0)");
            a.Param("p", player).Param("c", codigo);
            bd.ExecutarSql(a);
        }
    }

    // A track with its own artist and album (code = the track's), in the given compilations.
    void Musica(int codigo, std::initializer_list<int> coletaneas, bool disponivel = true,
                const QString& nome = QString()) {
        Executar("insert or ignore into tb_artista (cd_player, cd_artista, nm_artista, id_status) values "
                 "(:p, :c, :n, 1)",
                 codigo, QStringLiteral("Artista %1").arg(codigo));
        TFDQuery al("insert or ignore into tb_album (cd_player, cd_album, cd_artista, nm_album, id_status)");
        al.Add("values (:p, :c, :c, :n, 1)");
        al.Param("p", player).Param("c", codigo).Param("n", QStringLiteral("Álbum %1").arg(codigo));
        bd.ExecutarSql(al);
        TFDQuery ms("insert into tb_musica (cd_player, cd_musica, cd_album, nm_musica, vl_ano, dc_hash, "
                    "dc_link_download,");
        ms.Add("id_status, id_disponivel, vl_tamanho) values (:p, :c, :c, :n, 2020, :h, :l, 1, :d, :t)");
        ms.Param("p", player)
            .Param("c", codigo)
            .Param("n", nome.isEmpty() ? QStringLiteral("Música %1").arg(codigo) : nome)
            .Param("h", QStringLiteral("HASH%1").arg(codigo))
            .Param("l", QStringLiteral("musicas/%1.qbf").arg(codigo))
            .Param("d", disponivel)
            .Param("t", disponivel ? TBDValor(1000) : TBDValor());
        bd.ExecutarSql(ms);
        for (int c : coletaneas)
            Membro(codigo, c);
    }

    void Membro(int musica, int coletanea, bool ativo = true) {
        TFDQuery q("insert into tb_musica_coletanea (cd_player, cd_musica, cd_coletanea, id_status, "
                   "nm_arquivo_relativo, qt_tocada)");
        q.Add("values (:p, :m, :c, :s, :a, 0)");
        q.Param("p", player)
            .Param("m", musica)
            .Param("c", coletanea)
            .Param("s", ativo)
            .Param("a", NomeRelativo(musica, coletanea));
        bd.ExecutarSql(q);
    }

    // A music schedule with its compilations and day windows (times stored as given).
    void Agendamento(int codigo, std::initializer_list<int> coletaneas,
                     std::vector<TDiaTeste> dias = {{8, "00:00:00", "23:59:59"}}, bool ativo = true,
                     const QString& nome = QString()) {
        TFDQuery q("insert into tb_agendamento_musica (cd_player, cd_agendamento, nm_agendamento, "
                   "dt_alteracao, id_padrao, id_status)");
        q.Add("values (:p, :c, :n, datetime('now'), :pd, :s)");
        q.Param("p", player)
            .Param("c", codigo)
            .Param("n", nome.isEmpty() ? QStringLiteral("Agendamento %1").arg(codigo) : nome)
            .Param("pd", codigo == 1)
            .Param("s", ativo);
        bd.ExecutarSql(q);
        for (int c : coletaneas) {
            TFDQuery a("insert into tb_agendamento_musica_coletanea (cd_player, cd_agendamento, "
                       "cd_coletanea, dt_alteracao)");
            a.Add("values (:p, :a, :c, date('now'))");
            a.Param("p", player).Param("a", codigo).Param("c", c);
            bd.ExecutarSql(a);
        }
        for (const TDiaTeste& d : dias) {
            TFDQuery a("insert into tb_agendamento_musica_dia (cd_player, cd_agendamento, cd_dia_semana, "
                       "dt_horario_inicio,");
            a.Add("dt_horario_final, dt_alteracao) values (:p, :a, :d, :i, :f, date('now'))");
            a.Param("p", player).Param("a", codigo).Param("d", d.dia).Param("i", d.inicio).Param("f", d.fim);
            bd.ExecutarSql(a);
        }
    }

    // Writes a real MP3 of the track as .qbf where the program looks for it and marks the
    // track available with the file's size. Returns the path.
    QString GravarArquivoMusica(int musica, int coletanea, double segundos = 0.2) {
        const QString caminho = CaminhoMusica(musica, coletanea);
        if (!GravarQBF(caminho, GerarMP3(segundos)))
            return QString();
        TFDQuery q("update tb_musica set id_disponivel = 1, vl_tamanho = :t where cd_player = :p and "
                   "cd_musica = :m");
        q.Param("t", TAuxFuncs::ObterTamanhoArquivo(caminho)).Param("p", player).Param("m", musica);
        bd.ExecutarSql(q);
        return caminho;
    }

    static QString NomeRelativo(int musica, int coletanea) {
        return QStringLiteral("COL%1\\%2.qbf")
            .arg(coletanea, 8, 10, QLatin1Char('0'))
            .arg(musica, 10, 10, QLatin1Char('0'));
    }
    QString CaminhoMusica(int musica, int coletanea) const {
        return constPastaExe() + constNomePastaMusicas + NomePastaPlayer(player) +
               CaminhoRelativoParaLocal(NomeRelativo(musica, coletanea));
    }

    TBDConexao& BD() { return bd; }
    int Player() const { return player; }

private:
    void Executar(const char* sql, int codigo, const QString& nome) {
        TFDQuery q(sql);
        q.Param("p", player).Param("c", codigo).Param("n", nome);
        bd.ExecutarSql(q);
    }

    TBDConexao& bd;
    int player;
};

// Every activity recorded while it lives (the previous recorder comes back afterwards).
class TAtividadesGravadas {
public:
    TAtividadesGravadas() {
        anterior = TObjAtividadeExec::DefinirGravador([this](const TPedidoAtividade& p, TBDConexao&) {
            std::lock_guard<std::mutex> trava(mtx);
            pedidos.push_back(p);
        });
    }
    ~TAtividadesGravadas() { TObjAtividadeExec::DefinirGravador(std::move(anterior)); }
    TAtividadesGravadas(const TAtividadesGravadas&) = delete;
    TAtividadesGravadas& operator=(const TAtividadesGravadas&) = delete;

    std::vector<TPedidoAtividade> Pedidos() {
        std::lock_guard<std::mutex> trava(mtx);
        return pedidos;
    }
    int Contar(TTipoAtividade tipo) {
        std::lock_guard<std::mutex> trava(mtx);
        int n = 0;
        for (const auto& p : pedidos)
            n += p.tipo == tipo ? 1 : 0;
        return n;
    }
    void Limpar() {
        std::lock_guard<std::mutex> trava(mtx);
        pedidos.clear();
    }

private:
    std::mutex mtx;
    std::vector<TPedidoAtividade> pedidos;
    TObjAtividadeExec::TGravador anterior;
};
