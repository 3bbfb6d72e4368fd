/*
 * Stores the service's lists of spot changes in tb_spot_sinc, one per player, and turns them into
 * spot catalogue changes and rows of the download queue. The incremental path
 * (ExecutarSincronizacao to GravarFilaDownload) and the complete path (PreencherBDSpotsAtivas)
 * both go through Armazenar. Armazenar clears the player's rows, inserts the accepted ones and
 * drops the spots of groups with no known schedule. The caller then deduplicates by spot and hands
 * the rows to TObjGrupoSpot, TObjSpot and TObjAgendSpot, all in one transaction. The remaining
 * overrides serve the download queue: they report results to the service and apply a finished
 * download or deletion to the spot catalogue.
 */
#include "TObjSpotSinc.h"

#include "TObjSincronizacaoFila.h"

#include "Constantes.h"
#include "Excecoes.h"
#include "ExcecoesSinc.h"
#include "TBDConexao.h"
#include "TObjAgendSpot.h"
#include "TObjAtividadeExec.h"
#include "TObjGrupoSpot.h"
#include "TObjSessao.h"
#include "TObjSpot.h"

namespace {

// Origin tag for this file's errors and log lines; the names passed to Armazenar extend it with
// the calling method.
const QString constOrigem = QStringLiteral("TObjSpotSincronizacao");

// Every entry point below that touches the database reads the session's player through this, under
// this file's origin tag.
int CodigoPlayer() {
    return CodigoPlayerSessaoObrigatorio(constOrigem);
}

// Each string is added as its own line of the query text. The one bound value serves every
// :cd_player placeholder in that text.
TFDQuery DoPlayer(std::initializer_list<const char*> linhas, int codigoPlayer) {
    TFDQuery q;
    for (const char* l : linhas)
        q.Add(QString::fromUtf8(l));
    q.Param(QStringLiteral("cd_player"), codigoPlayer);
    return q;
}

// A group enters (or, on the complete path, is refreshed in) the catalogue with the smallest
// schedule of its rows, which must be one of the player's: a group without one would fail the
// catalogue's insert in every run and block every later step. Its spots stay out, each named in
// the log, and come back with a later list once the group has a schedule.
void DeixarForaGruposSemAgendamento(TBDConexao& bd, int codigoPlayer, bool completo, const QString& origem) {
    // Selects the list's insert rows (operation 1) whose group has a smallest schedule that is
    // null or unknown to the player. For example, group 7 has rows with schedules 4 and 9, and the
    // player has only 9: the minimum is 4, so both rows fall out. On the incremental path, groups
    // already in tb_grupo_spot are exempt, because their spots enter under the group's stored
    // schedule.
    const QString condicao =
        QStringLiteral(
            "where s.cd_player = :cd_player and s.cd_tipo_operacao = 1 and s.cd_grupo_spot in (\n"
            "  select g.cd_grupo_spot from tb_spot_sinc g where g.cd_player = :cd_player and "
            "g.cd_tipo_operacao = 1\n"
            "  group by g.cd_grupo_spot having min(g.cd_agendamento) is null or min(g.cd_agendamento) "
            "not in\n"
            "    (select a.cd_agendamento from tb_agendamento_spot a where a.cd_player = :cd_player))") +
        (completo ? QString()
                  : QStringLiteral("\nand not exists (select 1 from tb_grupo_spot gs where gs.cd_player = "
                                   "s.cd_player and gs.cd_grupo_spot = s.cd_grupo_spot)"));
    // Columns in this order are read below by index: 0 sync code, 1 spot, 2 group, 3 schedule.
    TFDQuery consulta(
        QStringLiteral("select s.cd_sincronizacao, s.cd_spot, s.cd_grupo_spot, s.cd_agendamento "
                       "from tb_spot_sinc s"));
    consulta.Add(condicao).Param(QStringLiteral("cd_player"), codigoPlayer);
    const auto fora = bd.ObterMMTable(consulta);
    // Nothing matched: no refusal list is built and no delete runs.
    if (fora->IsEmpty())
        return;
    // Each left-out row is recorded through the refusal list under the caller's origin.
    TRecusasLista recusas(origem);
    for (const TBDLinha& l : *fora)
        recusas.Recusar(
            QStringLiteral("cdSincronizacao %1 => spot %2 do grupo %3 sem agendamento conhecido (%4)")
                .arg(l[0].AsInteger())
                .arg(l[1].AsInteger())
                .arg(l[2].AsInteger())
                .arg(l[3].IsNull() ? QStringLiteral("nulo") : l[3].AsString()));
    // The delete uses the same condition through the internal key cd_sinc, so exactly the logged
    // rows go. The appended ')' closes the subquery opened here.
    TFDQuery apagar(
        QStringLiteral("delete from tb_spot_sinc where cd_sinc in (select s.cd_sinc from tb_spot_sinc s"));
    apagar.Add(condicao + QLatin1Char(')')).Param(QStringLiteral("cd_player"), codigoPlayer);
    bd.ExecutarSql(apagar);
}

} // namespace

