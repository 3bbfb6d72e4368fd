#include "TComandoEstado.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QLockFile>
#include <QSysInfo>
#include <QTimeZone>

#include "BDExcecoes.h"
#include "Constantes.h"
#include "Excecoes.h"
#include "TArquivoEstado.h"
#include "TAuxFuncs.h"
#include "TBDConexao.h"
#include "TExecucaoPlayer.h"
#include "TGlobais.h"
#include "TInstanciaUnica.h"
#include "TLogging.h"
#include "TObjHorizonte.h"
#include "TObjSessao.h"
#include "TRaizVersoes.h"
#include "TVigiaAudio.h"

#include <sqlcipher/sqlite3.h>

namespace {

// A live process named ambiqa (a pid reused by another program after a crash does not count).
bool ProcessoDoPlayer(qint64 pid) {
    if (pid <= 0 || (::kill(pid_t(pid), 0) != 0 && errno != EPERM))
        return false;
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return true; // no /proc to ask: the live pid holding the lock is taken at its word
    return comm.readAll().trimmed().startsWith("ambiqa");
}

// The running copy of this folder and its pid (0 when known only through its local server).
bool PlayerRodando(qint64& pid) {
    pid = 0;
    QString maquina, aplicacao;
    if (QLockFile(TInstanciaUnica::ArquivoTrava()).getLockInfo(&pid, &maquina, &aplicacao) &&
        (maquina.isEmpty() || maquina == QSysInfo::machineHostName()))
        return ProcessoDoPlayer(pid);
    pid = 0;
    // A copy that runs without its lock file (a full disk) still answers on its local server.
    QLocalSocket s;
    s.connectToServer(TInstanciaUnica::NomeServidor());
    const bool responde = s.waitForConnected(200);
    s.abort();
    return responde;
}

QString DataUtc(const QString& texto) {
    QDateTime d = QDateTime::fromString(texto.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!d.isValid())
        return texto;
    d.setTimeSpec(Qt::UTC);
    return TArquivoEstado::HoraIso(d);
}

struct TLeituraBanco {
    bool ok = false;
    bool existe = false;
    bool ocupado = false;
    QString motivo;
    QJsonObject sessao;
    int codigoPlayer = 0;
    QJsonObject arquivos;
    QString ultimaSincronizacao; // the last run's start recorded as an activity
    QJsonObject incidentes;      // {"incidentesAudio": ...}
    QJsonObject horizonte;       // {"horizonte": ...} when asked for
};

TLeituraBanco LerBanco(bool calcularHorizonte) {
    TLeituraBanco r;
    const QString caminho = TBDConexao::CaminhoArquivoBD();
    r.existe = QFileInfo::exists(caminho);
    if (!r.existe) {
        r.motivo = QStringLiteral("o banco de dados não existe: ") + caminho;
        return r;
    }
    try {
        TBDConexao bd(TBDConexao::TSomenteLeitura{TComandoEstado::constEsperaTravaMs});
        const auto player = bd.ObterMMTable(TFDQuery(QStringLiteral(
            "select cd_player, cd_usuario, nm_usuario, case when coalesce(dc_token_acesso, '') <> '' "
            "then 1 else 0 end tem_token from tb_player where id_ultimo_ativo = 1")));
        if (player->RecordCount() > 0) {
            r.codigoPlayer = player->Valor(0, "cd_player").AsInteger();
            r.sessao.insert(QStringLiteral("estado"), player->Valor(0, "tem_token").AsInteger() != 0
                                                          ? QStringLiteral("armazenada")
                                                          : QStringLiteral("semToken"));
            r.sessao.insert(QStringLiteral("usuario"), player->Valor(0, "nm_usuario").AsString());
        } else {
            r.sessao.insert(QStringLiteral("estado"), QStringLiteral("semSessao"));
        }
        r.sessao.insert(QStringLiteral("codigoPlayer"), r.codigoPlayer);
        if (r.codigoPlayer > 0) {
            // Apart: a database the player has not brought up to date yet lacks the column.
            try {
                TFDQuery q(QStringLiteral(
                    "select coalesce(id_login_necessario, 0) from tb_player where cd_player = :cd_player"));
                q.Param(QStringLiteral("cd_player"), r.codigoPlayer);
                const TBDValor v = bd.ObterValor(q);
                r.sessao.insert(QStringLiteral("loginNecessario"), !v.IsNull() && v.AsInteger() != 0);
            } catch (const std::exception&) {
            }
            r.arquivos = TExecucaoPlayer::ContarArquivos(bd, r.codigoPlayer);
            TFDQuery q(
                QStringLiteral("select max(dt_execucao) from tb_atividade where cd_player = :cd_player "
                               "and cd_tipo_atividade in (4, 16)"));
            q.Param(QStringLiteral("cd_player"), r.codigoPlayer);
            const TBDValor v = bd.ObterValor(q);
            if (!v.IsNull())
                r.ultimaSincronizacao = DataUtc(v.AsString());
            r.incidentes = TVigiaAudio::JsonIncidentes(TVigiaAudio::IncidentesUltimas24h(bd, r.codigoPlayer));
            // The schedules are read for the session's player, as the player reads them: the stored
            // one, in this process's memory only.
            InstalarSessaoCompartilhada(std::make_shared<TObjSessao>(TObjSessao::DadosDoEstado(
                TSessaoEnum::ssOffLineComToken, r.codigoPlayer, player->Valor(0, "cd_usuario").AsInteger(),
                player->Valor(0, "nm_usuario").AsString())));
            if (calcularHorizonte)
                r.horizonte = TObjHorizonte::Json(
                    TObjHorizonte::Calcular(bd, r.codigoPlayer, QDateTime::currentDateTime()));
        }
        r.ok = true;
    } catch (const ESQLiteNativeException& e) {
        r.ocupado = (e.Codigo() & 0xff) == SQLITE_BUSY || (e.Codigo() & 0xff) == SQLITE_LOCKED;
        r.motivo = MensagemExcecao(e).section(QStringLiteral("\r\n"), 0, 0);
    } catch (const std::exception& e) {
        r.motivo = MensagemExcecao(e).section(QStringLiteral("\r\n"), 0, 0);
    }
    return r;
}

// What the launcher of the root this folder belongs to recorded: the version in use, whether it
// confirmed itself, the one to go back to, and the versions it rolled back. Empty outside a root.
QJsonObject VersoesDaRaiz(const QString& pastaPrograma) {
    const auto raiz = TRaizVersoes::DaPastaPrograma(pastaPrograma);
    if (!raiz)
        return {};
    const TRaizVersoes::TEstado e = raiz->LerEstado();
    const int atual = raiz->CodigoAtual();
    QJsonArray revertidas;
    for (int c : e.revertidas)
        revertidas.append(c);
    QJsonObject r{{QStringLiteral("atual"), atual},
                  {QStringLiteral("confirmada"), atual > 0 && raiz->Confirmada(atual)},
                  {QStringLiteral("revertidas"), revertidas}};
    if (e.anterior > 0)
        r.insert(QStringLiteral("anterior"), e.anterior);
    if (e.falhas > 0)
        r.insert(QStringLiteral("falhasSemConfirmar"), e.falhas);
    return r;
}

void Acrescentar(QJsonObject& destino, const QJsonObject& origem) {
    for (auto it = origem.begin(); it != origem.end(); ++it)
        destino.insert(it.key(), it.value());
}

} // namespace

