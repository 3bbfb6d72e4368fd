#include "TInstanciaUnica.h"

#include <QCryptographicHash>
#include <QLocalSocket>

#include "Constantes.h"

TInstanciaUnica::TInstanciaUnica(QObject* parent) : QObject(parent) {}

TInstanciaUnica::~TInstanciaUnica() {
    Liberar();
}

void TInstanciaUnica::Liberar() {
    servidor.reset();
    if (trava)
        trava->unlock();
    trava.reset();
}

QString TInstanciaUnica::ArquivoTrava() {
    return constPastaExe() + QStringLiteral("Ambiqa.lock");
}

QString TInstanciaUnica::NomeServidor() {
    const QByteArray h = QCryptographicHash::hash(constPastaExe().toUtf8(), QCryptographicHash::Sha1).toHex();
    return QStringLiteral("AmbiqaPlayer-") + QString::fromLatin1(h.left(16));
}

bool TInstanciaUnica::Adquirir(int esperaMs) {
    trava = std::make_unique<QLockFile>(ArquivoTrava());
    // A copy that crashed leaves a stale lock: QLockFile recognises it by the dead process id.
    trava->setStaleLockTime(0);
    if (!trava->tryLock(esperaMs)) {
        const QLockFile::LockError erro = trava->error();
        trava.reset();
        if (erro == QLockFile::LockFailedError)
            return false; // another copy holds it
        // The lock file cannot be made (a full disk, a read-only folder): playing what is there
        // still beats not starting; a running copy is found through its server instead.
        if (PedirParaMostrar(500))
            return false;
        semTrava = erro == QLockFile::PermissionError
                       ? QStringLiteral("sem permissão para criar ") + ArquivoTrava()
                       : QStringLiteral("não foi possível criar ") + ArquivoTrava();
    }
    Escutar();
    return true;
}

void TInstanciaUnica::Escutar() {
    servidor = std::make_unique<QLocalServer>();
    QLocalServer::removeServer(NomeServidor());
    if (servidor->listen(NomeServidor())) {
        connect(servidor.get(), &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* s = servidor->nextPendingConnection()) {
                connect(s, &QLocalSocket::readyRead, this, [this, s] {
                    if (s->readAll().contains("mostrar"))
                        emit PedidoMostrar();
                    s->disconnectFromServer();
                });
                connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
}

bool TInstanciaUnica::PedirParaMostrar(int esperaMs) {
    QLocalSocket s;
    s.connectToServer(NomeServidor());
    if (!s.waitForConnected(esperaMs))
        return false;
    s.write(constPedidoMostrar);
    const bool ok = s.waitForBytesWritten(esperaMs);
    s.disconnectFromServer();
    return ok;
}
