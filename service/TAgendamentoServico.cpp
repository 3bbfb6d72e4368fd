/*
 * Validates, stores and reads two kinds of schedules. Music schedules are one JSON array per
 * player, kept whole as text in tb_player.dc_agendamentos. Every write of that array, whether from
 * the player (GravarAgendamentosMusica) or from an admin command, first goes through
 * ValidarAgendamentosMusica, and the compact serialization of its result is what gets stored. Spot
 * schedules are rows in tb_agend_spot, with date intervals in tb_agend_spot_dia and player links
 * in tb_player_agend_spot. Admin changes to spot schedules bump the affected players'
 * c_spot_agendamento counter and ask the spot catalog to recalculate. Creating a spot schedule
 * reuses the alter and link commands to set up its intervals and players.
 */
#include "TAgendamentoServico.h"

#include <QJsonDocument>
#include <QSet>

#include "TCatalogoSpotServico.h"
#include "TErroServico.h"
#include "TJsonEntrada.h"

using namespace TJsonEntrada;

// Returns a normalized copy of the list in which each entry is rebuilt from the fields read here,
// so unknown keys in the input are dropped. It throws 400 on a repeated cdAgendamento, a blank
// name, or more than one entry with idPadrao true. An empty list passes and yields an empty array.
// Example: codes 1, 2, 1 fail on the third entry, while two default entries fail only after the
// loop.
QJsonArray TAgendamentoServico::ValidarAgendamentosMusica(const QJsonArray& lista) {
    QJsonArray saida;
    // Codes seen in earlier entries, used to reject a repeat.
    QSet<qint64> codigos;
    // The number of default entries is checked only after the loop, so the "único agendamento
    // padrão" error appears only when every entry is otherwise valid.
    int padroes = 0;
    for (int i = 0; i < lista.size(); ++i) {
        const QJsonObject o = Elemento(lista, i, QStringLiteral("agendamentos"));
        const qint64 cd = Inteiro(o, QStringLiteral("cdAgendamento"), 1);
        if (codigos.contains(cd))
            throw TErroServico(400, QStringLiteral("cdAgendamento %1 repetido").arg(cd));
        codigos.insert(cd);
        const QString nome = Texto(o, QStringLiteral("nmAgendamento"), 200);
        // A name made only of whitespace is refused, even though Texto accepted it.
        if (nome.trimmed().isEmpty())
            throw TErroServico(400, QStringLiteral("Nome do Agendamento é obrigatório"));
        const bool padrao = Booleano(o, QStringLiteral("idPadrao"));
        padroes += padrao ? 1 : 0;
        const bool status = Booleano(o, QStringLiteral("idStatus"));
        QJsonArray cols, dias;
        // The collections list is read only when the key is present; otherwise the entry is stored
        // with an empty array. The days list below has no such check.
        if (o.contains(QStringLiteral("msPlayerAgendamentoColetaneas"))) {
            const QJsonArray c = SubArray(o, QStringLiteral("msPlayerAgendamentoColetaneas"));
            for (int j = 0; j < c.size(); ++j)
                cols.append(
                    QJsonObject{{QStringLiteral("cdColetanea"),
                                 Inteiro(Elemento(c, j, QStringLiteral("msPlayerAgendamentoColetaneas")),
                                         QStringLiteral("cdColetanea"), 1)}});
        }
        const QJsonArray d = SubArray(o, QStringLiteral("msPlayerAgendamentoDias"));
        for (int j = 0; j < d.size(); ++j) {
            const QJsonObject dia = Elemento(d, j, QStringLiteral("msPlayerAgendamentoDias"));
            // Each day keeps only its weekday, read with 1 and 8 passed to Inteiro, and its start
            // and end times read through Hora. Any other keys in the day are dropped.
            dias.append(QJsonObject{
                {QStringLiteral("cdDiaSemana"), Inteiro(dia, QStringLiteral("cdDiaSemana"), 1, 8)},
                {QStringLiteral("hrInicio"), Hora(dia, QStringLiteral("hrInicio"))},
                {QStringLiteral("hrFinal"), Hora(dia, QStringLiteral("hrFinal"))}});
        }
        // The output uses the same field names as the input, so a stored list can be validated
        // again. AdmCriarAgendamentoMusica relies on this when it appends to the stored list and
        // revalidates all of it.
        saida.append(QJsonObject{{QStringLiteral("cdAgendamento"), cd},
                                 {QStringLiteral("nmAgendamento"), nome},
                                 {QStringLiteral("idPadrao"), padrao},
                                 {QStringLiteral("idStatus"), status},
                                 {QStringLiteral("msPlayerAgendamentoColetaneas"), cols},
                                 {QStringLiteral("msPlayerAgendamentoDias"), dias}});
    }
    if (padroes > 1)
        throw TErroServico(400, QStringLiteral("Só é permitido um único agendamento padrão"));
    return saida;
}

