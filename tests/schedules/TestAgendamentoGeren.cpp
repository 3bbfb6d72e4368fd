/*
 * Tests for managing music schedules: the validation rules on insert and modify, how new codes are
 * chosen, which edits count as a change and trigger playlist regeneration, the JSON built for a
 * schedule, and how Inicializar rebuilds the default. The fixture opens a test database for player
 * 12 that already holds the default schedule with code 1, and swaps the playlist generator for a
 * counter that it restores in its destructor. Agendamento builds schedule objects in memory; Texto
 * reads a stored schedule back as one line, and the tests compare against that line.
 */
#include <functional>

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include "BancoTeste.h"
#include "EscritaBDTeste.h"
#include "TObjAgendamentoGeren.h"

namespace {

// The player code; it comes back as cdPlayer in the generated JSON.
constexpr int constPlayer = 12;

// Each (day, start, end) tuple becomes a day row carrying the same code; the compilation list is
// moved in as given.
std::unique_ptr<TObjAgendMusica> Agendamento(int codigo, const QString& nome, std::vector<int> coletaneas,
                                             std::vector<std::tuple<int, QTime, QTime>> dias,
                                             bool padrao = false, bool status = true) {
    auto lista = std::make_unique<TListaAgendMusicaDia>();
    for (const auto& [dia, inicio, fim] : dias)
        lista->push_back(std::make_unique<TObjAgendMusicaDia>(codigo, dia, inicio, fim));
    return std::make_unique<TObjAgendMusica>(
        codigo, nome, padrao, status, std::move(lista),
        std::make_unique<TObjAgendMusicaColetanea>(codigo, std::move(coletaneas)));
}

class AgendamentoGeren : public ::testing::Test {
protected:
    TBancoTeste banco{constPlayer}; // with the default schedule
    TBDConexao& bd = banco.BD();
    int regeneracoes = 0;
    // Installs a generator that only counts calls and keeps the one it replaced, which the
    // destructor puts back.
    TObjAgendamentoGeren::TGeradorPlaylist anterior =
        TObjAgendamentoGeren::DefinirGeradorPlaylist([this](TBDConexao&) { ++regeneracoes; });
    ~AgendamentoGeren() override { TObjAgendamentoGeren::DefinirGeradorPlaylist(anterior); }

    // "code name: [compilations] day start-end ..." of a stored schedule.
    QString Texto(int codigo) {
        // Compilations print in the order Obter returns them; the test below inserts {5,3} and
        // reads back [3,5].
        const auto a = TObjAgendamentoGeren::Obter(codigo, bd);
        QStringList partes{QStringLiteral("%1 %2:").arg(a->codAgendamento).arg(a->nmAgendamento)};
        QStringList cols;
        for (int c : a->AgendamentoColetanea()->ListaColetaneas())
            cols << QString::number(c);
        partes << "[" + cols.join(',') + "]";
        for (const auto& d : *a->ListaAgendamentoDia())
            partes << QStringLiteral("%1 %2-%3")
                          .arg(d->CodigoDiaSemana())
                          .arg(d->DataHorarioInicio().toString("hh:mm"),
                               d->DataHorarioFinal().toString("hh:mm"));
        return partes.join(' ');
    }
};

TEST_F(AgendamentoGeren, RegrasDaEdicao) {
    auto manha = Agendamento(0, "Manhã", {3}, {{1, QTime(8, 0), QTime(12, 0)}});
    // The default schedule already has code 1, so this one gets 2.
    ASSERT_EQ(TObjAgendamentoGeren::Inserir(*manha, false, bd), 2);

    // Every case must throw EAgendamentoException with this exact message; a case that returns
    // normally fails as "accepted". The upper-case "MANHÃ" checks that the name clash ignores
    // case.
    const struct {
        const char* nome;
        std::function<void()> operacao;
        QString mensagem;
    } casos[] = {
        {"nome em branco", [&] { TObjAgendamentoGeren::Inserir(*Agendamento(0, "  ", {}, {}), false, bd); },
         "Nome do Agendamento é obrigatório"},
        {"segundo padrão",
         [&] { TObjAgendamentoGeren::Inserir(*Agendamento(0, "Outro", {}, {}, true), false, bd); },
         "Só é permitido um único agendamento padrão"},
        {"inserir inativo",
         [&] { TObjAgendamentoGeren::Inserir(*Agendamento(0, "Outro", {}, {}, false, false), false, bd); },
         "Agendamento inativo não pode ser incluído"},
        {"nome repetido em outra caixa",
         [&] { TObjAgendamentoGeren::Inserir(*Agendamento(0, "MANHÃ", {}, {}), false, bd); },
         "Nome de Agendamento já existe"},
        {"modificar sem nome",
         [&] { TObjAgendamentoGeren::Modificar(*Agendamento(2, "", {}, {}), false, bd); },
         "Nome do Agendamento é obrigatório"},
        {"modificar inativo",
         [&] { TObjAgendamentoGeren::Modificar(*Agendamento(2, "Manhã", {}, {}, false, false), false, bd); },
         "Agendamento inativo não pode ser alterado"},
        {"modificar para nome de outro",
         [&] { TObjAgendamentoGeren::Modificar(*Agendamento(2, "agendamento padrão", {}, {}), false, bd); },
         "Nome de Agendamento já existe"},
        {"mudar o padrão",
         [&] { TObjAgendamentoGeren::Modificar(*Agendamento(2, "Manhã", {}, {}, true), false, bd); },
         "Não é permitido alterar o valor Padrão"},
        {"modificar inexistente",
         [&] { TObjAgendamentoGeren::Modificar(*Agendamento(99, "Nada", {}, {}), false, bd); },
         "Agendamento não encontrado: 99"},
    };
    TMarcaEscrita marca;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        try {
            c.operacao();
            ADD_FAILURE() << "accepted";
        } catch (const EAgendamentoException& e) {
            EXPECT_EQ(e.Message(), c.mensagem);
        }
    }
    // None of the rejected calls wrote anything, the stored schedule is unchanged, and the
    // generator never ran.
    EXPECT_FALSE(marca.Escreveu());
    EXPECT_EQ(Texto(2), "2 Manhã: [3] 1 08:00-12:00");
    EXPECT_EQ(regeneracoes, 0);
}

