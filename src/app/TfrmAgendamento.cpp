/*
 * Runs the modal schedule editor: a grid of schedules read from the store drives the right-hand
 * panel, which Carregar fills and which bbtOkClick writes back or btnApagarClick removes. The
 * dialog moves between browsing and the inserindo/editando states through Navegar, HabilitarBotoes
 * and TAuxFuncs::Habilitar on the panel. Each user handler runs inside Guardar, which logs and
 * shows what it throws. Once shown, a one-second timer calls VerificarAlteracoes. It compares
 * SQLite's data_version and a text signature of the schedules and compilations with the values
 * AtualizarGrid recorded, and reloads through Recarregar when another connection changed them.
 */
#include "TfrmAgendamento.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTimeEdit>

#include "TAuxFuncsHabilitar.h"
#include "TBDConexao.h"
#include "TFDMemTable.h"
#include "TLogging.h"
#include "TObjAgendMusicaExec.h"
#include "TObjAgendSinc.h"
#include "TObjAgendamentoGeren.h"
#include "TObjAtividadeExec.h"
#include "TObjPlayer.h"
#include "TObjPlayerColetaneas.h"
#include "TObjSessao.h"
#include "TfrmDialog.h"

namespace {
// The tab widget gets the same fixed size as the dialog, and every component is placed by pixel
// geometry rather than by a layout manager.
constexpr int constLargura = 680, constAltura = 289;
// Applied to every time picker at creation, and again by FormatarTimePicker to the pickers not
// hidden.
const QString constFormatoHora = QStringLiteral("HH:mm");
// Shown by Recarregar when the schedule selected before a reload is no longer in the grid.
const QString constMensagemRemovido =
    QStringLiteral("O agendamento selecionado foi removido pela sincronização com o serviço.\r\nA lista foi "
                   "recarregada.");

// Label of a compilation item, singular only for exactly one song: a compilation named Rock with 1
// song gives "Rock (1 música)", with 12 gives "Rock (12 músicas)". Assinatura embeds this text
// too, so a change in a song count alone counts as a change.
QString TextoColetanea(const TObjColetanea& c) {
    return c.NomeColetanea +
           (c.QtdeMusicasAssoc == 1
                ? QStringLiteral(" (1 música)")
                : QStringLiteral(" (") + QString::number(c.QtdeMusicasAssoc) + QStringLiteral(" músicas)"));
}
} // namespace

TfrmAgendamento::TfrmAgendamento(QWidget* owner) : QDialog(owner) {
    CriarComponentes();
    // The timer is only configured here; showEvent starts it after the first FormShow, so the
    // first check compares against a baseline already recorded.
    tmrAlteracoes.setInterval(constIntervaloVerificacaoMs);
    connect(&tmrAlteracoes, &QTimer::timeout, this,
            [this] { Guardar("VerificarAlteracoes", [this] { VerificarAlteracoes(); }); });
}

// Stops the timer and drops the loaded data whether or not a close event came first.
TfrmAgendamento::~TfrmAgendamento() {
    FormClose();
}

// exec blocks in its own event loop until the dialog is done; the stack object is destroyed on
// return, so the connection only has to outlive this call.
void TfrmAgendamento::Mostrar(TBDConexao& bd, QWidget* owner) {
    TfrmAgendamento frm(owner);
    frm.EnviarBDConexao(&bd);
    frm.exec();
}

