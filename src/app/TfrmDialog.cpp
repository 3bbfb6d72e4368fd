/*
 * Builds the two modal message windows on a shared base. The base lays out the logo and a centred,
 * word-wrapped text label on a light background. At show time it copies the stored message into
 * that label and centres itself on the owner's visible window, so the text must be set before
 * exec. TfrmDialog adds "Sim" and "Não" buttons that record the answer, and TfrmMensagem adds one
 * "Ok" button. The static helpers create a window on the stack and run it; the one for questions
 * also returns the recorded answer.
 */
#include "TfrmDialog.h"

#include <QLabel>
#include <QPushButton>

#include "TObjListaImagem.h"

namespace {
constexpr int largura = 417, altura = 171;
}

TfrmBaseMensagem::TfrmBaseMensagem(QWidget* owner, const QString& titulo) : QDialog(owner) {
    setWindowTitle(titulo);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(largura, altura);
    setModal(true);
    // A light card, so that the purple text reads well on it.
    setObjectName(QStringLiteral("frmMensagemBase"));
    // Set on the dialog itself, the button rule reaches every QPushButton the subclasses add.
    setStyleSheet(QStringLiteral("QDialog#frmMensagemBase { background-color: #f4f5f7; }"
                                 "QPushButton { background-color: #2d333b; color: #ffffff; }"));

    auto* logo = new QLabel(this);
    logo->setObjectName(QStringLiteral("imgLogo"));
    logo->setGeometry(8, 8, 108, 53);
    logo->setPixmap(CarregarImagemRecurso(QStringLiteral("LogoAmbiqa")));

    lblMensagem = new QLabel(this);
    lblMensagem->setObjectName(QStringLiteral("lblMensagem"));
    // x = (417 - 363) / 2 = 27, which centres the label horizontally.
    lblMensagem->setGeometry((largura - 363) / 2, 58, 363, 67);
    lblMensagem->setAlignment(Qt::AlignCenter);
    lblMensagem->setWordWrap(true);
    QFont fonte(QStringLiteral("Tahoma"));
    fonte.setPointSize(8);
    lblMensagem->setFont(fonte);
    lblMensagem->setStyleSheet(QStringLiteral("color: #800080; background: transparent;"));
}

void TfrmBaseMensagem::showEvent(QShowEvent* e) {
    // "\r\n" in a message is a line break, shown as two centred lines.
    QString texto = mensagemErro;
    // Only the "\r\n" pair is replaced; a lone "\r" stays as it is.
    texto.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lblMensagem->setText(texto);
    if (QWidget* tela = parentWidget() ? parentWidget()->window() : nullptr; tela && tela->isVisible())
        move(tela->geometry().center() - rect().center());
    QDialog::showEvent(e);
}

TfrmDialog::TfrmDialog(QWidget* owner) : TfrmBaseMensagem(owner, QStringLiteral("Dialog")) {
    btnSim = new QPushButton(QStringLiteral("Sim"), this);
    btnSim->setObjectName(QStringLiteral("btnSim"));
    // 417 / 2 = 208, so "Sim" spans 118 to 198 and "Não" spans 218 to 298, 10 px either side of
    // the centre.
    btnSim->setGeometry(largura / 2 - 90, 132, 80, 27);
    btnNao = new QPushButton(QStringLiteral("Não"), this);
    btnNao->setObjectName(QStringLiteral("btnNao"));
    btnNao->setGeometry(largura / 2 + 10, 132, 80, 27);
    // The answer is stored before the window closes, so ObterResultado returns it once exec has
    // returned.
    connect(btnSim, &QPushButton::clicked, this, [this] {
        retorno = TMsgDlgBtn::mbYes;
        accept();
    });
    connect(btnNao, &QPushButton::clicked, this, [this] {
        retorno = TMsgDlgBtn::mbNo;
        reject();
    });
}

void TfrmDialog::ExibirMensagem(const QString& mensagem, const QString& titulo) {
    mensagemErro = mensagem;
    nomeForm = titulo;
}

void TfrmDialog::showEvent(QShowEvent* e) {
    // The title given to ExibirMensagem replaces "Dialog" only here, when the window shows.
    setWindowTitle(nomeForm);
    TfrmBaseMensagem::showEvent(e);
}

TMsgDlgBtn TfrmDialog::Perguntar(const QString& mensagem, const QString& titulo, QWidget* owner) {
    TfrmDialog frmDialog(owner);
    frmDialog.ExibirMensagem(mensagem, titulo);
    // The result of exec is not used; the stored answer is the outcome.
    frmDialog.exec();
    return frmDialog.ObterResultado();
}

TfrmMensagem::TfrmMensagem(QWidget* owner) : TfrmBaseMensagem(owner, QStringLiteral("Mensagem")) {
    lblMensagem->resize(363, 68);
    btnOk = new QPushButton(QStringLiteral("Ok"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    // (417 - 80) / 2 = 168 centres the single button.
    btnOk->setGeometry((largura - 80) / 2, 132, 80, 27);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
}

void TfrmMensagem::ExibirMensagem(const QString& mensagem) {
    mensagemErro = mensagem;
}

void TfrmMensagem::Mostrar(const QString& mensagem, QWidget* owner) {
    TfrmMensagem frmMensagem(owner);
    frmMensagem.ExibirMensagem(mensagem);
    frmMensagem.exec();
}
