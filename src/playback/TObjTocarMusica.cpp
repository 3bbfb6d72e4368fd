/*
 * Builds a track to play either from values given one by one or from a single catalogue query for
 * the session's player. The query joins the track, its link to the compilation, the compilation,
 * the album and the artist. The full file path is resolved by TObjMusica::CaminhoArquivo.
 */
#include "TObjTocarMusica.h"

#include "TBDConexao.h"
#include "TObjMusica.h"
#include "TObjSessao.h"

TObjTocarMusica::TObjTocarMusica(int pCodColetanea, int pCodMusica, int pCodAlbum, int pCodArtista,
                                 int pCodAgendamento, QString pNmColetanea, QString pNmMusica,
                                 QString pNmAlbum, QString pNmArtista, QString pCaminhoArquivo, QString pHash)
    : codColetanea(pCodColetanea), codMusica(pCodMusica), codAlbum(pCodAlbum), codArtista(pCodArtista),
      codAgendamento(pCodAgendamento), nmColetanea(std::move(pNmColetanea)), nmMusica(std::move(pNmMusica)),
      nmAlbum(std::move(pNmAlbum)), nmArtista(std::move(pNmArtista)), dcHash(std::move(pHash)),
      dcCaminhoArquivo(std::move(pCaminhoArquivo)) {}

// Every join is an inner join that also matches cd_player, so a track without its compilation
// link, album or artist row returns no row at all.
TObjTocarMusica::TObjTocarMusica(int pCodColetanea, int pCodMusica, int pCodAgendamento,
                                 TBDConexao& gerenciadorBD)
    : codAgendamento(pCodAgendamento) {
    TFDQuery q(QStringLiteral(
        "select ms.cd_musica, ms.nm_musica, msc.cd_coletanea, cl.nm_coletanea, al.cd_album, al.nm_album,"));
    q.Add(QStringLiteral("  at.cd_artista, at.nm_artista, ms.dc_hash, msc.nm_arquivo_relativo"));
    q.Add(QStringLiteral("from tb_musica ms"));
    q.Add(QStringLiteral(
        "join tb_musica_coletanea msc on msc.cd_player = ms.cd_player and msc.cd_musica = ms.cd_musica"));
    q.Add(QStringLiteral(
        "join tb_coletanea cl on cl.cd_player = msc.cd_player and cl.cd_coletanea = msc.cd_coletanea"));
    q.Add(QStringLiteral("join tb_album al on al.cd_player = ms.cd_player and al.cd_album = ms.cd_album"));
    q.Add(QStringLiteral(
        "join tb_artista at on at.cd_player = al.cd_player and at.cd_artista = al.cd_artista"));
    q.Add(QStringLiteral("where ms.cd_player = :cd_player and ms.cd_musica = :cd_musica and msc.cd_coletanea "
                         "= :cd_coletanea"));
    q.Param(QStringLiteral("cd_player"), CodigoPlayerSessao())
        .Param(QStringLiteral("cd_musica"), pCodMusica)
        .Param(QStringLiteral("cd_coletanea"), pCodColetanea);
    const auto tabela = gerenciadorBD.ObterMMTable(q);
    // With no row, every field except codAgendamento keeps its zero or empty default, and callers
    // can detect this by codMusica being 0.
    if (tabela->IsEmpty())
        return;
    // Only the first row is read.
    const TBDLinha l = tabela->Linha(0);
    codMusica = l["cd_musica"].AsInteger();
    nmMusica = l["nm_musica"].AsString();
    codColetanea = l["cd_coletanea"].AsInteger();
    nmColetanea = l["nm_coletanea"].AsString();
    codAlbum = l["cd_album"].AsInteger();
    nmAlbum = l["nm_album"].AsString();
    codArtista = l["cd_artista"].AsInteger();
    nmArtista = l["nm_artista"].AsString();
    dcHash = l["dc_hash"].AsString();
    // The stored relative name is kept as is, and only CaminhoArquivoCompleto resolves it.
    dcCaminhoArquivo = l["nm_arquivo_relativo"].AsString();
}

// Delegated so that every full path is built the same way from the stored relative name.
QString TObjTocarMusica::CaminhoArquivoCompleto() const {
    return TObjMusica::CaminhoArquivo(dcCaminhoArquivo);
}
