/*
 * Keeps each player's spots in step with the spot schedules linked to it, and serves the
 * player-side list, marks and play counts plus the admin creation and edits. A spot belongs to a
 * group, a group to a schedule (tb_agend_spot) and to an advertiser (tb_cliente), and players link
 * to schedules through tb_player_agend_spot. RecalcularSpots compares the wanted spots with
 * tb_player_spot and appends tb_spot_sinc entries, type 1 to add and 2 to remove; admin changes to
 * spots recalculate every player. ListaSpots, MarcarSpotSinc and SpotsTocados mirror their music
 * counterparts.
 */
#include "TCatalogoSpotServico.h"

#include <algorithm>
#include <array>

#include <QFileInfo>
#include <QSet>

#include "TErroServico.h"
#include "TFalhaServico.h"
#include "TJsonEntrada.h"

using namespace TJsonEntrada;

namespace {
// SQL NULL stays JSON null; here it covers a group whose cd_agendamento is NULL.
QJsonValue InteiroOuNulo(const QVariant& v) {
    return v.isNull() ? QJsonValue() : QJsonValue(v.toLongLong());
}
} // namespace

// somenteAtivos lists the latest download entry of each spot the player holds; otherwise every
// entry not yet marked executed, of any type. Both are in creation order. The inner join with
// tb_cliente leaves out spots whose group has no advertiser.
QJsonArray TCatalogoSpotServico::ListaSpots(const TAcesso& a, const QString& urlBlob, bool somenteAtivos) {
    const QString colunas = QStringLiteral("s.cd_sincronizacao, s.cd_spot, s.cd_tipo, s.dt_criacao, "
                                           "sp.nm_spot, sp.id_musica_background, sp.dc_hash, g.cd_cliente, "
                                           "c.nm_cliente, g.cd_grupo_spot, g.nm_grupo_spot, g.cd_agendamento "
                                           "from tb_spot_sinc s join tb_spot sp on sp.cd_spot = s.cd_spot "
                                           "join tb_grupo_spot g on g.cd_grupo_spot = sp.cd_grupo_spot "
                                           "join tb_cliente c on c.cd_cliente = g.cd_cliente ");
    const QString sql =
        somenteAtivos
            ? QStringLiteral("select ") + colunas +
                  QStringLiteral(
                      "join tb_player_spot ps on ps.cd_player = s.cd_player and ps.cd_spot = s.cd_spot "
                      "where s.cd_player = ? and s.cd_tipo = 1 and s.cd_sincronizacao = (select "
                      "max(x.cd_sincronizacao) "
                      "from tb_spot_sinc x where x.cd_player = s.cd_player and x.cd_spot = s.cd_spot and "
                      "x.cd_tipo = 1) "
                      "order by s.cd_sincronizacao")
            : QStringLiteral("select ") + colunas +
                  QStringLiteral("where s.cd_player = ? and s.id_executado = 0 order by s.cd_sincronizacao");
    // Read once and applied to every row through HashAnunciado with the "/blob/" path.
    const QStringList padroesHash = falhas.PadroesHash();
    QJsonArray lista;
    for (const auto& l : bd.Consultar(sql, {a.cdPlayer})) {
        // The download path is built from the advertiser and spot codes, the same pair
        // AdmImportarSpot stores the file under.
        const QString caminho = TContextoServico::CaminhoSpot(l[QStringLiteral("cd_cliente")].toLongLong(),
                                                              l[QStringLiteral("cd_spot")].toLongLong());
        lista.append(QJsonObject{
            {QStringLiteral("cdSincronizacao"), l[QStringLiteral("cd_sincronizacao")].toLongLong()},
            {QStringLiteral("cdSpot"), l[QStringLiteral("cd_spot")].toLongLong()},
            {QStringLiteral("nomeSpot"), l[QStringLiteral("nm_spot")].toString()},
            {QStringLiteral("idMusicaBackground"), l[QStringLiteral("id_musica_background")].toInt() != 0},
            {QStringLiteral("cdCliente"), l[QStringLiteral("cd_cliente")].toLongLong()},
            {QStringLiteral("nomeCliente"), l[QStringLiteral("nm_cliente")].toString()},
            {QStringLiteral("cdGrupoSpot"), l[QStringLiteral("cd_grupo_spot")].toLongLong()},
            {QStringLiteral("nomeGrupoSpot"), l[QStringLiteral("nm_grupo_spot")].toString()},
            {QStringLiteral("cdAgendamento"), InteiroOuNulo(l[QStringLiteral("cd_agendamento")])},
            {QStringLiteral("cdTipoSinc"), l[QStringLiteral("cd_tipo")].toLongLong()},
            {QStringLiteral("dcLinkDownload"), urlBlob + caminho},
            {QStringLiteral("dcHash"),
             TFalhaServico::HashAnunciado(padroesHash, QStringLiteral("/blob/") + caminho,
                                          l[QStringLiteral("dc_hash")].toString())},
            {QStringLiteral("DtCriacao"), l[QStringLiteral("dt_criacao")].toString()}});
    }
    return lista;
}

