// The play tick keeps its 500 ms rhythm while the chooser or the editor is open over the main
// window and while the service takes 8 s to answer what they send: ticks are counted over 10 s.

#include <cstdio>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>

#include "ApiTeste.h"
#include "AuxJanelas.h"
#include "CanalFalso.h"
#include "Constantes.h"
#include "GeradorMP3.h"
#include "TComponentes.h"
#include "TGanchosPrograma.h"
#include "TObjAgendSinc.h"
#include "TfrmAgendamento.h"
#include "TfrmQBPlayer.h"
#include "TfrmSelecColetaneas.h"

namespace {

// The span over which ticks are counted, starting once the modal window is found; at 500 ms a tick
// it holds about 20 ticks.
constexpr int constJanelaMs = 10000;
// The delay the service puts on the matching request, shorter than the counting span so the whole
// wait falls inside the 10 s being counted.
constexpr int constAtrasoMs = 8000;

TEST(RitmoJanelas, TickSegueComAJanelaAbertaEnquantoElaEnvia) {
    enum class TJanela { coletaneas, agendamentos };
    // Each case opens one window through its icon and names the request the service is told to
    // hold back.
    const struct {
        const char* nome;
        TJanela janela;
        const char* padrao; // the request the service delays
    } casos[] = {
        {"escolha de coletâneas", TJanela::coletaneas, "auto-vinculo"},
        {"agendamentos, com a rodada que os envia", TJanela::agendamentos, "player-agendamento/false"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        TApiTeste api;
        DefinirPastaPlayer(api.CodigoPlayer());
        TFDQuery q(
            "update tb_player set dc_token_acesso = :a, dc_token_refresh = :r where id_ultimo_ativo = 1");
        api.BD().ExecutarSql(
            q.Param("a", oParametros->GetTokenAcesso()).Param("r", oParametros->GetTokenRefresh()));
        // One compilation associated (the first run finds nothing to choose), one to choose.
        QTemporaryDir dir;
        qint64 coletanea = 0;
        for (const char* nome : {"Axé", "Bossa"}) {
            coletanea = api.Servico().CriarColetanea(nome);
            const QString mp3 = dir.filePath(QStringLiteral("%1.mp3").arg(coletanea));
            TPastaPrograma::EscreverArquivo(mp3, GerarMP3(0.2));
            api.Servico().ImportarMp3(coletanea, {mp3});
        }
        // Associates the code one below the last created, with 1 song, so the first run finds a
        // choice made and the other compilation is left to choose.
        api.Servico().Associar(api.Player().cdPlayer, coletanea - 1, 1);
        TGanchosPrograma instalador;
        TRespondedor respondedor;

        TfrmQBPlayer::TGanchos g = TGanchosPrograma::Janela();
        // The controller plays on fake music and spot channels with no draw wait, so ticks run
        // without an audio device.
        g.execucao.dependenciasControlador = [](TExecucaoPlayer&) {
            TObjTocarMusicaExec::TDependencias d;
            d.canalMusica = std::make_unique<TCanalFalso>(std::make_shared<TCanalFalso::TEstado>());
            d.canalSpot = std::make_unique<TCanalFalso>(std::make_shared<TCanalFalso::TEstado>());
            d.esperaSorteioMs = 0;
            return d;
        };
        TfrmQBPlayer janela(std::move(g));
        instalador.DefinirExecucao(&janela.Execucao());
        janela.show();
        // The first run unlocks the window and the ticks begin.
        ASSERT_TRUE(
            Esperar([&] { return !janela.Travado() && !janela.Execucao().ExecutadoThreadSinc(); }, 60000));
        ASSERT_TRUE(janela.tmrTocar->isActive());
        // One delay only ("vezes" 1): the first request matching the pattern waits 8 s and later
        // ones are answered at once.
        api.Servico().Falha(
            {{"padrao", c.padrao}, {"tipo", "atraso"}, {"atrasoMs", constAtrasoMs}, {"vezes", 1}});

        int ticks = 0;
        // Counting starts only now that ticks are running; the modal handler resets the count to 0
        // when it begins timing.
        QObject::connect(janela.tmrTocar, &QTimer::timeout, [&] { ++ticks; });
        int ticksNaJanela = -1;
        qint64 msEnvio = -1; // how long the sending window or run took
        QElapsedTimer relogio;
        // Acts on the modal window once it is up.
        QTimer::singleShot(100, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            ASSERT_NE(modal, nullptr);
            relogio.start();
            ticks = 0;
            // Snapshot of the ticks after 10 s; the waits below keep the window open until it is
            // taken.
            QTimer::singleShot(constJanelaMs, [&] { ticksNaJanela = ticks; });
            if (auto* frm = qobject_cast<TfrmSelecColetaneas*>(modal)) {
                frm->lbxColetaneasDisponiveis->setCurrentItem(frm->ItemDisponivel(int(coletanea)));
                frm->btnAssociar->click();
                frm->bbtOk->click();
                // The window has finished sending once Enviando is false; msEnvio then measures
                // the whole send, delay included.
                ASSERT_TRUE(Esperar([&] { return !frm->Enviando(); }, 60000));
                msEnvio = relogio.elapsed();
                ASSERT_TRUE(Esperar([&] { return ticksNaJanela >= 0; }, 60000));
            } else if (auto* agendamentos = qobject_cast<TfrmAgendamento*>(modal)) {
                agendamentos->btnInserir->click();
                agendamentos->edtNomeAgendamento->setText("Noite");
                agendamentos->bbtOk->click();
                // OK only stores the schedule; the manual run is what sends it, and its request is
                // the delayed one.
                janela.Execucao().Sincronizar(TTipoSinc::tsManual);
                ASSERT_TRUE(Esperar([&] { return !janela.Execucao().ExecutadoThreadSinc(); }, 60000));
                msEnvio = relogio.elapsed();
                ASSERT_TRUE(Esperar([&] { return ticksNaJanela >= 0; }, 60000));
                // Closing the editor ends its modal loop so Clicado returns.
                agendamentos->close();
            }
        });
        if (c.janela == TJanela::coletaneas)
            janela.imgColetaneas->Clicado();
        else
            janela.imgAgendamentos->Clicado();

        std::printf("%s: %d ticks em %d ms; envio em %lld ms\n", c.nome, ticksNaJanela, constJanelaMs,
                    static_cast<long long>(msEnvio));
        // The service really took its 8 s, and the ticks went on meanwhile: about 20 in 10 s.
        EXPECT_GE(msEnvio, constAtrasoMs - 500);
        // A stalled tick during the 8 s wait would leave far fewer than the 20 expected; 14 leaves
        // room for late ticks.
        EXPECT_GE(ticksNaJanela, 14) << "in " << constJanelaMs << " ms";
        EXPECT_TRUE(respondedor.mensagens.isEmpty()) << respondedor.mensagens.join('|').toStdString();
        if (c.janela == TJanela::agendamentos) {
            // The run's send reached the service: its report lists at least two music schedules.
            EXPECT_TRUE(api.Relatorio()["agendamentosMusica"].toArray().size() >= 2);
        }
        // Stops the execution before the window, service and database of this case go out of
        // scope.
        janela.Execucao().Fechar();
    }
}

} // namespace
