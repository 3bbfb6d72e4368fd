/*
 * Maintains the session player's music catalogue: tb_musica holds one row per music with its
 * availability and file size, and tb_musica_coletanea holds one row per membership of a music in a
 * compilation with its play count. The batch methods replay the staged list in tb_musica_sinc
 * through the helpers below, first inserting missing rows and then switching rows on or off. The
 * single-row methods serve download, playback and replacement. File names are built here and
 * turned into paths under the player's music folder.
 */
#include "TObjMusica.h"

#include <algorithm>

#include <QRegularExpression>

#include "ConsultaCatalogo.h"
#include "Constantes.h"
#include "TAuxFuncs.h"
#include "TBDConexao.h"
#include "TLogging.h"
#include "TObjSessao.h"

namespace {

const QString pCodPlayer = QStringLiteral("cd_player");

// None of the statements passed here binds :cd_player itself; the query comes from ComPlayer.
void Executar(TBDConexao& bd, std::initializer_list<const char*> linhas) {
    bd.ExecutarSql(ComPlayer(linhas));
}

// Zero-pads the decimal code to the width, or keeps only its last digits when it is longer: 42 at
// width 8 gives 00000042, and 12345678901 at width 10 gives 2345678901.
QString Digitos(qint64 codigo, int largura) {
    const QString texto = QString::number(codigo);
    if (texto.size() >= largura)
        return texto.right(largura);
    return QString(largura - texto.size(), QLatin1Char('0')) + texto;
}

// Music statements shared by the incremental and the complete update. One row per code is taken
// from the list (its latest entry), so a name changed at the service between two entries of one
// list cannot break the insert on the table's key.
void InserirMusicasNovas(TBDConexao& bd) {
    // New music start active but unavailable with no size, and they stay unavailable until
    // FazerDisponivel, FazerDisponivelAvulso or MarcarDisponivelLote sets a size. Codes the player
    // already has are skipped whatever the list says about them.
    Executar(
        bd,
        {"insert into tb_musica (cd_player, cd_musica, cd_album, nm_musica, vl_ano, dc_hash, "
         "dc_link_download,",
         "  dt_criacao, id_status, id_disponivel, vl_tamanho)",
         "select s.cd_player, s.cd_musica, s.cd_album, s.nm_musica, s.vl_ano, s.dc_hash, s.dc_link_download,",
         "  datetime('now'), 1, 0, null", "from tb_musica_sinc s",
         "where s.cd_sinc in (select max(l.cd_sinc) from tb_musica_sinc l",
         "                    where l.cd_player = :cd_player and l.cd_tipo_operacao = 1",
         "                    group by l.cd_musica)", "and not exists (select 1 from tb_musica ms",
         "                where ms.cd_player = s.cd_player and ms.cd_musica = s.cd_musica)"});
}

void AtivarMusicasDaLista(TBDConexao& bd) {
    // Rows already on are left alone: a list of new music would otherwise rewrite every row it inserted.
    Executar(bd, {"update tb_musica set id_status = 1", "where cd_player = :cd_player and id_status <> 1",
                  "and cd_musica in (select l.cd_musica from tb_musica_sinc l",
                  "                  where l.cd_player = :cd_player and l.cd_tipo_operacao = 1)"});
}

// Same pattern per membership: the latest staged entry of each music and compilation pair is
// inserted with zero plays, so a music listed in two compilations gets two rows.
void InserirColetaneasNovas(TBDConexao& bd) {
    Executar(bd,
             {"insert into tb_musica_coletanea (cd_player, cd_musica, cd_coletanea, nm_arquivo_relativo, "
              "dt_criacao,",
              "  id_status, qt_tocada)",
              "select s.cd_player, s.cd_musica, s.cd_coletanea, s.nm_arquivo_relativo, datetime('now'), 1, 0",
              "from tb_musica_sinc s", "where s.cd_sinc in (select max(l.cd_sinc) from tb_musica_sinc l",
              "                    where l.cd_player = :cd_player and l.cd_tipo_operacao = 1",
              "                    group by l.cd_musica, l.cd_coletanea)",
              "and not exists (select 1 from tb_musica_coletanea msc",
              "                where msc.cd_player = s.cd_player and msc.cd_musica = s.cd_musica",
              "                and msc.cd_coletanea = s.cd_coletanea)"});
}

void AtivarColetaneasDaLista(TBDConexao& bd) {
    // Pairs are matched as row values, so only the exact music and compilation pair of a list row
    // is switched on, not every membership of that music.
    Executar(
        bd,
        {"update tb_musica_coletanea set id_status = 1", "where cd_player = :cd_player and id_status <> 1",
         "and (cd_musica, cd_coletanea) in (select l.cd_musica, l.cd_coletanea from tb_musica_sinc l",
         "                                  where l.cd_player = :cd_player and l.cd_tipo_operacao = 1)"});
}

} // namespace

