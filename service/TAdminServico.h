#pragma once

#include <functional>

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include "TContextoServico.h"

class TAutenticacaoServico;
class TPlayerServico;
class TCatalogoMusicaServico;
class TCatalogoSpotServico;
class TAgendamentoServico;
class TVersaoServico;
class TEmailServico;
class TFalhaServico;

// The administration commands (JSON in, JSON out), the same for the "admin" subcommand and the
// loopback-only HTTP path. Each command runs in one transaction. The commands of a resource live
// in that resource's class; accounts, users, players, settings and the player's report live here.
class TAdminServico : public TRecursoServico {
public:
    struct TRecursos {
        TAutenticacaoServico& autenticacao;
        TPlayerServico& player;
        TCatalogoMusicaServico& musicas;
        TCatalogoSpotServico& spots;
        TAgendamentoServico& agendamentos;
        TVersaoServico& versoes;
        TEmailServico& emails;
        TFalhaServico& falhas;
    };
    TAdminServico(TContextoServico& contexto, const TRecursos& recursos);

    QJsonObject Executar(const QString& comando, const QJsonObject& args);
    QStringList Comandos() const;
    bool LoginExiste(const QString& login);

    QJsonObject AdmCriarConta(const QJsonObject& a);
    QJsonObject AdmCriarUsuario(const QJsonObject& a);
    QJsonObject AdmCriarPlayer(const QJsonObject& a);
    QJsonObject AdmDefinirPlayer(const QJsonObject& a);
    QJsonObject AdmConfigurar(const QJsonObject& a);
    QJsonObject AdmIncrementarContador(const QJsonObject& a);
    QJsonObject AdmRelatorio(const QJsonObject& a);

private:
    QList<QPair<QString, std::function<QJsonObject(const QJsonObject&)>>> comandos;
};
