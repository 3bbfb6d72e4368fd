/*
 * Runs the modal dialog where the user moves compilations from the available list into associated
 * rows, each with a song count set by an up-down control. CriarPainel, Mudando and Remover keep
 * qtdeColetaneasAssoc and qtdeMusicasUsadas in step with the rows. AtualizarStatus turns those
 * counters and the limits copied in FormShow into the status text and the state of the Associar
 * button. OK checks the limits again, stores the rows and, when the session is online, sends them
 * on a TThrdEnvioAssociacao thread whose finished signal closes the window. Every handler runs
 * through Guardar, so an exception is logged and shown, and the window stays open.
 */
#include "TfrmSelecColetaneas.h"

#include <algorithm>

#include <QCloseEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QToolButton>

#include "TBDConexao.h"
#include "TLogging.h"
#include "TObjListaImagem.h"
#include "TObjPlayer.h"
#include "TObjPlayerColetaneas.h"
#include "TObjSessao.h"
#include "TThrdEnvioAssociacao.h"
#include "TUpDown.h"
#include "TfrmDialog.h"

namespace {
constexpr int constLargura = 706, constAltura = 266;
constexpr int constLarguraPainel = 232;
const QString constCorNormal = QStringLiteral("color: #e8eaed;");
const QString constCorAlerta = QStringLiteral("color: #f85149;");

// Pads the code to seven digits with leading zeros, so 42 gives "0000042". All widgets of a row
// share this suffix, and Lixeira and Edit rebuild it to find them.
QString Codigo7(int codigo) {
    return QStringLiteral("%1").arg(codigo, 7, 10, QLatin1Char('0'));
}

// For example, "Rock (120 músicas)". The list is sorted by this text.
QString TextoDisponivel(const TObjColetanea& c) {
    return c.NomeColetanea + QStringLiteral(" (") + QString::number(c.QtdeMusicasRemoto) +
           QStringLiteral(" músicas)");
}
} // namespace

