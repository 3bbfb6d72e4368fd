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

// The "playing" animation: a few equaliser bars, animated while started.
class TAnimacaoTocando : public QWidget {
    Q_OBJECT
public:
    explicit TAnimacaoTocando(QWidget* parent = nullptr);
    void Iniciar();
    void Parar();
    bool Animando() const { return timer.isActive(); }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QTimer timer;
    int quadro = 0;
};

// The activity indicator shown while the interface is locked: a turning ring of dots.
class TIndicadorAtividade : public QWidget {
    Q_OBJECT
public:
    explicit TIndicadorAtividade(QWidget* parent = nullptr);
    void Iniciar();
    void Parar();
    bool Animando() const { return timer.isActive(); }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QTimer timer;
    int quadro = 0;
};
