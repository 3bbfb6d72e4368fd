#pragma once

// The schedule editor: lists, creates, changes and deletes the player's music schedules (a grid of
// the active ones on the left, the selected one on the right: name, default flag, compilations,
// one time window for every day or one per weekday). Opened modally over the main window with its
// connection:
//
//   TfrmAgendamento::Mostrar(gerenciadorBD, janela);
//
// Its rules beyond the store's are the time windows (the end after the start). Every creation,
// change and deletion is written with its mark to be sent in one transaction, so that a
// synchronization run never takes the service's list over an edit. While the window browses, a
// run that changes the schedules is noticed and the window reloads (a shown schedule that a run
// removed is said). What a handler raises is logged and shown; the window stays usable.

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QDialog>
#include <QTimer>

#include "TObjAgendMusica.h"
#include "TObjColetaneaGeren.h"

class QAction;
class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QStandardItemModel;
class QTabWidget;
class QTableView;
class QTimeEdit;
class QWidget;
class TBDConexao;
class TFDMemTable;

class TfrmAgendamento : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAgendamento(QWidget* owner = nullptr);
    ~TfrmAgendamento() override;

    void EnviarBDConexao(TBDConexao* pGerenciadorBD) { gerenciadorBD = pGerenciadorBD; }
    // The whole use: created, given the connection, shown modally, freed.
    static void Mostrar(TBDConexao& gerenciadorBD, QWidget* owner = nullptr);

    // Shows the schedule with that code.
    void Carregar(int codigo);
    void AtualizarGrid();
    void FormatarTimePicker();

    bool Inserindo() const { return inserindo; }
    bool Editando() const { return editando; }
    const TObjAgendMusica* Selecionado() const { return objAgendamentoSelec.get(); }
    // The code of the grid's row (-1 without one) and the number of rows.
    int CodigoLinhaAtual() const;
    int QuantidadeLinhas() const;
    // Moves the grid's cursor to the row of that code and loads it, as a click on it does.
    void ClicarLinha(int codigo);
    // Looks for changes a run made to the schedules (the window does it every second by itself).
    void VerificarAlteracoes();

    // Components (named as the window's fields; tests look at them).
    QTabWidget* pctAtendamento = nullptr;
    QWidget* tstMusica = nullptr;
    QFrame* pnlGrid = nullptr;
    QTableView* dbgAgendamento = nullptr;
    QFrame* pnlBotoes = nullptr;
    QPushButton* btnInserir = nullptr;
    QPushButton* btnModificar = nullptr;
    QPushButton* btnApagar = nullptr;
    QFrame* pnlPrincipal = nullptr;
    QLabel* lblNomeAgendamento = nullptr;
    QLineEdit* edtNomeAgendamento = nullptr;
    QCheckBox* cbxPadrao = nullptr;
    QGroupBox* grbColetaneas = nullptr;
    QListWidget* clbColetaneas = nullptr;
    QMenu* pmnColetaneas = nullptr;
    QAction* mitSelecionarTodos = nullptr;
    QAction* mitLimparSelecao = nullptr;
    QGroupBox* grbDiasSemana = nullptr;
    QCheckBox* cbxTodos = nullptr;
    QTimeEdit* dtpTodosInicio = nullptr;
    QTimeEdit* dtpTodosFinal = nullptr;
    QCheckBox* cbxSegunda = nullptr;
    QTimeEdit* dtpSegundaInicio = nullptr;
    QTimeEdit* dtpSegundaFinal = nullptr;
    QCheckBox* cbxTerca = nullptr;
    QTimeEdit* dtpTercaInicio = nullptr;
    QTimeEdit* dtpTercaFinal = nullptr;
    QCheckBox* cbxQuarta = nullptr;
    QTimeEdit* dtpQuartaInicio = nullptr;
    QTimeEdit* dtpQuartaFinal = nullptr;
    QCheckBox* cbxQuinta = nullptr;
    QTimeEdit* dtpQuintaInicio = nullptr;
    QTimeEdit* dtpQuintaFinal = nullptr;
    QCheckBox* cbxSexta = nullptr;
    QTimeEdit* dtpSextaInicio = nullptr;
    QTimeEdit* dtpSextaFinal = nullptr;
    QCheckBox* cbxSabado = nullptr;
    QTimeEdit* dtpSabadoInicio = nullptr;
    QTimeEdit* dtpSabadoFinal = nullptr;
    QCheckBox* cbxDomingo = nullptr;
    QTimeEdit* dtpDomingoInicio = nullptr;
    QTimeEdit* dtpDomingoFinal = nullptr;
    QPushButton* bbtOk = nullptr;
    QPushButton* bbtCancela = nullptr;

    // A row of the "Dias da Semana" group: its box, its two pickers and the day code it writes.
    struct TLinhaDia {
        QCheckBox* cbx;
        QTimeEdit* inicio;
        QTimeEdit* fim;
        int dia;
    };
    // Screen order: "Todos" (8), then Monday (1) to Sunday (7).
    const std::array<TLinhaDia, 8>& LinhasDias() const { return linhasDias; }

    static constexpr int constTamanhoNome = 100;
    static constexpr int constIntervaloVerificacaoMs = 1000;

public slots:
    // Esc: as "Cancela" while editing; otherwise the window closes.
    void reject() override;

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void CriarComponentes();
    void FormShow();
    void PreencherColetaneas();
    void dbgAgendamentoCellClick();
    void cbxTodosClick();
    void btnInserirClick();
    void btnModificarClick();
    void btnApagarClick();
    void bbtOkClick();
    void bbtCancelaClick();
    void FormClose();
    // Browsing, inserting or editing: the grid, the right panel and the buttons of each state.
    void Navegar();
    void HabilitarBotoes();
    // The shown schedule is gone (a run removed it): reloaded, and the user told.
    bool SelecaoRemovida();
    // What a run may change, as last loaded (to notice a change).
    QByteArray Assinatura();
    void Recarregar(bool avisarRemovido);
    void Guardar(const char* nome, const std::function<void()>& acao);

    TBDConexao* gerenciadorBD = nullptr;
    bool inserindo = false;
    bool editando = false;
    bool travado = false;
    bool mostrado = false;
    std::unique_ptr<TObjAgendMusica> objAgendamentoSelec;
    std::unique_ptr<TFDMemTable> mtbAgendamento;
    QStandardItemModel* dsrAgendamento = nullptr;
    TListaColetaneas coletaneas; // the objects of the compilation list's items
    std::array<TLinhaDia, 8> linhasDias{};
    QTimer tmrAlteracoes;
    qint64 versaoDados = -1;
    QByteArray assinatura;
};
