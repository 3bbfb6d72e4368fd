// The download of one file through its signed address: the checked file in place, or no file.

#include <QElapsedTimer>
#include <QFileInfo>

#include "AuxSinc.h"
#include "ExcecoesSinc.h"
#include "TObjBaixarMp3.h"
#include "TObjHashArquivo.h"

namespace {

struct TDownload {
    QString link, hash, caminho;
    QByteArray bytes; // as stored at the service
};

// One track at the service (the only one listed) and the place it goes.
TDownload UmaMusica(TSincTeste& t, double segundos = 0.4) {
    const QJsonObject m = t.Coletanea(1, segundos)[0].toObject();
    const auto lista = TObjMusicaSincronizacao().LerListaSincronizacao(t.BD());
    EXPECT_EQ(lista->RecordCount(), 1);
    return {lista->Valor(0, "dcLinkDownload").AsString(), lista->Valor(0, "dcHash").AsString(),
            t.CaminhoMusica(m), t.Blob(m)};
}

QStringList Temporarios(const QString& caminho) {
    return QDir(QFileInfo(caminho).absolutePath())
        .entryList({QStringLiteral("*") + TObjBaixarMp3::constSufixoTemporario + QStringLiteral("*")},
                   QDir::Files);
}

TEST(BaixarMp3, PercentualSempreEntreZeroECem) {
    const struct {
        qint64 recebidos, total;
        int esperado;
    } casos[] = {{0, 0, 0},         {500, 0, 0},     {500, -1, 0},
                 {0, 1000, 0},      {499, 1000, 50}, {1000, 1000, 100},
                 {1500, 1000, 100}, {-10, 1000, 0},  {qint64(1) << 40, (qint64(1) << 40) + 1, 100}};
    for (const auto& c : casos)
        EXPECT_EQ(TObjBaixarMp3::Percentual(c.recebidos, c.total), c.esperado)
            << c.recebidos << "/" << c.total;
}

TEST(BaixarMp3, AssinaturaLidaComoTextoJson) {
    TSincTeste t;
    const struct {
        const char* corpo;
        const char* assinatura; // nullptr: refused
    } casos[] = {{"\"abc\"", "abc"},
                 {" \"?sr=musicas&sig=a\\u0026b\" ", "?sr=musicas&sig=a&b"},
                 {"abc", nullptr},
                 {"[\"abc\"]", nullptr},
                 {"\"a\",\"b\"", nullptr},
                 {"null", nullptr},
                 {"", nullptr}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.corpo);
        t.Servico().LimparFalhas();
        t.Servico().Falha(
            {{"padrao", "sas/download/1$"}, {"tipo", "status"}, {"status", 200}, {"corpoTexto", c.corpo}});
        TObjBaixarMp3 baixar(TSincTipoDownload::tpMusica, nullptr);
        if (c.assinatura) {
            baixar.ObterSASToken(t.BD());
            EXPECT_TRUE(baixar.SasGerado());
            EXPECT_EQ(baixar.SasToken(), QString::fromUtf8(c.assinatura));
        } else {
            EXPECT_THROW(baixar.ObterSASToken(t.BD()), Exception);
            EXPECT_FALSE(baixar.SasGerado());
        }
    }
}

TEST(BaixarMp3, ArquivoConferidoSubstituiOAnteriorEAvisaOProgresso) {
    TSincTeste t;
    const TDownload d = UmaMusica(t, 2.0);
    // A file already there, right or wrong, is downloaded again and replaced.
    QDir().mkpath(QFileInfo(d.caminho).absolutePath());
    TPastaPrograma::EscreverArquivo(d.caminho, "arquivo antigo");
    TThreadFalsa thread;
    TObjBaixarMp3 baixar(TSincTipoDownload::tpMusica, &thread);
    baixar.BaixarArquivo(d.link, d.hash, t.BD(), d.caminho);
    EXPECT_EQ(TObjHashArquivo::GerarHash(d.caminho), d.hash);
    EXPECT_EQ(TPastaPrograma::LerArquivo(d.caminho), d.bytes);
    EXPECT_TRUE(Temporarios(d.caminho).isEmpty());
    ASSERT_GE(thread.progressos.size(), 2u);
    EXPECT_EQ(thread.progressos.front(), 0);
    EXPECT_EQ(thread.progressos.back(), 100);
    for (int p : thread.progressos)
        EXPECT_TRUE(p >= 0 && p <= 100) << p;
    // The signature is asked once per downloader.
    baixar.BaixarArquivo(d.link, d.hash, t.BD(), d.caminho);
    EXPECT_TRUE(baixar.SasGerado());
}

} // namespace

