/*
 * Builds the player's main window as a fixed-size set of widgets placed by absolute geometry,
 * hands itself to the engine as its view, and then mirrors what the engine reports through the
 * IVisaoPlayer calls: captions, progress bars, button pictures, the connection icon and the
 * download indicator. User actions reach the engine through lambdas connected in CriarComponentes,
 * or reach other parts of the program through the hooks in ganchos; a missing hook is logged and
 * the action does nothing. A non-spontaneous show starts the engine unless it already runs, a
 * coded hide stops it, and a close dismisses open dialogs, closes the engine and quits. The
 * notification-area icon is visible only while the window is minimized.
 */
#include "TfrmQBPlayer.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFrame>
#include <QMenu>
#include <QProgressBar>
#include <QScreen>
#include <QSystemTrayIcon>

#include "TAuxFuncsHabilitar.h"
#include "TComponentes.h"
#include "TLogging.h"
#include "TObjPlayer.h"
#include "TObjSessao.h"
#include "TfrmDialog.h"

namespace {
// Window size in pixels; every geometry below is absolute inside it, e.g. pnlFundo starts at y 210
// with height 108 and so ends exactly at 318.
constexpr int larguraJanela = 569, alturaJanela = 318;

// Child label with an object name, so it can be found by name, and a fixed geometry; the parent
// widget owns and deletes it.
QLabel* Rotulo(QWidget* pai, const QString& nome, const QString& texto, const QRect& geometria) {
    auto* l = new QLabel(texto, pai);
    l->setObjectName(nome);
    l->setGeometry(geometria);
    return l;
}

// Range 0..100, so every value the window passes in is a percentage; the bar's own text stays
// hidden because a label from RotuloNaBarra is drawn over it.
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
    // The label is a child of the bar and takes the bar's contents rectangle as it is at creation;
    // Mostrar re-applies that rectangle and clears this placeholder text. Mouse events pass
    // through the label to the bar underneath.
    auto* l = new QLabel(QStringLiteral("Inicializando..."), barra);
    l->setObjectName(nome);
    l->setAlignment(Qt::AlignCenter);
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    l->setStyleSheet(QStringLiteral("background: transparent; color: #e8eaed; font-weight: bold;"));
    l->setGeometry(barra->contentsRect());
    return l;
}
} // namespace

// Builds the engine from the hooks in g.execucao and delegates to the constructor that takes an
// existing engine.
TfrmQBPlayer::TfrmQBPlayer(TGanchos g, QWidget* parent)
    : TfrmQBPlayer(std::make_unique<TExecucaoPlayer>(g.execucao), g, parent) {}

// The image list is loaded before CriarComponentes because the DefinirImagem calls made there read
// their pictures from it.
TfrmQBPlayer::TfrmQBPlayer(std::unique_ptr<TExecucaoPlayer> e, TGanchos g, QWidget* parent)
    : QWidget(parent), ganchos(std::move(g)), execucao(std::move(e)),
      objListaImagem(std::make_unique<TObjListaImagem>()) {
    objListaImagem->CarregarImagens();
    setWindowTitle(QStringLiteral("Ambiqa"));
    setObjectName(QStringLiteral("frmQBPlayer"));
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(larguraJanela, alturaJanela);
    CriarComponentes();
    // Centres on the primary screen's available area; with no screen the position is left as it
    // is. Example: an area centred at (960,520) minus this rect's centre (284,158) moves the
    // window to (676,362).
    if (QScreen* tela = QGuiApplication::primaryScreen())
        move(tela->availableGeometry().center() - rect().center());
    // Done last, after CriarComponentes, so every widget the view methods touch exists by the time
    // the engine holds this view.
    execucao->DefinirVisao(this);
}

// Without the explicit reset, members are destroyed in reverse order, so objListaImagem would go
// before execucao and a late report from the engine would reach DefinirImagem with the image list
// already gone.
TfrmQBPlayer::~TfrmQBPlayer() {
    // The engine goes while this view can still hear it (a run it cancels may still report).
    execucao.reset();
}

// Only logs the error; every caller then returns without acting (false where a result is
// expected).
void TfrmQBPlayer::GanchoAusente(const QString& nome) {
    oLog->GravarLog(TTipoLog::tlErro, QStringLiteral("TfrmQBPlayer => gancho não instalado => ") + nome);
}

