/*
 * Stores the service's music synchronization list for the session's player and turns it into
 * catalogue and download-queue rows. The list is read into the member layout of Membros and stored
 * by Armazenar in tb_musica_sinc, which holds only that list. GravarFilaDownload then drops rows
 * of unknown compilations, builds one type-1 queue row per entry, keeps each music's latest entry
 * and feeds artists, albums and musics from what is left, all in one transaction.
 * PreencherBDMusicasAtivas refills the catalogue from the full active list only when the player's
 * counts disagree. The remaining methods are the queue's callbacks, passing each outcome to the
 * service or to TObjMusica.
 */
#include "TObjMusicaSincronizacao.h"

#include "TObjSincronizacaoFila.h"

#include "Constantes.h"
#include "Excecoes.h"
#include "ExcecoesSinc.h"
#include "TBDConexao.h"
#include "TObjAlbum.h"
#include "TObjArtista.h"
#include "TObjAtividadeExec.h"
#include "TObjAtualizarMusica.h"
#include "TObjMusica.h"
#include "TObjSessao.h"

namespace {

// Names this class in the player lookup and in every refusal and error it reports.
const QString constOrigem = QStringLiteral("TObjMusicaSincronizacao");

int CodigoPlayer() {
    return CodigoPlayerSessaoObrigatorio(constOrigem);
}

// Adds each line to the query in the order given, then binds :cd_player, so every statement built
// here must use that parameter.
TFDQuery DoPlayer(std::initializer_list<const char*> linhas, int codigoPlayer) {
    TFDQuery q;
    for (const char* l : linhas)
        q.Add(QString::fromUtf8(l));
    q.Param(QStringLiteral("cd_player"), codigoPlayer);
    return q;
}

// Music of a compilation the player does not have would break the catalogue's insert (and so
// every later step of every run): such rows stay out, each named in the log.
void DeixarForaColetaneasDesconhecidas(TBDConexao& bd, int codigoPlayer) {
    // One condition is shared by the select that logs the rows and the delete that removes them,
    // so exactly the rows named in the log are the ones removed. It only covers rows of operation
    // type 1.
    const char* condicao =
        "where s.cd_player = :cd_player and s.cd_tipo_operacao = 1 and not exists "
        "(select 1 from tb_coletanea c where c.cd_player = s.cd_player and c.cd_coletanea = "
        "s.cd_coletanea)";
    // The rows are read before the delete so each one can be named in the log.
    const auto fora = bd.ObterMMTable(
        DoPlayer({"select s.cd_sincronizacao, s.cd_musica, s.cd_coletanea from tb_musica_sinc s", condicao},
                 codigoPlayer));
    // With no such rows there is nothing to log or delete.
    if (fora->IsEmpty())
        return;
    TRecusasLista recusas(constOrigem + QStringLiteral(".GravarFilaDownload"));
    for (const TBDLinha& l : *fora)
        recusas.Recusar(QStringLiteral("cdSincronizacao %1 => música %2 de coletânea desconhecida %3")
                            .arg(l[0].AsInteger())
                            .arg(l[1].AsInteger())
                            .arg(l[2].AsInteger()));
    // The condition is written against the alias s, so the delete reuses it inside a subquery over
    // cd_sinc instead of rewriting it.
    bd.ExecutarSql(
        DoPlayer({"delete from tb_musica_sinc where cd_sinc in (select s.cd_sinc from tb_musica_sinc s",
                  condicao, ")"},
                 codigoPlayer));
}

// One row per music: its latest entry. Rows are stored in sync-code order, so the greatest cd_sinc
// of a music is its greatest sync code.
void ManterUltimaPorMusica(TBDConexao& bd, int codigoPlayer) {
    // Example: music 7 stored with cd_sinc 3 and 5, music 9 with cd_sinc 4. The grouped max keeps
    // 5 and 4, so only the row with cd_sinc 3 is deleted.
    bd.ExecutarSql(DoPlayer({"delete from tb_musica_sinc where cd_player = :cd_player",
                             "and cd_sinc not in (select max(s.cd_sinc) from tb_musica_sinc s",
                             "                    where s.cd_player = :cd_player group by s.cd_musica)"},
                            codigoPlayer));
}

} // namespace

