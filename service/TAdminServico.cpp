/*
 * Runs named admin commands against the service database. The constructor binds each command name
 * to a member function, either on this object or on one of the resources in r. Executar finds the
 * name and runs the handler inside a transaction, confirming it only after the handler returns
 * without throwing. Handlers read their arguments from a JSON object through the TJsonEntrada
 * readers and answer with JSON. The handlers here create accounts, users and players, edit a
 * player, set token lifetimes, bump per-player counters and dump a player's rows. The editing
 * handlers answer with the player part of AdmRelatorio, so the caller sees the row as it stands
 * after the writes.
 */
#include "TAdminServico.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>

#include "TAgendamentoServico.h"
#include "TAutenticacaoServico.h"
#include "TCatalogoMusicaServico.h"
#include "TCatalogoSpotServico.h"
#include "TEmailServico.h"
#include "TErroServico.h"
#include "TFalhaServico.h"
#include "TJsonEntrada.h"
#include "TPlayerServico.h"
#include "TVersaoServico.h"

using namespace TJsonEntrada;

namespace {
// Turns an optional field into an SQL parameter. A missing or JSON-null field becomes a null
// QVariant, which binds as SQL null. A string is kept as text, and any other type is read as an
// integer through Inteiro.
QVariant Opcional(const QJsonObject& o, const QString& nome) {
    const QJsonValue v = o.value(nome);
    if (v.isUndefined() || v.isNull())
        return {};
    if (v.isString())
        return v.toString();
    return qlonglong(Inteiro(o, nome));
}

// Accepts only the seven counter names in the map, so the name handed on to Incrementar is always
// one of these fixed strings and never text taken from the request.
const char* Contador(const QString& nome) {
    static const QMap<QString, const char*> mapa{{QStringLiteral("musica"), "c_musica"},
                                                 {QStringLiteral("coletanea"), "c_coletanea"},
                                                 {QStringLiteral("associacao"), "c_associacao"},
                                                 {QStringLiteral("spotAgendamento"), "c_spot_agendamento"},
                                                 {QStringLiteral("spot"), "c_spot"},
                                                 {QStringLiteral("agendamento"), "c_agendamento"},
                                                 {QStringLiteral("player"), "c_player"}};
    // The nullptr default is what marks an unknown name; for example "spots" is not a key, so c
    // stays null and the request fails with 400.
    const char* c = mapa.value(nome, nullptr);
    if (!c)
        throw TErroServico(400, QStringLiteral("Contador desconhecido: ") + nome);
    return c;
}

// Each row map becomes one JSON object, and the rows keep the order the query returned them in.
QJsonArray ParaJson(const QList<QVariantMap>& linhas) {
    QJsonArray a;
    for (const auto& l : linhas)
        a.append(QJsonObject::fromVariantMap(l));
    return a;
}
} // namespace