void TfrmAgendamento::CriarComponentes() {
    setObjectName(QStringLiteral("frmAgendamento"));
    setWindowTitle(QStringLiteral("Agendamentos"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(constLargura, constAltura);
    setModal(true);
    QFont fonte(QStringLiteral("Tahoma"));
    fonte.setPointSize(8);
    setFont(fonte);

    pctAtendamento = new QTabWidget(this);
    pctAtendamento->setObjectName(QStringLiteral("pctAtendamento"));
    pctAtendamento->setGeometry(0, 0, constLargura, constAltura);
    tstMusica = new QWidget;
    tstMusica->setObjectName(QStringLiteral("tstMusica"));
    pctAtendamento->addTab(tstMusica, QStringLiteral("Música"));

    pnlGrid = new QFrame(tstMusica);
    pnlGrid->setObjectName(QStringLiteral("pnlGrid"));
    pnlGrid->setGeometry(4, 4, 194, 252);
    dbgAgendamento = new QTableView(pnlGrid);
    dbgAgendamento->setObjectName(QStringLiteral("dbgAgendamento"));
    dbgAgendamento->setGeometry(0, 0, 194, 170);
    dbgAgendamento->setSelectionBehavior(QAbstractItemView::SelectRows);
    dbgAgendamento->setSelectionMode(QAbstractItemView::SingleSelection);
    dbgAgendamento->setEditTriggers(QAbstractItemView::NoEditTriggers);
    dbgAgendamento->verticalHeader()->setDefaultSectionSize(18);
    dbgAgendamento->verticalHeader()->setFixedWidth(12); // the row indicator
    dbgAgendamento->horizontalHeader()->setStretchLastSection(true);
    dbgAgendamento->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    dsrAgendamento = new QStandardItemModel(this);
    dbgAgendamento->setModel(dsrAgendamento);
    connect(dbgAgendamento, &QTableView::clicked, this,
            [this] { Guardar("dbgAgendamentoCellClick", [this] { dbgAgendamentoCellClick(); }); });

    pnlBotoes = new QFrame(pnlGrid);
    pnlBotoes->setObjectName(QStringLiteral("pnlBotoes"));
    pnlBotoes->setGeometry(0, 174, 194, 78);
    // Each button's field, object name, caption and handler in one row. The loop below creates
    // them top to bottom and routes each click through Guardar under the button's name, so a
    // failure is logged as, for example, TfrmAgendamento.btnApagar.
    const struct {
        QPushButton** campo;
        const char* nome;
        QString texto;
        void (TfrmAgendamento::*acao)();
    } botoes[] = {
        {&btnInserir, "btnInserir", QStringLiteral("Inserir"), &TfrmAgendamento::btnInserirClick},
        {&btnModificar, "btnModificar", QStringLiteral("Modificar"), &TfrmAgendamento::btnModificarClick},
        {&btnApagar, "btnApagar", QStringLiteral("Apagar"), &TfrmAgendamento::btnApagarClick}};
    int topo = 0;
    for (const auto& b : botoes) {
        *b.campo = new QPushButton(b.texto, pnlBotoes);
        (*b.campo)->setObjectName(QString::fromLatin1(b.nome));
        (*b.campo)->setGeometry(0, topo, 194, 24);
        (*b.campo)->setAutoDefault(false);
        // Buttons are 24 high with a 2-pixel gap: tops at 0, 26 and 52, the last ending at 76
        // inside the 78-high panel.
        topo += 26;
        // Copied out of the table so the lambda captures plain values rather than a reference to
        // the loop element.
        const auto acao = b.acao;
        const char* nome = b.nome;
        connect(*b.campo, &QPushButton::clicked, this,
                [this, acao, nome] { Guardar(nome, [this, acao] { (this->*acao)(); }); });
    }

    pnlPrincipal = new QFrame(tstMusica);
    pnlPrincipal->setObjectName(QStringLiteral("pnlPrincipal"));
    pnlPrincipal->setGeometry(202, 4, 470, 252);
    lblNomeAgendamento = new QLabel(QStringLiteral("Nome do Agendamento:"), pnlPrincipal);
    lblNomeAgendamento->setObjectName(QStringLiteral("lblNomeAgendamento"));
    lblNomeAgendamento->setGeometry(6, 6, 150, 16);
    edtNomeAgendamento = new QLineEdit(pnlPrincipal);
    edtNomeAgendamento->setObjectName(QStringLiteral("edtNomeAgendamento"));
    edtNomeAgendamento->setGeometry(158, 3, 226, 22);
    edtNomeAgendamento->setMaxLength(constTamanhoNome);
    cbxPadrao = new QCheckBox(QStringLiteral("Padrão"), pnlPrincipal);
    cbxPadrao->setObjectName(QStringLiteral("cbxPadrao"));
    cbxPadrao->setGeometry(392, 5, 72, 18);

    grbColetaneas = new QGroupBox(QStringLiteral("Coletâneas"), pnlPrincipal);
    grbColetaneas->setObjectName(QStringLiteral("grbColetaneas"));
    grbColetaneas->setGeometry(6, 30, 206, 186);
    clbColetaneas = new QListWidget(grbColetaneas);
    clbColetaneas->setObjectName(QStringLiteral("clbColetaneas"));
    clbColetaneas->setGeometry(6, 20, 194, 160);
    clbColetaneas->setContextMenuPolicy(Qt::CustomContextMenu);
    clbColetaneas->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    clbColetaneas->setTextElideMode(Qt::ElideRight);
    pmnColetaneas = new QMenu(this);
    mitSelecionarTodos = pmnColetaneas->addAction(QStringLiteral("Selecionar Todos"));
    mitLimparSelecao = pmnColetaneas->addAction(QStringLiteral("Limpar Seleção"));
    // Checks or unchecks every compilation item; both menu actions share it.
    const auto marcarTodas = [this](bool marcar) {
        for (int i = 0; i < clbColetaneas->count(); ++i)
            clbColetaneas->item(i)->setCheckState(marcar ? Qt::Checked : Qt::Unchecked);
    };
    connect(mitSelecionarTodos, &QAction::triggered, this, [marcarTodas] { marcarTodas(true); });
    connect(mitLimparSelecao, &QAction::triggered, this, [marcarTodas] { marcarTodas(false); });
    connect(clbColetaneas, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        // The menu opens only while the list is enabled, so its two actions cannot change the
        // checks while browsing or on the default schedule.
        if (clbColetaneas->isEnabled())
            pmnColetaneas->popup(clbColetaneas->viewport()->mapToGlobal(p));
    });

    grbDiasSemana = new QGroupBox(QStringLiteral("Dias da Semana"), pnlPrincipal);
    grbDiasSemana->setObjectName(QStringLiteral("grbDiasSemana"));
    grbDiasSemana->setGeometry(218, 30, 246, 186);
    const struct {
        QCheckBox** cbx;
        QTimeEdit** inicio;
        QTimeEdit** fim;
        const char* nome;
        QString legenda;
        int dia;
    } dias[] = {
        {&cbxTodos, &dtpTodosInicio, &dtpTodosFinal, "Todos", QStringLiteral("Todos"), dsTodos},
        {&cbxSegunda, &dtpSegundaInicio, &dtpSegundaFinal, "Segunda", QStringLiteral("Segunda"), dsSegunda},
        {&cbxTerca, &dtpTercaInicio, &dtpTercaFinal, "Terca", QStringLiteral("Terça"), dsTerca},
        {&cbxQuarta, &dtpQuartaInicio, &dtpQuartaFinal, "Quarta", QStringLiteral("Quarta"), dsQuarta},
        {&cbxQuinta, &dtpQuintaInicio, &dtpQuintaFinal, "Quinta", QStringLiteral("Quinta"), dsQuinta},
        {&cbxSexta, &dtpSextaInicio, &dtpSextaFinal, "Sexta", QStringLiteral("Sexta"), dsSexta},
        {&cbxSabado, &dtpSabadoInicio, &dtpSabadoFinal, "Sabado", QStringLiteral("Sábado"), dsSabado},
        {&cbxDomingo, &dtpDomingoInicio, &dtpDomingoFinal, "Domingo", QStringLiteral("Domingo"), dsDomingo},
    };
    int y = 20;
    size_t i = 0;
    for (const auto& d : dias) {
        *d.cbx = new QCheckBox(d.legenda, grbDiasSemana);
        (*d.cbx)->setObjectName(QStringLiteral("cbx") + QString::fromLatin1(d.nome));
        (*d.cbx)->setGeometry(10, y, 92, 18);
        *d.inicio = new QTimeEdit(grbDiasSemana);
        (*d.inicio)->setObjectName(QStringLiteral("dtp") + QString::fromLatin1(d.nome) +
                                   QStringLiteral("Inicio"));
        (*d.inicio)->setGeometry(104, y - 1, 64, 20);
        *d.fim = new QTimeEdit(grbDiasSemana);
        (*d.fim)->setObjectName(QStringLiteral("dtp") + QString::fromLatin1(d.nome) +
                                QStringLiteral("Final"));
        (*d.fim)->setGeometry(174, y - 1, 64, 20);
        for (QTimeEdit* t : {*d.inicio, *d.fim}) {
            t->setDisplayFormat(constFormatoHora);
            t->setButtonSymbols(QAbstractSpinBox::NoButtons);
            t->setAlignment(Qt::AlignCenter);
        }
        linhasDias[i++] = {*d.cbx, *d.inicio, *d.fim, d.dia};
        // The "Todos" row and the weekdays share the place: the weekdays stand under it.
        y += 20;
    }
    // At design time "Todos" is checked and the weekdays are hidden.
    cbxTodos->setChecked(true);
    for (size_t d = 1; d < linhasDias.size(); ++d) {
        QCheckBox* cbx = linhasDias[d].cbx;
        cbx->hide();
        linhasDias[d].inicio->hide();
        linhasDias[d].fim->hide();
        connect(cbx, &QCheckBox::toggled, this, [this, d](bool marcado) {
            linhasDias[d].inicio->setVisible(marcado);
            linhasDias[d].fim->setVisible(marcado);
        });
    }
    // toggled rather than clicked, so the setChecked calls in Carregar and btnInserirClick also
    // switch the rows.
    connect(cbxTodos, &QCheckBox::toggled, this, [this] { cbxTodosClick(); });

    bbtOk = new QPushButton(QStringLiteral("OK"), pnlPrincipal);
    bbtOk->setObjectName(QStringLiteral("bbtOk"));
    bbtOk->setGeometry(300, 222, 78, 26);
    bbtOk->setDefault(true);
    connect(bbtOk, &QPushButton::clicked, this, [this] { Guardar("bbtOkClick", [this] { bbtOkClick(); }); });
    bbtCancela = new QPushButton(QStringLiteral("Cancela"), pnlPrincipal);
    bbtCancela->setObjectName(QStringLiteral("bbtCancela"));
    bbtCancela->setGeometry(386, 222, 78, 26);
    bbtCancela->setAutoDefault(false);
    connect(bbtCancela, &QPushButton::clicked, this,
            [this] { Guardar("bbtCancelaClick", [this] { bbtCancelaClick(); }); });
}

// Runs a handler and keeps the dialog usable on failure. EAgendamentoException is a rule the user
// broke and is logged as a warning with its message. Any other std::exception is logged with its
// details and shown through MensagemExcecao. Exceptions not derived from std::exception are not
// caught here.
void TfrmAgendamento::Guardar(const char* nome, const std::function<void()>& acao) {
    try {
        acao();
    } catch (const EAgendamentoException& e) {
        // A rule the user can fix: said, and the window stays as it was.
        oLog->GravarLog(TTipoLog::tlAviso, QStringLiteral("TfrmAgendamento.") + QString::fromLatin1(nome),
                        {e.Message()});
        TfrmMensagem::Mostrar(e.Message(), this);
    } catch (const std::exception& e) {
        oLog->GravarLog(e, QStringLiteral("TfrmAgendamento.") + QString::fromLatin1(nome));
        TfrmMensagem::Mostrar(MensagemExcecao(e), this);
    }
}

void TfrmAgendamento::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Recentred on the parent's top-level window on every show, and only when that window is
    // visible.
    if (QWidget* tela = parentWidget() ? parentWidget()->window() : nullptr; tela && tela->isVisible())
        move(tela->geometry().center() - rect().center());
    // FormShow loads data once per dialog, not on every re-show. The timer starts after it, so
    // VerificarAlteracoes compares against what FormShow just read.
    if (!mostrado) {
        mostrado = true;
        Guardar("FormShow", [this] { FormShow(); });
        tmrAlteracoes.start();
    }
}

