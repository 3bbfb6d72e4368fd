/*
 * Seeds a program folder for one player and runs the real program on it as a child process.
 * TPastaPlayer writes the ini file, then points this process's program folder and shared session
 * at that folder for a while. That lets the program's own connection layer create the database,
 * player rows, music and spot catalogs and .qbf files there. TPlayerProcesso starts the binary
 * with that folder in its environment and watches it through the folder's log files and its
 * standard error. LerEstadoBanco opens a folder's database the same way to read counters, schema
 * steps and the expected files.
 */
#include "PlayerProcesso.h"

#include <cmath>
#include <csignal>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QThread>

#include "CatalogoMusicaTeste.h"
#include "CatalogoSpotTeste.h"
#include "Constantes.h"
#include "GeradorMP3.h"
#include "TBDConexao.h"
#include "TBDVersao.h"
#include "TObjMusicaPlaylist.h"
#include "TObjSessao.h"
#include "TParametros.h"

namespace {
// The binary path comes from the build's AMBIQA_BIN_DIR macro.
const QString programa = QStringLiteral(AMBIQA_BIN_DIR "/ambiqa");

// The program folder of this process points at another one while it lives.
class TPastaTrocada {
public:
    // The destructor restores the previous folder on every way out of the scope, exceptions
    // included.
    explicit TPastaTrocada(const QString& pasta) : anterior(constPastaExe()) { DefinirPastaExe(pasta); }
    ~TPastaTrocada() { DefinirPastaExe(anterior); }

private:
    QString anterior;
};

// As at a program start: the next connection checks the file's encryption again.
void EstadoCriptografiaNovo() {
    // Cleared before and after the folder is used, so neither this process's other connections nor
    // the seeded folder inherit a verified or encrypted state.
    oParametros->GravarCriptografiaBDVerificada(false);
    oParametros->GravarBDCriptografado(false);
    oParametros->SetDebug(false);
}
} // namespace

