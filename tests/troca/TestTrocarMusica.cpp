// Song change on line and off line, and the batch of pending changes, against the stand-in service.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QThread>

#include "ApiTeste.h"
#include "CatalogoMusicaTeste.h"
#include "TEnvioTrocaMusica.h"
#include "TObjTocarMusica.h"
#include "TObjTrocarMusica.h"
#include "TRequisicaoRest.h"

namespace {

// The service's player with a local catalogue: track 1 in compilation 10, track 2 in 10 and 11.
class TrocarMusica : public ::testing::Test {
protected:
    TrocarMusica() : catalogo(api.BD(), api.CodigoPlayer()) {
        catalogo.Coletanea(10);
        catalogo.Coletanea(11);
        catalogo.Musica(1, {10});
        catalogo.Musica(2, {10, 11});
    }

    void FicarOffLine() {
        InstalarSessaoCompartilhada(std::make_shared<TObjSessao>(TObjSessao::DadosDoEstado(
            TSessaoEnum::ssOffLineComToken, api.CodigoPlayer(), 1, api.Player().login)));
    }
    void FicarOnLine() {
        InstalarSessaoCompartilhada(std::make_shared<TObjSessao>(TObjSessao::DadosDoEstado(
            TSessaoEnum::ssOnlineTokenValido, api.CodigoPlayer(), 1, api.Player().login)));
    }
    // (flag, available) of a track.
    std::pair<int, int> Estado(int musica) {
        const auto t = api.BD().ObterMMTable(
            TFDQuery("select id_trocar_musica, id_disponivel from tb_musica where cd_musica = :m")
                .Param("m", musica));
        return {t->Valor(0, "id_trocar_musica").AsInteger(), t->Valor(0, "id_disponivel").AsInteger()};
    }
    // The (track, compilation) pairs the service received, in order.
    std::vector<std::pair<int, int>> Trocas() {
        std::vector<std::pair<int, int>> r;
        for (const QJsonValue& v : api.Relatorio().value("trocas").toArray())
            r.emplace_back(v["cd_musica"].toInt(), v["cd_coletanea"].toInt());
        return r;
    }
    // (kind, codes) of the activities asked for.
    std::vector<std::pair<TTipoAtividade, std::vector<int>>> Atividades() {
        std::vector<std::pair<TTipoAtividade, std::vector<int>>> r;
        for (const TPedidoAtividade& p : atividades.Pedidos())
            r.emplace_back(p.tipo, p.codigos);
        return r;
    }
    bool Esperar(const std::function<bool()>& condicao) {
        QDeadlineTimer prazo(30000);
        while (!condicao() && !prazo.hasExpired())
            QThread::msleep(20);
        return condicao();
    }