void TfrmAgendamento::closeEvent(QCloseEvent* e) {
    tmrAlteracoes.stop();
    QDialog::closeEvent(e);
}

// While inserting or editing, Esc goes to the discard question instead of closing, and the dialog
// stays open whatever the answer.
void TfrmAgendamento::reject() {
    if (inserindo || editando) {
        Guardar("bbtCancelaClick", [this] { bbtCancelaClick(); });
        return;
    }
    tmrAlteracoes.stop();
    QDialog::reject();
}

// A missing connection is thrown and reported through Guardar; everything below reads through
// gerenciadorBD.
void TfrmAgendamento::FormShow() {
    if (!gerenciadorBD)
        throw Exception(QStringLiteral("TfrmAgendamento.FormShow => sem conexão"));
    inserindo = false;
    editando = false;
    objAgendamentoSelec.reset();
    AtualizarGrid();
    FormatarTimePicker();
    PreencherColetaneas();
    // The panel starts disabled: while browsing it only shows the selected schedule.
    TAuxFuncs::Habilitar(pnlPrincipal, false);
    // With rows, the first one (where AtualizarGrid put the cursor) is loaded; with none, the
    // panel stays empty.
    if (QuantidadeLinhas() > 0)
        Carregar(CodigoLinhaAtual());
    // travado is read from the player record once per FormShow. While it is set, HabilitarBotoes
    // keeps Inserir, Modificar and Apagar disabled, and their handlers return at once.
    TObjPlayer objPlayer;
    objPlayer.LerBanco(*gerenciadorBD);
    travado = objPlayer.Travado();
    HabilitarBotoes();
}

