#include <csignal>

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include "BancoTeste.h"
#include "Constantes.h"
#include "ProcessoFilho.h"
#include "SQLiteBruto.h"

namespace {

constexpr int constLinhas = 60000;

// A database of some megabytes, encrypted or plain, in the current program folder.
void CriarBancoGrande(bool cifrado) {
    TBancoTeste::ReiniciarEstadoCriptografia();
    oParametros->SetDebug(!cifrado);
    TBDConexao bd;
    bd.ExecutarSql("create table tb_carga (cd integer primary key, nm text)");
    TBDTransacao t(bd);
    TBDInsercaoLote lote(bd, "insert into tb_carga (cd, nm)", "(?, ?)");
    for (int i = 0; i < constLinhas; ++i)
        lote.Adicionar({i, QStringLiteral("linha %1 ção ").arg(i).repeated(5)});
    lote.Finalizar();
    t.Commit();
}

QString Contar(const QString& arquivo, bool cifrado) {
    return bruto::Consultar(arquivo, cifrado, "select count(*) from tb_carga");
}

struct Execucao {
    bool morto = false; // killed by us while the copy was being written
    int codigo = -1;    // exit code when it ended by itself
};

// Runs the converter on the program folder; with matarComBytes >= 0 it is killed with SIGKILL as
// soon as the converted copy holds that many bytes. Every wait is bounded.
Execucao RodarConversor(const QString& pasta, bool debug, qint64 matarComBytes, qint64 limiteArquivo = 0) {
    QStringList args = {pasta, debug ? QStringLiteral("1") : QStringLiteral("0")};
    if (limiteArquivo > 0)
        args << QString::number(limiteArquivo);
    // Its messages (a failure is expected in some cases) stay in the pipe, out of the test's output.
    TProcessoFilho p;
    Execucao r;
    if (!p.Iniciar(QStringLiteral(AMBIQA_BIN_DIR "/tests_db_conversor"), args,
                   QProcessEnvironment::systemEnvironment(), TProcessoFilho::TErroPadrao::junto)) {
        ADD_FAILURE() << p.Erro().toStdString();
        return r;
    }
    const QString copia = pasta + "Data/BDLocal.db-conversao";
    QElapsedTimer relogio;
    relogio.start();
    while (relogio.elapsed() < 60000) {
        if (!p.Rodando()) {
            r.codigo = p.SaidaNormal() ? p.Codigo() : -p.Codigo();
            return r;
        }
        const QFileInfo fi(copia);
        if (matarComBytes >= 0 && fi.exists() && fi.size() >= matarComBytes) {
            p.Matar();
            p.EsperarTerminar(10000);
            r.morto = !p.SaidaNormal() && p.Codigo() == SIGKILL;
            return r;
        }
        QThread::usleep(200);
    }
    p.Matar();
    p.EsperarTerminar(10000);
    ADD_FAILURE() << "o conversor não terminou em 60 s";
    return r;
}

} // namespace

TEST(Conversao, MortoNoMeioDeixaOBancoInteiro) {
    struct Caso {
        const char* nome;
        bool cifrar;        // the conversion wanted: encrypt a plain file, or decrypt
        double fracaoCopia; // kill when the copy reaches this share of the file
    };
    const Caso casos[] = {
        {"cifrando, copia recem-criada", true, 0.0},
        {"cifrando, copia pela metade", true, 0.5},
        {"decifrando, copia pela metade", false, 0.5},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        bool mortoNoMeio = false;
        for (int tentativa = 0; tentativa < 3 && !mortoNoMeio; ++tentativa) {
            TPastaPrograma pasta;
            CriarBancoGrande(!caso.cifrar);
            const QString arquivo = TBDConexao::CaminhoArquivoBD();
            const qint64 tamanho = QFileInfo(arquivo).size();
            ASSERT_GT(tamanho, 4 * 1024 * 1024);

            const Execucao e =
                RodarConversor(pasta.Caminho(), !caso.cifrar, qint64(double(tamanho) * caso.fracaoCopia));
            mortoNoMeio = e.morto;
            // Whatever the moment, the file is whole in one of the two forms.
            const QString antes = Contar(arquivo, !caso.cifrar);
            const QString depois = Contar(arquivo, caso.cifrar);
            EXPECT_TRUE(antes == QString::number(constLinhas) || depois == QString::number(constLinhas))
                << antes.toStdString() << " / " << depois.toStdString();
            if (e.morto) {
                EXPECT_EQ(antes, QString::number(constLinhas)); // the original was never touched
            }

            // The next start converts it and drops the leftover copy.
            TBancoTeste::ReiniciarEstadoCriptografia();
            oParametros->SetDebug(!caso.cifrar);
            {
                TBDConexao bd;
                EXPECT_EQ(bd.Criptografado(), caso.cifrar);
                EXPECT_EQ(bd.ObterValor(TFDQuery("select count(*) from tb_carga")).AsInteger(), constLinhas);
                EXPECT_EQ(bd.ObterValor(TFDQuery("select nm from tb_carga where cd = 777")).AsString(),
                          QStringLiteral("linha 777 ção ").repeated(5));
            }
            EXPECT_FALSE(QFile::exists(arquivo + "-conversao"));
            EXPECT_FALSE(QFile::exists(arquivo + "-conversao-journal"));
        }
        EXPECT_TRUE(mortoNoMeio) << "a conversão terminou antes de cada tentativa de interrompê-la";
    }
    TBancoTeste::ReiniciarEstadoCriptografia();
}

TEST(Conversao, DiscoCheioNoMeioNaoPerdeNada) {
    TPastaPrograma pasta;
    CriarBancoGrande(false);
    const QString arquivo = TBDConexao::CaminhoArquivoBD();
    const QByteArray original = TPastaPrograma::LerArquivo(arquivo);

    const Execucao e = RodarConversor(pasta.Caminho(), false, -1, original.size() / 2);
    EXPECT_EQ(e.codigo, 2);
    EXPECT_EQ(TPastaPrograma::LerArquivo(arquivo), original);
    EXPECT_FALSE(QFile::exists(arquivo + "-conversao"));
    QString log;
    for (const QFileInfo& fi : QDir(pasta.Arquivo("Log")).entryInfoList(QDir::Files))
        log += QString::fromUtf8(TPastaPrograma::LerArquivo(fi.filePath()));
    EXPECT_TRUE(log.contains("TBDConexao.Create")) << log.toStdString();

    // With room again, the next start encrypts it.
    const Execucao depois = RodarConversor(pasta.Caminho(), false, -1);
    EXPECT_EQ(depois.codigo, 0);
    EXPECT_EQ(Contar(arquivo, true), QString::number(constLinhas));
    TBancoTeste::ReiniciarEstadoCriptografia();
}
