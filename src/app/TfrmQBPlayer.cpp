#include "TfrmQBPlayer.h"

#include <optional>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QDir>
#include <QFrame>
#include <QMenu>
#include <QProgressBar>
#include <QScreen>
#include <QSystemTrayIcon>

#include "Constantes.h"
#include "TAuxFuncsHabilitar.h"
#include "TBDConexao.h"
#include "Excecoes.h"
#include "TComponentes.h"
#include "TLogging.h"
#include "TObjAtividadeExec.h"
#include "TObjPlayer.h"
#include "TObjSessao.h"
#include "TObjTocarMusica.h"
#include "TParametros.h"
#include "TParametrosBD.h"
#include "TThrdSincArquivos.h"
#include "TfrmDialog.h"

namespace {
constexpr int larguraJanela = 569, alturaJanela = 318;

QLabel* Rotulo(QWidget* pai, const QString& nome, const QString& texto, const QRect& geometria) {
    auto* l = new QLabel(texto, pai);
    l->setObjectName(nome);
    l->setGeometry(geometria);
    return l;
}

QProgressBar* Barra(QWidget* pai, const QString& nome, const QRect& geometria) {
    auto* b = new QProgressBar(pai);
    b->setObjectName(nome);
    b->setGeometry(geometria);
    b->setRange(0, 100);
    b->setValue(0);
    b->setTextVisible(false);
    return b;
}

// A label inside its bar: same size as the bar, centred both ways, transparent.
QLabel* RotuloNaBarra(QProgressBar* barra, const QString& nome) {
    auto* l = new QLabel(QStringLiteral("Inicializando..."), barra);
    l->setObjectName(nome);
    l->setAlignment(Qt::AlignCenter);
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    l->setStyleSheet(QStringLiteral("background: transparent; color: #e8eaed; font-weight: bold;"));
    l->setGeometry(barra->contentsRect());
    return l;
}
} // namespace

TfrmQBPlayer::TfrmQBPlayer(TGanchos g, QWidget* parent)
    : QWidget(parent), ganchos(std::move(g)), gerenciadorBD(std::make_unique<TBDConexao>()),
      objListaImagem(std::make_unique<TObjListaImagem>()) {
    objListaImagem->CarregarImagens();
    setWindowTitle(QStringLiteral("Ambiqa"));
    setObjectName(QStringLiteral("frmQBPlayer"));
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(larguraJanela, alturaJanela);
    CriarComponentes();
    if (QScreen* tela = QGuiApplication::primaryScreen())
        move(tela->availableGeometry().center() - rect().center());
}

TfrmQBPlayer::~TfrmQBPlayer() {
    // A run still going is asked to end (its calls to this window are dropped from now on).
    CancelarSinc();
    // The controller stops its channels before the connection it uses goes away.
    vigiaAudio.reset();
    objTocarMusicaExec.reset();
    objPlayer.reset();
}

