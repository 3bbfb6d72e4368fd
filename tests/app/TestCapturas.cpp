/*
 * Renders the main player window in four display states, and the question and message dialogs,
 * saving each as a PNG and checking the main window's size. The four preparations run in order on
 * the same window, so each state starts from the one before. The "spot" case clears the music
 * caption that "tocando" set, and "sem-agendamento" clears the spot caption again.
 */
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <QApplication>

#include "BancoTeste.h"
#include "TInicializacao.h"
#include "TfrmDialog.h"
#include "TfrmQBPlayer.h"

namespace {

// Pictures of the windows in their main states. With AMBIQA_CAPTURAS set they are written to
// that folder (the README shows them); otherwise to a temporary one.
TEST(Capturas, JanelasNosEstadosPrincipais) {
    QTemporaryDir temporaria;
    const QString pasta = qEnvironmentVariableIsSet("AMBIQA_CAPTURAS")
                              ? qEnvironmentVariable("AMBIQA_CAPTURAS")
                              : temporaria.path();
    // Creates the folder named by the variable if it is missing, so the saves below do not fail.
    QDir().mkpath(pasta);
    ASSERT_TRUE(TInicializacao::AplicarEstilo(*qApp));
    // Declared before the window, so it is destroyed after it (locals go in reverse order).
    TBancoTeste banco(7);
    TfrmQBPlayer janela;
    janela.show();

    struct Caso {
        const char* arquivo;
        std::function<void()> preparar;
    };
    const std::vector<Caso> casos = {
        {"janela-travada.png", [] {}},
        {"janela-tocando.png",
         [&] {
             // One tick is run by hand, then tmrTocar is stopped so its ticks do not run while the
             // captions below are set and grabbed.
             janela.tmrQBTimer();
             janela.tmrTocar->stop();
             janela.AtualizarCaptionMusica("Ana Clara - Manhã De Sol", "Manhã Tranquila", 42, "1m12s");
             janela.AtualizarCaptionSpot(QString(), QString(), 0);
         }},
        {"janela-spot.png",
         [&] {
             janela.AtualizarCaptionMusica(QString(), QString(), 0, QString());
             janela.AtualizarCaptionSpot("Promoção Da Semana", "8s", 35);
         }},
        {"janela-sem-agendamento.png",
         [&] {
             janela.AtualizarCaptionSpot(QString(), QString(), 0);
             janela.AtualizarCaptionMusica("Não há agendamento para esse horário", QString(), -1, QString());
         }},
    };
    for (const Caso& c : casos) {
        c.preparar();
        const QImage imagem = janela.grab().toImage();
        // Every state must keep the window at 569×318.
        EXPECT_EQ(imagem.size(), QSize(569, 318)) << c.arquivo;
        EXPECT_TRUE(imagem.save(pasta + "/" + c.arquivo)) << c.arquivo;
    }

    // Each dialog is shown only for its grab and closed right after.
    TfrmDialog pergunta;
    pergunta.ExibirMensagem(
        "O processo de sincronização está sendo executado\r\nDeseja cancelar e iniciar uma nova "
        "sincronização?",
        "Cancelar Sincronização");
    pergunta.show();
    EXPECT_TRUE(pergunta.grab().toImage().save(pasta + "/dialogo-pergunta.png"));
    pergunta.close();
    TfrmMensagem mensagem;
    mensagem.ExibirMensagem("Não foi possível conectar ao servidor.\r\nO player continua tocando off-line.");
    mensagem.show();
    EXPECT_TRUE(mensagem.grab().toImage().save(pasta + "/dialogo-mensagem.png"));
    mensagem.close();
}

} // namespace