void TfrmQBPlayer::CriarComponentes() {
    pnlFormTodo = new QFrame(this);
    pnlFormTodo->setObjectName(QStringLiteral("pnlFormTodo"));
    pnlFormTodo->setGeometry(0, 0, larguraJanela, alturaJanela);

    // Logos are labels with no text, only a resource pixmap.
    imgLogoQBPlayer = Rotulo(pnlFormTodo, QStringLiteral("imgLogoQBPlayer"), QString(), {8, 6, 108, 53});
    imgLogoQBPlayer->setPixmap(CarregarImagemRecurso(QStringLiteral("LogoAmbiqa")));
    imgLogoQuibel = Rotulo(pnlFormTodo, QStringLiteral("imgLogoQuibel"), QString(), {453, 6, 108, 53});
    imgLogoQuibel->setPixmap(CarregarImagemRecurso(QStringLiteral("LogoFabricante")));

    // The playlist panel starts hidden; AtualizarCaptionMusica shows it only for a non-negative
    // position and a non-empty playlist name.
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

    // Gets no click handler here; its picture only reflects state, selected while music plays.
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

    // No pixmap is set here: its picture comes from DefinirImagem. imgTrocarMusica, by contrast,
    // keeps one fixed pixmap and is not in the image list.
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

    // Download indicator and bar stay hidden until IniciarDownload and are hidden again by
    // FinalizarDownload or MusicaParada.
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
    // Each entry writes a new button through a pointer to its member field. Sincronizar (y 44,
    // height 51) and the others (y 49, height 41) share the same vertical centre, 69.5.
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

    // The timers belong to the engine; the window neither creates nor deletes them, so these
    // pointers are only valid while execucao lives.
    tmrQB = execucao->tmrQB;
    tmrTocar = execucao->tmrTocar;
    tmrSincronizacao = execucao->tmrSincronizacao;

    // The first item is disabled and serves as a caption: AtualizarCaptionMusica puts the current
    // song name in it.
    pmnTray = new QMenu(this);
    mitMusicaTocando = pmnTray->addAction(QStringLiteral("(Sem Música)"));
    mitMusicaTocando->setEnabled(false);
    pmnTray->addSeparator();
    mitMostrar = pmnTray->addAction(QStringLiteral("Mostrar"));
    mitSair = pmnTray->addAction(QStringLiteral("Sair"));
    // showNormal also takes the window out of minimized state, so changeEvent then hides the tray
    // icon.
    connect(mitMostrar, &QAction::triggered, this, [this] {
        showNormal();
        activateWindow();
    });
    // The same close as the window's and a service stop's (taPlayerFechado, then the release).
    connect(mitSair, &QAction::triggered, this, [this] { Encerrar(); });
    // Created hidden; changeEvent makes it visible only while the window is minimized.
    ticAmbiqaPlayer = new QSystemTrayIcon(this);
    ticAmbiqaPlayer->setContextMenu(pmnTray);
    ticAmbiqaPlayer->setIcon(QIcon(CarregarImagemRecurso(QStringLiteral("BotaoMusica_Normal"))));
    ticAmbiqaPlayer->setToolTip(QStringLiteral("Ambiqa"));
    // Both a single click (Trigger) and a double click restore the window through the same action.
    connect(ticAmbiqaPlayer, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::DoubleClick || r == QSystemTrayIcon::Trigger)
            mitMostrar->trigger();
    });

    // Sincronizar calls the engine directly, with no hook involved.
    connect(imgBotaoSincronizar, &TImagemBotao::Clicado, this,
            [this] { execucao->Sincronizar(TTipoSinc::tsManual); });
    connect(imgProximaMusica, &TImagemBotao::Clicado, this, [this] { imgProximaMusicaClick(); });
    connect(imgTrocarMusica, &TImagemBotao::Clicado, this, [this] { imgTrocarMusicaClick(); });
    connect(imgColetaneas, &TImagemBotao::Clicado, this, [this] { imgColetaneasClick(); });
    connect(imgAgendamentos, &TImagemBotao::Clicado, this, [this] { imgAgendamentosClick(); });
    connect(imgConfiguracoes, &TImagemBotao::Clicado, this, [this] { imgConfiguracoesClick(); });

    // Hover pictures.
    const auto sobre = [this](TImagemBotao* img, TRelacaoImagem r, bool travavel) {
        connect(img, &TImagemBotao::MouseEntrou, this, [this, img, r, travavel] {
            const TObjPlayer* player = execucao->ObjPlayer();
            if (travavel && !player)
                return;
            DefinirImagem(img,
                          travavel && player->Travado() ? TEstadoImagem::eiDesabilitado
                                                        : TEstadoImagem::eiSelecionado,
                          r);
        });
        connect(img, &TImagemBotao::MouseSaiu, this, [this, img, r, travavel] {
            const TObjPlayer* player = execucao->ObjPlayer();
            if (travavel && !player)
                return;
            DefinirImagem(img,
                          travavel && player->Travado() ? TEstadoImagem::eiDesabilitado
                                                        : TEstadoImagem::eiHabilitado,
                          r);
        });
    };
    sobre(imgBotaoSincronizar, TRelacaoImagem::riSincronizar, false);
    sobre(imgConfiguracoes, TRelacaoImagem::riConfiguracao, false);
    sobre(imgColetaneas, TRelacaoImagem::riColetanea, true);
    sobre(imgAgendamentos, TRelacaoImagem::riAgendamento, true);
    // Hover pictures only while the button is enabled, so during a spot the disabled picture
    // stays.
    connect(imgProximaMusica, &TImagemBotao::MouseEntrou, this, [this] {
        if (imgProximaMusica->isEnabled())
            DefinirImagem(imgProximaMusica, TEstadoImagem::eiSelecionado, TRelacaoImagem::riProximaMusica);
    });
    connect(imgProximaMusica, &TImagemBotao::MouseSaiu, this, [this] {
        if (imgProximaMusica->isEnabled())
            DefinirImagem(imgProximaMusica, TEstadoImagem::eiHabilitado, TRelacaoImagem::riProximaMusica);
    });

    // All pictures start disabled, then music and spot are immediately set back to enabled, so
    // only those two look active before DestravarUI.
    TravarImagens();
    DefinirImagem(imgBotaoMusica, TEstadoImagem::eiHabilitado, TRelacaoImagem::riMusica);
    DefinirImagem(imgBotaoSpot, TEstadoImagem::eiHabilitado, TRelacaoImagem::riSpot);
}

