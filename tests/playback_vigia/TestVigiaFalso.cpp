// The watchdog of the output on the controllable channel, a double of the output and the
// program's clock: each fault detected when it should be, mended by the right remedy, told once,
// and nothing done while nothing is meant to sound.
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>

#include "BancoTeste.h"
#include "CanalFalso.h"
#include "CatalogoMusicaTeste.h"
#include "CatalogoSpotTeste.h"
#include "TAleatorio.h"
#include "TGravadorAtividade.h"
#include "TObjTocarMusicaExec.h"
#include "TRelogio.h"
#include "TVigiaAudio.h"

namespace {

const QString constLinhaIncidente = QStringLiteral("TVigiaAudio.Verificar => Incidente de áudio");

// The output as the watchdog sees it: frames taken at 44.1 kHz while it takes them, audible while
// the music is heard. A device restart brings a stopped or vanished device back (unless gone
// for good) and runs what the fault says it mends.
class TSaidaFalsa : public ISaidaAudio {
public:
    TLeitura Ler() override {
        const qint64 agora = TRelogio::AgoraMs();
        const qint64 dt = ultimoMs == 0 ? 0 : agora - ultimoMs;
        ultimoMs = agora;
        if (consumindo && !perdido) {
            leitura.quadrosEntregues += quint64(dt * 441 / 10);
            if (soando && soando())
                leitura.quadrosAudiveis += quint64(dt * 441 / 10);
        }
        leitura.perdido = perdido;
        return leitura;
    }
    bool ReiniciarDispositivo() override {
        ++reinicios;
        if (perdido && deVez)
            return false;
        perdido = false;
        consumindo = true;
        if (aoReiniciar)
            aoReiniciar();
        return true;
    }
    void Sumir(bool paraSempre) {
        perdido = true;
        deVez = paraSempre;
        ++leitura.perdas;
    }

    std::function<bool()> soando;
    std::function<void()> aoReiniciar;
    bool consumindo = true, perdido = false, deVez = false;
    int reinicios = 0;
    TLeitura leitura;
    qint64 ultimoMs = 0;
};

// A catalogue of long tracks on the default schedule (Monday 10:00), the controller on two
// controllable channels, the watchdog on the output double; time moves 250 ms per look, with a
// play tick every other look.
class Vigia : public ::testing::Test {
protected:
    void SetUp() override {
        TAleatorio::Semear(7);
        TRelogio::Definir(QDateTime(QDate(2024, 6, 3), QTime(10, 0)));
        musicas.Coletanea(10);
        for (int m = 1; m <= 6; ++m) {
            musicas.Musica(m, {10});
            ASSERT_TRUE(TCanalFalso::GravarArquivo(musicas.CaminhoMusica(m, 10), 120000));
        }
    }
    void TearDown() override { TRelogio::Liberar(); }

    void Criar() {
        TObjTocarMusicaExec::TDependencias d;
        d.canalMusica = std::make_unique<TCanalFalso>(canalMusica);
        d.canalSpot = std::make_unique<TCanalFalso>(canalSpot);
        d.esperaSorteioMs = 0;
        controle = std::make_unique<TObjTocarMusicaExec>(std::move(d));
        auto s = std::make_unique<TSaidaFalsa>();
        saida = s.get();
        saida->soando = [this] {
            ICanalAudio& c = controle->CanalMusica();
            const bool musica = controle->MusicaAtual() && c.Tocando() && !canalMusica->travado &&
                                !canalMusica->pausado && !silencioso && !canalMusica->fonteSilenciosa;
            return musica || controle->TocandoSpot();
        };
        vigia = std::make_unique<TVigiaAudio>(*controle, banco.BD(), std::move(s),
                                              [] { return TRelogio::AgoraMs(); });
    }
    void Passo() {
        if (par)
            controle->Atualizar(primeiro, banco.BD());
        primeiro = false;
        par = !par;
        vigia->Verificar();
        TRelogio::Avancar(250);
    }
    void Passar(qint64 ms) {
        for (qint64 t = 0; t < ms; t += 250)
            Passo();
    }
    // Milliseconds until the condition held (-1 when it did not within the limit).
    qint64 Ate(const std::function<bool()>& cond, qint64 limiteMs = 60000) {
        const qint64 t0 = TRelogio::AgoraMs();
        while (!cond()) {
            if (TRelogio::AgoraMs() - t0 > limiteMs)
                return -1;
            Passo();
        }
        return TRelogio::AgoraMs() - t0;
    }
    // Activities of the watchdog (a "Sem música" with its three codes) recorded so far.
    std::vector<TPedidoAtividade> Incidentes() {
        std::vector<TPedidoAtividade> r;
        for (const TPedidoAtividade& p : atividades.Pedidos())
            if (p.tipo == TTipoAtividade::taSemMusica && p.codigos.size() == 3)
                r.push_back(p);
        return r;
    }
    bool NadaFeito() const {
        return vigia->Contagem().total == 0 && !vigia->IncidenteAberto() && canalMusica->reinicios == 0 &&
               saida->reinicios == 0;
    }