void TfrmQBPlayer::CriarComponentes() {
    pnlFormTodo = new QFrame(this);
    pnlFormTodo->setObjectName(QStringLiteral("pnlFormTodo"));
    pnlFormTodo->setGeometry(0, 0, larguraJanela, alturaJanela);

    imgLogoQBPlayer = Rotulo(pnlFormTodo, QStringLiteral("imgLogoQBPlayer"), QString(), {8, 6, 108, 53});
    imgLogoQBPlayer->setPixmap(CarregarImagemRecurso(QStringLiteral("LogoAmbiqa")));
    imgLogoQuibel = Rotulo(pnlFormTodo, QStringLiteral("imgLogoQuibel"), QString(), {453, 6, 108, 53});
    imgLogoQuibel->setPixmap(CarregarImagemRecurso(QStringLiteral("LogoFabricante")));

    pnlColetanea = new QFrame(pnlFormTodo);
    pnlColetanea->setObjectName(QStringLiteral("pnlColetanea"));
    pnlColetanea->setGeometry(124, 6, 321, 53);
    lblColetaneaLabel = Rotulo(pnlColetanea, QStringLiteral("lblColetaneaLabel"),
                               QStringLiteral("COLETÂNEAS"), {34, 4, 280, 16});
    lblColetaneaLabel->setStyleSheet(QStringLiteral("color: #2f9e8f; font-weight: bold;"));
    imgColetanea = Rotulo(pnlColetanea, QStringLiteral("imgColetanea"), QString(), {6, 16, 22, 22});
    imgColetanea->setPixmap(CarregarImagemRecurso(QStringLiteral("ColetaneaIcone")));
    lblColetanea = Rotulo(pnlColetanea, QStringLiteral("lblColetanea"), QString(), {34, 22, 283, 22});
    lblColetanea->setStyleSheet(QStringLiteral("color: #8b949e;"));
    pnlColetanea->hide();

    pnlLinha = new QFrame(pnlFormTodo);
    pnlLinha->setObjectName(QStringLiteral("pnlLinha"));
    pnlLinha->setGeometry(8, 63, 553, 2);
    pnlLinha->setStyleSheet(QStringLiteral("background-color: #2f9e8f;"));

    imgBotaoMusica = new TImagemBotao(pnlFormTodo);
    imgBotaoMusica->setObjectName(QStringLiteral("imgBotaoMusica"));
    imgBotaoMusica->setGeometry(8, 74, 48, 48);
    lblMusicaProgressBarLabel = Rotulo(pnlFormTodo, QStringLiteral("lblMusicaProgressBarLabel"),
                                       QStringLiteral("Música"), {64, 74, 120, 16});
    pbrMusica = Barra(pnlFormTodo, QStringLiteral("pbrMusica"), {64, 94, 400, 26});
    lblMusicaProgressBar = RotuloNaBarra(pbrMusica, QStringLiteral("lblMusicaProgressBar"));
    gifTocando = new TAnimacaoTocando(pnlFormTodo);
    gifTocando->setObjectName(QStringLiteral("gifTocando"));
    gifTocando->setGeometry(434, 76, 30, 14);
    gifTocando->hide();

    imgProximaMusica = new TImagemBotao(pnlFormTodo);
    imgProximaMusica->setObjectName(QStringLiteral("imgProximaMusica"));
    imgProximaMusica->setGeometry(474, 84, 38, 38);
    imgProximaMusica->setToolTip(QStringLiteral("Próxima Música"));
    imgProximaMusica->setCursor(Qt::PointingHandCursor);
    imgTrocarMusica = new TImagemBotao(pnlFormTodo);
    imgTrocarMusica->setObjectName(QStringLiteral("imgTrocarMusica"));
    imgTrocarMusica->setGeometry(518, 84, 38, 38);
    imgTrocarMusica->setToolTip(QStringLiteral("Trocar Música"));
    imgTrocarMusica->setCursor(Qt::PointingHandCursor);
    imgTrocarMusica->setPixmap(CarregarImagemRecurso(QStringLiteral("TrocarMusica")));

    imgBotaoSpot = new TImagemBotao(pnlFormTodo);
    imgBotaoSpot->setObjectName(QStringLiteral("imgBotaoSpot"));
    imgBotaoSpot->setGeometry(8, 132, 48, 48);
    lblSpotProgressBarLabel = Rotulo(pnlFormTodo, QStringLiteral("lblSpotProgressBarLabel"),
                                     QStringLiteral("Spots"), {64, 132, 120, 16});
    pbrSpot = Barra(pnlFormTodo, QStringLiteral("pbrSpot"), {64, 152, 400, 26});
    lblSpotProgressBar = RotuloNaBarra(pbrSpot, QStringLiteral("lblSpotProgressBar"));

    imgBaixandoMusicas =
        Rotulo(pnlFormTodo, QStringLiteral("imgBaixandoMusicas"), QString(), {64, 186, 16, 16});
    imgBaixandoMusicas->setScaledContents(true);
    imgBaixandoMusicas->setPixmap(CarregarImagemRecurso(QStringLiteral("BaixandoMusicas")));
    imgBaixandoMusicas->hide();
    pbrDownload = Barra(pnlFormTodo, QStringLiteral("pbrDownload"), {86, 190, 378, 8});
    pbrDownload->hide();

    actProcessando = new TIndicadorAtividade(pnlFormTodo);
    actProcessando->setObjectName(QStringLiteral("actProcessando"));
    actProcessando->setGeometry(498, 138, 36, 36);
    actProcessando->hide();

    pnlFundo = new QFrame(pnlFormTodo);
    pnlFundo->setObjectName(QStringLiteral("pnlFundo"));
    pnlFundo->setGeometry(0, 210, larguraJanela, 108);
    pnlFundo->setStyleSheet(QStringLiteral("QFrame#pnlFundo { background-color: #1a1e23; }"));
    imgStatusNet = new TImagemBotao(pnlFundo);
    imgStatusNet->setObjectName(QStringLiteral("imgStatusNet"));
    imgStatusNet->setGeometry(8, 10, 36, 26);
    const struct {
        TImagemBotao** campo;
        const char* nome;
        QRect geometria;
    } botoes[] = {
        {&imgBotaoSincronizar, "imgBotaoSincronizar", {8, 44, 158, 51}},
        {&imgColetaneas, "imgColetaneas", {172, 49, 126, 41}},
        {&imgAgendamentos, "imgAgendamentos", {304, 49, 126, 41}},
        {&imgConfiguracoes, "imgConfiguracoes", {436, 49, 126, 41}},
    };
    for (const auto& b : botoes) {
        *b.campo = new TImagemBotao(pnlFundo);
        (*b.campo)->setObjectName(QString::fromLatin1(b.nome));
        (*b.campo)->setGeometry(b.geometria);
        (*b.campo)->setCursor(Qt::PointingHandCursor);
    }

    tmrQB = new QTimer(this);
    tmrQB->setInterval(200);
    tmrQB->setSingleShot(true);
    tmrTocar = new QTimer(this);
    tmrTocar->setInterval(constIntervaloTocarMs);
    tmrSincronizacao = new QTimer(this);
    tmrSincronizacao->setInterval(oParametros->LerIntervaloSincronizacao() * 1000);
    connect(tmrQB, &QTimer::timeout, this, &TfrmQBPlayer::tmrQBTimer);
    connect(tmrTocar, &QTimer::timeout, this, &TfrmQBPlayer::tmrTocarTimer);
    connect(tmrSincronizacao, &QTimer::timeout, this, [this] {
        tipoSincAutomatico = true;
        imgBotaoSincronizarClick();
    });

    pmnTray = new QMenu(this);
    mitMusicaTocando = pmnTray->addAction(QStringLiteral("(Sem Música)"));
    mitMusicaTocando->setEnabled(false);
    pmnTray->addSeparator();
    mitMostrar = pmnTray->addAction(QStringLiteral("Mostrar"));
    mitSair = pmnTray->addAction(QStringLiteral("Sair"));
    connect(mitMostrar, &QAction::triggered, this, [this] {
        showNormal();
        activateWindow();
    });
    // The same close as the window's and a service stop's (taPlayerFechado, then the release).
    connect(mitSair, &QAction::triggered, this, [this] { Encerrar(); });
    ticAmbiqaPlayer = new QSystemTrayIcon(this);
    ticAmbiqaPlayer->setContextMenu(pmnTray);
    ticAmbiqaPlayer->setIcon(QIcon(CarregarImagemRecurso(QStringLiteral("BotaoMusica_Normal"))));
    ticAmbiqaPlayer->setToolTip(QStringLiteral("Ambiqa"));
    connect(ticAmbiqaPlayer, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::DoubleClick || r == QSystemTrayIcon::Trigger)
            mitMostrar->trigger();
    });

    connect(imgBotaoSincronizar, &TImagemBotao::Clicado, this, [this] { imgBotaoSincronizarClick(); });
    connect(imgProximaMusica, &TImagemBotao::Clicado, this, [this] { imgProximaMusicaClick(); });
    connect(imgTrocarMusica, &TImagemBotao::Clicado, this, [this] { imgTrocarMusicaClick(); });
    connect(imgColetaneas, &TImagemBotao::Clicado, this, [this] { imgColetaneasClick(); });
    connect(imgAgendamentos, &TImagemBotao::Clicado, this, [this] { imgAgendamentosClick(); });
    connect(imgConfiguracoes, &TImagemBotao::Clicado, this, [this] { imgConfiguracoesClick(); });

    // Hover pictures.
    const auto sobre = [this](TImagemBotao* img, TRelacaoImagem r, bool travavel) {
        connect(img, &TImagemBotao::MouseEntrou, this, [this, img, r, travavel] {
            if (travavel && !objPlayer)
                return;
            DefinirImagem(img,
                          travavel && objPlayer->Travado() ? TEstadoImagem::eiDesabilitado
                                                           : TEstadoImagem::eiSelecionado,
                          r);
        });
        connect(img, &TImagemBotao::MouseSaiu, this, [this, img, r, travavel] {
            if (travavel && !objPlayer)
                return;
            DefinirImagem(img,
                          travavel && objPlayer->Travado() ? TEstadoImagem::eiDesabilitado
                                                           : TEstadoImagem::eiHabilitado,
                          r);
        });
    };
    sobre(imgBotaoSincronizar, TRelacaoImagem::riSincronizar, false);
    sobre(imgConfiguracoes, TRelacaoImagem::riConfiguracao, false);
    sobre(imgColetaneas, TRelacaoImagem::riColetanea, true);
    sobre(imgAgendamentos, TRelacaoImagem::riAgendamento, true);
    connect(imgProximaMusica, &TImagemBotao::MouseEntrou, this, [this] {
        if (imgProximaMusica->isEnabled())
            DefinirImagem(imgProximaMusica, TEstadoImagem::eiSelecionado, TRelacaoImagem::riProximaMusica);
    });
    connect(imgProximaMusica, &TImagemBotao::MouseSaiu, this, [this] {
        if (imgProximaMusica->isEnabled())
            DefinirImagem(imgProximaMusica, TEstadoImagem::eiHabilitado, TRelacaoImagem::riProximaMusica);
    });

    TravarImagens();
    DefinirImagem(imgBotaoMusica, TEstadoImagem::eiHabilitado, TRelacaoImagem::riMusica);
    DefinirImagem(imgBotaoSpot, TEstadoImagem::eiHabilitado, TRelacaoImagem::riSpot);
}

