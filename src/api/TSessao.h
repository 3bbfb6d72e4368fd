#pragma once

// The session's requests: the two alive reports and the version query. A TSessao is made for one
// operation, on any thread, with that thread's connection; a thread's TCancelamentoRest aborts
// its requests (they end as an unreachable service).
//
//   TSessao sessao;
//   QString json;
//   TSessaoEnum estado = sessao.ValidarSessao(login, json, gerenciadorBD);
//   // ssOnlineTokenValido: json holds the report; otherwise sessao.ResultadoErro() says why
//
// The alive reports never raise for the network, a refused token or an unexpected status: each
// becomes a state (TObjSessao.h) with the reason in ResultadoErro. An answer that is not the
// service's own (a proxy's page, a body cut short) is the network's: off line, never a refusal.
// Only a fault of the program itself (the database, for instance) passes to the caller.

#include <memory>

#include <QString>

#include "TObjSessao.h"

class TBDConexao;
class TRequisicaoRest;

// What the service says of the program's version.
// How the service refused the session, when it did.
enum class TRecusaSessao {
    rsNenhuma,
    rsRelatorio,  // the alive report answered 400 with the service's reason
    rsRenovacao,  // the refresh token refused by the token endpoint
    rsDesativado, // the refresh refused because the user or the player was deactivated
};

struct TObjStatusSessao {
    bool atualizar = false;   // a newer version exists
    bool obrigatorio = false; // and it must be installed
    int codigoVersao = 0;
    int codigoVersaoAtual = 0;
};

class TSessao {
public:
    static inline const QString constCaminhoAlive = QStringLiteral("v1/cl/player/registrar-alive/");
    static inline const QString constCaminhoAliveSinc = QStringLiteral("v1/cl/player/registrar-alive-sinc/");

    // Full report (login flow) and short report (synchronization run).
    TSessaoEnum ValidarSessao(const QString& NomeUsuario, QString& jsonSessao, TBDConexao& gerenciadorBD);
    TSessaoEnum ValidarSessaoSinc(const QString& NomeUsuario, QString& jsonSessao, TBDConexao& gerenciadorBD);
    // Version query; raises only for an answer it cannot read (a member of the wrong kind).
    std::unique_ptr<TObjStatusSessao> ValidarStatus(TBDConexao& gerenciadorBD);

    // The error text of the last request; empty when there was none.
    QString ResultadoErro() const { return strResultadoErro; }
    // How the last alive report was refused (ssOnlineTokenInvalido), if it was.
    TRecusaSessao Recusa() const { return enRecusa; }

    // The refusal codes ("error") of the token endpoint that say the account is no longer active.
    static bool CodigoDesativado(const QString& erro);

private:
    TSessaoEnum Validar(const QString& caminho, const QString& NomeUsuario, QString& jsonSessao,
                        TBDConexao& gerenciadorBD);
    // The answer of a request that reached the service; false when it is not one of 200 and 400.
    bool LerResposta(TRequisicaoRest& rest, QString& jsonSessao, TSessaoEnum& estado);

    QString strResultadoErro;
    TRecusaSessao enRecusa = TRecusaSessao::rsNenhuma;
};
