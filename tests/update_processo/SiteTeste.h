#pragma once

// A site as it runs in a shop: the stand-in service with one player and a compilation of short
// tracks, a root of installed versions (versoes/, atual, the program folder) holding a package of
// this build, and the launcher running it with SDL's disk driver, logged in from the environment.
// Packages of other version codes are made from the same build; the launcher's and the player's
// logs are read from the root's Log/.
//
//   TSiteTeste site(1);                       // root with version 1 installed
//   site.Iniciar();
//   ASSERT_TRUE(site.Esperar([&] { return site.Faixas() >= 2; }));
//   site.Publicar(2, true);                   // a mandatory version 2 for the player
//   ASSERT_TRUE(site.EsperarVersaoIniciada(2));

#include <functional>
#include <memory>

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>

#include "ProcessoFilho.h"
#include "ServicoTeste.h"

class TSiteTeste {
public:
    // The root starts with this version installed (and known to the service by its text).
    explicit TSiteTeste(int versaoInicial);
    ~TSiteTeste();

    TServicoTeste& Servico() { return servico; }
    qint64 CodigoPlayer() const { return player.cdPlayer; }
    QString Raiz() const; // ends with "/"
    QString Mistura() const;
    // A package of this build with that code (made once), and one signed with a key the program
    // does not trust.
    QString Pacote(int codigo);
    QString PacoteOutraChave(int codigo);

    // The launcher over the root; extras over the environment ("NAME=value").
    void Iniciar(const QStringList& ambiente = {});
    // SIGTERM to the launcher; its exit code (-1 when it did not end normally).
    int Parar();
    bool Rodando();

    // Publishes a version for this player: {arquivo: Pacote(codigo), obrigatorio} over extras.
    void Publicar(int codigo, bool obrigatorio, const QJsonObject& extras = {});

    QString Log() const;        // the player's log (every day file)
    QString LogIniciar() const; // the launcher's
    int Faixas(qsizetype desde = 0) const;
    // Waits for the launcher to start that version (counting from a start number on).
    bool EsperarVersaoIniciada(int codigo, int vezes = 1, int limiteMs = 120000);
    int VersaoIniciada(int codigo) const; // how many times
    QJsonArray EventosVersao(const QString& tipo);

    static bool Esperar(const std::function<bool()>& condicao, int limiteMs = 120000);

private:
    std::unique_ptr<QTemporaryDir> dir;
    TServicoTeste servico;
    TServicoTeste::TPlayerTeste player;
    std::unique_ptr<TProcessoFilho> lancador;
};