    TBancoTeste banco{7};
    TCatalogoMusicaTeste musicas{banco.BD(), 7};
    TCatalogoSpotTeste spots{banco.BD(), 7};
    TAtividadesGravadas atividades;
    TMarcaLog log;
    std::shared_ptr<TCanalFalso::TEstado> canalMusica = std::make_shared<TCanalFalso::TEstado>();
    std::shared_ptr<TCanalFalso::TEstado> canalSpot = std::make_shared<TCanalFalso::TEstado>();
    std::unique_ptr<TObjTocarMusicaExec> controle;
    std::unique_ptr<TVigiaAudio> vigia;
    TSaidaFalsa* saida = nullptr;
    bool silencioso = false;
    bool primeiro = true, par = true;
};

struct TFalha {
    const char* nome;
    std::function<void(Vigia&, TSaidaFalsa&, TCanalFalso::TEstado&, bool& silencioso)> injetar;
    TCausaIncidente causa;
    TRecuperacaoIncidente recuperacao;
    qint64 detectarMs; // from the fault to the incident
};

TEST_F(Vigia, CadaFalhaDetectadaNoPrazoRemediadaPeloPassoCertoEDitaUmaVez) {
    const TFalha falhas[] = {
        {"o stream devolve silêncio",
         [](Vigia&, TSaidaFalsa&, TCanalFalso::TEstado& c, bool& s) {
             s = true;
             c.aoReiniciarStream = [&s] { s = false; };
         },
         TCausaIncidente::ciSilencio, TRecuperacaoIncidente::riStream, 5000},
        {"o decodificador trava",
         [](Vigia&, TSaidaFalsa& o, TCanalFalso::TEstado& c, bool&) {
             c.travado = true;
             o.aoReiniciar = [&c] { c.travado = false; }; // a new decoder thread takes over
         },
         TCausaIncidente::ciTravado, TRecuperacaoIncidente::riDispositivo, 3000},
        {"o dispositivo para de pedir quadros",
         [](Vigia&, TSaidaFalsa& o, TCanalFalso::TEstado&, bool&) { o.consumindo = false; },
         TCausaIncidente::ciDispositivo, TRecuperacaoIncidente::riDispositivo, 3000},
        {"o dispositivo some e volta",
         [](Vigia&, TSaidaFalsa& o, TCanalFalso::TEstado&, bool&) { o.Sumir(false); },
         TCausaIncidente::ciDispositivo, TRecuperacaoIncidente::riDispositivo, 250},
        {"o dispositivo some de vez",
         [](Vigia&, TSaidaFalsa& o, TCanalFalso::TEstado&, bool&) { o.Sumir(true); },
         TCausaIncidente::ciDispositivo, TRecuperacaoIncidente::riNenhuma, 250},
    };
    for (const TFalha& f : falhas) {
        SCOPED_TRACE(f.nome);
        *canalMusica = TCanalFalso::TEstado{};
        silencioso = false;
        primeiro = par = true;
        Criar();
        Passar(10000);
        ASSERT_TRUE(controle->EsperandoSom());
        const size_t antes = Incidentes().size();
        log.Reiniciar();

        f.injetar(*this, *saida, *canalMusica, silencioso);
        const qint64 detectar = Ate([&] { return vigia->IncidenteAberto(); });
        ASSERT_GE(detectar, 0);
        EXPECT_LE(detectar, f.detectarMs + TVigiaAudio::constIntervaloMs);
        const quint64 audiveis = saida->leitura.quadrosAudiveis;
        const qint64 voltar = Ate([&] { return saida->leitura.quadrosAudiveis > audiveis; }, 20000);
        if (f.recuperacao == TRecuperacaoIncidente::riNenhuma)
            EXPECT_EQ(voltar, -1);
        else
            EXPECT_LE(voltar, TVigiaAudio::constRecuperarMs);
        Passar(30000); // no second incident, also not while a fault lasts

        EXPECT_EQ(log.Com(constLinhaIncidente).size(), 1) << log.Mensagens().join("\n").toStdString();
        ASSERT_EQ(Incidentes().size(), antes + 1);
        const TPedidoAtividade p = Incidentes().back();
        EXPECT_EQ(p.codigos[0], int(f.causa));
        EXPECT_EQ(p.codigos[1], int(f.recuperacao));
        EXPECT_EQ(vigia->Contagem().total, 1);
        EXPECT_EQ(vigia->FalhaDuradoura(), f.recuperacao == TRecuperacaoIncidente::riNenhuma);
        // Each remedy at most once: the stream, the device, the skip.
        EXPECT_LE(canalMusica->reinicios, 1);
        if (f.recuperacao == TRecuperacaoIncidente::riNenhuma) {
            EXPECT_TRUE(log.Tem(QStringLiteral("TVigiaAudio.Verificar => Sem som na saída")));
            saida->deVez = false; // back after all: the next attempt finds it, and that is said once
            Passar(40000);
            EXPECT_FALSE(vigia->FalhaDuradoura());
            EXPECT_EQ(log.Com(QStringLiteral("TVigiaAudio.Verificar => Som de volta")).size(), 1);
            EXPECT_EQ(Incidentes().size(), antes + 1);
        }
    }
}

TEST_F(Vigia, NadaFazDuranteSpotSobreMusicaAbaixadaPausaOuSemMusica) {
    // A spot every minute of 20 s over the music; the output dies while it plays.
    spots.InserirAgendamento({.codigo = 50, .frequencia = 1, .intervalo = 1});
    spots.InserirGrupo(50, 50, 50);
    spots.InserirSpot(51, 50, true, true, false);
    ASSERT_TRUE(TCanalFalso::GravarArquivo(spots.CaminhoArquivo(51), 20000));
    Criar();
    ASSERT_GE(Ate([&] { return controle->TocandoSpot(); }, 90000), 0);
    saida->consumindo = false;
    Ate([&] { return controle->FatorFadeMusica() >= 0.5; }, 30000); // back up at the spot's end
    saida->consumindo = true;
    Passar(8000);
    EXPECT_TRUE(NadaFeito()) << vigia->Contagem().total;

    // A pause the user chose: nothing is heard for a long while.
    controle->CanalMusica().Pause();
    Passar(20000);
    EXPECT_TRUE(NadaFeito());
    controle->CanalMusica().Resumir();
    Passar(8000);
    EXPECT_TRUE(NadaFeito());
}

TEST_F(Vigia, SemMusicaNaoEIncidente) {
    // Every track file gone: "Sem Música" says why, and the watchdog leaves it alone.
    for (int m = 1; m <= 6; ++m)
        QFile::remove(musicas.CaminhoMusica(m, 10));
    Criar();
    saida->consumindo = false;
    Passar(20000);
    EXPECT_FALSE(controle->EsperandoSom());
    EXPECT_TRUE(NadaFeito());
}

TEST_F(Vigia, TrechoCaladoDaPropriaFaixaNaoEIncidenteMasSilencioComFonteAudivelE) {
    Criar();
    Passar(10000);
    canalMusica->fonteSilenciosa = true;
    Passar(20000);
    EXPECT_TRUE(NadaFeito());
    canalMusica->fonteSilenciosa = false;
    Passar(2000);
    // Now the track sounds by its own level, yet nothing reaches the output.
    silencioso = true;
    canalMusica->aoReiniciarStream = [this] { silencioso = false; };
    const qint64 detectar = Ate([&] { return vigia->IncidenteAberto(); });
    EXPECT_GE(detectar, TVigiaAudio::constSilencioMs - TVigiaAudio::constIntervaloMs);
    EXPECT_LE(detectar, TVigiaAudio::constSilencioMs + TVigiaAudio::constIntervaloMs);
}

TEST_F(Vigia, IncidentesGravadosSaoLidosDoBancoDasUltimas24Horas) {
    // Off line: recorded, not sent.
    InstalarSessaoCompartilhada(std::make_shared<TObjSessao>(
        TObjSessao::DadosDoEstado(TSessaoEnum::ssOffLineComToken, 7, 1007, QStringLiteral("usuario.teste"))));
    TGravadorAtividade gravador;
    Criar();
    Passar(10000);
    silencioso = true;
    canalMusica->aoReiniciarStream = [this] { silencioso = false; };
    ASSERT_GE(Ate([&] { return vigia->Contagem().total == 1; }), 0);
    saida->Sumir(true);
    ASSERT_GE(Ate([&] { return vigia->Contagem().total == 2; }), 0);
    // An ordinary "Sem música" (no codes) is not an incident of the output.
    TObjAtividadeExec::Registrar(7, TTipoAtividade::taSemMusica, banco.BD(), true);

    const auto lidos = TVigiaAudio::IncidentesUltimas24h(banco.BD(), 7);
    ASSERT_EQ(lidos.size(), 2u);
    EXPECT_EQ(lidos[0].causa, TCausaIncidente::ciSilencio);
    EXPECT_EQ(lidos[0].recuperacao, TRecuperacaoIncidente::riStream);
    EXPECT_EQ(lidos[1].causa, TCausaIncidente::ciDispositivo);
    EXPECT_EQ(lidos[1].recuperacao, TRecuperacaoIncidente::riNenhuma);
    EXPECT_LE(lidos[0].msAteVoltar, TVigiaAudio::constRecuperarMs);
    EXPECT_LE(std::abs(lidos[0].quando.secsTo(QDateTime::currentDateTime())), 120);
    EXPECT_TRUE(
        TVigiaAudio::IncidentesDesde(banco.BD(), 7, QDateTime::currentDateTime().addSecs(3600)).empty());

    const QJsonObject j = TVigiaAudio::JsonIncidentes(lidos)[QStringLiteral("incidentesAudio")].toObject();
    EXPECT_EQ(j[QStringLiteral("total")].toInt(), 2);
    EXPECT_EQ(j[QStringLiteral("silencio")].toInt(), 1);
    EXPECT_EQ(j[QStringLiteral("dispositivo")].toInt(), 1);
    EXPECT_EQ(j[QStringLiteral("naoRecuperados")].toInt(), 1);
    EXPECT_EQ(j[QStringLiteral("lista")].toArray()[0].toObject()[QStringLiteral("causa")].toString(),
              "silencio");
}

} // namespace