// Built once and shared by both list reads and by Armazenar's validation. The numbers are the text
// lengths, and the year's extra arguments mark it optional.
const std::vector<TMembroLista>& TObjMusicaSincronizacao::Membros() {
    static const std::vector<TMembroLista> membros{
        {QStringLiteral("cdSincronizacao"), TTipoMembro::tmInteiro},
        {QStringLiteral("cdColetanea"), TTipoMembro::tmInteiro},
        {QStringLiteral("cdMusica"), TTipoMembro::tmInteiro},
        {QStringLiteral("nomeMusica"), TTipoMembro::tmTexto, 250},
        // The year is only shown: a music without one is still a music.
        {QStringLiteral("vlAno"), TTipoMembro::tmInteiro, 0, true},
        {QStringLiteral("cdAlbum"), TTipoMembro::tmInteiro},
        {QStringLiteral("nomeAlbum"), TTipoMembro::tmTexto, 300},
        {QStringLiteral("cdArtista"), TTipoMembro::tmInteiro},
        {QStringLiteral("nomeArtista"), TTipoMembro::tmTexto, 300},
        {QStringLiteral("cdTipoSinc"), TTipoMembro::tmInteiro},
        {QStringLiteral("dcLinkDownload"), TTipoMembro::tmTexto, 300},
        {QStringLiteral("dcHash"), TTipoMembro::tmTexto, 45}};
    return membros;
}

// Reads the incremental list. It differs from LerRelacaoMusicasAtiva only in its endpoint.
std::unique_ptr<TFDMemTable> TObjMusicaSincronizacao::LerListaSincronizacao(TBDConexao& gerenciadorBD) {
    return TListaSinc::Ler(QStringLiteral("v1/ms/sincronizacao/lista"), Membros(), constOrigem,
                           gerenciadorBD);
}

std::unique_ptr<TFDMemTable> TObjMusicaSincronizacao::LerRelacaoMusicasAtiva(TBDConexao& gerenciadorBD) {
    return TListaSinc::Ler(QStringLiteral("v1/ms/sincronizacao/musicas-ativa"), Membros(), constOrigem,
                           gerenciadorBD);
}

// Any failure of the read or the write leaves by exception, and nothing reaches the queue.
void TObjMusicaSincronizacao::ExecutarSincronizacao(TBDConexao& gerenciadorBD) {
    const auto lista = LerListaSincronizacao(gerenciadorBD);
    GravarFilaDownload(lista.get(), gerenciadorBD);
}

