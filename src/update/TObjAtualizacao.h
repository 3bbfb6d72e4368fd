#pragma once

// The self-update's records and steps: the version the service announced (one row of
// tb_atualizar_versao), the attempts to install one (tb_atualizar_tentativa), the download data,
// the hold-back of a failed optional update, the reports of the outcome, and the switch to a
// version that was unpacked and checked in the root of installed versions (TRaizVersoes).
// No state of its own: create one per use, on any thread, with that thread's connection.
//
//   TObjAtualizacao atualizacao;
//   atualizacao.ValidarAtualizacao(bd);                 // synchronization run: prepare, download
//   if (atualizacao.ExecutarAtualizacao(bd, false))     // play tick: switch to a ready version
//       ... end the program as "Sair" does; the launcher starts the new version
//
// Never installed, whatever the service says: a version at or below the running one (judged by
// the program's own code), one rolled back on this site, one whose file name or package is refused.

#include <memory>
#include <optional>

#include <QString>

class TBDConexao;
class TRaizVersoes;

struct TObjDownloadVersao {
    QString urlDownload;
    QString hashArquivo;
    qint64 tamanhoArquivo = 0;
};

class TObjAtualizacao {
public:
    // The recorded update.
    struct TRegistro {
        int codigoVersao = 0;
        int codigoVersaoAtual = 0;
        bool obrigatorio = false;
        bool temDownload = false; // dc_url_download not NULL
        QString urlDownload, caminhoArquivo, hash;
        qint64 tamanhoArquivo = 0;
    };
    static std::optional<TRegistro> LerRegistro(TBDConexao& gerenciadorBD);

    // Login flow: the version query and the outcome of the last attempt. Never true: a start is
    // never refused for an update, the version that runs keeps the music going.
    bool PrecisaAtualizar(bool& atualizar, bool& obrigatorio, int& codigoVersao, int& codigoVersaoAtual,
                          TBDConexao& gerenciadorBD);
    void InserirAtualizar(int codigoVersao, int codigoVersaoAtual, bool obrigatorio,
                          TBDConexao& gerenciadorBD);
    void LimparAtualizacao(TBDConexao& gerenciadorBD);
    // Synchronization run: reports a failed attempt, holds a failed optional update back, and
    // starts the worker that fetches the download data, downloads, checks and unpacks the version.
    void ValidarAtualizacao(TBDConexao& gerenciadorBD);
    bool AtualizacaoDisponivel(TBDConexao& gerenciadorBD, bool& obrigatoria);
    bool AtualizacaoDisponivel(TBDConexao& gerenciadorBD);
    // Switches to the recorded version and records the attempt; true when the program must now
    // end. preparar: the file may be checked and unpacked here (never on the play tick, which
    // only switches to a version the worker made ready).
    bool ExecutarAtualizacao(TBDConexao& gerenciadorBD, bool preparar);
    std::unique_ptr<TObjDownloadVersao> ObterURLDownload(const QString& nomeLogin, int codigoVersao,
                                                         TBDConexao& gerenciadorBD);
    void InserirTentativa(TBDConexao& gerenciadorBD);
    // Size and SHA-1 of the installer file.
    bool ValidarArquivoAtualizacao(const QString& caminhoArquivo, const QString& hashArquivo,
                                   qint64 tamanhoArquivo);
    bool AbortarAtualizacao(int codigoVersaoAtual, bool obrigatorio, TBDConexao& gerenciadorBD);
    bool ValidarAtualizacaoVersao(int codigoVersaoAtual, bool obrigatorio, TBDConexao& gerenciadorBD);
    void RegistrarAtualizado(const QString& nomeLogin, int codigoVersaoNova, int codigoVersaoAntiga,
                             TBDConexao& gerenciadorBD);
    // True when the service accepted the report.
    bool AvisoNaoAtualizado(const QString& nomeLogin, int codigoVersaoAtual, int codigoVersaoNova,
                            TBDConexao& gerenciadorBD);
    void ComplementarAtualizacao(const QString& urlDownload, const QString& caminhoArquivo,
                                 const QString& hashArquivo, qint64 tamanhoArquivo,
                                 TBDConexao& gerenciadorBD);

    // The installer's file name: the address's last segment, of [A-Za-z0-9._-]{1,100} and not "."
    // or ".."; empty when refused.
    static QString NomeArquivoDaUrl(const QString& url);
    // Upgrade/ + the address's last segment; empty when the name is refused.
    static QString CaminhoArquivo(const QString& url);
    // Whether this version may be installed here: above the running one, not rolled back on this
    // site, and the program runs from a root of versions. Says why not (once a day per reason).
    static bool Permitida(int codigoVersao, bool obrigatoria);
    // The session's login name, else the active player's.
    static QString LoginSessao(TBDConexao& gerenciadorBD);
    // The root of installed versions the program runs from, if any.
    static std::optional<TRaizVersoes> Raiz();
};
