// The update's records, reports and worker against the stand-in service, in a program folder that
// is also a root of installed versions (this test program runs as version 1, the build's code).

#include <vector>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include "ApiTeste.h"
#include "Constantes.h"
#include "MarcaLog.h"
#include "TAuxFuncs.h"
#include "TGanchosAtualizacao.h"
#include "TObjAtualizacao.h"
#include "TObjPlayerSinc.h"
#include "TObjTemAtualizacao.h"
#include "TPacote.h"
#include "TRaizVersoes.h"
#include "TThrdBaixarVersao.h"

namespace {

const QString chaveTeste = QStringLiteral(AMBIQA_CHAVE_TESTE);

int Valor(TBDConexao& bd, const QString& sql) {
    return bd.ObterValor(TFDQuery(sql)).AsInteger();
}

class Atualizacao : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(TAuxFuncs::ObterCodigoVersaoExe(), 1);
        TObjTemAtualizacao::Limpar();
        TThrdBaixarVersao::EsquecerRecusas();
        api.Servico().Admin("publicar-versao", QJsonObject{{"cdVersao", 1}, {"versao", "1.0.0.1"}});
    }
    void TearDown() override {
        TThrdBaixarVersao::Parar();
        TObjTemAtualizacao::Limpar();
    }

    TBDConexao& BD() { return api.BD(); }
    QString Pasta() { return api.Banco().Pasta(); }
    // The program folder becomes a root running version 1.
    TRaizVersoes Raiz() {
        TRaizVersoes raiz(Pasta());
        if (raiz.CodigoAtual() < 0) {
            TPacote::Instalar(Pacote(1), raiz.PastaVersoes(), 1);
            raiz.Confirmar(1);
            raiz.Trocar(1);
        }
        return raiz;
    }
    QString Pacote(int codigo) {
        const QString arquivo = pacotes.filePath(QStringLiteral("ambiqa-%1.tar.gz").arg(codigo));
        if (!QFileInfo::exists(arquivo))
            TPacote::Criar(arquivo, codigo, QStringLiteral("1.0.0.%1").arg(codigo),
                           {{"ambiqa", "#!/bin/sh\n", true}}, chaveTeste);
        return arquivo;
    }
    void Publicar(int codigo, bool obrigatorio, QJsonObject extras = {}) {
        extras["arquivo"] = Pacote(codigo);
        extras["obrigatorio"] = obrigatorio;
        extras["players"] = QJsonArray{api.CodigoPlayer()};
        api.Servico().Admin("publicar-versao", extras);
    }
    void Tentativa(int nova, double dias, bool avisado = false) {
        BD().ExecutarSql(
            TFDQuery("insert into tb_atualizar_tentativa (cd_tentativa, cd_versao_atual, "
                     "cd_versao_nova, id_avisado, dt_tentativa) values ((select coalesce(max(cd_tentativa), "
                     "0) + 1 from tb_atualizar_tentativa), 1, :nova, :avisado, datetime('now', :idade))")
                .Param("nova", nova)
                .Param("avisado", avisado)
                .Param("idade", QStringLiteral("-%1 hours").arg(dias * 24)));
    }
    QJsonArray Eventos(const QString& tipo) {
        QJsonArray r;
        for (const QJsonValue& v : api.Relatorio().value("eventosVersao").toArray())
            if (v.toObject().value("dc_tipo").toString() == tipo)
                r.append(v);
        return r;
    }

    TApiTeste api;
    QTemporaryDir pacotes;
};