// Parses the stored text back into an array. When the column is null or holds something other than
// a JSON array, QJsonDocument gives an empty array.
QJsonArray TAgendamentoServico::AgendamentosMusica(const TAcesso& a) {
    return QJsonDocument::fromJson(
               bd.Valor(QStringLiteral("select dc_agendamentos from tb_player where cd_player = ?"),
                        {a.cdPlayer})
                   .toString()
                   .toUtf8())
        .array();
}

// Validation runs before the update, so a bad body throws and the stored list is left unchanged.
void TAgendamentoServico::GravarAgendamentosMusica(const TAcesso& a, const QByteArray& corpo) {
    const QJsonArray lista = ValidarAgendamentosMusica(Array(corpo));
    // The player's own list: no counter moves, it already holds it.
    bd.Alterar(QStringLiteral("update tb_player set dc_agendamentos = ? where cd_player = ?"),
               {QString::fromUtf8(QJsonDocument(lista).toJson(QJsonDocument::Compact)), a.cdPlayer});
}

// Builds one object per spot schedule linked to the caller's player, ordered by code. qt_spots
// counts only spots whose own status and whose group's status are both 1, in groups attached to
// that schedule. Each schedule's intervals come from one extra query.
QJsonArray TAgendamentoServico::AgendamentosSpot(const TAcesso& a) {
    QJsonArray lista;
    for (const auto& l : bd.Consultar(QStringLiteral("select ag.*, (select count(*) from tb_spot s join "
                                                     "tb_grupo_spot g on g.cd_grupo_spot = s.cd_grupo_spot "
                                                     "where g.cd_agendamento = ag.cd_agendamento and "
                                                     "s.id_status = 1 and g.id_status = 1) qt_spots "
                                                     "from tb_agend_spot ag join tb_player_agend_spot pa on "
                                                     "pa.cd_agendamento = ag.cd_agendamento "
                                                     "where pa.cd_player = ? order by ag.cd_agendamento"),
                                      {a.cdPlayer})) {
        const qint64 cd = l[QStringLiteral("cd_agendamento")].toLongLong();
        // Flags are stored as integers, and any nonzero value becomes true.
        auto b = [&](const char* c) { return l[QLatin1String(c)].toInt() != 0; };
        QJsonArray dias;
        for (const auto& d : bd.Consultar(
                 QStringLiteral(
                     "select * from tb_agend_spot_dia where cd_agendamento = ? order by cd_intervalo"),
                 {cd}))
            dias.append(
                QJsonObject{{QStringLiteral("cdIntervalo"), d[QStringLiteral("cd_intervalo")].toLongLong()},
                            {QStringLiteral("dtInicio"), d[QStringLiteral("dt_inicio")].toString()},
                            {QStringLiteral("dtFinal"), d[QStringLiteral("dt_final")].toString()},
                            {QStringLiteral("dtCriacao"), d[QStringLiteral("dt_criacao")].toString()}});
        QJsonObject o{{QStringLiteral("cdAgendamento"), cd},
                      {QStringLiteral("nmAgendamento"), l[QStringLiteral("nm_agendamento")].toString()},
                      {QStringLiteral("dcAgendamento"), l[QStringLiteral("dc_agendamento")].toString()},
                      {QStringLiteral("cdTipoAgendamento"), l[QStringLiteral("cd_tipo")].toLongLong()},
                      {QStringLiteral("cdFrequencia"), l[QStringLiteral("cd_frequencia")].toLongLong()},
                      {QStringLiteral("vlIntervalo"), l[QStringLiteral("vl_intervalo")].toLongLong()},
                      {QStringLiteral("qtSpotsVinculados"), l[QStringLiteral("qt_spots")].toLongLong()},
                      {QStringLiteral("dtCriacao"), l[QStringLiteral("dt_criacao")].toString()},
                      {QStringLiteral("dtAlteracao"), l[QStringLiteral("dt_alteracao")].toString()},
                      {QStringLiteral("idStatus"), b("id_status")},
                      {QStringLiteral("idAplicarHorabase"), b("id_aplicar_horabase")},
                      {QStringLiteral("idSegunda"), b("id_segunda")},
                      {QStringLiteral("idTerca"), b("id_terca")},
                      {QStringLiteral("idQuarta"), b("id_quarta")},
                      {QStringLiteral("idQuinta"), b("id_quinta")},
                      {QStringLiteral("idSexta"), b("id_sexta")},
                      {QStringLiteral("idSabado"), b("id_sabado")},
                      {QStringLiteral("idDomingo"), b("id_domingo")},
                      {QStringLiteral("spAgendamentoDias"), dias}};
        // hrBase is added only when a non-empty value is stored; otherwise the key is left out
        // rather than sent as an empty string.
        if (!l[QStringLiteral("hr_base")].toString().isEmpty())
            o.insert(QStringLiteral("hrBase"), l[QStringLiteral("hr_base")].toString());
        lista.append(o);
    }
    return lista;
}