TfrmSelecColetaneas::TfrmSelecColetaneas(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("frmSelecColetaneas"));
    setWindowTitle(QStringLiteral("Selecionar Coletâmeas"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(constLargura, constAltura);
    setModal(true);

    lblColetaneasDisponiveis = new QLabel(QStringLiteral("Coletâneas Disponíveis"), this);
    lblColetaneasDisponiveis->setObjectName(QStringLiteral("lblColetaneasDisponiveis"));
    lblColetaneasDisponiveis->setGeometry(8, 6, 280, 16);
    lbxColetaneasDisponiveis = new QListWidget(this);
    lbxColetaneasDisponiveis->setObjectName(QStringLiteral("lbxColetaneasDisponiveis"));
    lbxColetaneasDisponiveis->setGeometry(8, 24, 280, 192);
    // With sorting on, an item's row changes as others are added, so items are always found by the
    // code kept in Qt::UserRole, never by position.
    lbxColetaneasDisponiveis->setSortingEnabled(true);
    lbxColetaneasDisponiveis->setMouseTracking(true); // the entry under the mouse gives the hint
    // Runs the same Associar as the button, so the lock, sending and exhausted-limit guards apply
    // to both.
    connect(lbxColetaneasDisponiveis, &QListWidget::itemDoubleClicked, this,
            [this] { Guardar("lbxColetaneasDisponiveisDblClick", [this] { Associar(); }); });

    btnAssociar = new QPushButton(QStringLiteral("Associar =>"), this);
    btnAssociar->setObjectName(QStringLiteral("btnAssociar"));
    btnAssociar->setGeometry(294, 104, 112, 27);
    connect(btnAssociar, &QPushButton::clicked, this,
            [this] { Guardar("btnAssociarClick", [this] { Associar(); }); });

    lblColetaneasAssociadas =
        new QLabel(QStringLiteral("Coletâneas Associadas e Quantidade de Músicas"), this);
    lblColetaneasAssociadas->setObjectName(QStringLiteral("lblColetaneasAssociadas"));
    lblColetaneasAssociadas->setGeometry(412, 6, 292, 16);
    sbxColetaneas = new QScrollArea(this);
    sbxColetaneas->setObjectName(QStringLiteral("sbxColetaneas"));
    sbxColetaneas->setGeometry(412, 24, 286, 192);
    // The content keeps the size set by hand. CriarPainel and Remover resize it to the rows'
    // height, which is what the vertical scroll bar follows.
    sbxColetaneas->setWidgetResizable(false);
    sbxColetaneas->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Created without a parent. setWidget below gives the scroll area ownership.
    conteudo = new QWidget;
    conteudo->setObjectName(QStringLiteral("sbxColetaneasConteudo"));
    // Width of a panel plus its 3-pixel margins on both sides. The height of 6 is the empty list.
    conteudo->resize(constLarguraPainel + 6, 6);
    sbxColetaneas->setWidget(conteudo);

    pnlLabels = new QFrame(this);
    pnlLabels->setObjectName(QStringLiteral("pnlLabels"));
    pnlLabels->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    pnlLabels->setGeometry(8, 224, 500, 36);
    lblStatus = new QLabel(pnlLabels);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->setGeometry(6, 2, 488, 32);
    lblStatus->setWordWrap(true);
    lblStatus->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    bbtOk = new QPushButton(QStringLiteral("OK"), this);
    bbtOk->setObjectName(QStringLiteral("bbtOk"));
    bbtOk->setGeometry(520, 228, 82, 27);
    bbtOk->setDefault(true);
    connect(bbtOk, &QPushButton::clicked, this, [this] { Guardar("bbtOkClick", [this] { bbtOkClick(); }); });
    bbtCancelar = new QPushButton(QStringLiteral("Cancelar"), this);
    bbtCancelar->setObjectName(QStringLiteral("bbtCancelar"));
    bbtCancelar->setGeometry(610, 228, 88, 27);
    connect(bbtCancelar, &QPushButton::clicked, this,
            [this] { Guardar("bbtCancelarClick", [this] { bbtCancelarClick(); }); });
}

TfrmSelecColetaneas::~TfrmSelecColetaneas() = default;

bool TfrmSelecColetaneas::Mostrar(TBDConexao& bd, QWidget* owner) {
    // Every run that finds nothing chosen asks for the chooser: while it is open, the later ones
    // are not piled on top of it.
    static bool aberto = false;
    if (aberto)
        return false;
    aberto = true;
    // Clears the flag on every way out of this function, including an exception from exec.
    const auto fechado = qScopeGuard([] { aberto = false; });
    // A stack object, freed when Mostrar returns.
    TfrmSelecColetaneas frm(owner);
    frm.EnviarBDConexao(&bd);
    return frm.exec() == QDialog::Accepted;
}

void TfrmSelecColetaneas::Guardar(const char* nome, const std::function<void()>& acao) {
    try {
        // Only std::exception and its subclasses are caught. The name becomes part of the log
        // source, as in "TfrmSelecColetaneas.btnAssociarClick".
        acao();
    } catch (const std::exception& e) {
        oLog->GravarLog(e, QStringLiteral("TfrmSelecColetaneas.") + QString::fromLatin1(nome));
        TfrmMensagem::Mostrar(MensagemExcecao(e), this);
    }
}

void TfrmSelecColetaneas::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Centres over the owner's top-level window, but only when that window is visible.
    if (QWidget* tela = parentWidget() ? parentWidget()->window() : nullptr; tela && tela->isVisible())
        move(tela->geometry().center() - rect().center());
    // showEvent can come more than once, and the flag keeps the lists from being filled twice.
    if (!mostrado) {
        mostrado = true;
        Guardar("FormShow", [this] { FormShow(); });
    }
}

void TfrmSelecColetaneas::FormShow() {
    // Guardar shows this message, and the window stays open with empty lists.
    if (!gerenciadorBD)
        throw Exception(QStringLiteral("TfrmSelecColetaneas.FormShow => sem conexão"));
    TObjPlayer objPlayer;
    objPlayer.LerBanco(*gerenciadorBD);
    // The stored player's lock decides whether rows can be changed and whether OK is shown.
    travado = objPlayer.Travado();
    botaoSelecionado = false;
    // The limits as they stand now: a run may replace them while the window is open.
    limites = objPlayerSincCompartilhada().Limites();

    for (auto& c : TObjColetaneaGeren().ObterColetaneas(true, *gerenciadorBD))
        AdicionarDisponivel(std::move(c));

    // Reset before the rows are built, because CriarPainel adds to both counters and takes each
    // new row's default from what the earlier rows already used.
    qtdeColetaneasAssoc = 0;
    qtdeMusicasUsadas = 0;
    for (auto& c : TObjPlayerColetaneas().ObterColetaneasAssociasdas(*gerenciadorBD))
        CriarPainel(std::move(c), travado);

    AtualizarStatus();
    // Keeps what AtualizarStatus decided about exhausted limits and adds the lock on top.
    btnAssociar->setEnabled(btnAssociar->isEnabled() && !travado);
    bbtOk->setVisible(!travado);
}

