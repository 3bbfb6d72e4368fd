#pragma once

#include <functional>
#include <memory>

#include <QLabel>
#include <QTimer>
#include <QWidget>

#include "IVisaoPlayer.h"
#include "TExecucaoPlayer.h"
#include "TObjListaImagem.h"

class QAction;
class QFrame;
class QMenu;
class QProgressBar;
class QSystemTrayIcon;
class TAnimacaoTocando;
class TBDConexao;
class TImagemBotao;
class TIndicadorAtividade;
class TObjPlayer;

// The player's main window: a view over the engine (TExecucaoPlayer), which owns playback, the
// synchronization runs and the three timers. The window shows what plays, the connection state and
// the downloads, offers the buttons and the notification-area icon, and asks the user what the
// engine cannot decide alone.
class TfrmQBPlayer : public QWidget, public IVisaoPlayer {
    Q_OBJECT
public:
    // What the window starts but other parts of the program carry out.
    struct TGanchos {
        TExecucaoPlayer::TGanchos execucao;
        std::function<bool(TfrmQBPlayer&)> mostrarColetaneas; // true when confirmed with OK
        std::function<void(TfrmQBPlayer&)> mostrarAgendamentos;
        std::function<bool(TfrmQBPlayer&)> mostrarConfiguracoes; // true when it logged out
        std::function<bool(TfrmQBPlayer&)> mostrarLogin;         // true when a session was installed
    };

    explicit TfrmQBPlayer(TGanchos ganchos = {}, QWidget* parent = nullptr);
    // Over an engine made by the caller (its hooks are the engine's; ganchos.execucao is unused).
    TfrmQBPlayer(std::unique_ptr<TExecucaoPlayer> execucao, TGanchos ganchos, QWidget* parent = nullptr);
    ~TfrmQBPlayer() override;

    TExecucaoPlayer& Execucao() { return *execucao; }

    // What the engine shows and asks (main thread).
    void TravarUI() override;
    void DestravarUI(bool playerTravado) override;
    void AtualizarIcone(bool online) override;
    void LoginNecessario(bool necessario) override;
    static inline const QString constTextoLoginNecessario = QStringLiteral("Login necessário");
    void IniciarDownload() override;
    void AtualizarDownload(int progresso) override;
    void FinalizarDownload() override;
    void IniciarMusica() override;
    void AtualizarCaptionMusica(const QString& nomeMusica, const QString& nomeColetanea, int posicaoMusica,
                                const QString& tempoRestante) override;
    void AtualizarCaptionSpot(const QString& nomeSpot, const QString& tempoRestante,
                              int posicaoSpot) override;
    void MusicaParada() override;
    void SessaoEncerrada() override;
    bool Perguntar(const QString& mensagem, const QString& titulo) override;
    void MostrarMensagem(const QString& mensagem) override;
    bool EscolherColetaneas() override;
    bool NovoLogin() override;

    void HabilitarProximaMusica();
    void DesabilitarProximaMusica();
    // "Sair", and a stop asked by the system (a signal): the window's close, then the program ends.
    void Encerrar();
    bool IconeBandejaAtivo() const { return iconeBandejaAtivo; }

    // The engine's, at hand.
    void SincronizacaoTerminou(bool precisaSelecionarColetaneas) {
        execucao->SincronizacaoTerminou(precisaSelecionarColetaneas);
    }
    void ForcarSair() { execucao->ForcarSair(); }
    TBDConexao& GerenciadorBD() { return execucao->GerenciadorBD(); }
    TObjTocarMusicaExec* ObjTocarMusicaExec() { return execucao->ObjTocarMusicaExec(); }
    TObjPlayer* ObjPlayer() { return execucao->ObjPlayer(); }
    bool Travado() const { return execucao->Travado(); }
    void tmrTocarTimer() { execucao->tmrTocarTimer(); }
    void tmrQBTimer() { execucao->tmrQBTimer(); }
    static constexpr int constIntervaloTocarMs = TExecucaoPlayer::constIntervaloTocarMs;
    static constexpr int constIntervaloTocarFalhaMs = TExecucaoPlayer::constIntervaloTocarFalhaMs;

    // Components (named as the window's fields; tests look at them).
    QFrame* pnlFormTodo = nullptr;
    QLabel* imgLogoQBPlayer = nullptr;
    QLabel* imgLogoQuibel = nullptr;
    QFrame* pnlLinha = nullptr;
    QFrame* pnlColetanea = nullptr;
    QLabel* lblColetaneaLabel = nullptr;
    QLabel* imgColetanea = nullptr;
    QLabel* lblColetanea = nullptr;
    TImagemBotao* imgBotaoMusica = nullptr;
    QLabel* lblMusicaProgressBarLabel = nullptr;
    QProgressBar* pbrMusica = nullptr;
    QLabel* lblMusicaProgressBar = nullptr;
    TImagemBotao* imgProximaMusica = nullptr;
    TImagemBotao* imgTrocarMusica = nullptr;
    TImagemBotao* imgBotaoSpot = nullptr;
    QLabel* lblSpotProgressBarLabel = nullptr;
    QProgressBar* pbrSpot = nullptr;
    QLabel* lblSpotProgressBar = nullptr;
    TAnimacaoTocando* gifTocando = nullptr;
    QLabel* imgBaixandoMusicas = nullptr;
    QProgressBar* pbrDownload = nullptr;
    TIndicadorAtividade* actProcessando = nullptr;
    QFrame* pnlFundo = nullptr;
    TImagemBotao* imgStatusNet = nullptr;
    TImagemBotao* imgBotaoSincronizar = nullptr;
    TImagemBotao* imgColetaneas = nullptr;
    TImagemBotao* imgAgendamentos = nullptr;
    TImagemBotao* imgConfiguracoes = nullptr;
    // The engine's timers.
    QTimer* tmrQB = nullptr;
    QTimer* tmrTocar = nullptr;
    QTimer* tmrSincronizacao = nullptr;
    QSystemTrayIcon* ticAmbiqaPlayer = nullptr;
    QMenu* pmnTray = nullptr;
    QAction* mitMusicaTocando = nullptr;
    QAction* mitMostrar = nullptr;
    QAction* mitSair = nullptr;

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void CriarComponentes();
    void Mostrar();
    void DefinirImagem(TImagemBotao* imagem, TEstadoImagem estado, TRelacaoImagem relacao);
    void TravarImagens();
    void imgProximaMusicaClick();
    void imgTrocarMusicaClick();
    void imgColetaneasClick();
    void imgAgendamentosClick();
    void imgConfiguracoesClick();
    static void GanchoAusente(const QString& nome);

    TGanchos ganchos;
    std::unique_ptr<TExecucaoPlayer> execucao;
    std::unique_ptr<TObjListaImagem> objListaImagem;
    bool ultimoStatus = false;
    bool statusMostrado = false;
    bool iconeBandejaAtivo = false;
};
