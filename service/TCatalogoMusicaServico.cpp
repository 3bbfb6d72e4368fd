/*
 * Serves the music side of the player protocol and its admin operations from the state database:
 * compilations, each player's associations with them, the songs each player should hold, and the
 * sync entries that tell it what to download or remove. Association changes (AutoVinculo,
 * AdmAssociar, TrocarMusica) and catalogue edits (AdmAlterarColetanea, AdmImportarMp3,
 * AdmAlterarMusica) end in RecalcularMusicas, which compares wanted and held songs per player,
 * rewrites tb_player_musica and appends tb_musica_sinc entries. ListaMusicas reads those entries
 * back to the player, and MarcarMusicaSinc records each outcome. Player counters on tb_player are
 * raised through Incrementar or IncrementarTodos, with the counter's column name, whenever the
 * data they follow changes.
 */
#include "TCatalogoMusicaServico.h"

#include <array>

#include <QDate>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMap>

#include "TErroServico.h"
#include "TFalhaServico.h"
#include "TJsonEntrada.h"

using namespace TJsonEntrada;

namespace {
// Keeps an SQL NULL as a JSON null rather than letting it become 0; any other value is sent as a
// 64-bit integer, so a song with no year yields "vlAno": null.
QJsonValue InteiroOuNulo(const QVariant& v) {
    return v.isNull() ? QJsonValue() : QJsonValue(v.toLongLong());
}
} // namespace

