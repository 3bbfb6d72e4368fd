/*
 * Drives the self-update through two tables: tb_atualizar_versao holds the announced version with
 * its download data, and tb_atualizar_tentativa the switches tried. InserirAtualizar and
 * LimparAtualizacao maintain the record. ValidarAtualizacao checks it on each run and starts the
 * download thread. ExecutarAtualizacao installs the version and switches to it after writing an
 * attempt. At the next start ValidarAtualizacaoVersao and AbortarAtualizacao compare the last
 * attempt's version with the running one to report success or failure. Permitida gates each step:
 * a version passes only if it is newer, the program runs from a root of versions and the version
 * was not reverted here.
 */
#include "TObjAtualizacao.h"

#include <mutex>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "Constantes.h"
#include "TAuxFuncs.h"
#include "TAuxFuncsBD.h"
#include "TBDConexao.h"
#include "TLogLimitado.h"
#include "TLogging.h"
#include "TObjAtividadeExec.h"
#include "TObjBaixarMp3.h"
#include "TObjHashArquivo.h"
#include "TObjSessao.h"
#include "TObjTemAtualizacao.h"
#include "TPacote.h"
#include "TRaizVersoes.h"
#include "TRequisicaoRest.h"
#include "TSessao.h"
#include "TThrdBaixarVersao.h"

namespace {

const QString classe = QStringLiteral("TObjAtualizacao.");

// What lasts as long as an announcement (a version that cannot be installed here) is said once a day.
TLogLimitado& LogDiario() {
    // 24 hours in milliseconds, that is 86,400,000, so each lasting condition is logged at most
    // once a day.
    static TLogLimitado limite(24LL * 3600 * 1000);
    return limite;
}

QString LoginAtivo(TBDConexao& bd) {
    // Trimmed, so a name of spaces only counts as no login.
    return TAuxFuncs::ObterUltimoNomePlayerAtivo(bd).trimmed();
}

} // namespace

QString TObjAtualizacao::LoginSessao(TBDConexao& bd) {
    const auto sessao = objSessaoCompartilhada();
    // The session's user name comes first; without a session or with a blank name, the last active
    // player's name is used.
    if (sessao && !sessao->NomeUsuario().trimmed().isEmpty())
        return sessao->NomeUsuario().trimmed();
    return LoginAtivo(bd);
}

std::optional<TRaizVersoes> TObjAtualizacao::Raiz() {
    return TRaizVersoes::DaPastaPrograma(constPastaExe());
}

QString TObjAtualizacao::NomeArquivoDaUrl(const QString& url) {
    // Exactly one path segment of 1 to 100 letters, digits, dots, underscores or hyphens; a slash,
    // space, question mark or any other character is refused.
    static const QRegularExpression nome(QStringLiteral("^[A-Za-z0-9._-]{1,100}$"));
    // lastIndexOf gives -1 when there is no slash, so mid(0) takes the whole string. "a/b/v12.zip"
    // gives "v12.zip", and "x.zip?t=1" fails the pattern below.
    const QString segmento = url.mid(url.lastIndexOf(QLatin1Char('/')) + 1);
    // "." and ".." match the pattern but name folders, so they are refused explicitly.
    if (!nome.match(segmento).hasMatch() || segmento == QLatin1String(".") || segmento == QLatin1String(".."))
        return {};
    return segmento;
}

QString TObjAtualizacao::CaminhoArquivo(const QString& url) {
    const QString nome = NomeArquivoDaUrl(url);
    // An unusable name yields an empty path, which ValidarArquivoAtualizacao rejects.
    return nome.isEmpty() ? QString() : constPastaExe() + constNomePastaUpgrade + nome;
}

