// Tokens, passwords and signatures never reach the log, with every log switch on.
#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>

#include "ApiTeste.h"
#include "MarcaLog.h"
#include "TMascaraSegredo.h"
#include "TRequisicaoRest.h"

TEST(SegredosLog, MascaraDeTokensSenhasEAssinaturas) {
    const std::vector<std::pair<QString, QString>> casos = {
        {R"({"access_token":"abc","token_type":"bearer","expires_in":3600,"refresh_token":"d\"e"})",
         R"({"access_token":"***","token_type":"bearer","expires_in":3600,"refresh_token":"***"})"},
        {R"({"senha" : "s3gr3d0","login":"loja","dcTokenAcesso":"x"})",
         R"({"senha" : "***","login":"loja","dcTokenAcesso":"***"})"},
        {R"("?sr=musicas&se=1700000000&sp=r&sig=0a1b2c")", R"("?sr=musicas&se=1700000000&sp=r&sig=***")"},
        {"grant_type=password&username=loja&password=p%40ss&client_secret=Lx3",
         "grant_type=password&username=loja&password=***&client_secret=***"},
        {"Authorization: Bearer eyJhbGciOi.x-y", "Authorization: Bearer ***"},
        {R"({"message":"Usuário ou senha inválidos"})", R"({"message":"Usuário ou senha inválidos"})"},
    };
    for (const auto& [texto, esperado] : casos)
        EXPECT_EQ(TMascaraSegredo::Mascarar(texto), esperado);
    // ParaLog keeps the first constMaximoLog characters and appends how many were dropped, so a
    // text 10 characters too long ends with " ... (+10 caracteres)".
    const QString longo(TMascaraSegredo::constMaximoLog + 10, QLatin1Char('a'));
    EXPECT_EQ(TMascaraSegredo::ParaLog(longo),
              longo.left(TMascaraSegredo::constMaximoLog) + " ... (+10 caracteres)");
}

TEST(SegredosLog, NenhumSegredoNoLogComVerboseLigado) {
    TApiTeste api(false);
    TLogLigado tudo(true, true);
    TMarcaLog log;
    // Every value that must never appear in the log. The password and the client secret are known
    // up front; tokens and the signature are added as each step issues them.
    QStringList segredos = {api.Player().senha, TParametros::GetClientSecret()};
    // Reads the current pair from oParametros on each call. Calling it after login, after the
    // forced refresh and after the refused-token retry therefore collects every pair the run
    // produced, not just the last one.
    auto guardarTokens = [&] { segredos << oParametros->GetTokenAcesso() << oParametros->GetTokenRefresh(); };

    api.Entrar();
    guardarTokens();
    // A refresh issues a second pair, and its token response is logged too.
    TToken().ObterTokenRefresh(api.Player().login, api.BD());
    guardarTokens();
    // A refused token: refresh and retry inside the status rule.
    TParametrosBD::GravarToken(*oParametros, api.Player().login, QStringLiteral("recusado"),
                               oParametros->GetTokenRefresh(), api.BD());
    TRequisicaoRest comRenovacao;
    comRenovacao.PrepararRequisicao(TTipoRequisicao::rmGET)
        .SetResource(QStringLiteral("v1/cl/player/atividade/max"));
    comRenovacao.ExecutarRequisicao(true);
    // Passing true lets VerificarErro refresh and retry after the refusal. The third pair only
    // exists after this call, so guardarTokens must follow it.
    EXPECT_TRUE(comRenovacao.VerificarErro(comRenovacao.Response(), api.BD(), true));
    guardarTokens();
    // A download signature in a 200 body.
    TRequisicaoRest assinatura;
    assinatura.PrepararRequisicao(TTipoRequisicao::rmGET).SetResource(QStringLiteral("v1/ca/sas/download/1"));
    assinatura.ExecutarRequisicao(true);
    ASSERT_TRUE(assinatura.VerificarErro(assinatura.Response(), api.BD(), true));
    // The signature is read from the raw response content, which is not masked, so it can be
    // searched for in the log afterwards.
    const QRegularExpressionMatch sig =
        QRegularExpression(QStringLiteral("sig=([0-9a-f]+)")).match(assinatura.Response().Content());
    ASSERT_TRUE(sig.hasMatch()) << assinatura.Response().Content().toStdString();
    segredos << sig.captured(1);
    // A body that carries a password.
    TRequisicaoRest comSenha;
    TQBRestRequest& req = comSenha.PrepararRequisicao(TTipoRequisicao::rmPOST);
    req.SetResource(QStringLiteral("v1/ca/usuario/validar-status/loja"));
    // The real password goes into the JSON body, so the logged "BODY =>" line must show it as
    // "***".
    req.AddBody(QStringLiteral("{\"versao\":\"1.0.0.1\",\"senha\":\"%1\"}").arg(api.Player().senha),
                TQBRestRequest::constJson);
    comSenha.ExecutarRequisicao(false);
    // A wrong password: the refusal is logged.
    EXPECT_THROW(TToken().ObterTokenAcessoNovo(api.Player().login, QStringLiteral("errada"), api.BD()),
                 ELoginException);

    // The lines were written, masked...
    const QString linhas = log.Mensagens().join(QLatin1Char('\n'));
    // These positive checks prove the lines were actually written. Without them, the absence
    // checks at the end would also pass on an empty log.
    EXPECT_TRUE(linhas.contains(QStringLiteral("200 => {\"access_token\":\"***\""))) << linhas.toStdString();
    EXPECT_TRUE(linhas.contains(QStringLiteral("&sig=***"))) << linhas.toStdString();
    EXPECT_TRUE(linhas.contains(QStringLiteral("BODY => {\"versao\":\"1.0.0.1\",\"senha\":\"***\"}")));
    EXPECT_TRUE(linhas.contains(QStringLiteral("400 => ")));
    // ... and no secret is in the memory log or in the day's file.
    QString arquivos;
    // Every .txt file in the log directory is read and joined, so the check covers whatever files
    // this run wrote to.
    for (const QFileInfo& f :
         QDir(oLog->NomeDiretorio()).entryInfoList({QStringLiteral("*.txt")}, QDir::Files))
        arquivos += QString::fromUtf8(TPastaPrograma::LerArquivo(f.absoluteFilePath()));
    EXPECT_FALSE(arquivos.isEmpty());
    for (const QString& s : segredos) {
        // A value shorter than six characters could occur in unrelated log text, which would make
        // the absence checks below meaningless.
        ASSERT_GE(s.size(), 6) << s.toStdString();
        EXPECT_FALSE(linhas.contains(s)) << s.toStdString();
        EXPECT_FALSE(arquivos.contains(s)) << s.toStdString();
    }
}
