#pragma once

#include <memory>

#include <QString>

#include "Excecoes.h"
#include "TObjAgendMusicaColetaneaGeren.h"
#include "TObjAgendamentoDiaGeren.h"

// A rule of the music schedule store was broken (the message says which).
AMBIQA_EXCECAO(EAgendamentoException, Exception);

// A music schedule: a named set of compilations with one time window per day of the week.
// Owns its day list and its compilation object.
class TObjAgendMusica {
public:
    TObjAgendMusica(int pCodAgendamento, QString pNmAgendamento, bool pIdPadrao, bool pIdStatus,
                    std::unique_ptr<TListaAgendMusicaDia> pLstAgendamentoDia,
                    std::unique_ptr<TObjAgendMusicaColetanea> pObjAgendamentoColetanea)
        : codAgendamento(pCodAgendamento), nmAgendamento(std::move(pNmAgendamento)), idPadrao(pIdPadrao),
          idStatus(pIdStatus), lstAgendamentoDia(std::move(pLstAgendamentoDia)),
          objAgendamentoColetanea(std::move(pObjAgendamentoColetanea)) {}

    int codAgendamento;
    QString nmAgendamento;
    bool idPadrao;
    bool idStatus;

    bool Padrao() const { return idPadrao; }
    // Either may be missing (a schedule built without them); the store treats that as empty.
    TListaAgendMusicaDia* ListaAgendamentoDia() const { return lstAgendamentoDia.get(); }
    TObjAgendMusicaColetanea* AgendamentoColetanea() const { return objAgendamentoColetanea.get(); }

private:
    std::unique_ptr<TListaAgendMusicaDia> lstAgendamentoDia;
    std::unique_ptr<TObjAgendMusicaColetanea> objAgendamentoColetanea;
};