void TObjMusica::InserirMusicaSincDownloadSinc(TBDConexao& gerenciadorBD) {
    InserirMusicasNovas(gerenciadorBD);
    AtivarMusicasDaLista(gerenciadorBD);
    InserirColetaneasNovas(gerenciadorBD);
    AtivarColetaneasDaLista(gerenciadorBD);
    // Removal rows run after the list rows, so a pair present in both ends switched off. This step
    // must also precede the next statement, whose membership check reads the states written here.
    Executar(
        gerenciadorBD,
        {"update tb_musica_coletanea set id_status = 0", "where cd_player = :cd_player",
         "and (cd_musica, cd_coletanea) in (select l.cd_musica, l.cd_coletanea from tb_musica_sinc l",
         "                                  where l.cd_player = :cd_player and l.cd_tipo_operacao = 2)"});
    // A music leaves the catalogue only when the removal list took its last active membership:
    // removed from one compilation, it keeps playing in the others.
    Executar(
        gerenciadorBD,
        {"update tb_musica set id_status = 0, id_disponivel = 0, vl_tamanho = null",
         "where cd_player = :cd_player", "and cd_musica in (select l.cd_musica from tb_musica_sinc l",
         "                  where l.cd_player = :cd_player and l.cd_tipo_operacao = 2)",
         "and not exists (select 1 from tb_musica_coletanea msc",
         "                where msc.cd_player = tb_musica.cd_player and msc.cd_musica = tb_musica.cd_musica",
         "                and msc.id_status = 1)"});
}

// Unlike the incremental update, the removal list is not read here: anything missing from the list
// rows is switched off, music first and then memberships.
void TObjMusica::InserirMusicaSincCompleto(TBDConexao& gerenciadorBD) {
    InserirMusicasNovas(gerenciadorBD);
    AtivarMusicasDaLista(gerenciadorBD);
    // A music switched off here also loses availability and size, so when a later list brings it
    // back it is active again but must be made available anew.
    Executar(gerenciadorBD,
             {"update tb_musica set id_status = 0, id_disponivel = 0, vl_tamanho = null",
              "where cd_player = :cd_player",
              "and cd_musica not in (select l.cd_musica from tb_musica_sinc l",
              "                      where l.cd_player = :cd_player and l.cd_tipo_operacao = 1)"});
    InserirColetaneasNovas(gerenciadorBD);
    AtivarColetaneasDaLista(gerenciadorBD);
    // A membership survives only when its exact pair is in the list, so a music kept by one
    // compilation loses its rows in the compilations that dropped it.
    Executar(
        gerenciadorBD,
        {"update tb_musica_coletanea set id_status = 0", "where cd_player = :cd_player",
         "and (cd_musica, cd_coletanea) not in (select l.cd_musica, l.cd_coletanea from tb_musica_sinc l",
         "                                      where l.cd_player = :cd_player and l.cd_tipo_operacao = 1)"});
}

void TObjMusica::ApagarMusica(int codigoMusica, int codigoColetanea, TBDConexao& gerenciadorBD) {
    // The other active memberships decide; this one may already be off (the batch update
    // switches removed memberships off before the queue gets here).
    TFDQuery outras = ComPlayer({"select count(*) qt_reg from tb_musica_coletanea",
                                 "where cd_player = :cd_player and cd_musica = :cd_musica",
                                 "and cd_coletanea <> :cd_coletanea and id_status = 1"});
    outras.Param(QStringLiteral("cd_musica"), codigoMusica)
        .Param(QStringLiteral("cd_coletanea"), codigoColetanea);
    // The count excludes this membership, so it is the number of other compilations still playing
    // the music. With memberships in 5 and 7 active, removing 5 finds 1 and keeps the music;
    // removing 7 afterwards finds 0 and switches the music off.
    const int qtdeOutras = gerenciadorBD.ObterValor(outras).AsInteger();

    TFDQuery membro = ComPlayer(
        {"update tb_musica_coletanea set id_status = 0",
         "where cd_player = :cd_player and cd_musica = :cd_musica and cd_coletanea = :cd_coletanea"});
    membro.Param(QStringLiteral("cd_musica"), codigoMusica)
        .Param(QStringLiteral("cd_coletanea"), codigoColetanea);
    // The membership is switched off in both cases; only the music row depends on the count.
    gerenciadorBD.ExecutarSql(membro);
    if (qtdeOutras > 0)
        return;

    TFDQuery musica = ComPlayer({"update tb_musica set id_status = 0, id_disponivel = 0, vl_tamanho = null",
                                 "where cd_player = :cd_player and cd_musica = :cd_musica"});
    musica.Param(QStringLiteral("cd_musica"), codigoMusica);
    gerenciadorBD.ExecutarSql(musica);
}

