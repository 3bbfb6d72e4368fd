/*
 * Shows a fixed modal window while a worker fetches a mandatory version. Executar checks that the
 * version is allowed, records it and runs the window. Showing it starts a 250 ms timer: the first
 * tick starts the worker, and every tick copies the worker's progress into the bar until the
 * worker stops running and the window closes. Success is judged afterwards by the ready version's
 * code, not by how the window closed.
 */
#include "TfrmBaixarVersao.h"

#include <algorithm>

#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include "TLogging.h"
#include "TObjAtualizacao.h"
#include "TObjTemAtualizacao.h"
#include "TThrdBaixarVersao.h"

TfrmBaixarVersao::TfrmBaixarVersao(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmBaixarVersao"));
    setWindowTitle(QStringLiteral("Baixar nova versão"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(426, 96);
    setModal(true);
    lblBaixarVersao1 = new QLabel(
        QStringLiteral("Uma nova versão foi disponiblizada, e sua atualização é obrigatória"), this);
    lblBaixarVersao1->setObjectName(QStringLiteral("lblBaixarVersao1"));
    lblBaixarVersao1->setGeometry(12, 12, 402, 20);
    pnlBaixar = new QFrame(this);
    pnlBaixar->setObjectName(QStringLiteral("pnlBaixar"));
    pnlBaixar->setFrameShape(QFrame::NoFrame);
    pnlBaixar->setGeometry(0, 48, 426, 48);
    lblBaixandoNovaVersao = new QLabel(QStringLiteral("Baixando nova versão:"), pnlBaixar);
    lblBaixandoNovaVersao->setObjectName(QStringLiteral("lblBaixandoNovaVersao"));
    lblBaixandoNovaVersao->setGeometry(12, 4, 402, 16);
    pbrVersao = new QProgressBar(pnlBaixar);
    pbrVersao->setObjectName(QStringLiteral("pbrVersao"));
    pbrVersao->setRange(0, 100);
    pbrVersao->setGeometry(12, 22, 402, 17);
    tmrAtualizacao = new QTimer(this);
    tmrAtualizacao->setInterval(250);
    connect(tmrAtualizacao, &QTimer::timeout, this, &TfrmBaixarVersao::tmrAtualizacaoTimer);
}

void TfrmBaixarVersao::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Started on show rather than in the constructor, so the first tick, and with it the worker,
    // comes only once the window is on screen.
    tmrAtualizacao->start();
}

void TfrmBaixarVersao::tmrAtualizacaoTimer() {
    // A slot: nothing may escape it.
    try {
        // The flag keeps later ticks, or a second showing, from starting the worker again.
        if (!iniciado) {
            iniciado = true;
            TThrdBaixarVersao::Iniciar();
        }
        // Negative progress shows as 0, so -1 gives an empty bar.
        pbrVersao->setValue(std::max(0, TObjTemAtualizacao::Progresso()));
        // Closes with accept whether or not the worker succeeded; Executar judges the result.
        if (!TThrdBaixarVersao::Rodando()) {
            tmrAtualizacao->stop();
            accept();
        }
    } catch (const std::exception& e) {
        oLog->GravarLog(e, QStringLiteral("TfrmBaixarVersao.tmrAtualizacaoTimer"));
        tmrAtualizacao->stop();
        reject();
    }
}

bool TfrmBaixarVersao::Executar(QWidget* pai, TBDConexao& bd, const TAtualizacaoLogin::TDados& dados) {
    // A version that may not be installed here returns false without ever showing the window.
    if (!TObjAtualizacao::Permitida(dados.codigoVersao, true))
        return false;
    TObjAtualizacao().InserirAtualizar(dados.codigoVersao, dados.codigoVersaoAtual, true, bd);
    TfrmBaixarVersao janela(pai);
    janela.exec();
    // A ready version whose code differs from the one requested falls through to the error log and
    // false.
    const auto pronta = TObjTemAtualizacao::Pronta();
    if (pronta && pronta->codigo == dados.codigoVersao)
        return true;
    oLog->GravarLog(
        TTipoLog::tlErro,
        QStringLiteral("TfrmBaixarVersao.Executar => Versão obrigatória não pôde ser baixada; o player "
                       "segue com a versão em uso"),
        {QString::number(dados.codigoVersao)});
    return false;
}
