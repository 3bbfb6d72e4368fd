// Database layer: open-and-upgrade of a new database and insert rates, encrypted against the same
// work on an unencrypted SQLCipher database in the same run; the layer against raw SQLite calls;
// and 4 KiB against the library's old 1 KiB cipher pages.
//   bench_db [rows]   (100000 by default)
#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include "Constantes.h"
#include "TBDConexao.h"
#include "TGlobais.h"
#include "TParametros.h"

namespace {

// Times one call of f on the monotonic steady clock and returns the elapsed wall time in seconds;
// callers divide row counts by it to get rates.
double Segundos(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Gives every row a distinct name with accented and non-ASCII characters, so each insert stores
// real Unicode text; for example, i = 7 yields "Música nº 7 d'Ávila – faixa".
QString Nome(int i) {
    return QStringLiteral("Música nº %1 d'Ávila – faixa").arg(i);
}

// A fresh program folder and a connection in the wanted form.
struct Banco {
    // Declared before bd, so the folder is created first and destroyed last: the connection closes
    // while its files still exist.
    QTemporaryDir pasta;
    std::unique_ptr<TBDConexao> bd;
    explicit Banco(bool cifrado) {
        // Folder and parameters are set before the TBDConexao is constructed on the next lines.
        // SetDebug gets the inverse of cifrado: an encrypted run passes false and a plain run
        // passes true.
        DefinirPastaExe(pasta.path());
        oParametros->GravarCriptografiaBDVerificada(false);
        oParametros->SetDebug(!cifrado);
        bd = std::make_unique<TBDConexao>();
        // The primary key on (cd_player, cd) makes every insert update an index as well. Callers
        // keep cd unique by passing their loop counter.
        bd->ExecutarSql(
            "create table tb_carga (cd_player int not null, cd int not null, nm varchar(250) not null, "
            "dt datetime not null, primary key (cd_player, cd))");
    }
};

// Builds and validates a brand-new database three times, each in its own empty temporary folder,
// and returns the median time.
double AbrirEAtualizar(bool cifrado) {
    std::vector<double> tempos;
    for (int i = 0; i < 3; ++i) {
        QTemporaryDir pasta;
        DefinirPastaExe(pasta.path());
        oParametros->GravarCriptografiaBDVerificada(false);
        oParametros->SetDebug(!cifrado);
        // Only constructing the connection and ValidarBancoDados are timed. Folder and parameter
        // setup stay outside the lambda.
        tempos.push_back(Segundos([] {
            TBDConexao bd;
            TBDConexao::ValidarBancoDados(bd);
        }));
    }
    // With three sorted times, index 1 is the median: {0.12, 0.09, 0.30} sorts to {0.09, 0.12,
    // 0.30} and yields 0.12, so one slow outlier does not count.
    std::sort(tempos.begin(), tempos.end());
    return tempos[1];
}

// Rows per second. Each commit waits for the disk, so the autocommit run stops after
// constSegundosMaximos and reports the rate of the rows it did.
constexpr double constSegundosMaximos = 60.0;

// Inserts n rows one statement at a time, either inside one TBDTransacao or each on its own. It
// returns rows per second. When feitas is given, it receives the number of rows done, which is
// below n if the time limit cut an autocommit run short.
double UmPorLinha(bool cifrado, int n, bool transacao, int* feitas = nullptr) {
    Banco b(cifrado);
    const QDateTime agora = QDateTime::currentDateTime();
    int i = 0;
    // i is captured by reference so the row count survives the lambda, and the rate divides the
    // rows actually written rather than n.
    const double s = Segundos([&] {
        std::unique_ptr<TBDTransacao> t;
        // The transaction exists only when requested. It is committed inside the timed lambda, so
        // the commit's cost is part of the figure.
        if (transacao)
            t = std::make_unique<TBDTransacao>(*b.bd);
        const auto inicio = std::chrono::steady_clock::now();
        // One query object is built before the loop; each row only rebinds its four parameters.
        TFDQuery q("insert into tb_carga (cd_player, cd, nm, dt) values (:cd_player, :cd, :nm, :dt)");
        for (; i < n; ++i) {
            q.Param("cd_player", 1).Param("cd", i).Param("nm", Nome(i)).Param("dt", agora);
            b.bd->ExecutarSql(q);
            // The clock is read only when the low six bits of i are all set (i = 63, 127, …), i.e.
            // once every 64 rows, and only in autocommit runs.
            if (!transacao && (i & 63) == 63 &&
                std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count() >
                    constSegundosMaximos) {
                // The break skips the loop's own ++i, so this counts the row just written:
                // stopping at index 127 leaves i = 128.
                ++i;
                break;
            }
        }
        if (t)
            t->Commit();
    });
    if (feitas)
        *feitas = i;
    // For example, 6400 rows in 60.5 s gives about 106 rows per second.
    return i / s;
}

// Feeds all n rows to TBDInsercaoLote, giving it the statement head and one row's placeholder
// group. Finalizar runs inside the timed lambda so the last rows are counted. Returns n over the
// elapsed seconds.
double Lotes(bool cifrado, int n) {
    Banco b(cifrado);
    const QDateTime agora = QDateTime::currentDateTime();
    return n / Segundos([&] {
               TBDInsercaoLote lote(*b.bd, "insert into tb_carga (cd_player, cd, nm, dt)", "(?, ?, ?, ?)");
               for (int i = 0; i < n; ++i)
                   lote.Adicionar({1, i, Nome(i), agora});
               lote.Finalizar();
           });
}

// The same rows through the C API with one reused statement: the floor for our layer.
double Bruto(int n, bool transacao) {
    // The database file sits in its own temporary folder, which is removed when the function
    // returns.
    QTemporaryDir pasta;
    const QByteArray arquivo = QFile::encodeName(pasta.filePath("bruto.db"));
    sqlite3* db = nullptr;
    sqlite3_open(arquivo.constData(), &db);
    // UTF-16 encoding is set before the table is created, because SQLite fixes a database's
    // encoding once its first table exists.
    sqlite3_exec(db,
                 "PRAGMA encoding = 'UTF-16'; PRAGMA synchronous = NORMAL; "
                 "create table tb_carga (cd_player int not null, cd int not null, nm varchar(250) not null, "
                 "dt datetime not null, primary key (cd_player, cd))",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "insert into tb_carga (cd_player, cd, nm, dt) values (?, ?, ?, ?)", -1, &st,
                       nullptr);
    // The date is formatted once, outside the timed part, and bound with SQLITE_STATIC, which
    // requires dt to outlive every step; it lives until the function returns.
    const QByteArray dt = QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss").toUtf8();
    const double s = Segundos([&] {
        if (transacao)
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int i = 0; i < n; ++i) {
            const QString nome = Nome(i);
            sqlite3_bind_int(st, 1, 1);
            sqlite3_bind_int(st, 2, i);
            // The byte length is twice the count of UTF-16 units. SQLITE_TRANSIENT makes SQLite
            // copy the text, because nome is destroyed at the end of each iteration.
            sqlite3_bind_text16(st, 3, nome.constData(), int(nome.size() * 2), SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 4, dt.constData(), int(dt.size()), SQLITE_STATIC);
            sqlite3_step(st);
            // The reset lets the same prepared statement run again with the next row's bindings.
            sqlite3_reset(st);
        }
        if (transacao)
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    });
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n / s;
}

// Encrypted file with the given cipher page size: insert in one transaction, then a full scan
// on a new connection. Returns {insert seconds, scan seconds}.
std::pair<double, double> Paginas(int pagina, int n) {
    // Each call uses a new temporary folder, so the 4096 and 1024 runs never share a file.
    QTemporaryDir pasta;
    const QByteArray arquivo = QFile::encodeName(pasta.filePath("pag.db"));
    const char* senha = "Kq7#wLm2Zp9!vTx4Rb8$nHc5Y";
    const QByteArray pragma =
        "PRAGMA cipher = 'aes-128-cbc'; PRAGMA cipher_page_size = " + QByteArray::number(pagina);
    auto abrir = [&] {
        sqlite3* db = nullptr;
        sqlite3_open(arquivo.constData(), &db);
        // The key is applied before any other statement, then the cipher settings, and then a
        // schema read so opening work happens inside abrir.
        sqlite3_key(db, senha, int(std::strlen(senha)));
        sqlite3_exec(db, pragma.constData(), nullptr, nullptr, nullptr);
        sqlite3_exec(db, "PRAGMA encoding = 'UTF-16'; select count(*) from sqlite_master", nullptr, nullptr,
                     nullptr);
        return db;
    };
    sqlite3* db = abrir();
    sqlite3_exec(db, "create table t (cd integer primary key, nm text)", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "insert into t (cd, nm) values (?, ?)", -1, &st, nullptr);
    const double inserir = Segundos([&] {
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int i = 0; i < n; ++i) {
            const QString nome = Nome(i);
            sqlite3_bind_int(st, 1, i);
            sqlite3_bind_text16(st, 2, nome.constData(), int(nome.size() * 2), SQLITE_TRANSIENT);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    });
    sqlite3_finalize(st);
    sqlite3_close(db);
    db = abrir(); // cold page cache
    // Summing every name's length forces each row's page to be read and decrypted on the freshly
    // opened connection.
    const double varrer =
        Segundos([&] { sqlite3_exec(db, "select sum(length(nm)) from t", nullptr, nullptr, nullptr); });
    sqlite3_close(db);
    return {inserir, varrer};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // A given count below 1000 is raised to 1000; a non-numeric argument makes atoi return 0,
    // which also becomes 1000. Without an argument the count is 100000.
    const int n = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 100000;
    QTemporaryDir base;
    DefinirPastaExe(base.path());
    // Globals are built over an ini in the base folder and stay alive until main returns, covering
    // every measurement.
    TGlobais globais(base.filePath("bench.ini"));

    std::printf("bench_db: %d rows per insert test (SQLCipher %s)\n", n, SQLITE_VERSION);

    // Each ratio divides encrypted by plain, so a value above 1 means the encrypted form is
    // slower.
    const double abrirCifrado = AbrirEAtualizar(true);
    const double abrirPlano = AbrirEAtualizar(false);
    std::printf(
        "open + upgrade to version 24, new database: encrypted %.1f ms, unencrypted %.1f ms, ratio %.2f\n",
        abrirCifrado * 1e3, abrirPlano * 1e3, abrirCifrado / abrirPlano);

    std::printf("%-44s %14s %14s %8s\n", "insert", "encrypted r/s", "plain r/s", "ratio");
    int feitasCifrado = 0, feitasPlano = 0;
    // Each call creates its own Banco, so encrypted and plain runs start from separate empty
    // tables.
    const double commitCifrado = UmPorLinha(true, n, false, &feitasCifrado);
    const double commitPlano = UmPorLinha(false, n, false, &feitasPlano);
    std::printf("%-44s %14.0f %14.0f %8.2f   (%d / %d rows in %.0f s at most)\n",
                "one statement per row (each commits)", commitCifrado, commitPlano,
                commitCifrado / commitPlano, feitasCifrado, feitasPlano, constSegundosMaximos);
    const double loteCifrado = Lotes(true, n);
    const double lotePlano = Lotes(false, n);
    std::printf("%-44s %14.0f %14.0f %8.2f\n", "multi-row statements of 100", loteCifrado, lotePlano,
                loteCifrado / lotePlano);
    const double transCifrado = UmPorLinha(true, n, true);
    const double transPlano = UmPorLinha(false, n, true);
    std::printf("%-44s %14.0f %14.0f %8.2f\n", "one statement per row, one transaction", transCifrado,
                transPlano, transCifrado / transPlano);

    // The plain one-transaction run is measured again instead of reusing transPlano, so the layer
    // and raw figures are taken back to back.
    const double camadaTransacao = UmPorLinha(false, n, true);
    const double brutoTransacao = Bruto(n, true);
    std::printf("layer vs raw C API (plain, one transaction): %.0f vs %.0f rows/s, ratio %.2f\n",
                camadaTransacao, brutoTransacao, camadaTransacao / brutoTransacao);

    // A ratio below 1 means 4096-byte pages are faster than 1024-byte pages.
    const auto p4 = Paginas(4096, n);
    const auto p1 = Paginas(1024, n);
    std::printf("cipher pages 4096 vs 1024: insert %.1f vs %.1f ms (ratio %.2f), full scan %.1f vs %.1f ms "
                "(ratio %.2f)\n",
                p4.first * 1e3, p1.first * 1e3, p4.first / p1.first, p4.second * 1e3, p1.second * 1e3,
                p4.second / p1.second);
    return 0;
}
