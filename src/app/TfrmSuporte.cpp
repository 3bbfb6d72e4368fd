/*
 * Builds the support dialog. Text typed into a password field is checked against a code built from
 * the player name and the current time, and a match reveals a group of four on/off settings. Each
 * setting has a button that flips it and one that persists it, plus a button that saves the
 * in-memory logs. The settings rows live in linhas as function pointers over oParametros, so one
 * click handler and AtualizarLinhas serve all four. A half-second timer keeps the report button
 * disabled while a trBotao report is running, and EnviarHorizonte reveals a read-only table below
 * and makes the window taller.
 */
#include "TfrmSuporte.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QFontDatabase>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include "TLogging.h"
#include "TObjSuporte.h"
#include "TParametros.h"
#include "TRelogio.h"
#include "TThrdSuporte.h"
#include "TfrmDialog.h"

namespace {
constexpr int constLargura = 308, constAltura = 216;
// The horizon's table below: its lines are wider than the switches, so it scrolls sideways.
constexpr int constAlturaHorizonte = 150;

// The switches as functions, so that each row is the same code.
bool LerVerbose() {
    return oParametros->LerLogVerbose();
}
void GravarVerbose(bool v) {
    oParametros->GravarLogVerbose(v);
}
bool PersistirVerbose() {
    return oParametros->PersistirLogVerbose();
}
bool LerArquivo() {
    return oParametros->LerLogArquivo();
}
void GravarArquivo(bool v) {
    oParametros->GravarLogArquivo(v);
}
bool PersistirArquivo() {
    return oParametros->PersistirLogArquivo();
}
bool LerReport() {
    return oParametros->LerEnviarReport();
}
void GravarReport(bool v) {
    oParametros->GravarEnviarReport(v);
}
bool PersistirReport() {
    return oParametros->PersistirEnviarReport();
}
bool LerHttps() {
    return oParametros->LerUsarHTTPS();
}
void GravarHttps(bool v) {
    oParametros->GravarUsarHTTPS(v);
}
bool PersistirHttps() {
    return oParametros->PersistirUsarHTTPS();
}

// The parent widget takes ownership of the button.
QPushButton* Botao(const QString& texto, const QString& nome, const QRect& geometria, QWidget* dono) {
    auto* b = new QPushButton(texto, dono);
    b->setObjectName(nome);
    b->setGeometry(geometria);
    return b;
}
} // namespace