// Each compilation's code goes in Qt::UserRole; Carregar and bbtOkClick match and read checks by
// that code, not by row position.
void TfrmAgendamento::PreencherColetaneas() {
    clbColetaneas->clear();
    coletaneas = TObjPlayerColetaneas().ObterColetaneasAssociasdas(*gerenciadorBD);
    for (const auto& c : coletaneas) {
        auto* item = new QListWidgetItem(TextoColetanea(*c), clbColetaneas);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        item->setCheckState(Qt::Unchecked);
        item->setData(Qt::UserRole, c->CodColetanea);
    }
}

// clear also drops the header labels, so they are set again on every refill. Column 0 of the data
// set is the code, also kept as an int in Qt::UserRole for lookups; column 1 is the name.
void TfrmAgendamento::AtualizarGrid() {
    dsrAgendamento->clear();
    mtbAgendamento = TObjAgendamentoGeren::ObterDataSet(*gerenciadorBD);
    dsrAgendamento->setHorizontalHeaderLabels({QStringLiteral("Cód"), QStringLiteral("Nome")});
    for (const TBDLinha& l : *mtbAgendamento) {
        auto* codigo = new QStandardItem(QString::number(l[0].AsInteger()));
        codigo->setData(l[0].AsInteger(), Qt::UserRole);
        dsrAgendamento->appendRow({codigo, new QStandardItem(l[1].AsString())});
    }
    dbgAgendamento->setColumnWidth(0, 34);
    // The cursor goes to the first row, so CodigoLinhaAtual returns -1 only when the grid is
    // empty.
    if (dsrAgendamento->rowCount() > 0)
        dbgAgendamento->setCurrentIndex(dsrAgendamento->index(0, 0));
    // What is shown now is what was read: a change noticed later is someone else's.
    assinatura = Assinatura();
    // SQLite's data_version changes only when another connection commits to the database, so this
    // window's own writes through gerenciadorBD do not move it. It is the cheap first test in
    // VerificarAlteracoes.
    versaoDados = gerenciadorBD->ObterValor(TFDQuery(QStringLiteral("pragma data_version"))).AsLargeInt();
}

