/*
 * Builds a plain copy of the database for support with its secrets removed. The live file is
 * copied byte for byte into a working file, which is opened with the source's encryption. There,
 * secret columns are emptied and other text passes through a masking SQL function, all in one
 * transaction. The cleaned rows are then exported to the destination, which must pass quick_check.
 * The TLimpeza is reached by the SQL function and the progress handler through SQLite's user-data
 * pointer, and the handle that holds them is closed before Gerar returns.
 */
#include "TBDCopiaLimpa.h"

#include <vector>

#include <QStringList>

#include "BDExcecoes.h"
#include "Excecoes.h"
#include "TBDConexao.h"
#include "TSQLiteHandle.h"

namespace {

// Quotes a name as an SQL identifier and doubles any embedded double quote. A table named my"t
// becomes "my""t", so names read from sqlite_master can be spliced into statements.
QString Identificador(QString nome) {
    nome.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + nome + QLatin1Char('"');
}

// ambiqa_mascarar(x): a text through TLimpeza::mascarar; anything else as it is.
void FuncaoMascarar(sqlite3_context* ctx, int, sqlite3_value** v) {
    // The TLimpeza arrives as the function's user data, given at registration in Gerar. Integers,
    // reals, blobs and null are returned unchanged.
    const auto* limpeza = static_cast<const TBDCopiaLimpa::TLimpeza*>(sqlite3_user_data(ctx));
    if (sqlite3_value_type(v[0]) != SQLITE_TEXT) {
        sqlite3_result_value(ctx, v[0]);
        return;
    }
    // sqlite3_value_bytes16 counts bytes, so a text of 5 UTF-16 units gives 10 and bytes / 2 gives
    // 5 QChars. fromRawData wraps SQLite's buffer, so texto is only read within this call.
    const auto* dados = static_cast<const QChar*>(sqlite3_value_text16(v[0]));
    const int bytes = sqlite3_value_bytes16(v[0]);
    try {
        const QString texto = QString::fromRawData(dados, bytes / 2);
        const QString mascarado = limpeza->mascarar(texto);
        // Returning the original value when nothing changed keeps "ambiqa_mascarar(x) is not x" in
        // Limpar false for clean rows. SQLITE_TRANSIENT makes SQLite copy the masked text before
        // the local QString is destroyed.
        if (mascarado == texto)
            sqlite3_result_value(ctx, v[0]);
        else
            sqlite3_result_text16(ctx, mascarado.utf16(), int(mascarado.size() * 2), SQLITE_TRANSIENT);
    } catch (const std::exception& e) {
        // An exception from mascarar must not cross into SQLite's C code. It becomes an SQL error
        // carrying its message, which fails the running update and so the transaction in Gerar.
        sqlite3_result_error(ctx, MensagemExcecao(e).toUtf8().constData(), -1);
    }
}

// Run every 1000 virtual machine steps. A nonzero result makes SQLite interrupt the running
// statement, so cancelar returning true ends Gerar with an error. Without cancelar it never
// interrupts.
int Progresso(void* dados) {
    const auto* limpeza = static_cast<const TBDCopiaLimpa::TLimpeza*>(dados);
    return limpeza->cancelar && limpeza->cancelar() ? 1 : 0;
}

struct TColuna {
    QString nome;
    QString tipo;
    bool naoNulo = false;
    bool chave = false;
};

// The rows of a statement without parameters, one callback per row.
template <typename F> void Consultar(sqlite3* db, const QString& sql, F&& linha) {
    sqlite3_stmt* st = nullptr;
    const QByteArray texto = sql.toUtf8();
    if (const int rc = sqlite3_prepare_v2(db, texto.constData(), int(texto.size()), &st, nullptr);
        rc != SQLITE_OK)
        bdsqlite::LancarErro(db, rc, sql);
    bdsqlite::TComandoPreparado dono(st);
    for (;;) {
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_DONE)
            return;
        if (rc != SQLITE_ROW)
            bdsqlite::LancarErro(db, rc, sql);
        linha(st);
    }
}

// A null column gives an empty QString. The length is bytes16 / 2, as in FuncaoMascarar.
QString Texto(sqlite3_stmt* st, int coluna) {
    const auto* p = static_cast<const QChar*>(sqlite3_column_text16(st, coluna));
    return p ? QString(p, sqlite3_column_bytes16(st, coluna) / 2) : QString();
}

// A column is masked when its declared type contains CHAR, CLOB or TEXT in any case, or when it
// has no declared type. VARCHAR(40) counts; INTEGER and BLOB do not.
bool ColunaDeTexto(const QString& tipo) {
    const QString t = tipo.toUpper();
    return t.isEmpty() || t.contains(QLatin1String("CHAR")) || t.contains(QLatin1String("CLOB")) ||
           t.contains(QLatin1String("TEXT"));
}

struct TTabela {
    QString nome;
    std::vector<TColuna> colunas;
};

