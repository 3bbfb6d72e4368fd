/*
 * Stores activities in tb_atividade, numbers the provisional ones, and turns rows into objects and
 * service JSON. RegistrarBD inserts under the next local number or under a negative provisional
 * one. NumerarProvisorias later moves the negative rows past the service's highest number and
 * records the shift in ultimaNumeracao. NumeroDefinitivo reads that record to give a sender the
 * final number of a provisional activity. GerarObjetoAtividade and ParaJson both keep the rule
 * that codes fill from the first.
 */
#include "TObjAtividade.h"

#include <algorithm>
#include <mutex>

#include <QHash>
#include <QMutexLocker>

#include "TBDConexao.h"
#include "TJsonUtil.h"
#include "TLogging.h"
#include "TRequisicaoRest.h"

namespace {
// One renumbering at a time in this process; the statements themselves are atomic.
std::mutex mtxNumeracao;
// The last renumbering of each player: -k became base + k for k up to quantidade. A sender whose
// provisional activity was numbered by another thread finds its number here.
struct TNumeracao {
    int base = 0;
    int quantidade = 0;
};
QHash<int, TNumeracao> ultimaNumeracao;

// Reads the first ten characters as the date and eight from the twelfth as the time. A bad date
// gives a null QDateTime, and a missing or bad time gives midnight.
QDateTime LerDataBD(const TBDValor& v) {
    // Stored by SQLite's defaults: UTC text. Read as UTC so that no local-time rule moves it.
    const QString s = v.AsString();
    const QDate data = QDate::fromString(s.left(10), QStringLiteral("yyyy-MM-dd"));
    const QTime hora = QTime::fromString(s.mid(11, 8), QStringLiteral("hh:mm:ss"));
    if (!data.isValid())
        return {};
    return QDateTime(data, hora.isValid() ? hora : QTime(0, 0), Qt::UTC);
}
} // namespace

// Codes fill cod1, cod2 and cod3 in order, and each is marked as having a value; codes past the
// third are ignored.
TObjAtividade::TObjAtividade(int player, TTipoAtividade tipo, const std::vector<int>& codigos)
    : codPlayer(player), tpAtividade(tipo) {
    if (codigos.size() > 0) {
        cod1 = codigos[0];
        cod1ComValor = true;
    }
    if (codigos.size() > 1) {
        cod2 = codigos[1];
        cod2ComValor = true;
    }
    if (codigos.size() > 2) {
        cod3 = codigos[2];
        cod3ComValor = true;
    }
}

// Tries up to three times and logs each database error, such as a duplicate key taken by another
// connection. Gives 0 when all three fail.
int TObjAtividade::RegistrarBD(TBDConexao& gerenciadorBD) {
    auto codigo = [](bool comValor, int valor) { return comValor ? TBDValor(valor) : TBDValor(); };
    for (int tentativa = 1; tentativa <= 3; ++tentativa) {
        try {
            // The number is taken and the row written by one statement: another connection
            // cannot take the same number in between.
            TFDQuery q(QStringLiteral("insert into tb_atividade (cd_player, cd_atividade, cd_tipo_atividade, "
                                      "cd_codigo_1, cd_codigo_2, cd_codigo_3)"));
            // Example: rows 5 and 6 give 7, no rows give -1, and rows -1 and -2 give -3. The
            // aggregate yields one row even when the player has none, so the insert always writes
            // one row.
            q.Add(QStringLiteral(
                "select :cd_player, case when min(cd_atividade) < 0 then min(cd_atividade) - 1"));
            q.Add(QStringLiteral("  when max(cd_atividade) is null then -1 else max(cd_atividade) + 1 end,"));
            q.Add(QStringLiteral("  :cd_tipo_atividade, :cd_codigo_1, :cd_codigo_2, :cd_codigo_3"));
            q.Add(QStringLiteral("from tb_atividade where cd_player = :cd_player"));
            q.Param(QStringLiteral("cd_player"), codPlayer)
                .Param(QStringLiteral("cd_tipo_atividade"), int(tpAtividade))
                .Param(QStringLiteral("cd_codigo_1"), codigo(cod1ComValor, cod1))
                .Param(QStringLiteral("cd_codigo_2"), codigo(cod2ComValor, cod2))
                .Param(QStringLiteral("cd_codigo_3"), codigo(cod3ComValor, cod3));
            gerenciadorBD.ExecutarSql(q);
            // The statement chose the number, so it is read back by the rowid of this connection's
            // last insert.
            TFDQuery l(QStringLiteral("select cd_atividade from tb_atividade where rowid = :id"));
            l.Param(QStringLiteral("id"), gerenciadorBD.UltimoIdInserido());
            codAtividade = gerenciadorBD.ObterValor(l).AsInteger();
            return codAtividade;
        } catch (const EDatabaseError& e) {
            oLog->GravarLog(e, QStringLiteral("TObjAtividade.RegistrarBD => Erro PK na atividade"));
        }
    }
    return 0;
}

int TObjAtividade::ObterMaxCdAtividadeRemoto(TBDConexao& gerenciadorBD) {
    TRequisicaoRest rest;
    rest.PrepararRequisicao(TTipoRequisicao::rmGET).SetResource(QStringLiteral("v1/cl/player/atividade/max"));
    rest.ExecutarRequisicao(true);
    if (!rest.VerificarErro(rest.Response(), gerenciadorBD, false))
        return 0;
    // The number is the cdAtividadeMax member of the answer's object.
    return TJsonUtil::JSONInteger(rest.Response().Json().object(), QStringLiteral("cdAtividadeMax"));
}

