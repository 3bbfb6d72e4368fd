// The yardstick of the start-up benchmark: a bare Qt Widgets window of the player's size, shown
// the same way, in a program that links Qt alone. Writes one line when the window is first
// painted, then quits.
#include <cstdio>

#include <QApplication>
#include <QTimer>
#include <QWidget>

namespace {
class TPrimeiraPintura : public QObject {
public:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (!pintada && e->type() == QEvent::Paint && o->isWidgetType() &&
            static_cast<QWidget*>(o)->isWindow()) {
            pintada = true;
            std::printf("pintada\n");
            std::fflush(stdout);
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return false;
    }

private:
    bool pintada = false;
};
} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    TPrimeiraPintura filtro;
    app.installEventFilter(&filtro);
    QWidget janela;
    janela.setWindowTitle(QStringLiteral("Ambiqa"));
    janela.setFixedSize(569, 318);
    janela.show();
    return app.exec();
}
