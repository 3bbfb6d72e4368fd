/*
 * Builds the fixed-size settings dialog in code and fills it each time it is shown. showEvent
 * clears logOut. Preencher then reads a fresh player record through the connection given by
 * EnviarBDConexao, when there is one, and writes it into the labels. A one-second timer keeps the
 * date label current. "Log Out" sets logOut only after a "Sim" answer and then accepts; "Suporte"
 * opens a support window with the shown user name and, with a connection, a freshly computed
 * horizon table.
 */
#include "TfrmConfiguracoes.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "TAuxFuncs.h"
#include "TLogging.h"
#include "TObjHorizonte.h"
#include "TObjPlayer.h"
#include "TObjSessao.h"
#include "TRelogio.h"
#include "TfrmDialog.h"
#include "TfrmSuporte.h"

namespace {
// Groups are 317 wide at x 8, leaving 8 px on each side: 8 + 317 + 8 = 333.
constexpr int constLargura = 333, constAltura = 381;

QGroupBox* Grupo(const QString& titulo, const QRect& geometria, QWidget* dono) {
    auto* g = new QGroupBox(titulo, dono);
    g->setGeometry(geometria);
    return g;
}

// A caption and its value on one row of a group.
QLabel* Linha(QGroupBox* grupo, int y, const QString& legenda, const QString& nome,
              QLabel** legendaCriada = nullptr) {
    // The caption sits at x 10 and is 118 wide. The value runs from x 130 to 10 px short of the
    // group's edge, so 317 - 140 = 177 wide. The group's geometry must already be set, as Grupo
    // does.
    auto* l = new QLabel(legenda, grupo);
    l->setGeometry(10, y, 118, 18);
    auto* v = new QLabel(grupo);
    v->setObjectName(nome);
    v->setGeometry(130, y, grupo->width() - 140, 18);
    // Only callers that need the caption pass a pointer; the others leave it null.
    if (legendaCriada)
        *legendaCriada = l;
    return v;
}

// Worked out afresh when the support window opens: one query per schedule, no file read.
QString TextoHorizonte(TBDConexao& bd) {
    try {
        return TObjHorizonte::Tabela(TObjHorizonte::Calcular(bd));
    } catch (const std::exception& e) {
        oLog->GravarLog(e, QStringLiteral("TfrmConfiguracoes.btnSuporteClick => Horizonte"));
        return QStringLiteral("Horizonte indisponível: %1").arg(QString::fromUtf8(e.what()));
    }
}
} // namespace

