/*
 * Issues and checks tokens kept in tb_token, where cd_tipo 'a' marks access tokens and 'r' marks
 * refresh tokens, each expiring at an epoch time in milliseconds. Token checks the client
 * credentials and then handles the password or refresh_token grant; both grants end in
 * EmitirTokens. ValidarBearer maps an access token to the request's user and player. ValidarStatus
 * resolves a login to its player and leaves the version answer to the version service.
 * AdmRevogarToken sets the revoked flag on tokens.
 */
#include "TAutenticacaoServico.h"

#include <QCryptographicHash>
#include <QDateTime>

#include "TErroServico.h"
#include "TJsonEntrada.h"
#include "TVersaoServico.h"

using namespace TJsonEntrada;

namespace {
// Token requires the request's client_id and client_secret to equal these two constants, whatever
// the grant.
const QString constClienteID = QStringLiteral("BN0");
const QString constClientSecret = QStringLiteral("Lx7dOn2QzM4nCw9TeVt2");
} // namespace

// Returns the hex SHA-256 of the salt followed by the password, encoded as UTF-8. Token compares
// this result with dc_senha, so stored hashes must be made the same way.
QString TAutenticacaoServico::HashSenha(const QString& sal, const QString& senha) {
    return QString::fromLatin1(
        QCryptographicHash::hash((sal + senha).toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Validities are configured in seconds and stored in milliseconds: the default 3600 gives an
// expiry of now + 3,600,000. expires_in reports seconds. The cleanup removes tokens of both kinds
// that expired more than a day (86,400,000 ms) ago.
QJsonObject TAutenticacaoServico::EmitirTokens(qint64 usuario) {
    const qint64 agora = QDateTime::currentMSecsSinceEpoch();
    const qint64 validade =
        Config(QStringLiteral("validadeTokenSegundos"), QStringLiteral("3600")).toLongLong();
    const qint64 validadeRefresh =
        Config(QStringLiteral("validadeRefreshSegundos"), QStringLiteral("2592000")).toLongLong();
    const QString acesso = TContextoServico::NovoToken(), refresh = TContextoServico::NovoToken();
    bd.Alterar(QStringLiteral(
                   "insert into tb_token (dc_token, cd_usuario, cd_tipo, vl_expira) values (?, ?, 'a', ?)"),
               {acesso, usuario, agora + validade * 1000});
    bd.Alterar(QStringLiteral(
                   "insert into tb_token (dc_token, cd_usuario, cd_tipo, vl_expira) values (?, ?, 'r', ?)"),
               {refresh, usuario, agora + validadeRefresh * 1000});
    // Expired tokens are of no use to anyone; keep the table small.
    bd.Alterar(QStringLiteral("delete from tb_token where vl_expira < ?"), {agora - 86400000LL});
    return QJsonObject{{QStringLiteral("access_token"), acesso},
                       {QStringLiteral("token_type"), QStringLiteral("bearer")},
                       {QStringLiteral("expires_in"), validade},
                       {QStringLiteral("refresh_token"), refresh}};
}

QJsonObject TAutenticacaoServico::Token(const QMap<QString, QString>& campos) {
    // Builds the error body with "error", "error_description" and "message", the last two carrying
    // the same text.
    auto recusa = [](int status, const QString& erro, const QString& descricao) {
        return TErroServico(status, descricao,
                            QJsonObject{{QStringLiteral("error"), erro},
                                        {QStringLiteral("error_description"), descricao},
                                        {QStringLiteral("message"), descricao}});
    };
    const QString grant = campos.value(QStringLiteral("grant_type"));
    if (grant.isEmpty())
        throw recusa(400, QStringLiteral("invalid_request"), QStringLiteral("grant_type não informado"));
    // The client is checked before the grant type, so a wrong client gets 401 whatever grant it
    // asks for.
    if (campos.value(QStringLiteral("client_id")) != constClienteID ||
        campos.value(QStringLiteral("client_secret")) != constClientSecret)
        throw recusa(401, QStringLiteral("invalid_client"), QStringLiteral("Cliente não autorizado"));
    if (grant == QLatin1String("password")) {
        const QString login = campos.value(QStringLiteral("username")),
                      senha = campos.value(QStringLiteral("password"));
        // The login must be non-empty. The password key only has to be present, so an empty
        // password still reaches the hash check.
        if (login.isEmpty() || !campos.contains(QStringLiteral("password")))
            throw recusa(400, QStringLiteral("invalid_request"),
                         QStringLiteral("Usuário e senha são obrigatórios"));
        const auto l = bd.Consultar(
            QStringLiteral(
                "select cd_usuario, dc_senha, dc_sal, id_ativo from tb_usuario where nm_login = ?"),
            {login});
        // An unknown login and a wrong password give the same message.
        if (l.isEmpty() || HashSenha(l[0][QStringLiteral("dc_sal")].toString(), senha) !=
                               l[0][QStringLiteral("dc_senha")].toString())
            throw recusa(400, QStringLiteral("invalid_grant"), QStringLiteral("Usuário ou senha inválidos"));
        // Inactivity is reported only after the password has matched.
        if (l[0][QStringLiteral("id_ativo")].toInt() != 1)
            throw recusa(400, QStringLiteral("invalid_grant"), QStringLiteral("Usuário inativo"));
        return EmitirTokens(l[0][QStringLiteral("cd_usuario")].toLongLong());
    }
    if (grant == QLatin1String("refresh_token")) {
        const QString refresh = campos.value(QStringLiteral("refresh_token"));
        if (refresh.isEmpty())
            throw recusa(400, QStringLiteral("invalid_request"),
                         QStringLiteral("refresh_token não informado"));
        const auto l = bd.Consultar(
            QStringLiteral(
                "select t.cd_usuario, t.vl_expira, t.id_revogado, u.id_ativo from tb_token t "
                "join tb_usuario u on u.cd_usuario = t.cd_usuario where t.dc_token = ? and t.cd_tipo = 'r'"),
            {refresh});
        // Unknown, revoked and expired refresh tokens all share invalid_grant. Inactivity gets its
        // own code below.
        if (l.isEmpty() || l[0][QStringLiteral("id_revogado")].toInt() != 0 ||
            l[0][QStringLiteral("vl_expira")].toLongLong() < QDateTime::currentMSecsSinceEpoch())
            throw recusa(400, QStringLiteral("invalid_grant"),
                         QStringLiteral("Refresh token inválido, expirado ou revogado"));
        // The one refusal a player takes as final: its account was deactivated.
        if (l[0][QStringLiteral("id_ativo")].toInt() != 1)
            throw recusa(400, QStringLiteral("usuario_inativo"), QStringLiteral("Usuário inativo"));
        // The old refresh token stays valid: two threads of one player may refresh at the same time.
        return EmitirTokens(l[0][QStringLiteral("cd_usuario")].toLongLong());
    }
    // Only the first 40 characters of the unknown grant are echoed back.
    throw recusa(400, QStringLiteral("unsupported_grant_type"),
                 QStringLiteral("grant_type não suportado: ") + grant.left(40));
}

// The "Bearer " prefix is matched case-insensitively, and the token is the rest of the header,
// trimmed. Expiry is checked after the revoked and inactive checks, so an expired token of an
// active user is the only case reported as "expirado". Because of the left join, a user without a
// player gets cd_player 0 and a 400.
TAcesso TAutenticacaoServico::ValidarBearer(const QString& authorization) {
    const QJsonObject extra{{QStringLiteral("error"), QStringLiteral("invalid_token")}};
    if (!authorization.startsWith(QLatin1String("Bearer "), Qt::CaseInsensitive))
        throw TErroServico(401, QStringLiteral("Token de acesso não informado"), extra);
    const QString token = authorization.mid(7).trimmed();
    const auto l = bd.Consultar(
        QStringLiteral(
            "select t.cd_usuario, t.vl_expira, t.id_revogado, u.nm_login, u.id_ativo, p.cd_player "
            "from tb_token t join tb_usuario u on u.cd_usuario = t.cd_usuario "
            "left join tb_player p on p.cd_usuario = u.cd_usuario where t.dc_token = ? and t.cd_tipo = 'a'"),
        {token});
    if (l.isEmpty() || l[0][QStringLiteral("id_revogado")].toInt() != 0 ||
        l[0][QStringLiteral("id_ativo")].toInt() != 1)
        throw TErroServico(401, QStringLiteral("Token de acesso inválido"), extra);
    if (l[0][QStringLiteral("vl_expira")].toLongLong() < QDateTime::currentMSecsSinceEpoch())
        throw TErroServico(401, QStringLiteral("Token de acesso expirado"), extra);
    TAcesso a;
    a.cdUsuario = l[0][QStringLiteral("cd_usuario")].toLongLong();
    a.cdPlayer = l[0][QStringLiteral("cd_player")].toLongLong();
    a.login = l[0][QStringLiteral("nm_login")].toString();
    if (a.cdPlayer <= 0)
        throw TErroServico(400, QStringLiteral("Usuário sem player cadastrado"),
                           QJsonObject{{QStringLiteral("error_description"),
                                        QStringLiteral("Usuário sem player cadastrado")}});
    return a;
}

// The body must carry "versao". With an empty login the player stays 0. An existing user without a
// player also gives 0, because of the left join; an unknown login gives 400.
QJsonObject TAutenticacaoServico::ValidarStatus(const QString& login, const QByteArray& corpo) {
    const QJsonObject o = Objeto(corpo);
    const QString versao = Texto(o, QStringLiteral("versao"), 100);
    qint64 player = 0;
    if (!login.isEmpty()) {
        const auto l = bd.Consultar(
            QStringLiteral(
                "select p.cd_player from tb_usuario u left join tb_player p on p.cd_usuario = u.cd_usuario "
                "where u.nm_login = ?"),
            {login});
        if (l.isEmpty())
            throw TErroServico(
                400, QStringLiteral("Usuário não encontrado"),
                QJsonObject{{QStringLiteral("error_description"), QStringLiteral("Usuário não encontrado")}});
        player = l.first().value(QStringLiteral("cd_player")).toLongLong();
    }
    return versoes.VersaoParaPlayer(player, versao);
}

// Returns the total number of rows changed by both updates, and both keys may be given. Revoking
// by login marks every token of that user, access and refresh alike. When neither key is present,
// nothing is updated before the 400.
QJsonObject TAutenticacaoServico::AdmRevogarToken(const QJsonObject& a) {
    qint64 n = 0;
    if (a.contains(QStringLiteral("refreshToken")))
        n += bd.Alterar(
            QStringLiteral("update tb_token set id_revogado = 1 where dc_token = ? and cd_tipo = 'r'"),
            {Texto(a, QStringLiteral("refreshToken"))});
    if (a.contains(QStringLiteral("login")))
        n += bd.Alterar(QStringLiteral("update tb_token set id_revogado = 1 where cd_usuario = (select "
                                       "cd_usuario from tb_usuario where nm_login = ?)"),
                        {Texto(a, QStringLiteral("login"))});
    if (!a.contains(QStringLiteral("refreshToken")) && !a.contains(QStringLiteral("login")))
        throw TErroServico(400, QStringLiteral("Informe refreshToken ou login"));
    return QJsonObject{{QStringLiteral("revogados"), n}};
}
