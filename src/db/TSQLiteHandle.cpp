#include "TSQLiteHandle.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>

#include "BDExcecoes.h"
#include "TChaveBD.h"

namespace bdsqlite {

namespace {
constexpr char constCabecalhoPlano[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                          'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

QByteArray Nativo(const QString& caminho) {
    return QFile::encodeName(caminho);
}

// A SQL string literal (quotes doubled).
QString Literal(const QString& texto) {
    QString t = texto;
    t.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + t + QLatin1Char('\'');
}

bool ArquivoVazio(const QString& caminho) {
    const QFileInfo fi(caminho);
    return !fi.exists() || fi.size() == 0;
}

// Runs sql and ignores any error (clean-up paths).
void ExecSemErro(sqlite3* db, const char* sql) noexcept {
    if (db)
        sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}
} // namespace

void LancarErro(sqlite3* db, int rc, const QString& contexto) {
    int codigo = rc;
    QString mensagem;
    if (db) {
        codigo = sqlite3_extended_errcode(db);
        if ((codigo & 0xff) != (rc & 0xff))
            codigo = rc;
        mensagem = QString::fromUtf8(sqlite3_errmsg(db));
    }
    if (mensagem.isEmpty() || (codigo & 0xff) != (rc & 0xff))
        mensagem = QString::fromUtf8(sqlite3_errstr(rc));
    if (!contexto.isEmpty())
        mensagem = contexto + QStringLiteral(" => ") + mensagem;
    throw ESQLiteNativeException(mensagem + QStringLiteral(" [%1]").arg(codigo), codigo);
}

void THandle::Abrir(const QString& caminho, bool cifrado, bool criar) {
    somenteLeitura = false;
    esperaTravaMs = constEsperaTravaMs;
    AbrirArquivo(caminho, cifrado, criar);
}

void THandle::AbrirLeitura(const QString& caminho, bool cifrado, int esperaMs) {
    somenteLeitura = true;
    esperaTravaMs = esperaMs;
    if (ArquivoVazio(caminho) && QFileInfo::exists(caminho))
        throw ESQLiteNativeException(QStringLiteral("Abrindo ") + caminho +
                                         QStringLiteral(" => arquivo vazio [%1]").arg(SQLITE_NOTADB),
                                     SQLITE_NOTADB);
    AbrirArquivo(caminho, cifrado, false);
}

void THandle::AbrirArquivo(const QString& caminho, bool cifrado, bool criar) {
    Fechar();
    const bool novo = ArquivoVazio(caminho);
    if (!criar && !QFileInfo::exists(caminho))
        throw ESQLiteNativeException(QStringLiteral("Abrindo ") + caminho +
                                         QStringLiteral(" => arquivo não existe [%1]").arg(SQLITE_CANTOPEN),
                                     SQLITE_CANTOPEN);
    if (!cifrado) {
        AbrirComChave(caminho, QByteArray(), novo);
        return;
    }
    // A new file gets a salt of its own; an existing one is read with the key of its salt.
    const QByteArray sal = novo ? SalNovo() : LerSal(caminho);
    if (!sal.isEmpty()) {
        try {
            AbrirComChave(caminho, ChaveBruta(sal), novo);
            return;
        } catch (const ESQLiteNativeException& e) {
            if ((e.Codigo() & 0xff) != SQLITE_NOTADB)
                throw;
        }
    }
    // No salt to read, or a file the derived key does not open: the password, as the library
    // derives from it itself.
    ContarDerivacao();
    AbrirComChave(caminho, QByteArray(constSenhaBD), novo);
}

void THandle::AbrirComChave(const QString& caminho, const QByteArray& chave, bool novo) {
    Fechar();
    const bool cifrado = !chave.isEmpty();
    // Databases attached later (conversion, backup) are opened with these flags: CREATE is needed
    // for their new files.
    const int flags = (somenteLeitura ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                      SQLITE_OPEN_PRIVATECACHE | SQLITE_OPEN_FULLMUTEX;
    const int rc = sqlite3_open_v2(Nativo(caminho).constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // The handle is allocated even on failure; read its message before freeing it.
        sqlite3* falho = std::exchange(db, nullptr);
        try {
            LancarErro(falho, rc, QStringLiteral("Abrindo ") + caminho);
        } catch (...) {
            sqlite3_close(falho);
            throw;
        }
    }
    try {
        sqlite3_busy_timeout(db, esperaTravaMs);
        sqlite3_extended_result_codes(db, 1);
        if (cifrado) {
            const int rk = sqlite3_key(db, chave.constData(), int(chave.size()));
            if (rk != SQLITE_OK)
                LancarErro(db, rk, QStringLiteral("Chave do banco de dados"));
            Exec(QStringLiteral("PRAGMA cipher = '%1'").arg(QLatin1String(constCifra)));
        }
        // A new file is created with UTF-16 text; an existing file keeps its own encoding.
        Exec(QStringLiteral("PRAGMA encoding = 'UTF-16'"));
        // The page size of an encrypted file cannot be read without the key: try the current
        // size and then the old default (the key is kept, so the second try is cheap).
        const int tentativas[] = {constPaginaCifraNova, constPaginaCifraAntiga};
        const int nTentativas = cifrado && !novo ? 2 : 1;
        for (int i = 0; i < nTentativas; ++i) {
            if (cifrado)
                Exec(QStringLiteral("PRAGMA cipher_page_size = %1").arg(tentativas[i]));
            const int r = sqlite3_exec(db, "select count(*) from sqlite_master", nullptr, nullptr, nullptr);
            if (r == SQLITE_OK)
                break;
            if ((r & 0xff) != SQLITE_NOTADB || i + 1 == nTentativas)
                LancarErro(db, r, QStringLiteral("Abrindo ") + caminho);
        }
        Exec(QStringLiteral("PRAGMA foreign_keys = ON"));
        Exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
        Exec(QStringLiteral("PRAGMA locking_mode = NORMAL"));
        // Room for a whole playlist and its indexes: every page read again past the cache is
        // decrypted again (the library's default keeps 2 MB).
        Exec(QStringLiteral("PRAGMA cache_size = %1").arg(-constCacheKiB));
    } catch (...) {
        Fechar();
        throw;
    }
}

void THandle::Fechar() noexcept {
    if (!db)
        return;
    // Statements still alive would keep the handle open; the owner finalizes its own first.
    sqlite3_stmt* st = nullptr;
    while ((st = sqlite3_next_stmt(db, nullptr)) != nullptr)
        sqlite3_finalize(st);
    sqlite3_close(db);
    db = nullptr;
}

void THandle::Exec(const QString& sql) {
    if (!db)
        throw EDatabaseError(QStringLiteral("Banco de dados não está aberto"));
    char* erro = nullptr;
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &erro);
    sqlite3_free(erro);
    if (rc != SQLITE_OK)
        LancarErro(db, rc);
}

QString THandle::Texto(const QString& sql) {
    if (!db)
        throw EDatabaseError(QStringLiteral("Banco de dados não está aberto"));
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr);
    const TComandoPreparado comando(st);
    if (rc != SQLITE_OK)
        LancarErro(db, rc);
    QString resultado;
    rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
        const void* t = sqlite3_column_text16(st, 0);
        if (t)
            resultado = QString(reinterpret_cast<const QChar*>(t), sqlite3_column_bytes16(st, 0) / 2);
        rc = SQLITE_DONE;
    }
    if (rc != SQLITE_DONE)
        LancarErro(db, rc);
    return resultado;
}

