// What nobody is asked without a window: each question takes its safe answer, logged with what was
// asked; states the engine repeats on every tick are logged when they change only.

#include <functional>

#include <gtest/gtest.h>

#include "MarcaLog.h"
#include "TVisaoSemJanela.h"

namespace {

TEST(VisaoSemJanela, PerguntasTomamARespostaSeguraEFicamNoLog) {
    TVisaoSemJanela visao;
    const struct {
        const char* nome;
        std::function<bool()> pergunta;
        const char* linha; // the log line it leaves
    } casos[] = {
        // "No" to a question: an update offered, a logout, a closing: the music goes on.
        {"pergunta", [&] { return visao.Perguntar("Deseja\r\natualizar?", "Atualização"); },
         "TVisaoSemJanela.Perguntar => sem janela: respondido Não [Atualização;Deseja atualizar?;]"},
        {"escolha de coletâneas", [&] { return visao.EscolherColetaneas(); },
         "TVisaoSemJanela.EscolherColetaneas => sem janela"},
        {"novo login sem quem o faça", [&] { return visao.NovoLogin(); },
         "TVisaoSemJanela.NovoLogin => sem login possível"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        TMarcaLog marca;
        EXPECT_FALSE(c.pergunta());
        ASSERT_EQ(marca.Mensagens().size(), 1) << marca.Mensagens().join('\n').toStdString();
        EXPECT_TRUE(marca.Mensagens().first().startsWith(QString::fromUtf8(c.linha)))
            << marca.Mensagens().first().toStdString();
    }
    TMarcaLog marca;
    visao.MostrarMensagem("Sem conexão\ncom o servidor");
    EXPECT_EQ(marca.Mensagens(),
              QStringList{"TVisaoSemJanela.MostrarMensagem => Sem conexão com o servidor"});

    // A new login is whatever the program gives it: its answer is the view's.
    for (const bool resposta : {true, false}) {
        int chamadas = 0;
        TVisaoSemJanela comLogin([&] {
            ++chamadas;
            return resposta;
        });
        EXPECT_EQ(comLogin.NovoLogin(), resposta);
        EXPECT_EQ(chamadas, 1);
    }
}

TEST(VisaoSemJanela, EstadosRepetidosSoMudandoVaoAoLog) {
    TVisaoSemJanela visao;
    TMarcaLog marca;
    for (const bool online : {true, true, false, false, true})
        visao.AtualizarIcone(online);
    EXPECT_EQ(marca.Mensagens(), (QStringList{"TVisaoSemJanela => Online", "TVisaoSemJanela => Offline",
                                              "TVisaoSemJanela => Online"}));
    // After the session ended, the state is said again with the next one.
    visao.SessaoEncerrada();
    marca.Reiniciar();
    visao.AtualizarIcone(true);
    EXPECT_EQ(marca.Mensagens(), QStringList{"TVisaoSemJanela => Online"});

    // Login needed: said once, and "done again" only after it was needed.
    marca.Reiniciar();
    for (const bool necessario : {false, true, true, false, false})
        visao.LoginNecessario(necessario);
    EXPECT_EQ(marca.Mensagens(), (QStringList{"TVisaoSemJanela => Login necessário: a música continua",
                                              "TVisaoSemJanela => Login refeito"}));
}

} // namespace
