#pragma once

// The player's engine presented by nobody (`ambiqa --sem-janela`): nothing is drawn; a question
// takes its safe answer, and that answer and every message are logged, since nobody reads them;
// a change of the connection's state is logged once. A new login after the session ended is
// whatever `novoLogin` does (the login without a window); without it the program ends.

#include <functional>

#include "IVisaoPlayer.h"

class TVisaoSemJanela : public IVisaoPlayer {
public:
    explicit TVisaoSemJanela(std::function<bool()> novoLogin = {});

    void TravarUI() override {}
    void DestravarUI(bool) override {}
    void AtualizarIcone(bool online) override;
    void IniciarDownload() override {}
    void AtualizarDownload(int) override {}
    void FinalizarDownload() override {}
    void AtualizarCaptionMusica(const QString&, const QString&, int, const QString&) override {}
    void AtualizarCaptionSpot(const QString&, const QString&, int) override {}
    void IniciarMusica() override {}
    void MusicaParada() override {}
    void SessaoEncerrada() override;
    void LoginNecessario(bool necessario) override;

    bool Perguntar(const QString& mensagem, const QString& titulo) override;
    void MostrarMensagem(const QString& mensagem) override;
    bool EscolherColetaneas() override;
    bool NovoLogin() override;

private:
    std::function<bool()> novoLogin;
    int online = -1;          // as last logged: -1 not yet
    int loginNecessario = -1; // as last logged: -1 not yet
};
