// The administration commands of the service: the same JSON in, JSON out for the "admin"
// subcommand and for the loopback-only HTTP path.
#include "TEstadoServico.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>

#include "TEmbaralhamentoQBF.h"
#include "TErroServico.h"
#include "TJsonEntrada.h"
#include "TObjHashArquivo.h"

using namespace TJsonEntrada;
using TTrava = std::lock_guard<std::recursive_mutex>;

namespace {
using TComando = QJsonObject (TEstadoServico::*)(const QJsonObject&);

// Missing or null gives an empty QVariant; a string is kept as text; any other value goes through
// Inteiro, so 42 becomes qlonglong 42.
QVariant Opcional(const QJsonObject& o, const QString& nome) {
    const QJsonValue v = o.value(nome);
    if (v.isUndefined() || v.isNull())
        return {};
    if (v.isString())
        return v.toString();
    return qlonglong(Inteiro(o, nome));
}

// Maps the public counter names to tb_player column names; only these seven columns can reach
// Incrementar from incrementar-contador, and any other name is a 400.
const char* Contador(const QString& nome) {
    static const QMap<QString, const char*> mapa{{QStringLiteral("musica"), "c_musica"},
                                                 {QStringLiteral("coletanea"), "c_coletanea"},
                                                 {QStringLiteral("associacao"), "c_associacao"},
                                                 {QStringLiteral("spotAgendamento"), "c_spot_agendamento"},
                                                 {QStringLiteral("spot"), "c_spot"},
                                                 {QStringLiteral("agendamento"), "c_agendamento"},
                                                 {QStringLiteral("player"), "c_player"}};
    const char* c = mapa.value(nome, nullptr);
    if (!c)
        throw TErroServico(400, QStringLiteral("Contador desconhecido: ") + nome);
    return c;
}

// One JSON object per row, keyed by column name.
QJsonArray ParaJson(const QList<QVariantMap>& linhas) {
    QJsonArray a;
    for (const auto& l : linhas)
        a.append(QJsonObject::fromVariantMap(l));
    return a;
}
} // namespace

// Must list the same names as the dispatch table in Admin; a command added to only one of them is
// either left unlisted or answered with 404.
QStringList TEstadoServico::ComandosAdmin() {
    return {QStringLiteral("criar-conta"),
            QStringLiteral("criar-usuario"),
            QStringLiteral("criar-player"),
            QStringLiteral("definir-player"),
            QStringLiteral("criar-coletanea"),
            QStringLiteral("alterar-coletanea"),
            QStringLiteral("importar-mp3"),
            QStringLiteral("alterar-musica"),
            QStringLiteral("associar"),
            QStringLiteral("criar-agendamento-musica"),
            QStringLiteral("definir-agendamentos-musica"),
            QStringLiteral("criar-cliente"),
            QStringLiteral("criar-agendamento-spot"),
            QStringLiteral("alterar-agendamento-spot"),
            QStringLiteral("vincular-agendamento-spot"),
            QStringLiteral("criar-grupo-spot"),
            QStringLiteral("importar-spot"),
            QStringLiteral("alterar-spot"),
            QStringLiteral("publicar-versao"),
            QStringLiteral("falha"),
            QStringLiteral("limpar-falhas"),
            QStringLiteral("configurar"),
            QStringLiteral("revogar-token"),
            QStringLiteral("incrementar-contador"),
            QStringLiteral("relatorio"),
            QStringLiteral("emails"),
            QStringLiteral("assinar")};
}

bool TEstadoServico::LoginExiste(const QString& login) {
    TTrava t(mtx);
    // Takes the recursive lock, so it can be called both from outside and from a handler that
    // already holds it.
    return bd->Valor(QStringLiteral("select count(*) from tb_usuario where nm_login = ?"), {login}).toInt() >
           0;
}

QJsonObject TEstadoServico::Admin(const QString& comando, const QJsonObject& args) {
    // Built once; each name points at the member handler that receives the command's JSON.
    static const QMap<QString, TComando> comandos{
        {QStringLiteral("criar-conta"), &TEstadoServico::AdmCriarConta},
        {QStringLiteral("criar-usuario"), &TEstadoServico::AdmCriarUsuario},
        {QStringLiteral("criar-player"), &TEstadoServico::AdmCriarPlayer},
        {QStringLiteral("definir-player"), &TEstadoServico::AdmDefinirPlayer},
        {QStringLiteral("criar-coletanea"), &TEstadoServico::AdmCriarColetanea},
        {QStringLiteral("alterar-coletanea"), &TEstadoServico::AdmAlterarColetanea},
        {QStringLiteral("importar-mp3"), &TEstadoServico::AdmImportarMp3},
        {QStringLiteral("alterar-musica"), &TEstadoServico::AdmAlterarMusica},
        {QStringLiteral("associar"), &TEstadoServico::AdmAssociar},
        {QStringLiteral("criar-agendamento-musica"), &TEstadoServico::AdmCriarAgendamentoMusica},
        {QStringLiteral("definir-agendamentos-musica"), &TEstadoServico::AdmDefinirAgendamentosMusica},
        {QStringLiteral("criar-cliente"), &TEstadoServico::AdmCriarCliente},
        {QStringLiteral("criar-agendamento-spot"), &TEstadoServico::AdmCriarAgendamentoSpot},
        {QStringLiteral("alterar-agendamento-spot"), &TEstadoServico::AdmAlterarAgendamentoSpot},
        {QStringLiteral("vincular-agendamento-spot"), &TEstadoServico::AdmVincularAgendamentoSpot},
        {QStringLiteral("criar-grupo-spot"), &TEstadoServico::AdmCriarGrupoSpot},
        {QStringLiteral("importar-spot"), &TEstadoServico::AdmImportarSpot},
        {QStringLiteral("alterar-spot"), &TEstadoServico::AdmAlterarSpot},
        {QStringLiteral("publicar-versao"), &TEstadoServico::AdmPublicarVersao},
        {QStringLiteral("falha"), &TEstadoServico::AdmFalha},
        {QStringLiteral("limpar-falhas"), &TEstadoServico::AdmLimparFalhas},
        {QStringLiteral("configurar"), &TEstadoServico::AdmConfigurar},
        {QStringLiteral("revogar-token"), &TEstadoServico::AdmRevogarToken},
        {QStringLiteral("incrementar-contador"), &TEstadoServico::AdmIncrementarContador},
        {QStringLiteral("relatorio"), &TEstadoServico::AdmRelatorio},
        {QStringLiteral("emails"), &TEstadoServico::AdmEmails},
        {QStringLiteral("assinar"), &TEstadoServico::AdmAssinar}};
    const auto it = comandos.find(comando);
    // Checked before the lock is taken; the echoed name is cut to 60 characters.
    if (it == comandos.end())
        throw TErroServico(404, QStringLiteral("Comando de administração desconhecido: ") + comando.left(60));
    // Lock, then transaction: the handler, including any handlers it calls directly, runs in one
    // transaction that is confirmed only after it returns, so a throw skips Confirmar.
    TTrava t(mtx);
    TBancoServico::TTransacao tr(*bd);
    QJsonObject r = (this->*it.value())(args);
    tr.Confirmar();
    return r;
}

