/*
 * Works the download queue of one player and one download type. ProcessarTravado runs first: it
 * resets given-up rows, settles duplicate rows, carries out deletions and info updates, and
 * returns the rows to download. Processar then downloads those rows, then the one-off rows. Julgar
 * classifies every failure. A stopping failure sets the shared flag that Parar reads, and each
 * loop checks that flag before each row. A failure of the entry itself counts an attempt until the
 * row is given up. Any other failure pushes the row to the back of the next run. Downloaded files
 * gather as pending marks, which are written in batches inside one transaction, while each file's
 * report travels on a second thread.
 */
#include "TObjSincronizacaoFila.h"

#include <chrono>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "ExcecoesSinc.h"
#include "IThreadSincronizacao.h"
#include "TAuxFuncs.h"
#include "TBDConexao.h"
#include "TLogging.h"
#include "TObjBaixarMp3.h"
#include "TObjMusica.h"
#include "TObjSessao.h"
#include "TObjSincronizacaoExecBase.h"
#include "TObjSpot.h"
#include "TRelogio.h"
#include "TRequisicaoRest.h"
#include "TTrabalhoParalelo.h"

namespace {

// The steady clock counts milliseconds from an arbitrary origin, so only differences between two
// readings mean anything. This function is the default relogio.
qint64 MsMonotonico() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString Descrever(const std::exception& e) {
    return NomeClasseExcecao(e) + QStringLiteral("=>") + MensagemExcecao(e);
}

// A null compilation (spot rows) travels as -1, as the queue passes every absent code.
int CodigoOuMenosUm(const TBDValor& v) {
    // The inverse of CodigoOuNulo on the writing side: a null value becomes -1, and any other
    // value becomes its integer.
    return v.IsNull() ? -1 : v.AsInteger();
}

// Date-times of the queue's own bookkeeping: UTC text, from the program's clock.
QString TextoUtc(const QDateTime& instante) {
    // The fixed-width text sorts in time order. The SQL comparisons against these columns, such as
    // dt_desistencia <= :limite, can therefore be plain text comparisons.
    return instante.toUTC().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

} // namespace

// The downloader starts without a thread; ProcessarTravado attaches one. relogio starts as the
// monotonic clock.
TObjSincronizacaoFila::TObjSincronizacaoFila(int codigo, TSincTipoDownload tipo, const QString& pasta,
                                             std::unique_ptr<TObjSincronizacaoExecBase> execBase)
    : codigoPlayer(codigo), codigoTipoDownload(tipo), nomePasta(pasta), objSincExecBase(std::move(execBase)),
      objBaixarArquivo(std::make_unique<TObjBaixarMp3>(tipo, nullptr)), relogio(&MsMonotonico) {}

TObjSincronizacaoFila::~TObjSincronizacaoFila() = default;

bool TObjSincronizacaoFila::Terminado() const {
    // The result is false until ProcessarTravado has attached a thread.
    return thrdSincronizacao && thrdSincronizacao->Terminado();
}

bool TObjSincronizacaoFila::Parar() const {
    // servicoFora is dereferenced without a check, so it must point to a flag before any loop
    // runs. Once that flag is set, every loop of this object stops at its next row.
    return Terminado() || *servicoFora;
}

TClasseFalha TObjSincronizacaoFila::Julgar(const std::exception& e, const QString& tabela,
                                           const QString& chave, int codigo, TBDConexao& gerenciadorBD) {
    // A cfParar failure both raises the stop flag and, like any failure that is not the entry's
    // own, stamps dt_ultima_falha. Only cfPropria returns here, leaving the counting of the
    // attempt to the caller.
    const TClasseFalha classe = TFalhaSinc::Classificar(e);
    if (classe == TClasseFalha::cfParar)
        *servicoFora = true;
    if (classe == TClasseFalha::cfPropria)
        return classe;
    // Behind the others in the next run: an entry that keeps failing this way never holds them back.
    try {
        // The table and key column are joined into the SQL text as they stand. Every call in this
        // class passes fixed literals for them.
        TFDQuery q(QStringLiteral("update ") + tabela + QStringLiteral(" set dt_ultima_falha = :agora"));
        q.Add(QStringLiteral("where cd_player = :cd_player and cd_tipo_download = :cd_tipo_download"));
        q.Add(QStringLiteral("and ") + chave + QStringLiteral(" = :codigo"));
        q.Param(QStringLiteral("agora"), TextoUtc(TRelogio::Agora()))
            .Param(QStringLiteral("cd_player"), codigoPlayer)
            .Param(QStringLiteral("cd_tipo_download"), int(codigoTipoDownload))
            .Param(QStringLiteral("codigo"), codigo);
        gerenciadorBD.ExecutarSql(q);
    } catch (const std::exception& falha) {
        oLog->GravarLog(Descrever(falha));
        *servicoFora = true;
    }
    return classe;
}

void TObjSincronizacaoFila::RetomarDesistencias(TBDConexao& gerenciadorBD) {
    // Given up a day ago (or before the day was recorded): the attempts start again.
    const QString limite = TextoUtc(TRelogio::Agora().addSecs(-constSegundosRetomarDesistencia));
    // The sync rows and the one-off rows are reset under the same rule, both filtered on this
    // object's player and type.
    for (const QString& tabela : {QStringLiteral("tb_download_sinc"), QStringLiteral("tb_download_avulso")}) {
        TFDQuery q(QStringLiteral("update ") + tabela);
        q.Add(QStringLiteral("set id_erro = 0, qt_tentantivas = 0, dt_desistencia = null"));
        q.Add(QStringLiteral("where cd_player = :cd_player and cd_tipo_download = :cd_tipo_download"));
        q.Add(QStringLiteral("and id_erro = 1 and id_concluido = 0"));
        q.Add(QStringLiteral("and (dt_desistencia is null or dt_desistencia <= :limite)"));
        q.Param(QStringLiteral("cd_player"), codigoPlayer)
            .Param(QStringLiteral("cd_tipo_download"), int(codigoTipoDownload))
            .Param(QStringLiteral("limite"), limite);
        gerenciadorBD.ExecutarSql(q);
    }
}

void TObjSincronizacaoFila::RetomarNomeadas(int codigoPlayer, TSincTipoDownload tipo,
                                            const QString& chavesNomeadas, TBDConexao& gerenciadorBD) {
    // chavesNomeadas is put into the SQL text as it stands, so it must be a comma-separated list
    // of integer codes. This method takes its player and type as arguments instead of using the
    // members.
    for (const QString& tabela : {QStringLiteral("tb_download_sinc"), QStringLiteral("tb_download_avulso")}) {
        TFDQuery q(QStringLiteral("update ") + tabela);
        q.Add(QStringLiteral("set id_erro = 0, qt_tentantivas = 0, dt_desistencia = null"));
        q.Add(QStringLiteral("where cd_player = :cd_player and cd_tipo_download = :cd_tipo_download"));
        q.Add(QStringLiteral("and id_erro = 1 and id_concluido = 0 and cd_chave in (") + chavesNomeadas +
              QStringLiteral(")"));
        q.Param(QStringLiteral("cd_player"), codigoPlayer)
            .Param(QStringLiteral("cd_tipo_download"), int(tipo));
        gerenciadorBD.ExecutarSql(q);
    }
}

void TObjSincronizacaoFila::AvisarDesistencia(const QString& tabela, const QString& chave, int codigo,
                                              const QString& arquivo, TBDConexao& gerenciadorBD) {
    TFDQuery q(QStringLiteral("select id_erro from ") + tabela);
    q.Add(QStringLiteral("where cd_player = :cd_player and cd_tipo_download = :cd_tipo_download"));
    q.Add(QStringLiteral("and ") + chave + QStringLiteral(" = :codigo"));
    q.Param(QStringLiteral("cd_player"), codigoPlayer)
        .Param(QStringLiteral("cd_tipo_download"), int(codigoTipoDownload))
        .Param(QStringLiteral("codigo"), codigo);
    // The warning is given only when the failure just counted crossed the limit and left the row
    // given up.
    if (gerenciadorBD.ObterValor(q).AsInteger() != 1)
        return;
    const QDateTime proxima = TRelogio::Agora().addSecs(constSegundosRetomarDesistencia);
    oLog->GravarLog(TTipoLog::tlAviso,
                    QStringLiteral("TObjSincronizacaoFila => download desistido após %1 falhas; nova "
                                   "tentativa a partir de %2")
                        .arg(constQuantidadeTentativas + 1)
                        .arg(proxima.toString(QStringLiteral("dd/MM/yyyy hh:mm"))),
                    {tabela, QString::number(codigo), arquivo.left(200)});
}

std::unique_ptr<TFDMemTable> TObjSincronizacaoFila::Consultar(const QStringList& linhas,
                                                              TBDConexao& gerenciadorBD) const {
    TFDQuery q;
    for (const QString& l : linhas)
        q.Add(l);
    // Only the player and the type are bound, so the lines passed in may use no other parameter.
    q.Param(QStringLiteral("cd_player"), codigoPlayer)
        .Param(QStringLiteral("cd_tipo_download"), int(codigoTipoDownload));
    return gerenciadorBD.ObterMMTable(q);
}

std::unique_ptr<TFDMemTable> TObjSincronizacaoFila::ProcessarTravado(IThreadSincronizacao& thread,
                                                                     TBDConexao& gerenciadorBD) {
    // The thread is attached before anything else, so Terminado and the downloader both see it
    // during the steps below.
    thrdSincronizacao = &thread;
    objBaixarArquivo->DefinirThread(&thread);
    // The cancellation object is handed the Terminado check and lives only for this call.
    TCancelamentoRest cancelamento([this] { return Terminado(); });
    // Given-up rows are reset before EliminarRepetidos, so a resumed older row is settled together
    // with its newer duplicates.
    RetomarDesistencias(gerenciadorBD);
    EliminarRepetidos(gerenciadorBD);
    ApagarArquivos(gerenciadorBD);
    AtualizarInfo(gerenciadorBD);
    // Deletions and updates run first, so the download list is read only after those rows have
    // left the pending set.
    return RelacaoBaixarArquivosSincronizacao(gerenciadorBD);
}

void TObjSincronizacaoFila::Processar(std::unique_ptr<TFDMemTable> tabela, TBDConexao& gerenciadorBD) {
    TCancelamentoRest cancelamento([this] { return Terminado(); });
    // A null table means no sync downloads; the one-off rows are still worked.
    if (tabela)
        BaixarArquivosSincronizacao(*tabela, gerenciadorBD);
    BaixarArquivosAvulsos(gerenciadorBD);
}

// ---------------------------------------------------------------------------------------------

QString TObjSincronizacaoFila::CaminhoArquivo(const QString& nomeArquivoRelativo) const {
    // Leading and trailing blanks are dropped before the check, so the checked name and the name
    // used in the path are the same.
    const QString relativo = nomeArquivoRelativo.trimmed();
    // A blank name would make the player's folder itself the path.
    const bool aceito = codigoTipoDownload == TSincTipoDownload::tpSpot
                            ? TObjSpot::NomeArquivoRelativoValido(relativo)
                            : !relativo.isEmpty() && TObjMusica::NomeRelativoSeguro(relativo);
    // A refused name raises ENomeArquivoRecusado, which ProcessarOperacao counts as the entry's
    // own failure.
    if (!aceito)
        throw ENomeArquivoRecusado(QStringLiteral("TObjSincronizacaoFila.CaminhoArquivo => nome de arquivo "
                                                  "recusado => '") +
                                   relativo.left(200) + QLatin1Char('\''));
    // The path is the program's folder, then the type's folder, then the player's folder, then the
    // relative name converted to the local form.
    return constPastaExe() + nomePasta + NomePastaPlayer(codigoPlayer) + CaminhoRelativoParaLocal(relativo);
}

void TObjSincronizacaoFila::SolicitarAtualizacaoListaAudios() {
    if (!thrdSincronizacao)
        return;
    // For spots, the spot playlist is drawn again; for any other type, the audio list is reloaded.
    // With no thread attached, nothing is asked.
    if (codigoTipoDownload == TSincTipoDownload::tpSpot)
        thrdSincronizacao->SortearPlaylistSpots();
    else
        thrdSincronizacao->SolicitarAtualizacaoListaAudios();
}

void TObjSincronizacaoFila::SolicitarAtualizacaoSeDevida(TBDConexao& gerenciadorBD) {
    // A clock that never goes back: a clock set back an hour must not silence the requests.
    const qint64 agora = relogio();
    // The first call always passes, because the optional timestamp is empty. After that, for
    // example with 30 seconds between requests, a call 10 000 ms after the last request returns at
    // once.
    if (msUltimaSolicitacaoAtualizacaoLista &&
        agora - *msUltimaSolicitacaoAtualizacaoLista < constSegundosEntreSolicitacoes * 1000)
        return;
    GravarMarcas(gerenciadorBD); // the reloaded list includes every file downloaded so far
    SolicitarAtualizacaoListaAudios();
    msUltimaSolicitacaoAtualizacaoLista = agora;
}

void TObjSincronizacaoFila::JulgarFalhaDownload(const std::exception& e, int sinc, const QString& arquivo,
                                                TBDConexao& gerenciadorBD) {
    // Only a failure of the entry itself counts an attempt, may warn of a give-up, and is reported
    // to the service. Any other failure has already been stamped or has stopped the run inside
    // Julgar.
    if (Julgar(e, QStringLiteral("tb_download_sinc"), QStringLiteral("cd_sincronizacao"), sinc,
               gerenciadorBD) != TClasseFalha::cfPropria)
        return;
    MarcarErroSincronizacao(sinc, NomeClasseExcecao(e) + QStringLiteral(" => ") + MensagemExcecao(e),
                            gerenciadorBD);
    AvisarDesistencia(QStringLiteral("tb_download_sinc"), QStringLiteral("cd_sincronizacao"), sinc, arquivo,
                      gerenciadorBD);
    ReportarErroFila(sinc, gerenciadorBD);
}

void TObjSincronizacaoFila::ReportarErroFila(int codigoSincronizacao, TBDConexao& gerenciadorBD) {
    // A failure to report the error is logged and swallowed, so the loop that called it goes on.
    try {
        objSincExecBase->MarcarFilaErro(codigoSincronizacao, gerenciadorBD);
    } catch (const std::exception& e) {
        oLog->GravarLog(Descrever(e));
    }
}

// ---------------------------------------------------------------------------------------------

void TObjSincronizacaoFila::MarcarConcluidoSincronizacao(int codigoSincronizacao, TBDConexao& gerenciadorBD) {
    // Only the one sync row is closed; its item's other rows keep their state.
    TFDQuery q(QStringLiteral("update tb_download_sinc set id_concluido = 1"));
    q.Add(QStringLiteral("where cd_player = :cd_player and cd_tipo_download = :cd_tipo_download"));
    q.Add(QStringLiteral("and cd_sincronizacao = :cd_sincronizacao"));
    q.Param(QStringLiteral("cd_player"), codigoPlayer)
        .Param(QStringLiteral("cd_tipo_download"), int(codigoTipoDownload))
        .Param(QStringLiteral("cd_sincronizacao"), codigoSincronizacao);
    gerenciadorBD.ExecutarSql(q);
}

namespace {
// The counting rule: one more attempt while fewer than the limit are stored, then given up.
const QString constRegraTentativas =
    QStringLiteral("set id_erro = case when qt_tentantivas >= :qt_maximo then 1 else id_erro end,\n"
                   "  dt_desistencia = case when qt_tentantivas >= :qt_maximo and id_erro = 0 then :agora "
                   "else dt_desistencia end,\n"
                   "  qt_tentantivas = case when qt_tentantivas < :qt_maximo then qt_tentantivas + 1 "
                   "else qt_tentantivas end");
} // namespace

// How constRegraTentativas counts. SQL evaluates every SET expression on the row's old values.
// dt_desistencia is therefore stamped only on the failure that first gives the row up, while
// id_erro is still 0 in the old values. With a limit of 3, a row at count 3 and id_erro 0 becomes
// id_erro 1 with the stamp, and later failures change nothing.
void TObjSincronizacaoFila::MarcarErroSincronizacao(int codigoSincronizacao, const QString& mensagem,
                                                    TBDConexao& gerenciadorBD) {
    Q_UNUSED(mensagem); // the loops log it; the row keeps the count only
    TFDQuery q(QStringLiteral("update tb_download_sinc"));
    q.Add(constRegraTentativas);
    q.Add(QStringLiteral("where cd_player = :cd_player and cd_tipo_download = :cd_tipo_download"));
    q.Add(QStringLiteral("and cd_sincronizacao = :cd_sincronizacao"));
    q.Param(QStringLiteral("qt_maximo"), constQuantidadeTentativas)
        .Param(QStringLiteral("agora"), TextoUtc(TRelogio::Agora()))
        .Param(QStringLiteral("cd_player"), codigoPlayer)
        .Param(QStringLiteral("cd_tipo_download"), int(codigoTipoDownload))
        .Param(QStringLiteral("cd_sincronizacao"), codigoSincronizacao);
    gerenciadorBD.ExecutarSql(q);
}

void TObjSincronizacaoFila::MarcarConcluidoAvulso(int codigoChave, TBDConexao& gerenciadorBD) {
    // A finished one-off row is deleted, not flagged. That lets a later insert or ignore queue the
    // same item again.
    TFDQuery q(QStringLiteral("delete from tb_download_avulso"));
    q.Add(QStringLiteral("where cd_player = :cd_player and cd_tipo_download = :cd_tipo_download"));
    q.Add(QStringLiteral("and cd_chave = :cd_chave"));
    q.Param(QStringLiteral("cd_player"), codigoPlayer)
        .Param(QStringLiteral("cd_tipo_download"), int(codigoTipoDownload))
        .Param(QStringLiteral("cd_chave"), codigoChave);
    gerenciadorBD.ExecutarSql(q);
}

void TObjSincronizacaoFila::MarcarErroAvulso(int codigoChave, TBDConexao& gerenciadorBD) {
    // Counts an attempt on the one-off row by the same rule as sync rows.
    TFDQuery q(QStringLiteral("update tb_download_avulso"));
    q.Add(constRegraTentativas);
    q.Add(QStringLiteral("where cd_player = :cd_player and cd_tipo_download = :cd_tipo_download"));
    q.Add(QStringLiteral("and cd_chave = :cd_chave"));
    q.Param(QStringLiteral("qt_maximo"), constQuantidadeTentativas)
        .Param(QStringLiteral("agora"), TextoUtc(TRelogio::Agora()))
        .Param(QStringLiteral("cd_player"), codigoPlayer)
        .Param(QStringLiteral("cd_tipo_download"), int(codigoTipoDownload))
        .Param(QStringLiteral("cd_chave"), codigoChave);
    gerenciadorBD.ExecutarSql(q);
}

// ---------------------------------------------------------------------------------------------

void TObjSincronizacaoFila::EliminarRepetidos(TBDConexao& gerenciadorBD) {
    // Every pending row of an item but its newest: the newest decides what happens to the item.
    const auto tabela = Consultar(
        {QStringLiteral("select d.cd_sincronizacao, d.cd_tipo_operacao, d.cd_chave, d.cd_aux_1"),
         QStringLiteral("from tb_download_sinc d"),
         QStringLiteral("join (select cd_chave, max(cd_sincronizacao) cd_maior from tb_download_sinc"),
         QStringLiteral("      where cd_player = :cd_player and cd_tipo_download = :cd_tipo_download"),
         QStringLiteral("      and id_concluido = 0 and id_erro = 0"),
         QStringLiteral("      group by cd_chave having count(*) > 1) r on r.cd_chave = d.cd_chave"),
         QStringLiteral("where d.cd_player = :cd_player and d.cd_tipo_download = :cd_tipo_download"),
         QStringLiteral("and d.id_concluido = 0 and d.id_erro = 0 and d.cd_sincronizacao < r.cd_maior"),
         QStringLiteral("order by d.cd_sincronizacao")},
        gerenciadorBD);
    // For example, pending rows 10, 12 and 15 of item 7 return 10 and 12, and row 15 is left for
    // the later steps. Rows with errors or rows already done take no part in this.
    for (const TBDLinha& linha : *tabela) {
        if (Parar())
            return;
        const int sinc = linha["cd_sincronizacao"].AsInteger();
        try {
            // Each older row is reported to the service and recorded as executed, then closed
            // here, without touching the file.
            objSincExecBase->MarcarFilaExecutado(sinc, linha["cd_tipo_operacao"].AsInteger(),
                                                 linha["cd_chave"].AsInteger(),
                                                 CodigoOuMenosUm(linha["cd_aux_1"]), gerenciadorBD);
            MarcarConcluidoSincronizacao(sinc, gerenciadorBD);
        } catch (const std::exception& e) {
            oLog->GravarLog(QStringLiteral("EliminarRepetidos=>") + QString::number(sinc) +
                            QStringLiteral("=>") + Descrever(e));
            // The failure has been stamped or has stopped the run, and the row stays pending for a
            // later run.
            if (Julgar(e, QStringLiteral("tb_download_sinc"), QStringLiteral("cd_sincronizacao"), sinc,
                       gerenciadorBD) != TClasseFalha::cfPropria)
                continue; // the loop ends at its top when the service is out of reach
            MarcarErroSincronizacao(sinc, Descrever(e), gerenciadorBD);
            ReportarErroFila(sinc, gerenciadorBD);
        }
    }
}

void TObjSincronizacaoFila::ApagarArquivos(TBDConexao& gerenciadorBD) {
    ProcessarOperacao(TSincTipoOperacao::toApagar, gerenciadorBD);
}

void TObjSincronizacaoFila::AtualizarInfo(TBDConexao& gerenciadorBD) {
    ProcessarOperacao(TSincTipoOperacao::toAtualizar, gerenciadorBD);
}

// Works the pending rows of one operation, oldest first. Each row goes through two phases: the
// local work, then the report and the closing of the row. A failure in either phase is reported to
// the service unless it stopped the pass.
void TObjSincronizacaoFila::ProcessarOperacao(TSincTipoOperacao operacao, TBDConexao& gerenciadorBD) {
    TFDQuery q(
        QStringLiteral("select cd_sincronizacao, cd_tipo_operacao, cd_chave, cd_aux_1, nm_arquivo_relativo"));
    q.Add(QStringLiteral("from tb_download_sinc"));
    q.Add(QStringLiteral("where cd_player = :cd_player and cd_tipo_download = :cd_tipo_download"));
    q.Add(QStringLiteral("and id_concluido = 0 and id_erro = 0 and cd_tipo_operacao = :cd_tipo_operacao"));
    q.Add(QStringLiteral("order by cd_player, cd_tipo_download, cd_sincronizacao"));
    q.Param(QStringLiteral("cd_player"), codigoPlayer)
        .Param(QStringLiteral("cd_tipo_download"), int(codigoTipoDownload))
        .Param(QStringLiteral("cd_tipo_operacao"), int(operacao));
    const auto tabela = gerenciadorBD.ObterMMTable(q);

    bool notificar = false;
    // The player's folder is cleaned once so that the comparison below matches paths that differ
    // only in separators or dots.
    const QString pastaPlayer = QDir::cleanPath(constPastaExe() + nomePasta + NomePastaPlayer(codigoPlayer));
    for (const TBDLinha& linha : *tabela) {
        if (Parar())
            break;
        const int sinc = linha["cd_sincronizacao"].AsInteger();
        const int chave = linha["cd_chave"].AsInteger();
        const int aux1 = CodigoOuMenosUm(linha["cd_aux_1"]);
        bool falhou = false;
        try {
            if (operacao == TSincTipoOperacao::toApagar) {
                const QString caminho = CaminhoArquivo(linha["nm_arquivo_relativo"].AsString());
                // A file already missing is not an error; only a file that exists and cannot be
                // removed raises.
                if (QFileInfo::exists(caminho) && !QFile::remove(caminho))
                    throw EOSError(QStringLiteral("Não foi possível apagar ") + caminho);
                // The compilation's (or client's) folder goes with its last file; never the player's.
                const QString pasta = QFileInfo(caminho).absolutePath();
                // The folder is removed only when it is empty, and a failed rmdir is ignored.
                if (QDir::cleanPath(pasta) != pastaPlayer && QDir(pasta).exists() && QDir(pasta).isEmpty())
                    QDir().rmdir(pasta);
                notificar = true;
                // notificar is set before RemoverItem, so a file already gone still causes a list
                // reload even if the catalogue change then fails.
                objSincExecBase->RemoverItem(chave, aux1, -1, gerenciadorBD);
            } else {
                objSincExecBase->AtualizarInfo(chave, aux1, -1, gerenciadorBD);
                notificar = true;
                // Out of the catalogue until the next list brings the item back; its file stays.
                objSincExecBase->RemoverItem(chave, aux1, -1, gerenciadorBD);
            }
        } catch (const std::exception& e) {
            oLog->GravarLog(QStringLiteral("ApagarArquivos=>") + QString::number(sinc) +
                            QStringLiteral("=>") + Descrever(e));
            // A transient or REST failure ends the whole pass with the row untouched and not
            // reported, and the stop flag makes later loops end too.
            if (dynamic_cast<const EFalhaTransitoria*>(&e) || dynamic_cast<const ERESTException*>(&e)) {
                *servicoFora = true;
                break;
            }
            // A local failure is not the entry's; a name that would leave the folder is.
            if (dynamic_cast<const ENomeArquivoRecusado*>(&e))
                MarcarErroSincronizacao(sinc, Descrever(e), gerenciadorBD);
            // Any other local failure skips the report of execution and only tells the service
            // that the entry failed.
            falhou = true;
        }
        if (!falhou) {
            try {
                objSincExecBase->MarcarFilaExecutado(sinc, linha["cd_tipo_operacao"].AsInteger(), chave, aux1,
                                                     gerenciadorBD);
                MarcarConcluidoSincronizacao(sinc, gerenciadorBD);
            } catch (const std::exception& e) {
                oLog->GravarLog(QStringLiteral("ApagarArquivos=>") + QString::number(sinc) +
                                QStringLiteral("=>") + Descrever(e));
                // A stamped or stopping failure leaves the row pending without reporting an error.
                if (Julgar(e, QStringLiteral("tb_download_sinc"), QStringLiteral("cd_sincronizacao"), sinc,
                           gerenciadorBD) != TClasseFalha::cfPropria)
                    continue;
                MarcarErroSincronizacao(
                    sinc, NomeClasseExcecao(e) + QStringLiteral(" => ") + MensagemExcecao(e), gerenciadorBD);
                falhou = true;
            }
        }
        if (falhou)
            ReportarErroFila(sinc, gerenciadorBD);
    }
    // The list is reloaded once for the whole pass, and only when a deletion or update ran.
    if (notificar)
        SolicitarAtualizacaoListaAudios();
}

std::unique_ptr<TFDMemTable>
TObjSincronizacaoFila::RelacaoBaixarArquivosSincronizacao(TBDConexao& gerenciadorBD) {
    // Only download rows (cd_tipo_operacao = 1) are listed. coalesce turns a missing failure date
    // into an empty text, which sorts before any date.
    return Consultar({QStringLiteral("select cd_sincronizacao, cd_chave, dc_hash, dc_link_download, "
                                     "nm_arquivo_relativo, qt_tentantivas,"),
                      QStringLiteral("  cd_tipo_operacao, cd_aux_1"), QStringLiteral("from tb_download_sinc"),
                      QStringLiteral("where cd_player = :cd_player and cd_tipo_download = :cd_tipo_download"),
                      QStringLiteral("and id_concluido = 0 and id_erro = 0 and cd_tipo_operacao = 1"),
                      // Entries that failed for the network in an earlier run go last, oldest first.
                      QStringLiteral("order by cd_player, cd_tipo_download, coalesce(dt_ultima_falha, ''), "
                                     "cd_sincronizacao")},
                     gerenciadorBD);
}

void TObjSincronizacaoFila::BaixarArquivosSincronizacao(const TFDMemTable& tabela,
                                                        TBDConexao& gerenciadorBD) {
    // File N's report travels on the second thread while file N+1 downloads here; it is collected
    // (and judged, and marked, here) before the next one is handed over. A stop or a raise waits
    // for it: the task never outlives what it uses.
    struct TRelatoEmCurso {
        TMarcaPendente marca;
        std::unique_ptr<TEnvioExecutado> envio;
    };
    std::optional<TRelatoEmCurso> emCurso;
    TTrabalhoParalelo relator; // after emCurso: on a raise, it waits before the report goes
    // Whether there was a report to collect.
    const auto colher = [&] {
        if (!emCurso)
            return false;
        TRelatoEmCurso r = std::move(*emCurso);
        emCurso.reset();
        // Aguardar hands back the task's failure as an exception pointer, which ConcluirExecutado
        // judges on this thread.
        const std::exception_ptr falha = relator.Aguardar();
        ConcluirExecutado(std::move(r.marca), *r.envio, falha, gerenciadorBD);
        return true;
    };

    bool trabalhou = false;
    for (const TBDLinha& linha : tabela) {
        if (Parar())
            break;
        trabalhou = true;
        const int sinc = linha["cd_sincronizacao"].AsInteger();
        const int chave = linha["cd_chave"].AsInteger();
        TMarcaPendente marca{.sinc = sinc,
                             .chave = chave,
                             .tipoOperacao = linha["cd_tipo_operacao"].AsInteger(),
                             .aux1 = CodigoOuMenosUm(linha["cd_aux_1"]),
                             .tamanho = 0,
                             .executado = false,
                             .arquivo = linha["nm_arquivo_relativo"].AsString()};
        try {
            // The name is checked before any download, so a refused name fails here and is judged
            // like any failed download.
            const QString caminho = CaminhoArquivo(marca.arquivo);
            objBaixarArquivo->BaixarArquivo(linha["dc_link_download"].AsString(), linha["dc_hash"].AsString(),
                                            gerenciadorBD, caminho);
            // The size is read from disk after the download, and it is what MarcarDisponivel
            // records.
            marca.tamanho = TAuxFuncs::ObterTamanhoArquivo(caminho);
        } catch (const std::exception& e) {
            // The run stopped during the previous report: this row is left as if never started.
            if (colher() && Parar())
                break;
            GravarMarcas(gerenciadorBD); // what came before is written first, as it happened
            oLog->GravarLog(QStringLiteral("BaixarArquivos1=>") + QString::number(sinc) +
                            QStringLiteral("=>") + Descrever(e));
            // Off line, a proxy's error, out of disk, or asked to end: no file of this run can do
            // better, and none of them is to blame.
            JulgarFalhaDownload(e, sinc, marca.arquivo, gerenciadorBD);
            // The failed row takes no part in the pipeline, so nothing is handed to the other
            // thread for it.
            continue;
        }
        // The previous report is collected before the next one is handed over, so at most one
        // report is in flight at a time.
        colher();
        // The file is whole on disk but neither marked nor reported: its row stays pending and the
        // next run does it again, as if this run had stopped before it.
        if (Parar())
            break;
        // emCurso owns the report object. The task only holds a raw pointer to it, which stays
        // valid until colher has waited for the task.
        std::unique_ptr<TEnvioExecutado> envio = objSincExecBase->PrepararInformarExecutado(sinc);
        TEnvioExecutado* const aEnviar = envio.get();
        emCurso.emplace(TRelatoEmCurso{std::move(marca), std::move(envio)});
        relator.Entregar([aEnviar] { aEnviar->Enviar(); });
    }
    // After the loop, the last report is collected and every pending mark is written. Then the
    // list is reloaded and the request time is noted, so SolicitarAtualizacaoSeDevida waits out
    // the interval from here.
    colher();
    GravarMarcas(gerenciadorBD);
    if (trabalhou) {
        SolicitarAtualizacaoListaAudios();
        msUltimaSolicitacaoAtualizacaoLista = relogio();
    }
}

void TObjSincronizacaoFila::ConcluirExecutado(TMarcaPendente marca, TEnvioExecutado& envio,
                                              const std::exception_ptr& falhaEnvio,
                                              TBDConexao& gerenciadorBD) {
    try {
        // A failed send is raised again here, so it goes through the same catch as a failure in
        // Concluir.
        if (falhaEnvio)
            std::rethrow_exception(falhaEnvio);
        envio.Concluir(gerenciadorBD);
        // executado becomes true only when both halves went well. Only then does GravarMarcas
        // record the activity and close the row.
        marca.executado = true;
    } catch (const std::exception& e) {
        // The file is good: it is made available all the same, and the row's failure judged.
        const int sinc = marca.sinc;
        const QString arquivo = marca.arquivo;
        // The mark still goes in, unexecuted, so the file is made available. Writing the marks at
        // once puts that, and everything before it, in the database before the row's failure is
        // judged.
        AdiarMarcas(std::move(marca), gerenciadorBD);
        GravarMarcas(gerenciadorBD);
        oLog->GravarLog(QStringLiteral("BaixarArquivos2=>") + QString::number(sinc) + QStringLiteral("=>") +
                        Descrever(e));
        JulgarFalhaDownload(e, sinc, arquivo, gerenciadorBD);
        return;
    }
    AdiarMarcas(std::move(marca), gerenciadorBD);
    // Only a complete report may cause a throttled list reload.
    SolicitarAtualizacaoSeDevida(gerenciadorBD);
}

void TObjSincronizacaoFila::AdiarMarcas(TMarcaPendente marca, TBDConexao& gerenciadorBD) {
    // The batch's age is measured from its first mark.
    if (marcasPendentes.empty())
        msPrimeiraMarcaPendente = relogio();
    marcasPendentes.push_back(std::move(marca));
    // The batch is written when it reaches constArquivosPorLoteMarcas marks or constMsLoteMarcas
    // of age. The age is checked only when a mark is added; the loops' closing calls flush the
    // rest.
    if (int(marcasPendentes.size()) >= constArquivosPorLoteMarcas ||
        relogio() - msPrimeiraMarcaPendente >= constMsLoteMarcas)
        GravarMarcas(gerenciadorBD);
}

void TObjSincronizacaoFila::GravarMarcas(TBDConexao& gerenciadorBD) {
    if (marcasPendentes.empty())
        return;
    // The list is taken out before writing, so marks added during a failure's handling start a new
    // batch. clear() leaves the moved-from vector empty.
    const std::vector<TMarcaPendente> marcas = std::move(marcasPendentes);
    marcasPendentes.clear();
    try {
        TBDTransacao transacao(gerenciadorBD);
        for (const TMarcaPendente& m : marcas) {
            objSincExecBase->MarcarDisponivel(m.chave, m.tamanho, gerenciadorBD);
            if (m.executado) {
                objSincExecBase->RegistrarExecutado(m.tipoOperacao, m.chave, m.aux1, gerenciadorBD);
                MarcarConcluidoSincronizacao(m.sinc, gerenciadorBD);
            }
        }
        // All marks of the batch commit together.
        transacao.Commit();
        return;
    } catch (const std::exception& e) {
        oLog->GravarLog(QStringLiteral("GravarMarcas=>") + Descrever(e));
    }
    // After a failed batch, each mark is tried in its own transaction, so one bad row does not
    // lose the others.
    for (const TMarcaPendente& m : marcas)
        GravarMarca(m, gerenciadorBD);
}

// Writes one mark in its own transaction. A failure is judged as a failure of that row's download,
// and an error while judging is only logged, so the other marks are still tried.
void TObjSincronizacaoFila::GravarMarca(const TMarcaPendente& m, TBDConexao& gerenciadorBD) {
    try {
        TBDTransacao transacao(gerenciadorBD);
        objSincExecBase->MarcarDisponivel(m.chave, m.tamanho, gerenciadorBD);
        if (m.executado) {
            objSincExecBase->RegistrarExecutado(m.tipoOperacao, m.chave, m.aux1, gerenciadorBD);
            MarcarConcluidoSincronizacao(m.sinc, gerenciadorBD);
        }
        transacao.Commit();
    } catch (const std::exception& e) {
        oLog->GravarLog(QStringLiteral("BaixarArquivos2=>") + QString::number(m.sinc) + QStringLiteral("=>") +
                        Descrever(e));
        try {
            JulgarFalhaDownload(e, m.sinc, m.arquivo, gerenciadorBD);
        } catch (const std::exception& e2) {
            oLog->GravarLog(QStringLiteral("BaixarArquivos2=>") + QString::number(m.sinc) +
                            QStringLiteral("=>") + Descrever(e2));
        }
    }
}

void TObjSincronizacaoFila::BaixarArquivosAvulsos(TBDConexao& gerenciadorBD) {
    // Rows given up are left out here, although the pending list that the file synchronization
    // reads includes them.
    const auto tabela = Consultar(
        {QStringLiteral(
             "select cd_chave, dc_hash, dc_link_download, nm_arquivo_relativo, qt_tentantivas, cd_aux_1"),
         QStringLiteral("from tb_download_avulso"),
         QStringLiteral("where cd_player = :cd_player and cd_tipo_download = :cd_tipo_download"),
         QStringLiteral("and id_erro = 0 and id_concluido = 0"),
         QStringLiteral("order by cd_player, cd_tipo_download, coalesce(dt_ultima_falha, ''), cd_chave")},
        gerenciadorBD);
    bool baixou = false;
    for (const TBDLinha& linha : *tabela) {
        if (Parar())
            break;
        const int chave = linha["cd_chave"].AsInteger();
        try {
            const QString caminho = CaminhoArquivo(linha["nm_arquivo_relativo"].AsString());
            objBaixarArquivo->BaixarArquivo(linha["dc_link_download"].AsString(), linha["dc_hash"].AsString(),
                                            gerenciadorBD, caminho);
            // A one-off file is made available right away, outside any batch, before its row is
            // deleted.
            objSincExecBase->MarcarDisponivel(chave, TAuxFuncs::ObterTamanhoArquivo(caminho), gerenciadorBD);
            SolicitarAtualizacaoSeDevida(gerenciadorBD);
        } catch (const std::exception& e) {
            oLog->GravarLog(QStringLiteral("BaixarArquivos1=>") + QString::number(chave) +
                            QStringLiteral("=>") + Descrever(e));
            // A stamped or stopping failure leaves the row as it was; only the entry's own
            // failures count an attempt and may warn.
            if (Julgar(e, QStringLiteral("tb_download_avulso"), QStringLiteral("cd_chave"), chave,
                       gerenciadorBD) != TClasseFalha::cfPropria)
                continue;
            MarcarErroAvulso(chave, gerenciadorBD);
            AvisarDesistencia(QStringLiteral("tb_download_avulso"), QStringLiteral("cd_chave"), chave,
                              linha["nm_arquivo_relativo"].AsString(), gerenciadorBD);
            continue;
        }
        try {
            MarcarConcluidoAvulso(chave, gerenciadorBD);
            baixou = true;
        } catch (const std::exception& e) {
            oLog->GravarLog(QStringLiteral("BaixarArquivos2=>") + QString::number(chave) +
                            QStringLiteral("=>") + Descrever(e));
            // The file is already available; a failure to delete the row only counts an attempt
            // when it is the entry's own.
            if (Julgar(e, QStringLiteral("tb_download_avulso"), QStringLiteral("cd_chave"), chave,
                       gerenciadorBD) == TClasseFalha::cfPropria)
                MarcarErroAvulso(chave, gerenciadorBD);
        }
    }
    // The list is reloaded, and its time noted, only when at least one one-off row was closed.
    if (baixou) {
        SolicitarAtualizacaoListaAudios();
        msUltimaSolicitacaoAtualizacaoLista = relogio();
    }
}

std::unique_ptr<TFDMemTable>
TObjSincronizacaoFila::TrazerRelacaoOperacoesPendentesDownload(TSincTipoDownload tipoDownload,
                                                               TBDConexao& gerenciadorBD) {
    // Returns the newest download row of each item and compilation that is not done, including
    // rows given up. The player is read from the session, not from a member.
    TFDQuery q(QStringLiteral("select d.cd_tipo_operacao, d.cd_chave, d.cd_aux_1, d.nm_arquivo_relativo"));
    q.Add(QStringLiteral("from tb_download_sinc d"));
    q.Add(QStringLiteral(
        "join (select cd_chave, cd_aux_1, max(cd_sincronizacao) cd_maior from tb_download_sinc"));
    q.Add(QStringLiteral("      where cd_player = :cd_player and cd_tipo_download = :cd_tipo_download"));
    q.Add(QStringLiteral("      and cd_tipo_operacao = 1 and id_concluido = 0"));
    q.Add(QStringLiteral("      group by cd_chave, cd_aux_1) u"));
    // Equality on cd_aux_1: rows without a compilation never match.
    q.Add(QStringLiteral("  on u.cd_chave = d.cd_chave and u.cd_aux_1 = d.cd_aux_1 and u.cd_maior = "
                         "d.cd_sincronizacao"));
    q.Add(QStringLiteral("where d.cd_player = :cd_player and d.cd_tipo_download = :cd_tipo_download"));
    q.Add(QStringLiteral("order by d.cd_aux_1, d.cd_chave"));
    q.Param(QStringLiteral("cd_player"),
            CodigoPlayerSessaoObrigatorio(QStringLiteral("TObjSincronizacaoFila")))
        .Param(QStringLiteral("cd_tipo_download"), int(tipoDownload));
    return gerenciadorBD.ObterMMTable(q);
}
