/*
 * A spin control made of two arrow buttons over one stored position. Clicks go through Passo,
 * which consults aoMudar and the range. DefinirPosicao and DefinirFaixa clamp instead and ask
 * nothing. Whenever the position is set, the associated edit's text is rewritten.
 */
#include "TUpDown.h"

#include <algorithm>

#include <QEvent>
#include <QLineEdit>
#include <QToolButton>

TUpDown::TUpDown(QWidget* parent) : QWidget(parent) {
    btnAcima = new QToolButton(this);
    btnAcima->setObjectName(QStringLiteral("btnAcima"));
    btnAcima->setArrowType(Qt::UpArrow);
    // Holding a button sends repeated clicks, one Passo each.
    btnAcima->setAutoRepeat(true);
    btnAbaixo = new QToolButton(this);
    btnAbaixo->setObjectName(QStringLiteral("btnAbaixo"));
    btnAbaixo->setArrowType(Qt::DownArrow);
    btnAbaixo->setAutoRepeat(true);
    connect(btnAcima, &QToolButton::clicked, this, [this] { Passo(1); });
    connect(btnAbaixo, &QToolButton::clicked, this, [this] { Passo(-1); });
    resize(17, 21);
}

void TUpDown::Associar(QLineEdit* e) {
    edit = e;
    // The edit shows the current position at once.
    DefinirPosicao(posicao);
}

void TUpDown::DefinirFaixa(int pMinimo, int pMaximo) {
    minimo = pMinimo;
    // An inverted range collapses to its minimum; e.g. (10, 5) becomes 10..10 and the position is
    // clamped to 10.
    maximo = std::max(pMinimo, pMaximo);
    DefinirPosicao(posicao);
}

void TUpDown::DefinirPosicao(int p) {
    posicao = std::clamp(p, minimo, maximo);
    if (edit)
        edit->setText(QString::number(posicao));
}

void TUpDown::Passo(int delta) {
    if (!isEnabled())
        return;
    const int novo = posicao + delta;
    if (aoMudar && !aoMudar(novo))
        return;
    // The range is checked after aoMudar: at 100 in 0..100, an up click still asks aoMudar(101)
    // and then does nothing.
    if (novo < minimo || novo > maximo)
        return;
    posicao = novo;
    if (edit)
        edit->setText(QString::number(posicao));
}

void TUpDown::resizeEvent(QResizeEvent* e) {
    // Odd heights give the extra pixel to the lower button: 21 gives 10 and 11.
    const int metade = height() / 2;
    btnAcima->setGeometry(0, 0, width(), metade);
    btnAbaixo->setGeometry(0, metade, width(), height() - metade);
    QWidget::resizeEvent(e);
}

void TUpDown::changeEvent(QEvent* e) {
    if (e->type() == QEvent::EnabledChange) {
        btnAcima->setEnabled(isEnabled());
        btnAbaixo->setEnabled(isEnabled());
    }
    QWidget::changeEvent(e);
}
