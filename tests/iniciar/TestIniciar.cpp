// The launcher over a root whose versions are small scripts standing in for the player: each
// writes a line when it starts and then does what the test asks of its version.

#include <csignal>
#include <functional>

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include "ProcessoFilho.h"
#include "TPacote.h"
#include "TRaizVersoes.h"

namespace {

const QString iniciar = QStringLiteral(AMBIQA_BIN_DIR "/ambiqa-iniciar");
const QString chaveTeste = QStringLiteral(AMBIQA_CHAVE_TESTE);

// modo-<code> in the root: cair (exit 3), matar (kill -9 itself), sair (exit 0), silencio (runs,
// never confirms), trocar:N (switches atual to N once, then exits 0); otherwise it confirms itself
// and runs until SIGTERM.
QByteArray Script(int codigo) {
    return QStringLiteral(R"(#!/bin/sh
codigo=%1
trap 'echo "$codigo term" >> "$AMBIQA_PASTA/execucoes.txt"; exit 0' TERM
echo "$codigo $*" >> "$AMBIQA_PASTA/execucoes.txt"
modo=$(cat "$AMBIQA_PASTA/modo-$codigo" 2>/dev/null)
case "$modo" in
  cair) exit 3 ;;
  matar) kill -9 $$ ;;
  sair) exit 0 ;;
  trocar:*) rm -f "$AMBIQA_PASTA/modo-$codigo"
            ln -s "versoes/${modo#trocar:}" "$AMBIQA_PASTA/atual.teste" && mv -T "$AMBIQA_PASTA/atual.teste" "$AMBIQA_PASTA/atual"
            exit 0 ;;
  silencio) ;;
  *) echo $codigo > "$AMBIQA_PASTA/versoes/$codigo.confirmada" ;;
esac
while :; do sleep 0.05; done
)")
        .arg(codigo)
        .toUtf8();
}

