// The watchdog of the output on the real audio layer, SDL's disk driver and the real controller:
// faults injected into the layer, what reached the "loudspeaker" read back in frames.
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include "BancoTeste.h"
#include "CatalogoMusicaTeste.h"
#include "GeradorMP3.h"
#include "TAleatorio.h"
#include "TAudio.h"
#include "TObjTocarCanal.h"
#include "TObjTocarMusicaExec.h"
#include "TRelogio.h"
#include "SaidaFifo.h"
#include "TVigiaAudio.h"

namespace {

constexpr int constFrequencia = 44100;
const QString constLinhaIncidente = QStringLiteral("TVigiaAudio.Verificar => Incidente de áudio");

bool Esperar(const std::function<bool()>& cond, int limiteMs = 60000) {
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > limiteMs)
            return false;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Three tracks of 30 s on the default schedule (a Monday at 10:00, the clock running), the
// controller on real channels with its play tick, and the watchdog on its own timer.
class VigiaDisco : public ::testing::Test {
public:
    quint32 CanalMusica() { return static_cast<TObjTocarCanal&>(controle->CanalMusica()).Canal(); }

protected:
    void SetUp() override {
        TAleatorio::Semear(3);
        TRelogio::DefinirCorrendo(QDateTime(QDate(2024, 6, 3), QTime(10, 0)));
        musicas.Coletanea(10);
        for (int m = 1; m <= 3; ++m) {
            musicas.Musica(m, {10});
            ASSERT_FALSE(musicas.GravarArquivoMusica(m, 10, 30.0).isEmpty());
        }
    }
    void TearDown() override {
        Encerrar();
        TRelogio::Liberar();
    }
    void Iniciar() {
        TAudio::Finalizar();
        saida = std::make_unique<TSaidaFifo>(dir.path());
        ASSERT_TRUE(saida->Aberta());
        ASSERT_TRUE(TAudio::Inicializar(-1, constFrequencia)) << TAudio::CodigoErro();
        controle = std::make_unique<TObjTocarMusicaExec>();
        tick = std::make_unique<QTimer>();
        tick->setInterval(500);
        QObject::connect(tick.get(), &QTimer::timeout, tick.get(), [this] {
            try {
                controle->Atualizar(primeiro, banco.BD());
                primeiro = false;
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
        });
        tick->start();
        vigia = std::make_unique<TVigiaAudio>(*controle, banco.BD());
        vigia->Iniciar();
    }
    void Encerrar() {
        vigia.reset();
        tick.reset();
        controle.reset();
        TAudio::Finalizar();
        saida.reset();
    }
    // Waits until this many seconds more of audible output have been written.
    bool Ouvir(double segundos) {
        const size_t de = saida->Quadros();
        return Esperar([&] { return saida->AudiveisDesde(de) >= size_t(segundos * constFrequencia); });
    }
    std::vector<TPedidoAtividade> Incidentes() {
        std::vector<TPedidoAtividade> r;
        for (const TPedidoAtividade& p : atividades.Pedidos())
            if (p.tipo == TTipoAtividade::taSemMusica && p.codigos.size() == 3)
                r.push_back(p);
        return r;
    }

    QTemporaryDir dir;
    TBancoTeste banco{7};
    TCatalogoMusicaTeste musicas{banco.BD(), 7};
    TAtividadesGravadas atividades;
    TMarcaLog log;
    std::unique_ptr<TSaidaFifo> saida;
    std::unique_ptr<TObjTocarMusicaExec> controle;
    std::unique_ptr<QTimer> tick;
    std::unique_ptr<TVigiaAudio> vigia;
    bool primeiro = true;
};

struct TFalhaDisco {
    const char* nome;
    std::function<void(VigiaDisco&)> injetar;
    TCausaIncidente causa;
    std::vector<TRecuperacaoIncidente> recuperacoes; // what may have brought sound back
    double detectarS;
};

class VigiaDiscoFalhas : public VigiaDisco, public ::testing::WithParamInterface<int> {};

const TFalhaDisco constFalhas[] = {
    {"o dispositivo para de pedir quadros",
     [](VigiaDisco&) { TAudio::InjetarDispositivoParado(); },
     TCausaIncidente::ciDispositivo,
     {TRecuperacaoIncidente::riDispositivo},
     3.0},
    {"o decodificador trava",
     [](VigiaDisco&) { TAudio::InjetarTravamentoDecodificador(); },
     TCausaIncidente::ciTravado,
     {TRecuperacaoIncidente::riDispositivo},
     3.0},
    {"o stream devolve silêncio",
     [](VigiaDisco& t) { TAudio::InjetarSilencio(t.CanalMusica()); },
     TCausaIncidente::ciSilencio,
     {TRecuperacaoIncidente::riStream},
     5.0},
    // Found gone at once; opened again by the first remedy or by the next track's start.
    {"o dispositivo some e volta",
     [](VigiaDisco&) { TAudio::InjetarDispositivoSumido(false); },
     TCausaIncidente::ciDispositivo,
     {TRecuperacaoIncidente::riStream, TRecuperacaoIncidente::riDispositivo},
     0.5},
};

TEST_P(VigiaDiscoFalhas, DetectadaNoPrazoSomDeVoltaUmaLinhaUmaAtividade) {
    const TFalhaDisco& f = constFalhas[GetParam()];
    SCOPED_TRACE(f.nome);
    Iniciar();
    ASSERT_TRUE(Ouvir(3.0));
    log.Reiniciar();
    const size_t inicio = saida->Quadros();
    f.injetar(*this);
    ASSERT_TRUE(Esperar([&] { return vigia->Contagem().total == 1; }, 60000));
    ASSERT_TRUE(Ouvir(2.0));

    // The silence the loudspeaker had: the fault's own delay (a ring of decoded audio, about
    // 0.75 s), detection, and the remedies, within 5 s of it; in frames, so a slow machine only
    // makes it shorter.
    const auto [silencio, audiveis] = saida->Silencio(inicio);
    EXPECT_LE(double(silencio) / constFrequencia,
              0.75 + f.detectarS + TVigiaAudio::constRecuperarMs / 1000.0);
    EXPECT_GT(audiveis, size_t(2 * constFrequencia));
    EXPECT_EQ(log.Com(constLinhaIncidente).size(), 1) << log.Mensagens().join('\n').toStdString();
    const auto incidentes = Incidentes();
    ASSERT_EQ(incidentes.size(), 1u);
    EXPECT_EQ(incidentes[0].codigos[0], int(f.causa));
    EXPECT_NE(std::find(f.recuperacoes.begin(), f.recuperacoes.end(),
                        TRecuperacaoIncidente(incidentes[0].codigos[1])),
              f.recuperacoes.end())
        << incidentes[0].codigos[1];
    EXPECT_FALSE(vigia->IncidenteAberto());
}

INSTANTIATE_TEST_SUITE_P(Falhas, VigiaDiscoFalhas, ::testing::Range(0, int(std::size(constFalhas))));

TEST_F(VigiaDisco, DispositivoQueSomeDeVezUmIncidenteNenhumaFaixaPerdidaESomQuandoVolta) {
    Iniciar();
    ASSERT_TRUE(Ouvir(2.0));
    log.Reiniciar();
    TAudio::InjetarDispositivoSumido(true);
    ASSERT_TRUE(Esperar([&] { return vigia->FalhaDuradoura(); }, 60000));
    EXPECT_TRUE(controle->FalhaDispositivo());
    EXPECT_EQ(controle->MotivoFalha(), QString());
    // A while without a device: the tracks wait, none is taken for a bad file.
    const QDateTime ate = TRelogio::Agora().addSecs(6);
    ASSERT_TRUE(Esperar([&] { return TRelogio::Agora() > ate; }));
    EXPECT_EQ(TBancoTeste::Contar(banco.BD(), "tb_musica where id_disponivel = 1"), 3);
    EXPECT_EQ(atividades.Contar(TTipoAtividade::taMusicaTocada), 1);
    ASSERT_EQ(Incidentes().size(), 1u);
    EXPECT_EQ(Incidentes()[0].codigos[1], int(TRecuperacaoIncidente::riNenhuma));
    EXPECT_EQ(log.Com(constLinhaIncidente).size(), 1);

    TAudio::DispositivoVoltou();
    ASSERT_TRUE(Ouvir(1.0));
    ASSERT_TRUE(Esperar([&] { return !vigia->FalhaDuradoura(); }));
    EXPECT_TRUE(log.Tem(QStringLiteral("TVigiaAudio.Verificar => Som de volta")));
    EXPECT_EQ(Incidentes().size(), 1u);
}

TEST_F(VigiaDisco, TrechoCaladoDaFaixaERelogioQueSaltaNaoSaoIncidentes) {
    // One track: 3 s of tone, 9 s of digital silence, 3 s of tone.
    TFDQuery q("update tb_musica set id_status = 0 where cd_player = 7 and cd_musica > 1");
    banco.BD().ExecutarSql(q);
    TSinalTeste s;
    s.segundos = 15;
    s.silencioDe = 3;
    s.silencioAte = 12;
    ASSERT_TRUE(GravarQBF(musicas.CaminhoMusica(1, 10), GerarAudio(s)));
    Iniciar();
    ASSERT_TRUE(Ouvir(2.0));
    const size_t inicio = saida->Quadros();
    // Through the quiet stretch and into the tone again, with the wall clock jumping an hour
    // forward and back on the way.
    const QDateTime agora = TRelogio::Agora();
    TRelogio::DefinirCorrendo(agora.addSecs(3600));
    ASSERT_TRUE(Esperar([&] { return saida->Silencio(inicio).first > size_t(8 * constFrequencia); }));
    TRelogio::DefinirCorrendo(agora.addSecs(10));
    ASSERT_TRUE(Ouvir(2.0));
    EXPECT_EQ(vigia->Contagem().total, 0);
    EXPECT_FALSE(vigia->IncidenteAberto());
    EXPECT_TRUE(Incidentes().empty());
}

} // namespace