void TfrmQBPlayer::DefinirImagem(TImagemBotao* imagem, TEstadoImagem estado, TRelacaoImagem relacao) {
    imagem->MostrarImagem(objListaImagem->TrazerImagem(estado, relacao));
}

void TfrmQBPlayer::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Restoring from the notification area is not a new show.
    if (!e->spontaneous())
        Mostrar();
}

void TfrmQBPlayer::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    if (!e->spontaneous() && !isMinimized())
        Esconder();
}

void TfrmQBPlayer::Mostrar() {
    objPlayer = std::make_unique<TObjPlayer>();
    objPlayer->LerBanco(*gerenciadorBD);
    forcarSair = forcarRegerarPlaylist = tipoSincAutomatico = executadoThreadSinc = false;

    const auto sessao = objSessaoCompartilhada();
    const int codigoPlayer = sessao ? sessao->CodigoPlayer() : 0;
    const int codigoUsuario = sessao ? sessao->CodigoUsuario() : 0;
    oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("Inicializando Form com Player => ") +
                                         QString::number(codigoPlayer) + QStringLiteral(" => ") +
                                         QString::number(codigoUsuario));

    DefinirPastaPlayer(codigoPlayer);
    const QString pasta = constPastaExe() + constNomePastaMusicas + constNomePastaPlayer();
    if (QDir(pasta).exists()) {
        oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("Log do Player já existe => ") + pasta);
    } else {
        oLog->GravarLog(TTipoLog::tlAviso, QStringLiteral("Log do Player não existe. Criando => ") + pasta);
        QDir().mkpath(pasta);
        oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("Log do Player criado"));
    }

    precisaSelecionarColetaneas = false;
    for (QLabel* l : {lblMusicaProgressBar, lblSpotProgressBar}) {
        l->setGeometry(static_cast<QWidget*>(l->parent())->contentsRect());
        l->setText(QString());
    }
    pbrMusica->setValue(0);
    pbrSpot->setValue(0);
    pbrDownload->setValue(0);

    if (sessao && sessao->SessaoOnline())
        oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("Estamos ONLINE. Iniciando time de sincronização"));
    else
        oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("Estamos OFFLINE. Não há sincronização"));

    TravarUI();
    AtualizarIcone();
    tmrQB->start();
    tmrSincronizacao->start();
}