// Only pickers not hidden are touched, so this follows whichever mode cbxTodos has selected.
void TfrmAgendamento::FormatarTimePicker() {
    for (const TLinhaDia& l : linhasDias)
        for (QTimeEdit* t : {l.inicio, l.fim})
            if (!t->isHidden())
                t->setDisplayFormat(constFormatoHora);
}

// -1 when the table has no current index, which AtualizarGrid avoids whenever there are rows.
int TfrmAgendamento::CodigoLinhaAtual() const {
    const QModelIndex i = dbgAgendamento->currentIndex();
    if (!i.isValid())
        return -1;
    return dsrAgendamento->item(i.row(), 0)->data(Qt::UserRole).toInt();
}

int TfrmAgendamento::QuantidadeLinhas() const {
    return dsrAgendamento->rowCount();
}

// A code not in the grid leaves the cursor and the panel as they are.
void TfrmAgendamento::ClicarLinha(int codigo) {
    for (int r = 0; r < dsrAgendamento->rowCount(); ++r)
        if (dsrAgendamento->item(r, 0)->data(Qt::UserRole).toInt() == codigo) {
            dbgAgendamento->setCurrentIndex(dsrAgendamento->index(r, 0));
            Guardar("dbgAgendamentoCellClick", [this] { dbgAgendamentoCellClick(); });
            return;
        }
}

// Ignored while inserting or editing: the panel then holds unsaved input that a load would
// overwrite.
void TfrmAgendamento::dbgAgendamentoCellClick() {
    if (inserindo || editando)
        return;
    // A row of a schedule a run removed meanwhile is never loaded: the grid comes back first.
    const int codigo = CodigoLinhaAtual();
    // VerificarAlteracoes may reload and move the cursor. If the clicked code is still current it
    // is loaded; otherwise Recarregar has already loaded another row. For example, a click on
    // schedule 7 that another connection deleted reloads the grid, the cursor falls to the first
    // row, and 7 is not loaded.
    VerificarAlteracoes();
    if (codigo >= 0 && CodigoLinhaAtual() == codigo)
        Carregar(codigo);
}

// Replaces the selection with a fresh read from the store and fills the panel from it. On a throw
// the panel keeps what it showed, but objAgendamentoSelec already holds the new read, or null if
// none came back.
void TfrmAgendamento::Carregar(int codigo) {
    objAgendamentoSelec = TObjAgendamentoGeren::Obter(codigo, *gerenciadorBD);
    if (!objAgendamentoSelec)
        throw Exception(
            QStringLiteral("TfrmAgendamento.Carregar => TObjAgendamentoGeren.Obter não retornou objeto => ") +
            QString::number(codigo));
    // Inactive schedules are refused as a user-facing rule, so Guardar logs a warning and shows
    // the message.
    if (!objAgendamentoSelec->idStatus)
        throw EAgendamentoException(
            QStringLiteral("TfrmAgendamento.Carregar => Não é permitido editar um agendamento inativo"));
    const TObjAgendMusica& a = *objAgendamentoSelec;
    edtNomeAgendamento->setText(a.nmAgendamento);
    // cbxPadrao is display-only here. For the default schedule the name and compilations are
    // locked too, leaving only the time windows.
    cbxPadrao->setChecked(a.Padrao());
    cbxPadrao->setEnabled(false);
    clbColetaneas->setEnabled(!a.Padrao());
    edtNomeAgendamento->setEnabled(!a.Padrao());
    // All compilation checks are cleared first, so only the stored ones end checked.
    for (int i = 0; i < clbColetaneas->count(); ++i)
        clbColetaneas->item(i)->setCheckState(Qt::Unchecked);

    const TListaAgendMusicaDia* dias = a.ListaAgendamentoDia();
    if (!dias)
        throw Exception(
            QStringLiteral(
                "TfrmAgendamento.Carregar => TObjAgendamentoGeren.ListaAgendamentoDia está nulo => ") +
            QString::number(codigo));
    if (dias->size() == 1 && dias->front()->CodigoDiaSemana() == dsTodos) {
        cbxTodos->setChecked(true);
        dtpTodosInicio->setTime(dias->front()->DataHorarioInicio());
        dtpTodosFinal->setTime(dias->front()->DataHorarioFinal());
    } else {
        cbxTodos->setChecked(false);
        for (size_t d = 1; d < linhasDias.size(); ++d)
            linhasDias[d].cbx->setChecked(false);
        for (const auto& dia : *dias) {
            const int codigoDia = dia->CodigoDiaSemana();
            if (codigoDia < dsSegunda || codigoDia > dsDomingo)
                continue; // "every day" among other days is not shown
            // Weekday codes equal the row indexes: a Wednesday entry, code dsQuarta, selects
            // linhasDias[3].
            const TLinhaDia& l = linhasDias[size_t(codigoDia)];
            l.cbx->setChecked(true);
            l.inicio->setTime(dia->DataHorarioInicio());
            l.fim->setTime(dia->DataHorarioFinal());
        }
    }

    if (!a.Padrao()) {
        const TObjAgendMusicaColetanea* c = a.AgendamentoColetanea();
        if (!c)
            throw Exception(
                QStringLiteral(
                    "TfrmAgendamento.Carregar => TObjAgendamentoGeren.AgendamentoColetanea está nulo => ") +
                QString::number(codigo));
        // A stored code with no matching item (a compilation not in the associated list) checks
        // nothing.
        for (int codigoColetanea : c->ListaColetaneas())
            for (int i = 0; i < clbColetaneas->count(); ++i)
                if (clbColetaneas->item(i)->data(Qt::UserRole).toInt() == codigoColetanea) {
                    clbColetaneas->item(i)->setCheckState(Qt::Checked);
                    break;
                }
    }
}

