#include <gtest/gtest.h>

#include <QFile>
#include <QProcessEnvironment>

#include "AmbienteTeste.h"
#include "AuxAudio.h"
#include "ProcessoFilho.h"

namespace {

TEST(Restart, NovaCopiaEsperaATravaEAAntigaSaiPeloLacoDeEventos) {
    TPastaPrograma pasta;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("AMBIQA_PASTA", pasta.Caminho());
    TProcessoFilho p;
    ASSERT_TRUE(p.Iniciar(QStringLiteral(AMBIQA_BIN_DIR "/ambiqa_teste_reinicio"), {}, env))
        << p.Erro().toStdString();
    ASSERT_TRUE(p.EsperarTerminar(60000));
    EXPECT_TRUE(p.SaidaNormal());
    EXPECT_EQ(p.Codigo(), 0); // its event loop ended by quit(), and it saw the new copy start
    const QString segunda = pasta.Arquivo("segunda.txt");
    ASSERT_TRUE(Esperar([&] { return QFile::exists(segunda) && QFile(segunda).size() > 0; }, 60000));
    const QStringList s = QString::fromUtf8(TPastaPrograma::LerArquivo(segunda)).split(' ');
    const qint64 saidaPrimeira = TPastaPrograma::LerArquivo(pasta.Arquivo("primeira.txt")).toLongLong();
    ASSERT_EQ(s.size(), 3);
    EXPECT_EQ(s[0], "1");                        // the new copy got the lock
    EXPECT_LT(s[1].toLongLong(), saidaPrimeira); // it started while the old one was still ending
    EXPECT_GE(s[2].toLongLong(), saidaPrimeira); // and waited for it
}

} // namespace