// Only the player's own entries can be marked; no row matched gives 404. A failure raises qt_erros
// and leaves the entry pending.
void TCatalogoSpotServico::MarcarSpotSinc(const TAcesso& a, const QString& codigo, bool executado) {
    const qint64 cd = Codigo(codigo, QStringLiteral("cdSincronizacao"));
    const qint64 n =
        executado ? bd.Alterar(QStringLiteral("update tb_spot_sinc set id_executado = 1, dt_executado = ? "
                                              "where cd_sincronizacao = ? and cd_player = ?"),
                               {Agora(), cd, a.cdPlayer})
                  : bd.Alterar(QStringLiteral("update tb_spot_sinc set qt_erros = qt_erros + 1 "
                                              "where cd_sincronizacao = ? and cd_player = ?"),
                               {cd, a.cdPlayer});
    if (n == 0)
        throw TErroServico(404, QStringLiteral("Sincronização %1 não encontrada para o player").arg(cd));
}

// All elements are parsed before writing; inside one transaction each pair is created at zero if
// absent and then increased, so stored 2 plus QtTocado 5 gives 7.
void TCatalogoSpotServico::SpotsTocados(const TAcesso& a, const QByteArray& corpo) {
    const QJsonArray lista = Array(corpo);
    QList<std::array<qint64, 2>> linhas;
    for (int i = 0; i < lista.size(); ++i) {
        const QJsonObject o = Elemento(lista, i, QStringLiteral("tocado"));
        linhas.append({Inteiro(o, QStringLiteral("CdSpot"), 1), Inteiro(o, QStringLiteral("QtTocada"), 0)});
    }
    TBancoServico::TTransacao tr(bd);
    for (const auto& l : linhas) {
        bd.Alterar(
            QStringLiteral(
                "insert or ignore into tb_spot_tocado (cd_player, cd_spot, qt_tocado) values (?, ?, 0)"),
            {a.cdPlayer, l[0]});
        bd.Alterar(
            QStringLiteral(
                "update tb_spot_tocado set qt_tocado = qt_tocado + ? where cd_player = ? and cd_spot = ?"),
            {l[1], a.cdPlayer, l[0]});
    }
    tr.Confirmar();
}

// Spots of active groups of the active schedules linked to the player.
void TCatalogoSpotServico::RecalcularSpots(qint64 player) {
    // Wanted spots need the spot, its group and its schedule all active. Sets collapse a spot
    // reached twice.
    QSet<qint64> desejados, atuais;
    for (const auto& l : bd.Consultar(
             QStringLiteral(
                 "select s.cd_spot from tb_spot s join tb_grupo_spot g on g.cd_grupo_spot = s.cd_grupo_spot "
                 "join tb_agend_spot ag on ag.cd_agendamento = g.cd_agendamento "
                 "join tb_player_agend_spot pa on pa.cd_agendamento = ag.cd_agendamento "
                 "where pa.cd_player = ? and s.id_status = 1 and g.id_status = 1 and ag.id_status = 1"),
             {player}))
        desejados.insert(l[QStringLiteral("cd_spot")].toLongLong());
    for (const auto& l :
         bd.Consultar(QStringLiteral("select cd_spot from tb_player_spot where cd_player = ?"), {player}))
        atuais.insert(l[QStringLiteral("cd_spot")].toLongLong());
    // Unchanged sets write nothing and leave c_spot as it is.
    if (desejados == atuais)
        return;
    const QString agora = Agora();
    // QSet order is unspecified; sorting makes removals, then additions, go in ascending spot
    // code, e.g. {9, 3} gives entries for 3 then 9.
    QList<qint64> ordenados(atuais.cbegin(), atuais.cend());
    std::sort(ordenados.begin(), ordenados.end());
    for (qint64 s : ordenados)
        if (!desejados.contains(s)) {
            bd.Alterar(QStringLiteral("delete from tb_player_spot where cd_player = ? and cd_spot = ?"),
                       {player, s});
            bd.Alterar(
                QStringLiteral(
                    "insert into tb_spot_sinc (cd_player, cd_spot, cd_tipo, dt_criacao) values (?, ?, 2, ?)"),
                {player, s, agora});
        }
    ordenados = QList<qint64>(desejados.cbegin(), desejados.cend());
    std::sort(ordenados.begin(), ordenados.end());
    for (qint64 s : ordenados)
        if (!atuais.contains(s)) {
            bd.Alterar(QStringLiteral("insert into tb_player_spot (cd_player, cd_spot) values (?, ?)"),
                       {player, s});
            bd.Alterar(
                QStringLiteral(
                    "insert into tb_spot_sinc (cd_player, cd_spot, cd_tipo, dt_criacao) values (?, ?, 1, ?)"),
                {player, s, agora});
        }
    // Raised once per call whenever the sets differed.
    Incrementar(player, "c_spot");
}

