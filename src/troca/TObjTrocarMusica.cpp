/*
 * Carries out a track change. It updates the track through TObjMusica, records the request as an
 * activity and sends it to the service. When the session is on line the sender thread sends it;
 * otherwise the batch sends every flagged pair. RegistrarTroca and the batch share EnviarTroca.
 * Both clear the flag and write the activity only after that send returned without raising, so a
 * failed send leaves the flag for a later batch.
 */
#include "TObjTrocarMusica.h"

#include <QMap>

#include "ConsultaCatalogo.h"
#include "TBDConexao.h"
#include "TEnvioTrocaMusica.h"
#include "TObjAtividadeExec.h"
#include "TObjMusica.h"
#include "TObjSessao.h"
#include "TObjTocarMusica.h"
#include "TRequisicaoRest.h"

void TObjTrocarMusica::TrocarMusica(const TObjTocarMusica* musicaTrocar, TBDConexao& gerenciadorBD) {
    if (!musicaTrocar)
        return;
    // Forwards the track's music and compilation codes to the overload that does the work.
    TrocarMusica(musicaTrocar->codMusica, musicaTrocar->codColetanea, gerenciadorBD);
}

void TObjTrocarMusica::TrocarMusica(int codigoMusica, int codigoColetanea, TBDConexao& gerenciadorBD) {
    // The local step comes first, so the pending request is in the database before anything is
    // sent and the batch can find it if the send never happens.
    TObjMusica::TrocarMusica(codigoMusica, gerenciadorBD);
    TObjAtividadeExec::Registrar(CodigoPlayerSessao(), TTipoAtividade::taSolicitadaTrocaMusica,
                                 codigoColetanea, codigoMusica, gerenciadorBD, true);
    const auto sessao = objSessaoCompartilhada();
    // Offline or without a session, nothing is sent here. Enviar's false result is ignored because
    // the batch covers that case too.
    if (sessao && sessao->SessaoOnline())
        TEnvioTrocaMusica::Enviar(codigoMusica, codigoColetanea);
}

void TObjTrocarMusica::EnviarTroca(int codigoMusica, int codigoColetanea, TBDConexao& gerenciadorBD) {
    TRequisicaoRest rest;
    rest.PrepararRequisicao(TTipoRequisicao::rmPUT)
        .SetResource(QStringLiteral("v1/ms/musica/trocar/%1/%2").arg(codigoMusica).arg(codigoColetanea));
    // The response is checked with true, the same way the header states a failure raises. Callers
    // therefore stop before they clear the flag.
    rest.VerificarErro(rest.ExecutarRequisicao(true), gerenciadorBD, true);
}

void TObjTrocarMusica::RegistrarTroca(int codigoMusica, int codigoColetanea, TBDConexao& gerenciadorBD) {
    // The order matters: the flag is cleared and the activity written only if the send did not
    // raise.
    EnviarTroca(codigoMusica, codigoColetanea, gerenciadorBD);
    TObjMusica::MarcarTrocada(codigoMusica, gerenciadorBD);
    TObjAtividadeExec::Registrar(CodigoPlayerSessao(), TTipoAtividade::taMusicaTrocada, codigoColetanea,
                                 codigoMusica, gerenciadorBD, true);
}

void TObjTrocarMusica::TrocarMusicaLoteBD(TBDConexao& gerenciadorBD) {
    // One row per track and compilation pair of this player. Rows are sorted by track, then
    // compilation, so all pairs of a track are adjacent; the last-of-track test below depends on
    // that order.
    const auto pares = gerenciadorBD.ObterMMTable(ComPlayer(
        {"select ms.cd_musica, msc.cd_coletanea from tb_musica ms",
         "join tb_musica_coletanea msc on msc.cd_player = ms.cd_player and msc.cd_musica = ms.cd_musica",
         "where ms.cd_player = :cd_player and ms.id_trocar_musica = 1",
         "order by ms.cd_musica, msc.cd_coletanea"}));
    const int total = pares->RecordCount();
    for (int i = 0; i < total; ++i) {
        const int musica = pares->Valor(i, QStringLiteral("cd_musica")).AsInteger();
        const int coletanea = pares->Valor(i, QStringLiteral("cd_coletanea")).AsInteger();
        EnviarTroca(musica, coletanea, gerenciadorBD);
        // The flag stands for every compilation of the track: it is cleared with the last one, so
        // that a pair that fails is sent again by a later batch.
        const bool ultimaDaMusica =
            i + 1 == total || pares->Valor(i + 1, QStringLiteral("cd_musica")).AsInteger() != musica;
        if (ultimaDaMusica)
            TObjMusica::MarcarTrocada(musica, gerenciadorBD);
        // One activity per pair, written only after that pair's send succeeded.
        TObjAtividadeExec::Registrar(CodigoPlayerSessao(), TTipoAtividade::taMusicaTrocada, coletanea, musica,
                                     gerenciadorBD, true);
    }
}