void TfrmQBPlayer::Esconder() {
    if (escondendo)
        return;
    escondendo = true;
    tmrTocar->stop();
    // Hidden, the window has no session to synchronize for: Mostrar starts both again.
    tmrQB->stop();
    tmrSincronizacao->stop();
    CancelarSinc();
    if (objTocarMusicaExec) {
        vigiaAudio.reset();
        objTocarMusicaExec.reset(); // stops music and spot
        gifTocando->Parar();
        gifTocando->hide();
        FinalizarDownload();
    }
    objPlayer.reset();
    escondendo = false;
}

void TfrmQBPlayer::closeEvent(QCloseEvent* e) {
    CancelarSinc();
    if (objSessaoCompartilhada()) {
        try {
            // Sent from the recorder's threads: closing never waits on the network (a send still
            // under way when the program ends waits for the next batch).
            TObjAtividadeExec::Registrar(CodigoPlayerSessao(), TTipoAtividade::taPlayerFechado,
                                         *gerenciadorBD, true);
        } catch (const std::exception& erro) {
            oLog->GravarLog(erro, QStringLiteral("TfrmQBPlayer.FormClose"));
        }
    }
    e->accept();
    Esconder();
    QCoreApplication::quit();
}

void TfrmQBPlayer::Encerrar() {
    // A hidden window (between a logout and the next login) closes all the same.
    if (!close())
        QCoreApplication::quit();
}