// Two lists are built once, as function-local statics. They differ only in the length allowed for
// nomeSpot: 250 for the incremental list, 300 for the active list. The returned reference stays
// valid for the whole program.
const std::vector<TMembroLista>& TObjSpotSinc::Membros(bool listaAtivos) {
    auto membros = [](int tamanhoNome) {
        return std::vector<TMembroLista>{{QStringLiteral("cdSincronizacao"), TTipoMembro::tmInteiro},
                                         {QStringLiteral("cdSpot"), TTipoMembro::tmInteiro},
                                         {QStringLiteral("nomeSpot"), TTipoMembro::tmTexto, tamanhoNome},
                                         {QStringLiteral("idMusicaBackground"), TTipoMembro::tmBooleano},
                                         {QStringLiteral("cdCliente"), TTipoMembro::tmInteiro},
                                         {QStringLiteral("nomeCliente"), TTipoMembro::tmTexto, 300},
                                         {QStringLiteral("cdGrupoSpot"), TTipoMembro::tmInteiro},
                                         {QStringLiteral("nomeGrupoSpot"), TTipoMembro::tmTexto, 300},
                                         {QStringLiteral("cdAgendamento"), TTipoMembro::tmInteiro, 0, true},
                                         {QStringLiteral("cdTipoSinc"), TTipoMembro::tmInteiro},
                                         {QStringLiteral("dcLinkDownload"), TTipoMembro::tmTexto, 300},
                                         {QStringLiteral("dcHash"), TTipoMembro::tmTexto, 45}};
    };
    static const std::vector<TMembroLista> lista = membros(250), ativos = membros(300);
    return listaAtivos ? ativos : lista;
}

// The incremental list of changes, read with the shorter spot name.
std::unique_ptr<TFDMemTable> TObjSpotSinc::LerListaSincronizacao(TBDConexao& gerenciadorBD) {
    return TListaSinc::Ler(QStringLiteral("v1/sp/sincronizacao/lista"), Membros(), constOrigem,
                           gerenciadorBD);
}

// The complete list of active spots, read with the longer spot name.
std::unique_ptr<TFDMemTable> TObjSpotSinc::LerRelacaoSpotsAtiva(TBDConexao& gerenciadorBD) {
    return TListaSinc::Ler(QStringLiteral("v1/sp/sincronizacao/spot-ativa"), Membros(true), constOrigem,
                           gerenciadorBD);
}

// The unique_ptr keeps the list alive for the whole call; GravarFilaDownload raises when it is
// null.
void TObjSpotSinc::ExecutarSincronizacao(TBDConexao& gerenciadorBD) {
    const auto lista = LerListaSincronizacao(gerenciadorBD);
    GravarFilaDownload(lista.get(), gerenciadorBD);
}

