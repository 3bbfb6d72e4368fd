/*
 * Builds and upgrades the SQLite schema by running numbered step objects in ascending order. Each
 * step runs in one transaction together with its bookkeeping row in tb_versao_bd.
 * VerificarVersaoBD is the entry point: it settles rows left unconcluded, reads the highest
 * recorded step, runs the missing steps through AtualizarBD and then adds indexes. To judge
 * whether an interrupted step's work is present, PassoAplicado compares the real schema, read by
 * LerEsquema, with the schemas the steps build in a private in-memory database. For that, the
 * steps' statements are captured instead of executed, switched by a thread-local pointer that
 * TBDVersaoBase::Executar checks on every statement.
 */
#include "TBDVersao.h"

#include <QStringList>

#include "TAuxFuncs.h"
#include "TBDConexao.h"
#include "TLogging.h"
#include "TSQLiteHandle.h"
#include "versoes/TBDVersoes.h"

namespace {
// While set, the steps' statements are collected instead of run (to build a step's schema apart).
thread_local QStringList* comandosCapturados = nullptr;

QString Aspas(const QString& nome) {
    return QLatin1Char('"') + QString(nome).replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
           QLatin1Char('"');
}

// Encodes one column as name|type|notnull|default|pk, with the type lower-cased so that INTEGER
// and integer count as the same column. LerEsquema and TEsboco::Esquema both build entries with
// this, and PassoAplicado compares their sets entry by entry, so both must pass the same fields in
// the same order.
QString Coluna(const QString& nome, const QString& tipo, const QString& naoNulo, const QString& padrao,
               const QString& chave) {
    return nome + QLatin1Char('|') + tipo.toLower() + QLatin1Char('|') + naoNulo + QLatin1Char('|') + padrao +
           QLatin1Char('|') + chave;
}

// User tables only: the LIKE pattern drops SQLite's internal tables such as sqlite_sequence. The
// names are ordered by name.
const QString constTabelasEsquema = QStringLiteral(
    "select name from sqlite_master where type = 'table' and name not like 'sqlite%' order by name");

// A plain database in memory, for the schema of a sequence of steps.
class TEsboco {
public:
    TEsboco() {
        const int rc = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        if (rc != SQLITE_OK)
            bdsqlite::LancarErro(db, rc, QStringLiteral("Esquema em memória"));
    }
    ~TEsboco() { sqlite3_close(db); }
    // Copying is deleted because the object owns the raw handle: two copies would each close it in
    // their destructors.
    TEsboco(const TEsboco&) = delete;
    TEsboco& operator=(const TEsboco&) = delete;

    void Executar(const QString& sql) {
        char* erro = nullptr;
        // sqlite3_exec runs every statement in the text in turn, so a captured command holding
        // several statements is applied whole. The error text it allocates is freed at once,
        // because the failure is reported from the handle and the return code instead.
        const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &erro);
        sqlite3_free(erro);
        if (rc != SQLITE_OK)
            bdsqlite::LancarErro(db, rc, QStringLiteral("Esquema em memória"));
    }
    std::vector<QStringList> Linhas(const QString& sql) {
        sqlite3_stmt* st = nullptr;
        const int rc = sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr);
        if (rc != SQLITE_OK)
            bdsqlite::LancarErro(db, rc, QStringLiteral("Esquema em memória"));
        std::vector<QStringList> linhas;
        // Each cell is read as text, so integers such as notnull and pk come out as "0" or "1",
        // and a NULL default becomes a null QString; this is the text form that LerEsquema's
        // entries must match.
        while (sqlite3_step(st) == SQLITE_ROW) {
            QStringList l;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
                l << (t ? QString::fromUtf8(t) : QString());
            }
            linhas.push_back(l);
        }
        sqlite3_finalize(st);
        return linhas;
    }
    TBDVersao::TEsquema Esquema() {
        TBDVersao::TEsquema r;
        for (const QStringList& t : Linhas(constTabelasEsquema)) {
            r.insert(QStringLiteral("T:") + t[0]);
            // cid, name, type, notnull, dflt_value, pk
            for (const QStringList& c : Linhas(QStringLiteral("pragma table_info(%1)").arg(Aspas(t[0]))))
                r.insert(QStringLiteral("C:") + t[0] + QLatin1Char(':') +
                         Coluna(c[1], c[2], c[3], c[4], c[5]));
        }
        return r;
    }