// The table pairs names with handlers. Handlers bound to r.musicas, r.agendamentos and the other
// resources run the same way as the ones on this object, including the transaction opened by
// Executar.
TAdminServico::TAdminServico(TContextoServico& contexto, const TRecursos& r) : TRecursoServico(contexto) {
    // A command, bound to the resource whose class carries it.
    auto de = [](auto& recurso,
                 QJsonObject (std::remove_reference_t<decltype(recurso)>::*metodo)(const QJsonObject&)) {
        // The lambda keeps a reference to the resource, not a copy, so this object and every
        // resource in r must outlive the command table.
        return [&recurso, metodo](const QJsonObject& a) { return (recurso.*metodo)(a); };
    };
    // Names must stay unique. Executar takes the first match, so a second entry with the same name
    // would never run. Comandos lists the names in this order.
    comandos = {
        {QStringLiteral("criar-conta"), de(*this, &TAdminServico::AdmCriarConta)},
        {QStringLiteral("criar-usuario"), de(*this, &TAdminServico::AdmCriarUsuario)},
        {QStringLiteral("criar-player"), de(*this, &TAdminServico::AdmCriarPlayer)},
        {QStringLiteral("definir-player"), de(*this, &TAdminServico::AdmDefinirPlayer)},
        {QStringLiteral("criar-coletanea"), de(r.musicas, &TCatalogoMusicaServico::AdmCriarColetanea)},
        {QStringLiteral("alterar-coletanea"), de(r.musicas, &TCatalogoMusicaServico::AdmAlterarColetanea)},
        {QStringLiteral("importar-mp3"), de(r.musicas, &TCatalogoMusicaServico::AdmImportarMp3)},
        {QStringLiteral("alterar-musica"), de(r.musicas, &TCatalogoMusicaServico::AdmAlterarMusica)},
        {QStringLiteral("associar"), de(r.musicas, &TCatalogoMusicaServico::AdmAssociar)},
        {QStringLiteral("criar-agendamento-musica"),
         de(r.agendamentos, &TAgendamentoServico::AdmCriarAgendamentoMusica)},
        {QStringLiteral("definir-agendamentos-musica"),
         de(r.agendamentos, &TAgendamentoServico::AdmDefinirAgendamentosMusica)},
        {QStringLiteral("criar-cliente"), de(r.spots, &TCatalogoSpotServico::AdmCriarCliente)},
        {QStringLiteral("criar-agendamento-spot"),
         de(r.agendamentos, &TAgendamentoServico::AdmCriarAgendamentoSpot)},
        {QStringLiteral("alterar-agendamento-spot"),
         de(r.agendamentos, &TAgendamentoServico::AdmAlterarAgendamentoSpot)},
        {QStringLiteral("vincular-agendamento-spot"),
         de(r.agendamentos, &TAgendamentoServico::AdmVincularAgendamentoSpot)},
        {QStringLiteral("criar-grupo-spot"), de(r.spots, &TCatalogoSpotServico::AdmCriarGrupoSpot)},
        {QStringLiteral("importar-spot"), de(r.spots, &TCatalogoSpotServico::AdmImportarSpot)},
        {QStringLiteral("alterar-spot"), de(r.spots, &TCatalogoSpotServico::AdmAlterarSpot)},
        {QStringLiteral("publicar-versao"), de(r.versoes, &TVersaoServico::AdmPublicarVersao)},
        {QStringLiteral("falha"), de(r.falhas, &TFalhaServico::AdmFalha)},
        {QStringLiteral("limpar-falhas"), de(r.falhas, &TFalhaServico::AdmLimparFalhas)},
        {QStringLiteral("configurar"), de(*this, &TAdminServico::AdmConfigurar)},
        {QStringLiteral("revogar-token"), de(r.autenticacao, &TAutenticacaoServico::AdmRevogarToken)},
        {QStringLiteral("incrementar-contador"), de(*this, &TAdminServico::AdmIncrementarContador)},
        {QStringLiteral("relatorio"), de(*this, &TAdminServico::AdmRelatorio)},
        {QStringLiteral("emails"), de(r.emails, &TEmailServico::AdmEmails)},
        {QStringLiteral("assinar"), de(r.versoes, &TVersaoServico::AdmAssinar)}};
}

// Lists the command names in table order, so a new entry shows up here without further changes.
QStringList TAdminServico::Comandos() const {
    QStringList nomes;
    for (const auto& c : comandos)
        nomes.append(c.first);
    return nomes;
}

// The search is linear over about thirty entries. Each command gets its own transaction. If the
// handler throws, Confirmar is never reached and the exception propagates to the caller.
QJsonObject TAdminServico::Executar(const QString& comando, const QJsonObject& args) {
    for (const auto& c : comandos)
        if (c.first == comando) {
            TBancoServico::TTransacao tr(bd);
            QJsonObject r = c.second(args);
            tr.Confirmar();
            return r;
        }
    // Only the first 60 characters of an unknown name are echoed back in the 404 message.
    throw TErroServico(404, QStringLiteral("Comando de administração desconhecido: ") + comando.left(60));
}