// Both nested objects are optional and a null counts as absent; once an object is present, each
// member inside it is read with Inteiro or Texto, not as optional.
QJsonObject TEstadoServico::AdmCriarConta(const QJsonObject& a) {
    QVariant cdRamo, nmRamo, cdGrupo, nmGrupo, cdRegiao, nmRegiao;
    if (a.contains(QStringLiteral("ramoAtividade")) && !a.value(QStringLiteral("ramoAtividade")).isNull()) {
        const QJsonObject r = SubObjeto(a, QStringLiteral("ramoAtividade"));
        cdRamo = Inteiro(r, QStringLiteral("cdRamoAtividade"));
        nmRamo = Texto(r, QStringLiteral("nmRamoAtividade"));
    }
    if (a.contains(QStringLiteral("grupoEconomico")) && !a.value(QStringLiteral("grupoEconomico")).isNull()) {
        const QJsonObject g = SubObjeto(a, QStringLiteral("grupoEconomico"));
        cdGrupo = Inteiro(g, QStringLiteral("cdGrupoEconomico"));
        nmGrupo = Texto(g, QStringLiteral("nmGrupoEconomico"));
        cdRegiao = Inteiro(g, QStringLiteral("cdRegiao"));
        nmRegiao = Texto(g, QStringLiteral("nmRegiao"));
    }
    bd->Alterar(QStringLiteral("insert into tb_conta (nm_empresa, dc_telefone, cd_ramo_atividade, "
                               "nm_ramo_atividade, cd_grupo_economico, "
                               "nm_grupo_economico, cd_regiao, nm_regiao) values (?, ?, ?, ?, ?, ?, ?, ?)"),
                {Opcional(a, QStringLiteral("nmEmpresa")), Opcional(a, QStringLiteral("dcTelefone")), cdRamo,
                 nmRamo, cdGrupo, nmGrupo, cdRegiao, nmRegiao});
    // UltimoId is read right after the insert, before any other statement runs.
    return QJsonObject{{QStringLiteral("cdConta"), bd->UltimoId()}};
}

QJsonObject TEstadoServico::AdmCriarUsuario(const QJsonObject& a) {
    // The account must already exist; otherwise the answer is 404 before the login is looked at.
    const qint64 conta = Inteiro(a, QStringLiteral("cdConta"), 1);
    if (bd->Valor(QStringLiteral("select count(*) from tb_conta where cd_conta = ?"), {conta}).toInt() == 0)
        throw TErroServico(404, QStringLiteral("Conta %1 não encontrada").arg(conta));
    // Trimmed before both the empty check and the uniqueness check, so " demo " is stored as
    // "demo" and clashes with an existing "demo".
    const QString login = Texto(a, QStringLiteral("login"), 100).trimmed();
    const QString senha = Texto(a, QStringLiteral("senha"), 200);
    if (login.isEmpty())
        throw TErroServico(400, QStringLiteral("login vazio"));
    if (bd->Valor(QStringLiteral("select count(*) from tb_usuario where nm_login = ?"), {login}).toInt() > 0)
        throw TErroServico(409, QStringLiteral("Login já existe: ") + login);
    // A fresh 16-character salt per user; the stored password is the hex SHA-256 of the salt
    // followed by the password, so equal passwords give different hashes.
    const QString sal = NovoToken().left(16);
    // The e-mail defaults to the login at exemplo.com.br and statusCadastro to 1 when they are
    // omitted.
    bd->Alterar(QStringLiteral("insert into tb_usuario (cd_conta, nm_login, dc_senha, dc_sal, dc_email, "
                               "cd_status_cadastro) values (?, ?, ?, ?, ?, ?)"),
                {conta, login,
                 QString::fromLatin1(
                     QCryptographicHash::hash((sal + senha).toUtf8(), QCryptographicHash::Sha256).toHex()),
                 sal, TextoOpcional(a, QStringLiteral("email"), login + QStringLiteral("@exemplo.com.br")),
                 InteiroOpcional(a, QStringLiteral("statusCadastro"), 1)});
    return QJsonObject{{QStringLiteral("cdUsuario"), bd->UltimoId()}};
}

QJsonObject TEstadoServico::AdmCriarPlayer(const QJsonObject& a) {
    // One player per user: a missing user is a 404, and a user who already has a player is a 409.
    const qint64 usuario = Inteiro(a, QStringLiteral("cdUsuario"), 1);
    if (bd->Valor(QStringLiteral("select count(*) from tb_usuario where cd_usuario = ?"), {usuario})
            .toInt() == 0)
        throw TErroServico(404, QStringLiteral("Usuário %1 não encontrado").arg(usuario));
    if (bd->Valor(QStringLiteral("select count(*) from tb_player where cd_usuario = ?"), {usuario}).toInt() >
        0)
        throw TErroServico(409, QStringLiteral("Usuário %1 já tem player").arg(usuario));
    // Every player starts with the default music schedule.
    const QJsonArray padrao{
        QJsonObject{{QStringLiteral("cdAgendamento"), 1},
                    {QStringLiteral("nmAgendamento"), QStringLiteral("Agendamento Padrão")},
                    {QStringLiteral("idPadrao"), true},
                    {QStringLiteral("idStatus"), true},
                    {QStringLiteral("msPlayerAgendamentoColetaneas"), QJsonArray()},
                    {QStringLiteral("msPlayerAgendamentoDias"),
                     QJsonArray{QJsonObject{{QStringLiteral("cdDiaSemana"), 8},
                                            {QStringLiteral("hrInicio"), QStringLiteral("00:00:00")},
                                            {QStringLiteral("hrFinal"), QStringLiteral("23:59:00")}}}}}};
    // Defaults when omitted: 5000 tracks, 50 per collection, 20 collections and a sync interval of
    // 15, each at least 0. The schedule list is stored as compact JSON text.
    bd->Alterar(QStringLiteral("insert into tb_player (cd_usuario, qt_max_musicas, qt_padrao_musicas, "
                               "qt_max_coletaneas, vl_intervalo_sinc, "
                               "dc_agendamentos) values (?, ?, ?, ?, ?, ?)"),
                {usuario, InteiroOpcional(a, QStringLiteral("qtdeMaxMusicas"), 5000, 0),
                 InteiroOpcional(a, QStringLiteral("qtdePadraoMusicasPorColetanea"), 50, 0),
                 InteiroOpcional(a, QStringLiteral("qtdeMaxColetaneas"), 20, 0),
                 InteiroOpcional(a, QStringLiteral("intervaloTempoSincronizar"), 15, 0),
                 QString::fromUtf8(QJsonDocument(padrao).toJson(QJsonDocument::Compact))});
    return QJsonObject{{QStringLiteral("cdPlayer"), bd->UltimoId()}};
}

