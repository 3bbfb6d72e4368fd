// The download of one file through its signed address: the checked file in place, or no file; a
// cut transfer resumed from its piece; which failures count against the entry.

#include <chrono>
#include <thread>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFileInfo>

#include "AuxSinc.h"
#include "BDExcecoes.h"
#include "ExcecoesSinc.h"
#include "TObjBaixarMp3.h"
#include "TObjHashArquivo.h"
#include "TToken.h"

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

// A blob of text put straight into the storage (any size, bytes that a fault's body can carry),
// and where the player keeps it.
TDownload BlobDeTexto(TSincTeste& t, const QString& nome, qint64 tamanho) {
    const QString relativo = QStringLiteral("musicas/teste/") + nome;
    const QString arquivo = t.Servico().Pasta() + QStringLiteral("/blobs/") + relativo;
    QDir().mkpath(QFileInfo(arquivo).absolutePath());
    QFile f(arquivo);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCryptographicHash sha(QCryptographicHash::Sha1);
    QByteArray bloco;
    for (int i = 0; bloco.size() < 1024 * 1024; ++i)
        bloco += nome.toUtf8() + ' ' + QByteArray::number(i) + '\n';
    QByteArray pequeno;
    for (qint64 escritos = 0; escritos < tamanho;) {
        const QByteArray parte = bloco.left(int(std::min<qint64>(bloco.size(), tamanho - escritos)));
        f.write(parte);
        sha.addData(parte);
        if (tamanho <= 4 * 1024 * 1024)
            pequeno += parte;
        escritos += parte.size();
    }
    f.close();
    const QString destino = constPastaExe() + constNomePastaMusicas + NomePastaPlayer(t.Player()) +
                            QStringLiteral("COL00000001/") + nome;
    return {t.Servico().Url() + QStringLiteral("blob/") + relativo,
            QString::fromLatin1(sha.result().toHex().toUpper()), destino, pequeno};
}

QString PastaPedacos(const QString& caminho) {
    return QFileInfo(caminho).absolutePath() + QLatin1Char('/') + TObjBaixarMp3::constPastaTemporaria;
}

QStringList Temporarios(const QString& caminho) {
    return QDir(PastaPedacos(caminho)).entryList(QDir::Files | QDir::Hidden);
}

qint64 TamanhoDoPedaco(const QString& caminho) {
    const QStringList t = Temporarios(caminho);
    return t.size() == 1 ? QFileInfo(PastaPedacos(caminho) + QLatin1Char('/') + t[0]).size() : -1;
}

