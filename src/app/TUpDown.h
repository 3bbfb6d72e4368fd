#pragma once

#include <functional>

#include <QWidget>

class QLineEdit;
class QToolButton;

// Two small arrow buttons that step a number shown in an associated edit. Every step asks
// aoMudar with the new value first (even one outside the range); the position moves only when it
// answers true and the value lies within the range.
class TUpDown : public QWidget {
    Q_OBJECT
public:
    explicit TUpDown(QWidget* parent = nullptr);

    void Associar(QLineEdit* edit);
    void DefinirFaixa(int minimo, int maximo);
    // Kept within the range; the edit shows it. Asks nothing.
    void DefinirPosicao(int posicao);
    int Posicao() const { return posicao; }
    int Minimo() const { return minimo; }
    int Maximo() const { return maximo; }
    // One click of an arrow (+1 or -1).
    void Passo(int delta);

    std::function<bool(int novo)> aoMudar;
    QToolButton* btnAcima = nullptr;
    QToolButton* btnAbaixo = nullptr;

protected:
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    QLineEdit* edit = nullptr;
    int minimo = 0;
    int maximo = 100;
    int posicao = 0;
};