// The list item carries the code in Qt::UserRole, and the object itself is owned by disponiveis.
// Associar removes both together.
void TfrmSelecColetaneas::AdicionarDisponivel(std::unique_ptr<TObjColetanea> coletanea) {
    auto* item = new QListWidgetItem(TextoDisponivel(*coletanea));
    item->setToolTip(coletanea->DescColetanea);
    item->setData(Qt::UserRole, coletanea->CodColetanea);
    lbxColetaneasDisponiveis->addItem(item);
    disponiveis.push_back(std::move(coletanea));
}

void TfrmSelecColetaneas::CriarPainel(std::unique_ptr<TObjColetanea> coletanea, bool bloqueado) {
    const int codigo = coletanea->CodColetanea;
    const QString sufixo = Codigo7(codigo);
    auto* pnl = new QFrame(conteudo);
    pnl->setObjectName(QStringLiteral("pnlColetanea") + sufixo);
    pnl->setFrameStyle(QFrame::NoFrame);
    // Rows are stacked at topoPainel, which starts at 3. Each row is 29 high but only advances 25
    // (constAlturaLinha).
    pnl->setGeometry(3, topoPainel, constLarguraPainel, 29);
    topoPainel += constAlturaLinha;

    auto* sbt = new QToolButton(pnl);
    sbt->setObjectName(QStringLiteral("sbtColetanea") + sufixo);
    sbt->setAutoRaise(true);
    sbt->setIcon(QIcon(CarregarImagemRecurso(QStringLiteral("Lixeira"))));
    sbt->setGeometry(3, 3, 22, 22);
    sbt->setEnabled(!bloqueado);
    sbt->setToolTip(QStringLiteral("Remover"));
    connect(sbt, &QToolButton::clicked, this,
            [this, codigo] { Guardar("sbtColetaneaClick", [this, codigo] { Remover(codigo); }); });

    auto* lbl = new QLabel(pnl);
    lbl->setObjectName(QStringLiteral("lblColetanea") + sufixo);
    // Sized to its text, but a long name must leave room for the count beside it.
    const QFontMetrics fm(lbl->font());
    // 232 - 32 - 6 - 38 - 17 - 4 = 135. That is the space left after the label's left offset, the
    // gap, the edit, the up-down and a margin.
    const int larguraMaxima = constLarguraPainel - 32 - 6 - 38 - 17 - 4;
    lbl->setText(fm.elidedText(coletanea->NomeColetanea, Qt::ElideRight, larguraMaxima));
    lbl->setToolTip(coletanea->NomeColetanea);
    lbl->move(32, 7);
    // Short names get a narrow label, so the edit and up-down, placed right after it, sit close to
    // the name.
    lbl->resize(std::min(fm.horizontalAdvance(lbl->text()) + 2, larguraMaxima), 16);

    auto* edt = new QLineEdit(pnl);
    edt->setObjectName(QStringLiteral("edtColetanea") + sufixo);
    edt->setReadOnly(true);
    // Placed from the label's final width, so the label must be sized first.
    edt->setGeometry(lbl->x() + lbl->width() + 6, 4, 38, 21);
    auto* upd = new TUpDown(pnl);
    upd->setObjectName(QStringLiteral("updColetanea") + sufixo);
    upd->setGeometry(edt->x() + 39, 4, 17, 21);
    upd->setEnabled(!bloqueado);

    // The starting count: the stored one, or what is left of the allowance (the default at most).
    int inicial = 0;
    // A stored count is kept, but clipped to the songs the compilation now has remotely.
    if (coletanea->QtdeMusicasAssoc != 0) {
        inicial = std::min(coletanea->QtdeMusicasAssoc, coletanea->QtdeMusicasRemoto);
    } else {
        // Example: with a maximum of 500 songs, 460 used and a default of 50, 40 remain. Since 40
        // - 50 < 0, the start is min(remote, 40). With nothing used, it is min(remote, 50).
        const int restante = limites.qtdeMaxMusicas - qtdeMusicasUsadas;
        if (restante - limites.qtdePadraoMusicasPorColetanea < 0)
            inicial = std::min(coletanea->QtdeMusicasRemoto, restante);
        else
            inicial = std::min(coletanea->QtdeMusicasRemoto, limites.qtdePadraoMusicasPorColetanea);
    }
    // Without songs to give (none left, or a compilation of none) the row starts at 0, never
    // raised to 1 over the limit: it cannot be confirmed until the user gives it songs or removes it.
    inicial = std::max(inicial, 0);
    // A row that starts with songs can go no lower than 1. One that starts at 0 gets the range
    // 0..remote, and a compilation of no songs gets 0..0.
    upd->DefinirFaixa(inicial > 0 ? 1 : 0, coletanea->QtdeMusicasRemoto);
    upd->Associar(edt);
    upd->DefinirPosicao(inicial);
    // Mudando's return value accepts or refuses each new value.
    upd->aoMudar = [this, codigo](int novo) { return Mudando(codigo, novo); };

    // The value is read back from the control, so the counters hold exactly what the row shows.
    qtdeMusicasUsadas += upd->Posicao();
    coletanea->QtdeMusicasAssoc = upd->Posicao();
    qtdeColetaneasAssoc += 1;
    pnl->show();
    // The content height follows topoPainel, so the scroll area can reach the last row.
    conteudo->resize(conteudo->width(), topoPainel + 6);
    // The panel belongs to conteudo through its Qt parent, and the object belongs to
    // listaAssociacao.
    listaAssociacao.push_back({std::move(coletanea), pnl, upd});
    AtualizarStatus();
}