// Only availability and size change and id_status is left as it is, so an inactive music can still
// be available.
void TObjMusica::FazerDisponivel(int codigoMusica, qint64 tamanho, TBDConexao& gerenciadorBD) {
    TFDQuery q = ComPlayer({"update tb_musica set id_disponivel = 1, vl_tamanho = :vl_tamanho",
                            "where cd_player = :cd_player and cd_musica = :cd_musica"});
    q.Param(QStringLiteral("vl_tamanho"), tamanho).Param(QStringLiteral("cd_musica"), codigoMusica);
    gerenciadorBD.ExecutarSql(q);
}

void TObjMusica::FazerIndisponivel(int codigoMusica, TBDConexao& gerenciadorBD) {
    TFDQuery q = ComPlayer({"update tb_musica set id_disponivel = 0, vl_tamanho = null",
                            "where cd_player = :cd_player and cd_musica = :cd_musica"});
    q.Param(QStringLiteral("cd_musica"), codigoMusica);
    gerenciadorBD.ExecutarSql(q);
}

// Runs the same statement as FazerDisponivel; the two names reach identical code.
void TObjMusica::FazerDisponivelAvulso(int codigoMusica, qint64 tamanho, TBDConexao& gerenciadorBD) {
    FazerDisponivel(codigoMusica, tamanho, gerenciadorBD);
}

void TObjMusica::FazerIndisponivelAvulso(int codigoMusica, TBDConexao& gerenciadorBD) {
    FazerIndisponivel(codigoMusica, gerenciadorBD);
}

void TObjMusica::MarcarDisponivelLote(const std::vector<TObjMusicaDisponivel>& lista,
                                      TBDConexao& gerenciadorBD) {
    // Returning before the transaction is created keeps an empty list from opening one.
    if (lista.empty())
        return;
    // Every code and size is bound: three values per music, so a long list takes several
    // statements (the library's limit is 999 values), all in one transaction.
    constexpr int porComando = 300;
    TBDTransacao transacao(gerenciadorBD);
    for (size_t inicio = 0; inicio < lista.size(); inicio += porComando) {
        // For 650 entries the chunks are 0 to 300, 300 to 600 and 600 to 650. Parameter names
        // restart at c0, t0 and i0 in each chunk because a new query is built each time.
        const size_t fim = std::min(lista.size(), inicio + porComando);
        TFDQuery q(QStringLiteral("update tb_musica"));
        q.Add(QStringLiteral("set id_disponivel = 1,"));
        q.Add(QStringLiteral("vl_tamanho = case cd_musica"));
        QStringList codigos;
        for (size_t i = inicio; i < fim; ++i) {
            const QString n = QString::number(i - inicio);
            // Each listed code gets its own size in the case. The same code is bound twice, as :c
            // and :i, so the case and the in list stay independent. A code listed twice in one
            // chunk takes the size of its first when branch.
            q.Add(QStringLiteral("  when :c") + n + QStringLiteral(" then :t") + n);
            q.Param(QStringLiteral("c") + n, lista[i].CodigoMusica)
                .Param(QStringLiteral("t") + n, lista[i].TamanhoMusica);
            codigos << QStringLiteral(":i") + n;
            q.Param(QStringLiteral("i") + n, lista[i].CodigoMusica);
        }
        q.Add(QStringLiteral("end"));
        q.Add(QStringLiteral("where cd_player = :cd_player"));
        // Without the in list the case would give null to every other row of the player and mark
        // them all available.
        q.Add(QStringLiteral("and cd_musica in (") + codigos.join(QLatin1Char(',')) + QStringLiteral(")"));
        q.Param(pCodPlayer, CodigoPlayerSessao());
        gerenciadorBD.ExecutarSql(q);
    }
    // Commit is reached only after every chunk has run.
    transacao.Commit();
}

std::unique_ptr<TFDMemTable> TObjMusica::TrazerRelacaoMusicasAtivas(TBDConexao& gerenciadorBD) {
    // Both player conditions and both status conditions apply: a music with one active and one
    // inactive membership yields only the active row, and a music in two active compilations
    // yields two rows.
    return gerenciadorBD.ObterMMTable(ComPlayer(
        {"select ms.cd_musica, msc.cd_coletanea, msc.nm_arquivo_relativo, ms.dc_hash, ms.dc_link_download,",
         "  ms.vl_tamanho, ms.id_disponivel", "from tb_musica ms",
         "join tb_musica_coletanea msc on msc.cd_player = ms.cd_player and msc.cd_musica = ms.cd_musica",
         "where ms.cd_player = :cd_player and msc.cd_player = :cd_player",
         "and ms.id_status = 1 and msc.id_status = 1", "order by msc.cd_coletanea, ms.cd_musica"}));
}