private:
    sqlite3* db = nullptr;
};
} // namespace

// While EsquemaAte has set the thread-local pointer, a step's statement is only recorded for the
// in-memory sketch and never reaches the real connection. Because the pointer is thread-local, a
// capture on one thread leaves steps run by other threads untouched.
void TBDVersaoBase::Executar(const QString& sql) {
    if (comandosCapturados) {
        comandosCapturados->append(sql);
        return;
    }
    gerenciadorBD.ExecutarSql(TFDQuery(sql));
}

// Rebuilds the step list from scratch, so repeated calls (AtualizarBD and EsquemaAte both make
// them) never duplicate steps. The list must stay in ascending code order: AtualizarBD applies
// steps in list order, and EsquemaAte stops at the first code above its limit. A step whose code
// exceeds codigoVersaoAtual is skipped by AtualizarBD under its default limit.
void TBDVersao::InicializarParaAtualizar(TBDConexao& gerenciadorBD) {
    listaVersao.clear();
    listaVersao.push_back(std::make_unique<TBDVersao0000>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0001>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0002>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0003>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0004>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0005>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0006>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0007>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0008>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0009>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0010>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0011>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0012>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0013>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0014>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0015>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0016>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0017>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0018>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0019>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0020>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0021>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0022>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0023>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0024>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0025>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0026>(gerenciadorBD));
}

void TBDVersao::VerificarVersaoBD(TBDConexao& gerenciadorBD) {
    TFDQuery existe(QStringLiteral(
        "select count(*) qt_reg from sqlite_master where type = 'table' and name = 'tb_versao_bd'"));
    // Without tb_versao_bd the file is treated as new, and every step from 0 up is run. Step 0
    // writes no row (see RegistrarInicioAtualizacao).
    if (gerenciadorBD.ObterValor(existe).AsInteger() == 0) {
        AtualizarBD(-1, gerenciadorBD);
        CriarIndices(gerenciadorBD);
        return;
    }
    // This runs before the maximum is read, so a row deleted here no longer counts and its step
    // falls inside the range run below. Example: rows 1 to 12 are concluded and 13 was begun but
    // not applied; 13 is deleted, the maximum reads 12, and step 13 runs again.
    ResolverInterrompidos(gerenciadorBD);

    // coalesce turns an empty table into 0, so in that case steps from 1 up are run.
    const int maximo =
        gerenciadorBD
            .ObterValor(
                TFDQuery(QStringLiteral("select coalesce(max(cd_versao), 0) cd_versao from tb_versao_bd")))
            .AsInteger();
    if (maximo < codigoVersaoAtual) {
        AtualizarBD(maximo, gerenciadorBD);
    } else if (maximo == codigoVersaoAtual) {
        // The current step already has a row. If that row records an error, it is deleted, and
        // AtualizarBD(codigoVersaoAtual - 1) reruns only that last step, since every lower code is
        // skipped.
        if (ReaplicarComErr(codigoVersaoAtual, gerenciadorBD))
            AtualizarBD(codigoVersaoAtual - 1, gerenciadorBD);
    } else {
        // Written by a newer program: left exactly as it is.
        if (oLog)
            oLog->GravarLog(TTipoLog::tlErro,
                            QStringLiteral("TBDVersao.VerificarVersaoBD => Banco de dados de versão mais "
                                           "nova que a do programa; nada foi alterado"),
                            {QString::number(maximo), QString::number(codigoVersaoAtual)});
        // Returning here also skips CriarIndices, so a newer file gets no indexes from this
        // program.
        return;
    }
    // Reached after both the upgrade path and the path where nothing ran; each index uses if not
    // exists, so repeating it is harmless.
    CriarIndices(gerenciadorBD);
}