// A linear search by code. The returned pointer is valid only until listaAssociacao is changed.
const TfrmSelecColetaneas::TAssociacaoColetanea* TfrmSelecColetaneas::Associacao(int codigo) const {
    for (const auto& a : listaAssociacao)
        if (a.objColetanea->CodColetanea == codigo)
            return &a;
    return nullptr;
}

QFrame* TfrmSelecColetaneas::Painel(int codigo) const {
    const auto* a = Associacao(codigo);
    return a ? a->pnlColetanea : nullptr;
}

TUpDown* TfrmSelecColetaneas::UpDown(int codigo) const {
    const auto* a = Associacao(codigo);
    return a ? a->updColetanea : nullptr;
}

QToolButton* TfrmSelecColetaneas::Lixeira(int codigo) const {
    QFrame* p = Painel(codigo);
    // Found by rebuilding the object name that CriarPainel gave the widget.
    return p ? p->findChild<QToolButton*>(QStringLiteral("sbtColetanea") + Codigo7(codigo)) : nullptr;
}

QLineEdit* TfrmSelecColetaneas::Edit(int codigo) const {
    QFrame* p = Painel(codigo);
    return p ? p->findChild<QLineEdit*>(QStringLiteral("edtColetanea") + Codigo7(codigo)) : nullptr;
}

QListWidgetItem* TfrmSelecColetaneas::ItemDisponivel(int codigo) const {
    for (int i = 0; i < lbxColetaneasDisponiveis->count(); ++i)
        if (lbxColetaneasDisponiveis->item(i)->data(Qt::UserRole).toInt() == codigo)
            return lbxColetaneasDisponiveis->item(i);
    return nullptr;
}

void TfrmSelecColetaneas::Associar() {
    // Also the double-click, which does nothing while associating is not allowed.
    if (travado || Enviando() || !btnAssociar->isEnabled())
        return;
    QListWidgetItem* item = lbxColetaneasDisponiveis->currentItem();
    if (!item)
        return;
    const int codigo = item->data(Qt::UserRole).toInt();
    // Finds the owned object that matches the selected item's code.
    const auto it = std::find_if(disponiveis.begin(), disponiveis.end(),
                                 [codigo](const auto& c) { return c->CodColetanea == codigo; });
    if (it == disponiveis.end())
        return;
    std::unique_ptr<TObjColetanea> coletanea = std::move(*it);
    disponiveis.erase(it);
    // takeItem removes the item from the list, and delete then frees it.
    delete lbxColetaneasDisponiveis->takeItem(lbxColetaneasDisponiveis->row(item));
    // Clears any stored count, so CriarPainel starts the new row from the remaining allowance.
    coletanea->QtdeMusicasAssoc = 0;
    // Never locked here, since Associar returns early when travado is set.
    CriarPainel(std::move(coletanea), false);
}

