#pragma once

// The four ways a session object comes to be, one per outcome of an alive report, and the player
// row that keeps the session for an off-line start (tb_player, the row with id_ultimo_ativo = 1).
//
//   auto s = TObjSessaoBD::CriarOnline(jsonSessao, gerenciadorBD);   // full report: row written
//   auto s = TObjSessaoBD::CriarDoBanco(gerenciadorBD);              // service down: row read
//
// The readers of the report are strict: a missing member or one of the wrong kind raises with
// the reader's message and nothing is written. Every write is one transaction.

#include <memory>

#include <QString>

#include "TObjSessao.h"

class TBDConexao;

// What the full alive report says of the player and its customer.
struct TDadosPlayerSessao {
    int codigoUsuario = 0;
    int codigoPlayer = 0;
    int codigoStatusCadastro = 0;
    QString nomeUsuario;
    QString email;
    QString nomeEmpresa;
    QString telefone;
    bool temRamoAtividade = false;
    int codigoRamoAtividade = 0;
    QString nomeRamoAtividade;
    bool temGrupoEconomico = false;
    int codigoGrupoEconomico = 0;
    QString nomeGrupoEconomico;
    int codigoRegiao = 0;
    QString nomeRegiao;
};

class TObjSessaoBD {
public:
    static inline const QString constSemCodigoPlayer =
        QStringLiteral("Código do Player não está preenchido. Não é possível gravar no banco de dados");

    // Online, from the full report: the player row is written and marked.
    static std::unique_ptr<TObjSessao> CriarOnline(const QString& jsonSessao, TBDConexao& gerenciadorBD);
    // Online, from the short report: the existing row is updated and marked (never inserted).
    static std::unique_ptr<TObjSessao> CriarOnlineSinc(const QString& jsonSessao, TBDConexao& gerenciadorBD);
    // Without a player: the state's flags, codes 0, the reason as the message.
    static std::unique_ptr<TObjSessao> CriarOffLine(TSessaoEnum estado, const QString& mensagem);
    // Off line with a stored token: the marked row (LerSessaoBanco); its tokens go back to the
    // settings. Without a marked row the codes stay 0.
    static std::unique_ptr<TObjSessao> CriarDoBanco(TBDConexao& gerenciadorBD,
                                                    TSessaoEnum estado = TSessaoEnum::ssOffLineComToken);

    static TDadosPlayerSessao LerRelatorioCompleto(const QString& jsonSessao);
    static void GravarBancoMarcarAtivo(const TDadosPlayerSessao& dados, TBDConexao& gerenciadorBD);
    static void GravarBancoMarcarSincAtivo(int codigoPlayer, int codigoUsuario, const QString& nomeUsuario,
                                           int codigoStatusCadastro, TBDConexao& gerenciadorBD);
};
