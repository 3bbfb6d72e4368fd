#include <gtest/gtest.h>

#include "BancoTeste.h"
#include "TLogging.h"
#include "TObjPlayer.h"
#include "TParametros.h"

namespace {

class Player : public ::testing::Test {
protected:
    void SetUp() override {
        // Start from switches that are on, so that turning them off shows.
        oParametros->LerLogVerbose();
        oParametros->LerLogArquivo();
        oParametros->LerUsarHTTPS();
        oParametros->GravarLogVerbose(true);
        oParametros->GravarLogArquivo(true);
        oParametros->GravarUsarHTTPS(true);
    }
    void TearDown() override {
        oParametros->GravarLogVerbose(false);
        oParametros->GravarLogArquivo(false);
        oParametros->GravarUsarHTTPS(false);
    }
};

TEST_F(Player, SemPlayerAtivoDesligaAsTresChaves) {
    TBancoTeste banco(42);
    banco.BD().ExecutarSql("update tb_player set id_ultimo_ativo = 0");
    TObjPlayer player;
    player.LerBanco(banco.BD());
    EXPECT_EQ(player.codPlayer, 0);
    EXPECT_FALSE(oParametros->LerLogVerbose());
    EXPECT_FALSE(oParametros->LerLogArquivo());
    EXPECT_FALSE(oParametros->LerUsarHTTPS());
    EXPECT_TRUE(oParametros->GetCaminhoAPI().startsWith("http://"));
    const QList<TLogIndividual> memoria = oLog->CopiaMemoria();
    QStringList mensagens;
    for (const TLogIndividual& e : memoria)
        mensagens << e.Mensagem();
    EXPECT_TRUE(mensagens.contains("TObjPlayer.LerBanco => LogVerbose [-1;0;]"));
    EXPECT_TRUE(mensagens.contains("TObjPlayer.LerBanco => UsarHTTPS [-1;0;]"));
}

TEST_F(Player, GravarELerDeVolta) {
    TBancoTeste banco(42);
    TObjPlayer p;
    p.LerBanco(banco.BD());
    ASSERT_EQ(p.codPlayer, 42);
    p.nmEmpresa = "Padaria D'Ávila";
    p.IdTemRamoAtividade = false;
    p.codRamoAtividade = 9; // without a line of business nothing of it is stored
    p.IdTemGrupoEconomico = true;
    p.codGrupoEconomico = 3;
    p.nmGrupoEconomico = "Grupo Sul";
    p.IdTravado = true;
    p.IdUsarHttps = true;
    p.IdVerbose = false;
    p.GravarBanco(banco.BD());
    EXPECT_TRUE(banco.BD().ObterValor(TFDQuery("select cd_ramo_atividade from tb_player")).IsNull());

    TObjPlayer lido;
    lido.LerBanco(banco.BD());
    EXPECT_EQ(lido.NomeEmpresa(), "Padaria D'Ávila");
    EXPECT_TRUE(lido.Travado());
    EXPECT_EQ(lido.codRamoAtividade, 0); // a NULL code reads as 0
    EXPECT_EQ(lido.NomeGrupoEconomico(), "Grupo Sul");
    EXPECT_TRUE(oParametros->LerUsarHTTPS());
    EXPECT_FALSE(oParametros->LerLogVerbose());
}

} // namespace