void TfrmQBPlayer::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() != QEvent::WindowStateChange)
        return;
    // The icon lives in the notification area exactly while the window is minimized.
    iconeBandejaAtivo = isMinimized();
    if (QSystemTrayIcon::isSystemTrayAvailable())
        ticAmbiqaPlayer->setVisible(iconeBandejaAtivo);
}

void TfrmQBPlayer::TravarImagens() {
    for (auto [img, r] : {std::pair{imgBotaoMusica, TRelacaoImagem::riMusica},
                          {imgBotaoSpot, TRelacaoImagem::riSpot},
                          {imgBotaoSincronizar, TRelacaoImagem::riSincronizar},
                          {imgColetaneas, TRelacaoImagem::riColetanea},
                          {imgAgendamentos, TRelacaoImagem::riAgendamento},
                          {imgConfiguracoes, TRelacaoImagem::riConfiguracao},
                          {imgProximaMusica, TRelacaoImagem::riProximaMusica}})
        DefinirImagem(img, TEstadoImagem::eiDesabilitado, r);
}

void TfrmQBPlayer::TravarUI() {
    TravarImagens();
    TAuxFuncs::Habilitar(pnlFormTodo, false);
    actProcessando->Iniciar();
    travado = true;
}

void TfrmQBPlayer::DestravarUI() {
    if (!objPlayer)
        return;
    const TEstadoImagem travavel =
        objPlayer->Travado() ? TEstadoImagem::eiDesabilitado : TEstadoImagem::eiHabilitado;
    DefinirImagem(imgColetaneas, travavel, TRelacaoImagem::riColetanea);
    DefinirImagem(imgAgendamentos, travavel, TRelacaoImagem::riAgendamento);
    DefinirImagem(imgBotaoMusica, TEstadoImagem::eiHabilitado, TRelacaoImagem::riMusica);
    DefinirImagem(imgBotaoSpot, TEstadoImagem::eiHabilitado, TRelacaoImagem::riSpot);
    DefinirImagem(imgBotaoSincronizar, TEstadoImagem::eiHabilitado, TRelacaoImagem::riSincronizar);
    DefinirImagem(imgConfiguracoes, TEstadoImagem::eiHabilitado, TRelacaoImagem::riConfiguracao);
    DefinirImagem(imgProximaMusica, TEstadoImagem::eiHabilitado, TRelacaoImagem::riProximaMusica);
    TAuxFuncs::Habilitar(pnlFormTodo, true);
    actProcessando->Parar();
    travado = false;
    if (objTocarMusicaExec)
        objTocarMusicaExec->PrecisarRecarregar();
    if (!tmrTocar->isActive())
        tmrTocar->start();
}

void TfrmQBPlayer::IniciarDownload() {
    pbrDownload->setValue(0);
    imgBaixandoMusicas->show();
    pbrDownload->show();
}

void TfrmQBPlayer::AtualizarDownload(int progresso) {
    pbrDownload->setValue(progresso);
}

void TfrmQBPlayer::FinalizarDownload() {
    imgBaixandoMusicas->hide();
    pbrDownload->hide();
}

void TfrmQBPlayer::AtualizarIcone() {
    const auto sessao = objSessaoCompartilhada();
    const bool online = sessao && sessao->SessaoOnline();
    if (!statusMostrado || online != ultimoStatus) {
        const QString nome = online ? QStringLiteral("Online") : QStringLiteral("Offline");
        imgStatusNet->setPixmap(CarregarImagemRecurso(nome));
        imgStatusNet->setToolTip(nome);
        statusMostrado = true;
    }
    ultimoStatus = online;
}

void TfrmQBPlayer::SolicitarAtualizacaoListaAudios() {
    if (objTocarMusicaExec)
        objTocarMusicaExec->PrecisarRecarregar();
}

void TfrmQBPlayer::SortearPlaylistSpots() {
    if (objTocarMusicaExec)
        objTocarMusicaExec->ForcarGerarPlaylistSpot(-1);
}

void TfrmQBPlayer::IniciarMusica() {
    HabilitarProximaMusica();
}

void TfrmQBPlayer::HabilitarProximaMusica() {
    imgProximaMusica->setEnabled(true);
    imgTrocarMusica->setEnabled(true);
    DefinirImagem(imgProximaMusica, TEstadoImagem::eiHabilitado, TRelacaoImagem::riProximaMusica);
}

void TfrmQBPlayer::DesabilitarProximaMusica() {
    imgProximaMusica->setEnabled(false);
    imgTrocarMusica->setEnabled(false);
    DefinirImagem(imgProximaMusica, TEstadoImagem::eiDesabilitado, TRelacaoImagem::riProximaMusica);
}