// The picture is chosen by the pair (state, relation) from the image list loaded in the
// constructor.
void TfrmQBPlayer::DefinirImagem(TImagemBotao* imagem, TEstadoImagem estado, TRelacaoImagem relacao) {
    imagem->MostrarImagem(objListaImagem->TrazerImagem(estado, relacao));
}

void TfrmQBPlayer::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Restoring from the notification area is not a new show.
    if (!e->spontaneous())
        Mostrar();
}

// Only a hide made from code stops the engine, as NovoLogin does; a minimize or a hide by the
// window system leaves playback running.
void TfrmQBPlayer::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    if (!e->spontaneous() && !isMinimized())
        execucao->Parar();
}

// Runs only when the engine is not started yet. Labels and bars are reset before Iniciar, so the
// engine's first reports land on cleared widgets.
void TfrmQBPlayer::Mostrar() {
    if (execucao->Iniciada())
        return;
    for (QLabel* l : {lblMusicaProgressBar, lblSpotProgressBar}) {
        // The parent is the progress bar the label was created in, so this fits the label to the
        // bar's current contents rectangle.
        l->setGeometry(static_cast<QWidget*>(l->parent())->contentsRect());
        l->setText(QString());
    }
    pbrMusica->setValue(0);
    pbrSpot->setValue(0);
    pbrDownload->setValue(0);
    execucao->Iniciar();
}

void TfrmQBPlayer::closeEvent(QCloseEvent* e) {
    // The program ends: a window still open over this one closes without asking anything (a
    // question would keep the program from ending).
    for (QDialog* d : findChildren<QDialog*>())
        if (d->isVisible())
            d->done(QDialog::Rejected);
    // The engine closes before the event is accepted and the event loop is told to quit.
    execucao->Fechar();
    e->accept();
    QCoreApplication::quit();
}