QJsonObject TEstadoServico::AdmDefinirPlayer(const QJsonObject& a) {
    const qint64 player = Inteiro(a, QStringLiteral("cdPlayer"), 1);
    // Called with its result unused, before any update is made.
    LinhaPlayer(player);
    bool mudouRegistro = false;
    static const QMap<QString, QString> flags{
        {QStringLiteral("idTravado"), QStringLiteral("id_travado")},
        {QStringLiteral("idEnviarRelatorio"), QStringLiteral("id_enviar_relatorio")},
        {QStringLiteral("idVerbose"), QStringLiteral("id_verbose")},
        {QStringLiteral("idLogArquivo"), QStringLiteral("id_log_arquivo")},
        {QStringLiteral("idUsarHttps"), QStringLiteral("id_usar_https")}};
    // Only keys present in the input are written; each flag is stored as 1 or 0 and marks the
    // player's registration as changed.
    for (auto it = flags.cbegin(); it != flags.cend(); ++it)
        if (a.contains(it.key())) {
            bd->Alterar(QStringLiteral("update tb_player set %1 = ? where cd_player = ?").arg(it.value()),
                        {Booleano(a, it.key()) ? 1 : 0, player});
            mudouRegistro = true;
        }
    static const QMap<QString, QString> limites{
        {QStringLiteral("qtdeMaxMusicas"), QStringLiteral("qt_max_musicas")},
        {QStringLiteral("qtdePadraoMusicasPorColetanea"), QStringLiteral("qt_padrao_musicas")},
        {QStringLiteral("qtdeMaxColetaneas"), QStringLiteral("qt_max_coletaneas")},
        {QStringLiteral("intervaloTempoSincronizar"), QStringLiteral("vl_intervalo_sinc")}};
    // A null clears the column; these limits do not set mudouRegistro.
    for (auto it = limites.cbegin(); it != limites.cend(); ++it)
        if (a.contains(it.key()))
            bd->Alterar(
                QStringLiteral("update tb_player set %1 = ? where cd_player = ?").arg(it.value()),
                {a.value(it.key()).isNull() ? QVariant() : QVariant(Inteiro(a, it.key(), 0)), player});
    // Activity belongs to the user, who is reached through the player's cd_usuario.
    if (a.contains(QStringLiteral("usuarioAtivo")))
        bd->Alterar(QStringLiteral("update tb_usuario set id_ativo = ? where cd_usuario = (select cd_usuario "
                                   "from tb_player where cd_player = ?)"),
                    {Booleano(a, QStringLiteral("usuarioAtivo")) ? 1 : 0, player});
    // A null withdraws the offered version; otherwise the value must be at least 1.
    if (a.contains(QStringLiteral("cdVersaoOferecida")))
        bd->Alterar(QStringLiteral("update tb_player set cd_versao_oferecida = ? where cd_player = ?"),
                    {a.value(QStringLiteral("cdVersaoOferecida")).isNull()
                         ? QVariant()
                         : QVariant(Inteiro(a, QStringLiteral("cdVersaoOferecida"), 1)),
                     player});
    // c_player moves once however many flags changed, and not at all when only limits, activity or
    // version changed.
    if (mudouRegistro)
        Incrementar(player, "c_player");
    // Read back within the same transaction, so the answer shows the values just written.
    return AdmRelatorio(QJsonObject{{QStringLiteral("cdPlayer"), player}})
        .value(QStringLiteral("player"))
        .toObject();
}

QJsonObject TEstadoServico::AdmCriarColetanea(const QJsonObject& a) {
    // Name up to 70 characters; the description is optional and cut to 500 characters rather than
    // refused.
    const QString nome = Texto(a, QStringLiteral("nome"), 70);
    bd->Alterar(QStringLiteral("insert into tb_coletanea (nm_coletanea, dc_coletanea, dt_criacao, "
                               "dt_alteracao) values (?, ?, ?, ?)"),
                {nome, TextoOpcional(a, QStringLiteral("descricao")).left(500), Agora(), Agora()});
    const qint64 cd = bd->UltimoId();
    // Every player's collection counter moves, whether or not the new collection is associated
    // with that player.
    IncrementarTodos("c_coletanea");
    return QJsonObject{{QStringLiteral("cdColetanea"), cd}};
}

QJsonObject TEstadoServico::AdmAlterarColetanea(const QJsonObject& a) {
    const qint64 col = Inteiro(a, QStringLiteral("cdColetanea"), 1);
    // An absent field is left unchanged; a description that is present is read with a
    // 500-character limit.
    if (bd->Valor(QStringLiteral("select count(*) from tb_coletanea where cd_coletanea = ?"), {col})
            .toInt() == 0)
        throw TErroServico(404, QStringLiteral("Coletânea %1 não encontrada").arg(col));
    if (a.contains(QStringLiteral("nome")))
        bd->Alterar(QStringLiteral("update tb_coletanea set nm_coletanea = ? where cd_coletanea = ?"),
                    {Texto(a, QStringLiteral("nome"), 70), col});
    if (a.contains(QStringLiteral("descricao")))
        bd->Alterar(QStringLiteral("update tb_coletanea set dc_coletanea = ? where cd_coletanea = ?"),
                    {Texto(a, QStringLiteral("descricao"), 500), col});
    if (a.contains(QStringLiteral("idStatus")))
        bd->Alterar(QStringLiteral("update tb_coletanea set id_status = ? where cd_coletanea = ?"),
                    {Booleano(a, QStringLiteral("idStatus")) ? 1 : 0, col});
    // The change date, the counters and the track recount are updated even when no field was
    // given.
    bd->Alterar(QStringLiteral("update tb_coletanea set dt_alteracao = ? where cd_coletanea = ?"),
                {Agora(), col});
    IncrementarTodos("c_coletanea");
    RecalcularMusicasColetanea(col);
    return QJsonObject{{QStringLiteral("cdColetanea"), col}};
}

// Scrambles the source into the blob storage while copying; the hash is that of the stored bytes.
QJsonObject TEstadoServico::ImportarArquivo(const QString& origem, const QString& destinoRelativo) {
    // An unreadable or empty source is refused before the destination is touched.
    QFile entrada(origem);
    if (!entrada.open(QIODevice::ReadOnly))
        throw TErroServico(400, QStringLiteral("Não foi possível abrir ") + origem);
    if (entrada.size() <= 0)
        throw TErroServico(400, QStringLiteral("Arquivo vazio: ") + origem);
    const QString destino = PastaBlobs() + QLatin1Char('/') + destinoRelativo;
    // Creates the folders under the blob root that the relative path names.
    QDir().mkpath(QFileInfo(destino).absolutePath());
    QSaveFile saida(destino);
    if (!saida.open(QIODevice::WriteOnly))
        throw TErroServico(500, QStringLiteral("Não foi possível criar ") + destino);
    // Copies in 1 MiB blocks and passes each block's offset in the file to the scrambler. Example:
    // a 2.5 MiB file is read as 1 MiB at 0, 1 MiB at 1048576 and 0.5 MiB at 2097152.
    QByteArray bloco(1 << 20, Qt::Uninitialized);
    quint64 posicao = 0;
    for (;;) {
        const qint64 lidos = entrada.read(bloco.data(), bloco.size());
        if (lidos < 0)
            throw TErroServico(500, QStringLiteral("Erro lendo ") + origem);
        if (lidos == 0)
            break;
        TEmbaralhamentoQBF::Aplicar(reinterpret_cast<std::uint8_t*>(bloco.data()), std::size_t(lidos),
                                    posicao);
        // posicao ends equal to the bytes read, and every block read was also written, so it is
        // the stored size.
        posicao += quint64(lidos);
        if (saida.write(bloco.constData(), lidos) != lidos)
            throw TErroServico(500, QStringLiteral("Erro gravando ") + destino);
    }
    // Until commit the destination keeps any old contents; commit replaces it in one step.
    if (!saida.commit())
        throw TErroServico(500, QStringLiteral("Erro gravando ") + destino);
    // The hash is computed from the scrambled file on disk, not from the source.
    return QJsonObject{{QStringLiteral("dcHash"), TObjHashArquivo::GerarHash(destino)},
                       {QStringLiteral("vlTamanho"), qint64(posicao)}};
}

