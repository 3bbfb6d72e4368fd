/*
 * Implements the picture button and the two timer-driven drawings. TImagemBotao turns a
 * left-button release inside its area into Clicado and turns hover enter and leave into signals,
 * each time still passing the event on to QLabel. TAnimacao advances the frame counter quadro on
 * its timer and asks for a repaint. Each subclass reads that counter in its paintEvent:
 * TAnimacaoTocando as bar heights, TIndicadorAtividade as the brightest dot. The indicator also
 * shows itself on Iniciar and hides itself on Parar.
 */
#include "TComponentes.h"

#include <cmath>

#include <QMouseEvent>
#include <QPainter>

TImagemBotao::TImagemBotao(QWidget* parent) : QLabel(parent) {
    setScaledContents(true);
    setAttribute(Qt::WA_Hover);
}

void TImagemBotao::MostrarImagem(const QPixmap* imagem) {
    if (imagem)
        setPixmap(*imagem);
    else
        clear();
}

void TImagemBotao::mouseReleaseEvent(QMouseEvent* e) {
    // A press dragged off the label before release, a button other than the left one, or a
    // disabled label emits nothing.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && isEnabled())
        emit Clicado();
    QLabel::mouseReleaseEvent(e);
}

void TImagemBotao::enterEvent(QEnterEvent* e) {
    emit MouseEntrou();
    QLabel::enterEvent(e);
}

void TImagemBotao::leaveEvent(QEvent* e) {
    emit MouseSaiu();
    QLabel::leaveEvent(e);
}

TAnimacao::TAnimacao(int intervaloMs, QWidget* parent) : QWidget(parent) {
    timer.setInterval(intervaloMs);
    connect(&timer, &QTimer::timeout, this, [this] {
        quadro = (quadro + 1) % 1200; // a multiple of every period drawn, and never overflows
        update();
    });
}

void TAnimacao::Iniciar() {
    if (!timer.isActive())
        timer.start();
}

void TAnimacao::Parar() {
    timer.stop();
}

void TAnimacaoTocando::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    constexpr int barras = 5;
    // The width is cut into 2·5−1 = 9 equal slots. Bars take the even slots 0, 2, 4, 6 and 8, and
    // the gaps take the odd ones: for a width of 90 each slot is 10 px, and bar i starts at x =
    // 20·i.
    const double largura = width() / double(barras * 2 - 1);
    for (int i = 0; i < barras; ++i) {
        // Each bar moves on its own phase, so the bars never line up.
        const double fase = quadro * 0.55 + i * 1.7;
        // A stopped animation leaves every bar at a quarter of the height; while animating the
        // level runs from 0.25 to 1.0.
        const double nivel = Animando() ? 0.25 + 0.75 * std::abs(std::sin(fase)) : 0.25;
        const double h = height() * nivel;
        p.fillRect(QRectF(i * 2 * largura, height() - h, largura, h), QColor(0x2f, 0x9e, 0x8f));
    }
}

void TIndicadorAtividade::Iniciar() {
    TAnimacao::Iniciar();
    show();
}

void TIndicadorAtividade::Parar() {
    TAnimacao::Parar();
    hide();
}

void TIndicadorAtividade::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centro(width() / 2.0, height() / 2.0);
    // The 3 px margin leaves room for the dots' 2.5 px radius, so dots at the edge are not
    // clipped.
    const double raio = std::min(width(), height()) / 2.0 - 3;
    for (int i = 0; i < 12; ++i) {
        const double angulo = i * M_PI / 6;
        // The dot whose index equals quadro mod 12 has age 0 and is opaque, and older dots fade.
        // With quadro = 5, dot 5 has alpha 1, dot 4 has 12/13 and dot 6 has 2/13. The +12 keeps
        // the operand non-negative, and since 1200 is a multiple of 12 the wrap of quadro causes
        // no jump.
        const int idade = (quadro - i + 12) % 12;
        QColor cor(0x2f, 0x9e, 0x8f);
        cor.setAlphaF(1.0 - idade / 13.0);
        p.setBrush(cor);
        p.setPen(Qt::NoPen);
        p.drawEllipse(centro + QPointF(raio * std::cos(angulo), raio * std::sin(angulo)), 2.5, 2.5);
    }
}
