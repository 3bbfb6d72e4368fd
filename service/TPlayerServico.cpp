/*
 * Serves a player's own record and its periodic calls: alive reports, synchronization counters and
 * limits, the report flag and activity logging, all read from or written to the player's row and
 * the activity table through bd. Every public method takes the caller's TAcesso and works only on
 * a.cdPlayer, so the token decides whose data is touched. Sincronizacao writes the version and
 * sync time before it reads the row back, then adds the four limits and the version announcement
 * that versoes gives. Activities are checked by ValidarAtividade before anything is written,
 * singly or as a whole batch.
 */
#include "TPlayerServico.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include "TErroServico.h"
#include "TJsonEntrada.h"
#include "TVersaoServico.h"

using namespace TJsonEntrada;

namespace {
// A null column becomes JSON null rather than 0, so the player can tell an unset limit from a zero
// one.
QJsonValue InteiroOuNulo(const QVariant& v) {
    return v.isNull() ? QJsonValue() : QJsonValue(v.toLongLong());
}
QJsonValue TextoOuNulo(const QVariant& v) {
    return v.isNull() ? QJsonValue() : QJsonValue(v.toString());
}

// Returns its input unchanged, so a caller can check and use the object in one expression; any
// rule broken throws before the caller writes anything.
QJsonObject ValidarAtividade(const QJsonObject& o) {
    Inteiro(o, QStringLiteral("CdAtividade"), 1);
    Inteiro(o, QStringLiteral("CdTipoAtividade"), 1, 27);
    // The three codes must be filled from the first on: once one is absent or null, a later one
    // present is refused. Example: CdCodigo1 = 7, CdCodigo2 null, CdCodigo3 = 5 gives 400 naming
    // CdCodigo3, while 7, 9 and null passes.
    bool ausente = false;
    for (const char* c : {"CdCodigo1", "CdCodigo2", "CdCodigo3"}) {
        const QString nome = QLatin1String(c);
        if (o.value(nome).isUndefined() || o.value(nome).isNull()) {
            ausente = true;
            continue;
        }
        if (ausente)
            throw TErroServico(400, QStringLiteral("Campo %1 informado sem o código anterior").arg(nome));
        Inteiro(o, nome);
    }
    DataHora(o, QStringLiteral("DtExecucao"));
    return o;
}
} // namespace

// The update goes first, so the row read next already holds the new alive time. The column name is
// always one of two fixed literals.
QJsonObject TPlayerServico::RegistrarAlive(const TAcesso& a, bool completo) {
    bd.Alterar(QStringLiteral("update tb_player set %1 = ? where cd_player = ?")
                   .arg(completo ? QStringLiteral("dt_alive") : QStringLiteral("dt_alive_sinc")),
               {Agora(), a.cdPlayer});
    const QVariantMap p = LinhaPlayer(a.cdPlayer);
    // The short answer used by registrar-alive-sinc: identity and login status only, without the
    // record that Player builds.
    if (!completo)
        return QJsonObject{
            {QStringLiteral("cdUsuario"), a.cdUsuario},
            {QStringLiteral("cdPlayer"), a.cdPlayer},
            {QStringLiteral("statusCadastro"), p[QStringLiteral("cd_status_cadastro")].toLongLong()},
            {QStringLiteral("nomeUsuario"), p[QStringLiteral("nm_login")].toString()}};
    // Passing the token's own code means the ownership check in Player always passes here.
    QJsonObject o = Player(a, QString::number(a.cdPlayer));
    return o;
}

