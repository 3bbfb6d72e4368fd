/*
 * Holds the service's folder and its SQLite state database, and gives every resource small helpers
 * over them. Construction creates the folder tree, creates the schema, migrates schemas of earlier
 * versions and then adds indexes, in that order; after that, Banco() is ready for use. Static
 * helpers build timestamps, blob paths, path codes and tokens. The other helpers read and write
 * tb_config, bump the change counters on tb_player, fetch a player row and copy audio files,
 * scrambled, into the blob storage. ImportarArquivo writes under PastaBlobs() at relative paths
 * such as those CaminhoMusica and CaminhoSpot build.
 */
#include "TContextoServico.h"

#include <cstdio>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

#include "TEmbaralhamentoQBF.h"
#include "TErroServico.h"
#include "TObjHashArquivo.h"

// The folders are made before the database because servico.db lives in sPasta. mkpath also
// succeeds when a folder already exists, so every start runs this safely again. Any failure throws
// 500 naming sPasta, even when only a subfolder such as blobs/spots could not be created.
TContextoServico::TContextoServico(const QString& pasta) : sPasta(QDir(pasta).absolutePath()) {
    if (!QDir().mkpath(sPasta) || !QDir().mkpath(PastaBlobs() + QStringLiteral("/musicas")) ||
        !QDir().mkpath(PastaBlobs() + QStringLiteral("/spots")) ||
        !QDir().mkpath(PastaBlobs() + QStringLiteral("/versoes")) ||
        !QDir().mkpath(sPasta + QStringLiteral("/emails/anexos")))
        throw TErroServico(500, QStringLiteral("Não foi possível criar a pasta ") + sPasta);
    bd = std::make_unique<TBancoServico>(sPasta + QStringLiteral("/servico.db"));
    // CriarEsquema runs before AtualizarEsquema, which inspects columns of tables it expects to
    // exist. The index script runs last because the migration may drop and rebuild tb_spot, which
    // takes ix_spot_grupo away with it.
    CriarEsquema();
    AtualizarEsquema();
    // Lists of a catalogue of tens of thousands of songs stay quick.
    bd->ExecutarScript(QStringLiteral(R"(
create index if not exists ix_musica_coletanea on tb_musica (cd_coletanea, nr_ordem);
create index if not exists ix_player_musica_coletanea on tb_player_musica (cd_coletanea);
create index if not exists ix_player_musica_musica on tb_player_musica (cd_musica);
create index if not exists ix_musica_sinc_player on tb_musica_sinc (cd_player, cd_musica, cd_tipo);
create index if not exists ix_spot_sinc_player on tb_spot_sinc (cd_player, cd_spot, cd_tipo);
create index if not exists ix_spot_grupo on tb_spot (cd_grupo_spot);
)"));
}

// Every statement uses "if not exists", so an existing database is left as it is, including tables
// that lack newer columns; AtualizarEsquema adds those. A fresh tb_grupo_spot already has
// cd_cliente and a fresh tb_spot lacks it, which is the state AtualizarEsquema treats as already
// migrated.
void TContextoServico::CriarEsquema() {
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
  dc_limites_enviados text,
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
  nm_grupo_spot text not null, id_status integer not null default 1, cd_cliente integer references tb_cliente);
create table if not exists tb_spot (cd_spot integer primary key, cd_grupo_spot integer not null,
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
  vl_status integer, dc_corpo text, vl_atraso_ms integer, vl_bytes integer, vl_bps integer, qt_restante integer not null default -1,
  qt_pular integer not null default 0, dc_cabecalhos text);
)"));
}

namespace {
// Asks SQLite for one row per column of the table and compares the "name" field exactly. A table
// that does not exist yields no rows and so gives false. The table name is put into the statement
// text, so callers pass fixed names.
bool ColunaExiste(TBancoServico& bd, const QString& tabela, const QString& coluna) {
    for (const auto& l : bd.Consultar(QStringLiteral("pragma table_info(%1)").arg(tabela)))
        if (l.value(QStringLiteral("name")).toString() == coluna)
            return true;
    return false;
}
} // namespace