bool TObjAtualizacao::Permitida(int codigoVersao, bool obrigatoria) {
    const int propria = TAuxFuncs::ObterCodigoVersaoExe();
    // Equal codes are refused too: the running version is no update.
    if (codigoVersao <= propria) {
        LogDiario().GravarLog(
            TTipoLog::tlAviso,
            classe + QStringLiteral("Permitida => Versão anunciada não é mais nova que a em uso"),
            {QString::number(codigoVersao), QString::number(propria)});
        return false;
    }
    const auto raiz = Raiz();
    if (!raiz) {
        LogDiario().GravarLog(TTipoLog::tlAviso,
                              classe +
                                  QStringLiteral("Permitida => O programa não roda de uma raiz de versões: "
                                                 "atualização não instalada"),
                              {QString::number(codigoVersao)});
        return false;
    }
    // The level is an error either way; only the message changes with obrigatoria.
    if (raiz->Revertida(codigoVersao)) {
        // It did not run here: installing it again would loop (install, fail, go back) for ever.
        LogDiario().GravarLog(TTipoLog::tlErro,
                              obrigatoria
                                  ? classe + QStringLiteral("Permitida => Versão obrigatória não pôde ser "
                                                            "instalada: revertida neste player")
                                  : classe + QStringLiteral("Permitida => Versão revertida neste player "
                                                            "não é instalada de novo"),
                              {QString::number(codigoVersao), QString::number(propria)});
        return false;
    }
    return true;
}

std::optional<TObjAtualizacao::TRegistro> TObjAtualizacao::LerRegistro(TBDConexao& bd) {
    const auto t = bd.ObterMMTable(TFDQuery(QStringLiteral(
        "select cd_versao, cd_versao_atual, obrigatorio, dc_url_download, dc_caminho_arquivo, dc_hash, "
        "vl_tamanho_arquivo from tb_atualizar_versao limit 1")));
    // No record gives nullopt, which every caller treats as no update.
    if (t->RecordCount() == 0)
        return std::nullopt;
    TRegistro r;
    r.codigoVersao = t->Valor(0, QStringLiteral("cd_versao")).AsInteger();
    r.codigoVersaoAtual = t->Valor(0, QStringLiteral("cd_versao_atual")).AsInteger();
    r.obrigatorio = t->Valor(0, QStringLiteral("obrigatorio")).AsBoolean();
    // temDownload depends on the url column alone; the other download columns are read as they
    // stand.
    r.temDownload = !t->Valor(0, QStringLiteral("dc_url_download")).IsNull();
    r.urlDownload = t->Valor(0, QStringLiteral("dc_url_download")).AsString();
    r.caminhoArquivo = t->Valor(0, QStringLiteral("dc_caminho_arquivo")).AsString();
    r.hash = t->Valor(0, QStringLiteral("dc_hash")).AsString();
    r.tamanhoArquivo = t->Valor(0, QStringLiteral("vl_tamanho_arquivo")).AsLargeInt();
    return r;
}

void TObjAtualizacao::InserirAtualizar(int codigoVersao, int codigoVersaoAtual, bool obrigatorio,
                                       TBDConexao& bd) {
    // existe is true when the announced version is already in the table.
    const bool existe =
        !bd.ObterValor(TFDQuery(QStringLiteral("select cd_versao from tb_atualizar_versao where cd_versao = "
                                               ":cd_versao"))
                           .Param(QStringLiteral("cd_versao"), codigoVersao))
             .IsNull();
    if (existe) {
        // When the first row is not the announced version, the update below also nulls the
        // download columns, so they are fetched again.
        const int primeira =
            bd.ObterValor(TFDQuery(QStringLiteral("select cd_versao from tb_atualizar_versao limit 1")))
                .AsInteger();
        // There is no where clause, so every row of the table takes the announced values.
        TFDQuery q(QStringLiteral("update tb_atualizar_versao set cd_versao = :cd_versao, cd_versao_atual = "
                                  ":cd_versao_atual, obrigatorio = :obrigatorio"));
        if (primeira != codigoVersao)
            q.Add(QStringLiteral(", dc_url_download = null, dc_caminho_arquivo = null, dc_hash = null, "
                                 "vl_tamanho_arquivo = null"));
        q.Param(QStringLiteral("cd_versao"), codigoVersao)
            .Param(QStringLiteral("cd_versao_atual"), codigoVersaoAtual)
            .Param(QStringLiteral("obrigatorio"), obrigatorio);
        bd.ExecutarSql(q);
        return;
    }
    // For a new version, the old record, attempts and downloaded files go first, so the new row
    // starts without download data.
    LimparAtualizacao(bd);
    bd.ExecutarSql(
        TFDQuery(QStringLiteral("insert into tb_atualizar_versao (cd_versao, obrigatorio, cd_versao_atual) "
                                "values (:cd_versao, :obrigatorio, :cd_versao_atual)"))
            .Param(QStringLiteral("cd_versao"), codigoVersao)
            .Param(QStringLiteral("obrigatorio"), obrigatorio)
            .Param(QStringLiteral("cd_versao_atual"), codigoVersaoAtual));
}

