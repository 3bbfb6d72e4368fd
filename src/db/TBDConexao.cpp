/*
 * Opens the local SQLite database, settles its encryption form once per process (converting the
 * file if needed) and runs SQL through a per-connection cache of prepared statements. Impl holds
 * the handle, the transaction depth, a most-recently-used cache of up to 64 single-statement
 * texts, and the user functions, which are registered again on every open. ExecutarSql and
 * ObterMMTable both run through ComTentativas, which logs, retries database errors with a pause
 * and limits repeated failure logs; ObterValor reads the first cell of ObterMMTable. Transactions
 * nest as savepoints by depth, and TBDTransacao rolls back in its destructor unless it was
 * committed.
 */
#include "TBDConexao.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutexLocker>
#include <QThread>

#include "Constantes.h"
#include "TLogLimitado.h"
#include "TLogging.h"
#include "TParametros.h"
#include "TRelogio.h"
#include "TSQLiteHandle.h"

using bdsqlite::LancarErro;
using bdsqlite::TComandoPreparado;

namespace {
// Only one connection at a time checks and converts the file (the first of the process).
std::mutex mtxVerificacao;

bool LogVerbose() {
    return oParametros && oParametros->LerLogVerbose();
}
bool ModoDebug() {
    return oParametros && oParametros->Debug();
}

// Verbose messages need verbose logging to be switched on; without oLog nothing is written at all.
void Log(TTipoLog tipo, const QString& mensagem) {
    if (oLog && (tipo != TTipoLog::tlVerbose || LogVerbose()))
        oLog->GravarLog(tipo, mensagem);
}

QString TextoBooleano(bool b) {
    return b ? QStringLiteral("-1") : QStringLiteral("0");
}

// A lasting fault (a full disk, a damaged file) fails the same statement call after call: the
// failures of a call are written when its first one is the first of its kind or a minute has
// passed since the last written; the first written after a pause says how many calls failed so.
TLogLimitado& LimiteFalhas() {
    static TLogLimitado limite;
    return limite;
}

// The key joins class, message and SQL text, so the same fault on another statement is counted
// apart; a zero from Ocorrencia suppresses this call's logs, and above one the count line is
// written first.
bool GravarFalhasDaChamada(const TFDQuery& fdQuery, const std::exception& E) {
    const QString chave = NomeClasseExcecao(E) + QStringLiteral(" => ") + MensagemExcecao(E) +
                          QStringLiteral(" => ") + fdQuery.SQL();
    const int n = LimiteFalhas().Ocorrencia(chave);
    if (n > 1 && oLog)
        oLog->GravarLog(TTipoLog::tlErro,
                        QStringLiteral("TBDConexao => ") + NomeClasseExcecao(E) + QStringLiteral(" => ") +
                            MensagemExcecao(E) + QStringLiteral(" => Repetido desde a última linha"),
                        {QString::number(n)});
    return n > 0;
}

// The bound values as the SQL log shows them; secrets masked.
QString TextoParametros(const TFDQuery& fdQuery) {
    QString texto;
    const auto& params = fdQuery.Parametros();
    // The index shown is the position in the query's own parameter list, not SQLite's 1-based bind
    // index.
    for (size_t i = 0; i < params.size(); ++i)
        texto += QStringLiteral("param ") + QString::number(i) + QStringLiteral(" => ") +
                 ValorParaLog(params[i].nome, params[i].valor.AsString()) + QStringLiteral("\r\n");
    return texto;
}

// A prepared statement kept for reuse, with the lower-case names of its parameters.
struct TComando {
    TComandoPreparado stmt;
    std::vector<QString> chaves; // index i is parameter i + 1
};

// Leaves a statement ready for its next use, however its execution ended.
class TReiniciarComando {
public:
    // Resetting and clearing bindings on scope exit keeps a cached statement from staying mid-step
    // after an exception, or from holding pointers into a query's strings bound with
    // SQLITE_STATIC.
    explicit TReiniciarComando(sqlite3_stmt* st) : stmt(st) {}
    ~TReiniciarComando() {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }
    TReiniciarComando(const TReiniciarComando&) = delete;
    TReiniciarComando& operator=(const TReiniciarComando&) = delete;

private:
    sqlite3_stmt* stmt;
};

// Steps past blanks, semicolons and comments: what is left after the last statement.
bool SoResto(const char* p) {
    while (*p) {
        if (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == ';') {
            ++p;
        } else if (p[0] == '-' && p[1] == '-') {
            while (*p && *p != '\n')
                ++p;
        } else if (p[0] == '/' && p[1] == '*') {
            const char* fim = std::strstr(p + 2, "*/");
            if (!fim)
                return true;
            p = fim + 2;
        } else {
            return false;
        }
    }
    return true;
}

// Held through unique_ptr in Impl::funcoes, so the address given to SQLite as user data stays
// fixed when the vector grows.
struct TFuncaoUsuario {
    QString nome;
    int argumentos;
    std::function<TBDValor(const std::vector<TBDValor>&)> funcao;
};

// NULL and any other type become an empty TBDValor; text is read as UTF-16, so the byte count
// halves to a QChar count ("ab" is 4 bytes and gives 2 chars).
TBDValor LerColuna(sqlite3_stmt* st, int c) {
    switch (sqlite3_column_type(st, c)) {
    case SQLITE_INTEGER:
        return TBDValor(qint64(sqlite3_column_int64(st, c)));
    case SQLITE_FLOAT:
        return TBDValor(sqlite3_column_double(st, c));
    case SQLITE_TEXT: {
        const void* t = sqlite3_column_text16(st, c);
        // The text pointer is fetched before its byte count, the order SQLite requires so that the
        // count matches the converted text.
        return TBDValor(QString(reinterpret_cast<const QChar*>(t), sqlite3_column_bytes16(st, c) / 2));
    }
    case SQLITE_BLOB: {
        const void* b = sqlite3_column_blob(st, c);
        return TBDValor(QByteArray(static_cast<const char*>(b), sqlite3_column_bytes(st, c)));
    }
    default:
        return TBDValor();
    }
}

// Same mapping as LerColuna, applied to the arguments SQLite passes to a user function.
TBDValor LerArgumento(sqlite3_value* v) {
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
        return TBDValor(qint64(sqlite3_value_int64(v)));
    case SQLITE_FLOAT:
        return TBDValor(sqlite3_value_double(v));
    case SQLITE_TEXT:
        return TBDValor(
            QString(reinterpret_cast<const QChar*>(sqlite3_value_text16(v)), sqlite3_value_bytes16(v) / 2));
    case SQLITE_BLOB:
        return TBDValor(QByteArray(static_cast<const char*>(sqlite3_value_blob(v)), sqlite3_value_bytes(v)));
    default:
        return TBDValor();
    }
}

