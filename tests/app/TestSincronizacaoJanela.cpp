// The player from a fresh program folder against the stand-in service's demo catalogue: logged in
// through the login window, the main window with the real synchronization runs and the real audio
// layer (SDL's disk driver writes the mix to a file).

#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>

#include "ApiTeste.h"
#include "Constantes.h"
#include "MarcaLog.h"
#include "TAudio.h"
#include "TGanchosPrograma.h"
#include "TGravadorAtividade.h"
#include "TObjHashArquivo.h"
#include "TObjSessao.h"
#include "TThrdSincArquivos.h"
#include "TfrmLogin.h"
#include "TfrmQBPlayer.h"
#include "VariavelTeste.h"

namespace {

bool Esperar(const std::function<bool()>& condicao, int ms = 120000) {
    QDeadlineTimer prazo(ms);
    while (!condicao() && !prazo.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condicao();
}

// The engine, noting the synchronization's calls in the order they reach it.
class TExecucaoAnotada : public TExecucaoPlayer {
public:
    using TExecucaoPlayer::TExecucaoPlayer;
    QStringList chamadas;
    int terminadas = 0;

    void TravarUI() override {
        Anotar("TravarUI", [this] { TExecucaoPlayer::TravarUI(); });
    }
    void DestravarUI() override {
        Anotar("DestravarUI", [this] { TExecucaoPlayer::DestravarUI(); });
    }
    void AtualizarIcone() override {
        Anotar("AtualizarIcone", [this] { TExecucaoPlayer::AtualizarIcone(); });
    }
    void IniciarDownload() override {
        Anotar("IniciarDownload", [this] { TExecucaoPlayer::IniciarDownload(); });
    }
    void FinalizarDownload() override {
        Anotar("FinalizarDownload", [this] { TExecucaoPlayer::FinalizarDownload(); });
    }
    void SolicitarAtualizacaoListaAudios() override {
        Anotar("SolicitarAtualizacaoListaAudios",
               [this] { TExecucaoPlayer::SolicitarAtualizacaoListaAudios(); });
    }
    void objThrdSincronizacaoTerminate(quint64 numero, bool precisa) override {
        if (ObjThrdSincronizacao() && ObjThrdSincronizacao()->NumeroExecucao() == numero) {
            chamadas << QStringLiteral("Terminou");
            ++terminadas;
        }
        TExecucaoPlayer::objThrdSincronizacaoTerminate(numero, precisa);
    }

private:
    void Anotar(const char* nome, const std::function<void()>& base) {
        // Repeats in a row say nothing about the order.
        if (chamadas.isEmpty() || chamadas.last() != QLatin1String(nome))
            chamadas << QString::fromLatin1(nome);
        base();
    }
};

// The main window over that engine.
class TJanelaAnotada : public TfrmQBPlayer {
public:
    explicit TJanelaAnotada(TfrmQBPlayer::TGanchos g)
        : TfrmQBPlayer(std::make_unique<TExecucaoAnotada>(g.execucao), g),
          chamadas(static_cast<TExecucaoAnotada&>(Execucao()).chamadas),
          terminadas(static_cast<TExecucaoAnotada&>(Execucao()).terminadas) {}
    QStringList& chamadas;
    int& terminadas;
};

int Valor(TBDConexao& bd, const QString& sql) {
    return bd.ObterValor(TFDQuery(sql)).AsInteger();
}

TEST(SincronizacaoJanela, DoZeroTravaBaixaConfereDestravaETocaEReportaAsTocadas) {
    QTemporaryDir dir;
    const QString demo = dir.filePath("demo");
    ASSERT_TRUE(TServicoTeste::SemearDemo(demo, {"--tracks", "4", "--seconds", "2", "3"}));
    TServicoTeste servico(demo, {});
    TPastaPrograma pasta;
    TParametrosTeste parametros(servico.UrlApi(), QStringLiteral("IntervaloSincronizacao=10\n"));
    TBancoTeste::ReiniciarEstadoCriptografia();
    LiberarSessaoCompartilhada();
    TGravadorAtividade gravador;
    TMarcaLog marca;

    const QString saida = dir.filePath("mistura.raw");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", saida.toLocal8Bit().constData(), 1);
    TAudio::Finalizar();
    ASSERT_TRUE(TAudio::Inicializar(-1, 44100)) << TAudio::CodigoErro();

    {
        TVariavel usuario("AMBIQA_USUARIO", "demo"), senha("AMBIQA_SENHA", "demo");
        TfrmLogin login;
        login.show();
        ASSERT_TRUE(Esperar([&] { return !login.isVisible(); }));
    }
    ASSERT_GT(CodigoPlayerSessao(), 0);

    TfrmQBPlayer::TGanchos ganchos = TGanchosPrograma::Janela();
    ganchos.mostrarLogin = [](TfrmQBPlayer&) { return false; };
    auto janela = std::make_unique<TJanelaAnotada>(std::move(ganchos));
    janela->show();

    // The first run: locked while the catalogue arrives, unlocked before the downloads.
    ASSERT_TRUE(Esperar([&] { return janela->terminadas >= 1; })) << janela->chamadas.join(' ').toStdString();
    const QStringList primeira = janela->chamadas.mid(0, janela->chamadas.indexOf("Terminou") + 1);
    EXPECT_EQ(primeira, (QStringList{"TravarUI", "AtualizarIcone", "TravarUI", "AtualizarIcone",
                                     "DestravarUI", "IniciarDownload", "SolicitarAtualizacaoListaAudios",
                                     "FinalizarDownload", "Terminou"}))
        << primeira.join(' ').toStdString();
    EXPECT_FALSE(janela->Travado());
    // The run's end worked out the offline horizon: nothing left to fetch.
    ASSERT_TRUE(janela->Execucao().Horizonte().Ultimo().has_value());
    EXPECT_EQ(janela->Execucao().Horizonte().Ultimo()->musicasNaFila, 0);
    EXPECT_EQ(janela->Execucao().Horizonte().Ultimo()->musicasFaltando, 0);

    // Every file in place with the listed hash.
    TBDConexao bd;
    const auto linhas = bd.ObterMMTable(TFDQuery("select cd_tipo_download, nm_arquivo_relativo, dc_hash, "
                                                 "id_concluido from tb_download_sinc"));
    EXPECT_EQ(linhas->RecordCount(), 4 + 5);
    for (const TBDLinha& l : *linhas) {
        const QString arquivo =
            constPastaExe() +
            (l["cd_tipo_download"].AsInteger() == 1 ? constNomePastaMusicas : constNomePastaSpots) +
            constNomePastaPlayer() + CaminhoRelativoParaLocal(l["nm_arquivo_relativo"].AsString());
        EXPECT_EQ(l["id_concluido"].AsInteger(), 1) << arquivo.toStdString();
        EXPECT_TRUE(TObjHashArquivo::ValidarHash(arquivo, l["dc_hash"].AsString())) << arquivo.toStdString();
    }

    // Music plays, a spot after every second song, and the next runs report the plays.
    const auto tocadas = [&](int tipo) {
        return int(marca.Com(QStringLiteral("TObjAtividadeExec.Registrar [%1;").arg(tipo)).size());
    };
    ASSERT_TRUE(Esperar([&] { return tocadas(int(TTipoAtividade::taMusicaTocada)) >= 4; }, 180000));
    EXPECT_TRUE(Esperar([&] { return tocadas(int(TTipoAtividade::taSpotTocado)) >= 1; }, 60000));
    const int terminadasAntes = janela->terminadas;
    ASSERT_TRUE(Esperar([&] { return janela->terminadas >= terminadasAntes + 1; }, 120000));
    janela->close();
    janela.reset();
    EXPECT_FALSE(marca.Tem("TfrmQBPlayer.CancelarSinc => a sincronização não terminou"));
    ASSERT_TRUE(gravador.AguardarEnvios(30000));

    // Each play in the log is at the service or still counted here, never twice.
    const QJsonObject r = servico.Relatorio(CodigoPlayerSessao() > 0 ? CodigoPlayerSessao() : 1);
    int noServico = 0;
    for (const QJsonValue& v : r.value("musicasTocadas").toArray())
        noServico += v.toObject().value("qt_tocada").toInt();
    const int aqui = Valor(bd, "select coalesce(sum(qt_tocada), 0) from tb_musica_coletanea");
    EXPECT_GT(noServico, 0);
    // A track's play is counted when the next one is drawn: the last one may not be yet.
    const int musicasTocadas = tocadas(int(TTipoAtividade::taMusicaTocada));
    EXPECT_LE(noServico + aqui, musicasTocadas);
    EXPECT_GE(noServico + aqui, musicasTocadas - 1);
    int atividadesNoServico = 0;
    for (const QJsonValue& v : r.value("atividades").toArray())
        atividadesNoServico +=
            v.toObject().value("cd_tipo_atividade").toInt() == int(TTipoAtividade::taMusicaTocada);
    const int atividadesAqui = Valor(bd, "select count(*) from tb_atividade where cd_tipo_atividade = 7 and "
                                         "coalesce(id_sincronizado, 0) = 0");
    EXPECT_EQ(atividadesNoServico + atividadesAqui, tocadas(int(TTipoAtividade::taMusicaTocada)));

    TAudio::Finalizar();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // The mix is not silent.
    const QByteArray bytes = TPastaPrograma::LerArquivo(saida);
    const float* amostras = reinterpret_cast<const float*>(bytes.constData());
    double soma = 0;
    for (qsizetype i = 0; i < bytes.size() / qsizetype(sizeof(float)); ++i)
        soma += double(amostras[i]) * amostras[i];
    EXPECT_GT(std::sqrt(soma / std::max<double>(1, bytes.size() / 4)), 0.01);
    LiberarSessaoCompartilhada();
}

} // namespace