// Returns the number of rows accepted and inserted. That count still includes rows that
// DeixarForaGruposSemAgendamento removes afterwards. completo chooses the member list and whether
// groups already in the catalogue are exempt from the schedule check.
int TObjSpotSinc::Armazenar(const TFDMemTable& lista, const QString& origem, bool completo,
                            TBDConexao& gerenciadorBD) {
    const int codigoPlayer = CodigoPlayer();
    // Indexes of the rows of lista that pass TListaSinc's checks, with these four members
    // required.
    const std::vector<int> aceitas =
        TListaSinc::LinhasAceitas(lista, Membros(completo),
                                  {QStringLiteral("cdSincronizacao"), QStringLiteral("cdSpot"),
                                   QStringLiteral("cdCliente"), QStringLiteral("cdGrupoSpot")},
                                  origem);
    // The player's rows are cleared before the empty check, so an empty or fully refused list
    // still leaves tb_spot_sinc empty.
    gerenciadorBD.ExecutarSql(
        DoPlayer({"delete from tb_spot_sinc where cd_player = :cd_player"}, codigoPlayer));
    if (aceitas.empty())
        return 0;
    // One statement, prepared once and run for each row inside the caller's transaction.
    auto coluna = [&](const char* nome) { return TListaSinc::Coluna(lista, QString::fromLatin1(nome)); };
    const int cSinc = coluna("cdSincronizacao"), cSpot = coluna("cdSpot"), cNome = coluna("nomeSpot"),
              cFundo = coluna("idMusicaBackground"), cCliente = coluna("cdCliente"),
              cNomeCliente = coluna("nomeCliente"), cGrupo = coluna("cdGrupoSpot"),
              cNomeGrupo = coluna("nomeGrupoSpot"), cAgendamento = coluna("cdAgendamento"),
              cOperacao = coluna("cdTipoSinc"), cLink = coluna("dcLinkDownload"), cHash = coluna("dcHash");
    TFDQuery q(
        QStringLiteral("insert into tb_spot_sinc (cd_player, cd_sincronizacao, cd_spot, nm_spot, "
                       "id_musica_background, cd_cliente, nm_cliente, cd_grupo_spot, nm_grupo_spot, "
                       "cd_agendamento, cd_tipo_operacao, dc_link_download, dc_hash, nm_arquivo_relativo, "
                       "dt_criacao)"));
    q.Add(QStringLiteral(
        "values (:cd_player, :cd_sincronizacao, :cd_spot, :nm_spot, :id_musica_background, "
        ":cd_cliente, :nm_cliente, :cd_grupo_spot, :nm_grupo_spot, :cd_agendamento, "
        ":cd_tipo_operacao, :dc_link_download, :dc_hash, :nm_arquivo_relativo, datetime('now'))"));
    // The same statement is reused; every parameter is bound again for each row.
    for (const int r : aceitas) {
        const int cliente = lista.Valor(r, cCliente).AsInteger();
        const int spot = lista.Valor(r, cSpot).AsInteger();
        const TBDValor& agendamento = lista.Valor(r, cAgendamento);
        q.Param(QStringLiteral("cd_player"), codigoPlayer)
            .Param(QStringLiteral("cd_sincronizacao"), lista.Valor(r, cSinc).AsInteger())
            .Param(QStringLiteral("cd_spot"), spot)
            .Param(QStringLiteral("nm_spot"), lista.Valor(r, cNome).AsString())
            .Param(QStringLiteral("id_musica_background"), lista.Valor(r, cFundo).AsBoolean() ? 1 : 0)
            .Param(QStringLiteral("cd_cliente"), cliente)
            .Param(QStringLiteral("nm_cliente"), lista.Valor(r, cNomeCliente).AsString())
            .Param(QStringLiteral("cd_grupo_spot"), lista.Valor(r, cGrupo).AsInteger())
            .Param(QStringLiteral("nm_grupo_spot"), lista.Valor(r, cNomeGrupo).AsString())
            .Param(QStringLiteral("cd_agendamento"),
                   agendamento.IsNull() ? TBDValor() : TBDValor(agendamento.AsInteger()))
            .Param(QStringLiteral("cd_tipo_operacao"), lista.Valor(r, cOperacao).AsInteger())
            .Param(QStringLiteral("dc_link_download"), lista.Valor(r, cLink).AsString())
            .Param(QStringLiteral("dc_hash"), lista.Valor(r, cHash).AsString())
            .Param(QStringLiteral("nm_arquivo_relativo"), TObjSpot::NomeArquivoRelativo(cliente, spot));
        gerenciadorBD.ExecutarSql(q);
    }
    // Runs after every insert, so the group check sees the whole list.
    DeixarForaGruposSemAgendamento(gerenciadorBD, codigoPlayer, completo, origem);
    return int(aceitas.size());
}

