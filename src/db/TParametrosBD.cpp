// The session operations of TParametros, which need the database.
#include "TParametros.h"

#include <QMutexLocker>

#include "TBDConexao.h"

void TParametros::GravarToken(const QString& pLogin, const QString& pTokenAcesso,
                              const QString& pTokenRefresh, TBDConexao& gerenciadorBD) {
    QMutexLocker trava(&cscParametro);
    {
        // One unit: a failure keeps the login that was stored before.
        TBDTransacao transacao(gerenciadorBD);
        gerenciadorBD.ExecutarSql(QStringLiteral("delete from tb_confirmando_email"));
        const int ativos = gerenciadorBD
                               .ObterValor(TFDQuery(QStringLiteral(
                                   "select count(*) qt_reg from tb_player where id_ultimo_ativo = 1")))
                               .AsInteger();
        if (ativos == 0) {
            TFDQuery q(QStringLiteral(
                "insert into tb_confirmando_email (nm_usuario, dc_token_acesso, dc_token_refresh)"));
            q.Add(QStringLiteral("values (:nm_usuario, :dc_token_acesso, :dc_token_refresh)"));
            q.Param(QStringLiteral("nm_usuario"), pLogin)
                .Param(QStringLiteral("dc_token_acesso"), pTokenAcesso)
                .Param(QStringLiteral("dc_token_refresh"), pTokenRefresh);
            gerenciadorBD.ExecutarSql(q);
        }
        transacao.Commit();
    }
    strLogin = pLogin;
    strTokenAcesso = pTokenAcesso;
    strTokenRefresh = pTokenRefresh;
}

void TParametros::LerDadosBancoSessaoAtual(TBDConexao& gerenciadorBD) {
    QMutexLocker trava(&cscParametro);
    auto tabela = gerenciadorBD.ObterMMTable(TFDQuery(QStringLiteral(
        "select nm_usuario, dc_token_acesso, dc_token_refresh from tb_player where id_ultimo_ativo = 1")));
    if (tabela->IsEmpty())
        tabela = gerenciadorBD.ObterMMTable(TFDQuery(QStringLiteral(
            "select nm_usuario, dc_token_acesso, dc_token_refresh from tb_confirmando_email")));
    if (tabela->IsEmpty()) {
        strLogin.clear();
        strTokenAcesso.clear();
        strTokenRefresh.clear();
    } else {
        strLogin = tabela->Valor(0, QStringLiteral("nm_usuario")).AsString();
        strTokenAcesso = tabela->Valor(0, QStringLiteral("dc_token_acesso")).AsString();
        strTokenRefresh = tabela->Valor(0, QStringLiteral("dc_token_refresh")).AsString();
    }
    bSessaoLidaBanco = true;
}

void TParametros::ResetLoginAtivo(TBDConexao& gerenciadorBD) {
    QMutexLocker trava(&cscParametro);
    {
        TBDTransacao transacao(gerenciadorBD);
        gerenciadorBD.ExecutarSql(
            QStringLiteral("update tb_player set dc_token_acesso = null, dc_token_refresh = null, "
                           "id_ultimo_ativo = 0 where id_ultimo_ativo = 1"));
        gerenciadorBD.ExecutarSql(QStringLiteral("delete from tb_confirmando_email"));
        transacao.Commit();
    }
    strLogin.clear();
    strTokenAcesso.clear();
    strTokenRefresh.clear();
}
