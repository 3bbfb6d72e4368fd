#pragma once

#include <memory>

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

// One running copy per program folder: a lock file in the folder, and a local server through
// which a second copy asks the first to show its window.
class TInstanciaUnica : public QObject {
    Q_OBJECT
public:
    explicit TInstanciaUnica(QObject* parent = nullptr);
    ~TInstanciaUnica() override;

    // True when this copy may run: it holds the lock, or the lock file cannot be made (a full
    // disk) and no running copy answers on the local server. esperaMs > 0: wait that long for a
    // copy that is ending (a restart) instead of giving up at once.
    bool Adquirir(int esperaMs = 0);
    // Why this copy runs without the lock file; empty when it holds it.
    const QString& SemTrava() const { return semTrava; }
    // Lets the folder go (lock file and local server) before the program ends.
    void Liberar();
    // Asks the running copy to show its window; false when it could not be reached.
    static bool PedirParaMostrar(int esperaMs = 2000);

    static QString NomeServidor();
    static QString ArquivoTrava();
    static inline const QByteArray constPedidoMostrar = QByteArrayLiteral("mostrar\n");

signals:
    void PedidoMostrar();

private:
    void Escutar();

    QString semTrava;
    std::unique_ptr<QLockFile> trava;
    std::unique_ptr<QLocalServer> servidor;
};