void TObjAtualizacao::LimparAtualizacao(TBDConexao& bd) {
    // Attempts are deleted with the record, so a failure of an older version is never judged
    // against the new one.
    bd.ExecutarSql(QStringLiteral("delete from tb_atualizar_versao"));
    bd.ExecutarSql(QStringLiteral("delete from tb_atualizar_tentativa"));
    TObjTemAtualizacao::Limpar();
    const QString pasta = constPastaExe() + constNomePastaUpgrade;
    // mkpath first, so the listing below works on an existing folder. Hidden and System include
    // files a plain listing would skip, and QDir::Files leaves subfolders out.
    QDir().mkpath(pasta);
    QDir upgrade(pasta);
    for (const QString& nome : upgrade.entryList(QDir::Files | QDir::Hidden | QDir::System))
        upgrade.remove(nome);
    // A cut download's piece belongs to the version that is gone.
    QDir(pasta + TObjBaixarMp3::constPastaTemporaria).removeRecursively();
}

std::unique_ptr<TObjDownloadVersao> TObjAtualizacao::ObterURLDownload(const QString& nomeLogin,
                                                                      int codigoVersao, TBDConexao& bd) {
    TRequisicaoRest rest;
    rest.PrepararRequisicao(TTipoRequisicao::rmPUT)
        .SetResource(QStringLiteral("v1/ug/versao/download/") + QString::number(codigoVersao) +
                     QLatin1Char('/') + TRequisicaoRest::CodificarSegmento(nomeLogin));
    // The body must carry url and hash as strings and tamanhoArquivo as a number or a numeric
    // string; otherwise the call raises with the first 200 characters of the response.
    rest.ExecutarRequisicao(true);
    rest.VerificarErro(rest.Response(), bd, false);
    const QJsonObject o = rest.Response().Json().object();
    const QJsonValue url = o.value(QStringLiteral("url")), hash = o.value(QStringLiteral("hash")),
                     tamanho = o.value(QStringLiteral("tamanhoArquivo"));
    bool ok = tamanho.isDouble();
    // Example: 1048576 as a number or "1048576" as a string both give 1048576, while "1 MB" fails
    // toLongLong and ok stays false.
    qint64 bytes = tamanho.isDouble() ? qint64(tamanho.toDouble()) : tamanho.toString().toLongLong(&ok);
    if (!url.isString() || !hash.isString() || !ok || bytes < 0)
        throw Exception(classe +
                        QStringLiteral("ObterURLDownload => resposta sem url, hash ou tamanhoArquivo => ") +
                        rest.Response().Content().left(200));
    auto d = std::make_unique<TObjDownloadVersao>();
    // Any double quotes inside the url are stripped before it is kept.
    d->urlDownload = url.toString().remove(QLatin1Char('"'));
    d->hashArquivo = hash.toString();
    d->tamanhoArquivo = bytes;
    return d;
}

void TObjAtualizacao::ComplementarAtualizacao(const QString& urlDownload, const QString& caminhoArquivo,
                                              const QString& hashArquivo, qint64 tamanhoArquivo,
                                              TBDConexao& bd) {
    // There is no where clause, so this fills the download columns of the record InserirAtualizar
    // wrote.
    bd.ExecutarSql(
        TFDQuery(QStringLiteral("update tb_atualizar_versao set dc_url_download = :url, "
                                "dc_caminho_arquivo = :caminho, dc_hash = :hash, vl_tamanho_arquivo = "
                                ":tamanho"))
            .Param(QStringLiteral("url"), urlDownload)
            .Param(QStringLiteral("caminho"), caminhoArquivo)
            .Param(QStringLiteral("hash"), hashArquivo)
            .Param(QStringLiteral("tamanho"), tamanhoArquivo));
}

