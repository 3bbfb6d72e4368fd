#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

enum class TMsgDlgBtn : int { mbYes, mbNo, mbOK, mbCancel };

// Shared look of the question and message windows: logo, purple centred text, buttons below.
class TfrmBaseMensagem : public QDialog {
    Q_OBJECT
public:
    explicit TfrmBaseMensagem(QWidget* owner, const QString& titulo);
    QLabel* lblMensagem = nullptr;

protected:
    void showEvent(QShowEvent* e) override;
    QString mensagemErro;
};

// The question window ("Sim" / "Não").
class TfrmDialog : public TfrmBaseMensagem {
    Q_OBJECT
public:
    explicit TfrmDialog(QWidget* owner = nullptr);
    void ExibirMensagem(const QString& mensagem, const QString& titulo);
    TMsgDlgBtn ObterResultado() const { return retorno; }

    // The whole calling pattern: create, show modally, answer, free.
    static TMsgDlgBtn Perguntar(const QString& mensagem, const QString& titulo, QWidget* owner = nullptr);

    QPushButton* btnSim = nullptr;
    QPushButton* btnNao = nullptr;

protected:
    void showEvent(QShowEvent* e) override;

private:
    QString nomeForm;
    // A window closed without an answer is a "no": a dismissed confirmation never cancels
    // a synchronization or logs the user out.
    TMsgDlgBtn retorno = TMsgDlgBtn::mbNo;
};

// The message window ("Ok").
class TfrmMensagem : public TfrmBaseMensagem {
    Q_OBJECT
public:
    explicit TfrmMensagem(QWidget* owner = nullptr);
    void ExibirMensagem(const QString& mensagem);
    static void Mostrar(const QString& mensagem, QWidget* owner = nullptr);

    QPushButton* btnOk = nullptr;
};