// The piece an earlier attempt would have left: the first bytes of a file of `total` bytes.
void Pedaco(const TDownload& d, const QByteArray& conteudo, qint64 total) {
    QDir().mkpath(PastaPedacos(d.caminho));
    TPastaPrograma::EscreverArquivo(PastaPedacos(d.caminho) + QLatin1Char('/') +
                                        QFileInfo(d.caminho).fileName() + QLatin1Char('.') +
                                        d.hash.toLower().left(16) + QLatin1Char('.') + QString::number(total),
                                    conteudo);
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

// Only the entry's own failures count; what the network, a proxy, the service or this computer
// does never does, and those end the queue's run.
TEST(BaixarMp3, ClassificacaoDasFalhas) {
    const struct {
        long status;
        TClasseFalha arquivo, servico;
    } statuses[] = {
        {404, TClasseFalha::cfPropria, TClasseFalha::cfPropria},
        {410, TClasseFalha::cfPropria, TClasseFalha::cfPropria},
        {400, TClasseFalha::cfSeguir, TClasseFalha::cfPropria},
        {416, TClasseFalha::cfSeguir, TClasseFalha::cfPropria},
        {401, TClasseFalha::cfParar, TClasseFalha::cfParar},
        {403, TClasseFalha::cfParar, TClasseFalha::cfParar},
        {407, TClasseFalha::cfParar, TClasseFalha::cfParar},
        {408, TClasseFalha::cfParar, TClasseFalha::cfParar},
        {429, TClasseFalha::cfParar, TClasseFalha::cfParar},
        {500, TClasseFalha::cfParar, TClasseFalha::cfParar},
        {502, TClasseFalha::cfParar, TClasseFalha::cfParar},
        {503, TClasseFalha::cfParar, TClasseFalha::cfParar},
        {504, TClasseFalha::cfParar, TClasseFalha::cfParar},
        {302, TClasseFalha::cfParar, TClasseFalha::cfParar}, // a captive portal's redirection
        {0, TClasseFalha::cfParar, TClasseFalha::cfParar},
        {201, TClasseFalha::cfSeguir, TClasseFalha::cfSeguir},
    };
    for (const auto& c : statuses) {
        EXPECT_EQ(TFalhaSinc::ClassificarStatusArquivo(c.status), c.arquivo) << c.status;
        EXPECT_EQ(TFalhaSinc::ClassificarStatusServico(int(c.status)), c.servico) << c.status;
    }

    const auto classe = [](const std::exception& e) { return TFalhaSinc::Classificar(e); };
    EXPECT_EQ(classe(EDownloadException("hash")), TClasseFalha::cfPropria);
    EXPECT_EQ(classe(ENomeArquivoRecusado("..")), TClasseFalha::cfPropria);
    EXPECT_EQ(classe(ERESTStatus("404 => {}", 404)), TClasseFalha::cfPropria);
    EXPECT_EQ(classe(ERESTStatus("429 => {}", 429)), TClasseFalha::cfParar);
    EXPECT_EQ(classe(EFalhaTransitoria("corte")), TClasseFalha::cfParar);
    EXPECT_EQ(classe(ERESTException("REST request failed: timeout")), TClasseFalha::cfParar);
    EXPECT_EQ(classe(ELoginException("invalid_grant")), TClasseFalha::cfParar);
    EXPECT_EQ(classe(ESQLiteNativeException("disk I/O error", 10)), TClasseFalha::cfParar);
    EXPECT_EQ(classe(ERespostaInesperada("HTTP 400")), TClasseFalha::cfSeguir);
    EXPECT_EQ(classe(std::runtime_error("?")), TClasseFalha::cfSeguir);
    EXPECT_TRUE(TFalhaSinc::Contada(EDownloadException("hash")));
    EXPECT_FALSE(TFalhaSinc::Contada(ERESTException("502")));
}

TEST(BaixarMp3, ExpiracaoLidaDaAssinatura) {
    const struct {
        const char* assinatura;
        qint64 esperado; // -1: none
    } casos[] = {
        {"?sr=musicas&se=1700000000&sp=r&sig=abc", 1700000000},
        {"sv=2020&se=2023-11-14T22%3A13%3A20Z&sig=x", 1700000000},
        {"?se=2023-11-14T22:13:20Z", 1700000000},
        {"?sr=musicas&sig=abc", -1},
        {"?se=amanhã&sig=abc", -1},
        {"", -1},
    };
    for (const auto& c : casos) {
        const auto r = TObjBaixarMp3::ExpiracaoAssinatura(QString::fromUtf8(c.assinatura));
        EXPECT_EQ(r.value_or(-1), c.esperado) << c.assinatura;
    }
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
            // Not the service's answer: a failure of the way there, never the file's.
            try {
                baixar.ObterSASToken(t.BD());
                ADD_FAILURE() << "accepted";
            } catch (const std::exception& e) {
                EXPECT_EQ(TFalhaSinc::Classificar(e), TClasseFalha::cfParar) << e.what();
            }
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
    {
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
        // One signature serves every file while it is valid.
        baixar.BaixarArquivo(d.link, d.hash, t.BD(), d.caminho);
        EXPECT_EQ(baixar.AssinaturasObtidas(), 1);
    }
    // The empty folder of the pieces goes with the downloader.
    EXPECT_FALSE(QFileInfo::exists(PastaPedacos(d.caminho)));
}

} // namespace