bool TObjAtualizacao::ValidarArquivoAtualizacao(const QString& caminhoArquivo, const QString& hashArquivo,
                                                qint64 tamanhoArquivo) {
    const QFileInfo info(caminhoArquivo);
    // An empty path, a folder, a symbolic link or a size mismatch fail before the hash is
    // computed; the size test is cheap, but the hash reads the whole file.
    return !caminhoArquivo.isEmpty() && info.isFile() && !info.isSymLink() && info.size() == tamanhoArquivo &&
           TObjHashArquivo::ValidarHash(caminhoArquivo, hashArquivo);
}

void TObjAtualizacao::ValidarAtualizacao(TBDConexao& bd) {
    // The steps run in order: report the last attempt, then Permitida, the hold-back, the
    // ready-in-memory test and, last, the download.
    const auto registro = LerRegistro(bd);
    if (!registro) {
        TObjTemAtualizacao::Limpar();
        return;
    }
    const int propria = TAuxFuncs::ObterCodigoVersaoExe();
    // A failure of the last attempt is reported (once) whatever happens next.
    const bool segurar = AbortarAtualizacao(propria, registro->obrigatorio, bd);
    // A refused version is also dropped from memory, so the tick cannot switch to it.
    if (!Permitida(registro->codigoVersao, registro->obrigatorio)) {
        TObjTemAtualizacao::Limpar();
        return;
    }
    // An optional version already downloaded is held back while its failed attempt is under a day
    // old. A mandatory one is never held, because AbortarAtualizacao returns false for it.
    if (registro->temDownload && !registro->obrigatorio && segurar) {
        TObjTemAtualizacao::Limpar();
        return;
    }
    const auto pronta = TObjTemAtualizacao::Pronta();
    // Already ready in memory: only the mandatory flag is refreshed, and nothing is downloaded
    // again.
    if (pronta && pronta->codigo == registro->codigoVersao) {
        if (pronta->obrigatoria != registro->obrigatorio)
            TObjTemAtualizacao::DefinirPronta(pronta->codigo, registro->obrigatorio);
        return;
    }
    // Anything else, including a record without download data, starts the download thread.
    TThrdBaixarVersao::Iniciar();
}

bool TObjAtualizacao::AbortarAtualizacao(int codigoVersaoAtual, bool obrigatorio, TBDConexao& bd) {
    // Only the latest attempt counts. idade is its age in days from SQLite's julianday, so 0.5
    // means twelve hours.
    const auto t = bd.ObterMMTable(TFDQuery(
        QStringLiteral("select cd_tentativa, cd_versao_nova, id_avisado, dt_tentativa, "
                       "julianday('now') - julianday(dt_tentativa) as idade from tb_atualizar_tentativa "
                       "order by cd_tentativa desc limit 1")));
    if (t->RecordCount() == 0)
        return false;
    // If the attempt's target version is running now, it succeeded and nothing is held back.
    const int nova = t->Valor(0, QStringLiteral("cd_versao_nova")).AsInteger();
    // The running program is the judge of what runs: the service may not know its text.
    if (nova == codigoVersaoAtual || nova == TAuxFuncs::ObterCodigoVersaoExe())
        return false;
    // Reporting needs a login. Without one, or if the report fails, id_avisado stays unset and the
    // next call tries again.
    if (!t->Valor(0, QStringLiteral("id_avisado")).AsBoolean()) {
        const QString login = LoginAtivo(bd);
        if (!login.isEmpty()) {
            try {
                AvisoNaoAtualizado(login, TAuxFuncs::ObterCodigoVersaoExe(), nova, bd);
            } catch (const std::exception& e) {
                // Not told: the next check tries again.
                oLog->GravarLog(e, classe + QStringLiteral("AbortarAtualizacao => AvisoNaoAtualizado"));
            }
        }
    }
    // A mandatory version is never held back, even though its failure was reported above.
    if (obrigatorio)
        return false;
    // Example: an attempt 6 hours old gives idade 0.25, below 1, so the version is held back. At
    // 30 hours idade is 1.25, so the attempts are deleted and the version may be tried again.
    if (t->Valor(0, QStringLiteral("idade")).AsFloat() < 1.0) {
        oLog->GravarLog(TTipoLog::tlLog,
                        classe + QStringLiteral("AbortarAtualizacao => Atualização abortada"),
                        {t->Valor(0, QStringLiteral("dt_tentativa")).AsString(),
                         bd.ObterValor(TFDQuery(QStringLiteral("select datetime('now')"))).AsString()});
        return true;
    }
    bd.ExecutarSql(QStringLiteral("delete from tb_atualizar_tentativa"));
    return false;
}

