// ambiqa-service: the local stand-in of the remote service.
//   serve --dir DIR [--listen HOST:PORT] [--tls CERT KEY] [--token-lifetime S] [--verbose]
//   [--stop-with-parent] admin --dir DIR COMMAND [JSON | -] demo  --dir DIR [--tracks N (1..20000)]
//   [--seconds MIN MAX]
#include <csignal>
#include <cstdio>
#include <iostream>
#include <thread>

#include <pthread.h>
#include <sys/prctl.h>

#include <QFile>
#include <QJsonDocument>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include "TDemoServico.h"
#include "TErroServico.h"
#include "TEstadoServico.h"
#include "TJsonEntrada.h"
#include "TServidorServico.h"

namespace {
// Prints the usage to stderr; the returned 2 becomes the exit status for every invalid command
// line.
int Uso() {
    std::fputs("uso:\n"
               "  ambiqa-service serve --dir DIR [--listen 127.0.0.1:PORTA] [--tls CERT CHAVE] "
               "[--token-lifetime SEGUNDOS]\n"
               "                       [--verbose] [--stop-with-parent]\n"
               "  ambiqa-service admin --dir DIR COMANDO [JSON | -]\n"
               "  ambiqa-service demo --dir DIR [--tracks N (1..20000)] [--seconds MIN MAX]\n",
               stderr);
    return 2;
}

void Erro(const QString& msg) {
    std::fprintf(stderr, "ambiqa-service: %s\n", msg.toUtf8().constData());
}

int Servir(const QString& pasta, const QStringList& args) {
    QString host = QStringLiteral("127.0.0.1"), certificado, chave;
    int porta = 8080;
    bool verboso = false;
    // -1 marks an absent --token-lifetime. Only a value of 0 or more is written to the config, and
    // a non-numeric value reads as 0.
    qint64 validadeToken = -1;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--listen") && i + 1 < args.size()) {
            const QString v = args[++i];
            // Splitting at the last colon keeps IPv6 hosts whole: [::1]:8080 gives port 8080 and
            // host ::1 once the brackets are dropped.
            const int p = v.lastIndexOf(QLatin1Char(':'));
            bool ok = false;
            porta = v.mid(p + 1).toInt(&ok);
            // p <= 0 rejects a value with no colon or with an empty host; port 0 is accepted and
            // lets Vincular pick a free port.
            if (p <= 0 || !ok || porta < 0 || porta > 65535)
                return Uso();
            host = v.left(p);
            if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
                host = host.mid(1, host.size() - 2);
        } else if (a == QLatin1String("--tls") && i + 2 < args.size()) {
            certificado = args[++i];
            chave = args[++i];
        } else if (a == QLatin1String("--token-lifetime") && i + 1 < args.size())
            validadeToken = args[++i].toLongLong();
        else if (a == QLatin1String("--verbose"))
            verboso = true;
        else if (a == QLatin1String("--stop-with-parent"))
            prctl(PR_SET_PDEATHSIG, SIGTERM);
        else
            return Uso();
    }
    // SIGINT/SIGTERM are taken by a thread of their own, which stops the server cleanly.
    sigset_t sinais;
    sigemptyset(&sinais);
    sigaddset(&sinais, SIGINT);
    sigaddset(&sinais, SIGTERM);
    // The mask is set before the server and the watcher thread start, so every thread inherits it
    // and the two signals reach only sigwait.
    pthread_sigmask(SIG_BLOCK, &sinais, nullptr);

    TEstadoServico estado(pasta);
    if (validadeToken >= 0)
        estado.contexto.DefinirConfig(QStringLiteral("validadeTokenSegundos"),
                                      QString::number(validadeToken));
    TServidorServico servidor(estado, certificado, chave);
    servidor.DefinirVerboso(verboso);
    // A result of 0 or less means binding failed.
    const int escolhida = servidor.Vincular(host, porta);
    if (escolhida <= 0) {
        Erro(QStringLiteral("não foi possível escutar em %1:%2").arg(host).arg(porta));
        return 1;
    }
    // A host that contains a colon is IPv6 and is bracketed again inside the printed address.
    const QString hostUrl =
        host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    const QString base = QStringLiteral("%1://%2:%3/")
                             .arg(servidor.Tls() ? QStringLiteral("https") : QStringLiteral("http"), hostUrl)
                             .arg(escolhida);
    // The first line is the address: tests and scripts read it.
    std::printf("%s\n", base.toUtf8().constData());
    std::printf("API: %sapi/\nBlob: %sblob/\nAdmin: %sadmin/ (somente local)\nPasta: %s\n",
                base.toUtf8().constData(), base.toUtf8().constData(), base.toUtf8().constData(),
                pasta.toUtf8().constData());
    std::fflush(stdout);

    // The watcher waits in sigwait and stops the server on the first SIGINT or SIGTERM. It
    // captures servidor by reference, so the join below must come before servidor is destroyed.
    std::thread vigia([&] {
        int sinal = 0;
        sigwait(&sinais, &sinal);
        servidor.Parar();
    });
    servidor.Servir();
    // Wake the watcher if the server ended by itself.
    pthread_kill(vigia.native_handle(), SIGTERM);
    vigia.join();
    return 0;
}