void TObjSpotSinc::GravarFilaDownload(const TFDMemTable* lista, TBDConexao& gerenciadorBD) {
    // A null list raises before any transaction is opened.
    if (!lista)
        throw Exception(
            QStringLiteral("TObjSpotSincronizacao.GravarFilaDownload => fila deveria ter vindo preenchido"));
    const int codigoPlayer = CodigoPlayer();
    // The whole list or nothing: a failure leaves the catalogue and the queue as they were.
    TBDTransacao transacao(gerenciadorBD);
    // No accepted rows: the commit keeps only the cleared tb_spot_sinc, and the queue stays
    // untouched.
    if (Armazenar(*lista, constOrigem + QStringLiteral(".GravarFilaDownload"), false, gerenciadorBD) == 0) {
        transacao.Commit();
        return;
    }
    // Spot queue rows (type 2) whose sync code appears in the new list are removed, so the insert
    // below recreates them with fresh counters instead of duplicating them.
    gerenciadorBD.ExecutarSql(
        DoPlayer({"delete from tb_download_sinc where cd_player = :cd_player and cd_tipo_download = 2",
                  "and cd_sincronizacao in (select s.cd_sincronizacao from tb_spot_sinc s where s.cd_player "
                  "= :cd_player)"},
                 codigoPlayer));
    // Spots carry no auxiliary codes.
    gerenciadorBD.ExecutarSql(
        DoPlayer({"insert into tb_download_sinc (cd_player, cd_tipo_download, cd_sincronizacao, "
                  "cd_tipo_operacao, cd_chave,",
                  "  dc_hash, dc_link_download, nm_arquivo_relativo, qt_tentantivas, id_erro, id_concluido, "
                  "cd_aux_1, cd_aux_2)",
                  "select s.cd_player, 2, s.cd_sincronizacao, s.cd_tipo_operacao, s.cd_spot, s.dc_hash, "
                  "s.dc_link_download,",
                  "  s.nm_arquivo_relativo, 0, 0, 0, null, null",
                  "from tb_spot_sinc s where s.cd_player = :cd_player order by s.cd_sinc"},
                 codigoPlayer));
    // Gets the queue type for spots and a query for the spot codes now stored for the player.
    TObjSincronizacaoFila::RetomarNomeadas(
        codigoPlayer, TSincTipoDownload::tpSpot,
        QStringLiteral("select s.cd_spot from tb_spot_sinc s where s.cd_player = :cd_player"), gerenciadorBD);
    // One row per spot: the last one stored, which has its greatest sync code.
    gerenciadorBD.ExecutarSql(
        DoPlayer({"delete from tb_spot_sinc where cd_player = :cd_player",
                  "and cd_sinc not in (select max(s.cd_sinc) from tb_spot_sinc s",
                  "                    where s.cd_player = :cd_player group by s.cd_spot)"},
                 codigoPlayer));
    // Groups, then spots, then group status are applied from the deduplicated rows.
    TObjGrupoSpot().InserirSpotSincDownloadSinc(gerenciadorBD);
    TObjSpot().InserirSpotSincDownloadSinc(gerenciadorBD);
    TObjGrupoSpot().AtualizarStatus(gerenciadorBD);
    transacao.Commit();
}

// Compares the spot totals declared by the player's active schedules (id_status 1) with the active
// spots in tb_spot.
bool TObjSpotSinc::PrecisaForcarSincronizacao(TBDConexao& gerenciadorBD) {
    const int codigoPlayer = CodigoPlayer();
    // coalesce turns "no active schedule" into 0, so it compares cleanly with a count of 0 spots.
    const qint64 esperados =
        gerenciadorBD
            .ObterValor(DoPlayer({"select coalesce(sum(qt_spots), 0) from tb_agendamento_spot",
                                  "where cd_player = :cd_player and id_status = 1"},
                                 codigoPlayer))
            .AsLargeInt();
    const qint64 ativos =
        gerenciadorBD
            .ObterValor(
                DoPlayer({"select count(*) from tb_spot where cd_player = :cd_player and id_status = 1"},
                         codigoPlayer))
            .AsLargeInt();
    if (esperados != ativos)
        return true;
    // Same totals, but spots may have moved from one schedule to another.
    const auto porAgendamento = gerenciadorBD.ObterMMTable(
        DoPlayer({"select cd_agendamento, qt_spots from tb_agendamento_spot",
                  "where cd_player = :cd_player and id_status = 1 order by cd_agendamento"},
                 codigoPlayer));
    // Only active spots whose group is also active are counted, each under its group's schedule.
    const auto contados = gerenciadorBD.ObterMMTable(DoPlayer(
        {"select gs.cd_agendamento, count(*) from tb_spot sp",
         "join tb_grupo_spot gs on gs.cd_player = sp.cd_player and gs.cd_grupo_spot = sp.cd_grupo_spot",
         "where sp.cd_player = :cd_player and sp.id_status = 1 and gs.id_status = 1",
         "group by gs.cd_agendamento order by gs.cd_agendamento"},
        codigoPlayer));
    if (porAgendamento->RecordCount() != contados->RecordCount())
        return true;
    for (int i = 0; i < porAgendamento->RecordCount(); ++i)
        if (porAgendamento->Valor(i, 0).AsLargeInt() != contados->Valor(i, 0).AsLargeInt() ||
            porAgendamento->Valor(i, 1).AsLargeInt() != contados->Valor(i, 1).AsLargeInt())
            return true;
    return false;
}