// Exceptions must not cross SQLite's C frames, so any throw from the user function becomes an SQL
// error of the calling statement.
void ChamarFuncao(sqlite3_context* ctx, int n, sqlite3_value** args) {
    auto* f = static_cast<TFuncaoUsuario*>(sqlite3_user_data(ctx));
    try {
        std::vector<TBDValor> valores;
        valores.reserve(size_t(n));
        for (int i = 0; i < n; ++i)
            valores.push_back(LerArgumento(args[i]));
        const TBDValor r = f->funcao(valores);
        const auto& v = r.Variante();
        if (auto* i = std::get_if<qint64>(&v))
            sqlite3_result_int64(ctx, *i);
        else if (auto* d = std::get_if<double>(&v))
            sqlite3_result_double(ctx, *d);
        else if (auto* s = std::get_if<QString>(&v))
            sqlite3_result_text16(ctx, s->constData(), int(s->size() * 2), SQLITE_TRANSIENT);
        else if (auto* b = std::get_if<QByteArray>(&v))
            sqlite3_result_blob(ctx, b->constData(), int(b->size()), SQLITE_TRANSIENT);
        else
            sqlite3_result_null(ctx);
    } catch (const std::exception& e) {
        sqlite3_result_error(ctx, MensagemExcecao(e).toUtf8().constData(), -1);
    } catch (...) {
        sqlite3_result_error(ctx, "erro desconhecido", -1);
    }
}
} // namespace

struct TBDConexao::Impl {
    bdsqlite::THandle handle;
    QString nomeArquivoBD;
    bool cifrado = false;
    // 0 means no transaction; 1 means BEGIN; a depth of n above 1 means savepoints sp1 through
    // sp(n-1) are open on top.
    int profundidadeTransacao = 0;

    // Most recently used statements first.
    std::list<std::pair<QString, TComando>> cache;
    // std::list iterators survive splice, so moving an entry to the front never requires updating
    // this index.
    QHash<QString, std::list<std::pair<QString, TComando>>::iterator> indiceCache;
    static constexpr size_t capacidadeCache = 64;

    std::vector<std::unique_ptr<TFuncaoUsuario>> funcoes;

    void LimparCache() {
        indiceCache.clear();
        cache.clear();
    }

    // The EDatabaseError thrown for a closed handle is one that ComTentativas retries.
    sqlite3* Db() {
        if (!handle.Aberto())
            throw EDatabaseError(QStringLiteral("Banco de dados não está aberto"));
        return handle.Db();
    }

