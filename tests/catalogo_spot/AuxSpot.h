/*
 * Helpers shared by the spot tests: a log capture starting when it is created, a test clock,
 * parsing of local times, staging of spot synchronization rows, and one-column queries joined into
 * a single string.
 */
#pragma once

#include <vector>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include "FusoTeste.h"
#include "TBDConexao.h"
#include "TLogging.h"
#include "TRelogio.h"

// Log messages recorded from the moment the object is created.
class TCapturaLog {
public:
    // Mensagens keeps only in-memory entries whose code is at least inicio, the next code at
    // construction, so earlier messages never count.
    TCapturaLog() : inicio(TLogging::ProximoCodigo()) {}
    QStringList Mensagens() const {
        QStringList r;
        for (const auto& e : oLog->CopiaMemoria())
            if (e.CodigoLog() >= inicio)
                r << e.Mensagem();
        return r;
    }
    int Contar(const QString& prefixo) const {
        int n = 0;
        // Adds one for each message that starts with the prefix.
        for (const QString& m : Mensagens())
            n += m.startsWith(prefixo);
        return n;
    }
    bool Tem(const QString& mensagem) const { return Mensagens().contains(mensagem); }

private:
    qint32 inicio;
};

// The clock set for one test; the system clock again afterwards.
class TRelogioTeste {
public:
    // While the object lives TRelogio returns the given instant; the destructor hands the clock
    // back to the system.
    explicit TRelogioTeste(const QDateTime& instante) { TRelogio::Definir(instante); }
    ~TRelogioTeste() { TRelogio::Liberar(); }
    void Definir(const QDateTime& instante) { TRelogio::Definir(instante); }
};

// Local time in yyyy-MM-dd hh:mm:ss format.
inline QDateTime Local(const char* texto) {
    return QDateTime::fromString(QString::fromLatin1(texto), "yyyy-MM-dd hh:mm:ss");
}

// One staged row of the spot list, as the spot synchronization stores it.
struct TLinhaSpotSinc {
    int spot = 0;
    int grupo = 0;
    int agendamento = 0; // 0: none (null)
    int operacao = 1;
    QString nomeSpot = QStringLiteral("Spot");
    QString nomeGrupo = QStringLiteral("Grupo");
    int cliente = 1;
    QString nomeCliente = QStringLiteral("Cliente");
    bool musicaBackground = false;
    QString hash = QStringLiteral("ABC");
};

// Replaces the player's staged rows: old ones are deleted, then each line is inserted with
// cd_sincronizacao 1, 2, … in vector order, and its relative file path is built from client and
// spot; client 1, spot 100 gives CLI00000001\0000000100.qbf.
inline void EncenarSpotSinc(TBDConexao& bd, int codigoPlayer, const std::vector<TLinhaSpotSinc>& linhas) {
    bd.ExecutarSql(TFDQuery("delete from tb_spot_sinc where cd_player = :p").Param("p", codigoPlayer));
    TBDInsercaoLote lote(
        bd,
        "insert into tb_spot_sinc (cd_player, cd_sincronizacao, cd_spot, nm_spot, id_musica_background, "
        "cd_cliente, nm_cliente, cd_grupo_spot, nm_grupo_spot, cd_agendamento, cd_tipo_operacao, "
        "dc_link_download, dc_hash, nm_arquivo_relativo, dt_criacao)",
        "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, datetime('now'))");
    int sinc = 1;
    for (const auto& l : linhas)
        lote.Adicionar({codigoPlayer, sinc++, l.spot, l.nomeSpot, l.musicaBackground, l.cliente,
                        l.nomeCliente, l.grupo, l.nomeGrupo,
                        l.agendamento ? TBDValor(l.agendamento) : TBDValor(), l.operacao,
                        QStringLiteral("https://blob/%1").arg(l.spot), l.hash,
                        QStringLiteral("CLI%1\\%2.qbf")
                            .arg(l.cliente, 8, 10, QLatin1Char('0'))
                            .arg(l.spot, 10, 10, QLatin1Char('0'))});
    lote.Finalizar();
}

// "a|b|c" of a one-column query.
inline QString Juntar(TBDConexao& bd, const QString& sql, int codigoPlayer) {
    // The given query must name its column x and may use :p, which is bound to the player code.
    return bd.ObterValor(TFDQuery("select group_concat(x, '|') from (" + sql + ")").Param("p", codigoPlayer))
        .AsString();
}