// Runs only when the counts disagree. The service's list is read before the transaction opens, so
// the request is never inside it.
void TObjSpotSinc::PreencherBDSpotsAtivas(TBDConexao& gerenciadorBD) {
    if (!PrecisaForcarSincronizacao(gerenciadorBD))
        return;
    const auto lista = LerRelacaoSpotsAtiva(gerenciadorBD);
    const int codigoPlayer = CodigoPlayer();
    TBDTransacao transacao(gerenciadorBD);
    // With no accepted rows, only the cleared tb_spot_sinc is committed, and the catalogue steps
    // are skipped.
    if (Armazenar(*lista, constOrigem + QStringLiteral(".PreencherBDSpotsAtivas"), true, gerenciadorBD) > 0) {
        gerenciadorBD.ExecutarSql(
            DoPlayer({"delete from tb_spot_sinc where cd_player = :cd_player",
                      "and cd_sinc not in (select max(s.cd_sinc) from tb_spot_sinc s",
                      "                    where s.cd_player = :cd_player group by s.cd_spot)"},
                     codigoPlayer));
        // The complete path applies groups, spots and then schedule updates from the deduplicated
        // rows.
        TObjGrupoSpot().InserirSpotSincCompleto(gerenciadorBD);
        TObjSpot().InserirSpotSincCompleto(gerenciadorBD);
        TObjAgendSpot::AtualizarAgendamentoSpotSincCompleto(gerenciadorBD);
    }
    transacao.Commit();
}

// ---------------------------------------------------------------------------------------------

std::unique_ptr<TEnvioExecutado> TObjSpotSinc::PrepararInformarExecutado(int codigoSincronizacao) {
    // Same resource as InformarExecutado; here the request is only prepared.
    return TFalhaSinc::PrepararPut(
        QStringLiteral("v1/sp/sincronizacao/executado/%1").arg(codigoSincronizacao));
}

void TObjSpotSinc::InformarExecutado(int codigoSincronizacao, TBDConexao& gerenciadorBD) {
    TFalhaSinc::ExecutarPut(QStringLiteral("v1/sp/sincronizacao/executado/%1").arg(codigoSincronizacao),
                            gerenciadorBD);
}

// The third argument is ignored. Operation types other than download and delete register no
// activity.
void TObjSpotSinc::RegistrarExecutado(int codigoTipoOperacao, int codigoChave, int,
                                      TBDConexao& gerenciadorBD) {
    if (codigoTipoOperacao == int(TSincTipoOperacao::toDownload))
        TObjAtividadeExec::Registrar(CodigoPlayerSessao(), TTipoAtividade::taSpotBaixado, codigoChave,
                                     gerenciadorBD, true);
    else if (codigoTipoOperacao == int(TSincTipoOperacao::toApagar))
        TObjAtividadeExec::Registrar(CodigoPlayerSessao(), TTipoAtividade::taSpotApagado, codigoChave,
                                     gerenciadorBD, true);
}

void TObjSpotSinc::MarcarFilaErro(int codigoSincronizacao, TBDConexao& gerenciadorBD) {
    TFalhaSinc::ExecutarPut(QStringLiteral("v1/sp/sincronizacao/erro/%1").arg(codigoSincronizacao),
                            gerenciadorBD);
}

// codigoChave is the spot code, since the queue rows take cd_chave from cd_spot.
void TObjSpotSinc::MarcarDisponivel(int codigoChave, qint64 tamanhoArquivo, TBDConexao& gerenciadorBD) {
    TObjSpot().FazerDisponivel(codigoChave, tamanhoArquivo, gerenciadorBD);
}

// The auxiliary codes are ignored; spot queue rows store them as null.
void TObjSpotSinc::RemoverItem(int codigoChave, int, int, TBDConexao& gerenciadorBD) {
    TObjSpot().ApagarSpot(codigoChave, gerenciadorBD);
}

// Spots have nothing to update here.
void TObjSpotSinc::AtualizarInfo(int, int, int, TBDConexao&) {}