TPastaPlayer::TPastaPlayer(const TOpcoes& o) : opcoes(o) {
    if (o.pasta.isEmpty()) {
        temporaria = std::make_unique<QTemporaryDir>();
        // The trailing slash lets callers append file and folder names directly; the temporary
        // folder lives as long as this object.
        caminho = temporaria->path() + QLatin1Char('/');
    } else {
        caminho = QDir(o.pasta).absolutePath() + QLatin1Char('/');
        QDir().mkpath(caminho);
    }
    QFile ini(caminho + QStringLiteral("ambiqa.ini"));
    // When the ini cannot be opened, the folder is seeded without it.
    if (ini.open(QIODevice::WriteOnly | QIODevice::Truncate))
        // No service answers there: the login window finds the stored session and the player plays
        // off line at once.
        ini.write("[Parametros]\r\nLogArquivo=1\r\nCaminhoAPI=http://127.0.0.1:9/api/\r\n");

    // From here until the end of the constructor, connections and file paths resolve under
    // caminho.
    const TPastaTrocada trocada(caminho);
    EstadoCriptografiaNovo();
    const auto sessaoAnterior = objSessaoCompartilhada();
    // The session's player is o.player and its user o.player + 1000 (player 7 gives user 1007),
    // the same pair the tb_player row gets below.
    InstalarSessaoCompartilhada(std::make_shared<TObjSessao>(TObjSessao::DadosDoEstado(
        TSessaoEnum::ssOnlineTokenValido, o.player, o.player + 1000, QStringLiteral("usuario.teste"))));
    {
        TBDConexao bd;
        const bool antigo = o.versaoAntiga >= 0;
        // An old layout is built by running the schema steps only up to versaoAntiga; otherwise
        // the full current schema is validated.
        if (antigo)
            TBDVersao().AtualizarBD(-1, bd, o.versaoAntiga);
        else
            TBDConexao::ValidarBancoDados(bd);
        TFDQuery p(QStringLiteral(
            "insert into tb_player (cd_player, cd_usuario, nm_usuario, dc_email, id_tem_ramo_atividade,"));
        p.Add(
            QStringLiteral("id_tem_grupo_economico, cd_status_cadastro, id_ultimo_ativo, dt_ultimo_acesso,"));
        p.Add(QStringLiteral("dc_token_acesso, dc_token_refresh)"));
        p.Add(QStringLiteral("values (:p, :u, 'usuario.teste', 'usuario@exemplo.com.br', 0, 0, 1, 1, "
                             "datetime('now'), 'acesso.teste', 'refresh.teste')"));
        p.Param(QStringLiteral("p"), o.player).Param(QStringLiteral("u"), o.player + 1000);
        bd.ExecutarSql(p);
        // Only the current schema gets the file log setting and the domain rows; an old layout
        // gets just weekdays 1 to 8.
        if (!antigo) {
            bd.ExecutarSql(QStringLiteral("update tb_player set id_log_arquivo = 1"));
            TBDConexao::InicializarDominio(bd);
        } else {
            // The weekdays the schedule's days refer to (the rest of the reference rows comes
            // with the first window of the new program).
            for (int dia = 1; dia <= 8; ++dia)
                bd.ExecutarSql(TFDQuery(QStringLiteral("insert into tb_dia_semana (cd_player, cd_dia_semana, "
                                                       "nm_dia_semana, id_status) values (:p, :d, :n, 1)"))
                                   .Param(QStringLiteral("p"), o.player)
                                   .Param(QStringLiteral("d"), dia)
                                   .Param(QStringLiteral("n"), QStringLiteral("Dia %1").arg(dia)));
        }

        TCatalogoMusicaTeste musicas(bd, o.player);
        musicas.Coletanea(constColetanea, QStringLiteral("Teste"));
        // Music schedule code 2 holds only collection 10.
        musicas.Agendamento(2, {constColetanea}); // all day, every day
        for (int m = 1; m <= o.faixas; ++m) {
            musicas.Musica(m, {constColetanea});
            GravarQBF(musicas.CaminhoMusica(m, constColetanea),
                      GerarMP3(o.segundosFaixa, 44100, 2, 220.0 + 55.0 * m));
        }
        if (o.spotCadaMusicas > 0) {
            TCatalogoSpotTeste spots(bd, o.player);
            // Spot schedule 50 with group and client 50 and the two spots 500 and 501, both
            // written as 880 Hz .qbf files.
            spots.AgendamentoComSpots({.codigo = 50, .frequencia = 2, .intervalo = o.spotCadaMusicas}, 2,
                                      500);
            for (int s : {500, 501})
                GravarQBF(spots.CaminhoArquivo(s), GerarMP3(o.segundosSpot, 44100, 2, 880.0));
        }
        // The playlist is generated only for the current schema; an old layout is left for the
        // upgrade to complete.
        if (!antigo)
            TObjMusicaPlaylist().ForcarGerarPlaylist(bd);
    }
    InstalarSessaoCompartilhada(sessaoAnterior);
    EstadoCriptografiaNovo();
}

// Built from this folder, not from the process's program folder, with the same relative name the
// music catalog stores.
QString TPastaPlayer::CaminhoMusica(int musica) const {
    return caminho + constNomePastaMusicas + NomePastaPlayer(opcoes.player) +
           CaminhoRelativoParaLocal(TCatalogoMusicaTeste::NomeRelativo(musica, constColetanea));
}

TPlayerProcesso::TPlayerProcesso(QString p) : pasta(std::move(p)) {}

TPlayerProcesso::~TPlayerProcesso() {
    if (Rodando()) {
        processo->kill();
        // Kills a leftover child and waits up to 10 s so it does not outlive the test.
        processo->waitForFinished(10000);
    }
}

void TPlayerProcesso::Iniciar(const QStringList& argumentos, const QStringList& ambiente) {
    // The length of the existing log is remembered so EsperarLog ignores text from earlier runs in
    // the same folder.
    logAntesDoInicio = Log().size();
    processo = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("AMBIQA_PASTA"), pasta);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy"));
    for (const QString& item : ambiente)
        env.insert(item.section(QLatin1Char('='), 0, 0), item.section(QLatin1Char('='), 1));
    processo->setProcessEnvironment(env);
    processo->setProcessChannelMode(QProcess::SeparateChannels);
    // Standard output is discarded; only standard error is kept for SaidaErro.
    processo->setStandardOutputFile(QProcess::nullDevice());
    processo->setReadChannel(QProcess::StandardError);
    saidaErro.clear();
    processo->start(programa, argumentos);
    processo->waitForStarted(30000);
}