int Administrar(const QString& pasta, const QStringList& args) {
    // Takes one command and at most one JSON argument; with no JSON argument the command gets an
    // empty object.
    if (args.isEmpty() || args.size() > 2)
        return Uso();
    QByteArray json = args.size() == 2 ? args[1].toUtf8() : QByteArray("{}");
    // An argument of - makes the JSON be read from standard input instead.
    if (json == "-") {
        QFile entrada;
        if (!entrada.open(stdin, QIODevice::ReadOnly))
            return Uso();
        json = entrada.readAll();
    }
    TEstadoServico estado(pasta);
    // Each admin call builds its own state on the folder and prints the result as indented JSON;
    // an exception thrown here reaches main and gives exit status 1.
    const QJsonObject r = estado.Admin(args[0], TJsonEntrada::Objeto(json));
    std::printf("%s", QJsonDocument(r).toJson(QJsonDocument::Indented).constData());
    return 0;
}

int Demo(const QString& pasta, const QStringList& args) {
    int faixas = TDemoServico::TOpcoes{}.faixas;
    double minimo = -1, maximo = -1;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--tracks") && i + 1 < args.size()) {
            bool ok = false;
            faixas = args[++i].toInt(&ok);
            if (!ok || faixas < 1 || faixas > TDemoServico::constMaximoFaixas)
                return Uso();
        } else if (args[i] == QLatin1String("--seconds") && i + 2 < args.size()) {
            // --seconds raises MIN to at least 1 and MAX to at least MIN: --seconds 0.5 0.2 gives
            // 1 and 1, and non-numbers read as 0, which also becomes 1.
            minimo = std::max(1.0, args[++i].toDouble());
            maximo = std::max(minimo, args[++i].toDouble());
        } else
            return Uso();
    }
    TDemoServico::TOpcoes op = TDemoServico::OpcoesPadrao(faixas);
    // minimo stays -1 without --seconds, so the durations from OpcoesPadrao are kept.
    if (minimo > 0) {
        op.segundosMinimo = minimo;
        op.segundosMaximo = maximo;
    }
    TEstadoServico estado(pasta);
    std::printf("Gerando o catálogo de demonstração em %s (%d faixas) ...\n", pasta.toUtf8().constData(),
                faixas);
    std::fflush(stdout);
    TDemoServico::Semear(estado, op, [](const QString& linha) {
        std::printf("%s\n", linha.toUtf8().constData());
        std::fflush(stdout);
    });
    std::printf("Pronto. Login \"demo\", senha \"demo\".\n");
    return 0;
}
} // namespace

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    // The command comes first and --dir DIR must follow it directly; everything after that goes to
    // the command.
    if (args.size() < 3 || args[1] != QLatin1String("--dir"))
        return Uso();
    const QString comando = args[0], pasta = args[2];
    const QStringList resto = args.mid(3);
    try {
        if (comando == QLatin1String("serve"))
            return Servir(pasta, resto);
        if (comando == QLatin1String("admin"))
            return Administrar(pasta, resto);
        if (comando == QLatin1String("demo"))
            return Demo(pasta, resto);
    } catch (const TErroServico& e) {
        // A TErroServico is printed as its status followed by its message, and the process exits
        // with status 1.
        Erro(QStringLiteral("%1 %2").arg(e.Status()).arg(e.Mensagem()));
        return 1;
    } catch (const std::exception& e) {
        Erro(QString::fromUtf8(e.what()));
        return 1;
    }
    // An unknown command falls through to the usage.
    return Uso();
}