qint64 THandle::Inteiro(const QString& sql) {
    return Texto(sql).toLongLong();
}

bool CabecalhoPlano(const QString& caminho) {
    QFile f(caminho);
    return f.open(QIODevice::ReadOnly) && f.read(16) == QByteArray(constCabecalhoPlano, 16);
}

QString VerificarCriptografia(const QString& caminho, THandle& h) {
    h.Fechar();
    if (ArquivoVazio(caminho))
        return QStringLiteral("<unencrypted>");
    QFile f(caminho);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("<erro: ") + f.errorString() + QLatin1Char('>');
    const QByteArray cabecalho = f.read(16);
    f.close();
    if (cabecalho == QByteArray(constCabecalhoPlano, 16))
        return QStringLiteral("<unencrypted>");
    try {
        h.Abrir(caminho, true, false);
        return QStringLiteral("aes-128");
    } catch (const ESQLiteNativeException& e) {
        if ((e.Codigo() & 0xff) == SQLITE_NOTADB)
            return QStringLiteral("<encrypted>");
        return QStringLiteral("<erro: ") + e.Message() + QLatin1Char('>');
    }
}

QString NomeCopiaConversao(const QString& caminho) {
    return caminho + QStringLiteral("-conversao");
}

void SincronizarArquivo(const QString& caminho) {
    const int fd = ::open(Nativo(caminho).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw EDatabaseError(QStringLiteral("Abrindo ") + caminho + QStringLiteral(" => ") +
                             QString::fromLocal8Bit(std::strerror(errno)));
    const int r = ::fsync(fd);
    const int erro = errno;
    ::close(fd);
    if (r != 0)
        throw EDatabaseError(QStringLiteral("Gravando ") + caminho + QStringLiteral(" => ") +
                             QString::fromLocal8Bit(std::strerror(erro)));
}

void RenomearAtomico(const QString& de, const QString& para) {
    if (::rename(Nativo(de).constData(), Nativo(para).constData()) != 0)
        throw EDatabaseError(QStringLiteral("Renomeando ") + de + QStringLiteral(" => ") +
                             QString::fromLocal8Bit(std::strerror(errno)));
    // The rename itself must reach the disk, or a power cut could bring back the old name.
    const int fd =
        ::open(Nativo(QFileInfo(para).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

void RemoverComDiario(const QString& caminho) {
    QFile::remove(caminho + QStringLiteral("-journal"));
    QFile::remove(caminho);
}

namespace {
// Exports the main database of h into the attached file destino (new), encrypted or plain,
// under one transaction: the source stays read-locked and consistent while it is copied.
void Exportar(THandle& h, const QString& destino, bool cifrar) {
    sqlite3* db = h.Db();
    if (!sqlite3_get_autocommit(db))
        throw EDatabaseError(QStringLiteral("Exportação com transação aberta"));
    RemoverComDiario(destino);
    const qint64 versaoUsuario = h.Inteiro(QStringLiteral("PRAGMA main.user_version"));
    // Rows are copied table by table; a child may come before its parent.
    h.Exec(QStringLiteral("PRAGMA foreign_keys = OFF"));
    bool anexado = false;
    try {
        // A new encrypted file gets a salt of its own, and the key is derived here for it.
        const QByteArray chave = cifrar ? ChaveBruta(SalNovo()) : QByteArray();
        h.Exec(QStringLiteral("ATTACH DATABASE %1 AS exportacao KEY %2")
                   .arg(Literal(destino), Literal(QString::fromLatin1(chave))));
        anexado = true;
        if (cifrar) {
            h.Exec(QStringLiteral("PRAGMA exportacao.cipher = '%1'").arg(QLatin1String(constCifra)));
            h.Exec(QStringLiteral("PRAGMA exportacao.cipher_page_size = %1").arg(constPaginaCifraNova));
        }
        h.Exec(QStringLiteral("PRAGMA exportacao.synchronous = FULL"));
        h.Exec(QStringLiteral("BEGIN"));
        h.Exec(QStringLiteral("SELECT sqlcipher_export('exportacao')"));
        // Also writes the header of a copy of an empty database.
        h.Exec(QStringLiteral("PRAGMA exportacao.user_version = %1").arg(versaoUsuario));
        h.Exec(QStringLiteral("COMMIT"));
        h.Exec(QStringLiteral("DETACH DATABASE exportacao"));
        anexado = false;
        h.Exec(QStringLiteral("PRAGMA foreign_keys = ON"));
    } catch (...) {
        if (!sqlite3_get_autocommit(db))
            ExecSemErro(db, "ROLLBACK");
        if (anexado)
            ExecSemErro(db, "DETACH DATABASE exportacao");
        ExecSemErro(db, "PRAGMA foreign_keys = ON");
        RemoverComDiario(destino);
        throw;
    }
}
} // namespace

void ConverterArquivo(const QString& caminho, bool cifrar) {
    const QString copia = NomeCopiaConversao(caminho);
    RemoverComDiario(copia); // left by a conversion that did not finish
    try {
        qint64 tabelas = 0;
        if (ArquivoVazio(caminho)) {
            // Nothing to copy: the new file is created directly in the wanted form.
            THandle novo;
            novo.Abrir(copia, cifrar, true);
            novo.Exec(QStringLiteral("PRAGMA user_version = 0"));
        } else {
            THandle origem;
            origem.Abrir(caminho, !cifrar, false);
            tabelas = origem.Inteiro(QStringLiteral("select count(*) from sqlite_master"));
            Exportar(origem, copia, cifrar);
        }
        {
            // The copy must open in its new form and be whole before it may replace the file.
            THandle conferir;
            conferir.Abrir(copia, cifrar, false);
            const QString verificacao = conferir.Texto(QStringLiteral("PRAGMA quick_check"));
            if (verificacao != QLatin1String("ok"))
                throw EDatabaseError(QStringLiteral("Cópia convertida inválida => ") + verificacao);
            if (conferir.Inteiro(QStringLiteral("select count(*) from sqlite_master")) != tabelas)
                throw EDatabaseError(QStringLiteral("Cópia convertida incompleta"));
        }
        SincronizarArquivo(copia);
        RenomearAtomico(copia, caminho);
    } catch (...) {
        RemoverComDiario(copia);
        throw;
    }
}

void ExportarPlano(THandle& origem, const QString& destino) {
    const QString parcial = destino + QStringLiteral("-parcial");
    Exportar(origem, parcial, false);
    try {
        SincronizarArquivo(parcial);
        RenomearAtomico(parcial, destino);
    } catch (...) {
        RemoverComDiario(parcial);
        throw;
    }
}

} // namespace bdsqlite