int TObjAtividade::NumerarProvisorias(int codigoPlayer, TBDConexao& gerenciadorBD) {
    TFDQuery pendentes(QStringLiteral(
        "select count(*) from tb_atividade where cd_player = :cd_player and cd_atividade < 0"));
    pendentes.Param(QStringLiteral("cd_player"), codigoPlayer);
    // With no provisional rows it returns at once, without asking the service.
    if (gerenciadorBD.ObterValor(pendentes).AsInteger() == 0)
        return 0;
    // Asked before taking the lock: the network may be slow, and every thread gets the same answer.
    const int maxRemoto = ObterMaxCdAtividadeRemoto(gerenciadorBD);

    QMutexLocker trava(&mtxNumeracao);
    TFDQuery local(QStringLiteral("select coalesce(max(cd_atividade), 0) from tb_atividade"));
    local.Add(QStringLiteral("where cd_player = :cd_player and cd_atividade > 0"));
    local.Param(QStringLiteral("cd_player"), codigoPlayer);
    // The base also covers local positive numbers, so the new numbers clash with none. Example:
    // service 40 and local 38 give base 40, and -1, -2 become 41, 42.
    const int base = std::max(maxRemoto, gerenciadorBD.ObterValor(local).AsInteger());
    // -k becomes base + k in one statement: the order of recording is kept and no number collides.
    TFDQuery numerar(QStringLiteral("update tb_atividade set cd_atividade = :base - cd_atividade"));
    numerar.Add(QStringLiteral("where cd_player = :cd_player and cd_atividade < 0"));
    numerar.Param(QStringLiteral("base"), base).Param(QStringLiteral("cd_player"), codigoPlayer);
    const int numeradas = gerenciadorBD.ExecutarSql(numerar);
    // This is zero when another thread numbered the rows between the count and the lock; that
    // thread's entry in ultimaNumeracao is then left as it stands.
    if (numeradas > 0) {
        ultimaNumeracao.insert(codigoPlayer, {base, numeradas});
        oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("TObjAtividade.NumerarProvisorias"),
                        {QString::number(numeradas), QString::number(base + 1)});
    }
    return numeradas;
}

std::optional<int> TObjAtividade::NumeroDefinitivo(int codigoPlayer, int provisorio,
                                                   TBDConexao& gerenciadorBD) {
    // May number nothing here when another thread already did; the lookup below then uses that
    // thread's record.
    NumerarProvisorias(codigoPlayer, gerenciadorBD);
    QMutexLocker trava(&mtxNumeracao);
    const auto it = ultimaNumeracao.constFind(codigoPlayer);
    // No entry means no numbering has been recorded for the player in this process. Example: base
    // 40 with 3 rows numbered turns -2 into 42, while -5 lies outside that numbering and gives
    // nothing.
    if (it == ultimaNumeracao.constEnd() || -provisorio > it->quantidade)
        return std::nullopt;
    return it->base - provisorio;
}

// Must list every column GerarObjetoAtividade reads.
QString TObjAtividade::ColunasBD() {
    return QStringLiteral("cd_atividade, cd_tipo_atividade, cd_codigo_1, cd_codigo_2, cd_codigo_3, "
                          "dt_execucao, id_sincronizado, dt_sincronizacao");
}

std::unique_ptr<TObjAtividade> TObjAtividade::GerarObjetoAtividade(int codigoPlayer, const TBDLinha& linha) {
    const bool c1 = !linha["cd_codigo_1"].IsNull(), c2 = !linha["cd_codigo_2"].IsNull(),
               c3 = !linha["cd_codigo_3"].IsNull();
    std::vector<int> codigos;
    // Accepted patterns are all three codes, the first two, only the first, or none. Any other, a
    // gap such as only the second, gives nullptr.
    if (c1 && c2 && c3)
        codigos = {linha["cd_codigo_1"].AsInteger(), linha["cd_codigo_2"].AsInteger(),
                   linha["cd_codigo_3"].AsInteger()};
    else if (c1 && c2 && !c3)
        codigos = {linha["cd_codigo_1"].AsInteger(), linha["cd_codigo_2"].AsInteger()};
    else if (c1 && !c2 && !c3)
        codigos = {linha["cd_codigo_1"].AsInteger()};
    else if (c1 || c2 || c3)
        return nullptr;
    // The type is the stored integer cast to TTipoAtividade.
    auto a = std::make_unique<TObjAtividade>(codigoPlayer,
                                             TTipoAtividade(linha["cd_tipo_atividade"].AsInteger()), codigos);
    a->codAtividade = linha["cd_atividade"].AsInteger();
    a->dtExecucao = LerDataBD(linha["dt_execucao"]);
    a->idSincronizado = linha["id_sincronizado"].AsBoolean();
    a->dtSincronizacao = LerDataBD(linha["dt_sincronizacao"]);
    return a;
}

// Example: number 7, type 3 and one code 12 give
// {"CdAtividade":7,"CdTipoAtividade":3,"CdCodigo1":12,"DtExecucao":"..."}.
QString TObjAtividade::ParaJson() const {
    // Written by hand: the service's order of members is kept (a JSON object would sort them).
    QString r =
        QStringLiteral("{\"CdAtividade\":%1,\"CdTipoAtividade\":%2").arg(codAtividade).arg(int(tpAtividade));
    if (cod1ComValor)
        r += QStringLiteral(",\"CdCodigo1\":%1").arg(cod1);
    if (cod2ComValor)
        r += QStringLiteral(",\"CdCodigo2\":%1").arg(cod2);
    if (cod3ComValor)
        r += QStringLiteral(",\"CdCodigo3\":%1").arg(cod3);
    r += QStringLiteral(",\"DtExecucao\":\"%1\"}").arg(TJsonUtil::JSONDateTimeToStr(dtExecucao));
    return r;
}
