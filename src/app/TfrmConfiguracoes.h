#pragma once

#include <memory>

#include <QDialog>

class QGroupBox;
class QLabel;
class QPushButton;
class QTimer;
class TBDConexao;
class TObjPlayer;

// The settings window: the program's version, the account's data and a clock, with "Log Out" and
// "Suporte". Created for one modal run with the caller's connection; the caller reads logOut.
class TfrmConfiguracoes : public QDialog {
    Q_OBJECT
public:
    explicit TfrmConfiguracoes(QWidget* owner = nullptr);
    ~TfrmConfiguracoes() override;

    void EnviarBDConexao(TBDConexao& bd) { gerenciadorBD = &bd; }
    bool logOut = false;

    // "d/m/yyyy h:n:s": day, month, hour, minute and second without leading zeros.
    static QString TextoDataAtual(const QDateTime& agora);
    static inline const QString constSemDado = QStringLiteral("--------------");

    QPushButton* btnLogOut = nullptr;
    QPushButton* btnSuporte = nullptr;
    QGroupBox* gbxDadosVersao = nullptr;
    QLabel* lblVersaoExecutavelLabel = nullptr;
    QLabel* lblVersaoExecutavel = nullptr;
    QGroupBox* gbxDados = nullptr;
    QLabel* lblEmail = nullptr;
    QLabel* lblNomeEmpresa = nullptr;
    QLabel* lblTelefone = nullptr;
    QLabel* lblRamoAtividade = nullptr;
    QLabel* lblGrupoEconomico = nullptr;
    QLabel* lblRegiao = nullptr;
    QGroupBox* gbxUsuario = nullptr;
    QLabel* lblNomeUsuario = nullptr;
    QLabel* lblDataAtual = nullptr;
    QTimer* tmrRelogio = nullptr;

protected:
    void showEvent(QShowEvent* e) override;

private:
    void Preencher();
    void btnLogOutClick();
    void btnSuporteClick();

    TBDConexao* gerenciadorBD = nullptr;
    std::unique_ptr<TObjPlayer> objPlayer;
};