    TApiTeste api;
    TCatalogoMusicaTeste catalogo;
    TAtividadesGravadas atividades;
    TLogLigado silencio{false, false};
};

using TAtiv = std::vector<std::pair<TTipoAtividade, std::vector<int>>>;
constexpr auto taPedida = TTipoAtividade::taSolicitadaTrocaMusica;
constexpr auto taTrocada = TTipoAtividade::taMusicaTrocada;

TEST_F(TrocarMusica, OffLineFicaPendenteEOLoteEnvia) {
    TEnvioTrocaMusica envio;
    FicarOffLine();
    TObjTrocarMusica::TrocarMusica(1, 10, api.BD());
    EXPECT_EQ(Estado(1), std::make_pair(1, 0));
    EXPECT_EQ(Atividades(), (TAtiv{{taPedida, {10, 1}}}));
    EXPECT_TRUE(envio.AguardarEnvios(30000));
    EXPECT_TRUE(Trocas().empty());

    // The next synchronization's batch.
    FicarOnLine();
    atividades.Limpar();
    TObjTrocarMusica::TrocarMusicaLoteBD(api.BD());
    EXPECT_EQ(Trocas(), (std::vector<std::pair<int, int>>{{1, 10}}));
    EXPECT_EQ(Estado(1), std::make_pair(0, 0));
    EXPECT_EQ(Atividades(), (TAtiv{{taTrocada, {10, 1}}}));
    // Nothing pending: nothing sent.
    TObjTrocarMusica::TrocarMusicaLoteBD(api.BD());
    EXPECT_EQ(Trocas().size(), 1u);
}

TEST_F(TrocarMusica, DuasColetaneasDuasRequisicoesEOFlagSoSaiComAUltima) {
    FicarOffLine();
    TObjTrocarMusica::TrocarMusica(2, 11, api.BD());
    TObjTrocarMusica::TrocarMusica(1, 10, api.BD());
    FicarOnLine();
    atividades.Limpar();
    // Track 1 goes, then the second pair of track 2 fails: its first pair went, its flag stays.
    api.Servico().Falha(
        {{"padrao", "musica/trocar/2/11$"}, {"tipo", "status"}, {"status", 500}, {"vezes", 1}});
    EXPECT_THROW(TObjTrocarMusica::TrocarMusicaLoteBD(api.BD()), ERESTException);
    EXPECT_EQ(Trocas(), (std::vector<std::pair<int, int>>{{1, 10}, {2, 10}}));
    EXPECT_EQ(Estado(1).first, 0);
    EXPECT_EQ(Estado(2).first, 1);
    EXPECT_EQ(Atividades(), (TAtiv{{taTrocada, {10, 1}}, {taTrocada, {10, 2}}}));

    // A later batch sends every pair of the track again.
    TObjTrocarMusica::TrocarMusicaLoteBD(api.BD());
    EXPECT_EQ(Trocas(), (std::vector<std::pair<int, int>>{{1, 10}, {2, 10}, {2, 10}, {2, 11}}));
    EXPECT_EQ(Estado(1).first, 0);
    EXPECT_EQ(Estado(2).first, 0);
}

TEST_F(TrocarMusica, OnLineEnviaNaThreadSemPrenderQuemPediu) {
    TEnvioTrocaMusica envio;
    FicarOnLine();
    TObjTocarMusica musica(10, 1, 0, 0, 0, "", "", "", "", "", "");
    TObjTrocarMusica::TrocarMusica(&musica, api.BD());
    ASSERT_TRUE(envio.AguardarEnvios(30000));
    EXPECT_EQ(Trocas(), (std::vector<std::pair<int, int>>{{1, 10}}));
    EXPECT_EQ(Estado(1), std::make_pair(0, 0));
    EXPECT_TRUE(Esperar([&] { return atividades.Contar(taTrocada) == 1; }));
    EXPECT_EQ(Atividades(), (TAtiv{{taPedida, {10, 1}}, {taTrocada, {10, 1}}}));

    // A failing request leaves the flag for the batch.
    api.Servico().Falha(
        {{"padrao", "musica/trocar/1/10$"}, {"tipo", "status"}, {"status", 500}, {"vezes", 1}});
    TMarcaLog log;
    TObjTrocarMusica::TrocarMusica(1, 10, api.BD());
    ASSERT_TRUE(envio.AguardarEnvios(30000));
    EXPECT_EQ(Estado(1).first, 1);
    EXPECT_TRUE(log.Tem("ERRO => TThrdTrocarMusica.Execute => 1 => 10 => ERESTException"))
        << log.Mensagens().join('\n').toStdString();

    // A slow service: the call returns while the service still holds the request (were it sent
    // here, the flag would already be cleared). The sender's end aborts it; the flag stays.
    api.Servico().Falha(
        {{"padrao", "musica/trocar/2/10$"}, {"tipo", "atraso"}, {"atrasoMs", 20000}, {"vezes", 1}});
    TObjTrocarMusica::TrocarMusica(2, 10, api.BD());
    EXPECT_EQ(Estado(2), std::make_pair(1, 0));
}

TEST_F(TrocarMusica, AoEncerrarARequisicaoEmCursoEAbortadaEOFlagFica) {
    FicarOnLine();
    api.Servico().Falha({{"padrao", "musica/trocar/"}, {"tipo", "atraso"}, {"atrasoMs", 60000}});
    {
        TEnvioTrocaMusica envio;
        TObjTrocarMusica::TrocarMusica(1, 10, api.BD());
        TObjTrocarMusica::TrocarMusica(2, 10, api.BD());
    } // ends with both still waiting for the service
    EXPECT_EQ(Estado(1).first, 1);
    EXPECT_EQ(Estado(2).first, 1);
    EXPECT_EQ(atividades.Contar(taTrocada), 0);
    // Without a sender an on-line change waits for the batch too.
    api.Servico().LimparFalhas();
    catalogo.Musica(3, {10});
    TObjTrocarMusica::TrocarMusica(3, 10, api.BD());
    EXPECT_EQ(Estado(3).first, 1);
    TObjTrocarMusica::TrocarMusica(nullptr, api.BD());
    EXPECT_EQ(atividades.Contar(taPedida), 3);
}

} // namespace