// The same version announced again keeps its download data; another one replaces the record and
// clears the attempts and the files of Upgrade/, a cut download's piece included.
TEST_F(Atualizacao, MesmaVersaoMantemDadosOutraSubstitui) {
    TObjAtualizacao a;
    a.InserirAtualizar(5, 1, false, BD());
    a.ComplementarAtualizacao("http://x/blob/versoes/V5_a.tar.gz", Pasta() + "Upgrade/V5_a.tar.gz", "H", 10,
                              BD());
    Tentativa(5, 0.1);
    QDir().mkpath(Pasta() + "Upgrade");
    QFile(Pasta() + "Upgrade/V5_a.tar.gz").open(QIODevice::WriteOnly);
    QDir().mkpath(Pasta() + "Upgrade/.baixando");
    QFile(Pasta() + "Upgrade/.baixando/pedaco").open(QIODevice::WriteOnly);

    a.InserirAtualizar(5, 1, true, BD());
    auto r = TObjAtualizacao::LerRegistro(BD());
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->obrigatorio);
    EXPECT_TRUE(r->temDownload);
    EXPECT_EQ(r->hash, "H");

    a.InserirAtualizar(6, 1, false, BD());
    r = TObjAtualizacao::LerRegistro(BD());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->codigoVersao, 6);
    EXPECT_FALSE(r->temDownload);
    EXPECT_EQ(Valor(BD(), "select count(*) from tb_atualizar_tentativa"), 0);
    EXPECT_TRUE(QDir(Pasta() + "Upgrade").entryList(QDir::Files).isEmpty());
    EXPECT_FALSE(QDir(Pasta() + "Upgrade/.baixando").exists());
}

// The hold-back of a failed optional update and the report of the failure: told once, and marked
// as told only when the service accepted it.
TEST_F(Atualizacao, RetencaoEAvisoDeFalha) {
    struct Caso {
        const char* nome;
        int nova;
        double dias;
        bool obrigatorio, avisado;
        int statusAviso; // 0: the service's own answer
        bool segurar;
        int avisosAceitos;
        bool marcado;
        int tentativasDepois;
    };
    const std::vector<Caso> casos = {
        {"tentativa que deu certo", 1, 0.1, false, false, 0, false, 0, false, 1},
        {"opcional que falhou hoje", 5, 0.5, false, false, 0, true, 1, true, 1},
        {"opcional já avisada", 5, 0.5, false, true, 0, true, 0, true, 1},
        {"opcional que falhou há dois dias", 5, 2.0, false, false, 0, false, 1, true, 0},
        {"obrigatória nunca é retida", 5, 0.5, true, false, 0, false, 1, true, 1},
        {"aviso recusado pelo serviço", 5, 0.5, false, false, 500, true, 0, false, 1},
        {"aviso com 400", 5, 0.5, false, false, 404, true, 0, false, 1},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        BD().ExecutarSql("delete from tb_atualizar_tentativa");
        api.Servico().LimparFalhas();
        const int antes = int(Eventos("aviso-nao-atualizado").size());
        if (c.statusAviso)
            api.Servico().Falha(
                {{"padrao", "aviso-nao-atualizado"}, {"tipo", "status"}, {"status", c.statusAviso}});
        Tentativa(c.nova, c.dias, c.avisado);
        EXPECT_EQ(TObjAtualizacao().AbortarAtualizacao(1, c.obrigatorio, BD()), c.segurar);
        EXPECT_EQ(int(Eventos("aviso-nao-atualizado").size()) - antes, c.avisosAceitos);
        EXPECT_EQ(Valor(BD(), "select count(*) from tb_atualizar_tentativa"), c.tentativasDepois);
        if (c.tentativasDepois) {
            EXPECT_EQ(Valor(BD(), "select max(id_avisado) from tb_atualizar_tentativa") != 0, c.marcado);
        }
    }
    // A report not accepted is sent again at the next check.
    api.Servico().LimparFalhas();
    const int antes = int(Eventos("aviso-nao-atualizado").size());
    EXPECT_TRUE(TObjAtualizacao().AbortarAtualizacao(1, false, BD()));
    EXPECT_EQ(int(Eventos("aviso-nao-atualizado").size()), antes + 1);
    const QJsonObject ultimo = Eventos("aviso-nao-atualizado").last().toObject();
    EXPECT_EQ(ultimo.value("cd_versao_atual").toInt(), 1);
    EXPECT_EQ(ultimo.value("cd_versao_nova").toInt(), 5);
}