// Makes two passes over every table whose name does not start with sqlite_. The first pass
// collects the column lists and the distinct non-null values of secret columns. The second
// rewrites each table. Primary key columns are neither emptied nor masked.
void Limpar(sqlite3* db, bdsqlite::THandle& h, const TBDCopiaLimpa::TLimpeza& limpeza) {
    std::vector<TTabela> tabelas;
    Consultar(
        db,
        QStringLiteral("select name from sqlite_master where type = 'table' and name not like 'sqlite_%'"),
        [&](sqlite3_stmt* st) {
            tabelas.push_back({Texto(st, 0), {}});
        });
    // A column is secret only when it is not a key, colunaSecreta is set and colunaSecreta accepts
    // the name. Without colunaSecreta nothing is emptied.
    auto secreta = [&](const TColuna& c) {
        return !c.chave && limpeza.colunaSecreta && limpeza.colunaSecreta(c.nome);
    };
    // First every secret value, so that the masking of any table knows all of them.
    QStringList segredos;
    for (TTabela& t : tabelas) {
        Consultar(db, QStringLiteral("pragma table_info(%1)").arg(Identificador(t.nome)),
                  [&](sqlite3_stmt* st) {
                      // Each table_info row is (cid, name, type, notnull, dflt_value, pk). pk is
                      // the column's position in the primary key, so nonzero means the column is
                      // part of the key.
                      t.colunas.push_back({Texto(st, 1), Texto(st, 2), sqlite3_column_int(st, 3) != 0,
                                           sqlite3_column_int(st, 5) != 0});
                  });
        for (const TColuna& c : t.colunas)
            if (secreta(c))
                Consultar(db,
                          QStringLiteral("select distinct %1 from %2 where %1 is not null")
                              .arg(Identificador(c.nome), Identificador(t.nome)),
                          [&](sqlite3_stmt* st) { segredos << Texto(st, 0); });
    }
    if (limpeza.segredosEncontrados)
        limpeza.segredosEncontrados(segredos);

    for (const TTabela& t : tabelas) {
        QStringList apagar, mascarar, diferentes;
        for (const TColuna& c : t.colunas) {
            if (c.chave)
                continue;
            const QString id = Identificador(c.nome);
            if (secreta(c))
                apagar << id + (c.naoNulo ? QStringLiteral(" = ''") : QStringLiteral(" = null"));
            else if (limpeza.mascarar && ColunaDeTexto(c.tipo)) {
                // All text columns of a table go into one update. For columns a and b it reads:
                // set "a" = ambiqa_mascarar("a"), "b" = ambiqa_mascarar("b") where
                // ambiqa_mascarar("a") is not "a" or ambiqa_mascarar("b") is not "b". Because "is
                // not" treats two nulls as equal, null values select no row.
                mascarar << QStringLiteral("%1 = ambiqa_mascarar(%1)").arg(id);
                diferentes << QStringLiteral("ambiqa_mascarar(%1) is not %1").arg(id);
            }
        }
        const QString tabela = Identificador(t.nome);
        if (!apagar.isEmpty())
            h.Exec(QStringLiteral("update %1 set %2").arg(tabela, apagar.join(QStringLiteral(", "))));
        // Only rows that change are rewritten.
        if (!mascarar.isEmpty())
            h.Exec(QStringLiteral("update %1 set %2 where %3")
                       .arg(tabela, mascarar.join(QStringLiteral(", ")),
                            diferentes.join(QStringLiteral(" or "))));
    }
}

} // namespace

void TBDCopiaLimpa::Gerar(TBDConexao& origem, const QString& pastaTrabalho, const QString& destino,
                          const TLimpeza& limpeza) {
    // The working file's path. "tmp" becomes "tmp/BDLocal.copia", and a trailing slash is not
    // doubled.
    QString copia = pastaTrabalho;
    if (!copia.endsWith(QLatin1Char('/')))
        copia += QLatin1Char('/');
    copia += QStringLiteral("BDLocal.copia");
    struct TRemover {
        QString arquivo;
        ~TRemover() { bdsqlite::RemoverComDiario(arquivo); }
    } remover{copia};

    origem.CopiarArquivo(copia, limpeza.esperaMs, limpeza.cancelar);
    {
        bdsqlite::THandle h;
        // The copy holds the source's bytes as they are, so it is opened with the encryption flag
        // the source connection used.
        h.Abrir(copia, origem.Criptografado(), false);
        sqlite3* db = h.Db();
        // const_cast only because the C API takes a void pointer; neither callback writes through
        // it.
        sqlite3_progress_handler(db, 1000, Progresso, const_cast<TLimpeza*>(&limpeza));
        if (const int rc = sqlite3_create_function_v2(
                db, "ambiqa_mascarar", 1, SQLITE_UTF16 | SQLITE_DETERMINISTIC,
                const_cast<TLimpeza*>(&limpeza), FuncaoMascarar, nullptr, nullptr, nullptr);
            rc != SQLITE_OK)
            bdsqlite::LancarErro(db, rc, QStringLiteral("ambiqa_mascarar"));
        h.Exec(QStringLiteral("PRAGMA foreign_keys = OFF"));
        h.Exec(QStringLiteral("BEGIN"));
        try {
            Limpar(db, h, limpeza);
            h.Exec(QStringLiteral("COMMIT"));
        } catch (...) {
            // The rollback's own result is ignored, so the exception that reaches the caller is
            // the original one.
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
        // Built row by row from the cleaned copy: the old values are in no page of it.
        bdsqlite::ExportarPlano(h, destino);
    }
    bdsqlite::THandle conferir;
    // The exported file is opened without encryption. Any quick_check answer other than "ok", such
    // as a list of problems, is raised with that text.
    conferir.Abrir(destino, false, false);
    const QString verificacao = conferir.Texto(QStringLiteral("PRAGMA quick_check"));
    if (verificacao != QLatin1String("ok"))
        throw EDatabaseError(QStringLiteral("Cópia do banco inválida => ") + verificacao);
}