TfrmConfiguracoes::TfrmConfiguracoes(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("frmConfiguracoes"));
    setWindowTitle(QStringLiteral("Configurações"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(constLargura, constAltura);
    setModal(true);

    gbxDadosVersao = Grupo(QStringLiteral("Versão"), {8, 6, 317, 50}, this);
    gbxDadosVersao->setObjectName(QStringLiteral("gbxDadosVersao"));
    lblVersaoExecutavel = Linha(gbxDadosVersao, 22, QStringLiteral("Versáo Executável:"),
                                QStringLiteral("lblVersaoExecutavel"), &lblVersaoExecutavelLabel);
    // This pointer exists only because the out-parameter above filled it; without that it would
    // still be null.
    lblVersaoExecutavelLabel->setObjectName(QStringLiteral("lblVersaoExecutavelLabel"));

    gbxDados = Grupo(QStringLiteral("Dados"), {8, 62, 317, 172}, this);
    gbxDados->setObjectName(QStringLiteral("gbxDados"));
    // Rows are 24 px apart, starting at y 22; the last one ends at 142 + 18 = 160, inside the
    // 172-high group.
    lblEmail = Linha(gbxDados, 22, QStringLiteral("Email:"), QStringLiteral("lblEmail"));
    lblNomeEmpresa = Linha(gbxDados, 46, QStringLiteral("Nome Empresa:"), QStringLiteral("lblNomeEmpresa"));
    lblTelefone = Linha(gbxDados, 70, QStringLiteral("Telefone:"), QStringLiteral("lblTelefone"));
    lblRamoAtividade =
        Linha(gbxDados, 94, QStringLiteral("Ramo Atividade:"), QStringLiteral("lblRamoAtividade"));
    lblGrupoEconomico =
        Linha(gbxDados, 118, QStringLiteral("Grupo Econômico:"), QStringLiteral("lblGrupoEconomico"));
    lblRegiao = Linha(gbxDados, 142, QStringLiteral("Região:"), QStringLiteral("lblRegiao"));

    gbxUsuario = Grupo(QStringLiteral("Usuário"), {8, 240, 317, 76}, this);
    gbxUsuario->setObjectName(QStringLiteral("gbxUsuario"));
    lblNomeUsuario = Linha(gbxUsuario, 22, QStringLiteral("Nome Usuário:"), QStringLiteral("lblNomeUsuario"));
    lblDataAtual = Linha(gbxUsuario, 46, QStringLiteral("Data Atual:"), QStringLiteral("lblDataAtual"));

    btnLogOut = new QPushButton(QStringLiteral("Log Out"), this);
    btnLogOut->setObjectName(QStringLiteral("btnLogOut"));
    btnLogOut->setGeometry(8, 331, 150, 38);
    btnSuporte = new QPushButton(QStringLiteral("Suporte"), this);
    btnSuporte->setObjectName(QStringLiteral("btnSuporte"));
    btnSuporte->setGeometry(175, 331, 150, 38);
    connect(btnLogOut, &QPushButton::clicked, this, &TfrmConfiguracoes::btnLogOutClick);
    connect(btnSuporte, &QPushButton::clicked, this, &TfrmConfiguracoes::btnSuporteClick);

    // Runs from construction, whether or not the window is shown; as a child of the dialog it is
    // deleted with it.
    tmrRelogio = new QTimer(this);
    tmrRelogio->setObjectName(QStringLiteral("tmrRelogio"));
    tmrRelogio->setInterval(1000);
    connect(tmrRelogio, &QTimer::timeout, this,
            [this] { lblDataAtual->setText(TextoDataAtual(TRelogio::Agora())); });
    tmrRelogio->start();
}

TfrmConfiguracoes::~TfrmConfiguracoes() = default;

// Hour 9, minute 7 and second 3 give "9:7:3".
QString TfrmConfiguracoes::TextoDataAtual(const QDateTime& agora) {
    return agora.toString(QStringLiteral("d/M/yyyy H:m:s"));
}

void TfrmConfiguracoes::showEvent(QShowEvent* e) {
    // Reset on every showing, so a reused dialog never reports an earlier logout. The labels are
    // filled before the base class shows the window.
    logOut = false;
    Preencher();
    // Centred on the owner's top-level window only when that window is visible; otherwise the
    // default position is kept.
    if (QWidget* dono = parentWidget() ? parentWidget()->window() : nullptr; dono && dono->isVisible())
        move(dono->geometry().center() - rect().center());
    QDialog::showEvent(e);
}

void TfrmConfiguracoes::Preencher() {
    // A new object on each showing, so nothing from an earlier one remains. Without a connection,
    // the labels show an object that was never read.
    objPlayer = std::make_unique<TObjPlayer>();
    if (gerenciadorBD) {
        // A record that cannot be read leaves the data empty; the window still opens.
        try {
            objPlayer->LerBanco(*gerenciadorBD);
        } catch (const std::exception& e) {
            oLog->GravarLog(e, QStringLiteral("TfrmConfiguracoes.FormShow"));
        }
    }
    lblVersaoExecutavel->setText(TAuxFuncs::ObterVersaoExe());
    lblEmail->setText(objPlayer->EmailUsuario());
    lblNomeEmpresa->setText(objPlayer->NomeEmpresa());
    lblTelefone->setText(objPlayer->NomeTelefone());
    lblRamoAtividade->setText(objPlayer->TemRamoAtividade() ? objPlayer->NomeRamoAtividade() : constSemDado);
    lblGrupoEconomico->setText(objPlayer->TemGrupoEconomico() ? objPlayer->NomeGrupoEconomico()
                                                              : constSemDado);
    // The region row is tested with TemGrupoEconomico, like the row above, not with a test of its
    // own.
    lblRegiao->setText(objPlayer->TemGrupoEconomico() ? objPlayer->NomeGrupoEconomicoRegiao() : constSemDado);
    QString usuario = objPlayer->nmUsuario;
    // An empty name in the record falls back to the shared session's name, when a session exists.
    if (usuario.isEmpty())
        if (const auto sessao = objSessaoCompartilhada())
            usuario = sessao->NomeUsuario();
    lblNomeUsuario->setText(usuario);
    lblDataAtual->setText(TextoDataAtual(TRelogio::Agora()));
}

void TfrmConfiguracoes::btnLogOutClick() {
    // Any answer but "Sim", including closing the question, leaves the settings open and logOut
    // false.
    if (TfrmDialog::Perguntar(QStringLiteral("Tem certeza de deseja fazer Log Out do usuário atual?"),
                              QStringLiteral("Confirmação"), this) != TMsgDlgBtn::mbYes)
        return;
    // Set before accept so that the caller finds it once exec returns.
    logOut = true;
    accept();
}

void TfrmConfiguracoes::btnSuporteClick() {
    // The user name comes from the label Preencher filled. The horizon is recomputed on every
    // click and sent only when there is a connection.
    TfrmSuporte frmSuporte(this);
    frmSuporte.EnviarNomePlayer(lblNomeUsuario->text());
    if (gerenciadorBD)
        frmSuporte.EnviarHorizonte(TextoHorizonte(*gerenciadorBD));
    frmSuporte.exec();
}