void TfrmAgendamento::cbxTodosClick() {
    const bool t = cbxTodos->isChecked();
    for (size_t d = 1; d < linhasDias.size(); ++d) {
        linhasDias[d].cbx->setChecked(!t);
        linhasDias[d].cbx->setVisible(!t);
    }
    dtpTodosInicio->setVisible(t);
    dtpTodosFinal->setVisible(t);
    for (size_t d = 1; d < linhasDias.size(); ++d) {
        linhasDias[d].inicio->setVisible(!t);
        linhasDias[d].fim->setVisible(!t);
    }
    FormatarTimePicker();
}

void TfrmAgendamento::HabilitarBotoes() {
    // While a schedule is entered or changed only OK and Cancela act: a second insertion or a
    // deletion in the middle of an edit would lose it.
    const bool livre = !travado && !inserindo && !editando;
    btnInserir->setEnabled(livre);
    btnModificar->setEnabled(livre);
    btnApagar->setEnabled(livre);
}

// Back to browsing: clears both edit flags, re-enables the grid, disables the panel and restores
// the buttons. The panel keeps its contents until something loads.
void TfrmAgendamento::Navegar() {
    inserindo = false;
    editando = false;
    dbgAgendamento->setEnabled(true);
    TAuxFuncs::Habilitar(pnlPrincipal, false);
    HabilitarBotoes();
}

void TfrmAgendamento::btnInserirClick() {
    if (inserindo || editando || travado)
        return;
    inserindo = true;
    objAgendamentoSelec.reset();
    TAuxFuncs::Habilitar(pnlPrincipal, true);
    cbxTodos->setChecked(true);
    cbxPadrao->setChecked(false);
    cbxPadrao->setEnabled(false);
    dbgAgendamento->setEnabled(false);
    for (int i = 0; i < clbColetaneas->count(); ++i)
        clbColetaneas->item(i)->setCheckState(Qt::Unchecked);
    for (const TLinhaDia& l : linhasDias) {
        l.inicio->setTime(QTime(8, 0));
        l.fim->setTime(QTime(21, 0));
    }
    edtNomeAgendamento->clear();
    edtNomeAgendamento->setFocus();
    HabilitarBotoes();
}

void TfrmAgendamento::btnModificarClick() {
    if (inserindo || editando || travado)
        return;
    // What a run changed meanwhile is shown first; a schedule it removed is not edited.
    VerificarAlteracoes();
    // After a reload that emptied the grid there is nothing to edit, and the dialog stays in
    // browsing.
    if (!objAgendamentoSelec)
        return;
    editando = true;
    TAuxFuncs::Habilitar(pnlPrincipal, true);
    cbxPadrao->setEnabled(false);
    dbgAgendamento->setEnabled(false);
    edtNomeAgendamento->setFocus();
    // For the default schedule the compilation list is locked again after the panel is enabled.
    if (objAgendamentoSelec->Padrao())
        clbColetaneas->setEnabled(false);
    HabilitarBotoes();
}