namespace {

// Each fault of the storage leaves no file at the final name (not even the one that was there
// before) and no temporary piece; it counts as an attempt unless the storage was never reached.
TEST(BaixarMp3, FalhasNaoDeixamArquivoEDizemSeContam) {
    const struct {
        const char* nome;
        QJsonObject falha; // on the blob's path
        bool contada;
        bool pararServico = false;
    } casos[] = {
        {"corte", {{"tipo", "corte"}, {"bytes", 3000}}, true},
        {"hash", {{"tipo", "hash"}}, true},
        {"lento", {{"tipo", "lento"}, {"bytesPorSegundo", 2000}}, true},
        {"status 404", {{"tipo", "status"}, {"status", 404}}, true},
        {"status 503", {{"tipo", "status"}, {"status", 503}}, true},
        {"sem resposta", {{"tipo", "atraso"}, {"atrasoMs", 4000}}, false},
        {"sem conexão", {}, false, true},
    };
    // A transfer slower than 20 kB/s for a second fails (the track is 1 s of MP3, ~16 kB).
    TLimiteVelocidadeCurto limite(20000, 1);
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        TSincTeste t;
        const TDownload d = UmaMusica(t, 1.0);
        TObjBaixarMp3 baixar(TSincTipoDownload::tpMusica, nullptr);
        baixar.ObterSASToken(t.BD());
        if (c.pararServico)
            t.Servico().Parar();
        else {
            QJsonObject falha = c.falha;
            falha.insert("padrao", "^/blob/musicas/");
            t.Servico().Falha(falha);
        }
        // The hash fault is in the list's announced hash.
        const QString hash =
            c.falha.value("tipo") == "hash"
                ? TObjMusicaSincronizacao().LerListaSincronizacao(t.BD())->Valor(0, "dcHash").AsString()
                : d.hash;
        QDir().mkpath(QFileInfo(d.caminho).absolutePath());
        TPastaPrograma::EscreverArquivo(d.caminho, "arquivo antigo");
        try {
            baixar.BaixarArquivo(d.link, hash, t.BD(), d.caminho);
            ADD_FAILURE() << "no failure";
        } catch (const std::exception& e) {
            EXPECT_EQ(TFalhaSinc::Contada(e), c.contada) << e.what();
            if (c.falha.value("tipo") == "hash") {
                EXPECT_EQ(QString::fromUtf8(e.what()),
                          QStringLiteral("TObjBaixarArquivo.BaixarArquivo => Hash náo validado => ") +
                              d.caminho);
            }
            EXPECT_FALSE(QString::fromUtf8(e.what()).contains(QStringLiteral("sig="))) << e.what();
        }
        EXPECT_FALSE(QFileInfo::exists(d.caminho));
        EXPECT_TRUE(Temporarios(d.caminho).isEmpty()) << Temporarios(d.caminho).join(' ').toStdString();
    }
}