QJsonObject TPlayerServico::Player(const TAcesso& a, const QString& codigo) {
    // The code comes from the URL path; one that differs from the token's player is refused with
    // 403, even if that player exists.
    const qint64 cd = Codigo(codigo, QStringLiteral("cdPlayer"));
    if (cd != a.cdPlayer)
        throw TErroServico(403, QStringLiteral("Player %1 não pertence ao usuário").arg(cd));
    const QVariantMap p = LinhaPlayer(cd);
    // Flag columns are read as integers, and any nonzero value counts as true.
    auto b = [&](const char* c) { return p[QLatin1String(c)].toInt() != 0; };
    QJsonObject o{
        {QStringLiteral("cdUsuario"), a.cdUsuario},
        {QStringLiteral("cdPlayer"), cd},
        {QStringLiteral("nmEmpresa"), TextoOuNulo(p[QStringLiteral("nm_empresa")])},
        {QStringLiteral("dcTelefone"), TextoOuNulo(p[QStringLiteral("dc_telefone")])},
        {QStringLiteral("idTravado"), b("id_travado")},
        {QStringLiteral("idEnviarRelatorio"), b("id_enviar_relatorio")},
        {QStringLiteral("idVerbose"), b("id_verbose")},
        {QStringLiteral("idLogArquivo"), b("id_log_arquivo")},
        {QStringLiteral("idUsarHttps"), b("id_usar_https")},
        {QStringLiteral("usuario"),
         QJsonObject{{QStringLiteral("statusCadastro"), p[QStringLiteral("cd_status_cadastro")].toLongLong()},
                     {QStringLiteral("nomeUsuario"), p[QStringLiteral("nm_login")].toString()},
                     {QStringLiteral("email"), p[QStringLiteral("dc_email")].toString()}}}};
    // Each nested group goes as null when its code column is null, so the client sees either the
    // whole object or null, never one with empty fields.
    if (p[QStringLiteral("cd_ramo_atividade")].isNull())
        o.insert(QStringLiteral("clRamoAtividade"), QJsonValue());
    else
        o.insert(QStringLiteral("clRamoAtividade"),
                 QJsonObject{
                     {QStringLiteral("cdRamoAtividade"), p[QStringLiteral("cd_ramo_atividade")].toLongLong()},
                     {QStringLiteral("nmRamoAtividade"), p[QStringLiteral("nm_ramo_atividade")].toString()}});
    if (p[QStringLiteral("cd_grupo_economico")].isNull())
        o.insert(QStringLiteral("clGrupoEconomicoRegiao"), QJsonValue());
    else
        o.insert(QStringLiteral("clGrupoEconomicoRegiao"),
                 QJsonObject{{QStringLiteral("cdGrupoEconomico"),
                              p[QStringLiteral("cd_grupo_economico")].toLongLong()},
                             {QStringLiteral("cdRegiao"), p[QStringLiteral("cd_regiao")].toLongLong()},
                             {QStringLiteral("nmRegiao"), p[QStringLiteral("nm_regiao")].toString()},
                             {QStringLiteral("clGrupoEconomico"),
                              QJsonObject{{QStringLiteral("nmGrupoEconomico"),
                                           p[QStringLiteral("nm_grupo_economico")].toString()}}}});
    return o;
}

// The "<> 0" condition makes the change counter c_player advance only when the flag was actually
// set (Alterar's result above zero). A repeated call then leaves both the flag and the counter as
// they are.
void TPlayerServico::RelatorioEnviado(const TAcesso& a) {
    if (bd.Alterar(QStringLiteral("update tb_player set id_enviar_relatorio = 0 where cd_player = ? and "
                                  "id_enviar_relatorio <> 0"),
                   {a.cdPlayer}) > 0)
        Incrementar(a.cdPlayer, "c_player");
}

// The four limits go to the player when it asks for them ("forcarEnvio" "true": it has none stored)
// and when they changed since they last went to it; otherwise they go as null, which the player
// reads as "unchanged". They always go together, as the player stores them only all four at once.
QJsonObject TPlayerServico::Sincronizacao(const TAcesso& a, const QByteArray& corpo) {
    // "versao" is stored as given. The same text is later passed to VersaoParaPlayer to decide the
    // update announcement.
    const QJsonObject o = Objeto(corpo);
    const QString versao = Texto(o, QStringLiteral("versao"), 100);
    const bool forcarEnvio = BooleanoTexto(o, QStringLiteral("forcarEnvio"));
    bd.Alterar(QStringLiteral("update tb_player set dc_versao = ?, dt_sinc = ? where cd_player = ?"),
               {versao, Agora(), a.cdPlayer});
    // Read after the update above, so the row reflects this call's version and sync time.
    const QVariantMap p = LinhaPlayer(a.cdPlayer);
    QJsonObject r{
        {QStringLiteral("codigoMusicaSincronizacao"), p[QStringLiteral("c_musica")].toLongLong()},
        {QStringLiteral("codigoColetaneaSincronizacao"), p[QStringLiteral("c_coletanea")].toLongLong()},
        {QStringLiteral("codigoAssociacaoPlayerColetaneaSincronizacao"),
         p[QStringLiteral("c_associacao")].toLongLong()},
        {QStringLiteral("codigoSpotAgendamentoSincronizacao"),
         p[QStringLiteral("c_spot_agendamento")].toLongLong()},
        {QStringLiteral("codigoSpotSincronizacao"), p[QStringLiteral("c_spot")].toLongLong()},
        {QStringLiteral("codigoAgendamentoSincronizacao"), p[QStringLiteral("c_agendamento")].toLongLong()},
        {QStringLiteral("codigoPlayerSincronizacao"), p[QStringLiteral("c_player")].toLongLong()}};
    const QList<QPair<QString, QString>> limites{
        {QStringLiteral("qtdeMaxMusicas"), QStringLiteral("qt_max_musicas")},
        {QStringLiteral("qtdePadraoMusicasPorColetanea"), QStringLiteral("qt_padrao_musicas")},
        {QStringLiteral("qtdeMaxColetaneas"), QStringLiteral("qt_max_coletaneas")},
        {QStringLiteral("intervaloTempoSincronizar"), QStringLiteral("vl_intervalo_sinc")}};
    // The signature lists the four current values in a fixed order, for example 500, 20, null, 60
    // giving "500,20,null,60". A change to any one of them changes the text, so it no longer
    // equals dc_limites_enviados.
    QStringList atuais;
    for (const auto& [membro, coluna] : limites)
        atuais.append(p[coluna].isNull() ? QStringLiteral("null") : p[coluna].toString());
    const QString assinatura = atuais.join(QLatin1Char(','));
    const bool enviar = forcarEnvio || p[QStringLiteral("dc_limites_enviados")].toString() != assinatura;
    for (const auto& [membro, coluna] : limites)
        r.insert(membro, enviar ? InteiroOuNulo(p[coluna]) : QJsonValue());
    // The signature is stored only after the values go in the answer, so the next call sends nulls
    // until a limit changes again.
    if (enviar)
        bd.Alterar(QStringLiteral("update tb_player set dc_limites_enviados = ? where cd_player = ?"),
                   {assinatura, a.cdPlayer});
    const QJsonObject v = versoes.VersaoParaPlayer(a.cdPlayer, versao);
    const bool atualizar = v[QStringLiteral("atualizar")].toBool();
    r.insert(QStringLiteral("atualizar"), atualizar);
    r.insert(QStringLiteral("obrigatorioAtualizar"), v[QStringLiteral("obrigatorio")].toBool());
    // A version code goes out only when an update is announced. The current version code goes in
    // every answer.
    r.insert(QStringLiteral("codigoVersao"), atualizar ? v[QStringLiteral("codigoVersao")] : QJsonValue());
    r.insert(QStringLiteral("codigoVersaoAtual"), v[QStringLiteral("codigoVersaoAtual")]);
    return r;
}