void TfrmAgendamento::btnApagarClick() {
    if (inserindo || editando || travado)
        return;
    VerificarAlteracoes();
    if (!objAgendamentoSelec)
        return;
    // The default schedule cannot be deleted; the message is shown directly, not thrown, so
    // nothing is logged.
    if (objAgendamentoSelec->Padrao()) {
        TfrmMensagem::Mostrar(QStringLiteral("Nào é permitido apagar o agendamento padrão"), this);
        return;
    }
    if (TfrmDialog::Perguntar(QStringLiteral("Deseja apagar o agendamento selecionado?"),
                              QStringLiteral("Coletânea"), this) != TMsgDlgBtn::mbYes)
        return;
    // Looked up again after the answer, since the question waited on the user. If the schedule is
    // gone, SelecaoRemovida has already reloaded and told the user.
    if (SelecaoRemovida())
        return;
    const int codigo = objAgendamentoSelec->codAgendamento;
    {
        // The deletion and its mark together: the next run sends the list without it before it
        // pulls the service's (which still has it).
        TBDTransacao transacao(*gerenciadorBD);
        TObjAgendamentoGeren::Apagar(codigo, true, *gerenciadorBD);
        TObjAgendSinc::MarcarPrecisaSincronizar(*gerenciadorBD);
        transacao.Commit();
    }
    // The activity is recorded after the commit, outside the transaction.
    TObjAtividadeExec::Registrar(CodigoPlayerSessao(), TTipoAtividade::taAgendamentoApagado, codigo,
                                 *gerenciadorBD, true);
    objAgendamentoSelec.reset();
    // The grid is rebuilt and its first row loaded, since the deleted row is gone.
    AtualizarGrid();
    dbgAgendamentoCellClick();
}

void TfrmAgendamento::bbtOkClick() {
    // The time windows, in screen order: the end must come after the start.
    for (const TLinhaDia& l : linhasDias) {
        if (!l.cbx->isChecked() || l.cbx->isHidden())
            continue;
        // Equal times fail too: 08:00 to 08:00 is rejected, as is 21:00 to 08:00, so a window
        // cannot cross midnight. Focus moves to the end picker before the throw, and the dialog
        // keeps its edit state.
        if (l.inicio->time() >= l.fim->time()) {
            l.fim->setFocus();
            throw EAgendamentoException(QStringLiteral("Horário Final não pode ser menor que o Inicial"));
        }
    }
    std::vector<int> codigosColetaneas;
    for (int i = 0; i < clbColetaneas->count(); ++i)
        if (clbColetaneas->item(i)->checkState() == Qt::Checked)
            codigosColetaneas.push_back(clbColetaneas->item(i)->data(Qt::UserRole).toInt());
    // -1 for a new schedule. The day and compilation objects carry it, and Inserir returns the
    // real code.
    int codigo = objAgendamentoSelec ? objAgendamentoSelec->codAgendamento : -1;

    auto dias = std::make_unique<TListaAgendMusicaDia>();
    if (cbxTodos->isChecked())
        dias->push_back(std::make_unique<TObjAgendMusicaDia>(codigo, dsTodos, dtpTodosInicio->time(),
                                                             dtpTodosFinal->time()));
    for (size_t d = 1; d < linhasDias.size(); ++d) {
        const TLinhaDia& l = linhasDias[d];
        if (l.cbx->isChecked() && !l.cbx->isHidden())
            dias->push_back(
                std::make_unique<TObjAgendMusicaDia>(codigo, l.dia, l.inicio->time(), l.fim->time()));
    }
    auto coletaneaAgendamento =
        std::make_unique<TObjAgendMusicaColetanea>(codigo, std::move(codigosColetaneas));

    const int codigoPlayer = CodigoPlayerSessao();
    if (inserindo) {
        // A new schedule is never the default: the argument that the edit path fills from
        // cbxPadrao is false here.
        TObjAgendMusica novo(codigo, edtNomeAgendamento->text(), false, true, std::move(dias),
                             std::move(coletaneaAgendamento));
        {
            // The schedule and its mark together: a run never takes the service's list over it.
            TBDTransacao transacao(*gerenciadorBD);
            codigo = TObjAgendamentoGeren::Inserir(novo, true, *gerenciadorBD);
            TObjAgendSinc::MarcarPrecisaSincronizar(*gerenciadorBD);
            transacao.Commit();
        }
        TObjAtividadeExec::Registrar(codigoPlayer, TTipoAtividade::taAgendamentoCriado, codigo,
                                     *gerenciadorBD, true);
    } else if (editando) {
        // A schedule a run removed while it was being changed is not written back.
        if (SelecaoRemovida())
            return;
        // cbxPadrao's state is carried over unchanged, since the box is never enabled in this
        // dialog.
        TObjAgendMusica alterado(codigo, edtNomeAgendamento->text(), cbxPadrao->isChecked(), true,
                                 std::move(dias), std::move(coletaneaAgendamento));
        {
            TBDTransacao transacao(*gerenciadorBD);
            TObjAgendamentoGeren::Modificar(alterado, true, *gerenciadorBD);
            TObjAgendSinc::MarcarPrecisaSincronizar(*gerenciadorBD);
            transacao.Commit();
        }
        TObjAtividadeExec::Registrar(codigoPlayer, TTipoAtividade::taAgendamentoAlterado, codigo,
                                     *gerenciadorBD, true);
    } else {
        // Reached when neither flag is set; Guardar logs and shows it.
        throw Exception(QStringLiteral("TfrmAgendamento.bbtOkClick => Não deveria ter entrado aqui"));
    }

    // Navegar comes first so that dbgAgendamentoCellClick, which ignores calls while editing,
    // loads the saved schedule. The cursor is then moved to its code, whether new or existing.
    Navegar();
    AtualizarGrid();
    for (int r = 0; r < dsrAgendamento->rowCount(); ++r)
        if (dsrAgendamento->item(r, 0)->data(Qt::UserRole).toInt() == codigo)
            dbgAgendamento->setCurrentIndex(dsrAgendamento->index(r, 0));
    dbgAgendamentoCellClick();
}