void TBDVersao::AtualizarBD(int codigoBancoAtual, TBDConexao& gerenciadorBD, int codigoVersaoFinal) {
    InicializarParaAtualizar(gerenciadorBD);
    for (const auto& versao : listaVersao) {
        const int codigo = versao->CodigoVersao();
        // Example: with codigoBancoAtual 20 and the default final 26, steps 21 to 26 run; with -1,
        // step 0 is included.
        if (codigo <= codigoBancoAtual || codigo > codigoVersaoFinal)
            continue;
        try {
            // The work and its row, one commit: a kill leaves the database before or after the step.
            TBDTransacao transacao(gerenciadorBD); // rolls back when anything raises
            RegistrarInicioAtualizacao(codigo, gerenciadorBD);
            versao->Atualizar();
            // Because the hook runs inside the transaction, anything it raises rolls back the
            // step's work along with its row.
            AntesDeConcluirPasso(codigo);
            FinalizarAtualizacamSemErro(codigo, gerenciadorBD);
            transacao.Commit();
        } catch (const std::exception& E) {
            // C++ destroys transacao when control leaves the try block, before this handler runs.
            // The rollback is therefore finished before the failure row is written in a
            // transaction of its own.
            const QString texto = NomeClasseExcecao(E) + QStringLiteral(" => ") + MensagemExcecao(E);
            // The step's row went with the rollback: it is written again, marked failed, with the
            // error log (a failure of this bookkeeping propagates as it is).
            {
                TBDTransacao registro(gerenciadorBD);
                RegistrarInicioAtualizacao(codigo, gerenciadorBD);
                FinalizarAtualizacaoComErro(codigo, texto, gerenciadorBD);
                registro.Commit();
            }
            // The step's code is prefixed to the message, as in "7 => " followed by the exception
            // class and text. Later steps are not attempted.
            throw EBDError(QString::number(codigo) + QStringLiteral(" => ") + texto);
        }
    }
}

void TBDVersao::ResolverInterrompidos(TBDConexao& gerenciadorBD) {
    // Only rows up to codigoVersaoAtual are considered, so unconcluded rows of steps this program
    // does not know are left alone. Failed steps never appear here, because
    // FinalizarAtualizacaoComErro also sets id_concluido to 1.
    TFDQuery q(QStringLiteral("select cd_versao from tb_versao_bd where id_concluido = 0 and cd_versao <= "
                              ":cd_versao order by cd_versao"));
    q.Param(QStringLiteral("cd_versao"), codigoVersaoAtual);
    const auto tabela = gerenciadorBD.ObterMMTable(q);
    for (const TBDLinha& linha : *tabela) {
        const int codigo = linha[0].AsInteger();
        // Each check rebuilds listaVersao and two in-memory schemas (see PassoAplicado). That is
        // why this runs before AtualizarBD starts iterating the list.
        const TPresenca presenca = PassoAplicado(codigo, gerenciadorBD);
        if (presenca == TPresenca::tpAplicado) {
            // Killed between the step's commit and its "finished" row: the work is there.
            FinalizarAtualizacamSemErro(codigo, gerenciadorBD);
            if (oLog)
                oLog->GravarLog(TTipoLog::tlAviso,
                                QStringLiteral("TBDVersao.VerificarVersaoBD => Atualização interrompida já "
                                               "estava aplicada"),
                                {QString::number(codigo)});
            continue;
        }
        // Killed before the step's commit (its transaction rolled back): it runs again.
        TFDQuery apagar(QStringLiteral("delete from tb_versao_bd where cd_versao = :cd_versao"));
        apagar.Param(QStringLiteral("cd_versao"), codigo);
        gerenciadorBD.ExecutarSql(apagar);
        if (oLog)
            oLog->GravarLog(presenca == TPresenca::tpNaoAplicado ? TTipoLog::tlAviso : TTipoLog::tlErro,
                            presenca == TPresenca::tpNaoAplicado
                                ? QStringLiteral("TBDVersao.VerificarVersaoBD => Atualização interrompida "
                                                 "será refeita")
                                : QStringLiteral("TBDVersao.VerificarVersaoBD => Atualização interrompida "
                                                 "com esquema desconhecido será refeita"),
                            {QString::number(codigo)});
    }
}

// Reads the real connection's schema in the same entry format as TEsboco::Esquema, so
// PassoAplicado can compare the sets directly. A NULL default reads as "" through AsString.
TBDVersao::TEsquema TBDVersao::LerEsquema(TBDConexao& gerenciadorBD) {
    TEsquema r;
    const auto tabelas = gerenciadorBD.ObterMMTable(TFDQuery(constTabelasEsquema));
    for (const TBDLinha& t : *tabelas) {
        const QString nome = t[0].AsString();
        r.insert(QStringLiteral("T:") + nome);
        const auto colunas =
            gerenciadorBD.ObterMMTable(TFDQuery(QStringLiteral("pragma table_info(%1)").arg(Aspas(nome))));
        for (const TBDLinha& c : *colunas)
            r.insert(QStringLiteral("C:") + nome + QLatin1Char(':') +
                     Coluna(c["name"].AsString(), c["type"].AsString(), c["notnull"].AsString(),
                            c["dflt_value"].AsString(), c["pk"].AsString()));
    }
    return r;
}

