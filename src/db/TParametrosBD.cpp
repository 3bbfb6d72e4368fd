// The session operations of the settings, which need the database.
#include "TParametrosBD.h"

#include <QMutexLocker>

#include "TBDConexao.h"
#include "TParametros.h"

namespace TParametrosBD {

void GravarToken(TParametros& parametros, const QString& pLogin, const QString& pTokenAcesso,
                 const QString& pTokenRefresh, TBDConexao& gerenciadorBD) {
    // The lock is held from the first statement through the in-memory update, so no other locked
    // caller can run between the stored change and the session change.
    parametros.ComTrava([&] {
        {
            // One unit: a failure keeps the login that was stored before.
            TBDTransacao transacao(gerenciadorBD);
            // Every pending row is removed first, so after the commit the table holds only the row
            // inserted below, if any.
            gerenciadorBD.ExecutarSql(QStringLiteral("delete from tb_confirmando_email"));
            const int ativos = gerenciadorBD
                                   .ObterValor(TFDQuery(QStringLiteral(
                                       "select count(*) qt_reg from tb_player where id_ultimo_ativo = 1")))
                                   .AsInteger();
            // With a player already marked active, nothing pending is stored, yet the in-memory
            // session still takes pLogin.
            if (ativos == 0) {
                TFDQuery q(QStringLiteral(
                    "insert into tb_confirmando_email (nm_usuario, dc_token_acesso, dc_token_refresh)"));
                q.Add(QStringLiteral("values (:nm_usuario, :dc_token_acesso, :dc_token_refresh)"));
                q.Param(QStringLiteral("nm_usuario"), pLogin)
                    .Param(QStringLiteral("dc_token_acesso"), pTokenAcesso)
                    .Param(QStringLiteral("dc_token_refresh"), pTokenRefresh);
                gerenciadorBD.ExecutarSql(q);
            }
            // DefinirSessao below runs only after Commit returns and the transaction's scope
            // closes; an exception from any statement leaves the lambda first, so memory keeps the
            // old session.
            transacao.Commit();
        }
        parametros.DefinirSessao(pLogin, pTokenAcesso, pTokenRefresh, false);
    });
}

void LerDadosBancoSessaoAtual(TParametros& parametros, TBDConexao& gerenciadorBD) {
    parametros.ComTrava([&] {
        auto tabela = gerenciadorBD.ObterMMTable(
            TFDQuery(QStringLiteral("select nm_usuario, dc_token_acesso, dc_token_refresh from tb_player "
                                    "where id_ultimo_ativo = 1")));
        // The active player's row takes precedence; only when none exists is the pending login
        // read.
        if (tabela->IsEmpty())
            tabela = gerenciadorBD.ObterMMTable(TFDQuery(QStringLiteral(
                "select nm_usuario, dc_token_acesso, dc_token_refresh from tb_confirmando_email")));
        // With neither row, the session is set to three empty strings; otherwise only row 0 is
        // read.
        if (tabela->IsEmpty())
            parametros.DefinirSessao(QString(), QString(), QString(), true);
        else
            parametros.DefinirSessao(tabela->Valor(0, QStringLiteral("nm_usuario")).AsString(),
                                     tabela->Valor(0, QStringLiteral("dc_token_acesso")).AsString(),
                                     tabela->Valor(0, QStringLiteral("dc_token_refresh")).AsString(), true);
    });
}

void ResetLoginAtivo(TParametros& parametros, TBDConexao& gerenciadorBD) {
    parametros.ComTrava([&] {
        {
            TBDTransacao transacao(gerenciadorBD);
            // Clears the tokens and active flag of every active player and drops any pending login
            // in one transaction, then empties the in-memory session.
            gerenciadorBD.ExecutarSql(
                QStringLiteral("update tb_player set dc_token_acesso = null, dc_token_refresh = null, "
                               "id_ultimo_ativo = 0 where id_ultimo_ativo = 1"));
            gerenciadorBD.ExecutarSql(QStringLiteral("delete from tb_confirmando_email"));
            transacao.Commit();
        }
        parametros.DefinirSessao(QString(), QString(), QString(), false);
    });
}

} // namespace TParametrosBD