TEST_F(AgendamentoGeren, CodigoNovoEModificacoes) {
    // A, B and C get codes 2, 3 and 4; deleting 2 and 3 leaves 1 and 4 active.
    for (const char* nome : {"A", "B", "C"})
        TObjAgendamentoGeren::Inserir(*Agendamento(0, nome, {}, {}), false, bd);
    TObjAgendamentoGeren::Apagar(2, false, bd);
    TObjAgendamentoGeren::Apagar(3, false, bd);
    // Active 1 and 4: the next is 5, whatever code the object carried.
    auto novo = Agendamento(77, "Tarde", {5, 3}, {{8, QTime(13, 0), QTime(18, 0)}});
    // The object's 77 is ignored and overwritten with the new code; with true passed, the
    // generator runs once.
    EXPECT_EQ(TObjAgendamentoGeren::Inserir(*novo, true, bd), 5);
    EXPECT_EQ(novo->codAgendamento, 5);
    EXPECT_EQ(Texto(5), "5 Tarde: [3,5] 8 13:00-18:00");
    EXPECT_EQ(regeneracoes, 1);

    // Days only: no change reported, no regeneration.
    EXPECT_FALSE(TObjAgendamentoGeren::Modificar(
        *Agendamento(5, "Tarde!", {3, 5}, {{6, QTime(14, 0), QTime(20, 0)}}), true, bd));
    EXPECT_EQ(regeneracoes, 1);
    // The same compilations in another order count as a change.
    EXPECT_TRUE(TObjAgendamentoGeren::Modificar(
        *Agendamento(5, "Tarde!", {5, 3}, {{6, QTime(14, 0), QTime(20, 0)}}), true, bd));
    EXPECT_EQ(regeneracoes, 2);
    EXPECT_EQ(Texto(5), "5 Tarde!: [3,5] 6 14:00-20:00");

    // Only the active schedules 1, 4 and 5 are left; row index 2 is code 5.
    const auto ativos = TObjAgendamentoGeren::ObterDataSet(bd);
    ASSERT_EQ(ativos->RecordCount(), 3);
    EXPECT_EQ(ativos->Valor(2, "cd_agendamento").AsInteger(), 5);
    // A deleted code reads back as a schedule with code 0.
    EXPECT_EQ(TObjAgendamentoGeren::Obter(3, bd)->codAgendamento, 0);
}

TEST_F(AgendamentoGeren, JsonDoAgendamento) {
    // Keys come out sorted, as QJsonObject keeps them; times print as hh:mm:ss, so 23:59 becomes
    // "23:59:00".
    const QJsonObject semColetaneas =
        TObjAgendamentoGeren::GerarJSON(*Agendamento(4, "Noite", {}, {{7, QTime(22, 5, 9), QTime(23, 59)}}));
    // The compilation member is left out when the list is empty, while the day array is still
    // present even when empty.
    EXPECT_FALSE(semColetaneas.contains("msPlayerAgendamentoColetaneas"));
    EXPECT_EQ(
        QJsonDocument(semColetaneas).toJson(QJsonDocument::Compact),
        R"({"cdAgendamento":4,"cdPlayer":12,"idPadrao":false,"idStatus":true,"msPlayerAgendamentoDias":)"
        R"([{"cdAgendamento":4,"cdDiaSemana":7,"cdPlayer":12,"hrFinal":"23:59:00","hrInicio":"22:05:09"}],)"
        R"("nmAgendamento":"Noite"})");
    const QJsonObject comColetaneas = TObjAgendamentoGeren::GerarJSON(*Agendamento(4, "Noite", {8}, {}));
    EXPECT_EQ(comColetaneas["msPlayerAgendamentoColetaneas"].toArray(),
              (QJsonArray{QJsonObject{{"cdAgendamento", 4}, {"cdColetanea", 8}, {"cdPlayer", 12}}}));
    EXPECT_EQ(comColetaneas["msPlayerAgendamentoDias"].toArray(), QJsonArray());
}

TEST_F(AgendamentoGeren, InicializarRefazOPadrao) {
    // Edits the default schedule, then sets every schedule inactive; Inicializar must restore the
    // default's name, clear its compilations, give it day 8 from 00:00 to 23:59, and keep it the
    // default.
    TObjAgendamentoGeren::Modificar(*Agendamento(1, "Sempre", {4}, {{1, QTime(1, 0), QTime(2, 0)}}, true),
                                    false, bd);
    bd.ExecutarSql("update tb_agendamento_musica set id_status = 0");
    TObjAgendamentoGeren::Inicializar(bd);
    EXPECT_EQ(Texto(1), "1 Agendamento Padrão: [] 8 00:00-23:59");
    EXPECT_TRUE(TObjAgendamentoGeren::Obter(1, bd)->Padrao());
}

} // namespace