// Keeps only the rows that carry the five code members, empties the player's rows in
// tb_musica_sinc, and inserts each kept row. It returns how many were stored, so 0 means the
// staging table is now empty.
int TObjMusicaSincronizacao::Armazenar(const TFDMemTable& lista, const QString& origem,
                                       TBDConexao& gerenciadorBD) {
    const int codigoPlayer = CodigoPlayer();
    const std::vector<int> aceitas = TListaSinc::LinhasAceitas(
        lista, Membros(),
        {QStringLiteral("cdSincronizacao"), QStringLiteral("cdColetanea"), QStringLiteral("cdMusica"),
         QStringLiteral("cdAlbum"), QStringLiteral("cdArtista")},
        origem);

    // The staging table holds only this list, so rows from earlier runs never reach the queue.
    gerenciadorBD.ExecutarSql(
        DoPlayer({"delete from tb_musica_sinc where cd_player = :cd_player"}, codigoPlayer));
    // One statement, prepared once and run for each row inside the caller's transaction: with every
    // value bound, the cheapest way to store a long list.
    auto coluna = [&](const char* nome) { return TListaSinc::Coluna(lista, QString::fromLatin1(nome)); };
    // Column positions are looked up once, before the loop, instead of once per row.
    const int cSinc = coluna("cdSincronizacao"), cColetanea = coluna("cdColetanea"),
              cMusica = coluna("cdMusica"), cNome = coluna("nomeMusica"), cAno = coluna("vlAno"),
              cAlbum = coluna("cdAlbum"), cNomeAlbum = coluna("nomeAlbum"), cArtista = coluna("cdArtista"),
              cNomeArtista = coluna("nomeArtista"), cOperacao = coluna("cdTipoSinc"),
              cLink = coluna("dcLinkDownload"), cHash = coluna("dcHash");
    TFDQuery q(
        QStringLiteral("insert into tb_musica_sinc (cd_player, cd_sincronizacao, cd_coletanea, cd_musica, "
                       "nm_musica, vl_ano, cd_album, nm_album, cd_artista, nm_artista, cd_tipo_operacao, "
                       "dc_link_download, dc_hash, nm_arquivo_relativo, dt_criacao)"));
    q.Add(QStringLiteral(
        "values (:cd_player, :cd_sincronizacao, :cd_coletanea, :cd_musica, :nm_musica, :vl_ano, "
        ":cd_album, :nm_album, :cd_artista, :nm_artista, :cd_tipo_operacao, :dc_link_download, "
        ":dc_hash, :nm_arquivo_relativo, datetime('now'))"));
    // The same query is rebound for each row. The relative file name comes from the compilation
    // and music codes, not from the list.
    for (const int r : aceitas) {
        const int coletanea = lista.Valor(r, cColetanea).AsInteger();
        const int musica = lista.Valor(r, cMusica).AsInteger();
        q.Param(QStringLiteral("cd_player"), codigoPlayer)
            .Param(QStringLiteral("cd_sincronizacao"), lista.Valor(r, cSinc).AsInteger())
            .Param(QStringLiteral("cd_coletanea"), coletanea)
            .Param(QStringLiteral("cd_musica"), musica)
            .Param(QStringLiteral("nm_musica"), lista.Valor(r, cNome).AsString())
            .Param(QStringLiteral("vl_ano"), lista.Valor(r, cAno).AsInteger())
            .Param(QStringLiteral("cd_album"), lista.Valor(r, cAlbum).AsInteger())
            .Param(QStringLiteral("nm_album"), lista.Valor(r, cNomeAlbum).AsString())
            .Param(QStringLiteral("cd_artista"), lista.Valor(r, cArtista).AsInteger())
            .Param(QStringLiteral("nm_artista"), lista.Valor(r, cNomeArtista).AsString())
            .Param(QStringLiteral("cd_tipo_operacao"), lista.Valor(r, cOperacao).AsInteger())
            .Param(QStringLiteral("dc_link_download"), lista.Valor(r, cLink).AsString())
            .Param(QStringLiteral("dc_hash"), lista.Valor(r, cHash).AsString())
            .Param(QStringLiteral("nm_arquivo_relativo"), TObjMusica::NomeArquivoRelativo(coletanea, musica));
        gerenciadorBD.ExecutarSql(q);
    }
    return int(aceitas.size());
}

