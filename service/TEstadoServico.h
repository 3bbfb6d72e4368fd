#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "TAdminServico.h"
#include "TAgendamentoServico.h"
#include "TAutenticacaoServico.h"
#include "TCatalogoMusicaServico.h"
#include "TCatalogoSpotServico.h"
#include "TContextoServico.h"
#include "TEmailServico.h"
#include "TFalhaServico.h"
#include "TPlayerServico.h"
#include "TVersaoServico.h"

// Everything the service knows, kept in DIR/servico.db and the blob folders under DIR/blobs: one
// object per resource over one shared database. It takes no lock; the HTTP server holds the
// service's one lock around every call. Refusals are thrown as TErroServico.
class TEstadoServico {
public:
    explicit TEstadoServico(const QString& pasta);

    TContextoServico contexto;
    TFalhaServico falhas;
    TVersaoServico versoes;
    TAutenticacaoServico autenticacao;
    TPlayerServico player;
    TCatalogoMusicaServico musicas;
    TCatalogoSpotServico spots;
    TAgendamentoServico agendamentos;
    TEmailServico emails;
    TAdminServico admin;

    // Administration (the same commands as subcommands and over HTTP), in one transaction.
    QJsonObject Admin(const QString& comando, const QJsonObject& args) {
        return admin.Executar(comando, args);
    }
};