namespace {

// Each fault of the storage leaves no file at the final name (not even the one that was there
// before); a transfer cut on the way leaves its piece for the next attempt, nothing else does.
TEST(BaixarMp3, FalhasDoArmazenamentoNaoDeixamArquivoEDizemSeContam) {
    const struct {
        const char* nome;
        QJsonObject falha; // on the blob's path
        TClasseFalha classe;
        bool pedaco = false;
        bool pararServico = false;
    } casos[] = {
        {"corte", {{"tipo", "corte"}, {"bytes", 3000}}, TClasseFalha::cfParar, true},
        {"lento (parado)", {{"tipo", "lento"}, {"bytesPorSegundo", 2000}}, TClasseFalha::cfParar, true},
        {"hash", {{"tipo", "hash"}}, TClasseFalha::cfPropria},
        {"404", {{"tipo", "status"}, {"status", 404}}, TClasseFalha::cfPropria},
        {"410", {{"tipo", "status"}, {"status", 410}}, TClasseFalha::cfPropria},
        {"400", {{"tipo", "status"}, {"status", 400}}, TClasseFalha::cfSeguir},
        {"429", {{"tipo", "status"}, {"status", 429}}, TClasseFalha::cfParar},
        {"502 de um proxy",
         {{"tipo", "status"}, {"status", 502}, {"corpoTexto", "<html>Bad Gateway</html>"}},
         TClasseFalha::cfParar},
        {"503", {{"tipo", "status"}, {"status", 503}}, TClasseFalha::cfParar},
        {"504", {{"tipo", "status"}, {"status", 504}}, TClasseFalha::cfParar},
        {"sem resposta", {{"tipo", "atraso"}, {"atrasoMs", 4000}}, TClasseFalha::cfParar},
        {"sem conexão", {}, TClasseFalha::cfParar, false, true},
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
            EXPECT_EQ(TFalhaSinc::Classificar(e), c.classe) << e.what();
            if (c.falha.value("tipo") == "hash") {
                EXPECT_EQ(QString::fromUtf8(e.what()),
                          QStringLiteral("TObjBaixarArquivo.BaixarArquivo => Hash náo validado => ") +
                              d.caminho);
            }
            EXPECT_FALSE(QString::fromUtf8(e.what()).contains(QStringLiteral("sig="))) << e.what();
        }
        EXPECT_FALSE(QFileInfo::exists(d.caminho));
        EXPECT_EQ(Temporarios(d.caminho).size(), c.pedaco ? 1 : 0)
            << Temporarios(d.caminho).join(' ').toStdString();
    }
}

// The signature's request failing, whatever the service answered, is no file's fault: it stops the
// queue and leaves the file as it was; the next file asks again.
TEST(BaixarMp3, FalhaDaAssinaturaNaoTocaNoArquivoENaoConta) {
    TSincTeste t;
    const TDownload d = UmaMusica(t);
    QDir().mkpath(QFileInfo(d.caminho).absolutePath());
    TPastaPrograma::EscreverArquivo(d.caminho, "arquivo antigo");
    for (const int status : {500, 400, 404}) {
        SCOPED_TRACE(status);
        t.Servico().Falha({{"padrao", "sas/download"},
                           {"tipo", "status"},
                           {"status", status},
                           {"corpo", QJsonObject{{"message", "Assinatura indisponível"}}},
                           {"vezes", 1}});
        TObjBaixarMp3 baixar(TSincTipoDownload::tpMusica, nullptr);
        try {
            baixar.BaixarArquivo(d.link, d.hash, t.BD(), d.caminho);
            ADD_FAILURE() << "no failure";
        } catch (const std::exception& e) {
            EXPECT_EQ(TFalhaSinc::Classificar(e), TClasseFalha::cfParar) << e.what();
        }
        EXPECT_EQ(TPastaPrograma::LerArquivo(d.caminho), QByteArray("arquivo antigo"));
        // The next file asks again.
        baixar.BaixarArquivo(d.link, d.hash, t.BD(), d.caminho);
        EXPECT_EQ(TPastaPrograma::LerArquivo(d.caminho), d.bytes);
        TPastaPrograma::EscreverArquivo(d.caminho, "arquivo antigo");
    }
}