bool TfrmSelecColetaneas::Mudando(int codigo, int novo) {
    auto it = std::find_if(listaAssociacao.begin(), listaAssociacao.end(),
                           [codigo](const auto& a) { return a.objColetanea->CodColetanea == codigo; });
    if (it == listaAssociacao.end() || Enviando())
        return false;
    // Only raising is checked against the limit. Example: with a limit of 500, 480 used and a row
    // at 30, going to 60 gives 60 + 480 - 30 = 510 and is refused, while 50 gives exactly 500 and
    // is accepted.
    const int atual = it->updColetanea->Posicao();
    // Lowering is always allowed (also when limits that shrank leave the selection above them).
    if (novo <= 0 || novo > it->updColetanea->Maximo() ||
        (novo > atual && limites.qtdeMaxMusicas < novo + qtdeMusicasUsadas - atual))
        return false;
    // Adds the difference, so qtdeMusicasUsadas stays the sum of all rows.
    qtdeMusicasUsadas += novo - atual;
    it->objColetanea->QtdeMusicasAssoc = novo;
    // Once it has songs it never goes back to none.
    if (it->updColetanea->Minimo() < 1)
        it->updColetanea->DefinirFaixa(1, it->updColetanea->Maximo());
    AtualizarStatus();
    return true;
}

void TfrmSelecColetaneas::Remover(int codigo) {
    if (Enviando())
        return;
    auto it = std::find_if(listaAssociacao.begin(), listaAssociacao.end(),
                           [codigo](const auto& a) { return a.objColetanea->CodColetanea == codigo; });
    // Guardar shows this message, and nothing is changed.
    if (it == listaAssociacao.end() || !it->updColetanea)
        throw Exception(QStringLiteral("Não foi possível localizar o TUpDown no Painel"));
    const int removidas = it->updColetanea->Posicao();
    // Saved before the panel is deleted, because it decides which rows move up below.
    const int topo = it->pnlColetanea->y();
    std::unique_ptr<TObjColetanea> coletanea = std::move(it->objColetanea);
    coletanea->QtdeMusicasAssoc = 0;
    topoPainel -= constAlturaLinha;
    // Deleting the panel also frees its children, including the up-down that updColetanea points
    // to, so the entry is erased right after.
    delete it->pnlColetanea;
    listaAssociacao.erase(it);
    // Goes back to the available list with its count cleared.
    AdicionarDisponivel(std::move(coletanea));
    for (auto& a : listaAssociacao)
        if (a.pnlColetanea->y() > topo)
            a.pnlColetanea->move(a.pnlColetanea->x(), a.pnlColetanea->y() - constAlturaLinha);
    conteudo->resize(conteudo->width(), topoPainel + 6);
    qtdeColetaneasAssoc -= 1;
    qtdeMusicasUsadas -= removidas;
    AtualizarStatus();
}

QString TfrmSelecColetaneas::RowSemMusicas() const {
    // Returns the first row whose count is 0. bbtOkClick refuses OK while one exists.
    for (const auto& a : listaAssociacao)
        if (a.updColetanea->Posicao() <= 0)
            return a.objColetanea->NomeColetanea;
    return {};
}