void TfrmQBPlayer::AtualizarCaptionMusica(const QString& nomeMusica, const QString& nomeColetanea,
                                          int posicaoMusica, const QString& tempoRestante) {
    if (mitMusicaTocando->text() != nomeMusica) {
        mitMusicaTocando->setText(nomeMusica);
        ticAmbiqaPlayer->setToolTip(nomeMusica);
    }
    DefinirImagem(imgBotaoMusica,
                  posicaoMusica > 0 ? TEstadoImagem::eiSelecionado : TEstadoImagem::eiHabilitado,
                  TRelacaoImagem::riMusica);
    if (lblMusicaProgressBar->text() != nomeMusica) {
        // A change of what the window says is logged also in a quiet tick.
        TLogSilencio::TSuspensao fora;
        oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("TfrmQBPlayer.AtualizarCaptionMusica"),
                        {nomeMusica, nomeColetanea, tempoRestante});
        lblMusicaProgressBar->setText(nomeMusica);
    }
    pbrMusica->setValue(posicaoMusica < 0 ? 0 : posicaoMusica);
    lblColetanea->setText(nomeColetanea);
    pnlColetanea->setVisible(posicaoMusica >= 0 && !nomeColetanea.isEmpty());
    if (posicaoMusica > 0) {
        gifTocando->show();
        gifTocando->Iniciar();
    } else {
        gifTocando->Parar();
        gifTocando->hide();
    }
}

void TfrmQBPlayer::AtualizarCaptionSpot(const QString& nomeSpot, const QString& tempoRestante,
                                        int posicaoSpot) {
    if (lblSpotProgressBar->text() != nomeSpot) {
        oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("TfrmQBPlayer.AtualizarCaptionSpot"),
                        {nomeSpot, tempoRestante});
        lblSpotProgressBar->setText(nomeSpot);
    }
    if (posicaoSpot <= 0) {
        DefinirImagem(imgBotaoSpot, TEstadoImagem::eiHabilitado, TRelacaoImagem::riSpot);
        HabilitarProximaMusica();
    } else {
        DefinirImagem(imgBotaoSpot, TEstadoImagem::eiSelecionado, TRelacaoImagem::riSpot);
        DesabilitarProximaMusica(); // no skipping during a spot
    }
    pbrSpot->setValue(posicaoSpot < 0 ? 0 : posicaoSpot);
}

void TfrmQBPlayer::tmrQBTimer() {
    tmrQB->stop();
    executadoThreadSinc = true;
    try {
        TBDConexao::InicializarDominio(*gerenciadorBD);
    } catch (const std::exception& e) {
        oLog->GravarLog(e, QStringLiteral("TfrmQBPlayer.tmrQBTimer"));
    }
    if (!IniciarSincronizacao(true, TTipoSinc::tsAutomatica)) {
        // No synchronization to wait for: what it would unlock is unlocked now.
        executadoThreadSinc = false;
        DestravarUI();
    }
}

bool TfrmQBPlayer::IniciarSincronizacao(bool primeiraExec, TTipoSinc tipoSinc) {
    if (!ganchos.criarSincronizacao)
        return false;
    TThrdSincArquivos* thread = nullptr;
    try {
        thread = ganchos.criarSincronizacao(*this, primeiraExec, tipoSinc);
        if (!thread)
            return false;
        objThrdSincronizacao = thread;
        numeroSincLembrada = thread->NumeroExecucao();
        executadoThreadSinc = true;
        thread->start();
    } catch (const std::exception& e) {
        oLog->GravarLog(e, QStringLiteral("TfrmQBPlayer.IniciarSincronizacao"));
        if (thread && !thread->isRunning())
            delete thread;
        objThrdSincronizacao = nullptr;
        numeroSincLembrada = 0;
        executadoThreadSinc = false;
        return false;
    }
    return true;
}