// A 403 is answered with one fresh signature: cured, the file arrives and nothing counts; not
// cured, it is the storage's refusal, not the file's.
TEST(BaixarMp3, AssinaturaRenovadaUmaVezNo403) {
    TSincTeste t;
    const TDownload d = UmaMusica(t);
    TObjBaixarMp3 baixar(TSincTipoDownload::tpMusica, nullptr);
    t.Servico().Falha(
        {{"padrao", "^/blob/"},
         {"tipo", "status"},
         {"status", 403},
         {"corpoTexto", "<?xml version=\"1.0\"?><Error><Code>AuthenticationFailed</Code></Error>"},
         {"vezes", 1}});
    baixar.BaixarArquivo(d.link, d.hash, t.BD(), d.caminho);
    EXPECT_EQ(TPastaPrograma::LerArquivo(d.caminho), d.bytes);
    EXPECT_EQ(baixar.AssinaturasObtidas(), 2);

    t.Servico().ValidadeAssinatura(-60); // every signature born expired
    TObjBaixarMp3 outro(TSincTipoDownload::tpMusica, nullptr);
    t.Servico().Trafego(true);
    try {
        outro.BaixarArquivo(d.link, d.hash, t.BD(), d.caminho);
        ADD_FAILURE() << "no failure";
    } catch (const std::exception& e) {
        EXPECT_EQ(TFalhaSinc::Classificar(e), TClasseFalha::cfParar) << e.what();
    }
    EXPECT_EQ(outro.AssinaturasObtidas(), 2);
    EXPECT_EQ(t.Servico().Trafego().Requisicoes(QStringLiteral("/blob/")), 2);
    EXPECT_FALSE(QFileInfo::exists(d.caminho));
}

// A large file cut halfway: the next attempt asks for the rest only, and the whole file is checked.
TEST(BaixarMp3, CorteNaMetadeRetomaSoORestante) {
    TSincTeste t;
    constexpr qint64 tamanho = 200LL * 1024 * 1024;
    const TDownload d = BlobDeTexto(t, QStringLiteral("grande.qbf"), tamanho);
    t.Servico().Falha({{"padrao", "^/blob/"}, {"tipo", "corte"}, {"bytes", tamanho / 2}, {"vezes", 1}});
    TObjBaixarMp3 baixar(TSincTipoDownload::tpMusica, nullptr);
    EXPECT_THROW(baixar.BaixarArquivo(d.link, d.hash, t.BD(), d.caminho), EFalhaTransitoria);
    const qint64 pedaco = TamanhoDoPedaco(d.caminho);
    EXPECT_GT(pedaco, tamanho / 4);
    EXPECT_LE(pedaco, tamanho / 2);
    EXPECT_FALSE(QFileInfo::exists(d.caminho));

    t.Servico().Trafego(true);
    baixar.BaixarArquivo(d.link, d.hash, t.BD(), d.caminho);
    EXPECT_TRUE(TObjHashArquivo::ValidarHash(d.caminho, d.hash));
    const auto trafego = t.Servico().Trafego();
    EXPECT_EQ(trafego.Requisicoes(QStringLiteral("/blob/")), 1);
    EXPECT_EQ(trafego.Bytes(QStringLiteral("/blob/")), tamanho - pedaco);
    EXPECT_TRUE(Temporarios(d.caminho).isEmpty());
}