bool TObjAtualizacao::AvisoNaoAtualizado(const QString& nomeLogin, int codigoVersaoAtual,
                                         int codigoVersaoNova, TBDConexao& bd) {
    TRequisicaoRest rest;
    rest.PrepararRequisicao(TTipoRequisicao::rmPOST)
        .SetResource(QStringLiteral("v1/ug/versao/aviso-nao-atualizado/") +
                     QString::number(codigoVersaoAtual) + QLatin1Char('/') +
                     QString::number(codigoVersaoNova) + QLatin1Char('/') +
                     TRequisicaoRest::CodificarSegmento(nomeLogin.trimmed()));
    rest.ExecutarRequisicao(true);
    // On refusal the attempt stays unmarked, and a later check reports it again.
    if (!rest.VerificarErro(rest.Response(), bd, false)) {
        oLog->GravarLog(TTipoLog::tlErro, classe + QStringLiteral("AvisoNaoAtualizado => Aviso não aceito"),
                        {QString::number(rest.Response().StatusCode()), QString::number(codigoVersaoNova)});
        return false;
    }
    // Only what the service accepted is marked as told.
    bd.ExecutarSql(QStringLiteral("update tb_atualizar_tentativa set id_avisado = 1"));
    oLog->GravarLog(TTipoLog::tlAviso,
                    classe + QStringLiteral("AvisoNaoAtualizado => Falha da atualização avisada"),
                    {QString::number(codigoVersaoAtual), QString::number(codigoVersaoNova)});
    return true;
}

bool TObjAtualizacao::AtualizacaoDisponivel(TBDConexao& bd, bool& obrigatoria) {
    // Reset first, so an early false return leaves obrigatoria false. Once a record with download
    // data is found, obrigatoria carries the record's flag even if the answer is false.
    obrigatoria = false;
    const auto registro = LerRegistro(bd);
    if (!registro || !registro->temDownload)
        return false;
    obrigatoria = registro->obrigatorio;
    // The hold-back is judged before Permitida, so a report of the last attempt is sent even when
    // the version is refused.
    if (AbortarAtualizacao(TAuxFuncs::ObterCodigoVersaoExe(), registro->obrigatorio, bd))
        return false;
    return Permitida(registro->codigoVersao, registro->obrigatorio);
}

bool TObjAtualizacao::AtualizacaoDisponivel(TBDConexao& bd) {
    bool obrigatoria = false;
    return AtualizacaoDisponivel(bd, obrigatoria);
}

void TObjAtualizacao::InserirTentativa(TBDConexao& bd) {
    const auto registro = LerRegistro(bd);
    if (!registro)
        throw Exception(classe + QStringLiteral("InserirTentativa => sem atualização registrada"));
    // The next number is max + 1, starting at 1 on an empty table; cd_tentativa order decides
    // which attempt is the latest.
    const int proxima =
        bd.ObterValor(TFDQuery(QStringLiteral(
                          "select coalesce(max(cd_tentativa), 0) + 1 from tb_atualizar_tentativa")))
            .AsInteger();
    bd.ExecutarSql(
        TFDQuery(QStringLiteral("insert into tb_atualizar_tentativa (cd_tentativa, cd_versao_atual, "
                                "cd_versao_nova) values (:cd_tentativa, :atual, :nova)"))
            .Param(QStringLiteral("cd_tentativa"), proxima)
            .Param(QStringLiteral("atual"), TAuxFuncs::ObterCodigoVersaoExe())
            .Param(QStringLiteral("nova"), registro->codigoVersao));
}

