#pragma once

#include <QString>

// What the player's engine (TExecucaoPlayer) shows and asks of whoever presents it: the main
// window, or a presentation without any widget, where every question takes the safe answer named
// below. Every call comes on the main thread.
class IVisaoPlayer {
public:
    virtual ~IVisaoPlayer() = default;

    // The controls off (at each start, and while a run changes the catalogue) and on again;
    // playerTravado: the player's record locks compilations and schedules.
    virtual void TravarUI() = 0;
    virtual void DestravarUI(bool playerTravado) = 0;
    // The session's on-line state, each time the engine hears it may have changed.
    virtual void AtualizarIcone(bool online) = 0;
    // The service refused the stored session (not for certain): the player plays on off line and a
    // person has to log in; shown until a run's session is accepted again.
    virtual void LoginNecessario(bool necessario) = 0;
    virtual void IniciarDownload() = 0;
    virtual void AtualizarDownload(int progresso) = 0; // 0..100
    virtual void FinalizarDownload() = 0;

    // What plays, as the playback controller says it (a position of -1: nothing plays).
    virtual void AtualizarCaptionMusica(const QString& nomeMusica, const QString& nomeColetanea,
                                        int posicaoMusica, const QString& tempoRestante) = 0;
    virtual void AtualizarCaptionSpot(const QString& nomeSpot, const QString& tempoRestante,
                                      int posicaoSpot) = 0;
    // A track started: skipping is possible again.
    virtual void IniciarMusica() = 0;
    // Playback was released (the engine stopped): nothing plays, nothing downloads.
    virtual void MusicaParada() = 0;
    // The session ended: the connection's state is unknown until the next start.
    virtual void SessaoEncerrada() = 0;

    // A yes/no question (safe answer: no).
    virtual bool Perguntar(const QString& mensagem, const QString& titulo) = 0;
    // A message to read (without a person it is only logged).
    virtual void MostrarMensagem(const QString& mensagem) = 0;
    // The player has no compilation: true when some were chosen (safe answer: false).
    virtual bool EscolherColetaneas() = 0;
    // A new login after the session ended: true once a usable session is installed and the engine
    // may start again (false: the program ends).
    virtual bool NovoLogin() = 0;
};
