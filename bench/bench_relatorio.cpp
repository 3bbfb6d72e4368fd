// A support report of a large site, sent to the stand-in service while the main thread keeps its
// 500 ms tick: an encrypted database of 200 MB and 14 days of logs (the last 7 go into the report).
// Printed: the report's time against the yardstick measured in the same run (libzip's Deflate, at
// the report's level, of a plain copy of the same database and of the same logs: the least any
// report of them must do), the time of each of its steps, the ticks that ran during the report
// against those its duration allows, the latest tick, and the report's peak memory above the
// process's before it.
//   bench_relatorio [database MB] [log MB per day]   (200 and 8 by default)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include "CatalogoBench.h"
#include "Constantes.h"
#include "ServicoBench.h"
#include "TBDConexao.h"
#include "TCompactador.h"
#include "TGlobais.h"
#include "TLogging.h"
#include "TObjSessao.h"
#include "TObjSuporte.h"
#include "TParametros.h"
#include "TParametrosBD.h"
#include "TThrdSuporte.h"
#include "TToken.h"

namespace {

qint64 LinhaStatusKb(const char* nome) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& l : f.readAll().split('\n'))
        if (l.startsWith(nome))
            return l.mid(qsizetype(std::strlen(nome))).trimmed().split(' ').first().toLongLong();
    return -1;
}

// The peak resident size starts again from the current one.
void ZerarPico() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (!f.open(QIODevice::WriteOnly) || f.write("5") != 1)
        Falhar(QStringLiteral("não foi possível zerar o pico de memória (/proc/self/clear_refs)"));
}

double Mb(qint64 bytes) {
    return double(bytes) / (1024.0 * 1024.0);
}