// A login exists when at least one tb_usuario row has exactly that nm_login.
bool TAdminServico::LoginExiste(const QString& login) {
    return bd.Valor(QStringLiteral("select count(*) from tb_usuario where nm_login = ?"), {login}).toInt() >
           0;
}

// Both sub-objects are optional, but once one is present and not null, all of its fields are
// required. nmEmpresa and dcTelefone may be missing or null and are then stored as SQL null.
QJsonObject TAdminServico::AdmCriarConta(const QJsonObject& a) {
    QVariant cdRamo, nmRamo, cdGrupo, nmGrupo, cdRegiao, nmRegiao;
    if (a.contains(QStringLiteral("ramoAtividade")) && !a.value(QStringLiteral("ramoAtividade")).isNull()) {
        const QJsonObject r = SubObjeto(a, QStringLiteral("ramoAtividade"));
        cdRamo = Inteiro(r, QStringLiteral("cdRamoAtividade"));
        nmRamo = Texto(r, QStringLiteral("nmRamoAtividade"));
    }
    if (a.contains(QStringLiteral("grupoEconomico")) && !a.value(QStringLiteral("grupoEconomico")).isNull()) {
        const QJsonObject g = SubObjeto(a, QStringLiteral("grupoEconomico"));
        cdGrupo = Inteiro(g, QStringLiteral("cdGrupoEconomico"));
        nmGrupo = Texto(g, QStringLiteral("nmGrupoEconomico"));
        cdRegiao = Inteiro(g, QStringLiteral("cdRegiao"));
        nmRegiao = Texto(g, QStringLiteral("nmRegiao"));
    }
    bd.Alterar(QStringLiteral("insert into tb_conta (nm_empresa, dc_telefone, cd_ramo_atividade, "
                              "nm_ramo_atividade, cd_grupo_economico, "
                              "nm_grupo_economico, cd_regiao, nm_regiao) values (?, ?, ?, ?, ?, ?, ?, ?)"),
               {Opcional(a, QStringLiteral("nmEmpresa")), Opcional(a, QStringLiteral("dcTelefone")), cdRamo,
                nmRamo, cdGrupo, nmGrupo, cdRegiao, nmRegiao});
    // The answer carries the id from bd.UltimoId() right after the insert, so no other write may
    // come between these two calls.
    return QJsonObject{{QStringLiteral("cdConta"), bd.UltimoId()}};
}

QJsonObject TAdminServico::AdmCriarUsuario(const QJsonObject& a) {
    const qint64 conta = Inteiro(a, QStringLiteral("cdConta"), 1);
    if (bd.Valor(QStringLiteral("select count(*) from tb_conta where cd_conta = ?"), {conta}).toInt() == 0)
        throw TErroServico(404, QStringLiteral("Conta %1 não encontrada").arg(conta));
    // The login is trimmed before the empty check and the duplicate check. For example, " ana " is
    // stored as "ana" and collides with an existing "ana" (409).
    const QString login = Texto(a, QStringLiteral("login"), 100).trimmed();
    const QString senha = Texto(a, QStringLiteral("senha"), 200);
    if (login.isEmpty())
        throw TErroServico(400, QStringLiteral("login vazio"));
    if (bd.Valor(QStringLiteral("select count(*) from tb_usuario where nm_login = ?"), {login}).toInt() > 0)
        throw TErroServico(409, QStringLiteral("Login já existe: ") + login);
    // Each user gets a fresh 16-character salt from a new token. The salt is stored next to the
    // hash so the same salt can be used to hash the password again later.
    const QString sal = TContextoServico::NovoToken().left(16);
    // When the optional fields are left out, the email defaults to the login followed by
    // "@exemplo.com.br" and the status defaults to 1.
    bd.Alterar(QStringLiteral("insert into tb_usuario (cd_conta, nm_login, dc_senha, dc_sal, dc_email, "
                              "cd_status_cadastro) values (?, ?, ?, ?, ?, ?)"),
               {conta, login, TAutenticacaoServico::HashSenha(sal, senha), sal,
                TextoOpcional(a, QStringLiteral("email"), login + QStringLiteral("@exemplo.com.br")),
                InteiroOpcional(a, QStringLiteral("statusCadastro"), 1)});
    return QJsonObject{{QStringLiteral("cdUsuario"), bd.UltimoId()}};
}