// Appends one music schedule to a player's stored list. The new code is one more than the largest
// existing cdAgendamento: codes 2 and 7 give 8, and an empty list gives 1. The new entry is never
// the default. The whole list, old entries included, is revalidated before the write, so an
// invalid stored entry also makes this command fail.
QJsonObject TAgendamentoServico::AdmCriarAgendamentoMusica(const QJsonObject& a) {
    const qint64 player = Inteiro(a, QStringLiteral("cdPlayer"), 1);
    LinhaPlayer(player);
    QJsonArray lista =
        QJsonDocument::fromJson(
            bd.Valor(QStringLiteral("select dc_agendamentos from tb_player where cd_player = ?"), {player})
                .toString()
                .toUtf8())
            .array();
    qint64 cd = 0;
    // An entry without a numeric cdAgendamento counts as 0, so it never raises the maximum.
    for (const QJsonValue& v : lista)
        cd = std::max<qint64>(cd, v.toObject().value(QStringLiteral("cdAgendamento")).toInteger());
    ++cd;
    QJsonArray cols;
    // Here "coletaneas" is a plain array of codes. It is turned into the {cdColetanea} objects
    // that the stored format uses.
    if (a.contains(QStringLiteral("coletaneas"))) {
        const QJsonArray c = SubArray(a, QStringLiteral("coletaneas"));
        for (const QJsonValue& v : c)
            cols.append(
                QJsonObject{{QStringLiteral("cdColetanea"), Inteiro(v, QStringLiteral("coletaneas"), 1)}});
    }
    // The days are appended as given. ValidarAgendamentosMusica below rebuilds them, or throws.
    lista.append(
        QJsonObject{{QStringLiteral("cdAgendamento"), cd},
                    {QStringLiteral("nmAgendamento"), Texto(a, QStringLiteral("nome"), 200)},
                    {QStringLiteral("idPadrao"), false},
                    {QStringLiteral("idStatus"), BooleanoOpcional(a, QStringLiteral("idStatus"), true)},
                    {QStringLiteral("msPlayerAgendamentoColetaneas"), cols},
                    {QStringLiteral("msPlayerAgendamentoDias"), SubArray(a, QStringLiteral("dias"))}});
    const QJsonArray validada = ValidarAgendamentosMusica(lista);
    bd.Alterar(QStringLiteral("update tb_player set dc_agendamentos = ? where cd_player = ?"),
               {QString::fromUtf8(QJsonDocument(validada).toJson(QJsonDocument::Compact)), player});
    // Unlike GravarAgendamentosMusica, this write bumps the player's c_agendamento counter,
    // because the change did not come from the player.
    Incrementar(player, "c_agendamento");
    return QJsonObject{{QStringLiteral("cdAgendamento"), cd}};
}