// When close() reports that the window did not close, quit is called directly, so the program ends
// either way.
void TfrmQBPlayer::Encerrar() {
    // A hidden window (between a logout and the next login) closes all the same.
    if (!close())
        QCoreApplication::quit();
}

// iconeBandejaAtivo follows the minimized state even where no notification area exists; only the
// icon's visibility depends on that availability.
void TfrmQBPlayer::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() != QEvent::WindowStateChange)
        return;
    // The icon lives in the notification area exactly while the window is minimized.
    iconeBandejaAtivo = isMinimized();
    if (QSystemTrayIcon::isSystemTrayAvailable())
        ticAmbiqaPlayer->setVisible(iconeBandejaAtivo);
}

// Changes pictures only, not whether the widgets are enabled; imgTrocarMusica is not in the list
// because it has a fixed pixmap.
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

// Habilitar on pnlFormTodo disables the bottom buttons as well, since pnlFundo is a child of it.
void TfrmQBPlayer::TravarUI() {
    TravarImagens();
    TAuxFuncs::Habilitar(pnlFormTodo, false);
    actProcessando->Iniciar();
}

// The panel is enabled again, but collections and schedules show disabled pictures while the
// player is locked; their click handlers check the lock again before acting.
void TfrmQBPlayer::DestravarUI(bool playerTravado) {
    const TEstadoImagem travavel =
        playerTravado ? TEstadoImagem::eiDesabilitado : TEstadoImagem::eiHabilitado;
    DefinirImagem(imgColetaneas, travavel, TRelacaoImagem::riColetanea);
    DefinirImagem(imgAgendamentos, travavel, TRelacaoImagem::riAgendamento);
    DefinirImagem(imgBotaoMusica, TEstadoImagem::eiHabilitado, TRelacaoImagem::riMusica);
    DefinirImagem(imgBotaoSpot, TEstadoImagem::eiHabilitado, TRelacaoImagem::riSpot);
    DefinirImagem(imgBotaoSincronizar, TEstadoImagem::eiHabilitado, TRelacaoImagem::riSincronizar);
    DefinirImagem(imgConfiguracoes, TEstadoImagem::eiHabilitado, TRelacaoImagem::riConfiguracao);
    DefinirImagem(imgProximaMusica, TEstadoImagem::eiHabilitado, TRelacaoImagem::riProximaMusica);
    TAuxFuncs::Habilitar(pnlFormTodo, true);
    actProcessando->Parar();
}

void TfrmQBPlayer::IniciarDownload() {
    pbrDownload->setValue(0);
    imgBaixandoMusicas->show();
    pbrDownload->show();
}

// Expects a percentage; QProgressBar ignores values outside its 0..100 range.
void TfrmQBPlayer::AtualizarDownload(int progresso) {
    pbrDownload->setValue(progresso);
}

void TfrmQBPlayer::FinalizarDownload() {
    imgBaixandoMusicas->hide();
    pbrDownload->hide();
}

// The picture is reloaded only on the first call after SessaoEncerrada or when the state changes,
// while ultimoStatus is always stored. Example: online, online, offline loads Online once, then
// Offline.
void TfrmQBPlayer::AtualizarIcone(bool online) {
    if (!statusMostrado || online != ultimoStatus) {
        const QString nome = online ? QStringLiteral("Online") : QStringLiteral("Offline");
        imgStatusNet->setPixmap(CarregarImagemRecurso(nome));
        imgStatusNet->setToolTip(nome);
        statusMostrado = true;
    }
    ultimoStatus = online;
}

// The title is written only when it differs. When no login is needed, the tooltip goes back to
// Online/Offline only if a status picture is shown.
void TfrmQBPlayer::LoginNecessario(bool necessario) {
    // In the caption and on the status picture, where an owner who looks sees it; the music goes on.
    const QString titulo =
        necessario ? QStringLiteral("Ambiqa - ") + constTextoLoginNecessario : QStringLiteral("Ambiqa");
    if (windowTitle() != titulo)
        setWindowTitle(titulo);
    if (necessario)
        imgStatusNet->setToolTip(constTextoLoginNecessario);
    else if (statusMostrado)
        imgStatusNet->setToolTip(ultimoStatus ? QStringLiteral("Online") : QStringLiteral("Offline"));
}

