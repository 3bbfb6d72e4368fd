#pragma once

// What the benchmarks that talk to the stand-in service share: the way out on a failure and the
// service itself on a free port, stopped with the benchmark.

#include <cstdio>
#include <cstdlib>

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>

[[noreturn]] inline void Falhar(const QString& texto) {
    std::fprintf(stderr, "%s\n", texto.toUtf8().constData());
    std::exit(1);
}

class TServicoBench {
public:
    explicit TServicoBench(const QString& pasta) {
        processo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        processo.start(QStringLiteral(AMBIQA_BIN_DIR "/ambiqa-service"),
                       {"serve", "--dir", pasta, "--listen", "127.0.0.1:0", "--stop-with-parent"});
        QDeadlineTimer prazo(60000);
        while (!processo.canReadLine() && !prazo.hasExpired() && processo.waitForReadyRead(1000)) {
        }
        base = QString::fromUtf8(processo.readLine()).trimmed();
        if (!base.startsWith(QLatin1String("http")))
            Falhar(QStringLiteral("o serviço não iniciou"));
    }
    ~TServicoBench() {
        processo.terminate();
        processo.waitForFinished(10000);
    }
    TServicoBench(const TServicoBench&) = delete;
    TServicoBench& operator=(const TServicoBench&) = delete;

    // An administration command through curl, as an operator would send it.
    QJsonObject Admin(const char* comando, const QJsonObject& args) {
        QProcess p;
        p.start(QStringLiteral("curl"),
                {"-s", "-X", "POST", "-H", "Content-Type: application/json", "--data-binary", "@-",
                 base + QStringLiteral("admin/") + QLatin1String(comando)});
        p.write(QJsonDocument(args).toJson());
        p.closeWriteChannel();
        p.waitForFinished(600000);
        const QJsonObject r = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
        if (r.contains(QStringLiteral("message")))
            Falhar(QStringLiteral("admin %1 => %2").arg(comando, r.value("message").toString()));
        return r;
    }

    QString base;

private:
    QProcess processo;
};