QJsonObject TEstadoServico::AdmImportarMp3(const QJsonObject& a) {
    // The collection is checked once; every file in the list goes into it.
    const qint64 col = Inteiro(a, QStringLiteral("cdColetanea"), 1);
    if (bd->Valor(QStringLiteral("select count(*) from tb_coletanea where cd_coletanea = ?"), {col})
            .toInt() == 0)
        throw TErroServico(404, QStringLiteral("Coletânea %1 não encontrada").arg(col));
    const QJsonArray arquivos = SubArray(a, QStringLiteral("arquivos"));
    QJsonArray musicas;
    for (int i = 0; i < arquivos.size(); ++i) {
        QJsonObject f;
        // Each entry is either a path string or an object with "arquivo" and optional tags.
        if (arquivos.at(i).isString())
            f.insert(QStringLiteral("arquivo"), arquivos.at(i).toString());
        else
            f = Elemento(arquivos, i, QStringLiteral("arquivos"));
        const QString arquivo = Texto(f, QStringLiteral("arquivo"));
        const QString artista =
            TextoOpcional(f, QStringLiteral("nomeArtista"), QStringLiteral("Artista Desconhecido"));
        const QString album =
            TextoOpcional(f, QStringLiteral("nomeAlbum"), QStringLiteral("Álbum Desconhecido"));
        // Without a title the file name is used up to its last dot: /x/a.b.mp3 gives "a.b".
        const QString nome =
            TextoOpcional(f, QStringLiteral("nomeMusica"), QFileInfo(arquivo).completeBaseName());
        // Insert-or-ignore followed by a select, so an artist already known is reused; the album
        // is found the same way within that artist.
        bd->Alterar(QStringLiteral("insert or ignore into tb_artista (nm_artista) values (?)"), {artista});
        const QVariant cdArtista =
            bd->Valor(QStringLiteral("select cd_artista from tb_artista where nm_artista = ?"), {artista});
        bd->Alterar(QStringLiteral("insert or ignore into tb_album (cd_artista, nm_album) values (?, ?)"),
                    {cdArtista, album});
        const QVariant cdAlbum =
            bd->Valor(QStringLiteral("select cd_album from tb_album where cd_artista = ? and nm_album = ?"),
                      {cdArtista, album});
        // Next position in the collection, 1 for an empty one; it is read per file, so a batch
        // numbers its files consecutively.
        const qint64 ordem =
            bd->Valor(QStringLiteral(
                          "select coalesce(max(nr_ordem), 0) + 1 from tb_musica where cd_coletanea = ?"),
                      {col})
                .toLongLong();
        // The code first, then the file named after it.
        bd->Alterar(QStringLiteral("insert into tb_musica (cd_coletanea, cd_album, nm_musica, vl_ano, "
                                   "dc_hash, vl_tamanho, nr_ordem, dt_criacao) "
                                   "values (?, ?, ?, ?, '', 0, ?, ?)"),
                    {col, cdAlbum, nome,
                     InteiroOpcional(f, QStringLiteral("ano"), QDate::currentDate().year()), ordem, Agora()});
        // The new cd_musica names the blob path, which is why the row goes in first with an empty
        // hash and size 0 and is updated once the file is stored.
        const qint64 mus = bd->UltimoId();
        const QJsonObject r = ImportarArquivo(arquivo, CaminhoMusica(col, mus));
        bd->Alterar(
            QStringLiteral("update tb_musica set dc_hash = ?, vl_tamanho = ? where cd_musica = ?"),
            {r[QStringLiteral("dcHash")].toString(), r[QStringLiteral("vlTamanho")].toInteger(), mus});
        // The answer lists each track's code, hash, size and blob path in input order.
        musicas.append(QJsonObject{{QStringLiteral("cdMusica"), mus},
                                   {QStringLiteral("cdColetanea"), col},
                                   {QStringLiteral("nomeMusica"), nome},
                                   {QStringLiteral("dcHash"), r[QStringLiteral("dcHash")]},
                                   {QStringLiteral("vlTamanho"), r[QStringLiteral("vlTamanho")]},
                                   {QStringLiteral("caminho"), CaminhoMusica(col, mus)}});
    }
    // Date, counters and recount run once per call, after the whole list.
    bd->Alterar(QStringLiteral("update tb_coletanea set dt_alteracao = ? where cd_coletanea = ?"),
                {Agora(), col});
    IncrementarTodos("c_coletanea");
    RecalcularMusicasColetanea(col);
    return QJsonObject{{QStringLiteral("musicas"), musicas}};
}

QJsonObject TEstadoServico::AdmAlterarMusica(const QJsonObject& a) {
    const qint64 mus = Inteiro(a, QStringLiteral("cdMusica"), 1);
    // An invalid value means no row has this code, which is a 404.
    const QVariant col =
        bd->Valor(QStringLiteral("select cd_coletanea from tb_musica where cd_musica = ?"), {mus});
    if (!col.isValid())
        throw TErroServico(404, QStringLiteral("Música %1 não encontrada").arg(mus));
    if (a.contains(QStringLiteral("nomeMusica"))) {
        bd->Alterar(QStringLiteral("update tb_musica set nm_musica = ? where cd_musica = ?"),
                    {Texto(a, QStringLiteral("nomeMusica"), 250), mus});
        // Players holding it are told to refresh it.
        const auto players = bd->Consultar(
            QStringLiteral("select cd_player, cd_coletanea from tb_player_musica where cd_musica = ?"),
            {mus});
        // Each player holding the track gets a sync row of type 3 and its c_musica counter moved,
        // once per holding row.
        for (const auto& p : players) {
            bd->Alterar(QStringLiteral("insert into tb_musica_sinc (cd_player, cd_coletanea, cd_musica, "
                                       "cd_tipo, dt_criacao) values (?, ?, ?, 3, ?)"),
                        {p[QStringLiteral("cd_player")], p[QStringLiteral("cd_coletanea")], mus, Agora()});
            Incrementar(p[QStringLiteral("cd_player")].toLongLong(), "c_musica");
        }
    }
    // A status change alters which tracks count, so every player's collection counter moves and
    // this collection is recounted.
    if (a.contains(QStringLiteral("idStatus"))) {
        bd->Alterar(QStringLiteral("update tb_musica set id_status = ? where cd_musica = ?"),
                    {Booleano(a, QStringLiteral("idStatus")) ? 1 : 0, mus});
        IncrementarTodos("c_coletanea");
        RecalcularMusicasColetanea(col.toLongLong());
    }
    return QJsonObject{{QStringLiteral("cdMusica"), mus}};
}

QJsonObject TEstadoServico::AdmAssociar(const QJsonObject& a) {
    const qint64 player = Inteiro(a, QStringLiteral("cdPlayer"), 1);
    const qint64 col = Inteiro(a, QStringLiteral("cdColetanea"), 1);
    // 0 or more; 0 removes the association, and any other value creates or replaces it with that
    // count. Semear, for example, passes a collection's full size.
    const qint64 qt = Inteiro(a, QStringLiteral("qtdeMusicas"), 0);
    LinhaPlayer(player);
    if (bd->Valor(QStringLiteral("select count(*) from tb_coletanea where cd_coletanea = ?"), {col})
            .toInt() == 0)
        throw TErroServico(404, QStringLiteral("Coletânea %1 não encontrada").arg(col));
    if (qt == 0)
        bd->Alterar(
            QStringLiteral("delete from tb_player_coletanea where cd_player = ? and cd_coletanea = ?"),
            {player, col});
    else
        bd->Alterar(QStringLiteral("insert or replace into tb_player_coletanea (cd_player, cd_coletanea, "
                                   "qt_musicas) values (?, ?, ?)"),
                    {player, col, qt});
    // Both paths move the counter and recompute the player's tracks; the answer is the player's
    // track count afterwards.
    Incrementar(player, "c_associacao");
    RecalcularMusicas(player);
    return QJsonObject{
        {QStringLiteral("qtdeMusicasPlayer"),
         bd->Valor(QStringLiteral("select count(*) from tb_player_musica where cd_player = ?"), {player})
             .toLongLong()}};
}