QString TComandoEstado::MotivoSemGravar(const QString& pasta) {
    const QByteArray caminho = QFile::encodeName(pasta);
    struct statvfs sv {};
    if (::statvfs(caminho.constData(), &sv) == 0 && (sv.f_flag & ST_RDONLY))
        return QStringLiteral("sistema de arquivos somente leitura");
    if (::access(caminho.constData(), W_OK) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    return QString();
}

TComandoEstado::TResposta TComandoEstado::Consultar() {
    TResposta resposta;
    QJsonObject& r = resposta.json;

    // A folder of another user (the service's, read without its group): nothing in it can be
    // seen, so whether the player runs is not known, and a missing database would be a wrong reason.
    const QByteArray pasta = QFile::encodeName(constPastaExe());
    if (::access(pasta.constData(), F_OK) == 0 && ::access(pasta.constData(), R_OK | X_OK) != 0) {
        const QString erro = QString::fromLocal8Bit(std::strerror(errno));
        r.insert(QStringLiteral("executando"), QJsonValue::Null);
        r.insert(QStringLiteral("tocando"), false);
        r.insert(QStringLiteral("motivo"),
                 QStringLiteral("sem permissão para ler a pasta do programa (%1): rode como o usuário do "
                                "player, como root, ou num grupo que possa ler a pasta")
                     .arg(erro));
        r.insert(QStringLiteral("versao"), TAuxFuncs::ObterVersaoExe());
        r.insert(QStringLiteral("pasta"), constPastaExe());
        resposta.codigo = constCodigoParado;
        return resposta;
    }

    qint64 pid = 0;
    const bool executando = PlayerRodando(pid);
    const QString caminhoEstado = TArquivoEstado::Caminho();
    const QJsonObject arquivo = TArquivoEstado::Ler(caminhoEstado);
    const QFileInfo infoEstado(caminhoEstado);

    // The database on a thread of its own, waited for a bounded time. The horizon is worked out
    // afresh unless the running player's last run left it.
    const bool calcularHorizonte = !executando || !arquivo.contains(QStringLiteral("horizonte"));
    auto promessa = std::make_shared<std::promise<TLeituraBanco>>();
    std::future<TLeituraBanco> futuro = promessa->get_future();
    std::thread leitor([promessa, calcularHorizonte] {
        try {
            promessa->set_value(LerBanco(calcularHorizonte));
        } catch (...) {
            promessa->set_exception(std::current_exception());
        }
    });

    TLeituraBanco banco;
    if (futuro.wait_for(std::chrono::milliseconds(constLimiteBancoMs)) == std::future_status::ready) {
        leitor.join();
        try {
            banco = futuro.get();
        } catch (const std::exception& e) {
            banco.motivo = MensagemExcecao(e);
        }
    } else {
        leitor.detach();
        resposta.bancoAbandonado = true;
        banco.existe = true;
        banco.ocupado = true;
        banco.motivo = QStringLiteral("o banco de dados não respondeu em %1 ms").arg(constLimiteBancoMs);
    }

    bool tocando = false;
    QString motivo;
    if (executando) {
        // The file of this run: its pid, or, when the pid is not known (no lock file), a file
        // still being renewed by a run that has not ended.
        const qint64 idade = infoEstado.lastModified().secsTo(QDateTime::currentDateTime());
        const bool doProcesso =
            !arquivo.isEmpty() &&
            (pid > 0 ? arquivo.value(QStringLiteral("pid")).toInteger() == pid
                     : !arquivo.contains(QStringLiteral("encerradoEm")) && idade <= constSegundosEstadoVelho);
        if (doProcesso) {
            Acrescentar(r, arquivo);
            r.insert(QStringLiteral("segundosDesdeAtualizacao"), idade);
            tocando = arquivo.value(QStringLiteral("tocando")).toBool();
            if (idade > constSegundosEstadoVelho) {
                tocando = false;
                motivo = QStringLiteral("o player não atualiza seu estado há %1 s").arg(idade);
            } else if (!tocando) {
                const QJsonObject sessao = arquivo.value(QStringLiteral("sessao")).toObject();
                if (arquivo.contains(QStringLiteral("semMusica")))
                    motivo = arquivo.value(QStringLiteral("semMusica")).toString();
                else if (sessao.contains(QStringLiteral("mensagem")))
                    motivo = sessao.value(QStringLiteral("estado")).toString() + QStringLiteral(": ") +
                             sessao.value(QStringLiteral("mensagem")).toString();
                else if (arquivo.value(QStringLiteral("travado")).toBool())
                    motivo = QStringLiteral("a primeira sincronização ainda não terminou");
                else
                    motivo = QStringLiteral("nada toca agora");
            }
        } else {
            const QString semGravar = MotivoSemGravar(constPastaExe());
            motivo = semGravar.isEmpty()
                         ? QStringLiteral("o player roda, mas ainda não escreveu seu estado")
                         : QStringLiteral("o player roda, mas não consegue gravar na pasta do programa (%1)")
                               .arg(semGravar);
        }
        r.insert(QStringLiteral("executando"), true);
        if (pid > 0)
            r.insert(QStringLiteral("pid"), pid);
    } else {
        r.insert(QStringLiteral("executando"), false);
        if (!arquivo.isEmpty()) {
            // What the last run said: when it wrote last, how it ended, its last synchronization.
            QJsonObject ultima;
            for (const char* chave :
                 {"atualizadoEm", "encerradoEm", "ultimaSincronizacao", "versao", "semJanela"})
                if (arquivo.contains(QLatin1String(chave)))
                    ultima.insert(QLatin1String(chave), arquivo.value(QLatin1String(chave)));
            r.insert(QStringLiteral("ultimaExecucao"), ultima);
            if (arquivo.contains(QStringLiteral("ultimaSincronizacao")))
                r.insert(QStringLiteral("ultimaSincronizacao"),
                         arquivo.value(QStringLiteral("ultimaSincronizacao")));
        }
        motivo = !banco.existe && arquivo.isEmpty() ? QStringLiteral("o player nunca iniciou nesta pasta")
                                                    : QStringLiteral("o player não está rodando");
    }

    // The database: the counts (fresher than the status file's), and for a player that does not
    // run, its stored session.
    QJsonObject estadoBanco{{QStringLiteral("ok"), banco.ok}};
    if (!banco.ok) {
        estadoBanco.insert(QStringLiteral("ocupado"), banco.ocupado);
        estadoBanco.insert(QStringLiteral("motivo"), banco.motivo);
    }
    r.insert(QStringLiteral("banco"), estadoBanco);
    if (banco.ok) {
        if (!banco.arquivos.isEmpty())
            r.insert(QStringLiteral("arquivos"), banco.arquivos);
        Acrescentar(r, banco.incidentes);
        Acrescentar(r, banco.horizonte);
        if (!executando) {
            r.insert(QStringLiteral("sessao"), banco.sessao);
            r.insert(QStringLiteral("codigoPlayer"), banco.codigoPlayer);
            if (!r.contains(QStringLiteral("ultimaSincronizacao")) && !banco.ultimaSincronizacao.isEmpty())
                r.insert(QStringLiteral("ultimaSincronizacao"),
                         QJsonObject{{QStringLiteral("inicio"), banco.ultimaSincronizacao},
                                     {QStringLiteral("resultado"), QStringLiteral("desconhecido")}});
        }
    } else if (banco.existe && !banco.ocupado) {
        // A database that cannot be read (damaged, not ours, no permission) is never a site that plays.
        tocando = false;
        motivo = QStringLiteral("banco de dados ilegível: ") + banco.motivo;
    }

    r.insert(QStringLiteral("versao"), TAuxFuncs::ObterVersaoExe());
    const QJsonObject versoes = VersoesDaRaiz(constPastaExe());
    if (!versoes.isEmpty())
        r.insert(QStringLiteral("versoes"), versoes);
    r.insert(QStringLiteral("pasta"), constPastaExe());
    r.insert(QStringLiteral("tocando"), tocando);
    if (!tocando && !motivo.isEmpty())
        r.insert(QStringLiteral("motivo"), motivo);
    else
        r.remove(QStringLiteral("motivo"));
    resposta.codigo = !executando ? constCodigoParado : tocando ? constCodigoTocando : constCodigoSemTocar;
    return resposta;
}

int TComandoEstado::Executar(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Ambiqa"));
    TGlobais globais;
    // Nothing of this process reaches the folder's log.
    oLog->DefinirSomenteMemoria(true);
    const TResposta resposta = Consultar();
    const QByteArray saida = QJsonDocument(resposta.json).toJson(QJsonDocument::Indented);
    std::fwrite(saida.constData(), 1, size_t(saida.size()), stdout);
    std::fflush(stdout);
    // A reading thread still waiting on the database is not waited for.
    if (resposta.bancoAbandonado)
        std::_Exit(resposta.codigo);
    return resposta.codigo;
}