void TfrmSelecColetaneas::AtualizarStatus() {
    // While sending, the label keeps the sending message.
    if (Enviando())
        return;
    int coletaneas = limites.qtdeMaxColetaneas;
    int musicas = limites.qtdeMaxMusicas;
    bool esgotado = false;
    // Rows of no songs count as compilations taken all the same.
    if (qtdeMusicasUsadas > 0 || qtdeColetaneasAssoc > 0) {
        coletaneas = limites.qtdeMaxColetaneas - qtdeColetaneasAssoc;
        musicas = limites.qtdeMaxMusicas - qtdeMusicasUsadas;
        // Example: with at most 10 compilations and 10 associated, 0 remain, so the window is
        // exhausted and Associar is disabled.
        esgotado = coletaneas <= 0 || musicas <= 0;
    }
    QString texto =
        QString::asprintf("Você pode selecionar ainda %d coletâneas e %d músicas", coletaneas, musicas);
    bool alerta = esgotado;
    // Only the first row without songs is named, because the loop stops there.
    for (const auto& a : listaAssociacao) {
        if (a.updColetanea->Posicao() > 0)
            continue;
        const QString& nome = a.objColetanea->NomeColetanea;
        texto += QStringLiteral("\n") +
                 (a.objColetanea->QtdeMusicasRemoto <= 0
                      ? QStringLiteral("A coletânea \"%1\" não tem músicas.").arg(nome)
                      : QStringLiteral("Não há músicas no limite para a coletânea \"%1\".").arg(nome));
        alerta = true;
        break;
    }
    lblStatus->setText(texto);
    lblStatus->setStyleSheet(alerta ? constCorAlerta : constCorNormal);
    // Exhausted limits and the lock both disable Associar.
    btnAssociar->setEnabled(!esgotado && !travado);
}

bool TfrmSelecColetaneas::PerguntarSairSemMusicas() {
    return TfrmDialog::Perguntar(QStringLiteral("Não há nenhuma música associada. Deseja realmente sair?"),
                                 QStringLiteral("Confirmação"), this) == TMsgDlgBtn::mbYes;
}

bool TfrmSelecColetaneas::PodeSairSemGravar() {
    int soma = 0;
    // Reads the associations already stored in the database, not the rows on screen. Any stored
    // song lets the window close without asking.
    if (gerenciadorBD)
        for (const auto& c : TObjPlayerColetaneas().ObterColetaneasAssociasdas(*gerenciadorBD))
            soma += c->QtdeMusicasAssoc;
    return soma != 0 || PerguntarSairSemMusicas();
}

void TfrmSelecColetaneas::bbtOkClick() {
    if (travado || Enviando())
        return;
    botaoSelecionado = true;
    // A row without songs is not a choice that can be stored.
    if (const QString nome = RowSemMusicas(); !nome.isEmpty()) {
        TfrmMensagem::Mostrar(
            QStringLiteral("A coletânea \"%1\" está sem músicas.\r\nRemova-a ou escolha quantas "
                           "músicas ela deve ter.")
                .arg(nome),
            this);
        return;
    }
    // The limits may have changed since the window opened: the selection must fit the current ones.
    const TLimitesPlayer atuais = objPlayerSincCompartilhada().Limites();
    // The copy taken at FormShow is compared with the shared limits field by field.
    const bool mudaram = atuais.qtdeMaxColetaneas != limites.qtdeMaxColetaneas ||
                         atuais.qtdeMaxMusicas != limites.qtdeMaxMusicas ||
                         atuais.qtdePadraoMusicasPorColetanea != limites.qtdePadraoMusicasPorColetanea;
    if (mudaram) {
        oLog->GravarLog(TTipoLog::tlAviso,
                        QStringLiteral("TfrmSelecColetaneas.bbtOkClick => limites alterados"),
                        {QString::number(limites.qtdeMaxColetaneas), QString::number(limites.qtdeMaxMusicas),
                         QString::number(atuais.qtdeMaxColetaneas), QString::number(atuais.qtdeMaxMusicas)});
        // From here on, the selection is checked against the current limits, and the status shows
        // them.
        limites = atuais;
        AtualizarStatus();
    }
    // Either limit exceeded keeps the window open for the user to adjust.
    if (qtdeColetaneasAssoc > limites.qtdeMaxColetaneas || qtdeMusicasUsadas > limites.qtdeMaxMusicas) {
        TfrmMensagem::Mostrar(
            (mudaram ? QStringLiteral("Os limites do player mudaram enquanto a seleção era feita.\r\n")
                     : QString()) +
                QStringLiteral("O player pode ter no máximo %1 coletâneas e %2 músicas. Ajuste a seleção.")
                    .arg(limites.qtdeMaxColetaneas)
                    .arg(limites.qtdeMaxMusicas),
            this);
        return;
    }
    podeSair = qtdeMusicasUsadas != 0 || PerguntarSairSemMusicas();
    if (!podeSair) {
        podeSair = true; // the title bar closes it at the next attempt
        return;
    }
    // Stored before any sending, so an interrupted or failed send still leaves the selection
    // stored.
    GravarBanco();
    const auto sessao = objSessaoCompartilhada();
    if (sessao && sessao->SessaoOnline()) {
        // The window stays open. EnvioTerminou closes it with Accepted when the thread ends.
        IniciarEnvio();
        return;
    }
    Fechar(QDialog::Accepted);
}

