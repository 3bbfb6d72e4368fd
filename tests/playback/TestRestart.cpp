#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include "AmbienteTeste.h"
#include "AuxAudio.h"

namespace {

TEST(Restart, NovaCopiaEsperaATravaEAAntigaSaiPeloLacoDeEventos) {
    TPastaPrograma pasta;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("AMBIQA_PASTA", pasta.Caminho());
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(AMBIQA_BIN_DIR "/ambiqa_teste_reinicio"));
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0); // its event loop ended by quit()
    const QString segunda = pasta.Arquivo("segunda.txt");
    ASSERT_TRUE(Esperar([&] { return QFile::exists(segunda) && QFile(segunda).size() > 0; }, 20000));
    const QStringList s = QString::fromUtf8(TPastaPrograma::LerArquivo(segunda)).split(' ');
    const qint64 saidaPrimeira = TPastaPrograma::LerArquivo(pasta.Arquivo("primeira.txt")).toLongLong();
    ASSERT_EQ(s.size(), 3);
    EXPECT_EQ(s[0], "1");                        // the new copy got the lock
    EXPECT_LT(s[1].toLongLong(), saidaPrimeira); // it started while the old one was still ending
    EXPECT_GE(s[2].toLongLong(), saidaPrimeira); // and waited for it
}

} // namespace