// Acts only while inserting or editing. A No answer keeps the input and the edit state; Yes
// returns to browsing and reloads the current row from the store, dropping the panel's changes.
void TfrmAgendamento::bbtCancelaClick() {
    if (!inserindo && !editando)
        return;
    if (TfrmDialog::Perguntar(QStringLiteral("Deseja descartar as alterações?"), QStringLiteral("Coletânea"),
                              this) != TMsgDlgBtn::mbYes)
        return;
    Navegar();
    dbgAgendamentoCellClick();
}

// True when the selected schedule is no longer in the store or has become inactive; the dialog is
// then put back to browsing and reloaded with the removal message. False when nothing is selected.
bool TfrmAgendamento::SelecaoRemovida() {
    if (!objAgendamentoSelec)
        return false;
    const int codigo = objAgendamentoSelec->codAgendamento;
    const auto atual = TObjAgendamentoGeren::Obter(codigo, *gerenciadorBD);
    if (atual && atual->codAgendamento == codigo && atual->idStatus)
        return false;
    oLog->GravarLog(TTipoLog::tlAviso,
                    QStringLiteral("TfrmAgendamento => agendamento removido pela sincronização"),
                    {QString::number(codigo)});
    Navegar();
    Recarregar(true);
    return true;
}

// Concatenates the schedule list from TObjAgendSinc::GerarLista with one line per associated
// compilation (code, a space, its label). Two calls give equal bytes only when both parts read the
// same.
QByteArray TfrmAgendamento::Assinatura() {
    QByteArray a;
    try {
        a = TObjAgendSinc::GerarLista(*gerenciadorBD);
    } catch (const std::exception& e) {
        // A schedule that cannot be read must not keep the others from being listed.
        a = MensagemExcecao(e).toUtf8();
    }
    for (const auto& c : TObjPlayerColetaneas().ObterColetaneasAssociasdas(*gerenciadorBD))
        a += '\n' + QByteArray::number(c->CodColetanea) + ' ' + TextoColetanea(*c).toUtf8();
    return a;
}

void TfrmAgendamento::VerificarAlteracoes() {
    // An edit under way is never disturbed: the list comes back when it ends.
    if (!gerenciadorBD || inserindo || editando)
        return;
    // Two steps. An unchanged data_version means no other connection wrote, and nothing is read. A
    // changed one is remembered at once, and only a changed signature reloads, so writes that
    // leave schedules and compilations as they were cost one read.
    const qint64 versao =
        gerenciadorBD->ObterValor(TFDQuery(QStringLiteral("pragma data_version"))).AsLargeInt();
    if (versao == versaoDados)
        return;
    versaoDados = versao;
    if (Assinatura() == assinatura)
        return;
    // Recarregar goes through AtualizarGrid, which records the new data_version and signature as
    // the next baseline.
    oLog->GravarLog(
        QStringLiteral("TfrmAgendamento => agendamentos alterados pela sincronização; recarregando"));
    Recarregar(true);
}

// Keeps the selected schedule by code across the reload. Compilations are refilled before the grid
// because Carregar checks them by code. If the code is gone, the first row is loaded, or the
// selection is cleared on an empty grid, and with avisarRemovido the user is told.
void TfrmAgendamento::Recarregar(bool avisarRemovido) {
    const int codigo = objAgendamentoSelec ? objAgendamentoSelec->codAgendamento : -1;
    PreencherColetaneas();
    AtualizarGrid();
    bool encontrado = false;
    // The search runs only when a schedule was selected before the reload.
    for (int r = 0; r < dsrAgendamento->rowCount() && codigo >= 0; ++r)
        if (dsrAgendamento->item(r, 0)->data(Qt::UserRole).toInt() == codigo) {
            dbgAgendamento->setCurrentIndex(dsrAgendamento->index(r, 0));
            encontrado = true;
        }
    if (encontrado)
        Carregar(codigo);
    else if (QuantidadeLinhas() > 0)
        Carregar(CodigoLinhaAtual());
    else
        objAgendamentoSelec.reset();
    if (codigo >= 0 && !encontrado && avisarRemovido)
        TfrmMensagem::Mostrar(constMensagemRemovido, this);
}

// Stops the timer, drops the selection and the compilation objects, and detaches the model from
// the view before the data set is freed.
void TfrmAgendamento::FormClose() {
    tmrAlteracoes.stop();
    objAgendamentoSelec.reset();
    coletaneas.clear();
    if (dbgAgendamento)
        dbgAgendamento->setModel(nullptr);
    mtbAgendamento.reset();
}