// Replays steps 0 to codigo on a fresh in-memory database: each step's Atualizar runs with its
// statements captured, then the captured list is executed between BEGIN and COMMIT. With codigo
// -1, the loop stops at step 0 and the schema is empty. It replaces listaVersao, so it must not be
// called while AtualizarBD iterates that list.
TBDVersao::TEsquema TBDVersao::EsquemaAte(int codigo, TBDConexao& gerenciadorBD) {
    InicializarParaAtualizar(gerenciadorBD);
    TEsboco esboco;
    for (const auto& versao : listaVersao) {
        if (versao->CodigoVersao() > codigo)
            break;
        QStringList comandos;
        comandosCapturados = &comandos;
        try {
            versao->Atualizar();
        } catch (...) {
            // The pointer is cleared before rethrowing, so later Executar calls do not append to
            // this local list after it is gone.
            comandosCapturados = nullptr;
            throw;
        }
        comandosCapturados = nullptr;
        esboco.Executar(QStringLiteral("BEGIN"));
        for (const QString& c : comandos)
            esboco.Executar(c);
        esboco.Executar(QStringLiteral("COMMIT"));
    }
    return esboco.Esquema();
}

// Only the difference between the step's before and after schemas is checked; entries the step
// does not touch are ignored.
TBDVersao::TPresenca TBDVersao::PassoAplicado(int codigo, TBDConexao& gerenciadorBD) {
    const TEsquema real = LerEsquema(gerenciadorBD);
    const TEsquema antes = EsquemaAte(codigo - 1, gerenciadorBD);
    const TEsquema depois = EsquemaAte(codigo, gerenciadorBD);
    // What the step adds must all be there (and what it removes gone), or none of it.
    bool tudoDepois = true, nadaDepois = true, tudoAntes = true;
    // For each entry the step adds, finding it in the file clears nadaDepois and missing it clears
    // tudoDepois. For each entry the step removes, finding it still present clears tudoDepois and
    // finding it gone clears tudoAntes. Example: if a step adds one column that is absent from the
    // file, only tudoDepois is false, giving tpNaoAplicado. If a step adds two columns and only
    // one is present, both tudoDepois and nadaDepois are false, giving tpIndefinido.
    for (const QString& e : depois)
        if (!antes.count(e)) {
            (real.count(e) ? nadaDepois : tudoDepois) = false;
        }
    for (const QString& e : antes)
        if (!depois.count(e)) {
            if (real.count(e))
                tudoDepois = false;
            else
                tudoAntes = false;
        }
    // A step that changes no table or column leaves nothing to compare and counts as applied.
    if (tudoDepois)
        return TPresenca::tpAplicado;
    if (nadaDepois && tudoAntes)
        return TPresenca::tpNaoAplicado;
    return TPresenca::tpIndefinido;
}

// Step 0 gets no row, here or in the two finishing methods. The row starts with id_concluido 0,
// which is what ResolverInterrompidos looks for; datetime('now') gives SQLite's UTC time.
void TBDVersao::RegistrarInicioAtualizacao(int codigo, TBDConexao& gerenciadorBD) {
    if (codigo == 0)
        return;
    TFDQuery q(QStringLiteral(
        "insert into tb_versao_bd (cd_versao, cd_versao_app, dt_inicio_atualizacao, id_concluido, id_erro)"));
    q.Add(QStringLiteral("values (:cd_versao, :cd_versao_app, datetime('now'), 0, 0)"));
    q.Param(QStringLiteral("cd_versao"), codigo)
        .Param(QStringLiteral("cd_versao_app"), TAuxFuncs::ObterVersaoExe());
    gerenciadorBD.ExecutarSql(q);
}