// Folders written by earlier versions of the service.
void TContextoServico::AtualizarEsquema() {
    // These three column additions run on each start but change each table only once. They sit
    // outside the transaction below.
    if (!ColunaExiste(*bd, QStringLiteral("tb_falha"), QStringLiteral("qt_pular")))
        bd->ExecutarScript(
            QStringLiteral("alter table tb_falha add column qt_pular integer not null default 0"));
    if (!ColunaExiste(*bd, QStringLiteral("tb_falha"), QStringLiteral("dc_cabecalhos")))
        bd->ExecutarScript(QStringLiteral("alter table tb_falha add column dc_cabecalhos text"));
    if (!ColunaExiste(*bd, QStringLiteral("tb_player"), QStringLiteral("dc_limites_enviados")))
        bd->ExecutarScript(QStringLiteral("alter table tb_player add column dc_limites_enviados text"));
    // Returns early when groups already carry the advertiser and spots no longer do, as on a fresh
    // database or after a completed migration. Any other mix runs the move below.
    if (ColunaExiste(*bd, QStringLiteral("tb_grupo_spot"), QStringLiteral("cd_cliente")) &&
        !ColunaExiste(*bd, QStringLiteral("tb_spot"), QStringLiteral("cd_cliente")))
        return;
    // The advertiser used to be kept on each spot. It moves to the group; a group that held spots of
    // several advertisers is split, one group per advertiser, so that no spot changes advertiser
    // (nor the place of its file).
    TBancoServico::TTransacao tr(*bd);
    // Skipped when the group column already exists while spots still hold theirs, so the move can
    // still run.
    if (!ColunaExiste(*bd, QStringLiteral("tb_grupo_spot"), QStringLiteral("cd_cliente")))
        bd->ExecutarScript(QStringLiteral("alter table tb_grupo_spot add column cd_cliente integer"));
    // gruposVistos records the groups whose first advertiser has been placed. The order by makes
    // all pairs of a group arrive together, with its lowest advertiser code first.
    QSet<qint64> gruposVistos;
    for (const auto& l : bd->Consultar(QStringLiteral(
             "select distinct cd_grupo_spot, cd_cliente from tb_spot order by cd_grupo_spot, cd_cliente"))) {
        const qint64 grupo = l[QStringLiteral("cd_grupo_spot")].toLongLong();
        const QVariant cliente = l[QStringLiteral("cd_cliente")];
        // Example: group 5 holding spots of advertisers 2 and 7 yields rows (5,2) then (5,7). The
        // first row sets group 5 to advertiser 2, and those spots stay where they are. The second
        // row goes on to the copy below.
        if (!gruposVistos.contains(grupo)) {
            gruposVistos.insert(grupo);
            bd->Alterar(QStringLiteral("update tb_grupo_spot set cd_cliente = ? where cd_grupo_spot = ?"),
                        {cliente, grupo});
            continue;
        }
        // The copy keeps the schedule and status of the original group. It appends " - " and the
        // advertiser's name to the group name, so the split groups can be told apart.
        bd->Alterar(QStringLiteral("insert into tb_grupo_spot (cd_agendamento, nm_grupo_spot, id_status, "
                                   "cd_cliente) select cd_agendamento, nm_grupo_spot || ' - ' || "
                                   "(select nm_cliente from tb_cliente where cd_cliente = ?), id_status, ? "
                                   "from tb_grupo_spot where cd_grupo_spot = ?"),
                    {cliente, cliente, grupo});
        // UltimoId must be read right after the insert, before any other insert, to get the new
        // group's code. Only spots of that advertiser in the old group move, so no spot changes
        // advertiser and CaminhoSpot still points to its file.
        bd->Alterar(
            QStringLiteral("update tb_spot set cd_grupo_spot = ? where cd_grupo_spot = ? and cd_cliente = ?"),
            {bd->UltimoId(), grupo, cliente});
    }
    // cd_cliente is removed from tb_spot by copying every other column into a new table, dropping
    // the old one and renaming the new one. Indexes of the old table go with it, which is why the
    // constructor creates ix_spot_grupo afterwards.
    bd->ExecutarScript(QStringLiteral(R"(
create table tb_spot_novo (cd_spot integer primary key, cd_grupo_spot integer not null,
  nm_spot text not null, id_musica_background integer not null default 0, dc_hash text not null, vl_tamanho integer not null,
  id_status integer not null default 1, dt_criacao text);
insert into tb_spot_novo select cd_spot, cd_grupo_spot, nm_spot, id_musica_background, dc_hash, vl_tamanho, id_status,
  dt_criacao from tb_spot;
drop table tb_spot;
alter table tb_spot_novo rename to tb_spot;
)"));
    // Confirmar is reached only when every step above ran without throwing.
    tr.Confirmar();
}

QString TContextoServico::Agora() {
    // Local time to the second, with no zone. Fixed-width fields make text order match time order,
    // so stored dt_ columns can be compared as strings.
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

// Example: coletanea 12 and musica 345 give "musicas/COL00000012/0000000345.qbf". The field widths
// pad with zeros but do not cut longer numbers.
QString TContextoServico::CaminhoMusica(qint64 coletanea, qint64 musica) {
    return QStringLiteral("musicas/COL%1/%2.qbf")
        .arg(coletanea, 8, 10, QLatin1Char('0'))
        .arg(musica, 10, 10, QLatin1Char('0'));
}

// Spots use the same layout per advertiser: cliente 3 and spot 41 give
// "spots/CLI00000003/0000000041.qbf". The folder depends on the advertiser, so a spot's path stays
// valid only while its advertiser stays the same.
QString TContextoServico::CaminhoSpot(qint64 cliente, qint64 spot) {
    return QStringLiteral("spots/CLI%1/%2.qbf")
        .arg(cliente, 8, 10, QLatin1Char('0'))
        .arg(spot, 10, 10, QLatin1Char('0'));
}

qint64 TContextoServico::Codigo(const QString& texto, const QString& nome) {
    // One to nine digits keep the value below 10^9, well inside qint64. Leading zeros are accepted
    // ("007" gives 7), while an empty text, a sign or spaces fail. The message quotes at most 40
    // characters of the text.
    static const QRegularExpression re(QStringLiteral("^[0-9]{1,9}$"));
    if (!re.match(texto).hasMatch())
        throw TErroServico(400, QStringLiteral("Código inválido em %1: %2").arg(nome, texto.left(40)));
    return texto.toLongLong();
}

QString TContextoServico::NovoToken() {
    // The system generator fills 32 bytes as eight quint32 values. Base64url without padding then
    // turns them into a 43-character token that fits in URLs.
    QByteArray b(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(b.data()),
                                         reinterpret_cast<quint32*>(b.data() + b.size()));
    return QString::fromLatin1(b.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

void TContextoServico::DefinirConfig(const QString& chave, const QString& valor) {
    // insert or replace overwrites any earlier value stored under the same key.
    bd->Alterar(QStringLiteral("insert or replace into tb_config (nm_chave, vl_valor) values (?, ?)"),
                {chave, valor});
}

QString TContextoServico::Config(const QString& chave, const QString& padrao) {
    // Only a null result gives padrao, so an empty string stored under the key is still returned
    // as empty.
    const QVariant v =
        bd->Valor(QStringLiteral("select vl_valor from tb_config where nm_chave = ?"), {chave});
    return v.isNull() ? padrao : v.toString();
}

void TContextoServico::Incrementar(qint64 player, const char* contador) {
    // contador goes into the statement text rather than as a bound value, so it must be a
    // tb_player column name such as c_spot. A player code with no row changes nothing.
    bd->Alterar(
        QStringLiteral("update tb_player set %1 = %1 + 1 where cd_player = ?").arg(QLatin1String(contador)),
        {player});
}

void TContextoServico::IncrementarTodos(const char* contador) {
    // Bumps the counter on every player row, for changes that concern all players.
    bd->Alterar(QStringLiteral("update tb_player set %1 = %1 + 1").arg(QLatin1String(contador)));
}

QVariantMap TContextoServico::LinhaPlayer(qint64 player) {
    // The query joins player to user to account, so a player whose user or account row is missing
    // also counts as not found.
    const auto l =
        bd->Consultar(QStringLiteral("select p.*, u.nm_login, u.dc_email, u.cd_status_cadastro, c.* from "
                                     "tb_player p join tb_usuario u on u.cd_usuario = p.cd_usuario "
                                     "join tb_conta c on c.cd_conta = u.cd_conta where p.cd_player = ?"),
                      {player});
    if (l.isEmpty())
        throw TErroServico(404, QStringLiteral("Player %1 não encontrado").arg(player));
    return l.first();
}

// Scrambles the source into the blob storage while copying; the hash is that of the stored bytes.
QJsonObject TContextoServico::ImportarArquivo(const QString& origem, const QString& destinoRelativo) {
    QFile entrada(origem);
    if (!entrada.open(QIODevice::ReadOnly))
        throw TErroServico(400, QStringLiteral("Não foi possível abrir ") + origem);
    // An empty source is refused before any destination file is created.
    if (entrada.size() <= 0)
        throw TErroServico(400, QStringLiteral("Arquivo vazio: ") + origem);
    const QString destino = PastaBlobs() + QLatin1Char('/') + destinoRelativo;
    // The mkpath result is not checked here. A missing folder shows up as the 500 when the
    // temporary file cannot be opened.
    QDir().mkpath(QFileInfo(destino).absolutePath());
    // Written beside and renamed into place, without a sync per file: a catalogue of thousands of
    // songs is imported in seconds, and a crash leaves no half-written blob under its name.
    const QString temporario = destino + QStringLiteral(".tmp");
    QFile saida(temporario);
    if (!saida.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw TErroServico(500, QStringLiteral("Não foi possível criar ") + destino);
    // The source is read in 1 MiB blocks, so memory use stays fixed whatever the file size.
    QByteArray bloco(1 << 20, Qt::Uninitialized);
    quint64 posicao = 0;
    for (;;) {
        const qint64 lidos = entrada.read(bloco.data(), bloco.size());
        if (lidos < 0)
            throw TErroServico(500, QStringLiteral("Erro lendo ") + origem);
        if (lidos == 0)
            break;
        // posicao is the offset of the block's first byte in the file, for example 1048576 for the
        // second block. It is handed to the scrambler along with the block, which is changed in
        // place before it is written.
        TEmbaralhamentoQBF::Aplicar(reinterpret_cast<std::uint8_t*>(bloco.data()), std::size_t(lidos),
                                    posicao);
        // Scrambling keeps the length, so the final posicao equals both the bytes read and the
        // bytes stored. It is returned as vlTamanho.
        posicao += quint64(lidos);
        if (saida.write(bloco.constData(), lidos) != lidos)
            throw TErroServico(500, QStringLiteral("Erro gravando ") + destino);
    }
    saida.close();
    // close flushes the file, so write errors that appear only then are caught by error(). Only
    // after that is the file renamed to its final name. On a failure here, the temporary file is
    // removed.
    if (saida.error() != QFileDevice::NoError ||
        std::rename(QFile::encodeName(temporario).constData(), QFile::encodeName(destino).constData()) != 0) {
        QFile::remove(temporario);
        throw TErroServico(500, QStringLiteral("Erro gravando ") + destino);
    }
    // The hash is computed by reading the renamed file back, so it covers the scrambled bytes as
    // stored.
    return QJsonObject{{QStringLiteral("dcHash"), TObjHashArquivo::GerarHash(destino)},
                       {QStringLiteral("vlTamanho"), qint64(posicao)}};
}
