#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/mount.h>

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include "PlayerProcesso.h"

namespace {

// A small file system of its own (a tmpfs; the tests run as root), unmounted at the end.
class TDiscoPequeno {
public:
    explicit TDiscoPequeno(const QString& ponto, int megabytes) : caminho(ponto) {
        QDir().mkpath(ponto);
        const QByteArray opcoes = "size=" + QByteArray::number(megabytes) + "m";
        montado = ::mount("tmpfs", ponto.toLocal8Bit().constData(), "tmpfs", 0, opcoes.constData()) == 0;
        if (!montado)
            erro = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~TDiscoPequeno() {
        if (montado)
            ::umount2(caminho.toLocal8Bit().constData(), MNT_DETACH);
    }
    bool Montado() const { return montado; }
    QString Erro() const { return erro; }

    // Fills what is left with one file; false when nothing could be written.
    bool Encher() {
        QFile f(caminho + "/enchimento");
        if (!f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            return false;
        for (qint64 bloco : {1 << 20, 1 << 12, 1 << 9}) {
            const QByteArray dados(int(bloco), 'x');
            while (f.write(dados) == dados.size()) {
            }
        }
        return true;
    }
    void Esvaziar() { QFile::remove(caminho + "/enchimento"); }

private:
    QString caminho;
    bool montado = false;
    QString erro;
};

// Points a symbolic link (outside the small disk) at another place.
void Apontar(const QString& link, const QString& alvo) {
    QFile::remove(link + ".novo");
    ASSERT_TRUE(QFile::link(alvo, link + ".novo"));
    ASSERT_TRUE(QFile::rename(link + ".novo", link) ||
                (QFile::remove(link) && QFile::rename(link + ".novo", link)));
}

qint64 Tamanho(const QString& arquivo) {
    return QFileInfo(arquivo).size();
}

// With the disk full the player keeps playing from what it has, says why on standard error when
// its log cannot be written, keeps the play counts until it can write them, and a start that
// cannot create its database ends with a code other than 0.
TEST(DiscoCheio, ContinuaTocandoDizPorqueEGuardaAsContagens) {
    QTemporaryDir base;
    TDiscoPequeno disco(base.filePath("disco"), 24);
    if (!disco.Montado())
        GTEST_SKIP() << "no tmpfs here (" << disco.Erro().toStdString()
                     << "); the database side is covered in-process by "
                        "Controlador.SemGravarNoBancoContinuaTocandoEContaDepois";
    const QString pastaDisco = base.filePath("disco");
    TPastaPlayer pasta({.faixas = 4,
                        .segundosFaixa = 2.0,
                        .spotCadaMusicas = 1,
                        .segundosSpot = 1.0,
                        .pasta = pastaDisco + "/player"});
    // The log goes through a link kept outside the small disk, so that the test can point it
    // at a place that can be written or at one that cannot.
    // A second, tiny disk, full, where the log cannot be written at all.
    TDiscoPequeno discoLog(base.filePath("disco_log"), 1);
    ASSERT_TRUE(discoLog.Montado()) << discoLog.Erro().toStdString();
    const QString logFora = base.filePath("log"), logDentro = base.filePath("disco_log") + "/Log",
                  alvo = base.filePath("alvo");
    QDir().mkpath(logFora);
    QDir().mkpath(logDentro);
    ASSERT_TRUE(discoLog.Encher());
    Apontar(alvo, logFora);
    ASSERT_TRUE(QFile::link(alvo, pasta.Caminho() + "Log"));
    // The folder of a program that has never started, for the last part.
    QDir().mkpath(pastaDisco + "/novo");
    QFile::copy(pasta.Caminho() + "ambiqa.ini", pastaDisco + "/novo/ambiqa.ini");
    const TEstadoBanco antes = LerEstadoBanco(pasta.Caminho());

    const QString mistura = base.filePath("mistura.raw");
    TPlayerProcesso player(pasta.Caminho());
    player.Iniciar({}, {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + mistura});
    ASSERT_TRUE(player.EsperarLog("IniciarMusica => Música Próxima Tocando", 60000))
        << player.Log().toStdString();

    // The database can no longer grow: tracks and spots go on, the counts wait.
    ASSERT_TRUE(disco.Encher());
    const int faixasAntes = TPlayerProcesso::InicioDeFaixas(player.Log());
    QDeadlineTimer prazo(90000);
    while (TPlayerProcesso::InicioDeFaixas(player.Log()) < faixasAntes + 4 && !prazo.hasExpired())
        QThread::msleep(100);
    const QString logCheio = player.Log();
    const int faixasSemGravar = TPlayerProcesso::InicioDeFaixas(logCheio) - faixasAntes;
    EXPECT_GE(faixasSemGravar, 4);
    EXPECT_TRUE(logCheio.contains("=> Pendente => ESQLiteNativeException => database or disk is full"))
        << logCheio.right(3000).toStdString();

    // Nor the log: standard error says why, and the music goes on.
    Apontar(alvo, logDentro);
    const qint64 inicioMistura = Tamanho(mistura);
    prazo.setRemainingTime(90000);
    while ((!QString::fromLocal8Bit(player.SaidaErro()).contains("não foi possível gravar o log") ||
            Tamanho(mistura) < inicioMistura + 8 * 352800) &&
           !prazo.hasExpired() && player.Rodando())
        QThread::msleep(100);
    ASSERT_TRUE(player.Rodando());
    EXPECT_TRUE(QString::fromLocal8Bit(player.SaidaErro())
                    .contains("Ambiqa: não foi possível gravar o log em " + pasta.Caminho() + "Log/"))
        << player.SaidaErro().toStdString();
    EXPECT_GE(TPlayerProcesso::SegundosComSom(mistura, inicioMistura), 5.0); // of about 8 s written

    // Space again: the counts that waited are written, nothing lost.
    disco.Esvaziar();
    Apontar(alvo, logFora);
    const QString logAntes = player.Log();
    prazo.setRemainingTime(90000);
    while (TPlayerProcesso::InicioDeFaixas(player.Log()) < TPlayerProcesso::InicioDeFaixas(logAntes) + 2 &&
           !prazo.hasExpired())
        QThread::msleep(100);
    player.Sinal(SIGTERM);
    const TPlayerProcesso::TFim fim = player.EsperarFim(30000);
    ASSERT_TRUE(fim.terminou);
    EXPECT_EQ(fim.codigo, 0);
    const TEstadoBanco depois = LerEstadoBanco(pasta.Caminho());
    EXPECT_EQ(depois.integridade, "ok");
    EXPECT_GE(depois.tocadasMusica - antes.tocadasMusica, faixasSemGravar);

    // A first start that cannot even create its database: code 1 and why, on standard error.
    ASSERT_TRUE(disco.Encher());
    TPlayerProcesso novo(pastaDisco + "/novo/");
    novo.Iniciar();
    const TPlayerProcesso::TFim fimNovo = novo.EsperarFim(60000);
    ASSERT_TRUE(fimNovo.terminou);
    EXPECT_EQ(fimNovo.codigo, 1);
    EXPECT_TRUE(fimNovo.saidaErro.contains("Ambiqa: o programa não pôde iniciar => "))
        << fimNovo.saidaErro.toStdString();
    disco.Esvaziar();
}

} // namespace
