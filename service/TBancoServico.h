#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

struct sqlite3;

// The service's state file: one SQLite connection (SQLCipher's library, no key). Values are always
// bound as parameters ("?" placeholders, in order).
class TBancoServico {
public:
    explicit TBancoServico(const QString& arquivo);
    ~TBancoServico();
    TBancoServico(const TBancoServico&) = delete;
    TBancoServico& operator=(const TBancoServico&) = delete;

    void ExecutarScript(const QString& sql);
    QList<QVariantMap> Consultar(const QString& sql, const QVariantList& params = {});
    QVariant Valor(const QString& sql, const QVariantList& params = {});
    qint64 Alterar(const QString& sql, const QVariantList& params = {});
    qint64 UltimoId() const;

    // Rolls back unless Confirmar was called.
    class TTransacao {
    public:
        explicit TTransacao(TBancoServico& bd);
        ~TTransacao();
        void Confirmar();

    private:
        TBancoServico& bd;
        bool confirmada = false;
    };

private:
    sqlite3* db = nullptr;
    QString Erro() const;
};
