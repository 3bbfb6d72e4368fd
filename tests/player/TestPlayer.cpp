/*
 * Tests how TObjPlayer reads and writes the player row and how a reading sets three global
 * switches in oParametros: verbose log, log file and HTTPS. The fixture turns the three switches
 * on before each test and off after it, so each test starts from a known state of that shared
 * global. TAmbientePlayer creates an account, a user and a player on a test service, points the
 * settings at that service, opens the player's database and logs in. Its Linha renders the row so
 * a whole sync result compares as one string. The tests check that a second sync writes nothing,
 * that a bad answer throws without writing, and that a report request is answered only once the
 * report is accepted.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>

#include "ApiTeste.h"
#include "BancoTeste.h"
#include "EscritaBDTeste.h"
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
    // oParametros is global and shared by every test, so all three switches are reset to off here;
    // without this, a value written by one test would carry into the next.
    void TearDown() override {
        oParametros->GravarLogVerbose(false);
        oParametros->GravarLogArquivo(false);
        oParametros->GravarUsarHTTPS(false);
    }
};

TEST_F(Player, SemPlayerAtivoDesligaAsTresChaves) {
    TBancoTeste banco(42);
    // With id_ultimo_ativo zeroed no player is active, so the reading yields code 0 and must clear
    // all three switches.
    banco.BD().ExecutarSql("update tb_player set id_ultimo_ativo = 0");
    TObjPlayer player;
    player.LerBanco(banco.BD());
    EXPECT_EQ(player.codPlayer, 0);
    EXPECT_FALSE(oParametros->LerLogVerbose());
    EXPECT_FALSE(oParametros->LerLogArquivo());
    EXPECT_FALSE(oParametros->LerUsarHTTPS());
    // Once HTTPS is off, the API path the settings build must use plain http.
    EXPECT_TRUE(oParametros->GetCaminhoAPI().startsWith("http://"));
    // The reading logs each switch it changes; the check looks for the exact message text, bracket
    // part included, in the log's in-memory copy.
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
    // TBancoTeste(42) holds the row of player 42, so reading it yields code 42.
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
    // The NULL check that follows reads the column directly, because through TObjPlayer a NULL
    // code comes back as 0.
    p.GravarBanco(banco.BD());
    EXPECT_TRUE(banco.BD().ObterValor(TFDQuery("select cd_ramo_atividade from tb_player")).IsNull());

    // The row as the service's record leaves it: its switches apply.
    banco.BD().ExecutarSql("update tb_player set id_registro_servico = 1");
    // A fresh object, so the values checked below come from the database and not from p.
    TObjPlayer lido;
    lido.LerBanco(banco.BD());
    EXPECT_EQ(lido.NomeEmpresa(), "Padaria D'Ávila");
    EXPECT_TRUE(lido.Travado());
    EXPECT_EQ(lido.codRamoAtividade, 0); // a NULL code reads as 0
    EXPECT_EQ(lido.NomeGrupoEconomico(), "Grupo Sul");
    // The row was written with HTTPS on and verbose off; now that it is marked as coming from the
    // service, reading it sets HTTPS on and turns verbose from the fixture's on to off.
    EXPECT_TRUE(oParametros->LerUsarHTTPS());
    EXPECT_FALSE(oParametros->LerLogVerbose());
}

// A row the service's record never reached (a first start, just logged in): its switches are the
// schema's defaults and leave the settings file's choice alone.
TEST_F(Player, RegistroQueNuncaVeioDoServicoNaoMudaAsChaves) {
    TBancoTeste banco(42);
    // All three stored switches are off, but id_registro_servico is not set as in the previous
    // test, so the fixture's on values must survive the reading.
    banco.BD().ExecutarSql("update tb_player set id_log_arquivo = 0, id_verbose = 0, id_usar_https = 0");
    // A temporary object is enough, since only the effect on oParametros is checked.
    TObjPlayer().LerBanco(banco.BD());
    EXPECT_TRUE(oParametros->LerLogArquivo());
    EXPECT_TRUE(oParametros->LerLogVerbose());
    EXPECT_TRUE(oParametros->LerUsarHTTPS());
}

// The stand-in service with one player whose account carries the given data, the settings
// pointing at it, that player's database and a login.
class TAmbientePlayer {
public:
    // The steps depend on each other in order: the account code feeds the user, the user code
    // feeds the player, and the player code names the database. The settings must point at the
    // service's URL before the session data are read from the database, and the token is then
    // fetched with the login and password kept in player.
    explicit TAmbientePlayer(const QJsonObject& conta) {
        player.login = QStringLiteral("loja");
        player.senha = QStringLiteral("segredo");
        player.cdConta = servico.Admin("criar-conta", conta).value("cdConta").toInteger();
        player.cdUsuario = servico
                               .Admin("criar-usuario", {{"cdConta", player.cdConta},
                                                        {"login", player.login},
                                                        {"senha", player.senha},
                                                        {"email", "dono@padaria.com.br"}})
                               .value("cdUsuario")
                               .toInteger();
        player.cdPlayer =
            servico.Admin("criar-player", {{"cdUsuario", player.cdUsuario}}).value("cdPlayer").toInteger();
        parametros = std::make_unique<TParametrosTeste>(servico.UrlApi());
        banco = std::make_unique<TBancoTeste>(int(player.cdPlayer), true, player.login);
        // Loads this player's session settings from its database into the global oParametros.
        TParametrosBD::LerDadosBancoSessaoAtual(*oParametros, banco->BD());
        TToken().ObterTokenAcessoNovo(player.login, player.senha, banco->BD());
    }
    TBDConexao& BD() { return banco->BD(); }
    // The player's row as GravarBanco writes it, one "column=value" per column.
    QString Linha() {
        const auto t = BD().ObterMMTable(
            TFDQuery("select cd_usuario, dc_email, nm_empresa, nm_telefone, id_tem_ramo_atividade, "
                     "cd_ramo_atividade, dc_ramo_atividade, id_tem_grupo_economico, cd_grupo_economico, "
                     "nm_grupo_economico, cd_regiao, nm_regiao, cd_status_cadastro, id_bloqueado, "
                     "id_verbose, id_log_arquivo, id_usar_https, id_enviar_relatorio, nm_usuario "
                     "from tb_player where cd_player = :p")
                .Param("p", int(player.cdPlayer)));
        // Columns appear in select order, and NULL prints as "null" so it differs from an empty
        // value: "nm_telefone=" is empty and "cd_regiao=null" is NULL. Only row 0 is read, the one
        // row selected by cd_player.
        QStringList r;
        for (int c = 0; c < t->FieldCount(); ++c)
            r << t->NomesColunas()[c] + "=" +
                     (t->Valor(0, c).IsNull() ? QString("null") : t->Valor(0, c).AsString());
        return r.join(' ');
    }

    // Members are built in declaration order and destroyed in reverse, so the service exists
    // before the settings and database that use its URL and outlives them.
    TServicoTeste servico;
    TServicoTeste::TPlayerTeste player;
    std::unique_ptr<TParametrosTeste> parametros;
    std::unique_ptr<TBancoTeste> banco;
};

TEST_F(Player, SincronizarTrazORegistroDoServicoEUmaSegundaVezNaoEscreve) {
    const QJsonObject ramo{{"cdRamoAtividade", 7}, {"nmRamoAtividade", "Padarias"}};
    const QJsonObject grupo{{"cdGrupoEconomico", 3},
                            {"nmGrupoEconomico", "Grupo Sul"},
                            {"cdRegiao", 9},
                            {"nmRegiao", "Região Norte"}};
    // Each case gives the account data and the expected Linha, with %1 filled by the user code the
    // service assigned to that environment.
    const struct {
        const char* nome;
        QJsonObject conta;
        QString esperado;
    } casos[] = {
        {"sem ramo nem grupo",
         {{"nmEmpresa", "Padaria D'Ávila"}},
         "cd_usuario=%1 dc_email=dono@padaria.com.br nm_empresa=Padaria D'Ávila nm_telefone= "
         "id_tem_ramo_atividade=0 cd_ramo_atividade=null dc_ramo_atividade=null id_tem_grupo_economico=0 "
         "cd_grupo_economico=null nm_grupo_economico=null cd_regiao=null nm_regiao=null cd_status_cadastro=1 "
         "id_bloqueado=0 id_verbose=0 id_log_arquivo=0 id_usar_https=0 id_enviar_relatorio=0 "
         "nm_usuario=loja"},
        {"com ramo e grupo",
         {{"nmEmpresa", "Mercado"},
          {"dcTelefone", "11 5555-0000"},
          {"ramoAtividade", ramo},
          {"grupoEconomico", grupo}},
         "cd_usuario=%1 dc_email=dono@padaria.com.br nm_empresa=Mercado nm_telefone=11 5555-0000 "
         "id_tem_ramo_atividade=1 cd_ramo_atividade=7 dc_ramo_atividade=Padarias id_tem_grupo_economico=1 "
         "cd_grupo_economico=3 nm_grupo_economico=Grupo Sul cd_regiao=9 nm_regiao=Região Norte "
         "cd_status_cadastro=1 id_bloqueado=0 id_verbose=0 id_log_arquivo=0 id_usar_https=0 "
         "id_enviar_relatorio=0 nm_usuario=loja"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        TAmbientePlayer amb(c.conta);
        TObjPlayer p;
        p.Sincronizar(amb.BD());
        EXPECT_EQ(amb.Linha(), c.esperado.arg(amb.player.cdUsuario));

        // TMarcaEscrita watches database writes from here on: a second sync against an unchanged
        // service must not write.
        TMarcaEscrita marca;
        TObjPlayer().Sincronizar(amb.BD());
        EXPECT_FALSE(marca.Escreveu());

        // The service locks the player and switches HTTPS on: the next reading applies it.
        amb.servico.Admin("definir-player",
                          {{"cdPlayer", amb.player.cdPlayer}, {"idTravado", true}, {"idUsarHttps", true}});
        // After the service changes idTravado and idUsarHttps, the same mark must now see a write,
        // and the next reading applies both.
        TObjPlayer().Sincronizar(amb.BD());
        EXPECT_TRUE(marca.Escreveu());
        TObjPlayer lido;
        lido.LerBanco(amb.BD());
        EXPECT_TRUE(lido.Travado());
        EXPECT_TRUE(oParametros->LerUsarHTTPS());
    }
}

// The service's report request is answered only once the report was accepted: until then it stays
// stored, and a run that does not pull the record starts it again.
TEST_F(Player, PedidoDeRelatorioSoEConfirmadoDepoisDeAceito) {
    TAmbientePlayer amb({{"nmEmpresa", "Loja"}});
    QStringList pedidos;
    // Keeps the callback handed to the generator, so the test decides when the report counts as
    // accepted.
    TObjPlayer::TAoAceitar aceitar;
    // Replaces the report generator for this test; each request is recorded as its text plus "
    // remoto" when flagged remote. The previous generator is restored at the end.
    const auto anterior = TObjPlayer::DefinirGeradorRelatorio(
        [&](const QString& texto, bool remoto, TObjPlayer::TAoAceitar ao) {
            pedidos << texto + (remoto ? " remoto" : "");
            aceitar = std::move(ao);
            return true;
        });
    auto pedidoNoServico = [&] {
        return amb.servico.Relatorio(amb.player.cdPlayer)["player"]
            .toObject()["id_enviar_relatorio"]
            .toInteger();
    };
    // Setting the flag at the service and then syncing is what makes the sync call the generator.
    auto pedir = [&] {
        amb.servico.Admin("definir-player", {{"cdPlayer", amb.player.cdPlayer}, {"idEnviarRelatorio", true}});
        TObjPlayer().Sincronizar(amb.BD());
    };

    pedir();
    EXPECT_EQ(pedidos, QStringList{"Envio de Relatório Solicitado remotamente remoto"});
    EXPECT_EQ(pedidoNoServico(), 1);
    EXPECT_TRUE(amb.Linha().contains("id_enviar_relatorio=1"));

    // Not accepted (yet): the next run asks again.
    TObjPlayer::RetomarPedidoRelatorio(amb.BD());
    // The request is still pending, so resuming calls the generator a second time.
    EXPECT_EQ(pedidos.size(), 2);

    ASSERT_TRUE(aceitar);
    // Accepting clears the flag at the service and in the row; a later resume asks for nothing, so
    // the count stays 2.
    aceitar(amb.BD());
    EXPECT_EQ(pedidoNoServico(), 0);
    EXPECT_TRUE(amb.Linha().contains("id_enviar_relatorio=0"));
    TObjPlayer::RetomarPedidoRelatorio(amb.BD());
    EXPECT_EQ(pedidos.size(), 2);

    // Sent, but the acknowledgement refused: the next run only acknowledges, no second report.
    pedir();
    ASSERT_EQ(pedidos.size(), 3);
    // The service fails the next acknowledgement once with status 500, so accepting throws and
    // both flags stay at 1.
    amb.servico.Falha({{"padrao", "relatorio-enviado"}, {"tipo", "status"}, {"status", 500}, {"vezes", 1}});
    EXPECT_ANY_THROW(aceitar(amb.BD()));
    EXPECT_EQ(pedidoNoServico(), 1);
    EXPECT_TRUE(amb.Linha().contains("id_enviar_relatorio=1"));
    // Resuming now only acknowledges the request: there is no new generator call, so the count
    // stays 3, and both flags drop to 0.
    TObjPlayer::RetomarPedidoRelatorio(amb.BD());
    EXPECT_EQ(pedidos.size(), 3);
    EXPECT_EQ(pedidoNoServico(), 0);
    EXPECT_TRUE(amb.Linha().contains("id_enviar_relatorio=0"));

    // Without a report to make, the request is left standing rather than answered falsely.
    TObjPlayer::DefinirGeradorRelatorio({});
    pedir();
    EXPECT_EQ(pedidoNoServico(), 1);
    EXPECT_TRUE(amb.Linha().contains("id_enviar_relatorio=1"));
    // Puts the original generator back so later tests see it.
    TObjPlayer::DefinirGeradorRelatorio(anterior);
}

TEST_F(Player, RespostaRuimNaoMudaNada) {
    TAmbientePlayer amb({{"nmEmpresa", "Loja"}});
    TObjPlayer().Sincronizar(amb.BD());
    const QString antes = amb.Linha();
    // Fetches the real record once with a fresh token; each bad body below is that record with one
    // member removed or changed.
    const QString token = amb.servico.Login("loja", "segredo").acesso;
    const QJsonObject registro =
        amb.servico.Api("GET", QStringLiteral("v1/cl/player/%1").arg(amb.player.cdPlayer), token).Objeto();
    ASSERT_FALSE(registro.isEmpty());
    amb.servico.Admin("criar-conta", {{"nmEmpresa", "Outra"}});

    auto sem = [&](const char* membro) {
        QJsonObject o = registro;
        o.remove(membro);
        return o;
    };
    auto com = [&](const char* membro, const QJsonValue& v) {
        QJsonObject o = registro;
        o[membro] = v;
        return o;
    };
    const struct {
        const char* nome;
        QJsonObject corpo;
        QString texto; // instead of corpo
        // Status defaults to 200, so most cases are a well-formed HTTP answer carrying a bad body;
        // the last case alone is a 500.
        int status = 200;
    } casos[] = {
        {"membro ausente", sem("idTravado"), {}},
        {"tipo errado", com("cdPlayer", QString::number(amb.player.cdPlayer)), {}},
        {"outro player", com("cdPlayer", amb.player.cdPlayer + 1), {}},
        {"usuario nulo", com("usuario", QJsonValue::Null), {}},
        {"ramo sem código", com("clRamoAtividade", QJsonObject{{"nmRamoAtividade", "X"}}), {}},
        {"nao é JSON", {}, "<html>erro</html>"},
        {"lista", {}, "[]"},
        {"erro do serviço", {{"message", "falhou"}}, {}, 500},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // The trailing $ restricts the failure to the record's own path, and it fires once. A text
        // body goes as corpoTexto, otherwise the JSON object goes as corpo.
        QJsonObject falha{{"padrao", QStringLiteral("v1/cl/player/%1$").arg(amb.player.cdPlayer)},
                          {"tipo", "status"},
                          {"status", c.status},
                          {"vezes", 1}};
        if (c.texto.isEmpty())
            falha["corpo"] = c.corpo;
        else
            falha["corpoTexto"] = c.texto;
        amb.servico.Falha(falha);
        TMarcaEscrita marca;
        TObjPlayer p;
        // Each bad answer must throw before any write, leaving the row exactly as captured in
        // antes.
        EXPECT_ANY_THROW(p.Sincronizar(amb.BD()));
        EXPECT_FALSE(marca.Escreveu());
        EXPECT_EQ(amb.Linha(), antes);
        // Removes any failure still left so it cannot hit the next case.
        amb.servico.LimparFalhas();
    }
}

} // namespace