void TBDVersao::FinalizarAtualizacamSemErro(int codigo, TBDConexao& gerenciadorBD) {
    if (codigo == 0)
        return;
    TFDQuery q(
        QStringLiteral("update tb_versao_bd set dt_fim_atualizacao = datetime('now'), id_concluido = 1"));
    q.Add(QStringLiteral("where cd_versao = :cd_versao"));
    q.Param(QStringLiteral("cd_versao"), codigo);
    gerenciadorBD.ExecutarSql(q);
}

void TBDVersao::FinalizarAtualizacaoComErro(int codigo, const QString& mensagem, TBDConexao& gerenciadorBD) {
    if (codigo == 0)
        return;
    // id_concluido is set to 1 along with id_erro, so a failed step is never taken for an
    // interrupted one; ReaplicarComErr handles it instead.
    TFDQuery q(
        QStringLiteral("update tb_versao_bd set dt_fim_atualizacao = datetime('now'), id_concluido = 1,"));
    q.Add(QStringLiteral("id_erro = 1, dc_mensagem_erro = :dc_mensagem_erro"));
    q.Add(QStringLiteral("where cd_versao = :cd_versao"));
    q.Param(QStringLiteral("dc_mensagem_erro"), mensagem).Param(QStringLiteral("cd_versao"), codigo);
    gerenciadorBD.ExecutarSql(q);

    // The error is also written to tb_versao_erro_log, which keeps it after the tb_versao_bd row
    // is deleted for a rerun.
    TFDQuery log(QStringLiteral(
        "insert into tb_versao_erro_log (cd_versao, cd_versao_app, dt_erro, dc_mensagem_erro)"));
    log.Add(QStringLiteral("values (:cd_versao, :cd_versao_app, datetime('now'), :dc_mensagem_erro)"));
    log.Param(QStringLiteral("cd_versao"), codigo)
        .Param(QStringLiteral("cd_versao_app"), TAuxFuncs::ObterVersaoExe())
        .Param(QStringLiteral("dc_mensagem_erro"), mensagem);
    gerenciadorBD.ExecutarSql(log);
}

bool TBDVersao::ReaplicarComErr(int codigo, TBDConexao& gerenciadorBD) {
    TFDQuery q(QStringLiteral("select id_erro from tb_versao_bd where cd_versao = :cd_versao"));
    q.Param(QStringLiteral("cd_versao"), codigo);
    // Only a row whose id_erro reads true (a nonzero integer) asks for a rerun.
    if (!gerenciadorBD.ObterValor(q).AsBoolean())
        return false;
    TFDQuery apagar(QStringLiteral("delete from tb_versao_bd where cd_versao = :cd_versao"));
    apagar.Param(QStringLiteral("cd_versao"), codigo);
    // The row is deleted before returning true, so the rerun starts with no row for this code, as
    // a first run would.
    gerenciadorBD.ExecutarSql(apagar);
    return true;
}

void TBDVersao::CriarIndices(TBDConexao& gerenciadorBD) {
    struct Indice {
        const char* tabela;
        const char* comando;
    };
    // The next unplayed entry of a playlist is read on every draw.
    static const Indice indices[] = {
        {"tb_musica_playlist", "create index if not exists ix_musica_playlist_tocar on tb_musica_playlist "
                               "(cd_player, id_tocado, vl_ordem)"},
        {"tb_spot_playlist", "create index if not exists ix_spot_playlist_tocar on tb_spot_playlist "
                             "(cd_player, id_tocado, vl_ordem)"},
        // The music playlist's validation counts and its eligible set read these instead of the
        // wide catalogue rows.
        {"tb_musica", "create index if not exists ix_musica_disponivel on tb_musica (cd_player, id_status, "
                      "id_disponivel, cd_musica)"},
        {"tb_musica_coletanea", "create index if not exists ix_musica_coletanea_status on "
                                "tb_musica_coletanea (cd_player, cd_musica, cd_coletanea, id_status)"},
    };
    // Each index is created only when its table exists, so a schema lacking that table raises no
    // error; if not exists lets this loop run on every start.
    for (const Indice& i : indices) {
        TFDQuery existe(QStringLiteral(
            "select count(*) qt_reg from sqlite_master where type = 'table' and name = :nome"));
        existe.Param(QStringLiteral("nome"), QString::fromLatin1(i.tabela));
        if (gerenciadorBD.ObterValor(existe).AsInteger() > 0)
            gerenciadorBD.ExecutarSql(QString::fromLatin1(i.comando));
    }
}