// Replaces a player's whole list with "agendamentos" and returns how many entries were stored.
// Here the codes and idPadrao come from the caller, and only the validation rules constrain them.
QJsonObject TAgendamentoServico::AdmDefinirAgendamentosMusica(const QJsonObject& a) {
    const qint64 player = Inteiro(a, QStringLiteral("cdPlayer"), 1);
    LinhaPlayer(player);
    const QJsonArray validada = ValidarAgendamentosMusica(SubArray(a, QStringLiteral("agendamentos")));
    bd.Alterar(QStringLiteral("update tb_player set dc_agendamentos = ? where cd_player = ?"),
               {QString::fromUtf8(QJsonDocument(validada).toJson(QJsonDocument::Compact)), player});
    Incrementar(player, "c_agendamento");
    return QJsonObject{{QStringLiteral("quantidade"), validada.size()}};
}

// Inserts one spot schedule row. Absent flags default as follows: weekdays on, aplicarHoraBase
// off, status on. hr_base is null when hrBase is missing or null. Both dates are set to the
// current time.
QJsonObject TAgendamentoServico::AdmCriarAgendamentoSpot(const QJsonObject& a) {
    const QString nome = Texto(a, QStringLiteral("nome"), 200);
    const qint64 tipo = InteiroOpcional(a, QStringLiteral("tipo"), 1, 1, 2);
    const qint64 frequencia = Inteiro(a, QStringLiteral("frequencia"), 1, 2);
    const qint64 intervalo = Inteiro(a, QStringLiteral("intervalo"), 1);
    QVariant hrBase;
    if (a.contains(QStringLiteral("hrBase")) && !a.value(QStringLiteral("hrBase")).isNull())
        hrBase = Hora(a, QStringLiteral("hrBase"));
    QVariantList dias;
    // The order of this list must match the id_segunda to id_domingo columns in the insert below.
    for (const char* d : {"idSegunda", "idTerca", "idQuarta", "idQuinta", "idSexta", "idSabado", "idDomingo"})
        dias.append(BooleanoOpcional(a, QLatin1String(d), true) ? 1 : 0);
    // There are 17 placeholders: 7 values from the first list (nome through aplicarHoraBase), 7
    // weekday flags, then status and two timestamps.
    bd.Alterar(
        QStringLiteral(
            "insert into tb_agend_spot (nm_agendamento, dc_agendamento, cd_tipo, cd_frequencia, "
            "vl_intervalo, hr_base, "
            "id_aplicar_horabase, id_segunda, id_terca, id_quarta, id_quinta, id_sexta, id_sabado, "
            "id_domingo, id_status, "
            "dt_criacao, dt_alteracao) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        QVariantList{nome, TextoOpcional(a, QStringLiteral("descricao")), tipo, frequencia, intervalo, hrBase,
                     BooleanoOpcional(a, QStringLiteral("aplicarHoraBase"), false) ? 1 : 0} +
            dias +
            QVariantList{BooleanoOpcional(a, QStringLiteral("idStatus"), true) ? 1 : 0, Agora(), Agora()});
    // The new code must be read right after the insert, because the nested calls below insert
    // interval rows, and those change the last inserted rowid.
    const qint64 cd = bd.UltimoId();
    // Intervals and player links go through the admin commands, so they get the same checks,
    // counter bumps and spot recalculation. A failure in any of them throws out of this command
    // after the row has been inserted.
    if (a.contains(QStringLiteral("intervalos")))
        AdmAlterarAgendamentoSpot(
            QJsonObject{{QStringLiteral("cdAgendamento"), cd},
                        {QStringLiteral("intervalos"), a.value(QStringLiteral("intervalos"))}});
    if (a.contains(QStringLiteral("players")))
        for (const QJsonValue& p : SubArray(a, QStringLiteral("players")))
            AdmVincularAgendamentoSpot(
                QJsonObject{{QStringLiteral("cdPlayer"), Inteiro(p, QStringLiteral("players"), 1)},
                            {QStringLiteral("cdAgendamento"), cd}});
    return QJsonObject{{QStringLiteral("cdAgendamento"), cd}};
}

