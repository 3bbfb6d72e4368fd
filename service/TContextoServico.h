#pragma once

#include <memory>

#include <QJsonObject>
#include <QString>
#include <QVariantMap>

#include "TBancoServico.h"

// Who a valid bearer token belongs to.
struct TAcesso {
    qint64 cdUsuario = 0;
    qint64 cdPlayer = 0;
    QString login;
};

// What every resource of the service shares: its folder, the state database (DIR/servico.db) and
// the small helpers over them. It takes no lock: the HTTP server holds the one lock of the
// service around every call into the resources.
class TContextoServico {
public:
    explicit TContextoServico(const QString& pasta);

    QString Pasta() const { return sPasta; }
    QString PastaBlobs() const { return sPasta + QStringLiteral("/blobs"); }
    TBancoServico& Banco() { return *bd; }

    // Settings kept in the state file.
    void DefinirConfig(const QString& chave, const QString& valor);
    QString Config(const QString& chave, const QString& padrao = {});

    static QString Agora();
    // A code in a path: decimal digits only, else 400.
    static qint64 Codigo(const QString& texto, const QString& nome);
    static QString NovoToken();
    static QString CaminhoMusica(qint64 coletanea, qint64 musica);
    static QString CaminhoSpot(qint64 cliente, qint64 spot);

    // Change counters of the players (c_musica, c_spot, ...).
    void Incrementar(qint64 player, const char* contador);
    void IncrementarTodos(const char* contador);
    // The player with its user and account; 404 when there is none.
    QVariantMap LinhaPlayer(qint64 player);

    // Scrambles an audio file into the blob storage; returns {dcHash, vlTamanho}.
    QJsonObject ImportarArquivo(const QString& origem, const QString& destinoRelativo);

private:
    QString sPasta;
    std::unique_ptr<TBancoServico> bd;

    void CriarEsquema();
    void AtualizarEsquema();
};

// Base of the resources: the shared context, and its helpers under short names.
class TRecursoServico {
protected:
    explicit TRecursoServico(TContextoServico& contexto) : ctx(contexto), bd(contexto.Banco()) {}

    TContextoServico& ctx;
    TBancoServico& bd;

    static QString Agora() { return TContextoServico::Agora(); }
    static qint64 Codigo(const QString& texto, const QString& nome) {
        return TContextoServico::Codigo(texto, nome);
    }
    void Incrementar(qint64 player, const char* contador) { ctx.Incrementar(player, contador); }
    void IncrementarTodos(const char* contador) { ctx.IncrementarTodos(contador); }
    QVariantMap LinhaPlayer(qint64 player) { return ctx.LinhaPlayer(player); }
    QString Config(const QString& chave, const QString& padrao = {}) { return ctx.Config(chave, padrao); }
};