QJsonObject TAdminServico::AdmCriarPlayer(const QJsonObject& a) {
    const qint64 usuario = Inteiro(a, QStringLiteral("cdUsuario"), 1);
    if (bd.Valor(QStringLiteral("select count(*) from tb_usuario where cd_usuario = ?"), {usuario}).toInt() ==
        0)
        throw TErroServico(404, QStringLiteral("Usuário %1 não encontrado").arg(usuario));
    // Each user may have at most one player; a second request for the same user fails with 409
    // before anything is written.
    if (bd.Valor(QStringLiteral("select count(*) from tb_player where cd_usuario = ?"), {usuario}).toInt() >
        0)
        throw TErroServico(409, QStringLiteral("Usuário %1 já tem player").arg(usuario));
    // Every player starts with the default music schedule.
    const QJsonArray padrao{
        QJsonObject{{QStringLiteral("cdAgendamento"), 1},
                    {QStringLiteral("nmAgendamento"), QStringLiteral("Agendamento Padrão")},
                    {QStringLiteral("idPadrao"), true},
                    {QStringLiteral("idStatus"), true},
                    {QStringLiteral("msPlayerAgendamentoColetaneas"), QJsonArray()},
                    {QStringLiteral("msPlayerAgendamentoDias"),
                     QJsonArray{QJsonObject{{QStringLiteral("cdDiaSemana"), 8},
                                            {QStringLiteral("hrInicio"), QStringLiteral("00:00:00")},
                                            {QStringLiteral("hrFinal"), QStringLiteral("23:59:00")}}}}}};
    // Limits that are left out take the defaults 5000 tracks, 50 per compilation, 20 compilations
    // and a sync interval of 15. The default schedule is stored as compact JSON text in
    // dc_agendamentos, which AdmRelatorio parses back.
    bd.Alterar(QStringLiteral("insert into tb_player (cd_usuario, qt_max_musicas, qt_padrao_musicas, "
                              "qt_max_coletaneas, vl_intervalo_sinc, "
                              "dc_agendamentos) values (?, ?, ?, ?, ?, ?)"),
               {usuario, InteiroOpcional(a, QStringLiteral("qtdeMaxMusicas"), 5000, 0),
                InteiroOpcional(a, QStringLiteral("qtdePadraoMusicasPorColetanea"), 50, 0),
                InteiroOpcional(a, QStringLiteral("qtdeMaxColetaneas"), 20, 0),
                InteiroOpcional(a, QStringLiteral("intervaloTempoSincronizar"), 15, 0),
                QString::fromUtf8(QJsonDocument(padrao).toJson(QJsonDocument::Compact))});
    return QJsonObject{{QStringLiteral("cdPlayer"), bd.UltimoId()}};
}