// Lists every compilation, inactive ones included, since only the song count filters on status;
// QtdeReg counts only active songs. For example, a compilation with 5 songs, 2 of them inactive,
// reports QtdeReg 3.
QJsonObject TCatalogoMusicaServico::Coletaneas() {
    QJsonArray lista;
    for (const auto& c :
         bd.Consultar(QStringLiteral("select c.*, (select count(*) from tb_musica m where m.cd_coletanea = "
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
    // The highest c_coletanea counter over all players; max over an empty tb_player gives NULL,
    // which becomes 0.
    const QVariant max = bd.Valor(QStringLiteral("select max(c_coletanea) from tb_player"));
    return QJsonObject{{QStringLiteral("CodigoMaxSincronizacao"), max.isNull() ? 0 : max.toLongLong()},
                       {QStringLiteral("Coletaneas"), lista}};
}

// One entry per association row of the token's player, ordered by compilation code; codigoPlayer
// is taken from the token, not from the row.
QJsonArray TCatalogoMusicaServico::Associacoes(const TAcesso& a) {
    QJsonArray lista;
    for (const auto& l : bd.Consultar(
             QStringLiteral("select cd_coletanea, qt_musicas from tb_player_coletanea where cd_player = ? "
                            "order by cd_coletanea"),
             {a.cdPlayer}))
        lista.append(
            QJsonObject{{QStringLiteral("codigoPlayer"), a.cdPlayer},
                        {QStringLiteral("codigoColetanea"), l[QStringLiteral("cd_coletanea")].toLongLong()},
                        {QStringLiteral("qtdeMusicasTotal"), l[QStringLiteral("qt_musicas")].toLongLong()}});
    return lista;
}

// Replaces the token player's whole association set with the body's array. Every element is
// checked before anything is written, so one bad element rejects the request with the stored
// associations untouched.
void TCatalogoMusicaServico::AutoVinculo(const TAcesso& a, const QByteArray& corpo) {
    const QJsonArray lista = Array(corpo);
    QMap<qint64, qint64> novas;
    for (int i = 0; i < lista.size(); ++i) {
        const QJsonObject o = Elemento(lista, i, QStringLiteral("auto-vinculo"));
        // Each element must name the token's own player.
        if (Inteiro(o, QStringLiteral("codigoPlayer")) != a.cdPlayer)
            throw TErroServico(400, QStringLiteral("codigoPlayer não corresponde ao player do token"));
        const qint64 col = Inteiro(o, QStringLiteral("codigoColetanea"), 1);
        const qint64 qt = Inteiro(o, QStringLiteral("qtdeMusicasTotal"), 0);
        // The compilation must exist and be active, otherwise it is refused before any write.
        if (bd.Valor(QStringLiteral(
                         "select count(*) from tb_coletanea where cd_coletanea = ? and id_status = 1"),
                     {col})
                .toInt() == 0)
            throw TErroServico(400, QStringLiteral("Coletânea %1 não existe ou está inativa").arg(col));
        // Repeats are detected only against entries already kept, and entries with qt 0 are not
        // kept, so [{col 5, qt 0}, {col 5, qt 3}] passes and keeps 5 → 3.
        if (novas.contains(col))
            throw TErroServico(400, QStringLiteral("Coletânea %1 repetida").arg(col));
        // A quantity of 0 means no association: the element is validated but dropped, so the
        // delete below removes any existing row for it.
        if (qt > 0)
            novas.insert(col, qt);
    }
    const QVariantMap p = LinhaPlayer(a.cdPlayer);
    // A locked player's associations cannot change through this path.
    if (p[QStringLiteral("id_travado")].toInt() != 0)
        throw TErroServico(400, QStringLiteral("Player travado: associações não podem ser alteradas"));
    // A NULL limit means no limit. With qt_max_coletaneas 2, three compilations of positive
    // quantity are refused.
    if (!p[QStringLiteral("qt_max_coletaneas")].isNull() &&
        novas.size() > p[QStringLiteral("qt_max_coletaneas")].toLongLong())
        throw TErroServico(400, QStringLiteral("Quantidade máxima de coletâneas excedida"));
    // Total requested songs, e.g. {5: 10, 7: 20} gives 30, checked against qt_max_musicas, where
    // NULL again means unlimited.
    qint64 soma = 0;
    for (qint64 q : novas)
        soma += q;
    if (!p[QStringLiteral("qt_max_musicas")].isNull() &&
        soma > p[QStringLiteral("qt_max_musicas")].toLongLong())
        throw TErroServico(400, QStringLiteral("Quantidade máxima de músicas excedida"));
    QMap<qint64, qint64> atuais;
    for (const auto& l : bd.Consultar(
             QStringLiteral("select cd_coletanea, qt_musicas from tb_player_coletanea where cd_player = ?"),
             {a.cdPlayer}))
        atuais.insert(l[QStringLiteral("cd_coletanea")].toLongLong(),
                      l[QStringLiteral("qt_musicas")].toLongLong());
    // QMap equality compares keys and values, so an identical request returns here without raising
    // c_associacao or writing sync entries.
    if (atuais == novas)
        return;
    // Delete, inserts, counter and recalculation commit together; an exception before Confirmar
    // rolls them all back.
    TBancoServico::TTransacao tr(bd);
    bd.Alterar(QStringLiteral("delete from tb_player_coletanea where cd_player = ?"), {a.cdPlayer});
    for (auto it = novas.cbegin(); it != novas.cend(); ++it)
        bd.Alterar(
            QStringLiteral(
                "insert into tb_player_coletanea (cd_player, cd_coletanea, qt_musicas) values (?, ?, ?)"),
            {a.cdPlayer, it.key(), it.value()});
    Incrementar(a.cdPlayer, "c_associacao");
    // Runs inside this transaction, so the new associations and the resulting sync entries are
    // committed as one.
    RecalcularMusicas(a.cdPlayer);
    tr.Confirmar();
}

// The songs a player should hold: the first qt of each associated active compilation, in the
// compilation's order, skipping songs the player rejected. The difference to what it holds
// becomes download and removal entries of its sync list.
void TCatalogoMusicaServico::RecalcularMusicas(qint64 player) {
    // Song code to the compilation it comes from. A song reached through two compilations keeps
    // whichever compilation's rows were inserted last, since QMap::insert replaces. No transaction
    // is opened here; AutoVinculo and TrocarMusica call this inside theirs.
    QMap<qint64, qint64> desejadas; // music -> compilation
    for (const auto& as : bd.Consultar(
             QStringLiteral("select pc.cd_coletanea, pc.qt_musicas from tb_player_coletanea pc "
                            "join tb_coletanea c on c.cd_coletanea = pc.cd_coletanea and c.id_status = 1 "
                            "where pc.cd_player = ? and pc.qt_musicas > 0"),
             {player})) {
        const qint64 col = as[QStringLiteral("cd_coletanea")].toLongLong();
        // Rejected songs are excluded before the limit, so the next song in order takes the gap:
        // with qt 3 and songs ordered 1, 2, 3, 4 where 2 is rejected, the player wants 1, 3 and 4.
        for (const auto& m : bd.Consultar(
                 QStringLiteral("select cd_musica from tb_musica where cd_coletanea = ? and id_status = 1 "
                                "and cd_musica not in (select cd_musica from tb_player_musica_rejeitada "
                                "where cd_player = ?) "
                                "order by nr_ordem, cd_musica limit ?"),
                 {col, player, as[QStringLiteral("qt_musicas")]}))
            desejadas.insert(m[QStringLiteral("cd_musica")].toLongLong(), col);
    }
    // What the player holds now, with the compilation each song was delivered under.
    QMap<qint64, qint64> atuais;
    for (const auto& l : bd.Consultar(
             QStringLiteral("select cd_musica, cd_coletanea from tb_player_musica where cd_player = ?"),
             {player}))
        atuais.insert(l[QStringLiteral("cd_musica")].toLongLong(),
                      l[QStringLiteral("cd_coletanea")].toLongLong());
    bool mudou = false;
    const QString agora = Agora();
    // Removals run first. A held song whose wanted compilation differs counts as removed here and
    // is re-added by the next loop, e.g. held {10: 5}, wanted {10: 7} gives a type 2 entry for (5,
    // 10), then a type 1 entry for (7, 10).
    for (auto it = atuais.cbegin(); it != atuais.cend(); ++it) {
        // -1 stands for absent in the wanted map.
        if (desejadas.value(it.key(), -1) == it.value())
            continue;
        bd.Alterar(QStringLiteral("delete from tb_player_musica where cd_player = ? and cd_musica = ?"),
                   {player, it.key()});
        // cd_tipo 2 is a removal entry; all entries of one call share the same timestamp.
        bd.Alterar(QStringLiteral("insert into tb_musica_sinc (cd_player, cd_coletanea, cd_musica, cd_tipo, "
                                  "dt_criacao) values (?, ?, ?, 2, ?)"),
                   {player, it.value(), it.key(), agora});
        mudou = true;
    }
    // Songs wanted but not held, or held under another compilation, become type 1 download
    // entries.
    for (auto it = desejadas.cbegin(); it != desejadas.cend(); ++it) {
        if (atuais.value(it.key(), -1) == it.value())
            continue;
        bd.Alterar(QStringLiteral(
                       "insert into tb_player_musica (cd_player, cd_musica, cd_coletanea) values (?, ?, ?)"),
                   {player, it.key(), it.value()});
        bd.Alterar(QStringLiteral("insert into tb_musica_sinc (cd_player, cd_coletanea, cd_musica, cd_tipo, "
                                  "dt_criacao) values (?, ?, ?, 1, ?)"),
                   {player, it.value(), it.key(), agora});
        mudou = true;
    }
    // c_musica rises only when at least one entry was written.
    if (mudou)
        Incrementar(player, "c_musica");
}

// Players still associated with the compilation, plus players still holding any of its songs;
// union removes duplicates, so each player is recalculated once.
void TCatalogoMusicaServico::RecalcularMusicasColetanea(qint64 coletanea) {
    for (const auto& l : bd.Consultar(
             QStringLiteral("select distinct cd_player from tb_player_coletanea where cd_coletanea = ? "
                            "union select distinct cd_player from tb_player_musica where cd_coletanea = ?"),
             {coletanea, coletanea}))
        RecalcularMusicas(l[QStringLiteral("cd_player")].toLongLong());
}

// somenteAtivas lists, for each song the player holds under the same compilation, only its latest
// download entry, which gives the full current set whether executed or not. Otherwise it lists
// every entry of any type not yet marked executed. Both modes are in creation order.
QJsonArray TCatalogoMusicaServico::ListaMusicas(const TAcesso& a, const QString& urlBlob,
                                                bool somenteAtivas) {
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
    // Read once per call and shared by every row's hash.
    const QStringList padroesHash = falhas.PadroesHash();
    QJsonArray lista;
    for (const auto& l : bd.Consultar(sql, {a.cdPlayer})) {
        // The same relative path builds the download link and the "/blob/" path that HashAnunciado
        // receives with the stored hash.
        const QString caminho = TContextoServico::CaminhoMusica(
            l[QStringLiteral("cd_coletanea")].toLongLong(), l[QStringLiteral("cd_musica")].toLongLong());
        // The creation date key is spelled dtCriacao in the active-set mode and DtCriacao in the
        // pending mode.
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
             TFalhaServico::HashAnunciado(padroesHash, QStringLiteral("/blob/") + caminho,
                                          l[QStringLiteral("dc_hash")].toString())},
            {somenteAtivas ? QStringLiteral("dtCriacao") : QStringLiteral("DtCriacao"),
             l[QStringLiteral("dt_criacao")].toString()}});
    }
    return lista;
}