TEST_F(Atualizacao, DadosDoDownload) {
    api.Servico().Falha({{"padrao", "versao/download/7/"},
                         {"tipo", "status"},
                         {"status", 200},
                         {"corpo", QJsonObject{{"url", "\"http://h/blob/versoes/V7_x.tar.gz\""},
                                               {"hash", "ABC"},
                                               {"tamanhoArquivo", 12}}},
                         {"vezes", 1}});
    const auto d = TObjAtualizacao().ObterURLDownload(api.Player().login, 7, BD());
    EXPECT_EQ(d->urlDownload, "http://h/blob/versoes/V7_x.tar.gz");
    EXPECT_EQ(d->hashArquivo, "ABC");
    EXPECT_EQ(d->tamanhoArquivo, 12);
    api.Servico().Falha({{"padrao", "versao/download/7/"},
                         {"tipo", "status"},
                         {"status", 200},
                         {"corpo", QJsonObject{{"url", "http://h/x"}, {"tamanhoArquivo", 12}}},
                         {"vezes", 1}});
    EXPECT_THROW(TObjAtualizacao().ObterURLDownload(api.Player().login, 7, BD()), Exception);
}

// The installer's name is the address's last segment, a plain name or nothing.
TEST(NomeArquivoVersao, SoNomesSimples) {
    const std::vector<std::pair<const char*, const char*>> casos = {
        {"http://h/blob/versoes/V2_ambiqa-2.tar.gz?x", ""},
        {"http://h/blob/versoes/V2_ambiqa-2.tar.gz", "V2_ambiqa-2.tar.gz"},
        {"http://h/blob/versoes/..", ""},
        {"http://h/blob/versoes/.", ""},
        {"http://h/blob/versoes/", ""},
        {"http://h/blob/versoes/..%2F..%2Fambiqa.ini", ""},
        {"http://h/blob/versoes/a b", ""},
        {"V3.tar.gz", "V3.tar.gz"},
    };
    for (const auto& [url, nome] : casos)
        EXPECT_EQ(TObjAtualizacao::NomeArquivoDaUrl(QString::fromUtf8(url)), QString::fromUtf8(nome)) << url;
    EXPECT_EQ(TObjAtualizacao::NomeArquivoDaUrl(QString(101, 'a')), "");
}

// A version at or below the running one is no update, whatever the service takes the player for.
TEST_F(Atualizacao, AnuncioDeVersaoNaoMaisNovaEsquecido) {
    TMarcaLog marca;
    TObjAtualizacao().InserirAtualizar(4, 1, false, BD());
    TGanchosAtualizacao::RegistrarVersao({true, true, 1, 0}, BD());
    EXPECT_FALSE(TObjAtualizacao::LerRegistro(BD()));
    EXPECT_TRUE(marca.Tem("TObjAtualizacao.Permitida => Versão anunciada não é mais nova que a em uso"));
    TGanchosAtualizacao::RegistrarVersao({true, false, 3, 1}, BD());
    ASSERT_TRUE(TObjAtualizacao::LerRegistro(BD()));
    EXPECT_EQ(TObjAtualizacao::LerRegistro(BD())->codigoVersao, 3);
    TGanchosAtualizacao::RegistrarVersao({false, false, -1, 1}, BD());
    EXPECT_FALSE(TObjAtualizacao::LerRegistro(BD()));
}

// At start: a success report the service refuses does not stop the start; a failed mandatory
// update never ends the program; a version rolled back here is not offered to the start again.
TEST_F(Atualizacao, VerificacaoNoInicioNuncaImpedeOInicio) {
    Raiz();
    // The last attempt brought this version: reported as a success, even if refused.
    Tentativa(1, 0.1);
    api.Servico().Falha({{"padrao", "versao/upgrade/"}, {"tipo", "status"}, {"status", 404}});
    bool atualizar = true, obrigatorio = true;
    int codigo = 9, atual = 9;
    EXPECT_FALSE(TObjAtualizacao().PrecisaAtualizar(atualizar, obrigatorio, codigo, atual, BD()));
    EXPECT_FALSE(atualizar);
    api.Servico().LimparFalhas();

    // A mandatory version 5 whose attempt failed, rolled back on this site.
    Publicar(5, true);
    BD().ExecutarSql("delete from tb_atualizar_tentativa");
    Tentativa(5, 0.1);
    TRaizVersoes::TEstado e = Raiz().LerEstado();
    e.revertidas = {5};
    Raiz().GravarEstado(e);
    TMarcaLog marca;
    EXPECT_FALSE(TObjAtualizacao().PrecisaAtualizar(atualizar, obrigatorio, codigo, atual, BD()));
    EXPECT_FALSE(atualizar);
    EXPECT_FALSE(obrigatorio);
    EXPECT_EQ(Eventos("aviso-nao-atualizado").size(), 1);
    EXPECT_TRUE(marca.Tem("TObjAtualizacao.ValidarAtualizacaoVersao => Não foi possível aplicar atualização "
                          "obrigatória"));
    EXPECT_TRUE(marca.Tem("TObjAtualizacao.Permitida => Versão obrigatória não pôde ser instalada"));
    // The service cannot be reached: the start goes on.
    api.Servico().Falha({{"padrao", "validar-status"}, {"tipo", "status"}, {"status", 503}});
    EXPECT_FALSE(TObjAtualizacao().PrecisaAtualizar(atualizar, obrigatorio, codigo, atual, BD()));
}

