#pragma once

#include <QDateTime>
#include <QDialog>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;

// The support window: sends a support report on request, and holds the technician's switches
// (verbose log, log file, automatic crash reports, HTTPS), hidden until the unlock code is typed
// (or in debug mode). Created for one modal run.
class TfrmSuporte : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSuporte(QWidget* owner = nullptr);

    // The player's name, in lower case, from which the unlock code is made.
    void EnviarNomePlayer(const QString& nome) { nomePlayer = nome.toLower(); }
    const QString& NomePlayer() const { return nomePlayer; }

    // Hour, first character of the name, month, third character, day: numbers without leading
    // zeros, the characters the name has (a short name gives what it has). Guessable by design:
    // it keeps a shop's staff out of a technician's switches, it guards no secret.
    static QString CodigoDestravar(const QString& nome, const QDateTime& agora);

    // The site's offline horizon as a compact table (a line per day), shown below the switches.
    void EnviarHorizonte(const QString& tabela);

    static inline const QString constTextoGerando = QStringLiteral("Gerando Relatório...");

    QLabel* lblDestravar = nullptr;
    QLineEdit* edtDestravar = nullptr;
    QPushButton* btnEnviarRelatorio = nullptr;
    QGroupBox* gbxConfiguracoes = nullptr;
    QLabel* lblLogVerbose = nullptr;
    QPushButton* btnLogVerboseAtivar = nullptr;
    QPushButton* btnLogVerbosePersistir = nullptr;
    QLabel* lblLogArquivo = nullptr;
    QPushButton* btnLogArquivoAtivar = nullptr;
    QPushButton* btnLogArquivoPersistir = nullptr;
    QLabel* lblEnviarRelatorio = nullptr;
    QPushButton* btnEnviarRelatorioAtivar = nullptr;
    QPushButton* btnEnviarRelatorioPersistir = nullptr;
    QLabel* lblUsarHTTPS = nullptr;
    QPushButton* btnUsarHTTPSAtivar = nullptr;
    QPushButton* btnUsarHTTPSPersistir = nullptr;
    QPushButton* btnPersistirLog = nullptr;
    QPlainTextEdit* mmoHorizonte = nullptr;

protected:
    void showEvent(QShowEvent* e) override;

private:
    // One setting row: its switch as the settings object reads, writes and persists it.
    struct TLinha {
        QLabel* estado;
        QPushButton* ativar;
        bool (*ler)();
        void (*gravar)(bool);
        bool (*persistir)();
    };
    TLinha linhas[4];

    void CriarLinha(int indice, int y, const QString& legenda, const QString& nome, QLabel*& estado,
                    QPushButton*& ativar, QPushButton*& botaoPersistir, bool (*ler)(), void (*gravar)(bool),
                    bool (*persistir)());
    void AtualizarLinhas();
    void AtualizarBotaoRelatorio();
    void edtDestravarChange(const QString& texto);
    void btnEnviarRelatorioClick();

    QString nomePlayer;
    QTimer* tmrRelatorio = nullptr;
};
