/*
 * Shared helpers for the service tests: writing MP3 tone files, polling a request until its status
 * changes, reading files, SHA-1 in hex, unscrambling data and stripping quotes from a JSON string
 * body. ServicoComPlayer starts a test service in SetUp, creates one player and logs it in, and
 * then sends authenticated calls with that token. ColetaneaComMusicas builds a compilation from
 * generated tones imported through the service.
 */
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "AmbienteTeste.h"
#include "GeradorMP3.h"
#include "ImpressaoQt.h"
#include "ServicoTeste.h"
#include "TEmbaralhamentoQBF.h"

// A stereo MP3 tone written to a file, for imports.
inline void EscreverMp3(const QString& arquivo, double segundos, double frequencia) {
    // 44100 Hz, two channels; on an empty result the ASSERT returns before anything is written.
    const QByteArray mp3 = GerarMP3(segundos, 44100, 2, frequencia);
    ASSERT_FALSE(mp3.isEmpty());
    TPastaPrograma::EscreverArquivo(arquivo, mp3);
}

// Repeats a request while it answers 'status' (a token or signature still valid), at most
// limiteMs; the last answer. Expiry is shown by the answer changing, however slow the machine.
inline TRespostaHttp RepetirEnquanto(long status, const std::function<TRespostaHttp()>& pedido,
                                     int limiteMs = 30000) {
    // The first request is always sent, even with a limit of zero.
    QDeadlineTimer prazo(limiteMs);
    TRespostaHttp r = pedido();
    while (r.status == status && !prazo.hasExpired()) {
        // Waits 100 ms between tries; the returned answer may still carry the given status if the
        // deadline passed.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        r = pedido();
    }
    return r;
}

inline QByteArray LerTudo(const QString& arquivo) {
    QFile f(arquivo);
    // A file that cannot be opened reads as an empty array, the same as an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline QString Sha1(const QByteArray& dados) {
    // Upper-case hex, 40 characters.
    return QString::fromLatin1(QCryptographicHash::hash(dados, QCryptographicHash::Sha1).toHex().toUpper());
}

inline QByteArray Desembaralhar(QByteArray dados) {
    // Takes the data by value and scrambles that copy in place.
    TEmbaralhamentoQBF::Aplicar(reinterpret_cast<std::uint8_t*>(dados.data()), size_t(dados.size()));
    return dados;
}

// A JSON string body ("abc" in quotes) without its quotes.
inline QString SemAspas(const QByteArray& corpo) {
    // Only the outer quotes go, with no unescaping; a body that is not quoted or is shorter than
    // two bytes gives an empty string.
    return corpo.size() >= 2 && corpo.startsWith('"') && corpo.endsWith('"')
               ? QString::fromUtf8(corpo.mid(1, corpo.size() - 2))
               : QString();
}

// A running service with one player logged in.
class ServicoComPlayer : public ::testing::Test {
protected:
    // A failed assertion here ends the test before it runs; the access and refresh tokens come
    // from the login.
    void SetUp() override {
        servico = std::make_unique<TServicoTeste>(ArgumentosServico());
        ASSERT_FALSE(servico->Url().isEmpty());
        player = servico->CriarPlayer();
        const auto t = servico->Login(player.login, player.senha);
        ASSERT_EQ(t.status, 200);
        token = t.acesso;
        refresh = t.refresh;
    }
    virtual QStringList ArgumentosServico() const { return {}; }

    TRespostaHttp Api(const QString& metodo, const QString& caminho, const QByteArray& corpo = {}) {
        return servico->Api(metodo, caminho, token, corpo);
    }
    TRespostaHttp ApiJson(const QString& metodo, const QString& caminho, const QJsonValue& json) {
        return servico->Api(metodo, caminho, token,
                            json.isArray() ? QJsonDocument(json.toArray()).toJson(QJsonDocument::Compact)
                                           : QJsonDocument(json.toObject()).toJson(QJsonDocument::Compact));
    }
    QJsonObject Contadores() {
        // forcarEnvio is sent as the string "false", not as a JSON boolean.
        const auto r = ApiJson(QStringLiteral("PUT"), QStringLiteral("v1/cl/player/sincronizacao"),
                               QJsonObject{{QStringLiteral("versao"), QStringLiteral("1.0.0.1")},
                                           {QStringLiteral("forcarEnvio"), QStringLiteral("false")}});
        EXPECT_EQ(r.status, 200) << r.corpo.toStdString();
        return r.Objeto();
    }
    // A compilation with n short tones, each a different pitch.
    qint64 ColetaneaComMusicas(int n, QJsonArray* musicas = nullptr,
                               const QString& nome = QStringLiteral("Coletânea Teste")) {
        const qint64 col = servico->CriarColetanea(nome);
        QStringList arquivos;
        for (int i = 0; i < n; ++i) {
            // Names built from the compilation code and index stay unique in the folder; pitches
            // are 220, 440, 660 Hz and so on.
            arquivos << pasta.filePath(QStringLiteral("%1_%2.mp3").arg(col).arg(i));
            EscreverMp3(arquivos.last(), 0.5, 220.0 * (i + 1));
        }
        const QJsonArray m = servico->ImportarMp3(col, arquivos);
        EXPECT_EQ(m.size(), n);
        if (musicas)
            *musicas = m;
        return col;
    }

    // QTemporaryDir deletes the folder and the generated MP3s when the fixture is destroyed.
    QTemporaryDir pasta;
    std::unique_ptr<TServicoTeste> servico;
    TServicoTeste::TPlayerTeste player;
    QString token, refresh;
};
