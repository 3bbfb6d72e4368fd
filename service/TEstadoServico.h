#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include "TBancoServico.h"

// Everything the service knows, kept in DIR/servico.db and the blob folders under DIR/blobs.
// One instance per process; every public operation takes the lock, so the HTTP threads and the
// admin calls see a consistent state. Refusals are thrown as TErroServico.
class TEstadoServico {
public:
    explicit TEstadoServico(const QString& pasta);

    QString Pasta() const { return sPasta; }
    QString PastaBlobs() const { return sPasta + QStringLiteral("/blobs"); }

    // Who a valid bearer token belongs to.
    struct TAcesso {
        qint64 cdUsuario = 0;
        qint64 cdPlayer = 0;
        QString login;
    };

    // OAuth ("token").
    QJsonObject Token(const QMap<QString, QString>& campos);
    TAcesso ValidarBearer(const QString& authorization);

    // Session.
    QJsonObject RegistrarAlive(const TAcesso& a, bool completo);
    QJsonObject ValidarStatus(const QString& login, const QByteArray& corpo);

    // Player record and counters.
    QJsonObject Player(const TAcesso& a, const QString& codigo);
    void RelatorioEnviado(const TAcesso& a);
    QJsonObject Sincronizacao(const TAcesso& a, const QByteArray& corpo);

    // Compilations.
    QJsonObject Coletaneas();
    QJsonArray Associacoes(const TAcesso& a);
    void AutoVinculo(const TAcesso& a, const QByteArray& corpo);

    // Activities.
    void GravarAtividade(const TAcesso& a, const QByteArray& corpo);
    void GravarAtividades(const TAcesso& a, const QByteArray& corpo);
    QJsonObject AtividadeMax(const TAcesso& a);

    // Music and spot lists; urlBlob is the blob storage's address as the client reaches it.
    QJsonArray ListaMusicas(const TAcesso& a, const QString& urlBlob, bool somenteAtivas);
    void MarcarMusicaSinc(const TAcesso& a, const QString& codigo, bool executado);
    QJsonValue MusicaInfo(const TAcesso& a, const QString& musica, const QString& coletanea);
    void MusicasTocadas(const TAcesso& a, const QByteArray& corpo);
    void TrocarMusica(const TAcesso& a, const QString& musica, const QString& coletanea);
    QJsonArray ListaSpots(const TAcesso& a, const QString& urlBlob, bool somenteAtivos);
    void MarcarSpotSinc(const TAcesso& a, const QString& codigo, bool executado);
    void SpotsTocados(const TAcesso& a, const QByteArray& corpo);

    // Signed blob addresses.
    QString AssinaturaDownload(const TAcesso& a, const QString& tipo);
    QString AssinaturaUpgrade(const TAcesso& a, const QString& login);
    bool AssinaturaValida(const QString& container, const QString& expira, const QString& assinatura);

    // Schedules.
    QJsonArray AgendamentosMusica(const TAcesso& a);
    void GravarAgendamentosMusica(const TAcesso& a, const QByteArray& corpo);
    QJsonArray AgendamentosSpot(const TAcesso& a);

    // Versions.
    void VersaoUpgrade(const TAcesso& a, const QString& versaoNova, const QString& login);
    QJsonObject VersaoDownload(const TAcesso& a, const QString& versao, const QString& login,
                               const QString& urlBlob);
    void VersaoAvisoNaoAtualizado(const TAcesso& a, const QString& atual, const QString& nova,
                                  const QString& login);

    // E-mail.
    QString GravarAnexo(const TAcesso& a, const QByteArray& corpo);
    void EnviarEmail(const TAcesso& a, const QByteArray& corpo);

    // Fault injection, per path pattern.
    struct TFalha {
        QString tipo; // status, atraso, corte, lento, hash
        int status = 0;
        QJsonObject corpo;
        std::optional<QByteArray> corpoTexto; // sent as it is, instead of a JSON body
        int atrasoMs = 0;
        qint64 bytes = 0;
        qint64 bytesPorSegundo = 0;
    };
    QList<TFalha> ConsumirFalhas(const QString& caminho);