// Answers to a resumed request that do not continue the same file start over from the first byte
// (or are refused): never a file that joins two versions.
TEST(BaixarMp3, RespostasRuinsAUmaRetomada) {
    constexpr qint64 tamanho = 64 * 1024, metade = 20 * 1024;
    const struct {
        const char* nome;
        bool comPedaco;
        bool pedacoDeOutraVersao;
        int status;         // of the injected answer (0: none, the storage answers)
        const char* faixa;  // its Content-Range: "{i}" the piece's size, "{f}" last byte, "{t}" size
        bool corpoInteiro;  // its body is the whole file (else the rest from the piece on)
        bool corpoComSobra; // more bytes than the range says
        bool aceito;        // the call ends with the file in place
        int requisicoes;    // to the storage
    } casos[] = {
        {"206 com outro tamanho total", true, false, 206, "bytes {i}-{F}/{T}", false, false, true, 2},
        {"Content-Range além do arquivo", true, false, 206, "bytes {i}-{T}/{t}", false, false, true, 2},
        {"206 que começa em outro lugar", true, false, 206, "bytes 0-{f}/{t}", true, false, true, 2},
        {"200 a um pedido de intervalo", true, false, 200, nullptr, true, false, true, 2},
        {"416", true, false, 416, "bytes */{t}", false, false, true, 2},
        {"corpo maior que o anunciado", true, false, 206, "bytes {i}-{f}/{t}", false, true, false, 1},
        {"pedaço de outra versão", true, true, 0, nullptr, false, false, true, 2},
        {"206 sem pedido de intervalo", false, false, 206, "bytes 0-{f}/{t}", true, false, false, 1},
        {"retomada certa", true, false, 0, nullptr, false, false, true, 1},
    };
    TSincTeste t;
    int n = 0;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        t.Servico().LimparFalhas();
        const TDownload d = BlobDeTexto(t, QStringLiteral("faixa%1.qbf").arg(++n), tamanho);
        if (c.comPedaco)
            Pedaco(d, c.pedacoDeOutraVersao ? QByteArray(metade, 'x') : d.bytes.left(metade), tamanho);
        if (c.status) {
            QJsonObject falha{{"padrao", "^/blob/"}, {"tipo", "status"}, {"status", c.status}, {"vezes", 1}};
            QByteArray corpo = c.corpoInteiro ? d.bytes : d.bytes.mid(c.comPedaco ? metade : 0);
            if (c.corpoComSobra)
                corpo += "sobra";
            if (c.status != 416)
                falha.insert("corpoTexto", QString::fromLatin1(corpo));
            if (c.faixa) {
                QString faixa = QString::fromLatin1(c.faixa);
                faixa.replace("{i}", QString::number(metade))
                    .replace("{f}", QString::number(tamanho - 1))
                    .replace("{t}", QString::number(tamanho))
                    .replace("{F}", QString::number(tamanho + 99))
                    .replace("{T}", QString::number(tamanho + 100));
                falha.insert("cabecalhos", QJsonObject{{"Content-Range", faixa}});
            }
            t.Servico().Falha(falha);
        }
        t.Servico().Trafego(true);
        TObjBaixarMp3 baixar(TSincTipoDownload::tpMusica, nullptr);
        try {
            baixar.BaixarArquivo(d.link, d.hash, t.BD(), d.caminho);
            EXPECT_TRUE(c.aceito);
            EXPECT_EQ(TPastaPrograma::LerArquivo(d.caminho), d.bytes);
        } catch (const std::exception& e) {
            EXPECT_FALSE(c.aceito) << e.what();
            EXPECT_EQ(TFalhaSinc::Classificar(e), TClasseFalha::cfParar) << e.what();
            EXPECT_FALSE(QFileInfo::exists(d.caminho));
        }
        EXPECT_TRUE(Temporarios(d.caminho).isEmpty()) << Temporarios(d.caminho).join(' ').toStdString();
        EXPECT_EQ(t.Servico().Trafego().Requisicoes(QStringLiteral("/blob/")), c.requisicoes);
    }
}

// Asked to end during a transfer: it stops at once, the final name stays empty, and what arrived
// is resumed by the next run.
TEST(BaixarMp3, TerminoDuranteATransferenciaGuardaOPedacoParaAProxima) {
    TSincTeste t;
    const TDownload d = BlobDeTexto(t, QStringLiteral("faixa.qbf"), 400 * 1024);
    t.Servico().Falha({{"padrao", "^/blob/"}, {"tipo", "lento"}, {"bytesPorSegundo", 100 * 1024}});
    TThreadFalsa thread;
    thread.aoProgresso = [&](int p) {
        if (p > 0 && p < 100)
            thread.terminar = true;
    };
    TObjBaixarMp3 baixar(TSincTipoDownload::tpMusica, &thread);
    EXPECT_THROW(baixar.BaixarArquivo(d.link, d.hash, t.BD(), d.caminho), EFalhaTransitoria);
    EXPECT_FALSE(QFileInfo::exists(d.caminho));
    const qint64 pedaco = TamanhoDoPedaco(d.caminho);
    EXPECT_GT(pedaco, 0);

    // The stand-in writes the cut transfer on until it sees the connection gone: its count stands
    // still before the next transfer is counted.
    qint64 antes = -1;
    for (int vez = 0; vez < 50; ++vez) {
        const qint64 agora = t.Servico().Trafego().Bytes(QStringLiteral("/blob/"));
        if (agora == antes)
            break;
        antes = agora;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    t.Servico().LimparFalhas();
    t.Servico().Trafego(true);
    TObjBaixarMp3 proxima(TSincTipoDownload::tpMusica, nullptr);
    proxima.BaixarArquivo(d.link, d.hash, t.BD(), d.caminho);
    EXPECT_EQ(TPastaPrograma::LerArquivo(d.caminho), d.bytes);
    EXPECT_EQ(t.Servico().Trafego().Bytes(QStringLiteral("/blob/")), d.bytes.size() - pedaco);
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
