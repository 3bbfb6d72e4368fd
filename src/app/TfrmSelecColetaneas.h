#pragma once

// The compilation chooser: which compilations the player plays and how many songs it takes from
// each, within the limits the service sets (most compilations, most songs, default songs for a new
// one). Opened modally over the main window with its connection:
//
//   if (TfrmSelecColetaneas::Mostrar(gerenciadorBD, janela))   // true: confirmed with OK
//       ...
//
// OK stores the selection locally and, when the session is online, sends it to the service on a
// thread of its own while the window says so (the play tick never waits for it). The limits are a
// copy taken when the window opens, checked again against the current ones at OK. With the
// player's configuration locked by the service the window only shows the selection.

#include <memory>
#include <vector>

#include <QDialog>

#include "TObjColetaneaGeren.h"
#include "TObjPlayerSinc.h"

class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QScrollArea;
class QToolButton;
class QWidget;
class TBDConexao;
class TThrdEnvioAssociacao;
class TUpDown;

class TfrmSelecColetaneas : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSelecColetaneas(QWidget* owner = nullptr);
    ~TfrmSelecColetaneas() override;

    void EnviarBDConexao(TBDConexao* pGerenciadorBD) { gerenciadorBD = pGerenciadorBD; }
    // The whole use: created, given the connection, shown modally, freed. True when closed with OK.
    // Main thread; while one is open another is not shown (false).
    static bool Mostrar(TBDConexao& gerenciadorBD, QWidget* owner = nullptr);

    // What the window holds (tests look at it).
    int QtdeColetaneasAssoc() const { return qtdeColetaneasAssoc; }
    int QtdeMusicasUsadas() const { return qtdeMusicasUsadas; }
    bool Travado() const { return travado; }
    bool Enviando() const { return envio != nullptr; }
    const TLimitesPlayer& Limites() const { return limites; }
    // The row of an associated compilation, by code (null when not associated).
    QFrame* Painel(int codColetanea) const;
    TUpDown* UpDown(int codColetanea) const;
    QToolButton* Lixeira(int codColetanea) const;
    QLineEdit* Edit(int codColetanea) const;
    // The available entry of a compilation (null when it is not available).
    QListWidgetItem* ItemDisponivel(int codColetanea) const;

    QLabel* lblColetaneasDisponiveis = nullptr;
    QListWidget* lbxColetaneasDisponiveis = nullptr;
    QPushButton* btnAssociar = nullptr;
    QLabel* lblColetaneasAssociadas = nullptr;
    QScrollArea* sbxColetaneas = nullptr;
    QPushButton* bbtOk = nullptr;
    QPushButton* bbtCancelar = nullptr;
    QFrame* pnlLabels = nullptr;
    QLabel* lblStatus = nullptr;

    static constexpr int constAlturaLinha = 25;

public slots:
    // Esc: as "Cancelar".
    void reject() override;

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    struct TAssociacaoColetanea {
        std::unique_ptr<TObjColetanea> objColetanea;
        QFrame* pnlColetanea = nullptr;
        TUpDown* updColetanea = nullptr;
    };

    void FormShow();
    void CriarPainel(std::unique_ptr<TObjColetanea> coletanea, bool bloqueado);
    void AdicionarDisponivel(std::unique_ptr<TObjColetanea> coletanea);
    void Associar();
    bool Mudando(int codColetanea, int novo);
    void Remover(int codColetanea);
    void AtualizarStatus();
    void bbtOkClick();
    void bbtCancelarClick();
    // The Cancel step: may the window close without storing? (asks when nothing is stored)
    bool PodeSairSemGravar();
    bool PerguntarSairSemMusicas();
    void Fechar(int resultado);
    void GravarBanco();
    void IniciarEnvio();
    void EnvioTerminou();
    // A row without songs (a compilation of none, or no allowance left when it came): its name.
    QString RowSemMusicas() const;
    const TAssociacaoColetanea* Associacao(int codColetanea) const;
    // Runs a handler; what it raises is logged and shown, and the window goes on.
    void Guardar(const char* nome, const std::function<void()>& acao);

    TBDConexao* gerenciadorBD = nullptr;
    TLimitesPlayer limites;
    bool travado = false;
    bool mostrado = false;
    std::vector<TAssociacaoColetanea> listaAssociacao;
    std::vector<std::unique_ptr<TObjColetanea>> disponiveis;
    QWidget* conteudo = nullptr; // inside sbxColetaneas: the row panels
    int qtdeColetaneasAssoc = 0;
    int qtdeMusicasUsadas = 0;
    int topoPainel = 3;
    bool botaoSelecionado = false;
    bool podeSair = false;
    std::unique_ptr<TThrdEnvioAssociacao> envio;
};