bool TObjAtualizacao::ExecutarAtualizacao(TBDConexao& bd, bool preparar) {
    // Whatever the tick holds back, what happens to the program's version is written.
    TLogSilencio::TSuspensao semSilencio;
    // A version that cannot be switched to now is not waiting any more: the tick stops asking.
    struct TNaoPronta {
        // The destructor runs on every exit, success and exception included, so the ready version
        // is always forgotten.
        ~TNaoPronta() { TObjTemAtualizacao::Limpar(); }
    } naoPronta;
    const auto registro = LerRegistro(bd);
    // Here caminhoArquivo only shows that a download was recorded; with preparar, the path
    // actually used is rebuilt below.
    if (!registro || registro->caminhoArquivo.isEmpty() ||
        !Permitida(registro->codigoVersao, registro->obrigatorio))
        return false;
    const auto raiz = Raiz();
    if (!raiz)
        return false;
    const int codigo = registro->codigoVersao;
    if (preparar) {
        // The path is rebuilt from the address, never taken from the database as it stands.
        const QString caminho = CaminhoArquivo(registro->urlDownload);
        if (!ValidarArquivoAtualizacao(caminho, registro->hash, registro->tamanhoArquivo))
            return false;
        // Installs only when the root lacks the version; one installed before is reused.
        if (!raiz->Instalada(codigo))
            TPacote::Instalar(caminho, raiz->PastaVersoes(), codigo);
    } else {
        // Without preparar, only the version marked ready in memory is switched to, and the file
        // is not checked again.
        const auto pronta = TObjTemAtualizacao::Pronta();
        if (!pronta || pronta->codigo != codigo)
            return false;
    }
    // Checked on both paths, so the switch never targets a version that is missing from the root.
    if (!raiz->Instalada(codigo)) {
        oLog->GravarLog(TTipoLog::tlErro,
                        classe + QStringLiteral("ExecutarAtualizacao => Versão não instalada"),
                        {QString::number(codigo)});
        return false;
    }
    // The attempt is written before the switch, so the next start can judge it; it is removed
    // again if Trocar raises.
    InserirTentativa(bd);
    try {
        raiz->Trocar(codigo);
    } catch (const std::exception&) {
        // Nothing was launched: no attempt to judge at the next start.
        bd.ExecutarSql(TFDQuery(QStringLiteral("delete from tb_atualizar_tentativa where cd_tentativa = "
                                               "(select max(cd_tentativa) from tb_atualizar_tentativa)")));
        throw;
    }
    oLog->GravarLog(TTipoLog::tlAviso,
                    classe + QStringLiteral("ExecutarAtualizacao => Versão instalada; o programa "
                                            "termina para iniciá-la"),
                    {QString::number(TAuxFuncs::ObterCodigoVersaoExe()), QString::number(codigo)});
    // true means the switch happened; the log line states that the program ends to start the new
    // version.
    return true;
}