QJsonObject TEstadoServico::AdmCriarAgendamentoMusica(const QJsonObject& a) {
    const qint64 player = Inteiro(a, QStringLiteral("cdPlayer"), 1);
    LinhaPlayer(player);
    // A player's schedules are kept as one JSON array in tb_player.dc_agendamentos.
    QJsonArray lista =
        QJsonDocument::fromJson(
            bd->Valor(QStringLiteral("select dc_agendamentos from tb_player where cd_player = ?"), {player})
                .toString()
                .toUtf8())
            .array();
    // The new code is the largest present plus 1: with only the default schedule (code 1) it is 2.
    qint64 cd = 0;
    for (const QJsonValue& v : lista)
        cd = std::max<qint64>(cd, v.toObject().value(QStringLiteral("cdAgendamento")).toInteger());
    ++cd;
    QJsonArray cols;
    // Optional; each entry must be an integer of at least 1, reported under the name "coletaneas".
    if (a.contains(QStringLiteral("coletaneas"))) {
        const QJsonArray c = SubArray(a, QStringLiteral("coletaneas"));
        for (const QJsonValue& v : c)
            cols.append(
                QJsonObject{{QStringLiteral("cdColetanea"), Inteiro(v, QStringLiteral("coletaneas"), 1)}});
    }
    // A new schedule is never the default one; dias is required.
    lista.append(
        QJsonObject{{QStringLiteral("cdAgendamento"), cd},
                    {QStringLiteral("nmAgendamento"), Texto(a, QStringLiteral("nome"), 200)},
                    {QStringLiteral("idPadrao"), false},
                    {QStringLiteral("idStatus"), BooleanoOpcional(a, QStringLiteral("idStatus"), true)},
                    {QStringLiteral("msPlayerAgendamentoColetaneas"), cols},
                    {QStringLiteral("msPlayerAgendamentoDias"), SubArray(a, QStringLiteral("dias"))}});
    // The whole list, old entries included, is validated and rewritten, so a bad new entry leaves
    // the stored list as it was.
    const QJsonArray validada = ValidarAgendamentosMusica(lista);
    bd->Alterar(QStringLiteral("update tb_player set dc_agendamentos = ? where cd_player = ?"),
                {QString::fromUtf8(QJsonDocument(validada).toJson(QJsonDocument::Compact)), player});
    Incrementar(player, "c_agendamento");
    return QJsonObject{{QStringLiteral("cdAgendamento"), cd}};
}

QJsonObject TEstadoServico::AdmDefinirAgendamentosMusica(const QJsonObject& a) {
    const qint64 player = Inteiro(a, QStringLiteral("cdPlayer"), 1);
    LinhaPlayer(player);
    // Replaces the whole list with the validated input; nothing from the stored list is kept.
    const QJsonArray validada = ValidarAgendamentosMusica(SubArray(a, QStringLiteral("agendamentos")));
    bd->Alterar(QStringLiteral("update tb_player set dc_agendamentos = ? where cd_player = ?"),
                {QString::fromUtf8(QJsonDocument(validada).toJson(QJsonDocument::Compact)), player});
    Incrementar(player, "c_agendamento");
    return QJsonObject{{QStringLiteral("quantidade"), validada.size()}};
}

QJsonObject TEstadoServico::AdmCriarCliente(const QJsonObject& a) {
    // Name up to 300 characters; the new code is returned.
    bd->Alterar(QStringLiteral("insert into tb_cliente (nm_cliente) values (?)"),
                {Texto(a, QStringLiteral("nome"), 300)});
    return QJsonObject{{QStringLiteral("cdCliente"), bd->UltimoId()}};
}

QJsonObject TEstadoServico::AdmCriarAgendamentoSpot(const QJsonObject& a) {
    const QString nome = Texto(a, QStringLiteral("nome"), 200);
    // tipo is 1 or 2 (default 1), frequencia is 1 or 2 (required), and intervalo is at least 1;
    // hrBase is read only when it is present and not null.
    const qint64 tipo = InteiroOpcional(a, QStringLiteral("tipo"), 1, 1, 2);
    const qint64 frequencia = Inteiro(a, QStringLiteral("frequencia"), 1, 2);
    const qint64 intervalo = Inteiro(a, QStringLiteral("intervalo"), 1);
    QVariant hrBase;
    if (a.contains(QStringLiteral("hrBase")) && !a.value(QStringLiteral("hrBase")).isNull())
        hrBase = Hora(a, QStringLiteral("hrBase"));
    QVariantList dias;
    // One flag per weekday, Monday first, each true unless given as false, stored as 1 or 0.
    for (const char* d : {"idSegunda", "idTerca", "idQuarta", "idQuinta", "idSexta", "idSabado", "idDomingo"})
        dias.append(BooleanoOpcional(a, QLatin1String(d), true) ? 1 : 0);
    // Seventeen placeholders: the seven leading values, the seven day flags, then status and the
    // two dates, in the column order listed.
    bd->Alterar(
        QStringLiteral(
            "insert into tb_agend_spot (nm_agendamento, dc_agendamento, cd_tipo, cd_frequencia, "
            "vl_intervalo, hr_base, "
            "id_aplicar_horabase, id_segunda, id_terca, id_quarta, id_quinta, id_sexta, id_sabado, "
            "id_domingo, id_status, "
            "dt_criacao, dt_alteracao) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        QVariantList{nome, TextoOpcional(a, QStringLiteral("descricao")), tipo, frequencia, intervalo, hrBase,
                     BooleanoOpcional(a, QStringLiteral("aplicarHoraBase"), false) ? 1 : 0} +
            dias +
            QVariantList{BooleanoOpcional(a, QStringLiteral("idStatus"), true) ? 1 : 0, Agora(), Agora()});
    const qint64 cd = bd->UltimoId();
    // Called directly rather than through Admin, so the intervals and links join the current
    // transaction.
    if (a.contains(QStringLiteral("intervalos")))
        AdmAlterarAgendamentoSpot(
            QJsonObject{{QStringLiteral("cdAgendamento"), cd},
                        {QStringLiteral("intervalos"), a.value(QStringLiteral("intervalos"))}});
    // Each player is linked separately, which moves that player's counter and recomputes its
    // spots.
    if (a.contains(QStringLiteral("players")))
        for (const QJsonValue& p : SubArray(a, QStringLiteral("players")))
            AdmVincularAgendamentoSpot(
                QJsonObject{{QStringLiteral("cdPlayer"), Inteiro(p, QStringLiteral("players"), 1)},
                            {QStringLiteral("cdAgendamento"), cd}});
    return QJsonObject{{QStringLiteral("cdAgendamento"), cd}};
}

