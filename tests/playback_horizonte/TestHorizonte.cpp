// The offline horizon: what the schedules of the next 7 days can play from the files on disk.
#include <gtest/gtest.h>

#include <QJsonArray>

#include "BancoTeste.h"
#include "CatalogoBench.h"
#include "CatalogoMusicaTeste.h"
#include "FusoTeste.h"
#include "MarcaLog.h"
#include "TObjHorizonte.h"
#include "TRelogio.h"

namespace {

const QDateTime constSegunda(QDate(2024, 6, 3), QTime(10, 0)); // a Monday

const TObjHorizonte::THora* Hora(const TObjHorizonte::TResultado& r, const QDateTime& inicio) {
    for (const auto& h : r.horas)
        if (h.inicio == inicio)
            return &h;
    return nullptr;
}

// Player 1 with the default schedule switched off, so that each case says what is in force.
struct TCenario {
    TCenario() { Executar("update tb_agendamento_musica set id_status = 0 where cd_agendamento = 1"); }
    void Executar(const QString& sql) { banco.BD().ExecutarSql(TFDQuery(sql)); }
    // Tracks primeira.. of a compilation, 3 minutes long each by their size; the first
    // 'disponiveis' of them on disk.
    void Faixas(int coletanea, int primeira, int quantidade, int disponiveis) {
        cat.Coletanea(coletanea);
        for (int m = primeira; m < primeira + quantidade; ++m)
            cat.Musica(m, {coletanea}, m - primeira < disponiveis);
        Executar(QStringLiteral("update tb_musica set vl_tamanho = %1 where id_disponivel = 1")
                     .arg(180 * TObjHorizonte::constBytesPorSegundo));
    }
    TObjHorizonte::TResultado Calcular(const QDateTime& agora = constSegunda) {
        return TObjHorizonte::Calcular(banco.BD(), 1, agora);
    }

    TBancoTeste banco{1};
    TCatalogoMusicaTeste cat{banco.BD(), 1};
};

class Horizonte : public ::testing::Test, public TCenario {};

TEST(HorizonteCatalogo, CatalogoCheioMetadeFaltandoTudoFaltando) {
    struct TCaso {
        const char* nome;
        int disponiveis;
        int horasSemMusica;
    };
    // Every day 08:00 to 18:00: from Monday 10:00, 8 + 6 x 10 + 2 hours of music meant.
    for (const TCaso& c :
         {TCaso{"todos os arquivos", 6, 0}, TCaso{"metade faltando", 3, 0}, TCaso{"todos faltando", 0, 70}}) {
        SCOPED_TRACE(c.nome);
        TCenario x;
        x.Faixas(10, 1, 6, c.disponiveis);
        x.cat.Agendamento(2, {10}, {{8, "08:00:00", "18:00:00"}});
        // Two downloads of music still queued (one of them twice), one done.
        for (auto [sinc, chave, concluido] :
             {std::tuple{1, 5, 0}, std::tuple{2, 5, 0}, std::tuple{3, 6, 0}, std::tuple{4, 1, 1}}) {
            TFDQuery q(
                "insert into tb_download_sinc (cd_player, cd_tipo_download, cd_sincronizacao, "
                "cd_tipo_operacao, cd_chave, nm_arquivo_relativo, qt_tentantivas, id_erro, id_concluido) "
                "values (1, 1, :s, 1, :c, 'x', 0, 0, :f)");
            q.Param("s", sinc).Param("c", chave).Param("f", concluido);
            x.banco.BD().ExecutarSql(q);
        }

        const auto r = x.Calcular();
        EXPECT_EQ(r.horas.size(), 168u);
        EXPECT_EQ(r.faixasDisponiveisAgora, c.disponiveis);
        EXPECT_EQ(r.segundosAteRepetirAgora, 180 * c.disponiveis);
        EXPECT_EQ(r.HorasSemMusica().size(), c.horasSemMusica);
        EXPECT_EQ(r.musicasFaltando, 6 - c.disponiveis);
        EXPECT_EQ(r.musicasNaFila, 2);
        const auto* noite = Hora(r, QDateTime(QDate(2024, 6, 4), QTime(18, 0)));
        ASSERT_NE(noite, nullptr);
        EXPECT_FALSE(noite->comAgendamento); // "until 18:00" does not reach into the 18:00 hour
        EXPECT_FALSE(noite->semMusica);

        const QJsonObject j = TObjHorizonte::Json(r)[QStringLiteral("horizonte")].toObject();
        EXPECT_EQ(j[QStringLiteral("faixasDisponiveis")].toInt(), c.disponiveis);
        EXPECT_EQ(j[QStringLiteral("horasSemMusica")].toArray().size(), c.horasSemMusica);
        const QJsonArray dias = j[QStringLiteral("dias")].toArray();
        ASSERT_EQ(dias.size(), 8);
        const QJsonArray segunda = dias[0].toObject()[QStringLiteral("faixas")].toArray();
        EXPECT_TRUE(segunda[9].isNull()); // before the horizon begins
        EXPECT_EQ(segunda[10].toInt(), c.disponiveis);
        EXPECT_EQ(segunda[20].toInt(), -1);
        const QStringList linhas = TObjHorizonte::Tabela(r).split('\n');
        ASSERT_EQ(linhas.size(), 2 + 8);
        EXPECT_EQ(linhas[3].mid(11, 24),
                  c.disponiveis ? "........##########......" : "........!!!!!!!!!!......")
            << linhas.join('\n').toStdString();
    }
}

TEST(HorizonteCatalogo, SabadoDas22As2ComColetaneaVaziaEArAdiante) {
    // A window past midnight: the player never puts it in force, so it is silent with or without
    // tracks; the horizon says so either way.
    for (bool comFaixas : {false, true}) {
        SCOPED_TRACE(comFaixas);
        TCenario x;
        x.Faixas(10, 1, 1, 1);
        x.Faixas(20, 2, comFaixas ? 1 : 0, 1);
        x.cat.Agendamento(2, {10}, {{1, "08:00:00", "18:00:00"}});
        x.cat.Agendamento(3, {20}, {{6, "22:00:00", "02:00:00"}});
        const auto r = x.Calcular();
        EXPECT_EQ(r.HorasSemMusica(), (QStringList{"2024-06-08T22:00", "2024-06-08T23:00", "2024-06-09T00:00",
                                                   "2024-06-09T01:00"}));
        EXPECT_EQ(r.faixasDisponiveisAgora, 1);
    }
}

TEST_F(Horizonte, SemanaComMudancaDeHora) {
    struct TCaso {
        const char* nome;
        QDateTime agora;
        QString horaMudada;
        int vezes; // how often that wall hour is listed
        size_t horas;
    };
    TFusoTeste fuso("CET-1CEST,M3.5.0/2,M10.5.0/3");
    Faixas(10, 1, 2, 0); // nothing on disk: every hour meant is dead air
    cat.Agendamento(2, {10}, {{8, "00:00:00", "23:59:59"}});
    for (const TCaso& c :
         {TCaso{"adiantado", QDateTime(QDate(2024, 3, 28), QTime(10, 0)), "2024-03-31T02:00", 0, 167},
          TCaso{"atrasado", QDateTime(QDate(2024, 10, 24), QTime(10, 0)), "2024-10-27T02:00", 1, 168}}) {
        SCOPED_TRACE(c.nome);
        const auto r = Calcular(c.agora);
        const QStringList mudas = r.HorasSemMusica();
        EXPECT_EQ(r.horas.size(), c.horas);
        EXPECT_EQ(size_t(mudas.size()), c.horas);
        EXPECT_EQ(mudas.count(c.horaMudada), c.vezes);
        EXPECT_EQ(mudas.count(c.horaMudada.left(11) + "01:00"), 1);
        EXPECT_EQ(mudas.count(c.horaMudada.left(11) + "03:00"), 1);
    }
}

TEST_F(Horizonte, AgendamentosSobrepostosContamCadaFaixaUmaVez) {
    Faixas(10, 1, 4, 4);
    Faixas(11, 5, 2, 2); // with 3 and 4 below: tracks 3..6, of which 3 and 4 are in both
    cat.Membro(3, 11);
    cat.Membro(4, 11);
    cat.Agendamento(2, {10}, {{8, "08:00:00", "14:00:00"}});
    cat.Agendamento(3, {11}, {{8, "12:00:00", "18:00:00"}});
    const auto r = Calcular();
    for (auto [hora, faixas] : {std::pair{9, 4}, std::pair{12, 6}, std::pair{13, 6}, std::pair{15, 4}}) {
        const auto* h = Hora(r, QDateTime(QDate(2024, 6, 4), QTime(hora, 0)));
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->faixas, faixas) << hora;
    }
    EXPECT_EQ(r.faixasDisponiveisSemana, 6);
    EXPECT_TRUE(r.HorasSemMusica().isEmpty());
}