// Recalculates every player, including those with no schedule, which lose any spots they hold.
void TCatalogoSpotServico::RecalcularSpotsTodos() {
    for (const auto& l : bd.Consultar(QStringLiteral("select cd_player from tb_player")))
        RecalcularSpots(l[QStringLiteral("cd_player")].toLongLong());
}

QJsonObject TCatalogoSpotServico::AdmCriarCliente(const QJsonObject& a) {
    bd.Alterar(QStringLiteral("insert into tb_cliente (nm_cliente) values (?)"),
               {Texto(a, QStringLiteral("nome"), 300)});
    return QJsonObject{{QStringLiteral("cdCliente"), bd.UltimoId()}};
}

// Throws 404 for an unknown advertiser code and returns nothing otherwise.
void TCatalogoSpotServico::ValidarCliente(qint64 cliente) {
    if (bd.Valor(QStringLiteral("select count(*) from tb_cliente where cd_cliente = ?"), {cliente}).toInt() ==
        0)
        throw TErroServico(404, QStringLiteral("Cliente %1 não encontrado").arg(cliente));
}

// {cdAgendamento, nome, cdCliente}; without cdCliente the group takes the advertiser of its first spot.
QJsonObject TCatalogoSpotServico::AdmCriarGrupoSpot(const QJsonObject& a) {
    // The schedule must exist. An absent or null cdCliente stores NULL, leaving the advertiser to
    // be set by the first imported spot.
    const qint64 ag = Inteiro(a, QStringLiteral("cdAgendamento"), 1);
    if (bd.Valor(QStringLiteral("select count(*) from tb_agend_spot where cd_agendamento = ?"), {ag})
            .toInt() == 0)
        throw TErroServico(404, QStringLiteral("Agendamento de spot %1 não encontrado").arg(ag));
    QVariant cliente;
    if (a.contains(QStringLiteral("cdCliente")) && !a.value(QStringLiteral("cdCliente")).isNull()) {
        cliente = Inteiro(a, QStringLiteral("cdCliente"), 1);
        ValidarCliente(cliente.toLongLong());
    }
    bd.Alterar(QStringLiteral(
                   "insert into tb_grupo_spot (cd_agendamento, nm_grupo_spot, cd_cliente) values (?, ?, ?)"),
               {ag, Texto(a, QStringLiteral("nome"), 300), cliente});
    return QJsonObject{{QStringLiteral("cdGrupoSpot"), bd.UltimoId()}};
}

