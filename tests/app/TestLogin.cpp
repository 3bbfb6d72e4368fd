// The login window on the offscreen platform, driven through its widgets, against the stand-in
// service: every outcome of the start-up check and of a log-in.
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include "ApiTeste.h"
#include "CatalogoMusicaTeste.h"
#include "MarcaLog.h"
#include "TComponentes.h"
#include "TInicializacao.h"
#include "TLoginNegocio.h"
#include "TObjSessao.h"
#include "TParametrosBD.h"
#include "TfrmDialog.h"
#include "TfrmLogin.h"
#include "TfrmQBPlayer.h"
#include "TGanchosPrograma.h"
#include "VariavelTeste.h"

namespace {

// Answers every message window with "Ok" and keeps its text.
class TRespostaMensagens {
public:
    TRespostaMensagens() {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (auto* m = qobject_cast<TfrmMensagem*>(QApplication::activeModalWidget());
                m && m->isVisible()) {
                textos << m->lblMensagem->text();
                if (antesDeResponder)
                    antesDeResponder(m->lblMensagem->text());
                m->btnOk->click();
            }
        });
        timer.start(20);
    }
    QStringList textos;
    std::function<void(const QString&)> antesDeResponder;

private:
    QTimer timer;
};

bool Esperar(const std::function<bool()>& condicao, int ms = 30000) {
    QDeadlineTimer prazo(ms);
    while (!condicao() && !prazo.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condicao();
}

void Clicar(QWidget* w) {
    const QPointF centro = QRectF(w->rect()).center();
    QMouseEvent aperto(QEvent::MouseButtonPress, centro, w->mapToGlobal(centro), Qt::LeftButton,
                       Qt::LeftButton, Qt::NoModifier);
    QMouseEvent solta(QEvent::MouseButtonRelease, centro, w->mapToGlobal(centro), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &aperto);
    QApplication::sendEvent(w, &solta);
}

// A fresh program folder (no database yet), the service with one player, the settings pointing
// at it. The window is made by each test.
class Login : public ::testing::Test {
protected:
    Login() : player(servico.CriarPlayer()), parametros(servico.UrlApi()) {
        TBancoTeste::ReiniciarEstadoCriptografia();
        LiberarSessaoCompartilhada();
    }
    ~Login() override {
        janela.reset();
        LiberarSessaoCompartilhada();
        TBancoTeste::ReiniciarEstadoCriptografia();
    }

    // A previous run that logged in: the player row holds the session and its tokens.
    void GuardarSessao() {
        TBDConexao bd;
        TBDConexao::ValidarBancoDados(bd);
        TParametrosBD::LerDadosBancoSessaoAtual(*oParametros, bd);
        TLoginNegocio negocio;
        negocio.FazerLogin(player.login, player.senha, bd);
        ASSERT_EQ(negocio.Sincronizar(player.login, TValidacaoLogin::vlLogin, bd, true)->CodigoPlayer(),
                  int(player.cdPlayer));
        LiberarSessaoCompartilhada();
        atividades.Limpar();
    }

    void Abrir(TAtualizacaoLogin atualizacao = {}) {
        janela = std::make_unique<TfrmLogin>(std::move(atualizacao));
        janela->show();
        janela->activateWindow();
    }
    // Until the window has closed, or waits with nothing running.
    void AguardarRepouso() {
        ASSERT_TRUE(Esperar([&] {
            return !janela->isVisible() ||
                   (!janela->ThreadRodando() && !janela->tmrVerificarOnline->isActive() &&
                    !janela->actProcessando->isVisible());
        }));
    }
    bool PaginaHabilitada() const {
        return janela->pctLogin->isEnabled() && janela->edtLoginUsuario->isEnabled();
    }
    void Entrar(const QString& usuario, const QString& senha) {
        janela->edtLoginUsuario->setText(usuario);
        janela->edtLoginSenha->setText(senha);
        Clicar(janela->imgLogin);
        AguardarRepouso();
    }
    TSessaoEnum Estado() const {
        const auto s = objSessaoCompartilhada();
        return s ? s->EstadoSessao() : TSessaoEnum::ssInvalido;
    }
    int CodigoPlayerGuardado() {
        TBDConexao bd;
        return bd.ObterValor(TFDQuery("select cd_player from tb_player where id_ultimo_ativo = 1"))
            .AsInteger();
    }

    TPastaPrograma pasta;
    TServicoTeste servico;
    TServicoTeste::TPlayerTeste player;
    TParametrosTeste parametros;
    TLogLigado silencio{false, false};
    TRespostaMensagens mensagens;
    TAtividadesGravadas atividades;
    std::unique_ptr<TfrmLogin> janela;
};

TEST_F(Login, ComponentesETextos) {
    Abrir();
    EXPECT_EQ(janela->windowTitle(), "Login");
    EXPECT_EQ(janela->size(), QSize(432, 251));
    EXPECT_EQ(janela->edtLoginUsuario->maxLength(), 80);
    EXPECT_EQ(janela->edtLoginSenha->maxLength(), 80);
    EXPECT_EQ(janela->edtLoginSenha->echoMode(), QLineEdit::Password);
    janela->edtLoginSenha->setText("abc");
    EXPECT_EQ(janela->edtLoginSenha->displayText(), "***");
    EXPECT_EQ(janela->tmrVerificarOnline->interval(), 200);
    EXPECT_EQ(janela->pctLogin->currentWidget(), janela->tst01LoginExistente);
    // While the check runs, the page is disabled and the indicator turns.
    EXPECT_FALSE(janela->pctLogin->isEnabled());
    EXPECT_TRUE(janela->actProcessando->isVisible());
    AguardarRepouso();
}

TEST_F(Login, SessaoGuardadaValidaFechaAJanela) {
    GuardarSessao();
    Abrir();
    AguardarRepouso();
    EXPECT_FALSE(janela->isVisible());
    EXPECT_FALSE(janela->TerminarAplicacao());
    EXPECT_EQ(int(Estado()), int(TSessaoEnum::ssOnlineTokenValido));
    EXPECT_EQ(objSessaoCompartilhada()->CodigoPlayer(), int(player.cdPlayer));
    EXPECT_TRUE(mensagens.textos.isEmpty());
    EXPECT_EQ(atividades.Contar(TTipoAtividade::taPlayerIniciado), 1);
}

TEST_F(Login, ServicoForaComSessaoGuardadaFechaSemMensagem) {
    GuardarSessao();
    servico.Parar();
    Abrir();
    AguardarRepouso();
    EXPECT_FALSE(janela->isVisible());
    EXPECT_FALSE(janela->TerminarAplicacao());
    EXPECT_EQ(int(Estado()), int(TSessaoEnum::ssOffLineComToken));
    EXPECT_EQ(objSessaoCompartilhada()->CodigoPlayer(), int(player.cdPlayer));
    EXPECT_TRUE(mensagens.textos.isEmpty()) << mensagens.textos.join('|').toStdString();
}

TEST_F(Login, ServicoForaSemSessaoDesabilitaAPaginaEMostraOMotivo) {
    servico.Parar();
    Abrir();
    AguardarRepouso();
    EXPECT_TRUE(janela->isVisible());
    EXPECT_FALSE(janela->pctLogin->isEnabled());
    EXPECT_EQ(int(Estado()), int(TSessaoEnum::ssOffLineSemToken));
    ASSERT_EQ(mensagens.textos.size(), 1);
    EXPECT_TRUE(mensagens.textos[0].startsWith("REST request failed: ")) << mensagens.textos[0].toStdString();
    // A click on the disabled page does nothing; closing ends the program.
    Clicar(janela->imgLogin);
    EXPECT_FALSE(janela->ThreadRodando());
    janela->close();
    EXPECT_TRUE(janela->TerminarAplicacao());
}

// The stored session refused once (the alive report answered 400): not certain, so the player starts
// off line with what it holds and says a login is needed, without a message to close.
TEST_F(Login, TokenRecusadoUmaVezComecaForaDoArPedindoLogin) {
    GuardarSessao();
    servico.Falha({{"padrao", "registrar-alive/$"},
                   {"tipo", "status"},
                   {"status", 400},
                   {"vezes", 1},
                   {"corpo", QJsonObject{{"error_description", "Token bloqueado"}}}});
    Abrir();
    AguardarRepouso();
    EXPECT_FALSE(janela->isVisible());
    EXPECT_FALSE(janela->TerminarAplicacao());
    EXPECT_EQ(int(Estado()), int(TSessaoEnum::ssOffLineComToken));
    ASSERT_TRUE(objSessaoCompartilhada());
    EXPECT_TRUE(objSessaoCompartilhada()->PrecisaLogin());
    EXPECT_EQ(objSessaoCompartilhada()->CodigoPlayer(), int(player.cdPlayer));
    EXPECT_TRUE(mensagens.textos.isEmpty());
}

// The service says the account was deactivated: the login page, and a new login from there.
TEST_F(Login, UsuarioDesativadoVoltaAPaginaDeLogin) {
    GuardarSessao();
    servico.Admin(QStringLiteral("definir-player"), {{"cdPlayer", player.cdPlayer}, {"usuarioAtivo", false}});
    Abrir();
    AguardarRepouso();
    EXPECT_TRUE(janela->isVisible());
    EXPECT_TRUE(PaginaHabilitada());
    EXPECT_EQ(janela->focusWidget(), janela->edtLoginUsuario);
    servico.Admin(QStringLiteral("definir-player"), {{"cdPlayer", player.cdPlayer}, {"usuarioAtivo", true}});
    Entrar(player.login, player.senha);
    EXPECT_FALSE(janela->isVisible());
    EXPECT_FALSE(janela->TerminarAplicacao());
    EXPECT_EQ(int(Estado()), int(TSessaoEnum::ssOnlineTokenValido));
}

TEST_F(Login, EntradasDoUsuario) {
    // A second user whose login and password carry quotes, inner spaces and accents.
    const auto outro = servico.CriarPlayer("José d'Ávila \"Loja\"", "se nha ç");
    Abrir();
    AguardarRepouso();
    ASSERT_TRUE(PaginaHabilitada()); // fresh folder: no session, no message
    EXPECT_TRUE(mensagens.textos.isEmpty());
    EXPECT_EQ(int(Estado()), int(TSessaoEnum::ssOnlineSemToken));

    const QString mil(1000, QChar(u'ã'));
    struct Caso {
        const char* nome;
        QString usuario, senha;
        QString mensagem;
        QLineEdit* foco;
    };
    const std::vector<Caso> casos = {
        {"vazios", "", "", "Digite o nome do usuário", janela->edtLoginUsuario},
        {"usuário em branco", "   ", "x", "Digite o nome do usuário", janela->edtLoginUsuario},
        {"senha em branco", player.login, "  \t", "Digite a senha", janela->edtLoginSenha},
        {"senha errada", player.login, "errada", "Usuário ou senha inválidos", nullptr},
        {"mil caracteres", mil, mil, "Usuário ou senha inválidos", nullptr},
        {"aspas sem usuário", "a\"b'c", "\"", "Usuário ou senha inválidos", nullptr},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        mensagens.textos.clear();
        TMarcaLog log;
        Entrar(c.usuario, c.senha);
        EXPECT_EQ(mensagens.textos, QStringList{c.mensagem});
        EXPECT_TRUE(janela->isVisible());
        EXPECT_TRUE(PaginaHabilitada());
        if (c.usuario == mil) { // the fields keep 80 characters
            EXPECT_EQ(janela->edtLoginUsuario->text(), mil.left(80));
        }
        if (c.foco) {
            EXPECT_EQ(janela->focusWidget(), c.foco);
            EXPECT_TRUE(log.Com("2").isEmpty() && log.Com("4").isEmpty()); // no token request answered
        }
    }
    EXPECT_FALSE(janela->TerminarAplicacao());

    // The token is granted but the session refused: its message once, and the page stays.
    servico.Falha({{"padrao", "registrar-alive/$"},
                   {"tipo", "status"},
                   {"status", 400},
                   {"vezes", 1},
                   {"corpo", QJsonObject{{"error_description", "Player bloqueado"}}}});
    mensagens.textos.clear();
    Entrar(player.login, player.senha);
    EXPECT_EQ(mensagens.textos, QStringList{"Player bloqueado"});
    EXPECT_TRUE(janela->isVisible());
    EXPECT_TRUE(PaginaHabilitada());

    // Blanks around both are not sent.
    mensagens.textos.clear();
    Entrar("  " + outro.login + " ", "\t" + outro.senha + "  ");
    EXPECT_TRUE(mensagens.textos.isEmpty()) << mensagens.textos.join('|').toStdString();
    EXPECT_FALSE(janela->isVisible());
    EXPECT_FALSE(janela->TerminarAplicacao());
    EXPECT_EQ(int(Estado()), int(TSessaoEnum::ssOnlineTokenValido));
    EXPECT_EQ(objSessaoCompartilhada()->NomeUsuario(), outro.login);
    EXPECT_EQ(CodigoPlayerGuardado(), int(outro.cdPlayer));
    EXPECT_EQ(atividades.Contar(TTipoAtividade::taLogin), 1);
    EXPECT_EQ(atividades.Contar(TTipoAtividade::taPlayerIniciado), 1);
}

TEST_F(Login, FecharSemSessaoEncerraOPrograma) {
    // While the page waits for input.
    Abrir();
    AguardarRepouso();
    ASSERT_TRUE(PaginaHabilitada());
    janela->close();
    EXPECT_TRUE(janela->TerminarAplicacao());

    // While the check still waits for a slow service: the thread is told to stop, and the
    // window ends without waiting for the service.
    servico.Falha({{"padrao", "registrar-alive/$"}, {"tipo", "atraso"}, {"atrasoMs", 60000}, {"vezes", 1}});
    Abrir();
    ASSERT_TRUE(Esperar([&] { return janela->ThreadRodando(); }));
    janela->close();
    EXPECT_TRUE(janela->TerminarAplicacao());
    janela.reset();
    EXPECT_EQ(objSessaoCompartilhada(), nullptr);
}

TEST_F(Login, LoginSemDigitarPelasVariaveisDeAmbiente) {
    {
        TVariavel u(TfrmLogin::constVariavelUsuario, player.login.toUtf8());
        TVariavel s(TfrmLogin::constVariavelSenha, "errada");
        Abrir();
        AguardarRepouso();
        // Refused: the window stays with the message, and does not try again.
        EXPECT_TRUE(Esperar([&] { return mensagens.textos.size() == 1; }));
        AguardarRepouso();
        EXPECT_EQ(mensagens.textos, QStringList{"Usuário ou senha inválidos"});
        EXPECT_TRUE(janela->isVisible());
        EXPECT_TRUE(PaginaHabilitada());
        QCoreApplication::processEvents(QEventLoop::AllEvents, 300);
        EXPECT_EQ(mensagens.textos.size(), 1);
    }
    mensagens.textos.clear();
    TVariavel u(TfrmLogin::constVariavelUsuario, player.login.toUtf8());
    TVariavel s(TfrmLogin::constVariavelSenha, player.senha.toUtf8());
    Abrir();
    ASSERT_TRUE(Esperar([&] { return !janela->isVisible(); }));
    EXPECT_FALSE(janela->TerminarAplicacao());
    EXPECT_TRUE(mensagens.textos.isEmpty());
    EXPECT_EQ(CodigoPlayerGuardado(), int(player.cdPlayer));
    // A usable stored session: nothing is typed.
    TMarcaLog log;
    Abrir();
    ASSERT_TRUE(Esperar([&] { return !janela->isVisible(); }));
    EXPECT_FALSE(log.Tem("TfrmLogin.LoginAutomatico"));
}

// A forced logout, or a synchronization whose short report lost the player (code 0), hides the
// main window and shows the login window; a new login brings the main window back.
TEST_F(Login, LogoutForcadoMostraOLoginEAJanelaVolta) {
    GuardarSessao();
    TVariavel u(TfrmLogin::constVariavelUsuario, player.login.toUtf8());
    TVariavel s(TfrmLogin::constVariavelSenha, player.senha.toUtf8());
    struct Caso {
        const char* nome;
        std::function<void(TfrmQBPlayer&)> sair;
        QStringList mensagens;
    };
    const std::vector<Caso> casos = {
        {"forçado", [](TfrmQBPlayer& j) { j.ForcarSair(); }, {}},
        {"sessão perdida na sincronização",
         [&](TfrmQBPlayer& j) {
             servico.Falha({{"padrao", "registrar-alive-sinc/$"},
                            {"tipo", "status"},
                            {"status", 400},
                            {"vezes", 1},
                            {"corpo", QJsonObject{{"error_description", "Token bloqueado"}}}});
             TBDConexao bd;
             const auto nova = TLoginNegocio().Sincronizar(objSessaoCompartilhada()->NomeUsuario(),
                                                           TValidacaoLogin::vlSincronizacao, bd, false);
             objSessaoCompartilhada()->Atualizar(*nova);
             j.SincronizacaoTerminou(false); // shows the message, and the next tick logs out
         },
         {"Token bloqueado"}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        mensagens.textos.clear();
        Abrir();
        AguardarRepouso();
        ASSERT_EQ(int(Estado()), int(TSessaoEnum::ssOnlineTokenValido));
        janela.reset();
        TfrmQBPlayer principal(TGanchosPrograma::Janela());
        principal.show();
        bool loginVisto = false, principalEscondida = false;
        QTimer observador;
        QObject::connect(&observador, &QTimer::timeout, [&] {
            if (qobject_cast<TfrmLogin*>(QApplication::activeModalWidget())) {
                loginVisto = true;
                principalEscondida = !principal.isVisible();
            }
        });
        observador.start(10);
        c.sair(principal);
        principal.tmrTocarTimer(); // returns once the login window has closed
        EXPECT_TRUE(loginVisto);
        EXPECT_TRUE(principalEscondida);
        EXPECT_TRUE(principal.isVisible());
        EXPECT_EQ(int(Estado()), int(TSessaoEnum::ssOnlineTokenValido));
        EXPECT_EQ(CodigoPlayerGuardado(), int(player.cdPlayer));
        EXPECT_EQ(mensagens.textos, c.mensagens);
    }
}

// The message that a mandatory update could not be applied comes from the worker: it is shown on
// the main thread while the worker waits, and the worker goes on only once it was closed.
TEST_F(Login, MensagemDaThreadPassaPelaThreadPrincipalEAThreadEspera) {
    GuardarSessao();
    std::atomic<bool> respondida = false, limpaDepois = false, limpaNaThread = false;
    mensagens.antesDeResponder = [&](const QString&) {
        EXPECT_EQ(QThread::currentThread(), qApp->thread());
        respondida = true;
    };
    TAtualizacaoLogin a;
    a.precisaAtualizar = [](TBDConexao&, TAtualizacaoLogin::TDados& d) {
        d.atualizar = d.obrigatorio = true;
        return true;
    };
    a.atualizacaoDisponivel = [](TBDConexao&, bool&) { return false; };
    a.limparAtualizacao = [&](TBDConexao&) {
        limpaDepois = respondida.load();
        limpaNaThread = QThread::currentThread() != qApp->thread();
    };
    Abrir(a);
    AguardarRepouso();
    EXPECT_EQ(mensagens.textos, QStringList{"Não foi possível aplicar atualização obrigatória"});
    EXPECT_TRUE(limpaDepois);
    EXPECT_TRUE(limpaNaThread);
    EXPECT_FALSE(janela->isVisible());
    EXPECT_TRUE(janela->TerminarAplicacao());
    EXPECT_EQ(objSessaoCompartilhada(), nullptr);
}

// The outcomes of the update check at start. A mandatory version that the download window could
// not make ready does not stop the start: the version that runs keeps the music going.
TEST_F(Login, SaidasDaVerificacaoDeAtualizacao) {
    GuardarSessao();
    struct Caso {
        const char* nome;
        bool precisa, atualizar, obrigatorio, disponivel, instaladorIniciado, falha;
        bool downloadPronto, terminar, download;
        QStringList mensagens;
    };
    const std::vector<Caso> casos = {
        {"nada a atualizar", false, false, false, false, false, false, false, false, false, {}},
        {"atualização baixada iniciada", true, true, true, true, true, false, false, true, false, {}},
        {"opcional baixada e iniciada", false, true, false, true, true, false, false, true, false, {}},
        {"obrigatória anunciada: janela de download e início",
         false,
         true,
         true,
         false,
         true,
         false,
         true,
         true,
         true,
         {}},
        {"obrigatória que não ficou pronta: o player começa",
         false,
         true,
         true,
         false,
         true,
         false,
         false,
         false,
         true,
         {}},
        {"falha na verificação", false, false, false, false, false, true, false, true, false, {"sem disco"}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        mensagens.textos.clear();
        bool download = false, downloadNaPrincipal = false;
        TAtualizacaoLogin a;
        a.precisaAtualizar = [&](TBDConexao&, TAtualizacaoLogin::TDados& d) {
            if (c.falha)
                throw Exception("sem disco");
            d.atualizar = c.atualizar;
            d.obrigatorio = c.obrigatorio;
            d.codigoVersao = 12;
            return c.precisa;
        };
        a.atualizacaoDisponivel = [&](TBDConexao&, bool&) { return c.disponivel; };
        a.executarAtualizacao = [&](TBDConexao&) { return c.instaladorIniciado; };
        a.mostrarDownload = [&](TfrmLogin&, TBDConexao&, const TAtualizacaoLogin::TDados& d) {
            download = d.codigoVersao == 12;
            downloadNaPrincipal = QThread::currentThread() == qApp->thread();
            return c.downloadPronto;
        };
        Abrir(a);
        AguardarRepouso();
        if (c.terminar && !c.falha) {
            EXPECT_FALSE(janela->isVisible());
        }
        if (c.falha) {
            // No session; the page stays disabled; closing ends the program.
            EXPECT_FALSE(janela->pctLogin->isEnabled());
            EXPECT_EQ(objSessaoCompartilhada(), nullptr);
            janela->close();
        }
        EXPECT_EQ(janela->TerminarAplicacao(), c.terminar);
        EXPECT_EQ(download, c.download);
        EXPECT_EQ(downloadNaPrincipal, c.download);
        EXPECT_EQ(mensagens.textos, c.mensagens);
        janela.reset();
    }
}

// Pictures of the login window's pages, with the other windows' pictures: with AMBIQA_CAPTURAS
// set they are written to that folder (the README shows them); otherwise to a temporary one.
using CapturasLogin = Login;
TEST_F(CapturasLogin, PaginasDaJanelaDeLogin) {
    QTemporaryDir temporaria;
    const QString destino = qEnvironmentVariableIsSet("AMBIQA_CAPTURAS")
                                ? qEnvironmentVariable("AMBIQA_CAPTURAS")
                                : temporaria.path();
    QDir().mkpath(destino);
    ASSERT_TRUE(TInicializacao::AplicarEstilo(*qApp));
    auto salvar = [&](const char* arquivo) {
        const QImage imagem = janela->grab().toImage();
        EXPECT_EQ(imagem.size(), QSize(432, 251)) << arquivo;
        EXPECT_TRUE(imagem.save(destino + "/" + arquivo)) << arquivo;
    };

    // The check under way (the service holds the answer).
    servico.Falha({{"padrao", "registrar-alive/$"}, {"tipo", "atraso"}, {"atrasoMs", 3000}, {"vezes", 1}});
    Abrir();
    ASSERT_TRUE(Esperar([&] { return janela->ThreadRodando(); }));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 300); // a few turns of the indicator
    salvar("login-verificando.png");
    AguardarRepouso();

    // The page waiting for a login, filled in.
    ASSERT_TRUE(PaginaHabilitada());
    janela->edtLoginUsuario->setText(player.login);
    janela->edtLoginSenha->setText(player.senha);
    salvar("login-pagina.png");
    janela.reset();

    // No network and no stored session: only closing is possible.
    servico.Parar();
    Abrir();
    AguardarRepouso();
    salvar("login-sem-rede.png");
}

} // namespace