void TObjMusicaSincronizacao::GravarFilaDownload(const TFDMemTable* lista, TBDConexao& gerenciadorBD) {
    if (!lista)
        throw Exception(QStringLiteral(
            "TObjMusicaSincronizacao.GravarFilaDownload => fila deveria ter vindo preenchido"));
    const int codigoPlayer = CodigoPlayer();
    // The whole list or nothing: a failure leaves the catalogue and the queue as they were.
    TBDTransacao transacao(gerenciadorBD);
    // An empty list still commits, which keeps the emptied staging table and leaves the queue
    // untouched.
    if (Armazenar(*lista, constOrigem + QStringLiteral(".GravarFilaDownload"), gerenciadorBD) == 0) {
        transacao.Commit();
        return;
    }
    // This runs before the queue rows are built, so music of an unknown compilation never becomes
    // a download.
    DeixarForaColetaneasDesconhecidas(gerenciadorBD, codigoPlayer);

    // Every entry of the list becomes a queue row (also a music's older entries: the queue reports
    // them executed), replacing any row with the same sync code.
    gerenciadorBD.ExecutarSql(
        DoPlayer({"delete from tb_download_sinc where cd_player = :cd_player and cd_tipo_download = 1",
                  "and cd_sincronizacao in (select s.cd_sincronizacao from tb_musica_sinc s where "
                  "s.cd_player = :cd_player)"},
                 codigoPlayer));
    // Copies each staging row in cd_sinc order, with the music as the key and the compilation as
    // the first auxiliary code. Attempts, error and completion flags all start at 0.
    gerenciadorBD.ExecutarSql(
        DoPlayer({"insert into tb_download_sinc (cd_player, cd_tipo_download, cd_sincronizacao, "
                  "cd_tipo_operacao, cd_chave,",
                  "  dc_hash, dc_link_download, nm_arquivo_relativo, qt_tentantivas, id_erro, id_concluido, "
                  "cd_aux_1, cd_aux_2)",
                  "select s.cd_player, 1, s.cd_sincronizacao, s.cd_tipo_operacao, s.cd_musica, s.dc_hash, "
                  "s.dc_link_download,",
                  "  s.nm_arquivo_relativo, 0, 0, 0, s.cd_coletanea, null",
                  "from tb_musica_sinc s where s.cd_player = :cd_player order by s.cd_sinc"},
                 codigoPlayer));

    // A file the list names again is tried again at once, however often it failed before.
    TObjSincronizacaoFila::RetomarNomeadas(
        codigoPlayer, TSincTipoDownload::tpMusica,
        QStringLiteral("select s.cd_musica from tb_musica_sinc s where s.cd_player = :cd_player"),
        gerenciadorBD);
    // This runs after the queue insert, so older entries still become queue rows while the
    // catalogue steps below see one row per music.
    ManterUltimaPorMusica(gerenciadorBD, codigoPlayer);
    TObjArtista::InserirMusicaSincDownloadSinc(gerenciadorBD);
    TObjAlbum::InserirMusicaSincDownloadSinc(gerenciadorBD);
    TObjMusica::InserirMusicaSincDownloadSinc(gerenciadorBD);
    TObjAlbum::AtualizarStatus(gerenciadorBD);
    TObjArtista::AtualizarStatus(gerenciadorBD);
    // Until this commit no step above is visible, and an exception rolls all of them back.
    transacao.Commit();
}

// Compares the local music counts recorded per compilation with the musics whose status is 1.
// Example: compilations with 120 and 80 give 200, and 198 active musics return true. With no
// compilations and no active music both counts are 0, so the result is false.
bool TObjMusicaSincronizacao::PrecisaForcarSincronizacao(TBDConexao& gerenciadorBD) {
    const int codigoPlayer = CodigoPlayer();
    const qint64 esperadas =
        gerenciadorBD
            .ObterValor(DoPlayer({"select coalesce(sum(qt_musicas_local), 0) from tb_player_coletanea",
                                  "where cd_player = :cd_player"},
                                 codigoPlayer))
            .AsLargeInt();
    const qint64 ativas =
        gerenciadorBD
            .ObterValor(
                DoPlayer({"select count(*) from tb_musica where cd_player = :cd_player and id_status = 1"},
                         codigoPlayer))
            .AsLargeInt();
    return esperadas != ativas;
}