TfrmSuporte::TfrmSuporte(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("frmSuporte"));
    setWindowTitle(QStringLiteral("Suporte"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(constLargura, constAltura);
    setModal(true);
    // A small window: buttons without the wide padding of the main window's.
    setStyleSheet(QStringLiteral("QPushButton { padding: 1px 4px; min-width: 0px; }"));

    lblDestravar = new QLabel(QStringLiteral("Destravar:"), this);
    lblDestravar->setObjectName(QStringLiteral("lblDestravar"));
    lblDestravar->setGeometry(8, 13, 64, 18);
    edtDestravar = new QLineEdit(this);
    edtDestravar->setObjectName(QStringLiteral("edtDestravar"));
    edtDestravar->setGeometry(72, 10, 96, 24);
    edtDestravar->setEchoMode(QLineEdit::Password);
    btnEnviarRelatorio = Botao(QStringLiteral("Enviar Relatório"), QStringLiteral("btnEnviarRelatorio"),
                               {176, 8, 124, 28}, this);
    connect(edtDestravar, &QLineEdit::textChanged, this, &TfrmSuporte::edtDestravarChange);
    connect(btnEnviarRelatorio, &QPushButton::clicked, this, &TfrmSuporte::btnEnviarRelatorioClick);

    gbxConfiguracoes = new QGroupBox(QStringLiteral("Configurações"), this);
    gbxConfiguracoes->setObjectName(QStringLiteral("gbxConfiguracoes"));
    gbxConfiguracoes->setGeometry(8, 42, 292, 168);
    // Hidden until the code is typed or Debug is on at showEvent.
    gbxConfiguracoes->setVisible(false);
    // Each index picks its slot in linhas, so the four rows use 0 to 3.
    CriarLinha(0, 20, QStringLiteral("Log Verbose:"), QStringLiteral("LogVerbose"), lblLogVerbose,
               btnLogVerboseAtivar, btnLogVerbosePersistir, LerVerbose, GravarVerbose, PersistirVerbose);
    CriarLinha(1, 48, QStringLiteral("Log Arquvo:"), QStringLiteral("LogArquivo"), lblLogArquivo,
               btnLogArquivoAtivar, btnLogArquivoPersistir, LerArquivo, GravarArquivo, PersistirArquivo);
    CriarLinha(2, 76, QStringLiteral("Enviar Relatório:"), QStringLiteral("EnviarRelatorio"),
               lblEnviarRelatorio, btnEnviarRelatorioAtivar, btnEnviarRelatorioPersistir, LerReport,
               GravarReport, PersistirReport);
    CriarLinha(3, 104, QStringLiteral("Usar HTTPS:"), QStringLiteral("UsarHTTPS"), lblUsarHTTPS,
               btnUsarHTTPSAtivar, btnUsarHTTPSPersistir, LerHttps, GravarHttps, PersistirHttps);
    auto* legendaLog = new QLabel(QStringLiteral("Persistir p/ arquivo Logs em memória:"), gbxConfiguracoes);
    legendaLog->setGeometry(8, 129, 210, 32);
    legendaLog->setWordWrap(true);
    btnPersistirLog = Botao(QStringLiteral("Persistir"), QStringLiteral("btnPersistirLog"),
                            {222, 132, 62, 24}, gbxConfiguracoes);
    // Writes the in-memory logs to disk.
    connect(btnPersistirLog, &QPushButton::clicked, this, [] { oLog->GravarLogDisco(); });

    mmoHorizonte = new QPlainTextEdit(this);
    mmoHorizonte->setObjectName(QStringLiteral("mmoHorizonte"));
    // Starts at y = constAltura, below the window's fixed height, so it is outside the window
    // until EnviarHorizonte makes the window taller. Its height is 150 - 8 = 142.
    mmoHorizonte->setGeometry(8, constAltura, constLargura - 16, constAlturaHorizonte - 8);
    mmoHorizonte->setReadOnly(true);
    mmoHorizonte->setLineWrapMode(QPlainTextEdit::NoWrap);
    mmoHorizonte->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    mmoHorizonte->setVisible(false);

    // The button follows the manual report under way, also one started before the window opened.
    tmrRelatorio = new QTimer(this);
    tmrRelatorio->setInterval(500);
    connect(tmrRelatorio, &QTimer::timeout, this, &TfrmSuporte::AtualizarBotaoRelatorio);
    tmrRelatorio->start();
}

void TfrmSuporte::EnviarHorizonte(const QString& tabela) {
    mmoHorizonte->setPlainText(tabela);
    mmoHorizonte->setVisible(true);
    // 216 + 150 = 366 high, which brings the table (216 to 358) into view.
    setFixedSize(constLargura, constAltura + constAlturaHorizonte);
}

void TfrmSuporte::CriarLinha(int indice, int y, const QString& legenda, const QString& nome, QLabel*& estado,
                             QPushButton*& ativar, QPushButton*& botaoPersistir, bool (*ler)(),
                             void (*gravar)(bool), bool (*persistir)()) {
    auto* l = new QLabel(legenda, gbxConfiguracoes);
    l->setGeometry(8, y + 3, 104, 18);
    estado = new QLabel(gbxConfiguracoes);
    estado->setObjectName(QStringLiteral("lbl") + nome);
    estado->setGeometry(114, y + 3, 36, 18);
    QFont negrito = estado->font();
    negrito.setBold(true);
    estado->setFont(negrito);
    // The text is left empty here. AtualizarLinhas sets it to Ativar or Desativar.
    ativar = Botao(QString(), QStringLiteral("btn") + nome + QStringLiteral("Ativar"), {152, y, 66, 24},
                   gbxConfiguracoes);
    botaoPersistir =
        Botao(QStringLiteral("Persistir"), QStringLiteral("btn") + nome + QStringLiteral("Persistir"),
              {222, y, 62, 24}, gbxConfiguracoes);
    // The caller's pointers are filled through the references, and the row is also kept in linhas
    // for the shared handlers.
    linhas[indice] = {estado, ativar, ler, gravar, persistir};
    connect(ativar, &QPushButton::clicked, this, [this, indice] {
        const TLinha& linha = linhas[indice];
        // Writes the opposite of the current value and then refreshes all rows.
        linha.gravar(!linha.ler());
        AtualizarLinhas();
    });
    connect(botaoPersistir, &QPushButton::clicked, this, [this, indice] {
        // A false return means the setting was not persisted, and the message names the settings
        // file.
        if (!linhas[indice].persistir())
            TfrmMensagem::Mostrar(QStringLiteral("Não foi possível gravar a configuração em ") +
                                      oParametros->NomeArquivo(),
                                  this);
    });
}

void TfrmSuporte::showEvent(QShowEvent* e) {
    // Refreshed at every show, because the values may have changed while the window was closed.
    AtualizarLinhas();
    AtualizarBotaoRelatorio();
    // With Debug on, the settings are shown without the code.
    if (oParametros->Debug())
        gbxConfiguracoes->setVisible(true);
    if (QWidget* dono = parentWidget() ? parentWidget()->window() : nullptr; dono && dono->isVisible())
        move(dono->geometry().center() - rect().center());
    QDialog::showEvent(e);
}

void TfrmSuporte::AtualizarLinhas() {
    for (const TLinha& linha : linhas) {
        const bool ligado = linha.ler();
        linha.estado->setText(ligado ? QStringLiteral("SIM") : QStringLiteral("NÃO"));
        linha.ativar->setText(ligado ? QStringLiteral("Desativar") : QStringLiteral("Ativar"));
    }
}

void TfrmSuporte::AtualizarBotaoRelatorio() {
    // The state of a report started elsewhere is shown as well.
    const bool gerando = TThrdSuporte::EmAndamento(TTipoRelatorio::trBotao);
    btnEnviarRelatorio->setEnabled(!gerando);
    btnEnviarRelatorio->setText(gerando ? constTextoGerando : QStringLiteral("Enviar Relatório"));
}

QString TfrmSuporte::CodigoDestravar(const QString& nome, const QDateTime& agora) {
    // mid() gives what the name has: nothing past its end.
    return QString::number(agora.time().hour()) + nome.mid(0, 1) + QString::number(agora.date().month()) +
           nome.mid(2, 1) + QString::number(agora.date().day());
}

void TfrmSuporte::edtDestravarChange(const QString& texto) {
    // clear() below fires this slot again with empty text, and this return ends that call.
    if (texto.isEmpty())
        return;
    // The comparison ignores case and surrounding spaces, and the time is read at each keystroke.
    if (texto.trimmed().toLower() != CodigoDestravar(nomePlayer, TRelogio::Agora()).toLower())
        return;
    gbxConfiguracoes->setVisible(true);
    // Clearing the field leaves no code in it.
    edtDestravar->clear();
}

void TfrmSuporte::btnEnviarRelatorioClick() {
    QMessageBox pergunta(QMessageBox::Question, QStringLiteral("Confirmação"),
                         QStringLiteral("Tem certeza que deseja enviar o relatório de suporte?"),
                         QMessageBox::Yes | QMessageBox::No, this);
    pergunta.button(QMessageBox::Yes)->setText(QStringLiteral("Sim"));
    pergunta.button(QMessageBox::No)->setText(QStringLiteral("Não"));
    // No is the default, so Enter does not start a report.
    pergunta.setDefaultButton(QMessageBox::No);
    if (pergunta.exec() != QMessageBox::Yes)
        return;
    // Returns false when a report is already running.
    const bool iniciado = TObjSuporte::GerarRelatorioSuporteAsync(
        QStringLiteral("Envio de Relatório via botão de Suporte"), true, TTipoRelatorio::trBotao);
    // Updates the button at once, without waiting for the next timer tick.
    AtualizarBotaoRelatorio();
    if (iniciado)
        TfrmMensagem::Mostrar(QStringLiteral("Relatório de Suporte está sendo gerado e será enviado"), this);
    else
        TfrmMensagem::Mostrar(QStringLiteral("Um Relatório de Suporte já está sendo gerado"), this);
}