// The cd_player filter limits a player to its own entries. Success sets id_executado and its time;
// failure only raises qt_erros and leaves id_executado 0, so the entry stays in the pending list.
void TCatalogoMusicaServico::MarcarMusicaSinc(const TAcesso& a, const QString& codigo, bool executado) {
    const qint64 cd = Codigo(codigo, QStringLiteral("cdSincronizacao"));
    const qint64 n =
        executado ? bd.Alterar(QStringLiteral("update tb_musica_sinc set id_executado = 1, dt_executado = ? "
                                              "where cd_sincronizacao = ? and cd_player = ?"),
                               {Agora(), cd, a.cdPlayer})
                  : bd.Alterar(QStringLiteral("update tb_musica_sinc set qt_erros = qt_erros + 1 "
                                              "where cd_sincronizacao = ? and cd_player = ?"),
                               {cd, a.cdPlayer});
    // No row matched, whether the code is unknown or belongs to another player.
    if (n == 0)
        throw TErroServico(404, QStringLiteral("Sincronização %1 não encontrada para o player").arg(cd));
}

// Looks the song up by song and compilation code together and ignores the token. Inactive songs
// are still returned, with idStatus false.
QJsonValue TCatalogoMusicaServico::MusicaInfo(const TAcesso& a, const QString& musica,
                                              const QString& coletanea) {
    Q_UNUSED(a);
    const qint64 mus = Codigo(musica, QStringLiteral("cdMusica")),
                 col = Codigo(coletanea, QStringLiteral("cdColetanea"));
    const auto l =
        bd.Consultar(QStringLiteral("select m.*, al.nm_album, ar.cd_artista, ar.nm_artista from tb_musica m "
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

// The whole body is parsed before the transaction opens, so a malformed element rejects it with
// nothing written.
void TCatalogoMusicaServico::MusicasTocadas(const TAcesso& a, const QByteArray& corpo) {
    const QJsonArray lista = Array(corpo);
    QList<std::array<qint64, 3>> linhas;
    for (int i = 0; i < lista.size(); ++i) {
        const QJsonObject o = Elemento(lista, i, QStringLiteral("tocado"));
        linhas.append({Inteiro(o, QStringLiteral("CdMusica"), 1),
                       Inteiro(o, QStringLiteral("CdColetanea"), 1),
                       Inteiro(o, QStringLiteral("QtTocada"), 0)});
    }
    TBancoServico::TTransacao tr(bd);
    // The insert creates a zero row only when none exists, then the update adds. A stored 4 plus
    // QtTocada 3 gives 7; repeated elements in one body add up.
    for (const auto& l : linhas) {
        // The SQLite of SQLCipher 3.4 has no upsert.
        bd.Alterar(QStringLiteral("insert or ignore into tb_musica_tocada (cd_player, cd_musica, "
                                  "cd_coletanea, qt_tocada) values (?, ?, ?, 0)"),
                   {a.cdPlayer, l[0], l[1]});
        bd.Alterar(QStringLiteral("update tb_musica_tocada set qt_tocada = qt_tocada + ? where cd_player = "
                                  "? and cd_musica = ? and cd_coletanea = ?"),
                   {l[2], a.cdPlayer, l[0], l[1]});
    }
    tr.Confirmar();
}

// A rejected song leaves the player and the next song of the compilation takes its place.
void TCatalogoMusicaServico::TrocarMusica(const TAcesso& a, const QString& musica, const QString& coletanea) {
    // The swap log takes a new row each time; the rejection row goes in with insert or replace, so
    // a conflicting existing row is replaced rather than failing.
    const qint64 mus = Codigo(musica, QStringLiteral("cdMusica")),
                 col = Codigo(coletanea, QStringLiteral("cdColetanea"));
    TBancoServico::TTransacao tr(bd);
    bd.Alterar(QStringLiteral(
                   "insert into tb_troca (cd_player, cd_musica, cd_coletanea, dt_troca) values (?, ?, ?, ?)"),
               {a.cdPlayer, mus, col, Agora()});
    bd.Alterar(QStringLiteral("insert or replace into tb_player_musica_rejeitada (cd_player, cd_musica, "
                              "cd_coletanea, dt_troca) values (?, ?, ?, ?)"),
               {a.cdPlayer, mus, col, Agora()});
    // The rejection is already stored, so the recalculation drops the song and picks the next one
    // inside the same transaction.
    RecalcularMusicas(a.cdPlayer);
    tr.Confirmar();
}

// The new code is read with UltimoId straight after the insert. The description is cut to 500
// characters. No player can be associated with a new compilation yet, so no recalculation is
// needed, only the c_coletanea counter of all players.
QJsonObject TCatalogoMusicaServico::AdmCriarColetanea(const QJsonObject& a) {
    const QString nome = Texto(a, QStringLiteral("nome"), 70);
    bd.Alterar(QStringLiteral("insert into tb_coletanea (nm_coletanea, dc_coletanea, dt_criacao, "
                              "dt_alteracao) values (?, ?, ?, ?)"),
               {nome, TextoOpcional(a, QStringLiteral("descricao")).left(500), Agora(), Agora()});
    const qint64 cd = bd.UltimoId();
    IncrementarTodos("c_coletanea");
    return QJsonObject{{QStringLiteral("cdColetanea"), cd}};
}

// Only the keys present in the body are updated; dt_alteracao is stamped on every call. No
// transaction wraps these steps.
QJsonObject TCatalogoMusicaServico::AdmAlterarColetanea(const QJsonObject& a) {
    const qint64 col = Inteiro(a, QStringLiteral("cdColetanea"), 1);
    if (bd.Valor(QStringLiteral("select count(*) from tb_coletanea where cd_coletanea = ?"), {col}).toInt() ==
        0)
        throw TErroServico(404, QStringLiteral("Coletânea %1 não encontrada").arg(col));
    if (a.contains(QStringLiteral("nome")))
        bd.Alterar(QStringLiteral("update tb_coletanea set nm_coletanea = ? where cd_coletanea = ?"),
                   {Texto(a, QStringLiteral("nome"), 70), col});
    if (a.contains(QStringLiteral("descricao")))
        bd.Alterar(QStringLiteral("update tb_coletanea set dc_coletanea = ? where cd_coletanea = ?"),
                   {Texto(a, QStringLiteral("descricao"), 500), col});
    if (a.contains(QStringLiteral("idStatus")))
        bd.Alterar(QStringLiteral("update tb_coletanea set id_status = ? where cd_coletanea = ?"),
                   {Booleano(a, QStringLiteral("idStatus")) ? 1 : 0, col});
    bd.Alterar(QStringLiteral("update tb_coletanea set dt_alteracao = ? where cd_coletanea = ?"),
               {Agora(), col});
    IncrementarTodos("c_coletanea");
    // RecalcularMusicas joins only active compilations, so deactivating one makes every affected
    // player drop its songs and reactivating brings them back.
    RecalcularMusicasColetanea(col);
    return QJsonObject{{QStringLiteral("cdColetanea"), col}};
}

// Each item of arquivos is either a file name string or an object with arquivo and optional
// artist, album, song name and year; missing names take the defaults below and the song name falls
// back to the file name without its extension.
QJsonObject TCatalogoMusicaServico::AdmImportarMp3(const QJsonObject& a) {
    const qint64 col = Inteiro(a, QStringLiteral("cdColetanea"), 1);
    if (bd.Valor(QStringLiteral("select count(*) from tb_coletanea where cd_coletanea = ?"), {col}).toInt() ==
        0)
        throw TErroServico(404, QStringLiteral("Coletânea %1 não encontrada").arg(col));
    const QJsonArray arquivos = SubArray(a, QStringLiteral("arquivos"));
    QJsonArray musicas;
    for (int i = 0; i < arquivos.size(); ++i) {
        QJsonObject f;
        if (arquivos.at(i).isString())
            f.insert(QStringLiteral("arquivo"), arquivos.at(i).toString());
        else
            f = Elemento(arquivos, i, QStringLiteral("arquivos"));
        const QString arquivo = Texto(f, QStringLiteral("arquivo"));
        const QString artista =
            TextoOpcional(f, QStringLiteral("nomeArtista"), QStringLiteral("Artista Desconhecido"));
        const QString album =
            TextoOpcional(f, QStringLiteral("nomeAlbum"), QStringLiteral("Álbum Desconhecido"));
        const QString nome =
            TextoOpcional(f, QStringLiteral("nomeMusica"), QFileInfo(arquivo).completeBaseName());
        // Get-or-create: the insert is ignored on a conflict, then the code is read back by name.
        bd.Alterar(QStringLiteral("insert or ignore into tb_artista (nm_artista) values (?)"), {artista});
        const QVariant cdArtista =
            bd.Valor(QStringLiteral("select cd_artista from tb_artista where nm_artista = ?"), {artista});
        bd.Alterar(QStringLiteral("insert or ignore into tb_album (cd_artista, nm_album) values (?, ?)"),
                   {cdArtista, album});
        const QVariant cdAlbum =
            bd.Valor(QStringLiteral("select cd_album from tb_album where cd_artista = ? and nm_album = ?"),
                     {cdArtista, album});
        // Appends at the end of the compilation's order: max nr_ordem 12 gives 13; an empty
        // compilation gives 1.
        const qint64 ordem =
            bd.Valor(QStringLiteral(
                         "select coalesce(max(nr_ordem), 0) + 1 from tb_musica where cd_coletanea = ?"),
                     {col})
                .toLongLong();
        // The code first, then the file named after it.
        bd.Alterar(QStringLiteral("insert into tb_musica (cd_coletanea, cd_album, nm_musica, vl_ano, "
                                  "dc_hash, vl_tamanho, nr_ordem, dt_criacao) "
                                  "values (?, ?, ?, ?, '', 0, ?, ?)"),
                   {col, cdAlbum, nome,
                    InteiroOpcional(f, QStringLiteral("ano"), QDate::currentDate().year()), ordem, Agora()});
        const qint64 mus = bd.UltimoId();
        // The returned dcHash and vlTamanho replace the placeholders written by the insert above.
        const QJsonObject r = ctx.ImportarArquivo(arquivo, TContextoServico::CaminhoMusica(col, mus));
        bd.Alterar(QStringLiteral("update tb_musica set dc_hash = ?, vl_tamanho = ? where cd_musica = ?"),
                   {r[QStringLiteral("dcHash")].toString(), r[QStringLiteral("vlTamanho")].toInteger(), mus});
        musicas.append(QJsonObject{{QStringLiteral("cdMusica"), mus},
                                   {QStringLiteral("cdColetanea"), col},
                                   {QStringLiteral("nomeMusica"), nome},
                                   {QStringLiteral("dcHash"), r[QStringLiteral("dcHash")]},
                                   {QStringLiteral("vlTamanho"), r[QStringLiteral("vlTamanho")]},
                                   {QStringLiteral("caminho"), TContextoServico::CaminhoMusica(col, mus)}});
    }
    bd.Alterar(QStringLiteral("update tb_coletanea set dt_alteracao = ? where cd_coletanea = ?"),
               {Agora(), col});
    IncrementarTodos("c_coletanea");
    // Players whose quantity for this compilation exceeds its previous song count pick up the new
    // songs here.
    RecalcularMusicasColetanea(col);
    return QJsonObject{{QStringLiteral("musicas"), musicas}};
}

QJsonObject TCatalogoMusicaServico::AdmAlterarMusica(const QJsonObject& a) {
    const qint64 mus = Inteiro(a, QStringLiteral("cdMusica"), 1);
    const QVariant col =
        bd.Valor(QStringLiteral("select cd_coletanea from tb_musica where cd_musica = ?"), {mus});
    // An unknown song yields no value and is reported as 404.
    if (!col.isValid())
        throw TErroServico(404, QStringLiteral("Música %1 não encontrada").arg(mus));
    // A rename writes a type 3 entry for each player holding the song, under the compilation it
    // was delivered with, and raises that player's c_musica.
    if (a.contains(QStringLiteral("nomeMusica"))) {
        bd.Alterar(QStringLiteral("update tb_musica set nm_musica = ? where cd_musica = ?"),
                   {Texto(a, QStringLiteral("nomeMusica"), 250), mus});
        // Players holding it are told to refresh it.
        const auto players = bd.Consultar(
            QStringLiteral("select cd_player, cd_coletanea from tb_player_musica where cd_musica = ?"),
            {mus});
        for (const auto& p : players) {
            bd.Alterar(QStringLiteral("insert into tb_musica_sinc (cd_player, cd_coletanea, cd_musica, "
                                      "cd_tipo, dt_criacao) values (?, ?, ?, 3, ?)"),
                       {p[QStringLiteral("cd_player")], p[QStringLiteral("cd_coletanea")], mus, Agora()});
            Incrementar(p[QStringLiteral("cd_player")].toLongLong(), "c_musica");
        }
    }
    // A status change can add or remove the song for every player of its compilation, so all of
    // them are recalculated.
    if (a.contains(QStringLiteral("idStatus"))) {
        bd.Alterar(QStringLiteral("update tb_musica set id_status = ? where cd_musica = ?"),
                   {Booleano(a, QStringLiteral("idStatus")) ? 1 : 0, mus});
        IncrementarTodos("c_coletanea");
        RecalcularMusicasColetanea(col.toLongLong());
    }
    return QJsonObject{{QStringLiteral("cdMusica"), mus}};
}

// Sets one association of any player; quantity 0 deletes it. Unlike AutoVinculo it checks neither
// the compilation's status nor the player's lock or limits.
QJsonObject TCatalogoMusicaServico::AdmAssociar(const QJsonObject& a) {
    const qint64 player = Inteiro(a, QStringLiteral("cdPlayer"), 1);
    const qint64 col = Inteiro(a, QStringLiteral("cdColetanea"), 1);
    const qint64 qt = Inteiro(a, QStringLiteral("qtdeMusicas"), 0);
    // Called for its check of the player; the returned row is not used.
    LinhaPlayer(player);
    if (bd.Valor(QStringLiteral("select count(*) from tb_coletanea where cd_coletanea = ?"), {col}).toInt() ==
        0)
        throw TErroServico(404, QStringLiteral("Coletânea %1 não encontrada").arg(col));
    if (qt == 0)
        bd.Alterar(QStringLiteral("delete from tb_player_coletanea where cd_player = ? and cd_coletanea = ?"),
                   {player, col});
    else
        bd.Alterar(QStringLiteral("insert or replace into tb_player_coletanea (cd_player, cd_coletanea, "
                                  "qt_musicas) values (?, ?, ?)"),
                   {player, col, qt});
    Incrementar(player, "c_associacao");
    RecalcularMusicas(player);
    // Reports how many songs the player holds after the recalculation.
    return QJsonObject{
        {QStringLiteral("qtdeMusicasPlayer"),
         bd.Valor(QStringLiteral("select count(*) from tb_player_musica where cd_player = ?"), {player})
             .toLongLong()}};
}