void TPlayerServico::GravarAtividade(const TAcesso& a, const QByteArray& corpo) {
    // Validated again even when GravarAtividades already checked it, because this method is also a
    // route of its own.
    const QJsonObject o = ValidarAtividade(Objeto(corpo));
    // A code present as a JSON number becomes an integer, and anything else, absent or null,
    // becomes SQL NULL.
    auto cod = [&](const char* n) {
        const QJsonValue v = o.value(QLatin1String(n));
        return v.isDouble() ? QVariant(qlonglong(v.toDouble())) : QVariant();
    };
    // "insert or replace" makes a resent activity overwrite the row it collides with instead of
    // failing. DtExecucao keeps only its first 19 characters, and dt_recebida is the server's
    // time.
    bd.Alterar(QStringLiteral("insert or replace into tb_atividade (cd_player, cd_atividade, "
                              "cd_tipo_atividade, cd_codigo_1, cd_codigo_2, "
                              "cd_codigo_3, dt_execucao, dt_recebida) values (?, ?, ?, ?, ?, ?, ?, ?)"),
               {a.cdPlayer, qlonglong(o[QStringLiteral("CdAtividade")].toDouble()),
                qlonglong(o[QStringLiteral("CdTipoAtividade")].toDouble()), cod("CdCodigo1"),
                cod("CdCodigo2"), cod("CdCodigo3"), o[QStringLiteral("DtExecucao")].toString().left(19),
                Agora()});
}

void TPlayerServico::GravarAtividades(const TAcesso& a, const QByteArray& corpo) {
    const QJsonArray lista = Array(corpo);
    // The batch size is checked before any element is parsed, so a batch of 1001 is refused whole.
    if (lista.size() > 1000)
        throw TErroServico(400, QStringLiteral("Lote de atividades grande demais (máximo 1000)"));
    // Every element is validated before the transaction begins, so one bad element stops the batch
    // before any row is written.
    for (int i = 0; i < lista.size(); ++i)
        ValidarAtividade(Elemento(lista, i, QStringLiteral("atividades")));
    TBancoServico::TTransacao tr(bd);
    for (const QJsonValue& v : lista)
        GravarAtividade(a, QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    // Reached only when every insert succeeded, since any exception leaves the loop before it.
    tr.Confirmar();
}

QJsonObject TPlayerServico::AtividadeMax(const TAcesso& a) {
    const QVariant v = bd.Valor(
        QStringLiteral("select max(cd_atividade) from tb_atividade where cd_player = ?"), {a.cdPlayer});
    // max() over no rows is NULL, so a player with no activity gets 0.
    return QJsonObject{{QStringLiteral("cdAtividadeMax"), v.isNull() ? 0 : v.toLongLong()}};
}