TEST_F(Horizonte, AgendamentoIlegivelSilenciaTudoELogaSoQuandoPiora) {
    Faixas(10, 1, 3, 3);
    cat.Agendamento(2, {10}, {{8, "08:00:00", "18:00:00"}});
    TRelogio::Definir(constSegunda);
    TObjHorizonte horizonte;
    TMarcaLog log;
    EXPECT_FALSE(horizonte.Atualizar(banco.BD()));
    // "Every day" and Monday in one schedule: the player cannot load its schedules at all.
    cat.Agendamento(4, {10}, {{1, "06:00:00", "07:00:00"}, {8, "20:00:00", "21:00:00"}});
    EXPECT_TRUE(horizonte.Atualizar(banco.BD()));
    const auto& r = *horizonte.Ultimo();
    EXPECT_EQ(r.agendamentosInvalidos, std::vector<int>{4});
    EXPECT_EQ(r.faixasDisponiveisAgora, 0);
    EXPECT_EQ(r.HorasSemMusica().size(), 70);
    EXPECT_FALSE(horizonte.Atualizar(banco.BD())); // the same: not again
    EXPECT_EQ(log.Com("TObjHorizonte.Atualizar => Horizonte piorou").size(), 1);
    Executar("delete from tb_agendamento_musica_dia where cd_agendamento = 4");
    EXPECT_FALSE(horizonte.Atualizar(banco.BD()));
    EXPECT_TRUE(horizonte.Ultimo()->HorasSemMusica().isEmpty());
    Executar("update tb_musica set id_disponivel = 0"); // every file gone
    EXPECT_TRUE(horizonte.Atualizar(banco.BD()));
    TRelogio::Liberar();
}

TEST(HorizonteGrande, VinteMilFaixas) {
    TBancoTeste banco(constPlayer);
    SemearCatalogoBench(banco.BD(), 20000);
    const auto r = TObjHorizonte::Calcular(banco.BD(), constPlayer, constSegunda);
    EXPECT_EQ(r.faixasDisponiveisAgora, 20000);
    EXPECT_EQ(r.faixasDisponiveisSemana, 20000);
    EXPECT_TRUE(r.HorasSemMusica().isEmpty());
    // At 22:00 the default schedule (and compilation 40 with it) is out of force.
    const auto* noite = Hora(r, QDateTime(QDate(2024, 6, 3), QTime(22, 0)));
    ASSERT_NE(noite, nullptr);
    EXPECT_EQ(noite->faixas, 15000);
}

} // namespace