    // The length runs to the end of the whole UTF-8 text, and resto returns just past this
    // statement; text holding only blanks or comments gives SQLITE_OK with a null stmt and no
    // keys.
    TComando Preparar(const QByteArray& sql, const char* inicio, const char** resto) {
        TComando cmd;
        sqlite3_stmt* st = nullptr;
        const int rc =
            sqlite3_prepare_v2(Db(), inicio, int(sql.constData() + sql.size() - inicio), &st, resto);
        // The statement goes into cmd before the error check, so cmd already holds it if
        // LancarErro throws.
        cmd.stmt.reset(st);
        if (rc != SQLITE_OK)
            LancarErro(handle.Db(), rc);
        if (st) {
            const int n = sqlite3_bind_parameter_count(st);
            cmd.chaves.reserve(size_t(n));
            for (int i = 1; i <= n; ++i) {
                const char* nome = sqlite3_bind_parameter_name(st, i);
                // Binding works by name, so plain "?" (null name) and "?NNN" are refused;
                // otherwise the one prefix character is dropped and the rest lowered, so ":Id"
                // becomes "id".
                if (!nome || nome[0] == '?')
                    throw EDatabaseError(QStringLiteral("Parâmetros sem nome não são aceitos; use :nome"));
                cmd.chaves.push_back(QString::fromUtf8(nome + 1).toLower());
            }
        }
        return cmd;
    }

    // The statement of a text that holds exactly one, from the cache when possible.
    sqlite3_stmt* ObterCacheado(const QString& sql, const TComando** comando) {
        auto it = indiceCache.find(sql);
        if (it != indiceCache.end()) {
            cache.splice(cache.begin(), cache, it.value());
            *comando = &cache.front().second;
            return cache.front().second.stmt.get();
        }
        return nullptr;
    }

    // Called only after ObterCacheado missed, so a text never appears twice; eviction from the
    // back destroys the oldest TComando and its statement.
    const TComando& Guardar(const QString& sql, TComando cmd) {
        cache.emplace_front(sql, std::move(cmd));
        indiceCache.insert(sql, cache.begin());
        while (cache.size() > capacidadeCache) {
            indiceCache.remove(cache.back().first);
            cache.pop_back();
        }
        return cache.front().second;
    }

    // Statement parameter i is usually query parameter i, so that is tried before the search by
    // key; for example, ":b, :a" against a query listing a, b finds "b" at index 1.
    void Vincular(const TComando& cmd, const TFDQuery& q, std::vector<char>& usados) {
        const auto& params = q.Parametros();
        for (size_t i = 0; i < cmd.chaves.size(); ++i) {
            const QString& chave = cmd.chaves[i];
            int p = (i < params.size() && params[i].chave == chave) ? int(i) : q.IndiceParametro(chave);
            if (p < 0)
                throw EDatabaseError(QStringLiteral("Parâmetro sem valor: :") + chave);
            usados[size_t(p)] = 1;
            const int indice = int(i) + 1;
            const auto& v = params[size_t(p)].valor.Variante();
            sqlite3_stmt* st = cmd.stmt.get();
            int rc;
            if (auto* n = std::get_if<qint64>(&v))
                rc = sqlite3_bind_int64(st, indice, *n);
            else if (auto* d = std::get_if<double>(&v))
                rc = sqlite3_bind_double(st, indice, *d);
            else if (auto* s = std::get_if<QString>(&v))
                // The query outlives the statement's use: no copy needed.
                rc = sqlite3_bind_text16(st, indice, s->constData(), int(s->size() * 2), SQLITE_STATIC);
            else if (auto* b = std::get_if<QByteArray>(&v))
                rc = sqlite3_bind_blob(st, indice, b->constData(), int(b->size()), SQLITE_STATIC);
            else
                rc = sqlite3_bind_null(st, indice);
            if (rc != SQLITE_OK)
                LancarErro(handle.Db(), rc);
        }
    }

