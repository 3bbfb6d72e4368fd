#pragma once

// Ground for tests of anything that talks to the service: the stand-in service with one player,
// the program's settings pointing at it, that player's database and session, and (unless asked
// otherwise) a login through the password grant. For test programs that link ambiqa_api and
// ambiqa_testservico.
//
//   TApiTeste api;                                   // service, settings, database, tokens
//   TRequisicaoRest rest;                             // talks to api.Servico()
//   api.Servico().Falha({{"padrao", "atividade/max"}, {"tipo", "status"}, {"status", 404}});
//   EXPECT_EQ(api.BD() ..., ...);

#include <memory>

#include <QFile>
#include <QTemporaryDir>

#include "BancoTeste.h"
#include "ServicoTeste.h"
#include "TCurl.h"
#include "TParametros.h"
#include "TParametrosBD.h"
#include "TToken.h"

// Settings of their own for one test (a fresh TParametros whose INI file names the base URL),
// the previous ones back afterwards. The session is read from the database when one is given.
class TParametrosTeste {
public:
    explicit TParametrosTeste(const QString& caminhoAPI, const QString& linhasExtras = QString())
        : anterior(oParametros) {
        const QString ini = dir.filePath(QStringLiteral("ambiqa.ini"));
        QFile f(ini);
        if (!f.open(QIODevice::WriteOnly))
            ADD_FAILURE() << "cannot write " << ini.toStdString();
        f.write(("[Parametros]\nCaminhoAPI=" + caminhoAPI + QStringLiteral("\n") + linhasExtras).toUtf8());
        f.close();
        parametros = std::make_unique<TParametros>(ini);
        // The database's encryption state belongs to the process, not to a settings file.
        parametros->GravarCriptografiaBDVerificada(anterior->LerCriptografiaBDVerificada());
        parametros->GravarBDCriptografado(anterior->LerBDCriptografado());
        oParametros = parametros.get();
    }
    ~TParametrosTeste() { oParametros = anterior; }
    TParametrosTeste(const TParametrosTeste&) = delete;
    TParametrosTeste& operator=(const TParametrosTeste&) = delete;

private:
    QTemporaryDir dir;
    TParametros* anterior;
    std::unique_ptr<TParametros> parametros;
};

// Shorter time-outs of every transfer for one test.
class TTemposCurl {
public:
    TTemposCurl(long msConexao, long msTotal) : anteriores(TCurl::DefinirTempos({msConexao, msTotal})) {}
    ~TTemposCurl() { TCurl::DefinirTempos(anteriores); }

private:
    TCurl::TTempos anteriores;
};

class TApiTeste {
public:
    explicit TApiTeste(bool entrar = true, const QString& login = QStringLiteral("loja"),
                       const QString& senha = QStringLiteral("segredo"))
        : player(servico.CriarPlayer(login, senha)), parametros(servico.UrlApi()),
          banco(int(player.cdPlayer), true, login) {
        TParametrosBD::LerDadosBancoSessaoAtual(*oParametros, banco.BD());
        if (entrar)
            Entrar();
    }

    void Entrar() { TToken().ObterTokenAcessoNovo(player.login, player.senha, banco.BD()); }

    TServicoTeste& Servico() { return servico; }
    const TServicoTeste::TPlayerTeste& Player() const { return player; }
    TBancoTeste& Banco() { return banco; }
    TBDConexao& BD() { return banco.BD(); }
    int CodigoPlayer() const { return int(player.cdPlayer); }

    // What the service holds for the player (its activities, plays, ...).
    QJsonObject Relatorio() { return servico.Relatorio(player.cdPlayer); }

private:
    TServicoTeste servico;
    TServicoTeste::TPlayerTeste player;
    TParametrosTeste parametros;
    TBancoTeste banco;
};