// Runs only when the counts disagree. It fills the catalogue from the full active list through the
// InserirMusicaSincCompleto steps and writes no queue rows.
void TObjMusicaSincronizacao::PreencherBDMusicasAtivas(TBDConexao& gerenciadorBD) {
    if (!PrecisaForcarSincronizacao(gerenciadorBD))
        return;
    const auto lista = LerRelacaoMusicasAtiva(gerenciadorBD);
    const int codigoPlayer = CodigoPlayer();
    TBDTransacao transacao(gerenciadorBD);
    // Even with nothing stored the transaction commits, keeping the staging table empty.
    if (Armazenar(*lista, constOrigem + QStringLiteral(".PreencherBDMusicasAtivas"), gerenciadorBD) > 0) {
        DeixarForaColetaneasDesconhecidas(gerenciadorBD, codigoPlayer);
        ManterUltimaPorMusica(gerenciadorBD, codigoPlayer);
        TObjArtista::InserirMusicaSincCompleto(gerenciadorBD);
        TObjAlbum::InserirMusicaSincCompleto(gerenciadorBD);
        TObjMusica::InserirMusicaSincCompleto(gerenciadorBD);
    }
    transacao.Commit();
}

// ---------------------------------------------------------------------------------------------

std::unique_ptr<TEnvioExecutado> TObjMusicaSincronizacao::PrepararInformarExecutado(int codigoSincronizacao) {
    // Builds the same PUT that InformarExecutado sends, but returns it instead of sending it.
    return TFalhaSinc::PrepararPut(
        QStringLiteral("v1/ms/sincronizacao/executado/%1").arg(codigoSincronizacao));
}

// Sends the executed report for one sync code at once, through TFalhaSinc.
void TObjMusicaSincronizacao::InformarExecutado(int codigoSincronizacao, TBDConexao& gerenciadorBD) {
    TFalhaSinc::ExecutarPut(QStringLiteral("v1/ms/sincronizacao/executado/%1").arg(codigoSincronizacao),
                            gerenciadorBD);
}

// Only downloads and deletions are recorded as activity, and any other operation records nothing.
// codigoAux1 carries the compilation that the queue row took from cd_aux_1.
void TObjMusicaSincronizacao::RegistrarExecutado(int codigoTipoOperacao, int codigoChave, int codigoAux1,
                                                 TBDConexao& gerenciadorBD) {
    if (codigoTipoOperacao == int(TSincTipoOperacao::toDownload))
        TObjAtividadeExec::Registrar(CodigoPlayerSessao(), TTipoAtividade::taMusicaBaixada, codigoAux1,
                                     codigoChave, gerenciadorBD, true);
    else if (codigoTipoOperacao == int(TSincTipoOperacao::toApagar))
        TObjAtividadeExec::Registrar(CodigoPlayerSessao(), TTipoAtividade::taMusicaApagado, codigoAux1,
                                     codigoChave, gerenciadorBD, true);
}

// Reports the sync code as failed to the service, through the same PUT path as the executed
// report.
void TObjMusicaSincronizacao::MarcarFilaErro(int codigoSincronizacao, TBDConexao& gerenciadorBD) {
    TFalhaSinc::ExecutarPut(QStringLiteral("v1/ms/sincronizacao/erro/%1").arg(codigoSincronizacao),
                            gerenciadorBD);
}

// The queue passes the size of the downloaded file, and TObjMusica records it when it makes the
// music available.
void TObjMusicaSincronizacao::MarcarDisponivel(int codigoChave, qint64 tamanhoArquivo,
                                               TBDConexao& gerenciadorBD) {
    TObjMusica::FazerDisponivel(codigoChave, tamanhoArquivo, gerenciadorBD);
}

// The third code is not used, since queue rows of this type set their second auxiliary code to
// null.
void TObjMusicaSincronizacao::RemoverItem(int codigoChave, int codigoAux1, int, TBDConexao& gerenciadorBD) {
    TObjMusica::ApagarMusica(codigoChave, codigoAux1, gerenciadorBD);
}

// TObjAtualizarMusica takes the compilation first and the music second, the reverse of the queue's
// order.
void TObjMusicaSincronizacao::AtualizarInfo(int codigoChave, int codigoAux1, int, TBDConexao& gerenciadorBD) {
    TObjAtualizarMusica::AtualizarInfo(codigoAux1, codigoChave, gerenciadorBD);
}