// Partial update: only the keys present change, and an unknown code gives 404. dt_alteracao is
// always refreshed, the linked players' counter is bumped, and spots are recalculated for
// everyone, even when only the name changed.
QJsonObject TAgendamentoServico::AdmAlterarAgendamentoSpot(const QJsonObject& a) {
    const qint64 cd = Inteiro(a, QStringLiteral("cdAgendamento"), 1);
    if (bd.Valor(QStringLiteral("select count(*) from tb_agend_spot where cd_agendamento = ?"), {cd})
            .toInt() == 0)
        throw TErroServico(404, QStringLiteral("Agendamento de spot %1 não encontrado").arg(cd));
    if (a.contains(QStringLiteral("nome")))
        bd.Alterar(QStringLiteral("update tb_agend_spot set nm_agendamento = ? where cd_agendamento = ?"),
                   {Texto(a, QStringLiteral("nome"), 200), cd});
    if (a.contains(QStringLiteral("intervalo")))
        bd.Alterar(QStringLiteral("update tb_agend_spot set vl_intervalo = ? where cd_agendamento = ?"),
                   {Inteiro(a, QStringLiteral("intervalo"), 1), cd});
    if (a.contains(QStringLiteral("idStatus")))
        bd.Alterar(QStringLiteral("update tb_agend_spot set id_status = ? where cd_agendamento = ?"),
                   {Booleano(a, QStringLiteral("idStatus")) ? 1 : 0, cd});
    if (a.contains(QStringLiteral("intervalos"))) {
        // All existing intervals are deleted before the new ones are inserted, so an empty
        // "intervalos" array clears them.
        bd.Alterar(QStringLiteral("delete from tb_agend_spot_dia where cd_agendamento = ?"), {cd});
        const QJsonArray intervalos = SubArray(a, QStringLiteral("intervalos"));
        for (int i = 0; i < intervalos.size(); ++i) {
            const QJsonObject o = Elemento(intervalos, i, QStringLiteral("intervalos"));
            bd.Alterar(QStringLiteral("insert into tb_agend_spot_dia (cd_agendamento, dt_inicio, dt_final, "
                                      "dt_criacao) values (?, ?, ?, ?)"),
                       {cd, DataHora(o, QStringLiteral("dtInicio")), DataHora(o, QStringLiteral("dtFinal")),
                        Agora()});
        }
    }
    bd.Alterar(QStringLiteral("update tb_agend_spot set dt_alteracao = ? where cd_agendamento = ?"),
               {Agora(), cd});
    // One statement bumps the counter of every player linked to this schedule. With no linked
    // players, no rows change.
    bd.Alterar(
        QStringLiteral("update tb_player set c_spot_agendamento = c_spot_agendamento + 1 where cd_player in "
                       "(select cd_player from tb_player_agend_spot where cd_agendamento = ?)"),
        {cd});
    spots.RecalcularSpotsTodos();
    return QJsonObject{{QStringLiteral("cdAgendamento"), cd}};
}

// Links a player to a spot schedule, or unlinks it when "vincular" is false (the default is true).
// Linking twice is harmless because of "insert or ignore", and unlinking a link that does not
// exist deletes nothing. In every case the counter is bumped and the player's spots are
// recalculated, even when no row changed.
QJsonObject TAgendamentoServico::AdmVincularAgendamentoSpot(const QJsonObject& a) {
    const qint64 player = Inteiro(a, QStringLiteral("cdPlayer"), 1);
    const qint64 cd = Inteiro(a, QStringLiteral("cdAgendamento"), 1);
    LinhaPlayer(player);
    if (bd.Valor(QStringLiteral("select count(*) from tb_agend_spot where cd_agendamento = ?"), {cd})
            .toInt() == 0)
        throw TErroServico(404, QStringLiteral("Agendamento de spot %1 não encontrado").arg(cd));
    if (BooleanoOpcional(a, QStringLiteral("vincular"), true))
        bd.Alterar(
            QStringLiteral(
                "insert or ignore into tb_player_agend_spot (cd_player, cd_agendamento) values (?, ?)"),
            {player, cd});
    else
        bd.Alterar(
            QStringLiteral("delete from tb_player_agend_spot where cd_player = ? and cd_agendamento = ?"),
            {player, cd});
    Incrementar(player, "c_spot_agendamento");
    spots.RecalcularSpots(player);
    return QJsonObject{{QStringLiteral("cdAgendamento"), cd}};
}