void TfrmSelecColetaneas::bbtCancelarClick() {
    if (Enviando()) {
        // What is stored goes with the next run; the window need not wait for the service.
        envio->requestInterruption();
        return;
    }
    botaoSelecionado = true;
    // podeSair is set to the answer, but a refusal only resets the flag and returns, leaving the
    // window open.
    podeSair = PodeSairSemGravar();
    if (!podeSair) {
        podeSair = true;
        return;
    }
    Fechar(QDialog::Rejected);
}

void TfrmSelecColetaneas::reject() {
    // Esc and reject go through the Cancel step, so the questions and the sending check apply to
    // them too.
    Guardar("bbtCancelarClick", [this] { bbtCancelarClick(); });
}

void TfrmSelecColetaneas::closeEvent(QCloseEvent* e) {
    // Ignored so that QDialog does not close by itself; Fechar ends it through done.
    e->ignore();
    if (Enviando()) {
        envio->requestInterruption();
        return;
    }
    // The title bar: the Cancel step runs and the window closes whatever was answered.
    Guardar("FormCloseQuery", [this] { PodeSairSemGravar(); });
    Fechar(QDialog::Rejected);
}

void TfrmSelecColetaneas::Fechar(int resultado) {
    podeSair = true;
    botaoSelecionado = false;
    // Ends exec with this result, which Mostrar compares with QDialog::Accepted.
    done(resultado);
}

void TfrmSelecColetaneas::GravarBanco() {
    TListaColetaneas lista;
    lista.reserve(listaAssociacao.size());
    for (const auto& a : listaAssociacao)
        lista.push_back(std::make_unique<TObjColetanea>(*a.objColetanea));
    TObjPlayerColetaneas().GravarNovaAssociacao(&lista, *gerenciadorBD);
    oLog->GravarLog(QStringLiteral("TfrmSelecColetaneas.GravarBanco => associações gravadas"),
                    {QString::number(qtdeColetaneasAssoc), QString::number(qtdeMusicasUsadas)});
}

void TfrmSelecColetaneas::IniciarEnvio() {
    lblStatus->setText(QStringLiteral("Enviando a seleção ao serviço..."));
    lblStatus->setStyleSheet(constCorNormal);
    // Cancel stays enabled, so it can interrupt the sending.
    for (QWidget* w : std::initializer_list<QWidget*>{lbxColetaneasDisponiveis, btnAssociar, bbtOk, conteudo})
        w->setEnabled(false);
    envio = std::make_unique<TThrdEnvioAssociacao>();
    // The receiver lives in the main thread, so the connection is queued and EnvioTerminou runs
    // there.
    connect(envio.get(), &QThread::finished, this,
            [this] { Guardar("EnvioTerminou", [this] { EnvioTerminou(); }); });
    envio->start();
}

void TfrmSelecColetaneas::EnvioTerminou() {
    if (!envio)
        return;
    // Waits for the thread to finish returning before its result is read and the object destroyed.
    envio->wait();
    const TThrdEnvioAssociacao::TResultado r = envio->Resultado();
    // Resetting makes Enviando false again.
    envio.reset();
    if (r.enviado) {
        oLog->GravarLog(QStringLiteral("TfrmSelecColetaneas => associações enviadas"));
    } else if (r.cancelado) {
        oLog->GravarLog(
            TTipoLog::tlAviso,
            QStringLiteral("TfrmSelecColetaneas => envio cancelado; vai na próxima sincronização"));
    } else {
        TfrmMensagem::Mostrar(QStringLiteral("A seleção foi gravada, mas não foi enviada ao serviço:\r\n") +
                                  r.erro + QStringLiteral("\r\nEla será enviada na próxima sincronização."),
                              this);
    }
    // Always Accepted, because the selection was already stored locally.
    Fechar(QDialog::Accepted);
}
