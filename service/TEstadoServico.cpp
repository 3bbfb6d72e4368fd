#include "TEstadoServico.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrlQuery>

#include "TErroServico.h"
#include "TJsonEntrada.h"

using namespace TJsonEntrada;
using TTrava = std::lock_guard<std::recursive_mutex>;

namespace {
const QString constClienteID = QStringLiteral("BN0");
const QString constClientSecret = QStringLiteral("Lx3mTb7WqN5eYh2RgKd9");
const QString constHashErrado = QStringLiteral("0000000000000000000000000000000000000000");

QJsonValue InteiroOuNulo(const QVariant& v) {
    return v.isNull() ? QJsonValue() : QJsonValue(v.toLongLong());
}
QJsonValue TextoOuNulo(const QVariant& v) {
    return v.isNull() ? QJsonValue() : QJsonValue(v.toString());
}
} // namespace

TEstadoServico::TEstadoServico(const QString& pasta) : sPasta(QDir(pasta).absolutePath()) {
    if (!QDir().mkpath(sPasta) || !QDir().mkpath(PastaBlobs() + QStringLiteral("/musicas")) ||
        !QDir().mkpath(PastaBlobs() + QStringLiteral("/spots")) ||
        !QDir().mkpath(PastaBlobs() + QStringLiteral("/versoes")) ||
        !QDir().mkpath(sPasta + QStringLiteral("/emails/anexos")))
        throw TErroServico(500, QStringLiteral("Não foi possível criar a pasta ") + sPasta);
    bd = std::make_unique<TBancoServico>(sPasta + QStringLiteral("/servico.db"));
    CriarEsquema();
}

