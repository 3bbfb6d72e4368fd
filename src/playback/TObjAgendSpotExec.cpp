/*
 * Keeps the session player's active spot schedules in memory and passes each counter operation on
 * to the schedules. Carregar rebuilds the list from tb_agendamento_spot and must run first.
 * SpotDisponivel then records which schedule is due, and MarcarSpotTocado advances that same
 * schedule. The two are meant to be called in that order on the same list.
 */
#include "TObjAgendSpotExec.h"

#include "Excecoes.h"
#include "TBDConexao.h"
#include "TLogging.h"
#include "TObjSessao.h"

// The chosen pointer is dropped before clearing, so it never points at a schedule that the clear
// destroys.
void TObjAgendSpotExec::Carregar(TBDConexao& gerenciadorBD) {
    objAgendTocarSpot = nullptr;
    listaAgendSpot.clear();
    const int codigoPlayer = CodigoPlayerSessaoObrigatorio(QStringLiteral("TObjAgendSpotExec.Carregar"));
    TFDQuery q(QStringLiteral("select cd_agendamento from tb_agendamento_spot"));
    q.Add(QStringLiteral("where cd_player = :cd_player and id_status = 1"));
    q.Add(QStringLiteral("order by cd_agendamento"));
    q.Param(QStringLiteral("cd_player"), codigoPlayer);
    const auto tabela = gerenciadorBD.ObterMMTable(q);
    for (const TBDLinha& linha : *tabela) {
        auto agendamento = std::make_unique<TObjAgendSpot>(linha[0].AsInteger());
        // A code whose row ObterBanco no longer finds is skipped without logging, unlike an
        // invalid schedule.
        if (!agendamento->ObterBanco(gerenciadorBD))
            continue;
        const QString motivo = agendamento->Invalido();
        if (!motivo.isEmpty()) {
            // Kind and frequency are logged as their stored integers, so an unknown value shows as
            // read.
            oLog->GravarLog(TTipoLog::tlErro, QStringLiteral("TObjAgendSpotExec.Carregar => ") + motivo,
                            {QString::number(agendamento->codAgendamento),
                             QString::number(int(agendamento->enTipoAgendamento)),
                             QString::number(int(agendamento->enFrequenciaSpot)),
                             QString::number(agendamento->vlIntervalo)});
            continue;
        }
        listaAgendSpot.push_back(std::move(agendamento));
    }
    objAgendTocarSpot = nullptr;
}

void TObjAgendSpotExec::ResetContadores(TBDConexao& gerenciadorBD) {
    for (const auto& agendamento : listaAgendSpot)
        agendamento->ResetContadores(gerenciadorBD);
}

void TObjAgendSpotExec::IncrementarMusicaTocada(TBDConexao& gerenciadorBD) {
    for (const auto& agendamento : listaAgendSpot)
        agendamento->IncrementarMusicaTocada(gerenciadorBD);
}

bool TObjAgendSpotExec::SpotDisponivel(TBDConexao& gerenciadorBD) {
    objAgendTocarSpot = nullptr;
    // The walk is in ascending code order. If schedules 3 and 7 are both due, 3 is chosen and
    // SpotDisponivel of 7 is not called on this pass. Schedules checked before the chosen one may
    // still consume a spot on a day without spots.
    for (const auto& agendamento : listaAgendSpot) {
        if (agendamento->SpotDisponivel(gerenciadorBD)) {
            objAgendTocarSpot = agendamento.get();
            return true;
        }
    }
    return false;
}

void TObjAgendSpotExec::MarcarSpotTocado(TBDConexao& gerenciadorBD) {
    for (const auto& agendamento : listaAgendSpot) {
        // The match is by identity. When nothing was chosen, or Carregar has replaced the list, no
        // entry matches and nothing is written.
        if (agendamento.get() == objAgendTocarSpot) {
            agendamento->SpotTocado(gerenciadorBD);
            return;
        }
    }
}