QJsonObject TAdminServico::AdmDefinirPlayer(const QJsonObject& a) {
    const qint64 player = Inteiro(a, QStringLiteral("cdPlayer"), 1);
    LinhaPlayer(player);
    // Only flag changes set this, so a request that touches only limits, the user or the offered
    // version does not bump c_player.
    bool mudouRegistro = false;
    static const QMap<QString, QString> flags{
        {QStringLiteral("idTravado"), QStringLiteral("id_travado")},
        {QStringLiteral("idEnviarRelatorio"), QStringLiteral("id_enviar_relatorio")},
        {QStringLiteral("idVerbose"), QStringLiteral("id_verbose")},
        {QStringLiteral("idLogArquivo"), QStringLiteral("id_log_arquivo")},
        {QStringLiteral("idUsarHttps"), QStringLiteral("id_usar_https")}};
    // Each flag present in the request writes 1 or 0 with its own update. Several flags in one
    // request still add just one increment to c_player at the end.
    for (auto it = flags.cbegin(); it != flags.cend(); ++it)
        if (a.contains(it.key())) {
            bd.Alterar(QStringLiteral("update tb_player set %1 = ? where cd_player = ?").arg(it.value()),
                       {Booleano(a, it.key()) ? 1 : 0, player});
            mudouRegistro = true;
        }
    static const QMap<QString, QString> limites{
        {QStringLiteral("qtdeMaxMusicas"), QStringLiteral("qt_max_musicas")},
        {QStringLiteral("qtdePadraoMusicasPorColetanea"), QStringLiteral("qt_padrao_musicas")},
        {QStringLiteral("qtdeMaxColetaneas"), QStringLiteral("qt_max_coletaneas")},
        {QStringLiteral("intervaloTempoSincronizar"), QStringLiteral("vl_intervalo_sinc")}};
    // A limit sent as JSON null clears the column to SQL null; any other value is read as an
    // integer with 0 passed to Inteiro.
    for (auto it = limites.cbegin(); it != limites.cend(); ++it)
        if (a.contains(it.key()))
            bd.Alterar(QStringLiteral("update tb_player set %1 = ? where cd_player = ?").arg(it.value()),
                       {a.value(it.key()).isNull() ? QVariant() : QVariant(Inteiro(a, it.key(), 0)), player});
    // The active state belongs to the user, so the update reaches tb_usuario through the player's
    // cd_usuario.
    if (a.contains(QStringLiteral("usuarioAtivo")))
        bd.Alterar(QStringLiteral("update tb_usuario set id_ativo = ? where cd_usuario = (select cd_usuario "
                                  "from tb_player where cd_player = ?)"),
                   {Booleano(a, QStringLiteral("usuarioAtivo")) ? 1 : 0, player});
    // A null value clears the offered version; otherwise it is read with 1 passed to Inteiro, like
    // the other ids in this file.
    if (a.contains(QStringLiteral("cdVersaoOferecida")))
        bd.Alterar(QStringLiteral("update tb_player set cd_versao_oferecida = ? where cd_player = ?"),
                   {a.value(QStringLiteral("cdVersaoOferecida")).isNull()
                        ? QVariant()
                        : QVariant(Inteiro(a, QStringLiteral("cdVersaoOferecida"), 1)),
                    player});
    if (mudouRegistro)
        Incrementar(player, "c_player");
    // The report is read inside the same transaction, so it already shows the updates made above.
    return AdmRelatorio(QJsonObject{{QStringLiteral("cdPlayer"), player}})
        .value(QStringLiteral("player"))
        .toObject();
}

QJsonObject TAdminServico::AdmConfigurar(const QJsonObject& a) {
    // Only the keys present are written. Each value is read with -86400 and 100000000 passed to
    // Inteiro and stored as text through ctx.DefinirConfig.
    for (const char* c : {"validadeTokenSegundos", "validadeRefreshSegundos", "validadeAssinaturaSegundos"}) {
        const QString chave = QLatin1String(c);
        if (a.contains(chave))
            ctx.DefinirConfig(chave, QString::number(Inteiro(a, chave, -86400, 100000000)));
    }
    // The answer always carries all three lifetimes. Values never configured fall back to 3600 s
    // (one hour), 2592000 s (thirty days) and 3600 s.
    return QJsonObject{
        {QStringLiteral("validadeTokenSegundos"),
         Config(QStringLiteral("validadeTokenSegundos"), QStringLiteral("3600")).toInt()},
        {QStringLiteral("validadeRefreshSegundos"),
         Config(QStringLiteral("validadeRefreshSegundos"), QStringLiteral("2592000")).toInt()},
        {QStringLiteral("validadeAssinaturaSegundos"),
         Config(QStringLiteral("validadeAssinaturaSegundos"), QStringLiteral("3600")).toInt()}};
}