TEST(BaixarMp3, FalhaDaAssinaturaNaoTocaNoArquivo) {
    TSincTeste t;
    const TDownload d = UmaMusica(t);
    QDir().mkpath(QFileInfo(d.caminho).absolutePath());
    TPastaPrograma::EscreverArquivo(d.caminho, "arquivo antigo");
    t.Servico().Falha({{"padrao", "sas/download"}, {"tipo", "status"}, {"status", 500}, {"vezes", 1}});
    TObjBaixarMp3 baixar(TSincTipoDownload::tpMusica, nullptr);
    EXPECT_THROW(baixar.BaixarArquivo(d.link, d.hash, t.BD(), d.caminho), ERESTException);
    EXPECT_EQ(TPastaPrograma::LerArquivo(d.caminho), QByteArray("arquivo antigo"));
    // The next file asks again.
    baixar.BaixarArquivo(d.link, d.hash, t.BD(), d.caminho);
    EXPECT_EQ(TPastaPrograma::LerArquivo(d.caminho), d.bytes);
}

TEST(BaixarMp3, TerminoDuranteATransferenciaInterrompeSemArquivo) {
    TSincTeste t;
    const TDownload d = UmaMusica(t, 2.0);
    t.Servico().Falha({{"padrao", "^/blob/"}, {"tipo", "lento"}, {"bytesPorSegundo", 8000}});
    TThreadFalsa thread;
    thread.aoProgresso = [&](int) {
        if (thread.progressos.size() >= 2) // a notification during the transfer
            thread.terminar = true;
    };
    TObjBaixarMp3 baixar(TSincTipoDownload::tpMusica, &thread);
    try {
        baixar.BaixarArquivo(d.link, d.hash, t.BD(), d.caminho);
        ADD_FAILURE() << "no failure";
    } catch (const EFalhaTransitoria&) {
    }
    EXPECT_FALSE(QFileInfo::exists(d.caminho));
    EXPECT_TRUE(Temporarios(d.caminho).isEmpty());
}

// Asked to end just as the transfer ends: the bytes are still checked, and a wrong file never stays.
TEST(BaixarMp3, TerminoLogoAposATransferenciaAindaConfereOHash) {
    TSincTeste t;
    const TDownload d = UmaMusica(t);
    TThreadFalsa thread;
    thread.aoProgresso = [&](int p) {
        if (p == 100)
            thread.terminar = true;
    };
    TObjBaixarMp3 baixar(TSincTipoDownload::tpMusica, &thread);
    EXPECT_THROW(baixar.BaixarArquivo(d.link, QStringLiteral("0123456789ABCDEF0123456789ABCDEF01234567"),
                                      t.BD(), d.caminho),
                 EDownloadException);
    EXPECT_FALSE(QFileInfo::exists(d.caminho));
    thread.terminar = false;
    thread.aoProgresso = [&](int p) {
        if (p == 100)
            thread.terminar = true;
    };
    baixar.BaixarArquivo(d.link, d.hash, t.BD(), d.caminho);
    EXPECT_EQ(TObjHashArquivo::GerarHash(d.caminho), d.hash);
}

// Progress goes out by time, not by chunk: a transfer of several seconds sends a handful of
// notifications, never one per piece received.
TEST(BaixarMp3, ProgressoAvisadoPorTempo) {
    TSincTeste t;
    const TDownload d = UmaMusica(t, 3.0);
    const qint64 tamanho = d.bytes.size();
    t.Servico().Falha({{"padrao", "^/blob/"}, {"tipo", "lento"}, {"bytesPorSegundo", tamanho / 2}});
    TThreadFalsa thread;
    TObjBaixarMp3 baixar(TSincTipoDownload::tpMusica, &thread);
    baixar.ObterSASToken(t.BD());
    QElapsedTimer relogio;
    relogio.start();
    baixar.BaixarArquivo(d.link, d.hash, t.BD(), d.caminho);
    const qint64 ms = relogio.elapsed();
    const size_t n = thread.progressos.size();
    EXPECT_GE(n, 4u); // 0, some on the way, 100
    EXPECT_LE(n, size_t(ms / TObjBaixarMp3::constMsEntreProgressos + 3));
    EXPECT_TRUE(std::is_sorted(thread.progressos.begin(), thread.progressos.end()));
}

} // namespace