    // Administration (the same commands as subcommands and over HTTP).
    QJsonObject Admin(const QString& comando, const QJsonObject& args);
    static QStringList ComandosAdmin();
    bool LoginExiste(const QString& login);

    // Settings kept in the state file.
    void DefinirConfig(const QString& chave, const QString& valor);
    QString Config(const QString& chave, const QString& padrao = {});

private:
    QString sPasta;
    std::recursive_mutex mtx;
    std::unique_ptr<TBancoServico> bd;

    void CriarEsquema();
    static QString Agora();
    static QString CaminhoMusica(qint64 coletanea, qint64 musica);
    static QString CaminhoSpot(qint64 cliente, qint64 spot);
    static qint64 Codigo(const QString& texto, const QString& nome);

    void Incrementar(qint64 player, const char* contador);
    void IncrementarTodos(const char* contador);
    void RecalcularMusicas(qint64 player);
    void RecalcularMusicasColetanea(qint64 coletanea);
    void RecalcularSpots(qint64 player);
    void RecalcularSpotsTodos();
    QString HashAnunciado(const QString& caminhoBlob, const QString& hash);
    QJsonObject VersaoParaPlayer(qint64 player, const QString& versaoTexto);
    QString Assinar(const QString& container, qint64 expira);
    QString NovaAssinatura(const QString& container);
    QByteArray ChaveAssinatura();
    QString NovoToken();
    QJsonObject EmitirTokens(qint64 usuario);
    QJsonArray ValidarAgendamentosMusica(const QJsonArray& lista);
    QVariantMap LinhaPlayer(qint64 player);

    // Admin commands.
    QJsonObject AdmCriarConta(const QJsonObject& a);
    QJsonObject AdmCriarUsuario(const QJsonObject& a);
    QJsonObject AdmCriarPlayer(const QJsonObject& a);
    QJsonObject AdmDefinirPlayer(const QJsonObject& a);
    QJsonObject AdmCriarColetanea(const QJsonObject& a);
    QJsonObject AdmAlterarColetanea(const QJsonObject& a);
    QJsonObject AdmImportarMp3(const QJsonObject& a);
    QJsonObject AdmAlterarMusica(const QJsonObject& a);
    QJsonObject AdmAssociar(const QJsonObject& a);
    QJsonObject AdmCriarAgendamentoMusica(const QJsonObject& a);
    QJsonObject AdmDefinirAgendamentosMusica(const QJsonObject& a);
    QJsonObject AdmCriarCliente(const QJsonObject& a);
    QJsonObject AdmCriarAgendamentoSpot(const QJsonObject& a);
    QJsonObject AdmAlterarAgendamentoSpot(const QJsonObject& a);
    QJsonObject AdmVincularAgendamentoSpot(const QJsonObject& a);
    QJsonObject AdmCriarGrupoSpot(const QJsonObject& a);
    QJsonObject AdmImportarSpot(const QJsonObject& a);
    QJsonObject AdmAlterarSpot(const QJsonObject& a);
    QJsonObject AdmPublicarVersao(const QJsonObject& a);
    QJsonObject AdmFalha(const QJsonObject& a);
    QJsonObject AdmLimparFalhas(const QJsonObject& a);
    QJsonObject AdmConfigurar(const QJsonObject& a);
    QJsonObject AdmRevogarToken(const QJsonObject& a);
    QJsonObject AdmIncrementarContador(const QJsonObject& a);
    QJsonObject AdmRelatorio(const QJsonObject& a);
    QJsonObject AdmEmails(const QJsonObject& a);
    QJsonObject AdmAssinar(const QJsonObject& a);
    QJsonObject ImportarArquivo(const QString& origem, const QString& destinoRelativo);
};
