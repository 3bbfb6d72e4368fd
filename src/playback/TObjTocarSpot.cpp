/*
 * Builds one spot to play, either from given values or from one catalogue row of the session's
 * player, and finds its file on disk. The catalogue constructor joins the spot with its group on
 * both the player and group codes, so a spot whose group row is absent also yields no row.
 * CaminhoArquivo resolves the stored relative name through TObjSpot, and ArquivoExiste builds on
 * it.
 */
#include "TObjTocarSpot.h"

#include <QFileInfo>

#include "Excecoes.h"
#include "TBDConexao.h"
#include "TObjSessao.h"
#include "TObjSpot.h"

TObjTocarSpot::TObjTocarSpot(int pCodSpot, int pCodGrupoSpot, int pCodCliente, int pCodAgendamento,
                             QString pNmSpot, QString pNmGrupoSpot, QString pNmCliente,
                             QString pCaminhoArquivo, QString pHash, bool pIdMusicaBackground)
    : codSpot(pCodSpot), codGrupoSpot(pCodGrupoSpot), codCliente(pCodCliente),
      codAgendamento(pCodAgendamento), nmSpot(std::move(pNmSpot)), nmGrupoSpot(std::move(pNmGrupoSpot)),
      nmCliente(std::move(pNmCliente)), dcHash(std::move(pHash)),
      dcCaminhoArquivo(std::move(pCaminhoArquivo)), idMusicaBackground(pIdMusicaBackground) {}

TObjTocarSpot::TObjTocarSpot(int codigoSpot, TBDConexao& gerenciadorBD, int codigoAgendamento) {
    const int codigoPlayer = CodigoPlayerSessaoObrigatorio(QStringLiteral("TObjTocarSpot"));
    TFDQuery q(QStringLiteral(
        "select sp.cd_spot, sp.nm_spot, gs.cd_grupo_spot, gs.nm_grupo_spot, gs.cd_cliente, gs.nm_cliente,"));
    q.Add(QStringLiteral("  sp.dc_hash, sp.nm_arquivo_relativo, sp.id_musica_background"));
    q.Add(QStringLiteral("from tb_spot sp"));
    q.Add(QStringLiteral(
        "join tb_grupo_spot gs on gs.cd_player = sp.cd_player and gs.cd_grupo_spot = sp.cd_grupo_spot"));
    // Both tables are filtered by the session's player, so a spot code of another player finds
    // nothing.
    q.Add(QStringLiteral("where sp.cd_player = :cd_player and sp.cd_spot = :cd_spot"));
    q.Param(QStringLiteral("cd_player"), codigoPlayer).Param(QStringLiteral("cd_spot"), codigoSpot);
    const auto tabela = gerenciadorBD.ObterMMTable(q);
    // Returning here skips every assignment below, codAgendamento too, so callers see the default
    // zeros and empty strings.
    if (tabela->IsEmpty())
        return;
    // Only the first row is read; any further rows are ignored.
    const TBDLinha linha = tabela->Linha(0);
    codSpot = linha["cd_spot"].AsInteger();
    nmSpot = linha["nm_spot"].AsString();
    codGrupoSpot = linha["cd_grupo_spot"].AsInteger();
    nmGrupoSpot = linha["nm_grupo_spot"].AsString();
    codCliente = linha["cd_cliente"].AsInteger();
    nmCliente = linha["nm_cliente"].AsString();
    dcHash = linha["dc_hash"].AsString();
    dcCaminhoArquivo = linha["nm_arquivo_relativo"].AsString();
    idMusicaBackground = linha["id_musica_background"].AsBoolean();
    codAgendamento = codigoAgendamento;
}

QString TObjTocarSpot::CaminhoArquivo() const {
    return TObjSpot::CaminhoArquivo(dcCaminhoArquivo);
}

bool TObjTocarSpot::ArquivoExiste() const {
    return QFileInfo(CaminhoArquivo()).isFile();
}
