#pragma once

// The download of a mandatory version announced at start when its installer is not here yet:
// a small window with the progress of the worker that downloads, checks and unpacks it. The
// window waits, the worker works: the main thread never blocks on the transfer.

#include <QDialog>

#include "TThrdLogin.h"

class QFrame;
class QLabel;
class QProgressBar;
class QTimer;
class TBDConexao;

class TfrmBaixarVersao : public QDialog {
    Q_OBJECT
public:
    explicit TfrmBaixarVersao(QWidget* parent = nullptr);

    // Records the mandatory version, shows the window until the worker ends; true when the
    // version is ready to switch to. False (the start goes on with the running version) when it
    // may not be installed here or the worker could not make it ready.
    static bool Executar(QWidget* pai, TBDConexao& gerenciadorBD, const TAtualizacaoLogin::TDados& dados);

    QLabel* lblBaixarVersao1 = nullptr;
    QFrame* pnlBaixar = nullptr;
    QLabel* lblBaixandoNovaVersao = nullptr;
    QProgressBar* pbrVersao = nullptr;
    QTimer* tmrAtualizacao = nullptr;

protected:
    void showEvent(QShowEvent* e) override;

private:
    void tmrAtualizacaoTimer();
    bool iniciado = false;
};
