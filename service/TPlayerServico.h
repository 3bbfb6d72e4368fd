#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include "TContextoServico.h"

class TVersaoServico;

// The player's record, its alive reports, its change counters and limits, and its activities.
class TPlayerServico : public TRecursoServico {
public:
    TPlayerServico(TContextoServico& contexto, TVersaoServico& servicoVersoes)
        : TRecursoServico(contexto), versoes(servicoVersoes) {}

    QJsonObject Player(const TAcesso& a, const QString& codigo);
    QJsonObject RegistrarAlive(const TAcesso& a, bool completo);
    void RelatorioEnviado(const TAcesso& a);
    // The counters, the limits and the version announcement of "v1/cl/player/sincronizacao".
    QJsonObject Sincronizacao(const TAcesso& a, const QByteArray& corpo);

    void GravarAtividade(const TAcesso& a, const QByteArray& corpo);
    void GravarAtividades(const TAcesso& a, const QByteArray& corpo);
    QJsonObject AtividadeMax(const TAcesso& a);

private:
    TVersaoServico& versoes;
};