QJsonObject TEstadoServico::AdmAlterarAgendamentoSpot(const QJsonObject& a) {
    const qint64 cd = Inteiro(a, QStringLiteral("cdAgendamento"), 1);
    if (bd->Valor(QStringLiteral("select count(*) from tb_agend_spot where cd_agendamento = ?"), {cd})
            .toInt() == 0)
        throw TErroServico(404, QStringLiteral("Agendamento de spot %1 não encontrado").arg(cd));
    if (a.contains(QStringLiteral("nome")))
        bd->Alterar(QStringLiteral("update tb_agend_spot set nm_agendamento = ? where cd_agendamento = ?"),
                    {Texto(a, QStringLiteral("nome"), 200), cd});
    if (a.contains(QStringLiteral("intervalo")))
        bd->Alterar(QStringLiteral("update tb_agend_spot set vl_intervalo = ? where cd_agendamento = ?"),
                    {Inteiro(a, QStringLiteral("intervalo"), 1), cd});
    if (a.contains(QStringLiteral("idStatus")))
        bd->Alterar(QStringLiteral("update tb_agend_spot set id_status = ? where cd_agendamento = ?"),
                    {Booleano(a, QStringLiteral("idStatus")) ? 1 : 0, cd});
    if (a.contains(QStringLiteral("intervalos"))) {
        // Intervals are replaced, not merged: all are deleted and the given list is inserted, so
        // an empty array clears them.
        bd->Alterar(QStringLiteral("delete from tb_agend_spot_dia where cd_agendamento = ?"), {cd});
        const QJsonArray intervalos = SubArray(a, QStringLiteral("intervalos"));
        for (int i = 0; i < intervalos.size(); ++i) {
            const QJsonObject o = Elemento(intervalos, i, QStringLiteral("intervalos"));
            bd->Alterar(QStringLiteral("insert into tb_agend_spot_dia (cd_agendamento, dt_inicio, dt_final, "
                                       "dt_criacao) values (?, ?, ?, ?)"),
                        {cd, DataHora(o, QStringLiteral("dtInicio")), DataHora(o, QStringLiteral("dtFinal")),
                         Agora()});
        }
    }
    // Runs even when no field was given.
    bd->Alterar(QStringLiteral("update tb_agend_spot set dt_alteracao = ? where cd_agendamento = ?"),
                {Agora(), cd});
    // Every player linked to this schedule has its counter moved; then spots are recomputed for
    // all players.
    bd->Alterar(
        QStringLiteral("update tb_player set c_spot_agendamento = c_spot_agendamento + 1 where cd_player in "
                       "(select cd_player from tb_player_agend_spot where cd_agendamento = ?)"),
        {cd});
    RecalcularSpotsTodos();
    return QJsonObject{{QStringLiteral("cdAgendamento"), cd}};
}

QJsonObject TEstadoServico::AdmVincularAgendamentoSpot(const QJsonObject& a) {
    const qint64 player = Inteiro(a, QStringLiteral("cdPlayer"), 1);
    const qint64 cd = Inteiro(a, QStringLiteral("cdAgendamento"), 1);
    LinhaPlayer(player);
    if (bd->Valor(QStringLiteral("select count(*) from tb_agend_spot where cd_agendamento = ?"), {cd})
            .toInt() == 0)
        throw TErroServico(404, QStringLiteral("Agendamento de spot %1 não encontrado").arg(cd));
    // vincular defaults to true; false removes the link.
    if (BooleanoOpcional(a, QStringLiteral("vincular"), true))
        bd->Alterar(
            QStringLiteral(
                "insert or ignore into tb_player_agend_spot (cd_player, cd_agendamento) values (?, ?)"),
            {player, cd});
    else
        bd->Alterar(
            QStringLiteral("delete from tb_player_agend_spot where cd_player = ? and cd_agendamento = ?"),
            {player, cd});
    // The counter moves and spots are recomputed even when the link was already in the requested
    // state.
    Incrementar(player, "c_spot_agendamento");
    RecalcularSpots(player);
    return QJsonObject{{QStringLiteral("cdAgendamento"), cd}};
}

QJsonObject TEstadoServico::AdmCriarGrupoSpot(const QJsonObject& a) {
    // The schedule must exist; the group's name goes in and its code comes back.
    const qint64 ag = Inteiro(a, QStringLiteral("cdAgendamento"), 1);
    if (bd->Valor(QStringLiteral("select count(*) from tb_agend_spot where cd_agendamento = ?"), {ag})
            .toInt() == 0)
        throw TErroServico(404, QStringLiteral("Agendamento de spot %1 não encontrado").arg(ag));
    bd->Alterar(QStringLiteral("insert into tb_grupo_spot (cd_agendamento, nm_grupo_spot) values (?, ?)"),
                {ag, Texto(a, QStringLiteral("nome"), 300)});
    return QJsonObject{{QStringLiteral("cdGrupoSpot"), bd->UltimoId()}};
}

QJsonObject TEstadoServico::AdmImportarSpot(const QJsonObject& a) {
    const qint64 grupo = Inteiro(a, QStringLiteral("cdGrupoSpot"), 1);
    const qint64 cliente = Inteiro(a, QStringLiteral("cdCliente"), 1);
    // The group's schedule, also used below to notify the players linked to it.
    const QVariant ag = bd->Valor(
        QStringLiteral("select cd_agendamento from tb_grupo_spot where cd_grupo_spot = ?"), {grupo});
    if (!ag.isValid())
        throw TErroServico(404, QStringLiteral("Grupo de spot %1 não encontrado").arg(grupo));
    if (bd->Valor(QStringLiteral("select count(*) from tb_cliente where cd_cliente = ?"), {cliente})
            .toInt() == 0)
        throw TErroServico(404, QStringLiteral("Cliente %1 não encontrado").arg(cliente));
    const QString arquivo = Texto(a, QStringLiteral("arquivo"));
    // Stored first with an empty hash and size 0, because the blob path needs the new cd_spot.
    bd->Alterar(QStringLiteral("insert into tb_spot (cd_grupo_spot, cd_cliente, nm_spot, "
                               "id_musica_background, dc_hash, vl_tamanho, dt_criacao) "
                               "values (?, ?, ?, ?, '', 0, ?)"),
                {grupo, cliente,
                 TextoOpcional(a, QStringLiteral("nome"), QFileInfo(arquivo).completeBaseName()),
                 BooleanoOpcional(a, QStringLiteral("idMusicaBackground"), false) ? 1 : 0, Agora()});
    const qint64 spot = bd->UltimoId();
    // The blob path is built from the client and spot codes.
    const QJsonObject r = ImportarArquivo(arquivo, CaminhoSpot(cliente, spot));
    bd->Alterar(QStringLiteral("update tb_spot set dc_hash = ?, vl_tamanho = ? where cd_spot = ?"),
                {r[QStringLiteral("dcHash")].toString(), r[QStringLiteral("vlTamanho")].toInteger(), spot});
    // The schedule's spot count changed too.
    bd->Alterar(
        QStringLiteral("update tb_player set c_spot_agendamento = c_spot_agendamento + 1 where cd_player in "
                       "(select cd_player from tb_player_agend_spot where cd_agendamento = ?)"),
        {ag});
    RecalcularSpotsTodos();
    return QJsonObject{{QStringLiteral("cdSpot"), spot},
                       {QStringLiteral("dcHash"), r[QStringLiteral("dcHash")]},
                       {QStringLiteral("vlTamanho"), r[QStringLiteral("vlTamanho")]},
                       {QStringLiteral("caminho"), CaminhoSpot(cliente, spot)}};
}

