// The self-update of a site end to end: the launcher, the player as a process in a root of
// versions, the stand-in service publishing packages of this build.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <vector>

#include "PlayerProcesso.h"
#include "SiteTeste.h"
#include "TRaizVersoes.h"

namespace {

// Files of the program folder and their modification times: what a switch must leave alone.
QMap<QString, qint64> Musicas(const QString& raiz) {
    QMap<QString, qint64> r;
    for (QDirIterator it(raiz + "Musicas", QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QFileInfo f(it.next());
        r[f.filePath()] = f.lastModified().toMSecsSinceEpoch();
    }
    return r;
}

// A mandatory version published while the old one plays: downloaded, checked, switched to between
// two tracks; the new one plays, reports its version and one success; the database, the counters
// and the files carry over.
TEST(AtualizacaoSite, ObrigatoriaPublicadaDuranteAMusicaTrocaEntreDuasFaixas) {
    TSiteTeste site(1);
    site.Iniciar();
    ASSERT_TRUE(site.Esperar([&] { return site.Faixas() >= 2; })) << site.Log().toStdString();
    const QMap<QString, qint64> musicas = Musicas(site.Raiz());
    ASSERT_EQ(musicas.size(), 4);

    site.Publicar(2, true);
    ASSERT_TRUE(site.EsperarVersaoIniciada(2)) << site.LogIniciar().toStdString() << site.Log().toStdString();
    const QString logV1 = site.Log();
    const qsizetype desde = logV1.size();
    EXPECT_TRUE(logV1.contains("TObjAtualizacao.ExecutarAtualizacao => Versão instalada"));
    ASSERT_TRUE(site.Esperar([&] { return site.Faixas(desde) >= 2; })) << site.Log().mid(desde).toStdString();
    ASSERT_TRUE(site.Esperar([&] { return TRaizVersoes(site.Raiz()).Confirmada(2); }));
    ASSERT_TRUE(site.Esperar([&] { return site.EventosVersao("upgrade").size() == 1; }));
    ASSERT_TRUE(site.Esperar([&] {
        return site.Servico()
                   .Relatorio(site.CodigoPlayer())
                   .value("player")
                   .toObject()
                   .value("dc_versao")
                   .toString() == "1.0.0.2";
    }));
    EXPECT_EQ(site.EventosVersao("upgrade").at(0).toObject().value("cd_versao_nova").toInt(), 2);
    EXPECT_EQ(site.Parar(), 0);

    const QString logV2 = site.Log().mid(desde);
    // Same session and catalogue: no new login, no file downloaded again, plays counted on.
    EXPECT_FALSE(logV2.contains("TfrmLogin.LoginAutomatico")) << logV2.toStdString();
    EXPECT_EQ(Musicas(site.Raiz()), musicas);
    const TEstadoBanco banco = LerEstadoBanco(site.Raiz());
    EXPECT_EQ(banco.integridade, "ok");
    // Each play is at the service or still counted here (a process counts a track when it draws
    // the next: all but the last one of each), across the switch.
    int noServico = 0;
    for (const QJsonValue& v :
         site.Servico().Relatorio(site.CodigoPlayer()).value("musicasTocadas").toArray())
        noServico += v.toObject().value("qt_tocada").toInt();
    EXPECT_GE(noServico + banco.tocadasMusica, site.Faixas() - 2);
    EXPECT_GT(site.Faixas(desde), 0);
    EXPECT_TRUE(site.EventosVersao("aviso-nao-atualizado").isEmpty());
    // The new version was heard (the disk driver's file is the last process's mix).
    EXPECT_GT(TPlayerProcesso::SegundosComSom(site.Mistura()), 1.0);
    EXPECT_EQ(TRaizVersoes(site.Raiz()).LerEstado().anterior, 1);
}

// An optional version announced while music plays is made ready but not switched to; at the next
// start the login flow installs it before the player starts.
TEST(AtualizacaoSite, OpcionalAnunciadaNoLoginInstalaNoInicio) {
    TSiteTeste site(1);
    site.Publicar(2, false);
    site.Iniciar();
    // Unpacked beside the running version (on a fresh site the log may not be on yet).
    ASSERT_TRUE(site.Esperar([&] { return TRaizVersoes(site.Raiz()).Instalada(2); }))
        << site.Log().toStdString();
    const qsizetype pronta = site.Log().size();
    ASSERT_TRUE(site.Esperar([&] { return site.Faixas(pronta) >= 2; }));
    EXPECT_EQ(site.VersaoIniciada(2), 0); // music plays: an optional version waits
    EXPECT_EQ(site.Parar(), 0);

    site.Iniciar();
    ASSERT_TRUE(site.EsperarVersaoIniciada(2)) << site.LogIniciar().toStdString();
    const qsizetype desde = site.Log().size();
    ASSERT_TRUE(site.Esperar([&] { return site.Faixas(desde) >= 1; })) << site.Log().mid(desde).toStdString();
    ASSERT_TRUE(site.Esperar([&] { return site.EventosVersao("upgrade").size() == 1; }));
    EXPECT_EQ(site.Parar(), 0);
    // The version 1 that started second never played: it switched at its login.
    EXPECT_EQ(site.VersaoIniciada(1), 2);
    EXPECT_TRUE(site.EventosVersao("aviso-nao-atualizado").isEmpty());
}

// A mandatory version published while the site was off: at the next start the download window
// brings it before the player starts, and the new version is what plays.
TEST(AtualizacaoSite, ObrigatoriaAnunciadaNoInicioBaixadaAntesDeTocar) {
    TSiteTeste site(1);
    site.Iniciar();
    ASSERT_TRUE(site.Esperar([&] { return site.Faixas() >= 1; })) << site.Log().toStdString();
    EXPECT_EQ(site.Parar(), 0);
    site.Publicar(2, true);
    const qsizetype desde = site.Log().size();
    site.Iniciar();
    ASSERT_TRUE(site.EsperarVersaoIniciada(2))
        << site.LogIniciar().toStdString() << site.Log().mid(desde).toStdString();
    const qsizetype v2 = site.Log().size();
    EXPECT_EQ(site.Faixas(desde), 0); // the version 1 of this start played nothing
    EXPECT_TRUE(site.Log().mid(desde, v2 - desde).contains("Versão pronta para instalar [2;obrigatória;]"));
    ASSERT_TRUE(site.Esperar([&] { return site.Faixas(v2) >= 1; }));
    EXPECT_EQ(site.Parar(), 0);
    EXPECT_EQ(site.EventosVersao("upgrade").size(), 1);
}

// A package that is not what the service announces is refused with one error line, never
// unpacked, and nothing is launched: signed with another key, a file that is not the announced one,
// a manifest of another version, an address whose last segment is not a plain file name. The music
// never stops.
TEST(AtualizacaoSite, PacotesRecusadosSemInstalarNemParar) {
    TSiteTeste site(1);
    site.Iniciar();
    ASSERT_TRUE(site.Esperar([&] { return site.Faixas() >= 1; })) << site.Log().toStdString();
    struct Caso {
        const char* nome;
        int codigo;
        QString arquivo;
        QJsonObject extras;
        QString linha;
    };
    const std::vector<Caso> casos = {
        {"assinatura de outra chave", 2, site.PacoteOutraChave(2), {}, "Assinatura do pacote inválida"},
        {"hash que não confere", 3, site.Pacote(3), QJsonObject{{"hashErrado", true}}, "Hash náo validado"},
        {"manifesto de outra versão",
         5,
         site.Pacote(4),
         {},
         "Pacote da versão 4 onde se esperava a versão 5"},
        {"nome com ../", 6, site.Pacote(6), QJsonObject{{"nomeArquivo", "..%2F..%2Fambiqa.ini"}},
         "Nome de arquivo recusado"},
    };
    const qsizetype inicio = site.Log().size();
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const qsizetype desde = site.Log().size();
        QJsonObject a = c.extras;
        a["arquivo"] = c.arquivo;
        a["cdVersao"] = c.codigo;
        a["versao"] = QStringLiteral("9.9.9.%1").arg(c.codigo);
        site.Publicar(c.codigo, true, a);
        ASSERT_TRUE(site.Esperar([&] { return site.Log().mid(desde).contains(c.linha); }))
            << site.Log().mid(desde).toStdString();
    }
    // Another run with the last one still announced: it is not fetched or refused again.
    const auto execucoes = [&] { return site.Log().count("Chamada objAtualizacao.ValidarAtualizacao"); };
    const qsizetype agora = execucoes();
    ASSERT_TRUE(site.Esperar([&] { return execucoes() >= agora + 1; }));
    const QString log = site.Log().mid(inicio);
    for (const char* linha : {"Assinatura do pacote inválida", "Hash náo validado",
                              "onde se esperava a versão 5", "Nome de arquivo recusado"})
        EXPECT_EQ(log.count(QString::fromUtf8(linha)), 1) << linha << "\n" << log.toStdString();
    EXPECT_GT(site.Faixas(inicio), 3);
    EXPECT_EQ(site.Parar(), 0);
    EXPECT_EQ(site.VersaoIniciada(1), 1);
    EXPECT_EQ(TRaizVersoes(site.Raiz()).Instaladas(), QList<int>{1});
    EXPECT_TRUE(QDir(site.Raiz() + "versoes").entryList({"*.tmp"}, QDir::AllEntries).isEmpty());
    EXPECT_TRUE(QDir(site.Raiz() + "Upgrade").entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(site.EventosVersao("upgrade").isEmpty());
    EXPECT_TRUE(site.EventosVersao("aviso-nao-atualizado").isEmpty());
}

// A version 3 that crashes at start, or that starts and never plays, mandatory or optional: the
// launcher goes back to version 2, music is back, the service hears of the failure once, and
// version 3 is not installed again; a version 4 announced later is.
struct TCasoVolta {
    const char* quebra;
    bool obrigatoria;
};

void PrintTo(const TCasoVolta& c, std::ostream* os) {
    *os << c.quebra << (c.obrigatoria ? " obrigatória" : " opcional");
}

class VoltaNoSite : public ::testing::TestWithParam<TCasoVolta> {};

TEST_P(VoltaNoSite, VoltaAVersaoQueTocaEAvisaUmaVez) {
    const TCasoVolta c = GetParam();
    TSiteTeste site(2);
    site.Publicar(3, c.obrigatoria, QJsonObject{{"quebrar", QString::fromLatin1(c.quebra)}});
    site.Iniciar();
    if (!c.obrigatoria) {
        // An optional version goes in at a start.
        ASSERT_TRUE(site.Esperar([&] { return TRaizVersoes(site.Raiz()).Instalada(3); }));
        EXPECT_EQ(site.Parar(), 0);
        site.Iniciar();
    }
    ASSERT_TRUE(site.EsperarVersaoIniciada(3)) << site.LogIniciar().toStdString();
    ASSERT_TRUE(site.Esperar([&] { return site.LogIniciar().contains("de volta à versão 2"); }))
        << site.LogIniciar().toStdString();
    const qsizetype desde = site.Log().size();
    ASSERT_TRUE(site.Esperar([&] { return site.Faixas(desde) >= 2; })) << site.Log().mid(desde).toStdString();
    ASSERT_TRUE(site.Esperar([&] { return site.EventosVersao("aviso-nao-atualizado").size() >= 1; }));
    // Another synchronization run later: no second report, no second install.
    const QString aviso = "TObjAtualizacao.Permitida => Versão";
    ASSERT_TRUE(site.Esperar([&] { return site.Log().mid(desde).contains(aviso); }))
        << site.Log().mid(desde).toStdString();
    const QJsonArray avisos = site.EventosVersao("aviso-nao-atualizado");
    ASSERT_EQ(avisos.size(), 1);
    EXPECT_EQ(avisos.at(0).toObject().value("cd_versao_atual").toInt(), 2);
    EXPECT_EQ(avisos.at(0).toObject().value("cd_versao_nova").toInt(), 3);
    EXPECT_EQ(site.VersaoIniciada(3), c.quebra == QLatin1String("inicio") ? 3 : 1);
    EXPECT_EQ(TRaizVersoes(site.Raiz()).LerEstado().revertidas, QList<int>{3});
    EXPECT_TRUE(site.EventosVersao("upgrade").isEmpty());

    // A newer one is installed (mandatory: between two tracks).
    site.Publicar(4, true);
    ASSERT_TRUE(site.EsperarVersaoIniciada(4)) << site.Log().mid(desde).toStdString();
    const qsizetype v4 = site.Log().size();
    ASSERT_TRUE(site.Esperar([&] { return site.Faixas(v4) >= 1; }));
    EXPECT_EQ(site.Parar(), 0);
    EXPECT_EQ(site.VersaoIniciada(3), c.quebra == QLatin1String("inicio") ? 3 : 1);
}

INSTANTIATE_TEST_SUITE_P(Quebras, VoltaNoSite,
                         ::testing::Values(TCasoVolta{"inicio", true}, TCasoVolta{"inicio", false},
                                           TCasoVolta{"silencio", true}, TCasoVolta{"silencio", false}),
                         [](const ::testing::TestParamInfo<TCasoVolta>& i) {
                             return std::string(i.param.quebra) +
                                    (i.param.obrigatoria ? "Obrigatoria" : "Opcional");
                         });

} // namespace