bool Esperar(const std::function<bool()>& condicao, int limiteMs = 30000) {
    QDeadlineTimer prazo(limiteMs);
    while (!condicao()) {
        if (prazo.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

class Iniciar : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        for (int codigo : {1, 2, 3})
            TPacote::Criar(Pacote(codigo), codigo, QStringLiteral("1.0.0.%1").arg(codigo),
                           {{"ambiqa", Script(codigo), true}}, chaveTeste);
        QByteArray saida;
        ASSERT_EQ(
            TProcessoFilho::Executar(iniciar, {"--raiz", Raiz(), "--instalar", Pacote(1)}, &saida, 30000), 0)
            << saida.toStdString();
    }

    QString Raiz() const { return dir.filePath("raiz"); }
    QString Pacote(int codigo) const { return dir.filePath(QStringLiteral("v%1.tar.gz").arg(codigo)); }
    TRaizVersoes RaizVersoes() const { return TRaizVersoes(Raiz()); }
    void Modo(int codigo, const QByteArray& modo) {
        QFile f(Raiz() + QStringLiteral("/modo-%1").arg(codigo));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(modo);
    }
    // What the player would do before a switch: the new version unpacked beside the old one.
    void Preparar(int codigo) { TPacote::Instalar(Pacote(codigo), RaizVersoes().PastaVersoes(), codigo); }
    QStringList Execucoes() const {
        QFile f(Raiz() + "/execucoes.txt");
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    void Rodar(const QStringList& extras = {}, const QProcessEnvironment& ambiente = Ambiente()) {
        ASSERT_TRUE(lancador.Iniciar(iniciar, QStringList{"--raiz", Raiz()} + extras, ambiente,
                                     TProcessoFilho::TErroPadrao::junto))
            << lancador.Erro().toStdString();
    }
    static QProcessEnvironment Ambiente() { return QProcessEnvironment::systemEnvironment(); }
    // Stops the launcher with SIGTERM; its exit code.
    int Parar() {
        lancador.Terminar();
        EXPECT_TRUE(lancador.EsperarTerminar(15000));
        saidaLancador = lancador.LerTudo(2000);
        EXPECT_TRUE(lancador.SaidaNormal()) << saidaLancador.toStdString();
        return lancador.Codigo();
    }

    QTemporaryDir dir;
    TProcessoFilho lancador;
    QByteArray saidaLancador;
};

TEST_F(Iniciar, PrimeiraInstalacaoConfirmadaEmUso) {
    const TRaizVersoes raiz = RaizVersoes();
    EXPECT_EQ(raiz.CodigoAtual(), 1);
    EXPECT_TRUE(raiz.Confirmada(1));
    EXPECT_EQ(raiz.LerEstado().emUso, 1);
    EXPECT_EQ(QFileInfo(Raiz() + "/atual").symLinkTarget(),
              QFileInfo(Raiz() + "/versoes/1").absoluteFilePath());
    // A refused package leaves the root as it was.
    QFile ruim(dir.filePath("ruim.tar.gz"));
    ASSERT_TRUE(ruim.open(QIODevice::WriteOnly));
    ruim.write("isto não é um pacote");
    ruim.close();
    QByteArray saida;
    EXPECT_EQ(
        TProcessoFilho::Executar(iniciar, {"--raiz", Raiz(), "--instalar", ruim.fileName()}, &saida, 30000),
        1);
    EXPECT_EQ(raiz.CodigoAtual(), 1);
    EXPECT_EQ(raiz.Instaladas(), QList<int>{1});
}

// The player's environment and arguments pass through; SIGTERM is passed on and ends both.
TEST_F(Iniciar, AmbienteArgumentosESinalPassamAoPlayer) {
    QProcessEnvironment ambiente = Ambiente();
    ambiente.insert("AMBIQA_PASTA", "/em/outro/lugar"); // the root wins
    Rodar({"--", "--sem-janela", "x y"}, ambiente);
    ASSERT_TRUE(Esperar([&] { return !Execucoes().isEmpty(); }));
    EXPECT_EQ(Execucoes().first(), "1 --sem-janela x y");
    EXPECT_EQ(Parar(), 0);
    EXPECT_TRUE(Execucoes().contains("1 term")) << Execucoes().join('|').toStdString();
}

// The player switched atual and ended: the launcher starts the new version, which confirms
// itself; the old one is what it would go back to.
TEST_F(Iniciar, TrocaIniciaANovaVersao) {
    Preparar(2);
    Modo(1, "trocar:2");
    Rodar();
    ASSERT_TRUE(Esperar([&] { return Execucoes().size() >= 2; })) << Execucoes().join('|').toStdString();
    EXPECT_EQ(Execucoes().mid(0, 2), (QStringList{"1 ", "2 "}));
    ASSERT_TRUE(
        Esperar([&] { return RaizVersoes().Confirmada(2) && RaizVersoes().LerEstado().falhas == 0; }));
    EXPECT_EQ(Parar(), 0);
    const TRaizVersoes::TEstado e = RaizVersoes().LerEstado();
    EXPECT_EQ(e.emUso, 2);
    EXPECT_EQ(e.anterior, 1);
    EXPECT_TRUE(e.revertidas.isEmpty());
}

// A new version that ends three times before it confirmed itself (an exit with an error, a kill),
// or that never confirms, is switched back and remembered as rolled back; the old version runs again.
class VoltaDeVersao : public Iniciar, public ::testing::WithParamInterface<const char*> {};

TEST_P(VoltaDeVersao, VersaoQueNaoSeConfirmaVolta) {
    const QByteArray modo = GetParam();
    Preparar(2);
    Modo(1, "trocar:2");
    Modo(2, modo);
    QProcessEnvironment ambiente = Ambiente();
    // The time allowed only ends the silent one: the others fall three times well within it.
    ambiente.insert("AMBIQA_PRAZO_CONFIRMACAO", modo == "silencio" ? "2" : "600");
    Rodar({}, ambiente);
    ASSERT_TRUE(Esperar([&] {
        const QStringList e = Execucoes();
        return e.contains("2 ") && RaizVersoes().CodigoAtual() == 1 && e.last() == "1 ";
    })) << Execucoes().join('|').toStdString();
    // Three ends, or one run that outlived the time allowed.
    EXPECT_EQ(Execucoes().count("2 "), modo == "silencio" ? 1 : 3) << Execucoes().join('|').toStdString();
    const TRaizVersoes::TEstado e = RaizVersoes().LerEstado();
    EXPECT_EQ(e.revertidas, QList<int>{2});
    EXPECT_EQ(e.emUso, 1);
    EXPECT_FALSE(RaizVersoes().Confirmada(2));
    EXPECT_EQ(Parar(), 0);
    EXPECT_TRUE(saidaLancador.contains("de volta à versão 1")) << saidaLancador.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Modos, VoltaDeVersao, ::testing::Values("cair", "matar", "silencio"));

// A confirmed version that crashes is started again (after a pause), never switched away from; a
// player that ends by itself with code 0 (as after "Sair") ends the launcher.
TEST_F(Iniciar, VersaoConfirmadaQueCaiReiniciaESaidaLimpaEncerra) {
    Modo(1, "cair");
    Rodar();
    ASSERT_TRUE(Esperar([&] { return Execucoes().size() >= 3; })) << Execucoes().join('|').toStdString();
    EXPECT_EQ(RaizVersoes().CodigoAtual(), 1);
    EXPECT_TRUE(RaizVersoes().LerEstado().revertidas.isEmpty());
    Modo(1, "sair");
    ASSERT_TRUE(lancador.EsperarTerminar(30000));
    EXPECT_TRUE(lancador.SaidaNormal());
    EXPECT_EQ(lancador.Codigo(), 0);
}

// Only what a start may need stays: the version in use, the one to go back to, the two newest
// confirmed; leftovers of an unpack go.
TEST_F(Iniciar, LimpezaMantemOQueUmInicioPodePrecisar) {
    const TRaizVersoes raiz = RaizVersoes();
    for (int codigo : {2, 3}) {
        Preparar(codigo);
        raiz.Confirmar(codigo);
    }
    QDir().mkpath(raiz.PastaVersoes() + "4.tmp/lib");
    EXPECT_EQ(raiz.Limpar(3, 2), QStringList{"4.tmp"});
    EXPECT_EQ(raiz.Instaladas(), (QList<int>{1, 2, 3})); // 1 is still atual
    raiz.Trocar(3);
    EXPECT_EQ(raiz.Limpar(3, -1), QStringList{"1"});
    EXPECT_EQ(raiz.Instaladas(), (QList<int>{2, 3}));
    EXPECT_FALSE(QFileInfo::exists(raiz.PastaVersoes() + "1.confirmada"));

    // Back on 1 (rolled back to it): 3 waits above it unless it is the one rolled back.
    Preparar(1);
    raiz.Trocar(1);
    QFile::remove(raiz.PastaVersoes() + "3.confirmada");
    EXPECT_TRUE(raiz.Limpar(1, -1).isEmpty());
    TRaizVersoes::TEstado e;
    e.revertidas = {3};
    raiz.GravarEstado(e);
    EXPECT_EQ(raiz.Limpar(1, -1), QStringList{"3"});
    EXPECT_EQ(raiz.Instaladas(), (QList<int>{1, 2}));
}

// kill -9 at random moments of an install and its switch: the next start runs the old version or
// the new one, whole, never a half-unpacked one.
TEST_F(Iniciar, MorteDuranteInstalacaoETrocaDeixaUmaVersaoInteira) {
    // A package big enough that the kills land inside the unpack.
    QByteArray grande(16 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator gerador(25);
    gerador.fillRange(reinterpret_cast<quint32*>(grande.data()), grande.size() / 4);
    TPacote::Criar(Pacote(2), 2, "1.0.0.2", {{"ambiqa", Script(2), true}, {"dados.bin", grande, false}},
                   chaveTeste);
    const QByteArray hashGrande = QCryptographicHash::hash(grande, QCryptographicHash::Sha256);
    Modo(1, "sair");
    Modo(2, "sair");

    QElapsedTimer medida;
    medida.start();
    QByteArray saida;
    ASSERT_EQ(TProcessoFilho::Executar(iniciar, {"--raiz", Raiz(), "--instalar", Pacote(2)}, &saida, 60000),
              0);
    const int duracaoMs = std::max<int>(20, int(medida.elapsed()));

    int novas = 0, velhas = 0;
    for (int volta = 0; volta < 30; ++volta) {
        SCOPED_TRACE(volta);
        // Back to the old version alone.
        RaizVersoes().Trocar(1);
        QDir(RaizVersoes().PastaVersao(2)).removeRecursively();
        TRaizVersoes::TEstado e;
        e.emUso = 1;
        RaizVersoes().GravarEstado(e);
        QFile::remove(Raiz() + "/execucoes.txt");

        TProcessoFilho instalacao;
        ASSERT_TRUE(instalacao.Iniciar(iniciar, {"--raiz", Raiz(), "--instalar", Pacote(2)}, Ambiente(),
                                       TProcessoFilho::TErroPadrao::junto));
        QThread::msleep(gerador.bounded(duracaoMs + 10));
        instalacao.Matar();
        ASSERT_TRUE(instalacao.EsperarTerminar(10000));

        const int atual = RaizVersoes().CodigoAtual();
        ASSERT_TRUE(atual == 1 || atual == 2) << atual;
        ASSERT_TRUE(RaizVersoes().Instalada(atual));
        if (atual == 2) {
            QFile f(RaizVersoes().PastaVersao(2) + "/dados.bin");
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256), hashGrande);
        }
        (atual == 2 ? novas : velhas)++;
        // The next start runs that version, and clears what the kill left.
        ASSERT_EQ(TProcessoFilho::Executar(iniciar, {"--raiz", Raiz()}, &saida, 30000), 0)
            << saida.toStdString();
        EXPECT_EQ(Execucoes(), QStringList{QStringLiteral("%1 ").arg(atual)});
        EXPECT_FALSE(QFileInfo::exists(RaizVersoes().PastaVersoes() + "2.tmp"));
    }
    // Both outcomes were seen: the kills landed inside the work, not all before or after it.
    EXPECT_GT(velhas, 0);
    EXPECT_GT(novas, 0);
}

} // namespace