// Log lines as the player writes them, a few carrying what the report must mask.
void EscreverLogs(const QString& pasta, int dias, qint64 bytesPorDia) {
    QDir().mkpath(pasta);
    const QDateTime agora = QDateTime::currentDateTime();
    for (int d = 0; d < dias; ++d) {
        const QDateTime quando = agora.addDays(-d);
        const QString nome = TLogging::NomeArquivoDia(pasta, quando);
        QFile f(nome);
        if (!f.open(QIODevice::WriteOnly))
            Falhar(QStringLiteral("não foi possível escrever ") + nome);
        QByteArray bloco;
        for (int i = 0; bloco.size() < 1024 * 1024; ++i) {
            bloco += QStringLiteral("%1 => Log => %2 => TObjTocarMusicaExec.Atualizar => Iniciar Música "
                                    "[COL00000010\\%3.qbf;%4;]\r\n")
                         .arg(i)
                         .arg(quando.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss.zzz")))
                         .arg(i * 7919 % 100000, 10, 10, QLatin1Char('0'))
                         .arg(i % 4)
                         .toUtf8();
            if (i % 50 == 0)
                bloco += QStringLiteral("%1 => TRequisicaoRest => resposta {\"access_token\":\"tok%2\"}\r\n")
                             .arg(i)
                             .arg(i * 31)
                             .toUtf8();
        }
        for (qint64 escrito = 0; escrito < bytesPorDia; escrito += bloco.size())
            f.write(bloco);
        f.close();
        QFile toque(nome);
        toque.open(QIODevice::ReadWrite);
        toque.setFileTime(quando, QFileDevice::FileModificationTime);
    }
}

// Activity rows until the file reaches the size wanted.
void CrescerBanco(TBDConexao& bd, qint64 bytes) {
    int atividade = 0;
    while (QFileInfo(bd.NomeArquivoBD()).size() < bytes) {
        TBDTransacao t(bd);
        TBDInsercaoLote lote(
            bd,
            "insert into tb_atividade (cd_player, cd_atividade, cd_tipo_atividade, cd_codigo_1, "
            "cd_codigo_2, cd_codigo_3, dt_execucao, id_sincronizado)",
            "(?, ?, ?, ?, ?, ?, datetime('now'), 1)");
        for (int i = 0; i < 200000; ++i, ++atividade)
            lote.Adicionar({constPlayer, atividade, atividade % 27 + 1, atividade % 100000, atividade % 997,
                            atividade % 13});
        lote.Finalizar();
        t.Commit();
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 mbBanco = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const qint64 mbLogDia = argc > 2 ? std::max(1, std::atoi(argv[2])) : 8;
    QTemporaryDir base;
    const QString pastaServico = base.filePath("servico");
    QDir().mkpath(pastaServico);
    TServicoBench servico(pastaServico);
    const qint64 conta = servico.Admin("criar-conta", {{"nmEmpresa", "Bench"}}).value("cdConta").toInteger();
    const qint64 usuario =
        servico.Admin("criar-usuario", {{"cdConta", conta}, {"login", "bench"}, {"senha", "bench-1234"}})
            .value("cdUsuario")
            .toInteger();
    const qint64 player =
        servico.Admin("criar-player", {{"cdUsuario", usuario}}).value("cdPlayer").toInteger();
    if (player != constPlayer)
        Falhar(QStringLiteral("player %1, esperado %2").arg(player).arg(constPlayer));

    const QString programa = base.filePath("programa");
    QDir().mkpath(programa);
    DefinirPastaExe(programa);
    const QString ini = programa + "/bench.ini";
    QFile arquivoIni(ini);
    arquivoIni.open(QIODevice::WriteOnly);
    arquivoIni.write(("[Parametros]\nCaminhoAPI=" + servico.base + "api/\n").toUtf8());
    arquivoIni.close();
    TGlobais globais(ini);
    InstalarSessaoCompartilhada(std::make_shared<TObjSessao>(
        TObjSessao::DadosDoEstado(TSessaoEnum::ssOnlineTokenValido, constPlayer, int(usuario), "bench")));
    DefinirPastaPlayer(constPlayer);
    TObjSuporte::TConfiguracao configuracao;
    configuracao.pastaTemporaria = base.filePath("tmp");
    QDir().mkpath(configuracao.pastaTemporaria);
    TObjSuporte::DefinirConfiguracao(configuracao);

    std::printf("Preparando: banco de %lld MB, 14 dias de log de %lld MB...\n", mbBanco, mbLogDia);
    std::fflush(stdout);
    TBDConexao bd;
    TBDConexao::ValidarBancoDados(bd);
    bd.ExecutarSql(
        TFDQuery("insert into tb_player (cd_player, cd_usuario, nm_usuario, dc_email, id_tem_ramo_atividade, "
                 "id_tem_grupo_economico, cd_status_cadastro, id_ultimo_ativo, dt_ultimo_acesso) "
                 "values (:p, :u, 'bench', 'bench@exemplo.com.br', 0, 0, 1, 1, datetime('now'))")
            .Param("p", constPlayer)
            .Param("u", int(usuario)));
    TBDConexao::InicializarDominio(bd);
    TParametrosBD::LerDadosBancoSessaoAtual(*oParametros, bd);
    TToken().ObterTokenAcessoNovo("bench", "bench-1234", bd);
    SemearCatalogoBench(bd, 20000);
    CrescerBanco(bd, mbBanco * 1024 * 1024);
    const QString pastaLog = constPastaExe() + constNomePastaLogs;
    EscreverLogs(pastaLog, 14, mbLogDia * 1024 * 1024);
    const qint64 tamanhoBanco = QFileInfo(bd.NomeArquivoBD()).size();

    // Yardstick: Deflate of the same database file and the week of logs, straight from disk.
    double segundosReferencia = 0;
    qint64 bytesLogs = 0;
    {
        QTemporaryDir ref(base.filePath("ref-XXXXXX"));
        QDir().mkpath(ref.filePath("dados"));
        // The database as a report carries it: plain (the encrypted file would not compress).
        bd.FazerBackup(ref.filePath("dados/BDLocal.backup"));
        const QFileInfoList logs = QDir(pastaLog).entryInfoList({"*.txt"}, QDir::Files, QDir::Time);
        for (int i = 0; i < std::min<int>(8, int(logs.size())); ++i) {
            QFile::copy(logs[i].absoluteFilePath(), ref.filePath("dados/" + logs[i].fileName()));
            bytesLogs += logs[i].size();
        }
        QElapsedTimer t;
        t.start();
        TCompactador::CompactarPasta(ref.filePath("dados"), ref.filePath("ref.zip"));
        segundosReferencia = double(t.nsecsElapsed()) / 1e9;
    }

    // The tick: a log line, the next track's select and one write, every 500 ms on this thread.
    QElapsedTimer relogio;
    relogio.start();
    qint64 proximoTick = 0;
    int ticks = 0;
    qint64 atrasoMaximoMs = 0, tickMaisLongoMs = 0;
    bool medindo = false;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(500);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 inicio = relogio.elapsed();
        if (medindo) {
            atrasoMaximoMs = std::max(atrasoMaximoMs, inicio - proximoTick);
            ++ticks;
        }
        proximoTick = inicio + 500;
        oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("TObjTocarMusicaExec.Atualizar => tick"));
        const int musica =
            bd.ObterValor(TFDQuery("select cd_musica from tb_musica_coletanea where cd_player = :p "
                                   "order by qt_tocada, cd_musica limit 1")
                              .Param("p", constPlayer))
                .AsInteger();
        bd.ExecutarSql(
            TFDQuery("update tb_musica_coletanea set qt_tocada = qt_tocada + 1 where cd_player = :p and "
                     "cd_musica = :m")
                .Param("p", constPlayer)
                .Param("m", musica));
        tickMaisLongoMs = std::max(tickMaisLongoMs, relogio.elapsed() - inicio);
    });
    tick.start();

    // The same ticks for a while without a report: what they cost on their own.
    medindo = true;
    proximoTick = relogio.elapsed() + 500;
    QTimer::singleShot(6000, &app, &QCoreApplication::quit);
    app.exec();
    medindo = false;
    const int ticksSemRelatorio = ticks;
    const qint64 atrasoSemRelatorioMs = atrasoMaximoMs, tickSemRelatorioMs = tickMaisLongoMs;
    ticks = 0;
    atrasoMaximoMs = tickMaisLongoMs = 0;

    ZerarPico();
    const qint64 rssAntes = LinhaStatusKb("VmRSS:");
    medindo = true;
    const qint64 inicioRelatorio = relogio.elapsed();
    proximoTick = inicioRelatorio + 500;
    if (!TObjSuporte::GerarRelatorioSuporteAsync("bench", false, TTipoRelatorio::trBotao))
        Falhar(QStringLiteral("o relatório não começou"));
    QTimer espera;
    espera.setInterval(20);
    QObject::connect(&espera, &QTimer::timeout, [&] {
        if (!TThrdSuporte::EmAndamento(TTipoRelatorio::trBotao))
            app.quit();
    });
    espera.start();
    app.exec();
    const double segundosRelatorio = double(relogio.elapsed() - inicioRelatorio) / 1000.0;
    medindo = false;
    const qint64 picoKb = LinhaStatusKb("VmHWM:");
    TThrdSuporte::Esperar(60000);
    if (TThrdSuporte::QuantidadeAceitos() != 1)
        Falhar(QStringLiteral("o relatório não foi aceito (veja o log em %1)").arg(pastaLog));
    const QJsonObject emails = servico.Admin("emails", {});
    const QString anexo =
        emails["emails"].toArray().last().toObject()["arquivosAnexos"].toArray().first().toString();

    QString passos;
    for (const TLogIndividual& e : oLog->CopiaMemoria())
        if (e.Mensagem().startsWith(QStringLiteral("TObjSuporte.GerarRelatorioSuporte => Relatório enviado")))
            passos = e.Mensagem();
    // The first tick comes 500 ms after the start.
    const double ticksPossiveis = std::floor(segundosRelatorio * 2.0);
    std::printf("banco %.0f MB, logs no relatório %.0f MB, ZIP enviado %.1f MB\n", Mb(tamanhoBanco),
                Mb(bytesLogs), Mb(QFileInfo(anexo).size()));
    std::printf("relatório: %.2f s; referência (Deflate do banco plano e dos logs): %.2f s; razão %.2f\n",
                segundosRelatorio, segundosReferencia, segundosRelatorio / segundosReferencia);
    std::printf("passos: %s\n", passos.toUtf8().constData());
    std::printf("ticks sem relatório: %d em 6 s; atraso máximo %lld ms; tick mais longo %lld ms\n",
                ticksSemRelatorio, atrasoSemRelatorioMs, tickSemRelatorioMs);
    std::printf(
        "ticks durante o relatório: %d de %.0f possíveis (%.3f); atraso máximo %lld ms; tick mais longo "
        "%lld ms\n",
        ticks, ticksPossiveis, ticks / ticksPossiveis, atrasoMaximoMs, tickMaisLongoMs);
    std::printf("memória: %.1f MB antes, pico %.1f MB: %.1f MB acima (limite 64 MB)\n", rssAntes / 1024.0,
                picoKb / 1024.0, (picoKb - rssAntes) / 1024.0);
    return 0;
}