QJsonObject TEstadoServico::AdmAlterarSpot(const QJsonObject& a) {
    const qint64 spot = Inteiro(a, QStringLiteral("cdSpot"), 1);
    // Finds the spot's schedule through its group; no row means the spot is unknown.
    const QVariant ag = bd->Valor(QStringLiteral("select g.cd_agendamento from tb_spot s join tb_grupo_spot "
                                                 "g on g.cd_grupo_spot = s.cd_grupo_spot "
                                                 "where s.cd_spot = ?"),
                                  {spot});
    if (!ag.isValid())
        throw TErroServico(404, QStringLiteral("Spot %1 não encontrado").arg(spot));
    if (a.contains(QStringLiteral("nome")))
        bd->Alterar(QStringLiteral("update tb_spot set nm_spot = ? where cd_spot = ?"),
                    {Texto(a, QStringLiteral("nome"), 250), spot});
    if (a.contains(QStringLiteral("idStatus")))
        bd->Alterar(QStringLiteral("update tb_spot set id_status = ? where cd_spot = ?"),
                    {Booleano(a, QStringLiteral("idStatus")) ? 1 : 0, spot});
    // Runs even when neither field was given.
    bd->Alterar(
        QStringLiteral("update tb_player set c_spot_agendamento = c_spot_agendamento + 1 where cd_player in "
                       "(select cd_player from tb_player_agend_spot where cd_agendamento = ?)"),
        {ag});
    RecalcularSpotsTodos();
    return QJsonObject{{QStringLiteral("cdSpot"), spot}};
}

QJsonObject TEstadoServico::AdmPublicarVersao(const QJsonObject& a) {
    const qint64 cd = Inteiro(a, QStringLiteral("cdVersao"), 1);
    // The version text is required; the file is optional.
    const QString texto = Texto(a, QStringLiteral("versao"), 100);
    QVariant nome, hash, tamanho;
    if (a.contains(QStringLiteral("arquivo"))) {
        // Installers are stored as they are: they are not audio.
        const QString origem = Texto(a, QStringLiteral("arquivo"));
        // Any character outside letters, digits, underscore, dot and hyphen becomes "_". Example:
        // cdVersao 7 with "Setup v2 (final).exe" gives "V7_Setup_v2__final_.exe".
        static const QRegularExpression seguro(QStringLiteral("[^A-Za-z0-9_.-]"));
        const QString base = QFileInfo(origem).fileName().replace(seguro, QStringLiteral("_"));
        nome = QStringLiteral("V%1_%2").arg(cd).arg(base);
        const QString destino = PastaBlobs() + QStringLiteral("/versoes/") + nome.toString();
        // QFile::copy does not overwrite, so a file left by an earlier publish of the same code is
        // removed first.
        QFile::remove(destino);
        if (!QFile::copy(origem, destino))
            throw TErroServico(400, QStringLiteral("Não foi possível copiar ") + origem);
        hash = TObjHashArquivo::GerarHash(destino);
        tamanho = QFileInfo(destino).size();
    }
    // insert or replace keeps one row per cd_versao; without a file, name, hash and size are NULL
    // and come back as JSON null.
    bd->Alterar(QStringLiteral("insert or replace into tb_versao (cd_versao, dc_versao, nm_arquivo, dc_hash, "
                               "vl_tamanho, id_obrigatorio, "
                               "id_anunciar_todos, dt_publicacao) values (?, ?, ?, ?, ?, ?, ?, ?)"),
                {cd, texto, nome, hash, tamanho,
                 BooleanoOpcional(a, QStringLiteral("obrigatorio"), false) ? 1 : 0,
                 BooleanoOpcional(a, QStringLiteral("anunciarTodos"), false) ? 1 : 0, Agora()});
    // Each listed player is offered this version, replacing any earlier offer.
    if (a.contains(QStringLiteral("players")))
        for (const QJsonValue& p : SubArray(a, QStringLiteral("players")))
            bd->Alterar(QStringLiteral("update tb_player set cd_versao_oferecida = ? where cd_player = ?"),
                        {cd, Inteiro(p, QStringLiteral("players"), 1)});
    return QJsonObject{
        {QStringLiteral("cdVersao"), cd},
        {QStringLiteral("dcHash"), hash.isNull() ? QJsonValue() : QJsonValue(hash.toString())},
        {QStringLiteral("vlTamanho"), tamanho.isNull() ? QJsonValue() : QJsonValue(tamanho.toLongLong())},
        {QStringLiteral("caminho"),
         nome.isNull() ? QJsonValue() : QJsonValue(QStringLiteral("versoes/") + nome.toString())}};
}

QJsonObject TEstadoServico::AdmFalha(const QJsonObject& a) {
    // The pattern must compile as a regular expression; up to 500 characters.
    const QString padrao = Texto(a, QStringLiteral("padrao"), 500);
    if (!QRegularExpression(padrao).isValid())
        throw TErroServico(400, QStringLiteral("Padrão inválido: ") + padrao);
    const QString tipo = Texto(a, QStringLiteral("tipo"), 20);
    static const QStringList tipos{QStringLiteral("status"), QStringLiteral("atraso"),
                                   QStringLiteral("corte"), QStringLiteral("lento"), QStringLiteral("hash")};
    if (!tipos.contains(tipo))
        throw TErroServico(
            400, QStringLiteral("Tipo de falha inválido: %1 (status, atraso, corte, lento, hash)").arg(tipo));
    // Only the parameters of the chosen type are set; the others stay NULL.
    QVariant status, corpo, atraso, bytes, bps;
    if (tipo == QLatin1String("status")) {
        // The body's kind is kept in a one-letter prefix: "T" for raw text and "J" for compact
        // JSON. corpoTexto wins when both are given; with neither the body is NULL.
        status = Inteiro(a, QStringLiteral("status"), 200, 599);
        // A JSON object as "corpo", or any text (not JSON, truncated, empty) as "corpoTexto".
        if (a.contains(QStringLiteral("corpoTexto")))
            corpo = QStringLiteral("T") + Texto(a, QStringLiteral("corpoTexto"), 64 * 1024 * 1024);
        else if (a.contains(QStringLiteral("corpo")))
            corpo = QStringLiteral("J") +
                    QString::fromUtf8(
                        QJsonDocument(SubObjeto(a, QStringLiteral("corpo"))).toJson(QJsonDocument::Compact));
    } else if (tipo == QLatin1String("atraso"))
        atraso = Inteiro(a, QStringLiteral("atrasoMs"), 0, 600000);
    else if (tipo == QLatin1String("corte"))
        bytes = Inteiro(a, QStringLiteral("bytes"), 0, std::numeric_limits<qint64>::max() / 2);
    else if (tipo == QLatin1String("lento"))
        bps = Inteiro(a, QStringLiteral("bytesPorSegundo"), 1, std::numeric_limits<qint64>::max() / 2);
    // vezes defaults to -1 and may not go below it.
    bd->Alterar(QStringLiteral("insert into tb_falha (dc_padrao, dc_tipo, vl_status, dc_corpo, vl_atraso_ms, "
                               "vl_bytes, vl_bps, qt_restante) "
                               "values (?, ?, ?, ?, ?, ?, ?, ?)"),
                {padrao, tipo, status, corpo, atraso, bytes, bps,
                 InteiroOpcional(a, QStringLiteral("vezes"), -1, -1)});
    return QJsonObject{{QStringLiteral("cdFalha"), bd->UltimoId()}};
}

QJsonObject TEstadoServico::AdmLimparFalhas(const QJsonObject&) {
    // Removes every rule and reports the number Alterar returns.
    return QJsonObject{{QStringLiteral("removidas"), bd->Alterar(QStringLiteral("delete from tb_falha"))}};
}