// The play tick asks memory only; a switch that cannot be made clears the waiting version, so the
// next ticks do not try again.
TEST_F(Atualizacao, TrocaNoTick) {
    const TAtualizacaoTocar tocar = TGanchosAtualizacao::Tocar();
    bool obrigatoria = false;
    EXPECT_FALSE(tocar.AtualizacaoDisponivel(BD(), obrigatoria));

    // Ready in memory, but not in a root: not switched, not waiting any more.
    TObjAtualizacao().InserirAtualizar(3, 1, true, BD());
    TObjAtualizacao().ComplementarAtualizacao("http://h/blob/versoes/V3.tar.gz", "x", "H", 1, BD());
    TObjTemAtualizacao::DefinirPronta(3, true);
    EXPECT_TRUE(tocar.AtualizacaoDisponivel(BD(), obrigatoria));
    EXPECT_TRUE(obrigatoria);
    EXPECT_FALSE(tocar.ExecutarAtualizacao(BD()));
    EXPECT_FALSE(tocar.TemAtualizacaoMemoria());

    // In a root, without the version's folder: the same.
    const TRaizVersoes raiz = Raiz();
    TObjTemAtualizacao::DefinirPronta(3, true);
    EXPECT_FALSE(tocar.ExecutarAtualizacao(BD()));
    EXPECT_FALSE(tocar.TemAtualizacaoMemoria());
    EXPECT_EQ(raiz.CodigoAtual(), 1);
    EXPECT_EQ(Valor(BD(), "select count(*) from tb_atualizar_tentativa"), 0);

    // Unpacked: switched, the attempt recorded from this version to the new one.
    TPacote::Instalar(Pacote(3), raiz.PastaVersoes(), 3);
    TObjTemAtualizacao::DefinirPronta(3, true);
    EXPECT_TRUE(tocar.ExecutarAtualizacao(BD()));
    EXPECT_EQ(raiz.CodigoAtual(), 3);
    EXPECT_FALSE(tocar.TemAtualizacaoMemoria());
    EXPECT_EQ(Valor(BD(), "select cd_versao_atual * 10 + cd_versao_nova from tb_atualizar_tentativa"), 13);
}