bool TObjAtualizacao::ValidarAtualizacaoVersao(int codigoVersaoAtual, bool obrigatorio, TBDConexao& bd) {
    const auto t = bd.ObterMMTable(
        TFDQuery(QStringLiteral("select cd_versao_atual, cd_versao_nova from tb_atualizar_tentativa order by "
                                "cd_tentativa desc limit 1")));
    // No attempt, so there is nothing to judge.
    if (t->RecordCount() == 0)
        return false;
    const int nova = t->Valor(0, QStringLiteral("cd_versao_nova")).AsInteger();
    const int propria = TAuxFuncs::ObterCodigoVersaoExe();
    if (nova != propria) {
        // The last attempt did not bring its version. A start is never refused for it: the version
        // that runs keeps the music going (the failure is reported by AbortarAtualizacao).
        if (obrigatorio)
            LogDiario().GravarLog(
                TTipoLog::tlErro,
                classe + QStringLiteral("ValidarAtualizacaoVersao => Não foi possível aplicar "
                                        "atualização obrigatória"),
                {QString::number(nova), QString::number(propria), QString::number(codigoVersaoAtual)});
        return false;
    }
    const QString login = LoginAtivo(bd);
    if (!login.isEmpty()) {
        try {
            // Reports the move from the attempt's former version to the running one; the attempt
            // row itself is left in place.
            RegistrarAtualizado(login, propria, t->Valor(0, QStringLiteral("cd_versao_atual")).AsInteger(),
                                bd);
        } catch (const std::exception& e) {
            // A report never stops a start; the next start reports again.
            oLog->GravarLog(e, classe + QStringLiteral("ValidarAtualizacaoVersao => RegistrarAtualizado"));
        }
    }
    // Both paths return false, so this check never refuses a start.
    return false;
}

void TObjAtualizacao::RegistrarAtualizado(const QString& nomeLogin, int codigoVersaoNova,
                                          int codigoVersaoAntiga, TBDConexao& bd) {
    TRequisicaoRest rest;
    rest.PrepararRequisicao(TTipoRequisicao::rmPUT)
        .SetResource(QStringLiteral("v1/ug/versao/upgrade/") + QString::number(codigoVersaoNova) +
                     QLatin1Char('/') + TRequisicaoRest::CodificarSegmento(nomeLogin.trimmed()));
    rest.ExecutarRequisicao(true);
    // Whatever this raises reaches ValidarAtualizacaoVersao, which logs it and lets the start go
    // on.
    rest.VerificarErro(rest.Response(), bd, true);
    oLog->GravarLog(TTipoLog::tlLog, classe + QStringLiteral("RegistrarAtualizado => Atualização avisada"),
                    {QString::number(codigoVersaoAntiga), QString::number(codigoVersaoNova)});
    const int player = TAuxFuncs::ObterUltimoCodigoPlayerAtivo(bd);
    // The activity is written only when a player code greater than zero is known.
    if (player > 0)
        TObjAtividadeExec::Registrar(player, TTipoAtividade::taVersaoAtualizada, codigoVersaoAntiga,
                                     codigoVersaoNova, bd, true);
}

bool TObjAtualizacao::PrecisaAtualizar(bool& atualizar, bool& obrigatorio, int& codigoVersao,
                                       int& codigoVersaoAtual, TBDConexao& bd) {
    try {
        TSessao sessao;
        const auto status = sessao.ValidarStatus(bd);
        atualizar = status->atualizar;
        obrigatorio = status->obrigatorio;
        codigoVersao = status->codigoVersao;
        codigoVersaoAtual = status->codigoVersaoAtual;
        // Runs before the abort test below, because that test may delete attempts over a day old
        // that this check still needs to read.
        const bool resultado = ValidarAtualizacaoVersao(codigoVersaoAtual, obrigatorio, bd);
        // If the version is held back or refused, the outputs are zeroed, so the caller sees no
        // update.
        if (atualizar && (AbortarAtualizacao(TAuxFuncs::ObterCodigoVersaoExe(), obrigatorio, bd) ||
                          !Permitida(codigoVersao, obrigatorio))) {
            atualizar = obrigatorio = false;
            codigoVersao = codigoVersaoAtual = 0;
            oLog->GravarLog(classe + QStringLiteral("PrecisaAtualizar => Abortado"));
        }
        return resultado;
    } catch (const ERESTException& e) {
        atualizar = obrigatorio = false;
        codigoVersao = codigoVersaoAtual = 0;
        oLog->GravarLog(e, classe + QStringLiteral("PrecisaAtualizar => REST"));
        return false;
    } catch (const std::exception& e) {
        oLog->GravarLog(e, classe + QStringLiteral("PrecisaAtualizar"));
        throw;
    }
}
