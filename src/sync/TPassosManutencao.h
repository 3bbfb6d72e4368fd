#pragma once

// Installs, while it lives, the steps of the synchronization run that keep a site's disk true and
// bounded: the reconciliation of the music and spot files, the clean-up of backups and logs, and
// the deletion of old sent activities on a thread of its own. The run's other steps stay as they
// were installed; the previous ones come back when it is destroyed, which first waits for the
// activity clean-up still running.
//
//   TPassosManutencao manutencao;   // in main, for the whole program (tests: for one test)

#include <memory>

#include <QThreadPool>

#include "TSincronizacaoNegocio.h"

class TPassosManutencao {
public:
    TPassosManutencao();
    ~TPassosManutencao();
    TPassosManutencao(const TPassosManutencao&) = delete;
    TPassosManutencao& operator=(const TPassosManutencao&) = delete;

    // Waits for the activity clean-ups started so far; false when the time ran out.
    bool AguardarLimpezas(int msLimite);

private:
    std::shared_ptr<QThreadPool> pool;
    TSincronizacaoNegocio::TPassosExternos anteriores;
};