QJsonObject TAdminServico::AdmIncrementarContador(const QJsonObject& a) {
    const qint64 player = Inteiro(a, QStringLiteral("cdPlayer"), 1);
    LinhaPlayer(player);
    // Contador rejects an unknown name before Incrementar runs, so a bad name fails with 400
    // without writing anything.
    Incrementar(player, Contador(Texto(a, QStringLiteral("contador"), 40)));
    return AdmRelatorio(QJsonObject{{QStringLiteral("cdPlayer"), player}})
        .value(QStringLiteral("player"))
        .toObject();
}

// Builds the full dump of one player: its row plus its rows from eleven other tables, each ordered
// by its key so two dumps of the same state compare equal.
QJsonObject TAdminServico::AdmRelatorio(const QJsonObject& a) {
    const qint64 player = Inteiro(a, QStringLiteral("cdPlayer"), 1);
    QVariantMap p = LinhaPlayer(player);
    // dc_senha and dc_sal are dropped so that neither value ever reaches the JSON answer.
    p.remove(QStringLiteral("dc_senha"));
    p.remove(QStringLiteral("dc_sal"));
    // dc_agendamentos is taken out of the row and sent as parsed JSON, not as text. If the text is
    // not a JSON array, QJsonDocument::array() yields an empty array.
    const QString agendamentos = p.take(QStringLiteral("dc_agendamentos")).toString();
    return QJsonObject{
        {QStringLiteral("player"), QJsonObject::fromVariantMap(p)},
        {QStringLiteral("agendamentosMusica"), QJsonDocument::fromJson(agendamentos.toUtf8()).array()},
        {QStringLiteral("associacoes"),
         ParaJson(bd.Consultar(
             QStringLiteral("select * from tb_player_coletanea where cd_player = ? order by cd_coletanea"),
             {player}))},
        {QStringLiteral("musicas"),
         ParaJson(bd.Consultar(
             QStringLiteral("select * from tb_player_musica where cd_player = ? order by cd_musica"),
             {player}))},
        {QStringLiteral("spots"),
         ParaJson(bd.Consultar(
             QStringLiteral("select * from tb_player_spot where cd_player = ? order by cd_spot"), {player}))},
        {QStringLiteral("musicaSinc"),
         ParaJson(bd.Consultar(
             QStringLiteral("select * from tb_musica_sinc where cd_player = ? order by cd_sincronizacao"),
             {player}))},
        {QStringLiteral("spotSinc"),
         ParaJson(bd.Consultar(
             QStringLiteral("select * from tb_spot_sinc where cd_player = ? order by cd_sincronizacao"),
             {player}))},
        {QStringLiteral("atividades"),
         ParaJson(bd.Consultar(
             QStringLiteral("select * from tb_atividade where cd_player = ? order by cd_atividade"),
             {player}))},
        {QStringLiteral("musicasTocadas"),
         ParaJson(bd.Consultar(
             QStringLiteral(
                 "select * from tb_musica_tocada where cd_player = ? order by cd_musica, cd_coletanea"),
             {player}))},
        {QStringLiteral("spotsTocados"),
         ParaJson(bd.Consultar(
             QStringLiteral("select * from tb_spot_tocado where cd_player = ? order by cd_spot"), {player}))},
        {QStringLiteral("trocas"),
         ParaJson(bd.Consultar(QStringLiteral("select * from tb_troca where cd_player = ? order by cd_troca"),
                               {player}))},
        {QStringLiteral("eventosVersao"),
         ParaJson(bd.Consultar(
             QStringLiteral("select * from tb_evento_versao where cd_player = ? order by cd_evento"),
             {player}))},
        {QStringLiteral("emails"),
         ParaJson(bd.Consultar(QStringLiteral("select * from tb_email where cd_player = ? order by cd_email"),
                               {player}))}};
}