void TEstadoServico::CriarEsquema() {
    bd->ExecutarScript(QStringLiteral(R"(
create table if not exists tb_config (nm_chave text primary key, vl_valor text);
create table if not exists tb_conta (cd_conta integer primary key, nm_empresa text, dc_telefone text,
  cd_ramo_atividade integer, nm_ramo_atividade text, cd_grupo_economico integer, nm_grupo_economico text,
  cd_regiao integer, nm_regiao text);
create table if not exists tb_usuario (cd_usuario integer primary key, cd_conta integer not null references tb_conta,
  nm_login text not null unique collate nocase, dc_senha text not null, dc_sal text not null, dc_email text,
  cd_status_cadastro integer not null default 1, id_ativo integer not null default 1);
create table if not exists tb_player (cd_player integer primary key, cd_usuario integer not null unique references tb_usuario,
  id_travado integer not null default 0, id_enviar_relatorio integer not null default 0, id_verbose integer not null default 0,
  id_log_arquivo integer not null default 0, id_usar_https integer not null default 0,
  qt_max_musicas integer, qt_padrao_musicas integer, qt_max_coletaneas integer, vl_intervalo_sinc integer,
  dc_versao text, dt_alive text, dt_alive_sinc text, dt_sinc text, dc_agendamentos text not null default '[]',
  cd_versao_oferecida integer,
  c_musica integer not null default 1, c_coletanea integer not null default 1, c_associacao integer not null default 1,
  c_spot_agendamento integer not null default 1, c_spot integer not null default 1, c_agendamento integer not null default 1,
  c_player integer not null default 1);
create table if not exists tb_coletanea (cd_coletanea integer primary key, nm_coletanea text not null, dc_coletanea text,
  dt_criacao text, dt_alteracao text, id_status integer not null default 1);
create table if not exists tb_artista (cd_artista integer primary key, nm_artista text not null unique);
create table if not exists tb_album (cd_album integer primary key, cd_artista integer not null references tb_artista,
  nm_album text not null, unique (cd_artista, nm_album));
create table if not exists tb_musica (cd_musica integer primary key, cd_coletanea integer not null references tb_coletanea,
  cd_album integer not null references tb_album, nm_musica text not null, vl_ano integer, dc_hash text not null,
  vl_tamanho integer not null, nr_ordem integer not null, id_status integer not null default 1, dt_criacao text);
create table if not exists tb_player_coletanea (cd_player integer not null, cd_coletanea integer not null,
  qt_musicas integer not null, primary key (cd_player, cd_coletanea));
create table if not exists tb_player_musica (cd_player integer not null, cd_musica integer not null,
  cd_coletanea integer not null, primary key (cd_player, cd_musica));
create table if not exists tb_player_musica_rejeitada (cd_player integer not null, cd_musica integer not null,
  cd_coletanea integer not null, dt_troca text, primary key (cd_player, cd_musica));
create table if not exists tb_musica_sinc (cd_sincronizacao integer primary key autoincrement, cd_player integer not null,
  cd_coletanea integer not null, cd_musica integer not null, cd_tipo integer not null, id_executado integer not null default 0,
  qt_erros integer not null default 0, dt_criacao text, dt_executado text);
create table if not exists tb_cliente (cd_cliente integer primary key, nm_cliente text not null);
create table if not exists tb_agend_spot (cd_agendamento integer primary key, nm_agendamento text not null,
  dc_agendamento text, cd_tipo integer not null, cd_frequencia integer not null, vl_intervalo integer not null,
  hr_base text, id_aplicar_horabase integer not null default 0, id_segunda integer not null default 1,
  id_terca integer not null default 1, id_quarta integer not null default 1, id_quinta integer not null default 1,
  id_sexta integer not null default 1, id_sabado integer not null default 1, id_domingo integer not null default 1,
  id_status integer not null default 1, dt_criacao text, dt_alteracao text);
create table if not exists tb_agend_spot_dia (cd_intervalo integer primary key, cd_agendamento integer not null,
  dt_inicio text not null, dt_final text not null, dt_criacao text);
create table if not exists tb_player_agend_spot (cd_player integer not null, cd_agendamento integer not null,
  primary key (cd_player, cd_agendamento));
create table if not exists tb_grupo_spot (cd_grupo_spot integer primary key, cd_agendamento integer not null,
  nm_grupo_spot text not null, id_status integer not null default 1);
create table if not exists tb_spot (cd_spot integer primary key, cd_grupo_spot integer not null, cd_cliente integer not null,
  nm_spot text not null, id_musica_background integer not null default 0, dc_hash text not null, vl_tamanho integer not null,
  id_status integer not null default 1, dt_criacao text);
create table if not exists tb_player_spot (cd_player integer not null, cd_spot integer not null, primary key (cd_player, cd_spot));
create table if not exists tb_spot_sinc (cd_sincronizacao integer primary key autoincrement, cd_player integer not null,
  cd_spot integer not null, cd_tipo integer not null, id_executado integer not null default 0,
  qt_erros integer not null default 0, dt_criacao text, dt_executado text);
create table if not exists tb_token (dc_token text primary key, cd_usuario integer not null, cd_tipo text not null,
  vl_expira integer not null, id_revogado integer not null default 0);
create table if not exists tb_atividade (cd_player integer not null, cd_atividade integer not null,
  cd_tipo_atividade integer not null, cd_codigo_1 integer, cd_codigo_2 integer, cd_codigo_3 integer,
  dt_execucao text not null, dt_recebida text, primary key (cd_player, cd_atividade));
create table if not exists tb_musica_tocada (cd_player integer not null, cd_musica integer not null, cd_coletanea integer not null,
  qt_tocada integer not null, primary key (cd_player, cd_musica, cd_coletanea));
create table if not exists tb_spot_tocado (cd_player integer not null, cd_spot integer not null, qt_tocado integer not null,
  primary key (cd_player, cd_spot));
create table if not exists tb_troca (cd_troca integer primary key, cd_player integer not null, cd_musica integer not null,
  cd_coletanea integer not null, dt_troca text);
create table if not exists tb_versao (cd_versao integer primary key, dc_versao text not null unique, nm_arquivo text,
  dc_hash text, vl_tamanho integer, id_obrigatorio integer not null default 0, id_anunciar_todos integer not null default 0,
  dt_publicacao text);
create table if not exists tb_evento_versao (cd_evento integer primary key, cd_player integer, nm_login text, dc_tipo text,
  cd_versao_atual integer, cd_versao_nova integer, dt_evento text);
create table if not exists tb_anexo (nm_arquivo text primary key, cd_player integer, vl_tamanho integer, dt_recebido text);
create table if not exists tb_email (cd_email integer primary key, cd_player integer, dc_assunto text, dc_corpo text,
  id_formatar_html text, dc_anexos text, dt_recebido text);
create table if not exists tb_falha (cd_falha integer primary key, dc_padrao text not null, dc_tipo text not null,
  vl_status integer, dc_corpo text, vl_atraso_ms integer, vl_bytes integer, vl_bps integer, qt_restante integer not null default -1);
)"));
}

QString TEstadoServico::Agora() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

QString TEstadoServico::CaminhoMusica(qint64 coletanea, qint64 musica) {
    return QStringLiteral("musicas/COL%1/%2.qbf")
        .arg(coletanea, 8, 10, QLatin1Char('0'))
        .arg(musica, 10, 10, QLatin1Char('0'));
}

QString TEstadoServico::CaminhoSpot(qint64 cliente, qint64 spot) {
    return QStringLiteral("spots/CLI%1/%2.qbf")
        .arg(cliente, 8, 10, QLatin1Char('0'))
        .arg(spot, 10, 10, QLatin1Char('0'));
}

// A code in a path: decimal digits only.
qint64 TEstadoServico::Codigo(const QString& texto, const QString& nome) {
    static const QRegularExpression re(QStringLiteral("^[0-9]{1,9}$"));
    if (!re.match(texto).hasMatch())
        throw TErroServico(400, QStringLiteral("Código inválido em %1: %2").arg(nome, texto.left(40)));
    return texto.toLongLong();
}

void TEstadoServico::DefinirConfig(const QString& chave, const QString& valor) {
    TTrava t(mtx);
    bd->Alterar(QStringLiteral("insert or replace into tb_config (nm_chave, vl_valor) values (?, ?)"),
                {chave, valor});
}

QString TEstadoServico::Config(const QString& chave, const QString& padrao) {
    TTrava t(mtx);
    const QVariant v =
        bd->Valor(QStringLiteral("select vl_valor from tb_config where nm_chave = ?"), {chave});
    return v.isNull() ? padrao : v.toString();
}

void TEstadoServico::Incrementar(qint64 player, const char* contador) {
    bd->Alterar(
        QStringLiteral("update tb_player set %1 = %1 + 1 where cd_player = ?").arg(QLatin1String(contador)),
        {player});
}

void TEstadoServico::IncrementarTodos(const char* contador) {
    bd->Alterar(QStringLiteral("update tb_player set %1 = %1 + 1").arg(QLatin1String(contador)));
}

QVariantMap TEstadoServico::LinhaPlayer(qint64 player) {
    const auto l =
        bd->Consultar(QStringLiteral("select p.*, u.nm_login, u.dc_email, u.cd_status_cadastro, c.* from "
                                     "tb_player p join tb_usuario u on u.cd_usuario = p.cd_usuario "
                                     "join tb_conta c on c.cd_conta = u.cd_conta where p.cd_player = ?"),
                      {player});
    if (l.isEmpty())
        throw TErroServico(404, QStringLiteral("Player %1 não encontrado").arg(player));
    return l.first();
}

// ---------------------------------------------------------------------------------------------
// OAuth

QString TEstadoServico::NovoToken() {
    QByteArray b(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(b.data()),
                                         reinterpret_cast<quint32*>(b.data() + b.size()));
    return QString::fromLatin1(b.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QJsonObject TEstadoServico::EmitirTokens(qint64 usuario) {
    const qint64 agora = QDateTime::currentMSecsSinceEpoch();
    const qint64 validade =
        Config(QStringLiteral("validadeTokenSegundos"), QStringLiteral("3600")).toLongLong();
    const qint64 validadeRefresh =
        Config(QStringLiteral("validadeRefreshSegundos"), QStringLiteral("2592000")).toLongLong();
    const QString acesso = NovoToken(), refresh = NovoToken();
    bd->Alterar(QStringLiteral(
                    "insert into tb_token (dc_token, cd_usuario, cd_tipo, vl_expira) values (?, ?, 'a', ?)"),
                {acesso, usuario, agora + validade * 1000});
    bd->Alterar(QStringLiteral(
                    "insert into tb_token (dc_token, cd_usuario, cd_tipo, vl_expira) values (?, ?, 'r', ?)"),
                {refresh, usuario, agora + validadeRefresh * 1000});
    // Expired tokens are of no use to anyone; keep the table small.
    bd->Alterar(QStringLiteral("delete from tb_token where vl_expira < ?"), {agora - 86400000LL});
    return QJsonObject{{QStringLiteral("access_token"), acesso},
                       {QStringLiteral("token_type"), QStringLiteral("bearer")},
                       {QStringLiteral("expires_in"), validade},
                       {QStringLiteral("refresh_token"), refresh}};
}

QJsonObject TEstadoServico::Token(const QMap<QString, QString>& campos) {
    TTrava t(mtx);
    auto recusa = [](int status, const QString& erro, const QString& descricao) {
        return TErroServico(status, descricao,
                            QJsonObject{{QStringLiteral("error"), erro},
                                        {QStringLiteral("error_description"), descricao},
                                        {QStringLiteral("message"), descricao}});
    };
    const QString grant = campos.value(QStringLiteral("grant_type"));
    if (grant.isEmpty())
        throw recusa(400, QStringLiteral("invalid_request"), QStringLiteral("grant_type não informado"));
    if (campos.value(QStringLiteral("client_id")) != constClienteID ||
        campos.value(QStringLiteral("client_secret")) != constClientSecret)
        throw recusa(401, QStringLiteral("invalid_client"), QStringLiteral("Cliente não autorizado"));
    if (grant == QLatin1String("password")) {
        const QString login = campos.value(QStringLiteral("username")),
                      senha = campos.value(QStringLiteral("password"));
        if (login.isEmpty() || !campos.contains(QStringLiteral("password")))
            throw recusa(400, QStringLiteral("invalid_request"),
                         QStringLiteral("Usuário e senha são obrigatórios"));
        const auto l = bd->Consultar(
            QStringLiteral(
                "select cd_usuario, dc_senha, dc_sal, id_ativo from tb_usuario where nm_login = ?"),
            {login});
        if (l.isEmpty() ||
            QString::fromLatin1(
                QCryptographicHash::hash((l[0][QStringLiteral("dc_sal")].toString() + senha).toUtf8(),
                                         QCryptographicHash::Sha256)
                    .toHex()) != l[0][QStringLiteral("dc_senha")].toString())
            throw recusa(400, QStringLiteral("invalid_grant"), QStringLiteral("Usuário ou senha inválidos"));
        if (l[0][QStringLiteral("id_ativo")].toInt() != 1)
            throw recusa(400, QStringLiteral("invalid_grant"), QStringLiteral("Usuário inativo"));
        return EmitirTokens(l[0][QStringLiteral("cd_usuario")].toLongLong());
    }
    if (grant == QLatin1String("refresh_token")) {
        const QString refresh = campos.value(QStringLiteral("refresh_token"));
        if (refresh.isEmpty())
            throw recusa(400, QStringLiteral("invalid_request"),
                         QStringLiteral("refresh_token não informado"));
        const auto l = bd->Consultar(
            QStringLiteral(
                "select t.cd_usuario, t.vl_expira, t.id_revogado, u.id_ativo from tb_token t "
                "join tb_usuario u on u.cd_usuario = t.cd_usuario where t.dc_token = ? and t.cd_tipo = 'r'"),
            {refresh});
        if (l.isEmpty() || l[0][QStringLiteral("id_revogado")].toInt() != 0 ||
            l[0][QStringLiteral("vl_expira")].toLongLong() < QDateTime::currentMSecsSinceEpoch() ||
            l[0][QStringLiteral("id_ativo")].toInt() != 1)
            throw recusa(400, QStringLiteral("invalid_grant"),
                         QStringLiteral("Refresh token inválido, expirado ou revogado"));
        // The old refresh token stays valid: two threads of one player may refresh at the same time.
        return EmitirTokens(l[0][QStringLiteral("cd_usuario")].toLongLong());
    }
    throw recusa(400, QStringLiteral("unsupported_grant_type"),
                 QStringLiteral("grant_type não suportado: ") + grant.left(40));
}

TEstadoServico::TAcesso TEstadoServico::ValidarBearer(const QString& authorization) {
    TTrava t(mtx);
    const QJsonObject extra{{QStringLiteral("error"), QStringLiteral("invalid_token")}};
    if (!authorization.startsWith(QLatin1String("Bearer "), Qt::CaseInsensitive))
        throw TErroServico(401, QStringLiteral("Token de acesso não informado"), extra);
    const QString token = authorization.mid(7).trimmed();
    const auto l = bd->Consultar(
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

// ---------------------------------------------------------------------------------------------
// Session and player record

QJsonObject TEstadoServico::RegistrarAlive(const TAcesso& a, bool completo) {
    TTrava t(mtx);
    bd->Alterar(QStringLiteral("update tb_player set %1 = ? where cd_player = ?")
                    .arg(completo ? QStringLiteral("dt_alive") : QStringLiteral("dt_alive_sinc")),
                {Agora(), a.cdPlayer});
    const QVariantMap p = LinhaPlayer(a.cdPlayer);
    if (!completo)
        return QJsonObject{
            {QStringLiteral("cdUsuario"), a.cdUsuario},
            {QStringLiteral("cdPlayer"), a.cdPlayer},
            {QStringLiteral("statusCadastro"), p[QStringLiteral("cd_status_cadastro")].toLongLong()},
            {QStringLiteral("nomeUsuario"), p[QStringLiteral("nm_login")].toString()}};
    QJsonObject o = Player(a, QString::number(a.cdPlayer));
    return o;
}

QJsonObject TEstadoServico::Player(const TAcesso& a, const QString& codigo) {
    TTrava t(mtx);
    const qint64 cd = Codigo(codigo, QStringLiteral("cdPlayer"));
    if (cd != a.cdPlayer)
        throw TErroServico(403, QStringLiteral("Player %1 não pertence ao usuário").arg(cd));
    const QVariantMap p = LinhaPlayer(cd);
    auto b = [&](const char* c) { return p[QLatin1String(c)].toInt() != 0; };
    QJsonObject o{
        {QStringLiteral("cdUsuario"), a.cdUsuario},
        {QStringLiteral("cdPlayer"), cd},
        {QStringLiteral("nmEmpresa"), TextoOuNulo(p[QStringLiteral("nm_empresa")])},
        {QStringLiteral("dcTelefone"), TextoOuNulo(p[QStringLiteral("dc_telefone")])},
        {QStringLiteral("idTravado"), b("id_travado")},
        {QStringLiteral("idEnviarRelatorio"), b("id_enviar_relatorio")},
        {QStringLiteral("idVerbose"), b("id_verbose")},
        {QStringLiteral("idLogArquivo"), b("id_log_arquivo")},
        {QStringLiteral("idUsarHttps"), b("id_usar_https")},
        {QStringLiteral("usuario"),
         QJsonObject{{QStringLiteral("statusCadastro"), p[QStringLiteral("cd_status_cadastro")].toLongLong()},
                     {QStringLiteral("nomeUsuario"), p[QStringLiteral("nm_login")].toString()},
                     {QStringLiteral("email"), p[QStringLiteral("dc_email")].toString()}}}};
    if (p[QStringLiteral("cd_ramo_atividade")].isNull())
        o.insert(QStringLiteral("clRamoAtividade"), QJsonValue());
    else
        o.insert(QStringLiteral("clRamoAtividade"),
                 QJsonObject{
                     {QStringLiteral("cdRamoAtividade"), p[QStringLiteral("cd_ramo_atividade")].toLongLong()},
                     {QStringLiteral("nmRamoAtividade"), p[QStringLiteral("nm_ramo_atividade")].toString()}});
    if (p[QStringLiteral("cd_grupo_economico")].isNull())
        o.insert(QStringLiteral("clGrupoEconomicoRegiao"), QJsonValue());
    else
        o.insert(QStringLiteral("clGrupoEconomicoRegiao"),
                 QJsonObject{{QStringLiteral("cdGrupoEconomico"),
                              p[QStringLiteral("cd_grupo_economico")].toLongLong()},
                             {QStringLiteral("cdRegiao"), p[QStringLiteral("cd_regiao")].toLongLong()},
                             {QStringLiteral("nmRegiao"), p[QStringLiteral("nm_regiao")].toString()},
                             {QStringLiteral("clGrupoEconomico"),
                              QJsonObject{{QStringLiteral("nmGrupoEconomico"),
                                           p[QStringLiteral("nm_grupo_economico")].toString()}}}});
    return o;
}

void TEstadoServico::RelatorioEnviado(const TAcesso& a) {
    TTrava t(mtx);
    if (bd->Alterar(QStringLiteral("update tb_player set id_enviar_relatorio = 0 where cd_player = ? and "
                                   "id_enviar_relatorio <> 0"),
                    {a.cdPlayer}) > 0)
        Incrementar(a.cdPlayer, "c_player");
}

// The running version is known by its text; the offer is the player's own or the one announced to all.
QJsonObject TEstadoServico::VersaoParaPlayer(qint64 player, const QString& versaoTexto) {
    const QVariant atual =
        bd->Valor(QStringLiteral("select cd_versao from tb_versao where dc_versao = ?"), {versaoTexto});
    QVariant oferta;
    if (player > 0)
        oferta = bd->Valor(QStringLiteral("select cd_versao_oferecida from tb_player where cd_player = ?"),
                           {player});
    if (oferta.isNull())
        oferta = bd->Valor(QStringLiteral(
            "select max(cd_versao) from tb_versao where id_anunciar_todos = 1 and nm_arquivo is not null"));
    const qint64 cdAtual = atual.isNull() ? 0 : atual.toLongLong();
    bool atualizar = false, obrigatorio = false;
    if (!oferta.isNull() && oferta.toLongLong() > cdAtual) {
        atualizar = true;
        obrigatorio =
            bd->Valor(QStringLiteral("select id_obrigatorio from tb_versao where cd_versao = ?"), {oferta})
                .toInt() != 0;
    }
    return QJsonObject{
        {QStringLiteral("atualizar"), atualizar},
        {QStringLiteral("obrigatorio"), obrigatorio},
        {QStringLiteral("codigoVersao"), atualizar ? QJsonValue(oferta.toLongLong()) : QJsonValue(cdAtual)},
        {QStringLiteral("codigoVersaoAtual"), cdAtual}};
}

QJsonObject TEstadoServico::ValidarStatus(const QString& login, const QByteArray& corpo) {
    TTrava t(mtx);
    const QJsonObject o = Objeto(corpo);
    const QString versao = Texto(o, QStringLiteral("versao"), 100);
    qint64 player = 0;
    if (!login.isEmpty()) {
        const auto l = bd->Consultar(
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
    return VersaoParaPlayer(player, versao);
}

QJsonObject TEstadoServico::Sincronizacao(const TAcesso& a, const QByteArray& corpo) {
    TTrava t(mtx);
    const QJsonObject o = Objeto(corpo);
    const QString versao = Texto(o, QStringLiteral("versao"), 100);
    BooleanoTexto(o, QStringLiteral("forcarEnvio"));
    bd->Alterar(QStringLiteral("update tb_player set dc_versao = ?, dt_sinc = ? where cd_player = ?"),
                {versao, Agora(), a.cdPlayer});
    const QVariantMap p = LinhaPlayer(a.cdPlayer);
    QJsonObject r{
        {QStringLiteral("codigoMusicaSincronizacao"), p[QStringLiteral("c_musica")].toLongLong()},
        {QStringLiteral("codigoColetaneaSincronizacao"), p[QStringLiteral("c_coletanea")].toLongLong()},
        {QStringLiteral("codigoAssociacaoPlayerColetaneaSincronizacao"),
         p[QStringLiteral("c_associacao")].toLongLong()},
        {QStringLiteral("codigoSpotAgendamentoSincronizacao"),
         p[QStringLiteral("c_spot_agendamento")].toLongLong()},
        {QStringLiteral("codigoSpotSincronizacao"), p[QStringLiteral("c_spot")].toLongLong()},
        {QStringLiteral("codigoAgendamentoSincronizacao"), p[QStringLiteral("c_agendamento")].toLongLong()},
        {QStringLiteral("codigoPlayerSincronizacao"), p[QStringLiteral("c_player")].toLongLong()},
        {QStringLiteral("qtdeMaxMusicas"), InteiroOuNulo(p[QStringLiteral("qt_max_musicas")])},
        {QStringLiteral("qtdePadraoMusicasPorColetanea"),
         InteiroOuNulo(p[QStringLiteral("qt_padrao_musicas")])},
        {QStringLiteral("qtdeMaxColetaneas"), InteiroOuNulo(p[QStringLiteral("qt_max_coletaneas")])},
        {QStringLiteral("intervaloTempoSincronizar"), InteiroOuNulo(p[QStringLiteral("vl_intervalo_sinc")])}};
    const QJsonObject v = VersaoParaPlayer(a.cdPlayer, versao);
    const bool atualizar = v[QStringLiteral("atualizar")].toBool();
    r.insert(QStringLiteral("atualizar"), atualizar);
    r.insert(QStringLiteral("obrigatorioAtualizar"), v[QStringLiteral("obrigatorio")].toBool());
    r.insert(QStringLiteral("codigoVersao"), atualizar ? v[QStringLiteral("codigoVersao")] : QJsonValue());
    r.insert(QStringLiteral("codigoVersaoAtual"), v[QStringLiteral("codigoVersaoAtual")]);
    return r;
}

// ---------------------------------------------------------------------------------------------
// Compilations and associations

QJsonObject TEstadoServico::Coletaneas() {
    TTrava t(mtx);
    QJsonArray lista;
    for (const auto& c :
         bd->Consultar(QStringLiteral("select c.*, (select count(*) from tb_musica m where m.cd_coletanea = "
                                      "c.cd_coletanea and m.id_status = 1) qt "
                                      "from tb_coletanea c order by c.cd_coletanea")))
        lista.append(
            QJsonObject{{QStringLiteral("CdColetanea"), c[QStringLiteral("cd_coletanea")].toLongLong()},
                        {QStringLiteral("NmColetanea"), c[QStringLiteral("nm_coletanea")].toString()},
                        {QStringLiteral("DcColetanea"), c[QStringLiteral("dc_coletanea")].toString()},
                        {QStringLiteral("DtCriacao"), c[QStringLiteral("dt_criacao")].toString()},
                        {QStringLiteral("DtAlteracao"), c[QStringLiteral("dt_alteracao")].toString()},
                        {QStringLiteral("IdStatus"), c[QStringLiteral("id_status")].toInt() != 0},
                        {QStringLiteral("QtdeReg"), c[QStringLiteral("qt")].toLongLong()}});
    const QVariant max = bd->Valor(QStringLiteral("select max(c_coletanea) from tb_player"));
    return QJsonObject{{QStringLiteral("CodigoMaxSincronizacao"), max.isNull() ? 0 : max.toLongLong()},
                       {QStringLiteral("Coletaneas"), lista}};
}

QJsonArray TEstadoServico::Associacoes(const TAcesso& a) {
    TTrava t(mtx);
    QJsonArray lista;
    for (const auto& l : bd->Consultar(
             QStringLiteral("select cd_coletanea, qt_musicas from tb_player_coletanea where cd_player = ? "
                            "order by cd_coletanea"),
             {a.cdPlayer}))
        lista.append(
            QJsonObject{{QStringLiteral("codigoPlayer"), a.cdPlayer},
                        {QStringLiteral("codigoColetanea"), l[QStringLiteral("cd_coletanea")].toLongLong()},
                        {QStringLiteral("qtdeMusicasTotal"), l[QStringLiteral("qt_musicas")].toLongLong()}});
    return lista;
}

void TEstadoServico::AutoVinculo(const TAcesso& a, const QByteArray& corpo) {
    TTrava t(mtx);
    const QJsonArray lista = Array(corpo);
    QMap<qint64, qint64> novas;
    for (int i = 0; i < lista.size(); ++i) {
        const QJsonObject o = Elemento(lista, i, QStringLiteral("auto-vinculo"));
        if (Inteiro(o, QStringLiteral("codigoPlayer")) != a.cdPlayer)
            throw TErroServico(400, QStringLiteral("codigoPlayer não corresponde ao player do token"));
        const qint64 col = Inteiro(o, QStringLiteral("codigoColetanea"), 1);
        const qint64 qt = Inteiro(o, QStringLiteral("qtdeMusicasTotal"), 0);
        if (bd->Valor(QStringLiteral(
                          "select count(*) from tb_coletanea where cd_coletanea = ? and id_status = 1"),
                      {col})
                .toInt() == 0)
            throw TErroServico(400, QStringLiteral("Coletânea %1 não existe ou está inativa").arg(col));
        if (novas.contains(col))
            throw TErroServico(400, QStringLiteral("Coletânea %1 repetida").arg(col));
        if (qt > 0)
            novas.insert(col, qt);
    }
    const QVariantMap p = LinhaPlayer(a.cdPlayer);
    if (p[QStringLiteral("id_travado")].toInt() != 0)
        throw TErroServico(400, QStringLiteral("Player travado: associações não podem ser alteradas"));
    if (!p[QStringLiteral("qt_max_coletaneas")].isNull() &&
        novas.size() > p[QStringLiteral("qt_max_coletaneas")].toLongLong())
        throw TErroServico(400, QStringLiteral("Quantidade máxima de coletâneas excedida"));
    qint64 soma = 0;
    for (qint64 q : novas)
        soma += q;
    if (!p[QStringLiteral("qt_max_musicas")].isNull() &&
        soma > p[QStringLiteral("qt_max_musicas")].toLongLong())
        throw TErroServico(400, QStringLiteral("Quantidade máxima de músicas excedida"));
    QMap<qint64, qint64> atuais;
    for (const auto& l : bd->Consultar(
             QStringLiteral("select cd_coletanea, qt_musicas from tb_player_coletanea where cd_player = ?"),
             {a.cdPlayer}))
        atuais.insert(l[QStringLiteral("cd_coletanea")].toLongLong(),
                      l[QStringLiteral("qt_musicas")].toLongLong());
    if (atuais == novas)
        return;
    TBancoServico::TTransacao tr(*bd);
    bd->Alterar(QStringLiteral("delete from tb_player_coletanea where cd_player = ?"), {a.cdPlayer});
    for (auto it = novas.cbegin(); it != novas.cend(); ++it)
        bd->Alterar(
            QStringLiteral(
                "insert into tb_player_coletanea (cd_player, cd_coletanea, qt_musicas) values (?, ?, ?)"),
            {a.cdPlayer, it.key(), it.value()});
    Incrementar(a.cdPlayer, "c_associacao");
    RecalcularMusicas(a.cdPlayer);
    tr.Confirmar();
}

// The songs a player should hold: the first qt of each associated active compilation, in the
// compilation's order, skipping songs the player rejected. The difference to what it holds
// becomes download and removal entries of its sync list.
void TEstadoServico::RecalcularMusicas(qint64 player) {
    QMap<qint64, qint64> desejadas; // music -> compilation
    for (const auto& as : bd->Consultar(
             QStringLiteral("select pc.cd_coletanea, pc.qt_musicas from tb_player_coletanea pc "
                            "join tb_coletanea c on c.cd_coletanea = pc.cd_coletanea and c.id_status = 1 "
                            "where pc.cd_player = ? and pc.qt_musicas > 0"),
             {player})) {
        const qint64 col = as[QStringLiteral("cd_coletanea")].toLongLong();
        for (const auto& m : bd->Consultar(
                 QStringLiteral("select cd_musica from tb_musica where cd_coletanea = ? and id_status = 1 "
                                "and cd_musica not in (select cd_musica from tb_player_musica_rejeitada "
                                "where cd_player = ?) "
                                "order by nr_ordem, cd_musica limit ?"),
                 {col, player, as[QStringLiteral("qt_musicas")]}))
            desejadas.insert(m[QStringLiteral("cd_musica")].toLongLong(), col);
    }
    QMap<qint64, qint64> atuais;
    for (const auto& l : bd->Consultar(
             QStringLiteral("select cd_musica, cd_coletanea from tb_player_musica where cd_player = ?"),
             {player}))
        atuais.insert(l[QStringLiteral("cd_musica")].toLongLong(),
                      l[QStringLiteral("cd_coletanea")].toLongLong());
    bool mudou = false;
    const QString agora = Agora();
    for (auto it = atuais.cbegin(); it != atuais.cend(); ++it) {
        if (desejadas.value(it.key(), -1) == it.value())
            continue;
        bd->Alterar(QStringLiteral("delete from tb_player_musica where cd_player = ? and cd_musica = ?"),
                    {player, it.key()});
        bd->Alterar(QStringLiteral("insert into tb_musica_sinc (cd_player, cd_coletanea, cd_musica, cd_tipo, "
                                   "dt_criacao) values (?, ?, ?, 2, ?)"),
                    {player, it.value(), it.key(), agora});
        mudou = true;
    }
    for (auto it = desejadas.cbegin(); it != desejadas.cend(); ++it) {
        if (atuais.value(it.key(), -1) == it.value())
            continue;
        bd->Alterar(QStringLiteral(
                        "insert into tb_player_musica (cd_player, cd_musica, cd_coletanea) values (?, ?, ?)"),
                    {player, it.key(), it.value()});
        bd->Alterar(QStringLiteral("insert into tb_musica_sinc (cd_player, cd_coletanea, cd_musica, cd_tipo, "
                                   "dt_criacao) values (?, ?, ?, 1, ?)"),
                    {player, it.value(), it.key(), agora});
        mudou = true;
    }
    if (mudou)
        Incrementar(player, "c_musica");
}

void TEstadoServico::RecalcularMusicasColetanea(qint64 coletanea) {
    for (const auto& l : bd->Consultar(
             QStringLiteral("select distinct cd_player from tb_player_coletanea where cd_coletanea = ? "
                            "union select distinct cd_player from tb_player_musica where cd_coletanea = ?"),
             {coletanea, coletanea}))
        RecalcularMusicas(l[QStringLiteral("cd_player")].toLongLong());
}

// Spots of active groups of the active schedules linked to the player.
void TEstadoServico::RecalcularSpots(qint64 player) {
    QSet<qint64> desejados, atuais;
    for (const auto& l : bd->Consultar(
             QStringLiteral(
                 "select s.cd_spot from tb_spot s join tb_grupo_spot g on g.cd_grupo_spot = s.cd_grupo_spot "
                 "join tb_agend_spot ag on ag.cd_agendamento = g.cd_agendamento "
                 "join tb_player_agend_spot pa on pa.cd_agendamento = ag.cd_agendamento "
                 "where pa.cd_player = ? and s.id_status = 1 and g.id_status = 1 and ag.id_status = 1"),
             {player}))
        desejados.insert(l[QStringLiteral("cd_spot")].toLongLong());
    for (const auto& l :
         bd->Consultar(QStringLiteral("select cd_spot from tb_player_spot where cd_player = ?"), {player}))
        atuais.insert(l[QStringLiteral("cd_spot")].toLongLong());
    if (desejados == atuais)
        return;
    const QString agora = Agora();
    QList<qint64> ordenados(atuais.cbegin(), atuais.cend());
    std::sort(ordenados.begin(), ordenados.end());
    for (qint64 s : ordenados)
        if (!desejados.contains(s)) {
            bd->Alterar(QStringLiteral("delete from tb_player_spot where cd_player = ? and cd_spot = ?"),
                        {player, s});
            bd->Alterar(
                QStringLiteral(
                    "insert into tb_spot_sinc (cd_player, cd_spot, cd_tipo, dt_criacao) values (?, ?, 2, ?)"),
                {player, s, agora});
        }
    ordenados = QList<qint64>(desejados.cbegin(), desejados.cend());
    std::sort(ordenados.begin(), ordenados.end());
    for (qint64 s : ordenados)
        if (!atuais.contains(s)) {
            bd->Alterar(QStringLiteral("insert into tb_player_spot (cd_player, cd_spot) values (?, ?)"),
                        {player, s});
            bd->Alterar(
                QStringLiteral(
                    "insert into tb_spot_sinc (cd_player, cd_spot, cd_tipo, dt_criacao) values (?, ?, 1, ?)"),
                {player, s, agora});
        }
    Incrementar(player, "c_spot");
}

void TEstadoServico::RecalcularSpotsTodos() {
    for (const auto& l : bd->Consultar(QStringLiteral("select cd_player from tb_player")))
        RecalcularSpots(l[QStringLiteral("cd_player")].toLongLong());
}

// ---------------------------------------------------------------------------------------------
// Activities

namespace {
QJsonObject ValidarAtividade(const QJsonObject& o) {
    Inteiro(o, QStringLiteral("CdAtividade"), 1);
    Inteiro(o, QStringLiteral("CdTipoAtividade"), 1, 27);
    bool ausente = false;
    for (const char* c : {"CdCodigo1", "CdCodigo2", "CdCodigo3"}) {
        const QString nome = QLatin1String(c);
        if (o.value(nome).isUndefined() || o.value(nome).isNull()) {
            ausente = true;
            continue;
        }
        if (ausente)
            throw TErroServico(400, QStringLiteral("Campo %1 informado sem o código anterior").arg(nome));
        Inteiro(o, nome);
    }
    DataHora(o, QStringLiteral("DtExecucao"));
    return o;
}
} // namespace

void TEstadoServico::GravarAtividade(const TAcesso& a, const QByteArray& corpo) {
    const QJsonObject o = ValidarAtividade(Objeto(corpo));
    TTrava t(mtx);
    auto cod = [&](const char* n) {
        const QJsonValue v = o.value(QLatin1String(n));
        return v.isDouble() ? QVariant(qlonglong(v.toDouble())) : QVariant();
    };
    bd->Alterar(QStringLiteral("insert or replace into tb_atividade (cd_player, cd_atividade, "
                               "cd_tipo_atividade, cd_codigo_1, cd_codigo_2, "
                               "cd_codigo_3, dt_execucao, dt_recebida) values (?, ?, ?, ?, ?, ?, ?, ?)"),
                {a.cdPlayer, qlonglong(o[QStringLiteral("CdAtividade")].toDouble()),
                 qlonglong(o[QStringLiteral("CdTipoAtividade")].toDouble()), cod("CdCodigo1"),
                 cod("CdCodigo2"), cod("CdCodigo3"), o[QStringLiteral("DtExecucao")].toString().left(19),
                 Agora()});
}

void TEstadoServico::GravarAtividades(const TAcesso& a, const QByteArray& corpo) {
    const QJsonArray lista = Array(corpo);
    if (lista.size() > 1000)
        throw TErroServico(400, QStringLiteral("Lote de atividades grande demais (máximo 1000)"));
    for (int i = 0; i < lista.size(); ++i)
        ValidarAtividade(Elemento(lista, i, QStringLiteral("atividades")));
    TTrava t(mtx);
    TBancoServico::TTransacao tr(*bd);
    for (const QJsonValue& v : lista)
        GravarAtividade(a, QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    tr.Confirmar();
}

QJsonObject TEstadoServico::AtividadeMax(const TAcesso& a) {
    TTrava t(mtx);
    const QVariant v = bd->Valor(
        QStringLiteral("select max(cd_atividade) from tb_atividade where cd_player = ?"), {a.cdPlayer});
    return QJsonObject{{QStringLiteral("cdAtividadeMax"), v.isNull() ? 0 : v.toLongLong()}};
}

// ---------------------------------------------------------------------------------------------
// Music and spot lists

QString TEstadoServico::HashAnunciado(const QString& caminhoBlob, const QString& hash) {
    for (const auto& f : bd->Consultar(
             QStringLiteral("select dc_padrao from tb_falha where dc_tipo = 'hash' and qt_restante <> 0"))) {
        const QRegularExpression re(f[QStringLiteral("dc_padrao")].toString());
        if (re.isValid() && re.match(caminhoBlob).hasMatch())
            return constHashErrado;
    }
    return hash;
}

QJsonArray TEstadoServico::ListaMusicas(const TAcesso& a, const QString& urlBlob, bool somenteAtivas) {
    TTrava t(mtx);
    const QString colunas = QStringLiteral(
        "s.cd_sincronizacao, s.cd_coletanea, s.cd_musica, s.cd_tipo, s.dt_criacao, m.nm_musica, m.vl_ano, "
        "m.dc_hash, "
        "al.cd_album, al.nm_album, ar.cd_artista, ar.nm_artista from tb_musica_sinc s join tb_musica m on "
        "m.cd_musica = s.cd_musica "
        "join tb_album al on al.cd_album = m.cd_album join tb_artista ar on ar.cd_artista = al.cd_artista ");
    const QString sql =
        somenteAtivas
            ? QStringLiteral("select ") + colunas +
                  QStringLiteral("join tb_player_musica pm on pm.cd_player = s.cd_player and pm.cd_musica = "
                                 "s.cd_musica and pm.cd_coletanea = s.cd_coletanea "
                                 "where s.cd_player = ? and s.cd_tipo = 1 and s.cd_sincronizacao = (select "
                                 "max(x.cd_sincronizacao) "
                                 "from tb_musica_sinc x where x.cd_player = s.cd_player and x.cd_musica = "
                                 "s.cd_musica and x.cd_tipo = 1) "
                                 "order by s.cd_sincronizacao")
            : QStringLiteral("select ") + colunas +
                  QStringLiteral("where s.cd_player = ? and s.id_executado = 0 order by s.cd_sincronizacao");
    QJsonArray lista;
    for (const auto& l : bd->Consultar(sql, {a.cdPlayer})) {
        const QString caminho = CaminhoMusica(l[QStringLiteral("cd_coletanea")].toLongLong(),
                                              l[QStringLiteral("cd_musica")].toLongLong());
        lista.append(QJsonObject{
            {QStringLiteral("cdSincronizacao"), l[QStringLiteral("cd_sincronizacao")].toLongLong()},
            {QStringLiteral("cdColetanea"), l[QStringLiteral("cd_coletanea")].toLongLong()},
            {QStringLiteral("cdMusica"), l[QStringLiteral("cd_musica")].toLongLong()},
            {QStringLiteral("nomeMusica"), l[QStringLiteral("nm_musica")].toString()},
            {QStringLiteral("vlAno"), InteiroOuNulo(l[QStringLiteral("vl_ano")])},
            {QStringLiteral("cdAlbum"), l[QStringLiteral("cd_album")].toLongLong()},
            {QStringLiteral("nomeAlbum"), l[QStringLiteral("nm_album")].toString()},
            {QStringLiteral("cdArtista"), l[QStringLiteral("cd_artista")].toLongLong()},
            {QStringLiteral("nomeArtista"), l[QStringLiteral("nm_artista")].toString()},
            {QStringLiteral("cdTipoSinc"), l[QStringLiteral("cd_tipo")].toLongLong()},
            {QStringLiteral("dcLinkDownload"), urlBlob + caminho},
            {QStringLiteral("dcHash"),
             HashAnunciado(QStringLiteral("/blob/") + caminho, l[QStringLiteral("dc_hash")].toString())},
            {somenteAtivas ? QStringLiteral("dtCriacao") : QStringLiteral("DtCriacao"),
             l[QStringLiteral("dt_criacao")].toString()}});
    }
    return lista;
}

void TEstadoServico::MarcarMusicaSinc(const TAcesso& a, const QString& codigo, bool executado) {
    TTrava t(mtx);
    const qint64 cd = Codigo(codigo, QStringLiteral("cdSincronizacao"));
    const qint64 n =
        executado ? bd->Alterar(QStringLiteral("update tb_musica_sinc set id_executado = 1, dt_executado = ? "
                                               "where cd_sincronizacao = ? and cd_player = ?"),
                                {Agora(), cd, a.cdPlayer})
                  : bd->Alterar(QStringLiteral("update tb_musica_sinc set qt_erros = qt_erros + 1 "
                                               "where cd_sincronizacao = ? and cd_player = ?"),
                                {cd, a.cdPlayer});
    if (n == 0)
        throw TErroServico(404, QStringLiteral("Sincronização %1 não encontrada para o player").arg(cd));
}

QJsonValue TEstadoServico::MusicaInfo(const TAcesso& a, const QString& musica, const QString& coletanea) {
    TTrava t(mtx);
    Q_UNUSED(a);
    const qint64 mus = Codigo(musica, QStringLiteral("cdMusica")),
                 col = Codigo(coletanea, QStringLiteral("cdColetanea"));
    const auto l =
        bd->Consultar(QStringLiteral("select m.*, al.nm_album, ar.cd_artista, ar.nm_artista from tb_musica m "
                                     "join tb_album al on al.cd_album = m.cd_album join tb_artista ar on "
                                     "ar.cd_artista = al.cd_artista "
                                     "where m.cd_musica = ? and m.cd_coletanea = ?"),
                      {mus, col});
    if (l.isEmpty())
        return QJsonValue(); // the player accepts a "null" body
    const auto& m = l.first();
    return QJsonObject{
        {QStringLiteral("msMusicaColetanea"),
         QJsonObject{
             {QStringLiteral("cdColetanea"), col},
             {QStringLiteral("cdMusica"), mus},
             {QStringLiteral("idStatus"), m[QStringLiteral("id_status")].toInt() != 0},
             {QStringLiteral("msMusica"),
              QJsonObject{{QStringLiteral("cdMusica"), mus},
                          {QStringLiteral("nmMusica"), m[QStringLiteral("nm_musica")].toString()},
                          {QStringLiteral("vlAno"), InteiroOuNulo(m[QStringLiteral("vl_ano")])},
                          {QStringLiteral("cdAlbum"), m[QStringLiteral("cd_album")].toLongLong()},
                          {QStringLiteral("nmAlbum"), m[QStringLiteral("nm_album")].toString()},
                          {QStringLiteral("cdArtista"), m[QStringLiteral("cd_artista")].toLongLong()},
                          {QStringLiteral("nmArtista"), m[QStringLiteral("nm_artista")].toString()}}}}}};
}

void TEstadoServico::MusicasTocadas(const TAcesso& a, const QByteArray& corpo) {
    const QJsonArray lista = Array(corpo);
    QList<std::array<qint64, 3>> linhas;
    for (int i = 0; i < lista.size(); ++i) {
        const QJsonObject o = Elemento(lista, i, QStringLiteral("tocado"));
        linhas.append({Inteiro(o, QStringLiteral("CdMusica"), 1),
                       Inteiro(o, QStringLiteral("CdColetanea"), 1),
                       Inteiro(o, QStringLiteral("QtTocada"), 0)});
    }
    TTrava t(mtx);
    TBancoServico::TTransacao tr(*bd);
    for (const auto& l : linhas) {
        // The SQLite of SQLCipher 3.4 has no upsert.
        bd->Alterar(QStringLiteral("insert or ignore into tb_musica_tocada (cd_player, cd_musica, "
                                   "cd_coletanea, qt_tocada) values (?, ?, ?, 0)"),
                    {a.cdPlayer, l[0], l[1]});
        bd->Alterar(QStringLiteral("update tb_musica_tocada set qt_tocada = qt_tocada + ? where cd_player = "
                                   "? and cd_musica = ? and cd_coletanea = ?"),
                    {l[2], a.cdPlayer, l[0], l[1]});
    }
    tr.Confirmar();
}

// A rejected song leaves the player and the next song of the compilation takes its place.
void TEstadoServico::TrocarMusica(const TAcesso& a, const QString& musica, const QString& coletanea) {
    TTrava t(mtx);
    const qint64 mus = Codigo(musica, QStringLiteral("cdMusica")),
                 col = Codigo(coletanea, QStringLiteral("cdColetanea"));
    TBancoServico::TTransacao tr(*bd);
    bd->Alterar(
        QStringLiteral(
            "insert into tb_troca (cd_player, cd_musica, cd_coletanea, dt_troca) values (?, ?, ?, ?)"),
        {a.cdPlayer, mus, col, Agora()});
    bd->Alterar(QStringLiteral("insert or replace into tb_player_musica_rejeitada (cd_player, cd_musica, "
                               "cd_coletanea, dt_troca) values (?, ?, ?, ?)"),
                {a.cdPlayer, mus, col, Agora()});
    RecalcularMusicas(a.cdPlayer);
    tr.Confirmar();
}

QJsonArray TEstadoServico::ListaSpots(const TAcesso& a, const QString& urlBlob, bool somenteAtivos) {
    TTrava t(mtx);
    const QString colunas = QStringLiteral("s.cd_sincronizacao, s.cd_spot, s.cd_tipo, s.dt_criacao, "
                                           "sp.nm_spot, sp.id_musica_background, sp.dc_hash, sp.cd_cliente, "
                                           "c.nm_cliente, g.cd_grupo_spot, g.nm_grupo_spot, g.cd_agendamento "
                                           "from tb_spot_sinc s join tb_spot sp on sp.cd_spot = s.cd_spot "
                                           "join tb_cliente c on c.cd_cliente = sp.cd_cliente join "
                                           "tb_grupo_spot g on g.cd_grupo_spot = sp.cd_grupo_spot ");
    const QString sql =
        somenteAtivos
            ? QStringLiteral("select ") + colunas +
                  QStringLiteral(
                      "join tb_player_spot ps on ps.cd_player = s.cd_player and ps.cd_spot = s.cd_spot "
                      "where s.cd_player = ? and s.cd_tipo = 1 and s.cd_sincronizacao = (select "
                      "max(x.cd_sincronizacao) "
                      "from tb_spot_sinc x where x.cd_player = s.cd_player and x.cd_spot = s.cd_spot and "
                      "x.cd_tipo = 1) "
                      "order by s.cd_sincronizacao")
            : QStringLiteral("select ") + colunas +
                  QStringLiteral("where s.cd_player = ? and s.id_executado = 0 order by s.cd_sincronizacao");
    QJsonArray lista;
    for (const auto& l : bd->Consultar(sql, {a.cdPlayer})) {
        const QString caminho = CaminhoSpot(l[QStringLiteral("cd_cliente")].toLongLong(),
                                            l[QStringLiteral("cd_spot")].toLongLong());
        lista.append(QJsonObject{
            {QStringLiteral("cdSincronizacao"), l[QStringLiteral("cd_sincronizacao")].toLongLong()},
            {QStringLiteral("cdSpot"), l[QStringLiteral("cd_spot")].toLongLong()},
            {QStringLiteral("nomeSpot"), l[QStringLiteral("nm_spot")].toString()},
            {QStringLiteral("idMusicaBackground"), l[QStringLiteral("id_musica_background")].toInt() != 0},
            {QStringLiteral("cdCliente"), l[QStringLiteral("cd_cliente")].toLongLong()},
            {QStringLiteral("nomeCliente"), l[QStringLiteral("nm_cliente")].toString()},
            {QStringLiteral("cdGrupoSpot"), l[QStringLiteral("cd_grupo_spot")].toLongLong()},
            {QStringLiteral("nomeGrupoSpot"), l[QStringLiteral("nm_grupo_spot")].toString()},
            {QStringLiteral("cdAgendamento"), InteiroOuNulo(l[QStringLiteral("cd_agendamento")])},
            {QStringLiteral("cdTipoSinc"), l[QStringLiteral("cd_tipo")].toLongLong()},
            {QStringLiteral("dcLinkDownload"), urlBlob + caminho},
            {QStringLiteral("dcHash"),
             HashAnunciado(QStringLiteral("/blob/") + caminho, l[QStringLiteral("dc_hash")].toString())},
            {QStringLiteral("DtCriacao"), l[QStringLiteral("dt_criacao")].toString()}});
    }
    return lista;
}

void TEstadoServico::MarcarSpotSinc(const TAcesso& a, const QString& codigo, bool executado) {
    TTrava t(mtx);
    const qint64 cd = Codigo(codigo, QStringLiteral("cdSincronizacao"));
    const qint64 n =
        executado ? bd->Alterar(QStringLiteral("update tb_spot_sinc set id_executado = 1, dt_executado = ? "
                                               "where cd_sincronizacao = ? and cd_player = ?"),
                                {Agora(), cd, a.cdPlayer})
                  : bd->Alterar(QStringLiteral("update tb_spot_sinc set qt_erros = qt_erros + 1 "
                                               "where cd_sincronizacao = ? and cd_player = ?"),
                                {cd, a.cdPlayer});
    if (n == 0)
        throw TErroServico(404, QStringLiteral("Sincronização %1 não encontrada para o player").arg(cd));
}

void TEstadoServico::SpotsTocados(const TAcesso& a, const QByteArray& corpo) {
    const QJsonArray lista = Array(corpo);
    QList<std::array<qint64, 2>> linhas;
    for (int i = 0; i < lista.size(); ++i) {
        const QJsonObject o = Elemento(lista, i, QStringLiteral("tocado"));
        linhas.append({Inteiro(o, QStringLiteral("CdSpot"), 1), Inteiro(o, QStringLiteral("QtTocada"), 0)});
    }
    TTrava t(mtx);
    TBancoServico::TTransacao tr(*bd);
    for (const auto& l : linhas) {
        bd->Alterar(
            QStringLiteral(
                "insert or ignore into tb_spot_tocado (cd_player, cd_spot, qt_tocado) values (?, ?, 0)"),
            {a.cdPlayer, l[0]});
        bd->Alterar(
            QStringLiteral(
                "update tb_spot_tocado set qt_tocado = qt_tocado + ? where cd_player = ? and cd_spot = ?"),
            {l[1], a.cdPlayer, l[0]});
    }
    tr.Confirmar();
}

// ---------------------------------------------------------------------------------------------
// Signed addresses: one signature per container (as the player appends the same signature to
// every file of a download type), an HMAC-SHA256 over the container and the expiry.

QByteArray TEstadoServico::ChaveAssinatura() {
    QString chave = Config(QStringLiteral("chaveAssinatura"));
    if (chave.isEmpty()) {
        chave = NovoToken();
        DefinirConfig(QStringLiteral("chaveAssinatura"), chave);
    }
    return chave.toLatin1();
}

QString TEstadoServico::Assinar(const QString& container, qint64 expira) {
    const QByteArray msg = container.toLatin1() + '\n' + QByteArray::number(expira);
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(msg, ChaveAssinatura(), QCryptographicHash::Sha256).toHex());
}

QString TEstadoServico::NovaAssinatura(const QString& container) {
    const qint64 validade =
        Config(QStringLiteral("validadeAssinaturaSegundos"), QStringLiteral("3600")).toLongLong();
    const qint64 expira = QDateTime::currentSecsSinceEpoch() + validade;
    return QStringLiteral("?sr=%1&se=%2&sp=r&sig=%3")
        .arg(container)
        .arg(expira)
        .arg(Assinar(container, expira));
}

QString TEstadoServico::AssinaturaDownload(const TAcesso& a, const QString& tipo) {
    TTrava t(mtx);
    Q_UNUSED(a);
    if (tipo == QLatin1String("1"))
        return NovaAssinatura(QStringLiteral("musicas"));
    if (tipo == QLatin1String("2"))
        return NovaAssinatura(QStringLiteral("spots"));
    throw TErroServico(400, QStringLiteral("Tipo de download inválido: ") + tipo.left(20));
}

QString TEstadoServico::AssinaturaUpgrade(const TAcesso& a, const QString& login) {
    TTrava t(mtx);
    if (login.compare(a.login, Qt::CaseInsensitive) != 0)
        throw TErroServico(403, QStringLiteral("Login não corresponde ao token"));
    return NovaAssinatura(QStringLiteral("versoes"));
}

bool TEstadoServico::AssinaturaValida(const QString& container, const QString& expira,
                                      const QString& assinatura) {
    TTrava t(mtx);
    bool ok = false;
    const qint64 se = expira.toLongLong(&ok);
    if (!ok || se < QDateTime::currentSecsSinceEpoch())
        return false;
    const QByteArray esperado = Assinar(container, se).toLatin1(), recebido = assinatura.toLatin1();
    if (esperado.size() != recebido.size())
        return false;
    unsigned char diferenca = 0;
    for (int i = 0; i < esperado.size(); ++i)
        diferenca |= static_cast<unsigned char>(esperado[i] ^ recebido[i]);
    return diferenca == 0;
}

// ---------------------------------------------------------------------------------------------
// Schedules

QJsonArray TEstadoServico::ValidarAgendamentosMusica(const QJsonArray& lista) {
    QJsonArray saida;
    QSet<qint64> codigos;
    int padroes = 0;
    for (int i = 0; i < lista.size(); ++i) {
        const QJsonObject o = Elemento(lista, i, QStringLiteral("agendamentos"));
        const qint64 cd = Inteiro(o, QStringLiteral("cdAgendamento"), 1);
        if (codigos.contains(cd))
            throw TErroServico(400, QStringLiteral("cdAgendamento %1 repetido").arg(cd));
        codigos.insert(cd);
        const QString nome = Texto(o, QStringLiteral("nmAgendamento"), 200);
        if (nome.trimmed().isEmpty())
            throw TErroServico(400, QStringLiteral("Nome do Agendamento é obrigatório"));
        const bool padrao = Booleano(o, QStringLiteral("idPadrao"));
        padroes += padrao ? 1 : 0;
        const bool status = Booleano(o, QStringLiteral("idStatus"));
        QJsonArray cols, dias;
        if (o.contains(QStringLiteral("msPlayerAgendamentoColetaneas"))) {
            const QJsonArray c = SubArray(o, QStringLiteral("msPlayerAgendamentoColetaneas"));
            for (int j = 0; j < c.size(); ++j)
                cols.append(
                    QJsonObject{{QStringLiteral("cdColetanea"),
                                 Inteiro(Elemento(c, j, QStringLiteral("msPlayerAgendamentoColetaneas")),
                                         QStringLiteral("cdColetanea"), 1)}});
        }
        const QJsonArray d = SubArray(o, QStringLiteral("msPlayerAgendamentoDias"));
        for (int j = 0; j < d.size(); ++j) {
            const QJsonObject dia = Elemento(d, j, QStringLiteral("msPlayerAgendamentoDias"));
            dias.append(QJsonObject{
                {QStringLiteral("cdDiaSemana"), Inteiro(dia, QStringLiteral("cdDiaSemana"), 1, 8)},
                {QStringLiteral("hrInicio"), Hora(dia, QStringLiteral("hrInicio"))},
                {QStringLiteral("hrFinal"), Hora(dia, QStringLiteral("hrFinal"))}});
        }
        saida.append(QJsonObject{{QStringLiteral("cdAgendamento"), cd},
                                 {QStringLiteral("nmAgendamento"), nome},
                                 {QStringLiteral("idPadrao"), padrao},
                                 {QStringLiteral("idStatus"), status},
                                 {QStringLiteral("msPlayerAgendamentoColetaneas"), cols},
                                 {QStringLiteral("msPlayerAgendamentoDias"), dias}});
    }
    if (padroes > 1)
        throw TErroServico(400, QStringLiteral("Só é permitido um único agendamento padrão"));
    return saida;
}

QJsonArray TEstadoServico::AgendamentosMusica(const TAcesso& a) {
    TTrava t(mtx);
    return QJsonDocument::fromJson(
               bd->Valor(QStringLiteral("select dc_agendamentos from tb_player where cd_player = ?"),
                         {a.cdPlayer})
                   .toString()
                   .toUtf8())
        .array();
}

void TEstadoServico::GravarAgendamentosMusica(const TAcesso& a, const QByteArray& corpo) {
    const QJsonArray lista = ValidarAgendamentosMusica(Array(corpo));
    TTrava t(mtx);
    // The player's own list: no counter moves, it already holds it.
    bd->Alterar(QStringLiteral("update tb_player set dc_agendamentos = ? where cd_player = ?"),
                {QString::fromUtf8(QJsonDocument(lista).toJson(QJsonDocument::Compact)), a.cdPlayer});
}

QJsonArray TEstadoServico::AgendamentosSpot(const TAcesso& a) {
    TTrava t(mtx);
    QJsonArray lista;
    for (const auto& l : bd->Consultar(QStringLiteral("select ag.*, (select count(*) from tb_spot s join "
                                                      "tb_grupo_spot g on g.cd_grupo_spot = s.cd_grupo_spot "
                                                      "where g.cd_agendamento = ag.cd_agendamento and "
                                                      "s.id_status = 1 and g.id_status = 1) qt_spots "
                                                      "from tb_agend_spot ag join tb_player_agend_spot pa on "
                                                      "pa.cd_agendamento = ag.cd_agendamento "
                                                      "where pa.cd_player = ? order by ag.cd_agendamento"),
                                       {a.cdPlayer})) {
        const qint64 cd = l[QStringLiteral("cd_agendamento")].toLongLong();
        auto b = [&](const char* c) { return l[QLatin1String(c)].toInt() != 0; };
        QJsonArray dias;
        for (const auto& d : bd->Consultar(
                 QStringLiteral(
                     "select * from tb_agend_spot_dia where cd_agendamento = ? order by cd_intervalo"),
                 {cd}))
            dias.append(
                QJsonObject{{QStringLiteral("cdIntervalo"), d[QStringLiteral("cd_intervalo")].toLongLong()},
                            {QStringLiteral("dtInicio"), d[QStringLiteral("dt_inicio")].toString()},
                            {QStringLiteral("dtFinal"), d[QStringLiteral("dt_final")].toString()},
                            {QStringLiteral("dtCriacao"), d[QStringLiteral("dt_criacao")].toString()}});
        QJsonObject o{{QStringLiteral("cdAgendamento"), cd},
                      {QStringLiteral("nmAgendamento"), l[QStringLiteral("nm_agendamento")].toString()},
                      {QStringLiteral("dcAgendamento"), l[QStringLiteral("dc_agendamento")].toString()},
                      {QStringLiteral("cdTipoAgendamento"), l[QStringLiteral("cd_tipo")].toLongLong()},
                      {QStringLiteral("cdFrequencia"), l[QStringLiteral("cd_frequencia")].toLongLong()},
                      {QStringLiteral("vlIntervalo"), l[QStringLiteral("vl_intervalo")].toLongLong()},
                      {QStringLiteral("qtSpotsVinculados"), l[QStringLiteral("qt_spots")].toLongLong()},
                      {QStringLiteral("dtCriacao"), l[QStringLiteral("dt_criacao")].toString()},
                      {QStringLiteral("dtAlteracao"), l[QStringLiteral("dt_alteracao")].toString()},
                      {QStringLiteral("idStatus"), b("id_status")},
                      {QStringLiteral("idAplicarHorabase"), b("id_aplicar_horabase")},
                      {QStringLiteral("idSegunda"), b("id_segunda")},
                      {QStringLiteral("idTerca"), b("id_terca")},
                      {QStringLiteral("idQuarta"), b("id_quarta")},
                      {QStringLiteral("idQuinta"), b("id_quinta")},
                      {QStringLiteral("idSexta"), b("id_sexta")},
                      {QStringLiteral("idSabado"), b("id_sabado")},
                      {QStringLiteral("idDomingo"), b("id_domingo")},
                      {QStringLiteral("spAgendamentoDias"), dias}};
        if (!l[QStringLiteral("hr_base")].toString().isEmpty())
            o.insert(QStringLiteral("hrBase"), l[QStringLiteral("hr_base")].toString());
        lista.append(o);
    }
    return lista;
}

// ---------------------------------------------------------------------------------------------
// Versions

void TEstadoServico::VersaoUpgrade(const TAcesso& a, const QString& versaoNova, const QString& login) {
    TTrava t(mtx);
    const qint64 nova = Codigo(versaoNova, QStringLiteral("codigoVersao"));
    bd->Alterar(QStringLiteral("insert into tb_evento_versao (cd_player, nm_login, dc_tipo, cd_versao_nova, "
                               "dt_evento) values (?, ?, 'upgrade', ?, ?)"),
                {a.cdPlayer, login, nova, Agora()});
}

QJsonObject TEstadoServico::VersaoDownload(const TAcesso& a, const QString& versao, const QString& login,
                                           const QString& urlBlob) {
    TTrava t(mtx);
    const qint64 cd = Codigo(versao, QStringLiteral("codigoVersao"));
    const auto l = bd->Consultar(
        QStringLiteral("select * from tb_versao where cd_versao = ? and nm_arquivo is not null"), {cd});
    if (l.isEmpty())
        throw TErroServico(404, QStringLiteral("Versão %1 não encontrada").arg(cd));
    bd->Alterar(QStringLiteral("insert into tb_evento_versao (cd_player, nm_login, dc_tipo, cd_versao_nova, "
                               "dt_evento) values (?, ?, 'download', ?, ?)"),
                {a.cdPlayer, login, cd, Agora()});
    const QString caminho = QStringLiteral("versoes/") + l[0][QStringLiteral("nm_arquivo")].toString();
    return QJsonObject{{QStringLiteral("url"), urlBlob + caminho},
                       {QStringLiteral("hash"), HashAnunciado(QStringLiteral("/blob/") + caminho,
                                                              l[0][QStringLiteral("dc_hash")].toString())},
                       {QStringLiteral("tamanhoArquivo"), l[0][QStringLiteral("vl_tamanho")].toLongLong()}};
}

void TEstadoServico::VersaoAvisoNaoAtualizado(const TAcesso& a, const QString& atual, const QString& nova,
                                              const QString& login) {
    TTrava t(mtx);
    const qint64 cdAtual = Codigo(atual, QStringLiteral("codigoVersaoAtual")),
                 cdNova = Codigo(nova, QStringLiteral("codigoVersaoNova"));
    bd->Alterar(QStringLiteral("insert into tb_evento_versao (cd_player, nm_login, dc_tipo, cd_versao_atual, "
                               "cd_versao_nova, dt_evento) "
                               "values (?, ?, 'aviso-nao-atualizado', ?, ?, ?)"),
                {a.cdPlayer, login, cdAtual, cdNova, Agora()});
}

// ---------------------------------------------------------------------------------------------
// E-mail

QString TEstadoServico::GravarAnexo(const TAcesso& a, const QByteArray& corpo) {
    if (corpo.isEmpty())
        throw TErroServico(400, QStringLiteral("Anexo vazio"));
    TTrava t(mtx);
    const QString nome = QStringLiteral("%1_%2.zip")
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmsszzz")),
                                  NovoToken().left(12));
    QSaveFile f(sPasta + QStringLiteral("/emails/anexos/") + nome);
    if (!f.open(QIODevice::WriteOnly) || f.write(corpo) != corpo.size() || !f.commit())
        throw TErroServico(500, QStringLiteral("Não foi possível gravar o anexo"));
    bd->Alterar(
        QStringLiteral(
            "insert into tb_anexo (nm_arquivo, cd_player, vl_tamanho, dt_recebido) values (?, ?, ?, ?)"),
        {nome, a.cdPlayer, qlonglong(corpo.size()), Agora()});
    return nome;
}

void TEstadoServico::EnviarEmail(const TAcesso& a, const QByteArray& corpo) {
    const QJsonObject o = Objeto(corpo);
    const QString assunto = Texto(o, QStringLiteral("DcAssunto"), 1000);
    const QString texto = Texto(o, QStringLiteral("DcCorpo"), 10 * 1024 * 1024);
    const QString html = Texto(o, QStringLiteral("IdFormatarHtml"), 10);
    if (html != QLatin1String("true") && html != QLatin1String("false"))
        throw TErroServico(400,
                           QStringLiteral("Campo IdFormatarHtml deve ser a string \"true\" ou \"false\""));
    const QJsonArray anexos = SubArray(o, QStringLiteral("VlAnexos"));
    TTrava t(mtx);
    QJsonArray nomes;
    for (int i = 0; i < anexos.size(); ++i) {
        const QString nome =
            Texto(Elemento(anexos, i, QStringLiteral("VlAnexos")), QStringLiteral("NmArquivo"), 300);
        if (bd->Valor(QStringLiteral("select count(*) from tb_anexo where nm_arquivo = ?"), {nome}).toInt() ==
            0)
            throw TErroServico(400, QStringLiteral("Anexo não encontrado: ") + nome);
        nomes.append(nome);
    }
    bd->Alterar(QStringLiteral("insert into tb_email (cd_player, dc_assunto, dc_corpo, id_formatar_html, "
                               "dc_anexos, dt_recebido) values (?, ?, ?, ?, ?, ?)"),
                {a.cdPlayer, assunto, texto, html,
                 QString::fromUtf8(QJsonDocument(nomes).toJson(QJsonDocument::Compact)), Agora()});
    const qint64 cd = bd->UltimoId();
    // Each message also as a file beside its attachments, for a person to read.
    QSaveFile f(sPasta + QStringLiteral("/emails/email_%1.json").arg(cd, 6, 10, QLatin1Char('0')));
    if (f.open(QIODevice::WriteOnly)) {
        QJsonObject gravado = o;
        gravado.insert(QStringLiteral("cdPlayer"), a.cdPlayer);
        gravado.insert(QStringLiteral("dtRecebido"), Agora());
        f.write(QJsonDocument(gravado).toJson());
        f.commit();
    }
}

// ---------------------------------------------------------------------------------------------
// Faults

QList<TEstadoServico::TFalha> TEstadoServico::ConsumirFalhas(const QString& caminho) {
    TTrava t(mtx);
    QList<TFalha> falhas;
    for (const auto& l : bd->Consultar(QStringLiteral(
             "select * from tb_falha where dc_tipo <> 'hash' and qt_restante <> 0 order by cd_falha"))) {
        const QRegularExpression re(l[QStringLiteral("dc_padrao")].toString());
        if (!re.isValid() || !re.match(caminho).hasMatch())
            continue;
        TFalha f;
        f.tipo = l[QStringLiteral("dc_tipo")].toString();
        f.status = l[QStringLiteral("vl_status")].toInt();
        // The stored body is "J" + a JSON object or "T" + a text sent as it is.
        const QString corpo = l[QStringLiteral("dc_corpo")].toString();
        if (corpo.startsWith(QLatin1Char('T')))
            f.corpoTexto = corpo.mid(1).toUtf8();
        else if (corpo.startsWith(QLatin1Char('J')))
            f.corpo = QJsonDocument::fromJson(corpo.mid(1).toUtf8()).object();
        f.atrasoMs = l[QStringLiteral("vl_atraso_ms")].toInt();
        f.bytes = l[QStringLiteral("vl_bytes")].toLongLong();
        f.bytesPorSegundo = l[QStringLiteral("vl_bps")].toLongLong();
        falhas.append(f);
        if (l[QStringLiteral("qt_restante")].toLongLong() > 0)
            bd->Alterar(
                QStringLiteral("update tb_falha set qt_restante = qt_restante - 1 where cd_falha = ?"),
                {l[QStringLiteral("cd_falha")]});
    }
    return falhas;
}