void TfrmQBPlayer::CancelarSinc() {
    // Forgotten first: the end it still reports while the loop runs below is not this window's.
    const QPointer<TThrdSincArquivos> thread = objThrdSincronizacao;
    objThrdSincronizacao = nullptr;
    numeroSincLembrada = 0;
    if (!thread) {
        executadoThreadSinc = false;
        return;
    }
    thread->requestInterruption();
    QDeadlineTimer prazo(qint64(constSegundosEsperarThread * 1000));
    while (thread && !thread->wait(QDeadlineTimer(std::min<qint64>(250, prazo.remainingTime())))) {
        if (prazo.hasExpired()) {
            oLog->GravarLog(TTipoLog::tlAviso,
                            QStringLiteral("TfrmQBPlayer.CancelarSinc => a sincronização não terminou em ") +
                                QString::number(constSegundosEsperarThread) + QStringLiteral(" s"));
            break;
        }
        // Paints and play ticks go on; the user's clicks wait.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    // An ended run goes now rather than at a later turn of the loop, which may never come.
    if (thread && thread->isFinished())
        delete thread.data();
    executadoThreadSinc = false;
}

void TfrmQBPlayer::objThrdSincronizacaoTerminate(quint64 numeroExecucao, bool precisaSelecionar) {
    if (numeroExecucao == 0 || numeroExecucao != numeroSincLembrada)
        return;
    objThrdSincronizacao = nullptr;
    numeroSincLembrada = 0;
    SincronizacaoTerminou(precisaSelecionar);
}

void TfrmQBPlayer::tmrTocarTimer() {
    if (forcarSair) {
        forcarSair = false;
        tmrTocar->stop();
        SairDaSessao(false);
        return;
    }
    tmrTocar->stop();
    std::optional<TLogSilencio> silencio;
    if (tickSilencioso && objTocarMusicaExec)
        silencio.emplace();
    bool falhou = false;
    try {
        bool primeiro = false;
        if (!objTocarMusicaExec) {
            TObjTocarMusicaExec::TDependencias dependencias;
            if (ganchos.dependenciasControlador)
                dependencias = ganchos.dependenciasControlador(*this);
            dependencias.janela = this;
            // The output is watched when the controller plays on it (not on a test's channels).
            const bool canaisReais = !dependencias.canalMusica;
            objTocarMusicaExec = std::make_unique<TObjTocarMusicaExec>(std::move(dependencias));
            if (canaisReais) {
                vigiaAudio = std::make_unique<TVigiaAudio>(*objTocarMusicaExec, *gerenciadorBD);
                vigiaAudio->Iniciar();
            }
            primeiro = true;
        }
        if (forcarRegerarPlaylist) {
            forcarRegerarPlaylist = false;
            objTocarMusicaExec->ForcarGerarPlaylistMusica(*gerenciadorBD);
        }
        objTocarMusicaExec->Atualizar(primeiro, *gerenciadorBD);
    } catch (const std::exception& e) {
        // A lasting fault (a damaged database) fails every tick: said once, then once a minute,
        // shown on the window, and tried again at a calmer pace.
        falhou = true;
        const QString origem = QStringLiteral("TfrmQBPlayer.tmrTocarTimer");
        const QString chave = TLogLimitado::ChaveExcecao(e, origem);
        if (chave != chaveFalhaTick && !chaveFalhaTick.isEmpty())
            limiteTick.Encerrar(chaveFalhaTick);
        chaveFalhaTick = chave;
        limiteTick.GravarLog(e, origem);
        const QString motivo =
            MensagemExcecao(e).section(QLatin1Char('\r'), 0, 0).section(QLatin1Char('\n'), 0, 0);
        AtualizarCaptionMusica(QStringLiteral("Sem Música: ") + motivo.left(100), QString(), -1, QString());
    }
    if (!falhou && !chaveFalhaTick.isEmpty()) {
        limiteTick.Encerrar(chaveFalhaTick, QStringLiteral("TfrmQBPlayer.tmrTocarTimer => Normalizado"));
        chaveFalhaTick.clear();
    }
    const bool tocando =
        objTocarMusicaExec && (objTocarMusicaExec->MusicaAtual() || objTocarMusicaExec->TocandoSpot());
    if (silencio && tocando)
        silencio->Liberar();
    tickSilencioso = !tocando;
    // Re-armed whatever the tick did, unless the window went away meanwhile.
    tmrTocar->setInterval(falhou ? constIntervaloTocarFalhaMs : constIntervaloTocarMs);
    if (isVisible() || isMinimized())
        tmrTocar->start();
}

void TfrmQBPlayer::SairDaSessao(bool registrarLogout) {
    try {
        // Recorded here, sent from the recorder's threads (or by the next batch): the logout never
        // waits on the network.
        if (registrarLogout)
            TObjAtividadeExec::Registrar(CodigoPlayerSessao(), TTipoAtividade::taLogout, *gerenciadorBD,
                                         true);
        TParametrosBD::ResetLoginAtivo(*oParametros, *gerenciadorBD);
    } catch (const std::exception& e) {
        oLog->GravarLog(e, QStringLiteral("TfrmQBPlayer.SairDaSessao"));
    }
    LiberarSessaoCompartilhada();
    imgStatusNet->clear();
    statusMostrado = false;
    hide();
    // Without a login window (or when it is abandoned) the program ends.
    if (!ganchos.mostrarLogin || !ganchos.mostrarLogin(*this)) {
        QCoreApplication::quit();
        return;
    }
    show();
}

void TfrmQBPlayer::SincronizacaoTerminou(bool precisaSelecionar) {
    if (CodigoPlayerSessao() <= 0) {
        const auto sessao = objSessaoCompartilhada();
        if (sessao && !sessao->MensagemLogin().trimmed().isEmpty())
            TfrmMensagem::Mostrar(sessao->MensagemLogin(), this);
        executadoThreadSinc = false;
        forcarSair = true;
        return;
    }
    objPlayer = std::make_unique<TObjPlayer>();
    objPlayer->LerBanco(*gerenciadorBD);
    try {
        horizonte.Atualizar(*gerenciadorBD); // logs when it got worse
    } catch (const std::exception& e) {
        oLog->GravarLog(e, QStringLiteral("TfrmQBPlayer.SincronizacaoTerminou => Horizonte"));
    }
    precisaSelecionarColetaneas = precisaSelecionar;
    executadoThreadSinc = false;
    if (precisaSelecionarColetaneas && ganchos.mostrarColetaneas) {
        pbrMusica->setValue(0);
        if (ganchos.mostrarColetaneas(*this)) {
            TravarUI();
            tmrQB->start();
        }
    }
}

void TfrmQBPlayer::imgBotaoSincronizarClick() {
    const bool automatica = tipoSincAutomatico;
    tipoSincAutomatico = false;
    if (objThrdSincronizacao) {
        bool sincronizando = false;
        try {
            sincronizando = objThrdSincronizacao->ExecutandoSincronizacao();
        } catch (const std::exception& e) {
            oLog->GravarLog(
                e, QStringLiteral("imgBotaoSincronizarClick = objThrdSincronizacao.ExecutandoSincronizacao"));
        }
        // A run before or after its downloads is left alone: a second one beside it would only
        // do the same work twice.
        if (!sincronizando) {
            oLog->GravarLog(
                TTipoLog::tlLog,
                QStringLiteral("TfrmQBPlayer.imgBotaoSincronizarClick => sincronização em andamento"));
            return;
        }
        if (automatica)
            return;
        if (TfrmDialog::Perguntar(QStringLiteral("O processo de sincronização está sendo executado\r\nDeseja "
                                                 "cancelar e iniciar uma nova sincronização?"),
                                  QStringLiteral("Cancelar Sincronização"), this) != TMsgDlgBtn::mbYes)
            return;
        TravarUI();
        CancelarSinc();
    }
    IniciarSincronizacao(false, automatica ? TTipoSinc::tsAutomatica : TTipoSinc::tsManual);
}

void TfrmQBPlayer::imgProximaMusicaClick() {
    if (!objTocarMusicaExec)
        return;
    objTocarMusicaExec->ProximaMusica(*gerenciadorBD, true);
    DesabilitarProximaMusica();
}

void TfrmQBPlayer::imgTrocarMusicaClick() {
    if (!objTocarMusicaExec || !objTocarMusicaExec->MusicaAtual() || !ganchos.trocarMusica)
        return;
    try {
        ganchos.trocarMusica(*this, *objTocarMusicaExec->MusicaAtual());
    } catch (const std::exception& e) {
        oLog->GravarLog(e, QStringLiteral("TfrmQBPlayer.imgTrocarMusicaClick"));
    }
    objTocarMusicaExec->ProximaMusica(*gerenciadorBD, false);
    DesabilitarProximaMusica();
}

void TfrmQBPlayer::imgColetaneasClick() {
    if (!objPlayer || objPlayer->Travado() || !ganchos.mostrarColetaneas)
        return;
    const auto sessao = objSessaoCompartilhada();
    if (ganchos.mostrarColetaneas(*this) && sessao && sessao->SessaoOnline())
        imgBotaoSincronizarClick();
}

void TfrmQBPlayer::imgAgendamentosClick() {
    if (!objPlayer || objPlayer->Travado() || !ganchos.mostrarAgendamentos)
        return;
    ganchos.mostrarAgendamentos(*this);
    SolicitarAtualizacaoListaAudios();
}

void TfrmQBPlayer::imgConfiguracoesClick() {
    if (ganchos.mostrarConfiguracoes && ganchos.mostrarConfiguracoes(*this))
        SairDaSessao(true);
}
