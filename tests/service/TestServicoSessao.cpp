// Tokens, alive reports and the version query of the stand-in service, over 127.0.0.1.
#include "ServicoTesteComum.h"

namespace {
// The client id and client secret sent by every token case; only the "segredo errado" case swaps
// the secret, and that case is the one answered with 401 invalid_client instead of 400.
const QString constCliente = QStringLiteral("BN0");
const QString constSegredo = QStringLiteral("Lx3mTb7WqN5eYh2RgKd9");
} // namespace

// Each case posts a form to the token endpoint and checks the status and the "error" code. The
// cases cover the password grant (right password, wrong password, unknown user), a wrong client
// secret, a missing or unknown grant_type, and the refresh grant with a made-up or absent refresh
// token. Wrong user credentials give 400 invalid_grant, while a wrong client secret gives 401
// invalid_client.
TEST_F(ServicoComPlayer, TokenResponde200Ou400Ou401ConformeAsCredenciais) {
    struct TCaso {
        const char* nome;
        QList<QPair<QString, QString>> campos;
        long status;
        const char* erro; // expected "error"; empty for 200
    };
    const QList<TCaso> casos{
        {"senha certa",
         {{"grant_type", "password"},
          {"username", "loja"},
          {"password", "segredo"},
          {"client_id", constCliente},
          {"client_secret", constSegredo}},
         200,
         ""},
        {"senha errada",
         {{"grant_type", "password"},
          {"username", "loja"},
          {"password", "x"},
          {"client_id", constCliente},
          {"client_secret", constSegredo}},
         400,
         "invalid_grant"},
        {"usuário desconhecido",
         {{"grant_type", "password"},
          {"username", "ninguem"},
          {"password", "segredo"},
          {"client_id", constCliente},
          {"client_secret", constSegredo}},
         400,
         "invalid_grant"},
        {"segredo errado",
         {{"grant_type", "password"},
          {"username", "loja"},
          {"password", "segredo"},
          {"client_id", constCliente},
          {"client_secret", "errado"}},
         401,
         "invalid_client"},
        {"sem grant_type",
         {{"username", "loja"},
          {"password", "segredo"},
          {"client_id", constCliente},
          {"client_secret", constSegredo}},
         400,
         "invalid_request"},
        {"grant desconhecido",
         {{"grant_type", "code"}, {"client_id", constCliente}, {"client_secret", constSegredo}},
         400,
         "unsupported_grant_type"},
        {"refresh inventado",
         {{"grant_type", "refresh_token"},
          {"refresh_token", "abc"},
          {"client_id", constCliente},
          {"client_secret", constSegredo}},
         400,
         "invalid_grant"},
        {"refresh ausente",
         {{"grant_type", "refresh_token"}, {"client_id", constCliente}, {"client_secret", constSegredo}},
         400,
         "invalid_request"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const TRespostaHttp r = THttpTeste::PostForm(servico->UrlApi() + QStringLiteral("token"), c.campos);
        // ASSERT_EQ ends the whole test at the first case whose status differs, printing the body,
        // so later cases are not run; the member checks below depend on which status branch
        // applies.
        ASSERT_EQ(r.status, c.status) << r.corpo.toStdString();
        const QJsonObject o = r.Objeto();
        // On success all four members must be present: non-empty access and refresh tokens,
        // token_type exactly "bearer" in lower case, and a numeric expires_in.
        if (c.status == 200) {
            EXPECT_FALSE(o.value("access_token").toString().isEmpty());
            EXPECT_FALSE(o.value("refresh_token").toString().isEmpty());
            EXPECT_EQ(o.value("token_type").toString(), QStringLiteral("bearer"));
            // isDouble is how QJsonValue reports any JSON number, so an integer expires_in such as
            // 3600 passes.
            EXPECT_TRUE(o.value("expires_in").isDouble());
        } else {
            // Every refusal must carry the expected error code and both text members,
            // error_description and message, whatever the grant.
            EXPECT_EQ(o.value("error").toString(), QString::fromLatin1(c.erro));
            // The player shows error_description (password grant) or message.
            EXPECT_FALSE(o.value("error_description").toString().isEmpty());
            EXPECT_FALSE(o.value("message").toString().isEmpty());
        }
    }
}

// Tokens of a few seconds: the first calls, made at once, find them valid even on a loaded machine.
class ServicoTokenCurto : public ServicoComPlayer {
protected:
    // Passes 4 to --token-lifetime, so a token taken when the test starts stops working a few
    // seconds later.
    QStringList ArgumentosServico() const override {
        return {QStringLiteral("--token-lifetime"), QStringLiteral("4")};
    }
};

// Walks a token's life in order: a fresh token works and later gets 401; the refresh token gives a
// new pair that works; the old refresh token still refreshes; a refresh token revoked by value is
// refused; and revoking by login ends both the access and refresh tokens of that user.
TEST_F(ServicoTokenCurto, TokenExpiradoDa401ERefreshDaParQueFunciona) {
    const QString alive = QStringLiteral("v1/cl/player/registrar-alive-sinc/");
    // Made at once, before the short lifetime runs out, to show the token works before it expires.
    ASSERT_EQ(Api(QStringLiteral("PUT"), alive).status, 200);
    // Called with 200 and the alive request; the answer it returns must be the 401 given once the
    // token has expired, with a message the player can show.
    const TRespostaHttp expirado = RepetirEnquanto(200, [&] { return Api(QStringLiteral("PUT"), alive); });
    EXPECT_EQ(expirado.status, 401);
    EXPECT_FALSE(expirado.Mensagem().isEmpty());

    const auto novo = servico->Refresh(refresh);
    ASSERT_EQ(novo.status, 200) << novo.corpo.value("message").toString().toStdString();
    // The new access token must differ from the old one, so the test cannot pass by the expired
    // token being handed back.
    EXPECT_NE(novo.acesso, token);
    EXPECT_EQ(servico->Api(QStringLiteral("PUT"), alive, novo.acesso).status, 200);

    // Two threads of one player may refresh at once: the older refresh token still works.
    EXPECT_EQ(servico->Refresh(refresh).status, 200);

    // A revoked refresh token is refused with "error", which is what the player reads.
    servico->Admin(QStringLiteral("revogar-token"),
                   QJsonObject{{QStringLiteral("refreshToken"), novo.refresh}});
    // Revoked just above through the admin call, this refresh token must now be refused with 400
    // and an "error" member.
    const auto revogado = servico->Refresh(novo.refresh);
    EXPECT_EQ(revogado.status, 400);
    EXPECT_FALSE(revogado.corpo.value("error").toString().isEmpty());

    // Revoking by login ends every token of the user.
    servico->ValidadeToken(3600);
    // With the lifetime raised to 3600 just above, this login's tokens cannot expire during the
    // checks, so the 401 and 400 below can only come from revoking by login.
    const auto outro = servico->Login(player.login, player.senha);
    ASSERT_EQ(servico->Api(QStringLiteral("PUT"), alive, outro.acesso).status, 200);
    servico->Admin(QStringLiteral("revogar-token"), QJsonObject{{QStringLiteral("login"), player.login}});
    // After revoking by login, the access token that worked a line earlier is refused, and its
    // refresh token too.
    EXPECT_EQ(servico->Api(QStringLiteral("PUT"), alive, outro.acesso).status, 401);
    EXPECT_EQ(servico->Refresh(outro.refresh).status, 400);
}

// The full report (registrar-alive) returns the player and user codes, a nested usuario object and
// the company name; the short report (registrar-alive-sinc) returns the same codes with
// statusCadastro and nomeUsuario at top level. Each call also writes its own date into the
// player's stored record.
TEST_F(ServicoComPlayer, AliveCompletoECurtoTrazemOsMembrosDaSessao) {
    const TRespostaHttp completo =
        Api(QStringLiteral("PUT"), QStringLiteral("v1/cl/player/registrar-alive/"));
    ASSERT_EQ(completo.status, 200) << completo.corpo.toStdString();
    const QJsonObject c = completo.Objeto();
    EXPECT_EQ(c.value("cdPlayer").toInteger(), player.cdPlayer);
    EXPECT_EQ(c.value("cdUsuario").toInteger(), player.cdUsuario);
    const QJsonObject usuario = c.value("usuario").toObject();
    EXPECT_TRUE(usuario.value("statusCadastro").isDouble());
    EXPECT_EQ(usuario.value("nomeUsuario").toString(), player.login);
    EXPECT_TRUE(usuario.value("email").isString());
    EXPECT_EQ(c.value("nmEmpresa").toString(), QStringLiteral("Empresa loja"));
    // The fixture's account has no phone, branch or group, so these must be JSON null; a missing
    // key reads as undefined, for which isNull is false, so absence would fail.
    EXPECT_TRUE(c.value("dcTelefone").isNull());
    EXPECT_TRUE(c.value("clRamoAtividade").isNull());
    EXPECT_TRUE(c.value("clGrupoEconomicoRegiao").isNull());

    const TRespostaHttp curto =
        Api(QStringLiteral("PUT"), QStringLiteral("v1/cl/player/registrar-alive-sinc/"));
    ASSERT_EQ(curto.status, 200);
    const QJsonObject s = curto.Objeto();
    EXPECT_EQ(s.value("cdPlayer").toInteger(), player.cdPlayer);
    EXPECT_EQ(s.value("cdUsuario").toInteger(), player.cdUsuario);
    EXPECT_TRUE(s.value("statusCadastro").isDouble());
    EXPECT_EQ(s.value("nomeUsuario").toString(), player.login);

    // Both dates non-empty shows that each of the two calls above wrote its own field, dt_alive
    // and dt_alive_sinc.
    const QJsonObject registro = servico->Relatorio(player.cdPlayer).value("player").toObject();
    EXPECT_FALSE(registro.value("dt_alive").toString().isEmpty());
    EXPECT_FALSE(registro.value("dt_alive_sinc").toString().isEmpty());

    // The full report is refused with 401 both when called on servico without the access token
    // argument and when given the made-up token "inventado".
    EXPECT_EQ(servico->Api(QStringLiteral("PUT"), QStringLiteral("v1/cl/player/registrar-alive/")).status,
              401);
    EXPECT_EQ(servico
                  ->Api(QStringLiteral("PUT"), QStringLiteral("v1/cl/player/registrar-alive/"),
                        QStringLiteral("inventado"))
                  .status,
              401);
}

// Builds, through admin calls, an account with phone, branch and group, then a user on it. The
// alive report first refuses that user because it has no player, then, once a player is created,
// returns the account's nested objects.
TEST_F(ServicoComPlayer, AliveComRamoEGrupoTrazOsObjetos) {
    const qint64 conta =
        servico
            ->Admin(QStringLiteral("criar-conta"),
                    QJsonObject{{"nmEmpresa", "Padaria Pão de Açúcar"},
                                {"dcTelefone", "(21) 2222-1111"},
                                {"ramoAtividade",
                                 QJsonObject{{"cdRamoAtividade", 4}, {"nmRamoAtividade", "Padarias"}}},
                                {"grupoEconomico", QJsonObject{{"cdGrupoEconomico", 9},
                                                               {"nmGrupoEconomico", "Grupo Trigo"},
                                                               {"cdRegiao", 3},
                                                               {"nmRegiao", "Rio de Janeiro"}}}})
            .value("cdConta")
            .toInteger();
    // The account code returned by criar-conta ties the new user to it; its login and password are
    // used for the login just below.
    const qint64 usuario = servico
                               ->Admin(QStringLiteral("criar-usuario"),
                                       QJsonObject{{"cdConta", conta}, {"login", "padaria"}, {"senha", "p"}})
                               .value("cdUsuario")
                               .toInteger();
    // A user without a player cannot report alive: 400 with the text the player shows.
    const auto semPlayer = servico->Login(QStringLiteral("padaria"), QStringLiteral("p"));
    ASSERT_EQ(semPlayer.status, 200);
    const TRespostaHttp r400 = servico->Api(
        QStringLiteral("PUT"), QStringLiteral("v1/cl/player/registrar-alive/"), semPlayer.acesso);
    EXPECT_EQ(r400.status, 400);
    EXPECT_FALSE(r400.Objeto().value("error_description").toString().isEmpty());

    // The player is created after the login, and the same access token is reused below: it now
    // gets a full report instead of 400.
    servico->Admin(QStringLiteral("criar-player"), QJsonObject{{"cdUsuario", usuario}});
    const QJsonObject c =
        servico->Api(QStringLiteral("PUT"), QStringLiteral("v1/cl/player/registrar-alive/"), semPlayer.acesso)
            .Objeto();
    EXPECT_EQ(c.value("dcTelefone").toString(), QStringLiteral("(21) 2222-1111"));
    EXPECT_EQ(c.value("clRamoAtividade").toObject().value("cdRamoAtividade").toInt(), 4);
    EXPECT_EQ(c.value("clRamoAtividade").toObject().value("nmRamoAtividade").toString(),
              QStringLiteral("Padarias"));
    // The group object holds cdGrupoEconomico, cdRegiao and nmRegiao at its own level, but nests
    // the group's name inside clGrupoEconomico, unlike the flat grupoEconomico sent to
    // criar-conta.
    const QJsonObject g = c.value("clGrupoEconomicoRegiao").toObject();
    EXPECT_EQ(g.value("cdGrupoEconomico").toInt(), 9);
    EXPECT_EQ(g.value("cdRegiao").toInt(), 3);
    EXPECT_EQ(g.value("nmRegiao").toString(), QStringLiteral("Rio de Janeiro"));
    EXPECT_EQ(g.value("clGrupoEconomico").toObject().value("nmGrupoEconomico").toString(),
              QStringLiteral("Grupo Trigo"));
}

TEST_F(ServicoComPlayer, ConsultaDeVersaoAnunciaAVersaoOferecida) {
    const QJsonObject versao{{"versao", "1.0.0.1"}};
    // Posts the JSON body to the path under the API address and returns the whole response, not
    // just its status.
    auto status = [&](const QString& caminho, const QJsonObject& corpo) {
        return THttpTeste::PostJson(servico->UrlApi() + caminho, corpo);
    };
    TRespostaHttp r = status(QStringLiteral("v1/ca/usuario/validar-status/loja"), versao);
    ASSERT_EQ(r.status, 200) << r.corpo.toStdString();
    // toBool(true) defaults to true, so a missing atualizar fails this check instead of passing as
    // false.
    EXPECT_FALSE(r.Objeto().value("atualizar").toBool(true));
    EXPECT_TRUE(r.Objeto().value("obrigatorio").isBool());
    EXPECT_TRUE(r.Objeto().value("codigoVersao").isDouble());
    EXPECT_TRUE(r.Objeto().value("codigoVersaoAtual").isDouble());

    // A 5000-byte file of 'x' is written to be given as the installer of version 11.
    const QString instalador = pasta.filePath(QStringLiteral("Setup.exe"));
    QFile f(instalador);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(5000, 'x'));
    f.close();
    servico->Admin(QStringLiteral("publicar-versao"), QJsonObject{{"cdVersao", 10}, {"versao", "1.0.0.1"}});
    servico->Admin(QStringLiteral("publicar-versao"), QJsonObject{{"cdVersao", 11},
                                                                  {"versao", "1.0.0.2"},
                                                                  {"arquivo", instalador},
                                                                  {"obrigatorio", true},
                                                                  {"players", QJsonArray{player.cdPlayer}}});
    r = status(QStringLiteral("v1/ca/usuario/validar-status/loja"), versao);
    EXPECT_TRUE(r.Objeto().value("atualizar").toBool());
    EXPECT_TRUE(r.Objeto().value("obrigatorio").toBool());
    EXPECT_EQ(r.Objeto().value("codigoVersao").toInt(), 11);
    EXPECT_EQ(r.Objeto().value("codigoVersaoAtual").toInt(), 10);

    // Without a login: only versions announced to everyone.
    r = status(QStringLiteral("v1/ca/usuario/verificar-atualizacao"), versao);
    ASSERT_EQ(r.status, 200);
    // Version 11 was published only to this player, so a query that names no login sees no update.
    EXPECT_FALSE(r.Objeto().value("atualizar").toBool(true));

    r = status(QStringLiteral("v1/ca/usuario/validar-status/ninguem"), versao);
    EXPECT_EQ(r.status, 400);
    EXPECT_FALSE(r.Objeto().value("error_description").toString().isEmpty());
    // The same login with versao sent as a number rather than a string is a bad request.
    r = status(QStringLiteral("v1/ca/usuario/validar-status/loja"), QJsonObject{{"versao", 1}});
    EXPECT_EQ(r.status, 400);
    EXPECT_FALSE(r.Mensagem().isEmpty());
}