// The synchronization run's step: the worker fetches the data, downloads, checks and unpacks; one
// at a time; a complete file is not downloaded again; a file that is not the announced one is
// refused once and not downloaded again.
TEST_F(Atualizacao, TrabalhadorBaixaConfereEDesempacota) {
    const TRaizVersoes raiz = Raiz();
    Publicar(3, false);
    TGanchosAtualizacao::RegistrarVersao({true, false, 3, 1}, BD());
    TMarcaLog marca;
    TGanchosAtualizacao::ValidarAtualizacao(BD());
    EXPECT_FALSE(TThrdBaixarVersao::Iniciar()); // one at a time
    ASSERT_TRUE(TThrdBaixarVersao::EsperarTerminar(30000));
    ASSERT_TRUE(TObjTemAtualizacao::Pronta()) << marca.Mensagens().join('\n').toStdString();
    EXPECT_EQ(TObjTemAtualizacao::Pronta()->codigo, 3);
    EXPECT_TRUE(raiz.Instalada(3));
    EXPECT_EQ(raiz.CodigoAtual(), 1);
    const auto registro = TObjAtualizacao::LerRegistro(BD());
    ASSERT_TRUE(registro && registro->temDownload);
    EXPECT_EQ(registro->caminhoArquivo, Pasta() + "Upgrade/V3_ambiqa-3.tar.gz");
    EXPECT_EQ(marca.Com("TObjAtividadeExec.Registrar [21;3;").size(), 1); // taDownloadIniciado

    // Ready: the next run starts nothing. After a restart the file is checked, not downloaded.
    TGanchosAtualizacao::ValidarAtualizacao(BD());
    EXPECT_FALSE(TThrdBaixarVersao::Rodando());
    TObjTemAtualizacao::Limpar();
    TGanchosAtualizacao::ValidarAtualizacao(BD());
    ASSERT_TRUE(TThrdBaixarVersao::EsperarTerminar(30000));
    EXPECT_TRUE(TObjTemAtualizacao::Pronta());
    EXPECT_EQ(marca.Com("TObjAtividadeExec.Registrar [21;3;").size(), 1);

    // A version whose file does not match: refused once, not fetched again.
    Publicar(4, true, QJsonObject{{"hashErrado", true}});
    TGanchosAtualizacao::RegistrarVersao({true, true, 4, 1}, BD());
    EXPECT_FALSE(TObjTemAtualizacao::Pronta());
    for (int vez = 0; vez < 2; ++vez) {
        TGanchosAtualizacao::ValidarAtualizacao(BD());
        ASSERT_TRUE(TThrdBaixarVersao::EsperarTerminar(30000));
    }
    EXPECT_FALSE(TObjTemAtualizacao::Pronta());
    EXPECT_EQ(marca.Com("TThrdBaixarVersao.Execute => Pacote recusado").size(), 1);
    EXPECT_EQ(marca.Com("TObjAtividadeExec.Registrar [21;4;").size(), 1);
    EXPECT_FALSE(raiz.Instalada(4));
    EXPECT_FALSE(QFileInfo::exists(Pasta() + "Upgrade/V4_ambiqa-4.tar.gz"));
}

// A version cut halfway is resumed by the next check (only the rest crosses the network), and a
// storage refusing the signature is cured by a fresh one from the installer's container.
TEST_F(Atualizacao, DownloadCortadoRetomadoEAssinaturaRenovada) {
    const TRaizVersoes raiz = Raiz();
    Publicar(3, false);
    const qint64 tamanho = QFileInfo(Pacote(3)).size();
    TGanchosAtualizacao::RegistrarVersao({true, false, 3, 1}, BD());
    api.Servico().Falha({{"padrao", "^/blob/"}, {"tipo", "corte"}, {"bytes", tamanho / 2}, {"vezes", 1}});
    TGanchosAtualizacao::ValidarAtualizacao(BD());
    ASSERT_TRUE(TThrdBaixarVersao::EsperarTerminar(30000));
    EXPECT_FALSE(TObjTemAtualizacao::Pronta());
    const QFileInfoList pedacos =
        QDir(Pasta() + "Upgrade/.baixando").entryInfoList(QDir::Files | QDir::Hidden);
    ASSERT_EQ(pedacos.size(), 1);
    const qint64 pedaco = pedacos[0].size();
    EXPECT_GT(pedaco, 0);

    api.Servico().Falha(
        {{"padrao", "^/blob/"}, {"tipo", "status"}, {"status", 403}, {"corpoTexto", ""}, {"vezes", 1}});
    api.Servico().Trafego(true);
    TMarcaLog marca;
    TGanchosAtualizacao::ValidarAtualizacao(BD());
    ASSERT_TRUE(TThrdBaixarVersao::EsperarTerminar(30000));
    ASSERT_TRUE(TObjTemAtualizacao::Pronta()) << marca.Mensagens().join('\n').toStdString();
    EXPECT_TRUE(raiz.Instalada(3));
    const auto trafego = api.Servico().Trafego();
    EXPECT_EQ(trafego.Bytes(QStringLiteral("/blob/")), tamanho - pedaco);
    EXPECT_EQ(trafego.Requisicoes(QStringLiteral("/api/v1/ca/sas/upgrade/")), 2);
    EXPECT_FALSE(QDir(Pasta() + "Upgrade/.baixando").exists());
}

} // namespace