qint64 TPlayerProcesso::Pid() const {
    // 0 before Iniciar.
    return processo ? processo->processId() : 0;
}

bool TPlayerProcesso::Rodando() const {
    return processo && processo->state() != QProcess::NotRunning;
}

void TPlayerProcesso::Sinal(int sinal) {
    // A raw POSIX signal to the child's pid; nothing is sent when no child runs.
    if (Rodando())
        ::kill(pid_t(processo->processId()), sinal);
}

QByteArray TPlayerProcesso::SaidaErro() {
    if (processo) {
        // Without an event loop the pipe is only read inside a wait.
        if (processo->state() == QProcess::Running)
            processo->waitForReadyRead(0);
        // Appends to what earlier calls collected; only Iniciar clears it.
        saidaErro += processo->readAllStandardError();
    }
    return saidaErro;
}

TPlayerProcesso::TFim TPlayerProcesso::EsperarFim(int limiteMs) {
    TFim r;
    if (!processo)
        return r;
    QDeadlineTimer prazo(limiteMs);
    // Polls in 50 ms steps, reading standard error each time so its pipe keeps draining while the
    // program runs.
    while (processo->state() != QProcess::NotRunning && !prazo.hasExpired()) {
        processo->waitForFinished(50);
        SaidaErro();
    }
    r.terminou = processo->state() == QProcess::NotRunning;
    if (r.terminou) {
        // An end by crash or signal sets morto and leaves codigo at -1.
        if (processo->exitStatus() == QProcess::CrashExit)
            r.morto = true;
        else
            r.codigo = processo->exitCode();
    }
    r.saidaErro = SaidaErro();
    return r;
}

QString TPlayerProcesso::Log() const {
    QString texto;
    const QDir dir(pasta + constNomePastaLogs);
    // Every log*.txt of the logs folder, concatenated in name order.
    for (const QString& nome : dir.entryList({QStringLiteral("log*.txt")}, QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(nome));
        if (f.open(QIODevice::ReadOnly))
            texto += QString::fromUtf8(f.readAll());
    }
    return texto;
}

bool TPlayerProcesso::EsperarLog(const QString& texto, int limiteMs) {
    QDeadlineTimer prazo(limiteMs);
    // Searches only after the offset recorded by Iniciar.
    const auto visto = [&] { return Log().indexOf(texto, logAntesDoInicio) >= 0; };
    for (;;) {
        if (visto())
            return true;
        // Checks once more after the end or the limit, so lines written just before still count.
        if (!Rodando() || prazo.hasExpired())
            return visto();
        // Sleeps up to 50 ms but returns early when the child ends.
        if (processo)
            processo->waitForFinished(50);
        SaidaErro();
    }
}

int TPlayerProcesso::InicioDeFaixas(const QString& log) {
    // Counts occurrences of the two start messages added together.
    return int(log.count(QStringLiteral("IniciarMusica => Música Próxima Tocando")) +
               log.count(QStringLiteral("IniciarMusica => Musica Iniciar Tocando")));
}

double TPlayerProcesso::SegundosComSom(const QString& mistura, qint64 desde) {
    QFile f(mistura);
    // A missing file or a failed seek gives 0 seconds.
    if (!f.open(QIODevice::ReadOnly) || !f.seek(desde))
        return 0;
    const QByteArray bytes = f.readAll();
    const float* amostras = reinterpret_cast<const float*>(bytes.constData());
    // Eight bytes per stereo float frame; only the first channel of each frame (index 2k) is
    // measured.
    const qint64 quadros = bytes.size() / 8;
    constexpr qint64 janela = 4410; // 100 ms at 44.1 kHz
    int comSom = 0;
    // Whole 100 ms windows whose RMS exceeds 0.02 count as sound, and a trailing partial window is
    // dropped. A 1 s tone of amplitude 0.5 has an RMS near 0.35, so its ten windows give 1.0.
    for (qint64 i = 0; i + janela <= quadros; i += janela) {
        double soma = 0;
        for (qint64 k = i; k < i + janela; ++k)
            soma += double(amostras[2 * k]) * amostras[2 * k];
        comSom += std::sqrt(soma / janela) > 0.02 ? 1 : 0;
    }
    return comSom / 10.0;
}

