/*
 * Tests how TParametrosBD keeps the login session in the database. Tokens written with no active
 * player go to tb_confirmando_email, where a new write replaces the old row. With an active
 * player, reading returns tb_player's tokens instead. Reading with nothing stored gives empty
 * values. Logout clears memory, the pending row and the player's token and active flag. A failed
 * write leaves the in-memory values untouched.
 */
#include <gtest/gtest.h>

#include "BancoTeste.h"
#include "TAuxFuncsBD.h"
#include "TParametrosBD.h"

namespace {

// A settings object of its own: the session starts "not read".
class SessaoBD : public ::testing::Test {
protected:
    SessaoBD() : banco(1, false, QStringLiteral("  maria.silva  ")), parametros(banco.Pasta() + "p.ini") {
        // The fixture's player starts as the active one; most cases want none.
        banco.BD().ExecutarSql("update tb_player set id_ultimo_ativo = 0");
    }
    // Joins every pending row as name/access/refresh; with no rows group_concat yields null, which
    // the tests expect to read as "".
    QString Confirmando() {
        return banco.BD()
            .ObterValor(TFDQuery("select group_concat(nm_usuario || '/' || dc_token_acesso || '/' || "
                                 "dc_token_refresh) from tb_confirmando_email"))
            .AsString();
    }
    TBancoTeste banco;
    TParametros parametros;
};

} // namespace

TEST_F(SessaoBD, TokenSemPlayerAtivoFicaEmConfirmacaoEVoltaNaLeitura) {
    // A fresh settings object has no login loaded, so reading it throws until a read or a write
    // sets one.
    EXPECT_THROW(parametros.GetLogin(), Exception);
    TParametrosBD::GravarToken(parametros, "joão d'arc", "acesso-1", "refresh-1", banco.BD());
    TParametrosBD::GravarToken(parametros, "joão d'arc", "acesso-2", "refresh-2",
                               banco.BD()); // replaces, never accumulates
    EXPECT_EQ(Confirmando(), "joão d'arc/acesso-2/refresh-2");

    // A second object on the same ini file shows the values come back from the database read, not
    // from the first object's memory.
    TParametros outro(banco.Pasta() + "p.ini");
    TParametrosBD::LerDadosBancoSessaoAtual(outro, banco.BD());
    EXPECT_EQ(outro.GetLogin(), "joão d'arc");
    EXPECT_EQ(outro.GetTokenAcesso(), "acesso-2");
    EXPECT_EQ(outro.GetTokenRefresh(), "refresh-2");
}

TEST_F(SessaoBD, ComPlayerAtivoOsTokensVemDoPlayer) {
    banco.BD().ExecutarSql(
        "update tb_player set id_ultimo_ativo = 1, dc_token_acesso = 'A', dc_token_refresh = 'R'");
    TParametrosBD::GravarToken(parametros, "maria.silva", "novo", "novo-r", banco.BD());
    // With a player active nothing is queued, and the read below returns the player's A/R rather
    // than the "novo" tokens just written.
    EXPECT_EQ(Confirmando(), "");
    TParametrosBD::LerDadosBancoSessaoAtual(parametros, banco.BD());
    EXPECT_EQ(parametros.GetTokenAcesso(), "A");
    EXPECT_EQ(parametros.GetTokenRefresh(), "R");
    EXPECT_EQ(TAuxFuncs::ObterUltimoNomePlayerAtivo(banco.BD()), "maria.silva");
    EXPECT_EQ(TAuxFuncs::ObterUltimoCodigoPlayerAtivo(banco.BD()), 1);
}

TEST_F(SessaoBD, SemNadaGuardadoAsSessaoFicaVazia) {
    TParametrosBD::LerDadosBancoSessaoAtual(parametros, banco.BD());
    EXPECT_EQ(parametros.GetLogin(), "");
    EXPECT_EQ(parametros.GetTokenAcesso(), "");
    EXPECT_EQ(TAuxFuncs::ObterUltimoNomePlayerAtivo(banco.BD()), "");
    EXPECT_EQ(TAuxFuncs::ObterUltimoCodigoPlayerAtivo(banco.BD()), 0);
}

TEST_F(SessaoBD, LogoutEsqueceTudo) {
    banco.BD().ExecutarSql(
        "update tb_player set id_ultimo_ativo = 1, dc_token_acesso = 'A', dc_token_refresh = 'R'");
    banco.BD().ExecutarSql("insert into tb_confirmando_email values ('x', 'y', 'z')");
    TParametrosBD::LerDadosBancoSessaoAtual(parametros, banco.BD());
    TParametrosBD::ResetLoginAtivo(parametros, banco.BD());
    EXPECT_EQ(parametros.GetLogin(), "");
    EXPECT_EQ(parametros.GetTokenRefresh(), "");
    EXPECT_EQ(Confirmando(), "");
    // The coalesce turns a null token into 'nulo', so "nulo0" means the token was cleared and the
    // active flag reset.
    EXPECT_EQ(banco.BD()
                  .ObterValor(
                      TFDQuery("select coalesce(dc_token_acesso, 'nulo') || id_ultimo_ativo from tb_player"))
                  .AsString(),
              "nulo0");
}

TEST_F(SessaoBD, FalhaNoBancoMantemOsValoresEmMemoria) {
    // Read first so the login is loaded; dropping the table makes the next write throw before
    // memory changes.
    TParametrosBD::LerDadosBancoSessaoAtual(parametros, banco.BD());
    TParametrosBD::GravarToken(parametros, "antes", "a1", "r1", banco.BD());
    banco.BD().ExecutarSql("drop table tb_confirmando_email");
    EXPECT_THROW(TParametrosBD::GravarToken(parametros, "depois", "a2", "r2", banco.BD()), EDatabaseError);
    EXPECT_EQ(parametros.GetLogin(), "antes");
    EXPECT_EQ(parametros.GetTokenAcesso(), "a1");
}