bool TObjMusica::ValidarTamanho(int codigoMusica, qint64 tamanhoEsperado, const QString& caminhoArquivo,
                                bool marcarQuandoValido, TBDConexao& gerenciadorBD) {
    const qint64 tamanho = TAuxFuncs::ObterTamanhoArquivo(caminhoArquivo);
    // A negative measured size never passes, even against a negative expected size; otherwise the
    // file must match to the byte.
    const bool valido = tamanho >= 0 && tamanho == tamanhoEsperado;
    if (valido && marcarQuandoValido)
        FazerDisponivelAvulso(codigoMusica, tamanho, gerenciadorBD);
    return valido;
}

void TObjMusica::IncrementarTocada(int codigoMusica, int codigoColetanea, TBDConexao& gerenciadorBD) {
    // qt_tocada may be null in rows written by older versions.
    TFDQuery q = ComPlayer(
        {"update tb_musica_coletanea set qt_tocada = coalesce(qt_tocada, 0) + 1",
         "where cd_player = :cd_player and cd_coletanea = :cd_coletanea and cd_musica = :cd_musica"});
    q.Param(QStringLiteral("cd_coletanea"), codigoColetanea).Param(QStringLiteral("cd_musica"), codigoMusica);
    gerenciadorBD.ExecutarSql(q);
}

void TObjMusica::TrocarMusica(int codigoMusica, TBDConexao& gerenciadorBD) {
    // Clearing availability and size keeps the music out of the available set until a new file is
    // validated; id_status stays as it is.
    TFDQuery q = ComPlayer({"update tb_musica set id_disponivel = 0, id_trocar_musica = 1, vl_tamanho = null",
                            "where cd_player = :cd_player and cd_musica = :cd_musica"});
    q.Param(QStringLiteral("cd_musica"), codigoMusica);
    gerenciadorBD.ExecutarSql(q);
}

void TObjMusica::MarcarTrocada(int codigoMusica, TBDConexao& gerenciadorBD) {
    // Only the flag is cleared; availability comes back through FazerDisponivel or ValidarTamanho.
    TFDQuery q = ComPlayer({"update tb_musica set id_trocar_musica = 0",
                            "where cd_player = :cd_player and cd_musica = :cd_musica"});
    q.Param(QStringLiteral("cd_musica"), codigoMusica);
    gerenciadorBD.ExecutarSql(q);
}

QString TObjMusica::NomeArquivoRelativo(qint64 codigoColetanea, qint64 codigoMusica) {
    // Codes 3 and 45 give COL00000003\0000000045.qbf, always with a backslash as separator.
    return QStringLiteral("COL") + Digitos(codigoColetanea, 8) + QLatin1Char('\\') +
           Digitos(codigoMusica, 10) + QStringLiteral(".qbf");
}

bool TObjMusica::NomeRelativoSeguro(const QString& nomeArquivoRelativo) {
    // The checks run on the form returned by CaminhoRelativoParaLocal, the same form
    // CaminhoArquivo appends to the folder.
    const QString local = CaminhoRelativoParaLocal(nomeArquivoRelativo);
    // A leading slash, a colon anywhere or a NUL character refuses the name outright.
    if (local.isEmpty() || local.startsWith(QLatin1Char('/')) || local.contains(QLatin1Char(':')) ||
        local.contains(QChar(0)))
        return false;
    const QStringList partes = local.split(QLatin1Char('/'));
    // Every segment must be a real name: a//b, a trailing slash, and . or .. in any position all
    // refuse it, so the name cannot climb out of the folder.
    return std::none_of(partes.begin(), partes.end(), [](const QString& p) {
        return p.isEmpty() || p == QLatin1String(".") || p == QLatin1String("..");
    });
}

QString TObjMusica::CaminhoArquivo(const QString& nomeArquivoRelativo) {
    const QString pasta = constPastaExe() + constNomePastaMusicas + constNomePastaPlayer();
    if (nomeArquivoRelativo.isEmpty())
        return pasta;
    if (!NomeRelativoSeguro(nomeArquivoRelativo)) {
        if (oLog)
            oLog->GravarLog(TTipoLog::tlErro,
                            QStringLiteral("TObjMusica.CaminhoArquivo => Nome de arquivo inválido"),
                            {nomeArquivoRelativo});
        // A refused name yields an empty string, not the folder; TObjSpot::CaminhoArquivo returns
        // the folder in the same case.
        return QString();
    }
    // The local form is computed again here, matching what NomeRelativoSeguro checked.
    return pasta + CaminhoRelativoParaLocal(nomeArquivoRelativo);
}
