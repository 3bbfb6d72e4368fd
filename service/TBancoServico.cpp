/*
 * Wraps one SQLite connection, opened in serialized (full mutex) mode. Every statement goes
 * through Consultar, which prepares it, binds positional parameters by their Qt type, steps
 * through the rows and returns each row as a map keyed by column name. Valor and Alterar build on
 * Consultar to return one value or a changed-row count. TTransacao is scoped: its constructor
 * begins an immediate transaction, and its destructor rolls it back unless Confirmar committed.
 */
#include "TBancoServico.h"

#include <sqlcipher/sqlite3.h>

#include <memory>

#include "TErroServico.h"

namespace {
// Finalizes the statement when it leaves scope, so it is freed even when binding or stepping
// throws.
struct TFinalizar {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using TComando = std::unique_ptr<sqlite3_stmt, TFinalizar>;
} // namespace

TBancoServico::TBancoServico(const QString& arquivo) {
    if (sqlite3_open_v2(arquivo.toUtf8().constData(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // sqlite3_open_v2 can return a handle even when it fails, and that handle must be closed.
        // The handle is null only when allocation failed.
        const QString msg = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("sem memória");
        sqlite3_close(db);
        db = nullptr;
        throw TErroServico(500, QStringLiteral("Não foi possível abrir o banco ") + arquivo +
                                    QStringLiteral(": ") + msg);
    }
    // Admin commands may run in a second process while the server serves.
    sqlite3_busy_timeout(db, 10000);
    // foreign_keys is a per-connection setting, so it has to be set on every open. WAL lets
    // readers continue while another process writes.
    ExecutarScript(
        QStringLiteral("pragma journal_mode = wal; pragma synchronous = normal; pragma foreign_keys = on;"));
}

TBancoServico::~TBancoServico() {
    if (db)
        sqlite3_close(db);
}

QString TBancoServico::Erro() const {
    return QString::fromUtf8(sqlite3_errmsg(db));
}

void TBancoServico::ExecutarScript(const QString& sql) {
    char* erro = nullptr;
    if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &erro) != SQLITE_OK) {
        const QString msg = QString::fromUtf8(erro ? erro : "?");
        sqlite3_free(erro);
        throw TErroServico(500, QStringLiteral("Erro no banco: ") + msg);
    }
}

// Parameters are bound 1-based, in order. Bool and integer types bind as int64 (true becomes 1),
// Double as a float, QByteArray as a blob, and everything else as the text from toString(). A NULL
// column becomes an invalid QVariant. If two columns share a name, the later one overwrites the
// earlier in the map.
QList<QVariantMap> TBancoServico::Consultar(const QString& sql, const QVariantList& params) {
    sqlite3_stmt* bruto = nullptr;
    const QByteArray texto = sql.toUtf8();
    if (sqlite3_prepare_v2(db, texto.constData(), int(texto.size()), &bruto, nullptr) != SQLITE_OK)
        throw TErroServico(500, QStringLiteral("Erro no banco: ") + Erro() + QStringLiteral(" => ") + sql);
    TComando cmd(bruto);
    for (int i = 0; i < params.size(); ++i) {
        const QVariant& v = params[i];
        int rc;
        if (v.isNull() || !v.isValid())
            rc = sqlite3_bind_null(bruto, i + 1);
        else if (v.typeId() == QMetaType::Bool || v.typeId() == QMetaType::Int ||
                 v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::UInt ||
                 v.typeId() == QMetaType::ULongLong)
            rc = sqlite3_bind_int64(bruto, i + 1, v.toLongLong());
        else if (v.typeId() == QMetaType::Double)
            rc = sqlite3_bind_double(bruto, i + 1, v.toDouble());
        else if (v.typeId() == QMetaType::QByteArray) {
            const QByteArray b = v.toByteArray();
            // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because b is destroyed
            // at the end of this block.
            rc = sqlite3_bind_blob64(bruto, i + 1, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT);
        } else {
            const QByteArray t = v.toString().toUtf8();
            rc = sqlite3_bind_text64(bruto, i + 1, t.constData(), sqlite3_uint64(t.size()), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
        }
        if (rc != SQLITE_OK)
            throw TErroServico(500, QStringLiteral("Erro no banco: ") + Erro());
    }
    QList<QVariantMap> linhas;
    for (;;) {
        const int rc = sqlite3_step(bruto);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW)
            throw TErroServico(500,
                               QStringLiteral("Erro no banco: ") + Erro() + QStringLiteral(" => ") + sql);
        QVariantMap linha;
        const int n = sqlite3_column_count(bruto);
        for (int c = 0; c < n; ++c) {
            const QString nome = QString::fromUtf8(sqlite3_column_name(bruto, c));
            switch (sqlite3_column_type(bruto, c)) {
            case SQLITE_INTEGER:
                linha.insert(nome, qlonglong(sqlite3_column_int64(bruto, c)));
                break;
            case SQLITE_FLOAT:
                linha.insert(nome, sqlite3_column_double(bruto, c));
                break;
            case SQLITE_TEXT:
                linha.insert(nome,
                             QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(bruto, c)),
                                               sqlite3_column_bytes(bruto, c)));
                break;
            case SQLITE_BLOB:
                linha.insert(nome, QByteArray(static_cast<const char*>(sqlite3_column_blob(bruto, c)),
                                              sqlite3_column_bytes(bruto, c)));
                break;
            default:
                linha.insert(nome, QVariant());
                break;
            }
        }
        linhas.append(linha);
    }
    return linhas;
}

// QVariantMap is ordered by key, so first() returns the column whose name sorts first, not the
// first column selected. This only matters for multi-column queries. An empty result gives an
// invalid QVariant.
QVariant TBancoServico::Valor(const QString& sql, const QVariantList& params) {
    const auto linhas = Consultar(sql, params);
    if (linhas.isEmpty() || linhas.first().isEmpty())
        return {};
    return linhas.first().first();
}

// sqlite3_changes counts rows touched by the most recent insert, update or delete on this
// connection.
qint64 TBancoServico::Alterar(const QString& sql, const QVariantList& params) {
    Consultar(sql, params);
    return sqlite3_changes(db);
}

qint64 TBancoServico::UltimoId() const {
    return sqlite3_last_insert_rowid(db);
}

// "begin immediate" takes the write lock at once, waiting up to the busy timeout, so a later write
// in the transaction cannot fail with a lock conflict.
TBancoServico::TTransacao::TTransacao(TBancoServico& banco) : bd(banco) {
    bd.ExecutarScript(QStringLiteral("begin immediate"));
}

// A destructor must not throw, so an error from rollback is swallowed.
TBancoServico::TTransacao::~TTransacao() {
    if (!confirmada) {
        try {
            bd.ExecutarScript(QStringLiteral("rollback"));
        } catch (...) {
        }
    }
}

// confirmada is set only after the commit succeeds. If commit throws, the destructor still
// attempts a rollback.
void TBancoServico::TTransacao::Confirmar() {
    bd.ExecutarScript(QStringLiteral("commit"));
    confirmada = true;
}