    // Runs every statement of q; calls linha() for each result row of the last one.
    template <typename FLinha> int Executar(const TFDQuery& q, bool umComando, FLinha&& linha) {
        // A cached text runs its one statement in a single pass; otherwise the UTF-8 copy is
        // prepared statement by statement from atual. With umComando, a second statement is
        // refused before the first runs. Returns the rows changed, summed over all the statements.
        sqlite3* db = Db();
        const QString texto = q.SQL();
        const auto& params = q.Parametros();
        // Each query parameter bound by any statement is marked; the unused check comes only after
        // every statement has run.
        std::vector<char> usados(params.size(), 0);
        int alteradas = 0;

        const TComando* cacheado = nullptr;
        sqlite3_stmt* st = ObterCacheado(texto, &cacheado);
        QByteArray utf8;
        const char* atual = nullptr;
        if (!st) {
            utf8 = texto.toUtf8();
            atual = utf8.constData();
        }
        bool primeiro = true;
        for (;;) {
            TComando proprio; // a statement of a multi-statement text, used once
            const TComando* cmd = cacheado;
            if (!cmd) {
                const char* resto = nullptr;
                proprio = Preparar(utf8, atual, &resto);
                // A null statement at the start means an empty text; later, it means only trailing
                // text was left.
                if (!proprio.stmt) {
                    if (primeiro)
                        throw EDatabaseError(QStringLiteral("Comando SQL vazio"));
                    break;
                }
                atual = resto;
                const bool ultimo = SoResto(resto);
                if (!ultimo && umComando)
                    throw EDatabaseError(QStringLiteral("Consulta com mais de um comando"));
                // Only a text whose first statement is also its last is cached; the parts of
                // multi-statement texts are prepared again on each call.
                if (primeiro && ultimo)
                    cmd = &Guardar(texto, std::move(proprio));
                else
                    cmd = &proprio;
            }
            primeiro = false;
            sqlite3_stmt* s = cmd->stmt.get();
            // Built before Vincular, so bindings are cleared even when binding throws.
            const TReiniciarComando reiniciar(s);
            Vincular(*cmd, q, usados);
            // sqlite3_changes keeps the count from the last INSERT, UPDATE or DELETE, so it is
            // added only when the total moved; UPDATE of 3 rows then SELECT gives 3, not 6.
            const qint64 totalAntes = sqlite3_total_changes(db);
            int rc;
            while ((rc = sqlite3_step(s)) == SQLITE_ROW)
                linha(s);
            if (rc != SQLITE_DONE)
                LancarErro(db, rc);
            if (sqlite3_total_changes(db) != totalAntes)
                alteradas += sqlite3_changes(db);
            if (cacheado || SoResto(atual))
                break;
        }
        for (size_t i = 0; i < usados.size(); ++i)
            if (!usados[i])
                throw EDatabaseError(QStringLiteral("Parâmetro não usado no comando: :") + params[i].nome);
        return alteradas;
    }
};

QString TBDConexao::CaminhoArquivoBD() {
    return constPastaExe() + constNomePastaData + QStringLiteral("BDLocal.db");
}

const QString& TBDConexao::DicaLog() {
    static const QString dica = QStringLiteral("Verificar o diretório Logs para obter o log detalhado");
    return dica;
}

// The encryption form comes from the saved parameter or from probing the file, the file is opened
// in that form, and then PreencherParametrosBD may convert and reopen it; any failure is logged,
// the handle is closed and the exception goes on.
TBDConexao::TBDConexao() : d(std::make_unique<Impl>()) {
    Log(TTipoLog::tlLog, QStringLiteral("Inicializando o banco de dados"));
    try {
        QDir().mkpath(constPastaExe() + constNomePastaData);
        d->nomeArquivoBD = CaminhoArquivoBD();

        bool cifrado;
        if (oParametros && oParametros->LerCriptografiaBDVerificada()) {
            cifrado = oParametros->LerBDCriptografado();
        } else {
            cifrado = VerificarCriptografiaBD();
            if (oParametros)
                oParametros->GravarBDCriptografado(cifrado);
        }
        Log(TTipoLog::tlVerbose, QStringLiteral("Antes de abrir o banco de dados"));
        Abrir(cifrado);
        Log(TTipoLog::tlVerbose, QStringLiteral("Banco de dados aberto"));
        PreencherParametrosBD();
        Log(TTipoLog::tlVerbose, QStringLiteral("Banco de dados inicializado"));
    } catch (const std::exception& E) {
        // No connection results; the reason is in the log whoever catches it.
        if (oLog)
            oLog->GravarLog(E, QStringLiteral("TBDConexao.Create => ") + d->nomeArquivoBD);
        Fechar();
        throw;
    }
}

// A transaction left open is rolled back, and its result is ignored, before the handle closes.
TBDConexao::~TBDConexao() {
    if (d->profundidadeTransacao > 0 && d->handle.Aberto())
        sqlite3_exec(d->handle.Db(), "ROLLBACK", nullptr, nullptr, nullptr);
    Fechar();
}

// User functions belong to a handle, so each new open registers them again.
void TBDConexao::Abrir(bool cifrado) {
    // The check of the encryption may have left the handle open in this form already.
    if (d->handle.Aberto() && d->cifrado == cifrado)
        return;
    Fechar();
    d->handle.Abrir(d->nomeArquivoBD, cifrado, true);
    d->cifrado = cifrado;
    RegistrarFuncoes();
}

