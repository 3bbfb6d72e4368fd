/*
 * Tests that pulling spot schedules from the service makes the local tables match it, and how that
 * pull handles counters and bad answers. The fixture fixes the program clock, creates schedules
 * through the service's admin calls, and prints both the service's linked list and the local rows
 * in one line format through Linha, so a test can compare the two as plain strings. Contadores
 * reads the stored next-spot time and played-song count of one schedule. Responder scripts the
 * next list answer, which lets a test feed crafted JSON into TObjAgendSpotSinc::Sincronizar. Each
 * test calls Sincronizar and then checks rows, counters, log lines or the absence of writes.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include "ApiTeste.h"
#include "CatalogoSpotTeste.h"
#include "EscritaBDTeste.h"
#include "MarcaLog.h"
#include "TObjAgendSpotExec.h"
#include "TObjAgendSpotSinc.h"
#include "TRelogio.h"

namespace {

// Parses "yyyy-MM-dd hh:mm:ss" as given; text in any other form yields an invalid QDateTime.
QDateTime Local(const char* texto) {
    return QDateTime::fromString(QString::fromLatin1(texto), "yyyy-MM-dd hh:mm:ss");
}

// Sets the program clock while it lives and releases it in its destructor, so a fixed time never
// leaks past the fixture; Definir moves the clock during a test.
class TRelogioFixo {
public:
    explicit TRelogioFixo(const char* instante) { TRelogio::Definir(Local(instante)); }
    ~TRelogioFixo() { TRelogio::Liberar(); }
    void Definir(const char* instante) { TRelogio::Definir(Local(instante)); }
};

// Seven-character mask, Monday first, '1' where the flag is true; a missing member reads as false.
// For example, every day but idDomingo gives "1111110".
QString DiasJson(const QJsonObject& o) {
    QString r;
    for (const char* d : {"idSegunda", "idTerca", "idQuarta", "idQuinta", "idSexta", "idSabado", "idDomingo"})
        r += o[d].toBool() ? '1' : '0';
    return r;
}

class AgendSpotSinc : public ::testing::Test {
protected:
    // Declared first, so members are built in this order: the clock is fixed before the api exists
    // and released only after it is gone.
    TRelogioFixo relogio{"2024-05-15 10:10:00"}; // a Wednesday
    TApiTeste api;
    // A reference into api, valid only because api is declared above it and outlives every use.
    TBDConexao& bd = api.BD();

    // Links the new schedule to the test player unless vincular is false, and returns the code the
    // admin call reports.
    qint64 Criar(QJsonObject a, bool vincular = true) {
        if (vincular)
            a["players"] = QJsonArray{api.Player().cdPlayer};
        return api.Servico().Admin("criar-agendamento-spot", a)["cdAgendamento"].toInteger();
    }
    // Logs in again on every call and returns the service's linked-schedule list as a JSON array.
    QJsonArray ListaServico() {
        return api.Servico()
            .Api("GET", "v1/sp/agendamento/vinculados", api.Servico().Login("loja", "segredo").acesso)
            .Array();
    }
    // One line per schedule: "code name description type frequency interval spots base-hour
    // days status {range start-end ...}".
    static QString Linha(int codigo, const QString& nome, const QString& descricao, int tipo, int frequencia,
                         int intervalo, int spots, bool aplicar, const QString& hora, const QString& dias,
                         bool status, const QStringList& intervalos) {
        // %8 and %9 sit side by side, so "@" is glued to the base hour when it applies, and an
        // empty description or hour prints as "-". For example, a type 1 schedule with frequency
        // 2, interval 3, no spots, no hour, no Sunday, active and with no ranges prints "<code>
        // Avisos - 1 2 3 0 - 1111110 1 {}".
        return QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8%9 %10 %11 {%12}")
            .arg(codigo)
            .arg(nome, descricao.isEmpty() ? "-" : descricao)
            .arg(tipo)
            .arg(frequencia)
            .arg(intervalo)
            .arg(spots)
            .arg(aplicar ? "@" : "", hora.isEmpty() ? "-" : hora, dias, status ? "1" : "0",
                 intervalos.join(' '));
    }
    // Service side of the comparison: the 'T' in each ISO date becomes a space so the dates match
    // the text read from the local database.
    QString Servico() {
        QStringList r;
        for (const QJsonValue& v : ListaServico()) {
            const QJsonObject o = v.toObject();
            QStringList intervalos;
            for (const QJsonValue& d : o["spAgendamentoDias"].toArray())
                intervalos << QStringLiteral("%1:%2/%3")
                                  .arg(d["cdIntervalo"].toInt())
                                  .arg(d["dtInicio"].toString().replace('T', ' '),
                                       d["dtFinal"].toString().replace('T', ' '));
            r << Linha(o["cdAgendamento"].toInt(), o["nmAgendamento"].toString(),
                       o["dcAgendamento"].toString(), o["cdTipoAgendamento"].toInt(),
                       o["cdFrequencia"].toInt(), o["vlIntervalo"].toInt(), o["qtSpotsVinculados"].toInt(),
                       o["idAplicarHorabase"].toBool(), o["hrBase"].toString(), DiasJson(o),
                       o["idStatus"].toBool(), intervalos);
        }
        return r.join('\n');
    }
    // The filter is pasted into the SQL as is; the default "1 = 1" takes every row. Rows are
    // ordered by code and ranges by cd_intervalo, so the output only matches Servico when the
    // service lists in the same order.
    QString Locais(const QString& filtro = "1 = 1") {
        const auto t = bd.ObterMMTable(
            TFDQuery("select * from tb_agendamento_spot where " + filtro + " order by cd_agendamento"));
        QStringList r;
        for (const TBDLinha& l : *t) {
            const int codigo = l["cd_agendamento"].AsInteger();
            const auto dias = bd.ObterMMTable(
                TFDQuery("select cd_intervalo, dt_inicio, dt_final from tb_agendamento_spot_dia where "
                         "cd_agendamento = :a order by cd_intervalo")
                    .Param("a", codigo));
            QStringList intervalos;
            for (const TBDLinha& d : *dias)
                intervalos
                    << QStringLiteral("%1:%2/%3").arg(d[0].AsString(), d[1].AsString(), d[2].AsString());
            QString semana;
            for (const char* d :
                 {"id_segunda", "id_terca", "id_quarta", "id_quinta", "id_sexta", "id_sabado", "id_domingo"})
                semana += l[d].AsBoolean() ? '1' : '0';
            r << Linha(codigo, l["nm_agendamento"].AsString(), l["dc_agendamento"].AsString(),
                       l["cd_tipo_agendamento"].AsInteger(), l["cd_frequencia"].AsInteger(),
                       l["vl_intervalo"].AsInteger(), l["qt_spots"].AsInteger(),
                       l["id_aplicar_horabase"].AsBoolean(), l["hr_base"].AsString(), semana,
                       l["id_status"].AsBoolean(), intervalos);
        }
        return r.join('\n');
    }
    // "next-spot songs" as stored.
    QString Contadores(qint64 codigo) {
        // substr keeps the first 19 characters (date and seconds), and each null becomes "-", so
        // "- 0" means no next-spot time and zero songs.
        return bd
            .ObterValor(TFDQuery("select coalesce(substr(dt_proximo_spot, 1, 19), '-') || ' ' || "
                                 "coalesce(qt_musicas_tocadas, '-') from tb_agendamento_spot where "
                                 "cd_agendamento = :a")
                            .Param("a", codigo))
            .AsString();
    }
    // Makes the service answer the linked-list path with status 200 and the given list as compact
    // JSON text, with "vezes" set to 1.
    void Responder(const QJsonArray& lista) {
        api.Servico().Falha(
            {{"padrao", "v1/sp/agendamento/vinculados"},
             {"tipo", "status"},
             {"status", 200},
             {"corpoTexto", QString::fromUtf8(QJsonDocument(lista).toJson(QJsonDocument::Compact))},
             {"vezes", 1}});
    }
};

TEST_F(AgendSpotSinc, UmaPuxadaIgualaOServico) {
    const qint64 a = Criar(
        {{"nome", "Ofertas"},
         {"descricao", "Meia hora, na grade das 8"},
         {"tipo", 2},
         {"frequencia", 1},
         {"intervalo", 30},
         {"hrBase", "08:00:00"},
         {"aplicarHoraBase", true},
         {"intervalos",
          QJsonArray{QJsonObject{{"dtInicio", "2024-05-01T00:00:00"}, {"dtFinal", "2024-05-31T23:59:59"}},
                     QJsonObject{{"dtInicio", "2024-07-01T08:00:00"}, {"dtFinal", "2024-07-02T08:00:00"}}}}});
    // Not linked to our player, so its code is skipped in the list and the local codes are not
    // contiguous.
    Criar({{"nome", "De outro player"}, {"frequencia", 2}, {"intervalo", 2}}, false); // a gap in our codes
    const qint64 b = Criar({{"nome", "Avisos"}, {"frequencia", 2}, {"intervalo", 3}, {"idDomingo", false}});
    const qint64 c = Criar({{"nome", "Parado"}, {"frequencia", 1}, {"intervalo", 15}, {"idStatus", false}});

    TObjAgendSpotSinc::Sincronizar(bd);
    EXPECT_EQ(Locais(), Servico());
    // The base hour applies: on the grid 08:00 + n·30 min, the first point after 10:10 is 10:30.
    EXPECT_EQ(Contadores(a), "2024-05-15 10:30:00 0"); // the grid of 08:00
    // Frequency 2 keeps no next-spot time, only the song count.
    EXPECT_EQ(Contadores(b), "- 0");
    // No base hour: 10:10 + 15 min gives 10:25, even though this schedule is inactive.
    EXPECT_EQ(Contadores(c), "2024-05-15 10:25:00 0");
    // idDomingo false shows up as the last '0' of the day mask.
    EXPECT_TRUE(Locais().contains(QStringLiteral("%1 Avisos - 1 2 3 0 - 1111110 1 {}").arg(b)));

    // Renamed, another interval, one range less; then unlinked; then an empty list.
    api.Servico().Admin("alterar-agendamento-spot",
                        {{"cdAgendamento", a},
                         {"nome", "Ofertas da semana"},
                         {"intervalo", 20},
                         {"intervalos", QJsonArray{QJsonObject{{"dtInicio", "2024-05-10T00:00:00"},
                                                               {"dtFinal", "2024-05-20T00:00:00"}}}}});
    // On the grid 08:00 + n·20 min, the first point after 10:31 is 10:40, as the next check
    // expects.
    relogio.Definir("2024-05-15 10:31:00");
    TObjAgendSpotSinc::Sincronizar(bd);
    EXPECT_EQ(Locais(), Servico());
    EXPECT_EQ(Contadores(a), "2024-05-15 10:40:00 0");
    // The edit replaced both date ranges with one, and the sync left exactly that one row.
    EXPECT_EQ(bd.ObterValor(TFDQuery("select count(*) from tb_agendamento_spot_dia")).AsInteger(), 1);

    api.Servico().Admin("vincular-agendamento-spot",
                        {{"cdPlayer", api.Player().cdPlayer}, {"cdAgendamento", b}, {"vincular", false}});
    TObjAgendSpotSinc::Sincronizar(bd);
    // Once unlinked, b no longer comes from the service but keeps its local row, now with status
    // 0.
    EXPECT_EQ(Locais(QStringLiteral("cd_agendamento <> %1").arg(b)), Servico());
    EXPECT_TRUE(Locais().contains(QStringLiteral("%1 Avisos - 1 2 3 0 - 1111110 0 {}").arg(b)));

    for (qint64 codigo : {a, c})
        api.Servico().Admin(
            "vincular-agendamento-spot",
            {{"cdPlayer", api.Player().cdPlayer}, {"cdAgendamento", codigo}, {"vincular", false}});
    // With every schedule unlinked the service list is empty, and the sync must leave the local
    // rows exactly as they were.
    const QString antes = Locais();
    TObjAgendSpotSinc::Sincronizar(bd);
    EXPECT_EQ(Locais(), antes);
}

// The counters start afresh at each synchronization; the controller, which read them before, takes
// the new ones up instead of writing its own over them.
TEST_F(AgendSpotSinc, ContadoresReiniciadosEOControladorNaoOsSobrescreve) {
    // One schedule counts songs (frequency 2) and the other counts minutes (frequency 1).
    const qint64 musicas = Criar({{"nome", "A cada 3"}, {"frequencia", 2}, {"intervalo", 3}});
    const qint64 minutos = Criar({{"nome", "A cada 30"}, {"frequencia", 1}, {"intervalo", 30}});
    // At 10:00 the minute schedule gets 10:30 as its next time.
    relogio.Definir("2024-05-15 10:00:00");
    TObjAgendSpotSinc::Sincronizar(bd);

    TObjAgendSpotExec controlador;
    controlador.Carregar(bd);
    controlador.IncrementarMusicaTocada(bd);
    controlador.IncrementarMusicaTocada(bd);
    EXPECT_EQ(Contadores(musicas), "- 2");
    EXPECT_EQ(Contadores(minutos), "2024-05-15 10:30:00 0");

    relogio.Definir("2024-05-15 10:35:00");
    {
        // A separate connection, so the reset runs outside the controller's connection.
        TBDConexao sinc; // the synchronization thread's connection
        TObjAgendSpotSinc::Sincronizar(sinc);
    }
    // The sync reset the song count to 0 and took 10:35 + 30 min = 11:05 as the next time.
    EXPECT_EQ(Contadores(musicas), "- 0");
    EXPECT_EQ(Contadores(minutos), "2024-05-15 11:05:00 0");

    relogio.Definir("2024-05-15 10:40:00");
    // The count goes from the reset value to 1, not from the controller's own 2 to 3.
    controlador.IncrementarMusicaTocada(bd); // the song after the reset
    EXPECT_EQ(Contadores(musicas), "- 1");
    // The controller still holds 10:30, so it plays a spot now; the next one stays the reset's.
    ASSERT_TRUE(controlador.SpotDisponivel(bd));
    ASSERT_EQ(controlador.ObjetoAgendamentoTocarSpot()->codAgendamento, minutos);
    controlador.MarcarSpotTocado(bd);
    // If the controller computed from the spot it just played, it would store 10:40 + 30 = 11:10;
    // 11:05 shows it kept the reset value.
    EXPECT_EQ(Contadores(minutos), "2024-05-15 11:05:00 0");
    EXPECT_EQ(controlador.ObjetoAgendamentoTocarSpot()->dtProximoSpot, Local("2024-05-15 11:05:00"));
    EXPECT_FALSE(controlador.SpotDisponivel(bd));

    // Recounted from the local spots after the spot list.
    TCatalogoSpotTeste spots(bd, api.CodigoPlayer());
    spots.InserirGrupo(10, int(minutos));
    spots.InserirSpot(100, 10);
    spots.InserirSpot(101, 10);
    TObjAgendSpot::AtualizarAgendamentoSpotSincCompleto(bd);
    EXPECT_EQ(bd.ObterValor(TFDQuery("select group_concat(qt_spots, ' ') from (select qt_spots from "
                                     "tb_agendamento_spot order by cd_agendamento)"))
                  .AsString(),
              "0 2");
}

TEST_F(AgendSpotSinc, RespostaRuim) {
    const qint64 a = Criar({{"nome", "A"}, {"frequencia", 1}, {"intervalo", 30}});
    const qint64 b = Criar({{"nome", "B"}, {"frequencia", 2}, {"intervalo", 3}});
    TObjAgendSpotSinc::Sincronizar(bd);
    const QString inicial = Locais();
    const QJsonArray boa = ListaServico();
    ASSERT_EQ(boa.size(), 2);
    // Copies the good list, renames A, and sets B's member to v; an undefined v removes the member
    // instead.
    auto comB = [&](const char* membro, const QJsonValue& v) {
        QJsonObject oa = boa[0].toObject(), ob = boa[1].toObject();
        oa["nmAgendamento"] = "A renomeado";
        if (v.isUndefined())
            ob.remove(membro);
        else
            ob[membro] = v;
        return QJsonArray{oa, ob};
    };

    // A schedule that cannot run is left out: its row stays as it was, the others are written.
    const struct {
        const char* nome;
        const char* membro;
        QJsonValue valor;
    } deixados[] = {
        {"tipo desconhecido", "cdTipoAgendamento", 3},
        {"frequência desconhecida", "cdFrequencia", 7},
        {"intervalo zero", "vlIntervalo", 0},
        {"intervalo negativo", "vlIntervalo", -5},
    };
    for (const auto& c : deixados) {
        SCOPED_TRACE(c.nome);
        // Puts A's old name back so that every case has to write the rename again to pass.
        bd.ExecutarSql(
            TFDQuery("update tb_agendamento_spot set nm_agendamento = 'A' where cd_agendamento = :a")
                .Param("a", a));
        TMarcaLog log;
        Responder(comB(c.membro, c.valor));
        TObjAgendSpotSinc::Sincronizar(bd);
        EXPECT_TRUE(log.Tem("TObjAgendSpotSinc.ObterRelacaoAgendamentosVinculadas => "));
        // B is the second row by code, so its line must equal the second line of the first sync.
        EXPECT_EQ(Locais(QStringLiteral("cd_agendamento = %1").arg(b)),
                  inicial.section('\n', 1, 1)); // B untouched, still active
        EXPECT_TRUE(Locais().startsWith(QStringLiteral("%1 A renomeado").arg(a)));
    }

    // A member missing or of the wrong kind: the field readers refuse the whole list, nothing written.
    const struct {
        const char* nome;
        const char* membro;
        QJsonValue valor;
    } recusados[] = {
        {"sem nome", "nmAgendamento", QJsonValue::Undefined},
        {"intervalo como texto", "vlIntervalo", "10"},
        {"sem intervalos de datas", "spAgendamentoDias", QJsonValue::Undefined},
        {"data ruim", "dtCriacao", "ontem"},
        {"status nulo", "idStatus", QJsonValue::Null},
        {"hora base fora da forma", "hrBase", "8h"},
        {"intervalo de datas sem código", "spAgendamentoDias",
         QJsonArray{QJsonObject{{"dtInicio", "2024-01-01T00:00:00"}}}},
    };
    const QString antes = Locais();
    for (const auto& c : recusados) {
        SCOPED_TRACE(c.nome);
        Responder(comB(c.membro, c.valor));
        // Records whether the database was written while it lives; checked after each throwing
        // sync.
        TMarcaEscrita marca;
        EXPECT_ANY_THROW(TObjAgendSpotSinc::Sincronizar(bd));
        EXPECT_FALSE(marca.Escreveu());
        EXPECT_EQ(Locais(), antes);
    }
}

} // namespace
