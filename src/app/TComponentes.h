#pragma once

#include <QLabel>
#include <QTimer>
#include <QWidget>

// A picture that acts as a button: clicks, and mouse enter/leave for the hover pictures.
class TImagemBotao : public QLabel {
    Q_OBJECT
public:
    explicit TImagemBotao(QWidget* parent = nullptr);
    // Shows the picture scaled to the control's size (nullptr clears it).
    void MostrarImagem(const QPixmap* imagem);

signals:
    void Clicado();
    void MouseEntrou();
    void MouseSaiu();

protected:
    void mouseReleaseEvent(QMouseEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
};

// A small drawn animation: the frame advances on a timer while it is started.
class TAnimacao : public QWidget {
    Q_OBJECT
public:
    TAnimacao(int intervaloMs, QWidget* parent);
    virtual void Iniciar();
    virtual void Parar();
    bool Animando() const { return timer.isActive(); }

protected:
    int quadro = 0;

private:
    QTimer timer;
};

// The "playing" animation: a few equaliser bars.
class TAnimacaoTocando : public TAnimacao {
    Q_OBJECT
public:
    explicit TAnimacaoTocando(QWidget* parent = nullptr) : TAnimacao(120, parent) {}

protected:
    void paintEvent(QPaintEvent* e) override;
};

// The activity indicator shown while the interface is locked: a turning ring of dots, visible
// only while it turns.
class TIndicadorAtividade : public TAnimacao {
    Q_OBJECT
public:
    explicit TIndicadorAtividade(QWidget* parent = nullptr) : TAnimacao(90, parent) {}
    void Iniciar() override;
    void Parar() override;

protected:
    void paintEvent(QPaintEvent* e) override;
};