void TBDConexao::RegistrarFuncoes() {
    for (const auto& f : d->funcoes) {
        const int rc =
            sqlite3_create_function_v2(d->handle.Db(), f->nome.toUtf8().constData(), f->argumentos,
                                       SQLITE_UTF16, f.get(), ChamarFuncao, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            LancarErro(d->handle.Db(), rc);
    }
}

// Prepared statements belong to the handle, so the cache is dropped before it closes; the depth is
// reset because closing ends any transaction.
void TBDConexao::Fechar() {
    d->LimparCache();
    d->profundidadeTransacao = 0;
    d->handle.Fechar();
}

// A missing file reports false. An open handle answers without probing when it can; otherwise the
// handle is closed and reopened by the probe.
bool TBDConexao::VerificarCriptografiaBD() {
    if (!QFile::exists(d->nomeArquivoBD))
        return false;
    if (d->handle.Aberto()) {
        // An open encrypted handle has proved the key; a plain one needs only the header.
        if (d->cifrado)
            return true;
        if (bdsqlite::CabecalhoPlano(d->nomeArquivoBD))
            return false;
    }
    Fechar();
    // An encrypted file is opened to be checked, and that handle is kept.
    const QString estado = bdsqlite::VerificarCriptografia(d->nomeArquivoBD, d->handle);
    // Any status other than these two is thrown with its text.
    if (estado == QLatin1String("<unencrypted>"))
        return false;
    if (estado == QLatin1String("aes-128")) {
        d->cifrado = true;
        // The probe left the handle open and encrypted, so it needs the functions as a normal open
        // would.
        RegistrarFuncoes();
        return true;
    }
    throw EDatabaseError(QStringLiteral("Erro lendo a criptografia => ") + estado);
}

// Under the process-wide lock, the first connection checks the file, encrypts it outside debug
// mode or decrypts it in debug mode, checks again and saves both flags, so later connections only
// read the saved answer.
void TBDConexao::PreencherParametrosBD() {
    bool estado;
    {
        QMutexLocker trava(&mtxVerificacao);
        if (oParametros && oParametros->LerCriptografiaBDVerificada()) {
            estado = oParametros->LerBDCriptografado();
        } else {
            const bool atual = VerificarCriptografiaBD();
            if (oLog && LogVerbose())
                oLog->GravarLog(TTipoLog::tlVerbose, QStringLiteral("Status atual da criptografia do banco"),
                                {QStringLiteral("criptografada"), TextoBooleano(atual)});
            const bool debug = ModoDebug();
            // The file is replaced by the converted copy: no handle may stay on the old one.
            if (!debug && !atual) {
                Log(TTipoLog::tlVerbose, QStringLiteral("Criptografando o banco de dados"));
                Fechar();
                bdsqlite::ConverterArquivo(d->nomeArquivoBD, true);
            } else if (debug && atual) {
                Log(TTipoLog::tlVerbose, QStringLiteral("Removendo criptografando do banco de dados"));
                Fechar();
                bdsqlite::ConverterArquivo(d->nomeArquivoBD, false);
            }
            // Checking again reads the form actually on disk after the conversion instead of
            // assuming it.
            estado = VerificarCriptografiaBD();
            if (oParametros) {
                oParametros->GravarBDCriptografado(estado);
                oParametros->GravarCriptografiaBDVerificada(true);
            }
        }
    }
    if (oLog && LogVerbose())
        oLog->GravarLog(TTipoLog::tlVerbose, QStringLiteral("Status novo da criptografia do banco"),
                        {QStringLiteral("criptografada"), TextoBooleano(estado)});
    // Reopening only when the file or the form changed.
    if (!d->handle.Aberto() || d->cifrado != estado) {
        Log(TTipoLog::tlVerbose, QStringLiteral("Antes de abrir o banco de dados"));
        Abrir(estado);
        Log(TTipoLog::tlVerbose, QStringLiteral("Banco de dados aberto"));
    }
}

// Written only with verbose logging: each SQL line, then the masked parameters.
void TBDConexao::GravarLog(const TFDQuery& fdQuery) {
    if (!oLog || !LogVerbose())
        return;
    QString texto;
    for (const QString& linha : fdQuery.Linhas())
        texto += linha + QStringLiteral("\r\n");
    texto += TextoParametros(fdQuery);
    oLog->GravarLog(TTipoLog::tlVerbose, texto);
}

// Errors are logged whenever oLog exists, whatever the verbose setting, and GravarLogDisco is
// called after each one.
void TBDConexao::GravarLogException(const TFDQuery& fdQuery, const std::exception& E) {
    if (!oLog)
        return;
    QString texto =
        NomeClasseExcecao(E) + QStringLiteral(" => ") + MensagemExcecao(E) + QStringLiteral("\r\n");
    for (const QString& linha : fdQuery.Linhas())
        texto += linha + QStringLiteral("\r\n");
    texto += TextoParametros(fdQuery);
    oLog->GravarLog(TTipoLog::tlErro, texto);
    oLog->GravarLogDisco();
}

// Only EDatabaseError and its subclass are retried; other exceptions pass at once. The limiter's
// answer on the first attempt decides logging for every attempt of the call. With
// qtdeMaxTentativas of 3, for example, attempts 1 and 2 fail and sleep, and attempt 3 throws with
// DicaLog appended.
template <typename F>
auto TBDConexao::ComTentativas(const TFDQuery& fdQuery, F&& executar) -> decltype(executar()) {
    const QString sufixo = QStringLiteral("\r\n") + DicaLog();
    bool gravarFalhas = true;
    for (int tentativa = 1;; ++tentativa) {
        try {
            GravarLog(fdQuery);
            auto resultado = executar();
            Log(TTipoLog::tlVerbose, QStringLiteral("Executado com sucesso"));
            return resultado;
        } catch (const ESQLiteNativeException& E) {
            if (tentativa == 1)
                gravarFalhas = GravarFalhasDaChamada(fdQuery, E);
            if (gravarFalhas)
                GravarLogException(fdQuery, E);
            if (tentativa >= qtdeMaxTentativas)
                throw E.ComMensagem(E.Message() + sufixo);
        } catch (const EDatabaseError& E) {
            if (tentativa == 1)
                gravarFalhas = GravarFalhasDaChamada(fdQuery, E);
            if (gravarFalhas)
                GravarLogException(fdQuery, E);
            if (tentativa >= qtdeMaxTentativas)
                throw EDatabaseError(E.Message() + sufixo);
        }
        QThread::msleep(msEntreTentativas);
    }
}

// Rows are ignored; multi-statement texts are allowed, and the result is the total of rows
// changed.
int TBDConexao::ExecutarSql(const TFDQuery& fdQuery) {
    return ComTentativas(fdQuery, [&] { return d->Executar(fdQuery, false, [](sqlite3_stmt*) {}); });
}

// Only one statement is accepted; the first row fixes the column names and the count, and each
// row's cells keep SQLite's storage types.
std::unique_ptr<TFDMemTable> TBDConexao::ObterMMTable(const TFDQuery& fdQuery) {
    return ComTentativas(fdQuery, [&] {
        std::unique_ptr<TFDMemTable> tabela;
        int colunas = 0;
        d->Executar(fdQuery, true, [&](sqlite3_stmt* st) {
            if (!tabela) {
                colunas = sqlite3_column_count(st);
                QStringList nomes;
                for (int c = 0; c < colunas; ++c)
                    nomes << QString::fromUtf8(sqlite3_column_name(st, c));
                tabela = std::make_unique<TFDMemTable>(nomes);
            }
            std::vector<TBDValor> linha;
            linha.reserve(size_t(colunas));
            for (int c = 0; c < colunas; ++c)
                linha.push_back(LerColuna(st, c));
            tabela->AdicionarLinha(std::move(linha));
        });
        // A single-statement text is cached on its first prepare and left at the front, so its
        // column names can still be read when no row came back; a miss gives a table with no
        // columns.
        if (!tabela) {
            // No rows: the columns still come from the statement.
            const TComando* cmd = nullptr;
            QStringList nomes;
            if (sqlite3_stmt* st = d->ObterCacheado(fdQuery.SQL(), &cmd))
                for (int c = 0; c < sqlite3_column_count(st); ++c)
                    nomes << QString::fromUtf8(sqlite3_column_name(st, c));
            tabela = std::make_unique<TFDMemTable>(nomes);
        }
        return tabela;
    });
}

// No row or no column gives an empty TBDValor; rows after the first are ignored.
TBDValor TBDConexao::ObterValor(const TFDQuery& fdQuery) {
    const auto tabela = ObterMMTable(fdQuery);
    if (tabela->IsEmpty() || tabela->FieldCount() == 0)
        return {};
    return tabela->Valor(0, 0);
}

// Nesting maps depth to names: the first call runs BEGIN IMMEDIATE, the second SAVEPOINT sp1, the
// third sp2, leaving a depth of 3.
void TBDConexao::IniciarTransacao() {
    sqlite3* db = d->Db();
    // Autocommit on while the depth is positive means SQLite has already rolled the transaction
    // back, so the count restarts.
    if (d->profundidadeTransacao > 0 && sqlite3_get_autocommit(db))
        d->profundidadeTransacao = 0; // SQLite ended it after an error
    // IMMEDIATE: the write lock is taken (waiting for it) at the start, so two writers never
    // deadlock on an upgrade from a read lock.
    d->handle.Exec(d->profundidadeTransacao == 0
                       ? QStringLiteral("BEGIN IMMEDIATE")
                       : QStringLiteral("SAVEPOINT sp%1").arg(d->profundidadeTransacao));
    ++d->profundidadeTransacao;
}

// Release uses depth-1, the name IniciarTransacao gave at that level; the depth drops only after
// Exec succeeds.
void TBDConexao::CommitTransacao() {
    if (d->profundidadeTransacao == 0)
        throw EDatabaseError(QStringLiteral("Nenhuma transação ativa"));
    if (d->profundidadeTransacao == 1)
        d->handle.Exec(QStringLiteral("COMMIT"));
    else
        d->handle.Exec(QStringLiteral("RELEASE sp%1").arg(d->profundidadeTransacao - 1));
    --d->profundidadeTransacao;
}

// ROLLBACK TO undoes the work but leaves the savepoint open, so RELEASE follows to pop it.
void TBDConexao::RollbackTransacao() {
    if (d->profundidadeTransacao == 0)
        throw EDatabaseError(QStringLiteral("Nenhuma transação ativa"));
    sqlite3* db = d->Db();
    if (sqlite3_get_autocommit(db)) {
        d->profundidadeTransacao = 0; // already rolled back by SQLite
        return;
    }
    if (d->profundidadeTransacao == 1) {
        d->handle.Exec(QStringLiteral("ROLLBACK"));
    } else {
        const QString sp = QStringLiteral("sp%1").arg(d->profundidadeTransacao - 1);
        d->handle.Exec(QStringLiteral("ROLLBACK TO ") + sp);
        d->handle.Exec(QStringLiteral("RELEASE ") + sp);
    }
    --d->profundidadeTransacao;
}

bool TBDConexao::EmTransacao() const {
    return d->profundidadeTransacao > 0;
}

void TBDConexao::FazerBackup(const QString& nomeArquivo) {
    if (EmTransacao())
        throw EDatabaseError(QStringLiteral("FazerBackup => transação aberta"));
    // Called only for its check that the handle is open.
    d->Db();
    bdsqlite::ExportarPlano(d->handle, nomeArquivo);
}

// Copies the main file byte by byte through SQLite's own file object while holding a read lock. In
// WAL mode, committed pages may still sit in the -wal file, so that mode is refused. O_EXCL and
// O_NOFOLLOW refuse an existing path or a symlink, and the copy is created with mode 0600.
// esperaMs applies as the busy timeout only while copying.
void TBDConexao::CopiarArquivo(const QString& destino, int esperaMs, const std::function<bool()>& cancelar) {
    if (EmTransacao())
        throw EDatabaseError(QStringLiteral("CopiarArquivo => transação aberta"));
    sqlite3* db = d->Db();
    if (d->handle.Texto(QStringLiteral("PRAGMA journal_mode"))
            .compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0)
        throw EDatabaseError(QStringLiteral("CopiarArquivo => arquivo em modo WAL"));
    const QByteArray nome = QFile::encodeName(destino);
    const int fd = ::open(nome.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw EDatabaseError(QStringLiteral("CopiarArquivo => criando ") + destino + QStringLiteral(" => ") +
                             QString::fromLocal8Bit(std::strerror(errno)));
    bool fdAberto = true;
    sqlite3_busy_timeout(db, esperaMs);
    try {
        // A read transaction holds the shared lock: no commit of another connection changes the
        // file while it is copied.
        d->handle.Exec(QStringLiteral("BEGIN"));
        // A plain BEGIN is deferred, so this read is what actually takes the shared lock.
        d->handle.Exec(QStringLiteral("select count(*) from sqlite_master"));
        sqlite3_file* arquivo = nullptr;
        if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &arquivo) != SQLITE_OK || !arquivo ||
            !arquivo->pMethods)
            throw EDatabaseError(QStringLiteral("CopiarArquivo => arquivo do banco indisponível"));
        sqlite3_int64 tamanho = 0;
        if (const int rc = arquivo->pMethods->xFileSize(arquivo, &tamanho); rc != SQLITE_OK)
            LancarErro(db, rc, QStringLiteral("CopiarArquivo"));
        constexpr int constBloco = 1024 * 1024;
        QByteArray bloco(constBloco, Qt::Uninitialized);
        for (sqlite3_int64 pos = 0; pos < tamanho;) {
            if (cancelar && cancelar())
                throw EDatabaseError(QStringLiteral("CopiarArquivo => cancelada"));
            // The file is read in blocks of at most 1 MiB; a size of 2.5 MiB is read as 1 MiB, 1
            // MiB and 0.5 MiB.
            const int n = int(std::min<sqlite3_int64>(constBloco, tamanho - pos));
            const int rc = arquivo->pMethods->xRead(arquivo, bloco.data(), n, pos);
            if (rc != SQLITE_OK)
                LancarErro(db, rc, QStringLiteral("CopiarArquivo => lendo"));
            for (const char* p = bloco.constData(); p < bloco.constData() + n;) {
                const ssize_t w = ::write(fd, p, size_t(bloco.constData() + n - p));
                // An interrupted write is retried, and a zero-byte write is reported as ENOSPC.
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0)
                    throw EDatabaseError(QStringLiteral("CopiarArquivo => gravando ") + destino +
                                         QStringLiteral(" => ") +
                                         QString::fromLocal8Bit(std::strerror(w < 0 ? errno : ENOSPC)));
                p += w;
            }
            pos += n;
        }
        d->handle.Exec(QStringLiteral("COMMIT"));
        // Cleared before close, so the catch never closes the descriptor twice, even when close
        // itself fails.
        fdAberto = false;
        if (::close(fd) != 0)
            throw EDatabaseError(QStringLiteral("CopiarArquivo => gravando ") + destino +
                                 QStringLiteral(" => ") + QString::fromLocal8Bit(std::strerror(errno)));
    } catch (...) {
        // Ends the read transaction, restores the default timeout and removes the partial copy,
        // whatever step failed.
        if (!sqlite3_get_autocommit(db))
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_busy_timeout(db, bdsqlite::constEsperaTravaMs);
        if (fdAberto)
            ::close(fd);
        ::unlink(nome.constData());
        throw;
    }
    sqlite3_busy_timeout(db, bdsqlite::constEsperaTravaMs);
}