// {cdGrupoSpot, arquivo, nome, idMusicaBackground, cdCliente}: the spot is of its group's
// advertiser; a cdCliente that names another one is refused.
QJsonObject TCatalogoSpotServico::AdmImportarSpot(const QJsonObject& a) {
    // Chooses the advertiser: a group with advertiser 3 takes an absent cdCliente as 3 and refuses
    // 4 with 409; a group with none requires cdCliente, which is validated and stored on the
    // group.
    const qint64 grupo = Inteiro(a, QStringLiteral("cdGrupoSpot"), 1);
    const auto g = bd.Consultar(
        QStringLiteral("select cd_agendamento, cd_cliente from tb_grupo_spot where cd_grupo_spot = ?"),
        {grupo});
    if (g.isEmpty())
        throw TErroServico(404, QStringLiteral("Grupo de spot %1 não encontrado").arg(grupo));
    const QVariant ag = g[0][QStringLiteral("cd_agendamento")];
    const QVariant doGrupo = g[0][QStringLiteral("cd_cliente")];
    const bool informado =
        a.contains(QStringLiteral("cdCliente")) && !a.value(QStringLiteral("cdCliente")).isNull();
    const qint64 cliente = informado ? Inteiro(a, QStringLiteral("cdCliente"), 1) : doGrupo.toLongLong();
    if (doGrupo.isNull()) {
        if (!informado)
            throw TErroServico(
                400,
                QStringLiteral("O grupo de spot %1 ainda não tem anunciante: informe cdCliente").arg(grupo));
        ValidarCliente(cliente);
        bd.Alterar(QStringLiteral("update tb_grupo_spot set cd_cliente = ? where cd_grupo_spot = ?"),
                   {cliente, grupo});
    } else if (cliente != doGrupo.toLongLong())
        throw TErroServico(409,
                           QStringLiteral("O grupo de spot %1 é do anunciante %2; um spot do anunciante %3 "
                                          "não pode entrar nele")
                               .arg(grupo)
                               .arg(doGrupo.toLongLong())
                               .arg(cliente));
    const QString arquivo = Texto(a, QStringLiteral("arquivo"));
    bd.Alterar(QStringLiteral("insert into tb_spot (cd_grupo_spot, nm_spot, id_musica_background, dc_hash, "
                              "vl_tamanho, dt_criacao) values (?, ?, ?, '', 0, ?)"),
               {grupo, TextoOpcional(a, QStringLiteral("nome"), QFileInfo(arquivo).completeBaseName()),
                BooleanoOpcional(a, QStringLiteral("idMusicaBackground"), false) ? 1 : 0, Agora()});
    // The new spot code names its file, so the row is inserted with placeholder hash and size and
    // updated after the import.
    const qint64 spot = bd.UltimoId();
    const QString caminho = TContextoServico::CaminhoSpot(cliente, spot);
    const QJsonObject r = ctx.ImportarArquivo(arquivo, caminho);
    bd.Alterar(QStringLiteral("update tb_spot set dc_hash = ?, vl_tamanho = ? where cd_spot = ?"),
               {r[QStringLiteral("dcHash")].toString(), r[QStringLiteral("vlTamanho")].toInteger(), spot});
    // The schedule's spot count changed too.
    bd.Alterar(
        QStringLiteral("update tb_player set c_spot_agendamento = c_spot_agendamento + 1 where cd_player in "
                       "(select cd_player from tb_player_agend_spot where cd_agendamento = ?)"),
        {ag});
    // Recalculates all players, not just those of this schedule.
    RecalcularSpotsTodos();
    return QJsonObject{{QStringLiteral("cdSpot"), spot},
                       {QStringLiteral("cdCliente"), cliente},
                       {QStringLiteral("dcHash"), r[QStringLiteral("dcHash")]},
                       {QStringLiteral("vlTamanho"), r[QStringLiteral("vlTamanho")]},
                       {QStringLiteral("caminho"), caminho}};
}

// The spot's schedule comes through its group; an unknown spot yields no value and gives 404.
QJsonObject TCatalogoSpotServico::AdmAlterarSpot(const QJsonObject& a) {
    const qint64 spot = Inteiro(a, QStringLiteral("cdSpot"), 1);
    const QVariant ag = bd.Valor(QStringLiteral("select g.cd_agendamento from tb_spot s join tb_grupo_spot "
                                                "g on g.cd_grupo_spot = s.cd_grupo_spot "
                                                "where s.cd_spot = ?"),
                                 {spot});
    if (!ag.isValid())
        throw TErroServico(404, QStringLiteral("Spot %1 não encontrado").arg(spot));
    if (a.contains(QStringLiteral("nome")))
        bd.Alterar(QStringLiteral("update tb_spot set nm_spot = ? where cd_spot = ?"),
                   {Texto(a, QStringLiteral("nome"), 250), spot});
    if (a.contains(QStringLiteral("idStatus")))
        bd.Alterar(QStringLiteral("update tb_spot set id_status = ? where cd_spot = ?"),
                   {Booleano(a, QStringLiteral("idStatus")) ? 1 : 0, spot});
    // The schedule's players get c_spot_agendamento raised on every call, even when the body
    // changes nothing, and all players are then recalculated.
    bd.Alterar(
        QStringLiteral("update tb_player set c_spot_agendamento = c_spot_agendamento + 1 where cd_player in "
                       "(select cd_player from tb_player_agend_spot where cd_agendamento = ?)"),
        {ag});
    RecalcularSpotsTodos();
    return QJsonObject{{QStringLiteral("cdSpot"), spot}};
}