void TfrmQBPlayer::IniciarMusica() {
    HabilitarProximaMusica();
}

// Both skip buttons are enabled together; only the next-music picture changes, since the swap
// button keeps its fixed pixmap.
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

// posicaoMusica above 0 means playing (selected picture, animation running); 0 shows the enabled
// picture with no animation; a negative value sets the bar to 0 and hides the playlist panel. The
// tray text and tooltip change only with a new name.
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

// A spot at position 0 or less shows the enabled picture and allows skipping again; a running spot
// selects its picture and blocks skipping. A negative position sets the bar to 0.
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

// Also hides the download indicator.
void TfrmQBPlayer::MusicaParada() {
    gifTocando->Parar();
    gifTocando->hide();
    FinalizarDownload();
}

// Resetting statusMostrado makes the next AtualizarIcone redraw even when the state is the same as
// before.
void TfrmQBPlayer::SessaoEncerrada() {
    imgStatusNet->clear();
    statusMostrado = false;
}

// True only for Yes; any other button or a dismissed dialog gives false.
bool TfrmQBPlayer::Perguntar(const QString& mensagem, const QString& titulo) {
    return TfrmDialog::Perguntar(mensagem, titulo, this) == TMsgDlgBtn::mbYes;
}

void TfrmQBPlayer::MostrarMensagem(const QString& mensagem) {
    TfrmMensagem::Mostrar(mensagem, this);
}

// The music bar is reset before the hook runs; with no hook this returns false.
bool TfrmQBPlayer::EscolherColetaneas() {
    if (!ganchos.mostrarColetaneas) {
        GanchoAusente(QStringLiteral("mostrarColetaneas"));
        return false;
    }
    pbrMusica->setValue(0);
    return ganchos.mostrarColetaneas(*this);
}

// Hiding first stops the engine through hideEvent. The window stays hidden when the hook is
// missing or no session was installed; show() then restarts the engine through showEvent and
// Mostrar.
bool TfrmQBPlayer::NovoLogin() {
    hide();
    if (!ganchos.mostrarLogin) {
        GanchoAusente(QStringLiteral("mostrarLogin"));
        return false;
    }
    if (!ganchos.mostrarLogin(*this))
        return false;
    show();
    return true;
}

// Skipping is disabled only when the engine accepted the request; IniciarMusica or the end of a
// spot enables it again.
void TfrmQBPlayer::imgProximaMusicaClick() {
    if (execucao->ProximaMusica())
        DesabilitarProximaMusica();
}

void TfrmQBPlayer::imgTrocarMusicaClick() {
    if (execucao->TrocarMusica())
        DesabilitarProximaMusica();
}

// Ignored without a player or while it is locked. After OK, a manual sync runs only when a shared
// session exists and is online.
void TfrmQBPlayer::imgColetaneasClick() {
    const TObjPlayer* player = execucao->ObjPlayer();
    if (!player || player->Travado())
        return;
    if (!ganchos.mostrarColetaneas) {
        GanchoAusente(QStringLiteral("mostrarColetaneas"));
        return;
    }
    const auto sessao = objSessaoCompartilhada();
    if (ganchos.mostrarColetaneas(*this) && sessao && sessao->SessaoOnline())
        execucao->Sincronizar(TTipoSinc::tsManual);
}

// The engine is asked to refresh its audio list after every close of the dialog, whatever happened
// in it.
void TfrmQBPlayer::imgAgendamentosClick() {
    const TObjPlayer* player = execucao->ObjPlayer();
    if (!player || player->Travado())
        return;
    if (!ganchos.mostrarAgendamentos) {
        GanchoAusente(QStringLiteral("mostrarAgendamentos"));
        return;
    }
    ganchos.mostrarAgendamentos(*this);
    execucao->SolicitarAtualizacaoListaAudios();
}

// A true result means the user logged out there, so the engine leaves the session.
void TfrmQBPlayer::imgConfiguracoesClick() {
    if (!ganchos.mostrarConfiguracoes) {
        GanchoAusente(QStringLiteral("mostrarConfiguracoes"));
        return;
    }
    if (ganchos.mostrarConfiguracoes(*this))
        execucao->SairDaSessao(true);
}