TEstadoBanco LerEstadoBanco(const QString& pasta) {
    TEstadoBanco e;
    // Without a database file, aberto stays false and every field keeps its default.
    if (!QFile::exists(pasta + QStringLiteral("Data/BDLocal.db")))
        return e;
    const TPastaTrocada trocada(pasta);
    EstadoCriptografiaNovo();
    try {
        TBDConexao bd;
        // Set only after the connection has been built, so a failure to open leaves it false with
        // the message in erro.
        e.aberto = true;
        e.integridade = bd.ObterValor(TFDQuery(QStringLiteral("pragma integrity_check"))).AsString();
        const auto temTabela = [&](const char* nome) {
            return bd.ObterValor(TFDQuery(QStringLiteral("select count(*) from sqlite_master where type = "
                                                         "'table' and name = :n"))
                                     .Param(QStringLiteral("n"), QString::fromLatin1(nome)))
                       .AsInteger() > 0;
        };
        if (temTabela("tb_versao_bd")) {
            // versao stays -1 without the table and becomes 0 when no step is concluded.
            e.versao = bd.ObterValor(TFDQuery(QStringLiteral("select coalesce(max(cd_versao), 0) from "
                                                             "tb_versao_bd where id_concluido = 1")))
                           .AsInteger();
            e.naoConcluidas =
                bd.ObterValor(
                      TFDQuery(QStringLiteral("select count(*) from tb_versao_bd where id_concluido = 0")))
                    .AsInteger();
        }
        // The play counters are read only from schema step 11 on; earlier layouts leave them at 0.
        if (temTabela("tb_musica_coletanea") && e.versao >= 11)
            e.tocadasMusica =
                bd.ObterValor(
                      TFDQuery(QStringLiteral("select coalesce(sum(qt_tocada), 0) from tb_musica_coletanea")))
                    .AsLargeInt();
        if (temTabela("tb_spot") && e.versao >= 11)
            e.tocadasSpot =
                bd.ObterValor(TFDQuery(QStringLiteral("select coalesce(sum(qt_tocada), 0) from tb_spot")))
                    .AsLargeInt();
        if (temTabela("tb_musica_coletanea") && temTabela("tb_spot")) {
            const auto musicas = bd.ObterMMTable(TFDQuery(QStringLiteral(
                "select mc.nm_arquivo_relativo, m.dc_hash from tb_musica_coletanea mc join tb_musica m on "
                "m.cd_player = mc.cd_player and m.cd_musica = mc.cd_musica where m.id_disponivel = 1 and "
                "mc.nm_arquivo_relativo is not null")));
            // Keys use forward slashes under a "Musicas/" or "Spots/" prefix; a repeated relative
            // name keeps the last hash.
            for (const TBDLinha& l : *musicas)
                e.disponiveis.insert(QStringLiteral("Musicas/") + l[0].AsString().replace('\\', '/'),
                                     l[1].AsString());
            const auto spots = bd.ObterMMTable(TFDQuery(
                QStringLiteral("select nm_arquivo_relativo, dc_hash from tb_spot where id_disponivel = 1")));
            for (const TBDLinha& l : *spots)
                e.disponiveis.insert(QStringLiteral("Spots/") + l[0].AsString().replace('\\', '/'),
                                     l[1].AsString());
        }
    } catch (const std::exception& ex) {
        // Fields read before the exception keep their values.
        e.erro = QString::fromUtf8(ex.what());
    }
    // Reset again so the caller's next connection checks its own file afresh.
    EstadoCriptografiaNovo();
    return e;
}