QJsonObject TEstadoServico::AdmConfigurar(const QJsonObject& a) {
    // Only these three keys are read, each between -86400 and 100000000, and stored as text;
    // absent keys keep their current value.
    for (const char* c : {"validadeTokenSegundos", "validadeRefreshSegundos", "validadeAssinaturaSegundos"}) {
        const QString chave = QLatin1String(c);
        if (a.contains(chave))
            DefinirConfig(chave, QString::number(Inteiro(a, chave, -86400, 100000000)));
    }
    // Echoes the current values, falling back to 3600, 2592000 and 3600 seconds for keys never
    // set.
    return QJsonObject{
        {QStringLiteral("validadeTokenSegundos"),
         Config(QStringLiteral("validadeTokenSegundos"), QStringLiteral("3600")).toInt()},
        {QStringLiteral("validadeRefreshSegundos"),
         Config(QStringLiteral("validadeRefreshSegundos"), QStringLiteral("2592000")).toInt()},
        {QStringLiteral("validadeAssinaturaSegundos"),
         Config(QStringLiteral("validadeAssinaturaSegundos"), QStringLiteral("3600")).toInt()}};
}

QJsonObject TEstadoServico::AdmRevogarToken(const QJsonObject& a) {
    qint64 n = 0;
    // Matches refresh tokens only (cd_tipo 'r').
    if (a.contains(QStringLiteral("refreshToken")))
        n += bd->Alterar(
            QStringLiteral("update tb_token set id_revogado = 1 where dc_token = ? and cd_tipo = 'r'"),
            {Texto(a, QStringLiteral("refreshToken"))});
    // Revokes every token of that user; an unknown login matches none.
    if (a.contains(QStringLiteral("login")))
        n += bd->Alterar(QStringLiteral("update tb_token set id_revogado = 1 where cd_usuario = (select "
                                        "cd_usuario from tb_usuario where nm_login = ?)"),
                         {Texto(a, QStringLiteral("login"))});
    // Checked after the updates, which cannot have changed anything when both keys are missing.
    if (!a.contains(QStringLiteral("refreshToken")) && !a.contains(QStringLiteral("login")))
        throw TErroServico(400, QStringLiteral("Informe refreshToken ou login"));
    // When both keys are given, the two counts are added.
    return QJsonObject{{QStringLiteral("revogados"), n}};
}

QJsonObject TEstadoServico::AdmIncrementarContador(const QJsonObject& a) {
    const qint64 player = Inteiro(a, QStringLiteral("cdPlayer"), 1);
    LinhaPlayer(player);
    // The counter name goes through Contador, so only mapped names reach Incrementar.
    Incrementar(player, Contador(Texto(a, QStringLiteral("contador"), 40)));
    return AdmRelatorio(QJsonObject{{QStringLiteral("cdPlayer"), player}})
        .value(QStringLiteral("player"))
        .toObject();
}

QJsonObject TEstadoServico::AdmRelatorio(const QJsonObject& a) {
    const qint64 player = Inteiro(a, QStringLiteral("cdPlayer"), 1);
    // The password hash and salt are dropped from the row before it is returned.
    QVariantMap p = LinhaPlayer(player);
    p.remove(QStringLiteral("dc_senha"));
    p.remove(QStringLiteral("dc_sal"));
    // The schedule text is taken out of the row and returned parsed, as agendamentosMusica.
    const QString agendamentos = p.take(QStringLiteral("dc_agendamentos")).toString();
    // Each list is ordered by its key, so successive reports can be compared line by line.
    return QJsonObject{
        {QStringLiteral("player"), QJsonObject::fromVariantMap(p)},
        {QStringLiteral("agendamentosMusica"), QJsonDocument::fromJson(agendamentos.toUtf8()).array()},
        {QStringLiteral("associacoes"),
         ParaJson(bd->Consultar(
             QStringLiteral("select * from tb_player_coletanea where cd_player = ? order by cd_coletanea"),
             {player}))},
        {QStringLiteral("musicas"),
         ParaJson(bd->Consultar(
             QStringLiteral("select * from tb_player_musica where cd_player = ? order by cd_musica"),
             {player}))},
        {QStringLiteral("spots"),
         ParaJson(bd->Consultar(
             QStringLiteral("select * from tb_player_spot where cd_player = ? order by cd_spot"), {player}))},
        {QStringLiteral("musicaSinc"),
         ParaJson(bd->Consultar(
             QStringLiteral("select * from tb_musica_sinc where cd_player = ? order by cd_sincronizacao"),
             {player}))},
        {QStringLiteral("spotSinc"),
         ParaJson(bd->Consultar(
             QStringLiteral("select * from tb_spot_sinc where cd_player = ? order by cd_sincronizacao"),
             {player}))},
        {QStringLiteral("atividades"),
         ParaJson(bd->Consultar(
             QStringLiteral("select * from tb_atividade where cd_player = ? order by cd_atividade"),
             {player}))},
        {QStringLiteral("musicasTocadas"),
         ParaJson(bd->Consultar(
             QStringLiteral(
                 "select * from tb_musica_tocada where cd_player = ? order by cd_musica, cd_coletanea"),
             {player}))},
        {QStringLiteral("spotsTocados"),
         ParaJson(bd->Consultar(
             QStringLiteral("select * from tb_spot_tocado where cd_player = ? order by cd_spot"), {player}))},
        {QStringLiteral("trocas"),
         ParaJson(bd->Consultar(
             QStringLiteral("select * from tb_troca where cd_player = ? order by cd_troca"), {player}))},
        {QStringLiteral("eventosVersao"),
         ParaJson(bd->Consultar(
             QStringLiteral("select * from tb_evento_versao where cd_player = ? order by cd_evento"),
             {player}))},
        {QStringLiteral("emails"),
         ParaJson(bd->Consultar(
             QStringLiteral("select * from tb_email where cd_player = ? order by cd_email"), {player}))}};
}

// Same listing as TEmailServico::AdmEmails, with the attachment paths built from sPasta.
QJsonObject TEstadoServico::AdmEmails(const QJsonObject&) {
    QJsonArray emails;
    for (const auto& e : bd->Consultar(QStringLiteral("select * from tb_email order by cd_email"))) {
        QJsonObject o = QJsonObject::fromVariantMap(e);
        QJsonArray anexos;
        for (const QJsonValue& n :
             QJsonDocument::fromJson(e[QStringLiteral("dc_anexos")].toString().toUtf8()).array())
            anexos.append(sPasta + QStringLiteral("/emails/anexos/") + n.toString());
        o.insert(QStringLiteral("arquivosAnexos"), anexos);
        emails.append(o);
    }
    return QJsonObject{{QStringLiteral("emails"), emails}};
}

QJsonObject TEstadoServico::AdmAssinar(const QJsonObject& a) {
    const QString container = Texto(a, QStringLiteral("container"), 40);
    // segundos may be negative, which gives an expiry already past. Example: at epoch second 1000
    // with 3600 seconds, the expiry is 4600.
    const qint64 expira =
        QDateTime::currentSecsSinceEpoch() + Inteiro(a, QStringLiteral("segundos"), -100000000, 100000000);
    // The same container and expiry that go into the query string are passed to Assinar.
    return QJsonObject{{QStringLiteral("assinatura"), QStringLiteral("?sr=%1&se=%2&sp=r&sig=%3")
                                                          .arg(container)
                                                          .arg(expira)
                                                          .arg(Assinar(container, expira))}};
}