// The name has second resolution, built from constPastaExe, constNomePastaData and the time given
// by TRelogio.
QString TBDConexao::FazerBackup() {
    const QString nome = constPastaExe() + constNomePastaData + QStringLiteral("BDLocal") +
                         TRelogio::Agora().toString(QStringLiteral("yyyyMMddhhmmss")) +
                         QStringLiteral(".backup");
    FazerBackup(nome);
    return nome;
}

QString TBDConexao::NomeArquivoBD() const {
    return d->nomeArquivoBD;
}
bool TBDConexao::Criptografado() const {
    return d->cifrado;
}
// The rowid of the last insert on this handle, or 0 when closed.
qint64 TBDConexao::UltimoIdInserido() const {
    return d->handle.Aberto() ? sqlite3_last_insert_rowid(d->handle.Db()) : 0;
}

// The function is stored before registering it, so even if the handle is closed and this throws,
// the next open registers it; cached statements are dropped first.
void TBDConexao::RegistrarFuncao(const QString& nome, int quantidadeArgumentos,
                                 std::function<TBDValor(const std::vector<TBDValor>&)> funcao) {
    d->funcoes.push_back(
        std::make_unique<TFuncaoUsuario>(TFuncaoUsuario{nome, quantidadeArgumentos, std::move(funcao)}));
    const TFuncaoUsuario* f = d->funcoes.back().get();
    d->LimparCache(); // statements compiled before may name the function
    const int rc =
        sqlite3_create_function_v2(d->Db(), nome.toUtf8().constData(), quantidadeArgumentos, SQLITE_UTF16,
                                   const_cast<TFuncaoUsuario*>(f), ChamarFuncao, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        LancarErro(d->handle.Db(), rc);
}

// ---- TBDTransacao

TBDTransacao::TBDTransacao(TBDConexao& gerenciadorBD) : bd(gerenciadorBD) {
    // The transaction opens as the object is built: BEGIN IMMEDIATE at depth 0, a savepoint inside
    // another transaction.
    bd.IniciarTransacao();
}

// Without a Commit or Rollback, the destructor rolls back; errors are logged, not thrown, from a
// destructor.
TBDTransacao::~TBDTransacao() {
    if (concluida)
        return;
    try {
        bd.RollbackTransacao();
    } catch (const std::exception& E) {
        if (oLog)
            oLog->GravarLog(E, QStringLiteral("TBDTransacao.Rollback"));
    }
}

// Marked only after the commit succeeds, so a failed commit is still rolled back by the
// destructor.
void TBDTransacao::Commit() {
    bd.CommitTransacao();
    concluida = true;
}

void TBDTransacao::Rollback() {
    // Marked first, so a failing Rollback is not tried again by the destructor.
    concluida = true;
    bd.RollbackTransacao();
}
