// The schedule editor on the offscreen platform over a real database: what it shows, the states
// of its buttons, the checks of names and time windows, what it stores and marks; against the
// stand-in service, what the next run makes of the edits and what the window does when a run
// changes the schedules under it.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QHeaderView>
#include <QJsonDocument>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTimeEdit>

#include "ApiTeste.h"
#include "AuxJanelas.h"
#include "BancoTeste.h"
#include "CatalogoMusicaTeste.h"
#include "TObjAgendSinc.h"
#include "TObjAgendamentoGeren.h"
#include "TfrmAgendamento.h"

namespace {

// The checked day rows as shown: "Todos 08:00-21:00", "Segunda 07:30-12:00", ...
QString Dias(const TfrmAgendamento& frm) {
    QStringList r;
    for (const auto& l : frm.LinhasDias())
        if (!l.cbx->isHidden() && l.cbx->isChecked())
            r << QStringLiteral("%1 %2-%3")
                     .arg(l.cbx->text(), l.inicio->time().toString("HH:mm"), l.fim->time().toString("HH:mm"));
    // Returns an empty string when no visible row is checked.
    return r.join(", ");
}

// The schedule as stored: "name [compilations] day start-end ...".
QString Guardado(TBDConexao& bd, int codigo) {
    // Obter returns an object even for a code that is not stored. A codAgendamento of 0 marks that
    // case, which becomes the empty string the deletion checks compare against.
    const auto a = TObjAgendamentoGeren::Obter(codigo, bd);
    if (a->codAgendamento == 0)
        return {};
    QStringList cols, dias;
    for (int c : a->AgendamentoColetanea()->ListaColetaneas())
        cols << QString::number(c);
    for (const auto& d : *a->ListaAgendamentoDia())
        dias << QStringLiteral("%1 %2-%3")
                    .arg(d->CodigoDiaSemana())
                    .arg(d->DataHorarioInicio().toString("HH:mm"), d->DataHorarioFinal().toString("HH:mm"));
    return QStringLiteral("%1 [%2] %3").arg(a->nmAgendamento, cols.join(','), dias.join(' '));
}

// Lists checked compilations by their full shown text, count suffix included, for example "Bossa
// (12 músicas)".
QStringList Marcadas(const TfrmAgendamento& frm) {
    QStringList r;
    for (int i = 0; i < frm.clbColetaneas->count(); ++i)
        if (frm.clbColetaneas->item(i)->checkState() == Qt::Checked)
            r << frm.clbColetaneas->item(i)->text();
    return r;
}

// Matches by prefix because item texts carry the count suffix. It only checks items and never
// unchecks them, so it adds to whatever is already marked.
void Marcar(TfrmAgendamento& frm, const QString& inicioTexto) {
    for (int i = 0; i < frm.clbColetaneas->count(); ++i)
        if (frm.clbColetaneas->item(i)->text().startsWith(inicioTexto))
            frm.clbColetaneas->item(i)->setCheckState(Qt::Checked);
}

// True only when all three buttons are enabled; a mixed state fails both this helper and
// BotoesDesabilitados.
bool BotoesHabilitados(const TfrmAgendamento& frm) {
    return frm.btnInserir->isEnabled() && frm.btnModificar->isEnabled() && frm.btnApagar->isEnabled();
}

// True only when all three buttons are disabled.
bool BotoesDesabilitados(const TfrmAgendamento& frm) {
    return !frm.btnInserir->isEnabled() && !frm.btnModificar->isEnabled() && !frm.btnApagar->isEnabled();
}

// Off line, on a database of its own with the default schedule and three compilations.
class Agendamento : public ::testing::Test {
protected:
    Agendamento() : banco(7), cat(banco.BD(), 7) {
        // Installs an offline-with-token session as the shared one before any window opens, so the
        // form reads it from the start.
        InstalarSessaoCompartilhada(std::make_shared<TObjSessao>(
            TObjSessao::DadosDoEstado(TSessaoEnum::ssOffLineComToken, 7, 1007, "usuario.teste")));
        cat.Coletanea(10, "Axé");
        cat.Coletanea(20, "Bossa");
        cat.Coletanea(30, "Choro");
        // Local counts 1, 12 and 0 exercise the singular "música" and the plural "músicas",
        // including the plural for zero.
        banco.BD().ExecutarSql(TFDQuery("update tb_player_coletanea set qt_musicas_local = case cd_coletanea "
                                        "when 10 then 1 when 20 then 12 else 0 end"));
        // Replaces the playlist generator with a counter, so tests can count regenerations without
        // generating anything. The destructor resets it so the lambda holding this does not
        // outlive the fixture.
        TObjAgendamentoGeren::DefinirGeradorPlaylist([this](TBDConexao&) { ++playlists; });
    }
    ~Agendamento() override { TObjAgendamentoGeren::DefinirGeradorPlaylist({}); }
    std::unique_ptr<TfrmAgendamento> Abrir() {
        auto frm = std::make_unique<TfrmAgendamento>();
        // The connection is handed over before show, so the window loads from this test's
        // database.
        frm->EnviarBDConexao(&banco.BD());
        frm->show();
        return frm;
    }
    // Whether the schedules carry the mark that they must be sent on the next run.
    bool Marcado() { return TObjAgendSinc::PrecisaSincronizar(banco.BD()); }

    TBancoTeste banco;
    TCatalogoMusicaTeste cat;
    TAtividadesGravadas atividades;
    TRespondedor respondedor;
    int playlists = 0;
};

TEST_F(Agendamento, ComponentesETextosEOPadrao) {
    auto frm = Abrir();
    EXPECT_EQ(frm->windowTitle(), "Agendamentos");
    EXPECT_EQ(frm->size(), QSize(680, 289));
    EXPECT_EQ(frm->pctAtendamento->tabText(0), "Música");
    EXPECT_EQ(frm->btnInserir->text(), "Inserir");
    EXPECT_EQ(frm->btnModificar->text(), "Modificar");
    EXPECT_EQ(frm->btnApagar->text(), "Apagar");
    EXPECT_EQ(frm->bbtOk->text(), "OK");
    EXPECT_EQ(frm->bbtCancela->text(), "Cancela");
    EXPECT_EQ(frm->mitSelecionarTodos->text(), "Selecionar Todos");
    EXPECT_EQ(frm->mitLimparSelecao->text(), "Limpar Seleção");
    const auto* modelo = static_cast<const QStandardItemModel*>(frm->dbgAgendamento->model());
    EXPECT_EQ(modelo->horizontalHeaderItem(0)->text(), "Cód");
    EXPECT_EQ(modelo->horizontalHeaderItem(1)->text(), "Nome");
    ASSERT_EQ(frm->clbColetaneas->count(), 3);
    EXPECT_EQ(frm->clbColetaneas->item(0)->text(), "Axé (1 música)");
    EXPECT_EQ(frm->clbColetaneas->item(1)->text(), "Bossa (12 músicas)");
    EXPECT_EQ(frm->clbColetaneas->item(2)->text(), "Choro (0 músicas)");
    for (const auto& l : frm->LinhasDias())
        EXPECT_EQ(l.inicio->displayFormat(), "HH:mm");

    // Browsing the default schedule: shown, nothing editable.
    EXPECT_EQ(frm->QuantidadeLinhas(), 1);
    EXPECT_EQ(frm->edtNomeAgendamento->text(), "Agendamento Padrão");
    EXPECT_TRUE(frm->cbxPadrao->isChecked());
    EXPECT_EQ(Dias(*frm), "Todos 08:00-21:00");
    EXPECT_FALSE(frm->pnlPrincipal->isEnabled());
    EXPECT_FALSE(frm->bbtOk->isEnabled());
    EXPECT_TRUE(BotoesHabilitados(*frm));

    // Its name and days may change, its compilations not; it is never deleted.
    frm->btnModificar->click();
    EXPECT_TRUE(frm->Editando());
    EXPECT_TRUE(frm->edtNomeAgendamento->isEnabled());
    EXPECT_FALSE(frm->clbColetaneas->isEnabled());
    EXPECT_FALSE(frm->cbxPadrao->isEnabled());
    frm->edtNomeAgendamento->setText("Sempre");
    frm->dtpTodosInicio->setTime(QTime(7, 0));
    frm->bbtOk->click();
    // Stored as "Sempre [] 8 07:00-21:00": no compilations, and the all-days code 8 with the new
    // start time.
    EXPECT_EQ(Guardado(banco.BD(), 1), "Sempre [] 8 07:00-21:00");
    // Deleting the default only shows a message; no question is asked and the row stays.
    frm->btnApagar->click();
    EXPECT_EQ(respondedor.mensagens, QStringList{"Nào é permitido apagar o agendamento padrão"});
    EXPECT_TRUE(respondedor.perguntas.isEmpty());
    EXPECT_EQ(frm->QuantidadeLinhas(), 1);
}

TEST_F(Agendamento, TravadoSemOsTresBotoes) {
    // A blocked player gets a window with all three buttons disabled, yet it still shows the
    // default schedule.
    banco.BD().ExecutarSql(TFDQuery("update tb_player set id_bloqueado = 1"));
    auto frm = Abrir();
    EXPECT_TRUE(BotoesDesabilitados(*frm));
    EXPECT_EQ(frm->edtNomeAgendamento->text(), "Agendamento Padrão");
}

// A schedule per weekday created, changed and deleted: each written with its mark to be sent, its
// activity and a new playlist; while one is entered only OK and Cancela act.
TEST_F(Agendamento, InserirPorDiaDaSemanaModificarEApagar) {
    auto frm = Abrir();
    frm->btnInserir->click();
    EXPECT_TRUE(frm->Inserindo());
    EXPECT_EQ(frm->Selecionado(), nullptr);
    EXPECT_TRUE(frm->cbxTodos->isChecked());
    EXPECT_EQ(frm->edtNomeAgendamento->text(), "");
    EXPECT_TRUE(Marcadas(*frm).isEmpty());
    EXPECT_FALSE(frm->cbxPadrao->isChecked());
    EXPECT_FALSE(frm->cbxPadrao->isEnabled());
    EXPECT_FALSE(frm->dbgAgendamento->isEnabled());
    EXPECT_TRUE(frm->bbtOk->isEnabled());
    EXPECT_TRUE(BotoesDesabilitados(*frm));
    // A new schedule starts every row at 08:00-21:00, hidden rows included.
    for (const auto& l : frm->LinhasDias()) {
        EXPECT_EQ(l.inicio->time(), QTime(8, 0));
        EXPECT_EQ(l.fim->time(), QTime(21, 0));
    }

    // Unchecking "Todos" shows the seven weekdays, all checked; checking it hides them again.
    frm->cbxTodos->click();
    EXPECT_EQ(Dias(*frm), "Segunda 08:00-21:00, Terça 08:00-21:00, Quarta 08:00-21:00, Quinta 08:00-21:00, "
                          "Sexta 08:00-21:00, Sábado 08:00-21:00, Domingo 08:00-21:00");
    EXPECT_TRUE(frm->dtpTodosInicio->isHidden());
    EXPECT_FALSE(frm->dtpDomingoFinal->isHidden());
    frm->cbxTodos->click();
    EXPECT_EQ(Dias(*frm), "Todos 08:00-21:00");
    EXPECT_TRUE(frm->cbxSegunda->isHidden());
    EXPECT_FALSE(frm->cbxSegunda->isChecked());
    EXPECT_TRUE(frm->dtpSegundaInicio->isHidden());

    frm->cbxTodos->click();
    for (QCheckBox* c : {frm->cbxTerca, frm->cbxQuarta, frm->cbxQuinta, frm->cbxSabado, frm->cbxDomingo})
        c->click();
    // An unchecked day's time pickers are hidden.
    EXPECT_TRUE(frm->dtpTercaInicio->isHidden());
    frm->dtpSegundaInicio->setTime(QTime(7, 30));
    frm->dtpSegundaFinal->setTime(QTime(12, 0));
    frm->dtpSextaInicio->setTime(QTime(14, 0));
    frm->dtpSextaFinal->setTime(QTime(18, 45));
    Marcar(*frm, "Bossa");
    frm->edtNomeAgendamento->setText("Manhã");
    frm->bbtOk->click();
    ASSERT_TRUE(respondedor.mensagens.isEmpty()) << respondedor.mensagens.join('|').toStdString();
    EXPECT_FALSE(frm->Inserindo());
    // Code 2 is the first after the default. Only the checked days are stored, with Bossa as
    // compilation 20.
    EXPECT_EQ(Guardado(banco.BD(), 2), "Manhã [20] 1 07:30-12:00 5 14:00-18:45");
    EXPECT_TRUE(Marcado());
    EXPECT_EQ(atividades.Contar(TTipoAtividade::taAgendamentoCriado), 1);
    // The creation activity carries the new schedule's code.
    EXPECT_EQ(atividades.Pedidos().back().codigos, std::vector<int>{2});
    EXPECT_EQ(playlists, 1);
    // The new schedule selected and shown as stored.
    EXPECT_EQ(frm->CodigoLinhaAtual(), 2);
    EXPECT_EQ(frm->Selecionado()->codAgendamento, 2);
    EXPECT_EQ(Dias(*frm), "Segunda 07:30-12:00, Sexta 14:00-18:45");
    EXPECT_EQ(Marcadas(*frm), QStringList{"Bossa (12 músicas)"});
    EXPECT_TRUE(BotoesHabilitados(*frm));
    EXPECT_FALSE(frm->pnlPrincipal->isEnabled());

    // The mark is cleared before each step, so each Marcado() reflects only that step.
    TObjAgendSinc::DesmarcarPrecisaSincronizar(banco.BD());
    frm->btnModificar->click();
    EXPECT_TRUE(BotoesDesabilitados(*frm));
    frm->edtNomeAgendamento->setText("Manhã e tarde");
    Marcar(*frm, "Choro");
    // Unchecking Sexta leaves only Segunda, and adding Choro makes the compilations [20,30].
    frm->cbxSexta->click();
    frm->bbtOk->click();
    EXPECT_EQ(Guardado(banco.BD(), 2), "Manhã e tarde [20,30] 1 07:30-12:00");
    EXPECT_TRUE(Marcado());
    EXPECT_EQ(atividades.Contar(TTipoAtividade::taAgendamentoAlterado), 1);
    EXPECT_EQ(playlists, 2);

    TObjAgendSinc::DesmarcarPrecisaSincronizar(banco.BD());
    // With no queued answer the respondedor says "Não", so the row survives.
    frm->btnApagar->click(); // "Não"
    EXPECT_EQ(respondedor.perguntas, QStringList{"Coletânea: Deseja apagar o agendamento selecionado?"});
    EXPECT_EQ(frm->QuantidadeLinhas(), 2);
    // Queues one "Sim" for the next question only.
    respondedor.Responder(true);
    frm->btnApagar->click();
    EXPECT_EQ(Guardado(banco.BD(), 2), "");
    // A deletion is marked too: the service's list must lose it.
    EXPECT_TRUE(Marcado());
    EXPECT_EQ(atividades.Contar(TTipoAtividade::taAgendamentoApagado), 1);
    EXPECT_EQ(frm->QuantidadeLinhas(), 1);
    // After the deletion the selection falls back to the default schedule.
    EXPECT_EQ(frm->Selecionado()->codAgendamento, 1);
    EXPECT_EQ(frm->edtNomeAgendamento->text(), "Agendamento Padrão");
}

// Cancela asks; "Não" goes on editing, "Sim" drops what was typed. Esc is Cancela.
TEST_F(Agendamento, CancelaPerguntaEDescarta) {
    auto frm = Abrir();
    frm->btnModificar->click();
    frm->edtNomeAgendamento->setText("Outro nome");
    // The respondedor's queue is empty here, so the discard question is answered "Não" and editing
    // goes on.
    frm->bbtCancela->click();
    EXPECT_EQ(respondedor.perguntas, QStringList{"Coletânea: Deseja descartar as alterações?"});
    EXPECT_TRUE(frm->Editando());
    EXPECT_EQ(frm->edtNomeAgendamento->text(), "Outro nome");
    respondedor.Responder(true);
    // reject() takes the Cancela path. With "Sim" queued it drops the typed name but keeps the
    // window open, back in browse mode.
    frm->reject();
    EXPECT_FALSE(frm->Editando());
    EXPECT_TRUE(frm->isVisible());
    EXPECT_EQ(frm->edtNomeAgendamento->text(), "Agendamento Padrão");
    EXPECT_TRUE(frm->dbgAgendamento->isEnabled());
    EXPECT_TRUE(BotoesHabilitados(*frm));
    // The stored default is untouched by the discarded edit.
    EXPECT_EQ(Guardado(banco.BD(), 1), "Agendamento Padrão [] 8 08:00-21:00");
}

// A time window must end after it starts; a refused one is said, the end picker takes the focus,
// and the window stays as it was, nothing stored.
TEST_F(Agendamento, JanelasDeHorario) {
    const struct {
        const char* nome;
        QTime inicio, fim;
        bool aceito;
    } casos[] = {
        {"iguais", {10, 0}, {10, 0}, false},
        {"passa da meia-noite", {22, 0}, {2, 0}, false},
        {"termina antes de começar", {18, 0}, {9, 0}, false},
        {"o dia inteiro", {0, 0}, {23, 59}, true},
    };
    // Last stored code. It starts at 1 for the default and grows with each accepted insert, and it
    // also equals the row count. For example, after the first pass accepts "o dia inteiro", codigo
    // is 2 and a refused case must find 2 rows.
    int codigo = 1;
    for (bool porDia : {false, true})
        for (const auto& c : casos) {
            SCOPED_TRACE(std::string(c.nome) + (porDia ? " (quarta)" : " (todos)"));
            // A fresh window per case; a window left in insert mode by a refusal is destroyed when
            // frm goes out of scope.
            auto frm = Abrir();
            frm->btnInserir->click();
            // The pass flag is appended so the name accepted in the first pass is not repeated in
            // the second, which the unique-name rule would refuse.
            const QString nome = QStringLiteral("%1 %2").arg(c.nome).arg(porDia);
            frm->edtNomeAgendamento->setText(nome);
            QTimeEdit* fim = frm->dtpTodosFinal;
            if (porDia) {
                frm->cbxTodos->click(); // every weekday 08:00-21:00; Wednesday's window is tried
                frm->dtpQuartaInicio->setTime(c.inicio);
                frm->dtpQuartaFinal->setTime(c.fim);
                fim = frm->dtpQuartaFinal;
            } else {
                frm->dtpTodosInicio->setTime(c.inicio);
                frm->dtpTodosFinal->setTime(c.fim);
            }
            respondedor.mensagens.clear();
            frm->bbtOk->click();
            if (c.aceito) {
                EXPECT_TRUE(respondedor.mensagens.isEmpty());
                EXPECT_FALSE(frm->Inserindo());
                ++codigo;
                EXPECT_TRUE(
                    Guardado(banco.BD(), codigo).contains(porDia ? "3 00:00-23:59" : "8 00:00-23:59"));
            } else {
                EXPECT_EQ(respondedor.mensagens,
                          QStringList{"Horário Final não pode ser menor que o Inicial"});
                EXPECT_TRUE(frm->Inserindo());
                EXPECT_EQ(frm->focusWidget(), fim);
                EXPECT_EQ(frm->edtNomeAgendamento->text(), nome);
                EXPECT_EQ(fim->time(), c.fim);
                // A refusal stores nothing: the row count still equals the last accepted code.
                EXPECT_EQ(banco.Contar("tb_agendamento_musica"), codigo);
            }
        }
}

// Names: required, unique whatever the case, at most 100 characters (a longer paste is cut),
// stored as typed with quotes and emoji.
TEST_F(Agendamento, Nomes) {
    const QString longo(300, QChar('x'));
    const struct {
        const char* nome;
        QString digitado;
        QString guardado; // empty: refused with `mensagem`
        const char* mensagem;
    } casos[] = {
        {"vazio", "", "", "Nome do Agendamento é obrigatório"},
        {"só espaços", "   ", "", "Nome do Agendamento é obrigatório"},
        {"um caractere", "A", "A", nullptr},
        {"300 caracteres", longo, longo.left(100), nullptr},
        {"aspas", "O'Brien \"Mix\"; drop table", "O'Brien \"Mix\"; drop table", nullptr},
        {"emoji", "Café ☕🎶", "Café ☕🎶", nullptr},
        {"o do padrão em minúsculas", "agendamento padrão", "", "Nome de Agendamento já existe"},
        {"repetido", "a", "", "Nome de Agendamento já existe"},
    };
    // One window serves every case, so case order matters: "repetido" types "a" and is refused
    // only because "A" was stored earlier, which shows the uniqueness check ignores case.
    auto frm = Abrir();
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        respondedor.mensagens.clear();
        const int antes = banco.Contar("tb_agendamento_musica");
        frm->btnInserir->click();
        frm->edtNomeAgendamento->setText(c.digitado);
        frm->bbtOk->click();
        // An empty expected name means the insert must be refused with the case's message.
        if (c.guardado.isEmpty()) {
            EXPECT_EQ(respondedor.mensagens, QStringList{c.mensagem});
            EXPECT_TRUE(frm->Inserindo());
            EXPECT_EQ(banco.Contar("tb_agendamento_musica"), antes);
            // The refused insert is cancelled, with "Sim" to discard, so the next case starts from
            // browse mode.
            respondedor.Responder(true);
            frm->bbtCancela->click();
        } else {
            EXPECT_TRUE(respondedor.mensagens.isEmpty()) << respondedor.mensagens.join('|').toStdString();
            EXPECT_EQ(frm->Selecionado()->nmAgendamento, c.guardado);
            // section(" [", 0, 0) keeps the name part of Guardado's "name [compilations] days"
            // form.
            EXPECT_EQ(Guardado(banco.BD(), frm->Selecionado()->codAgendamento).section(" [", 0, 0),
                      c.guardado);
        }
        EXPECT_FALSE(frm->Inserindo());
    }
}

// Stored schedules shown as they are: one row per weekday, or "Todos" alone.
TEST_F(Agendamento, CarregarMostraOsDiasEAsColetaneas) {
    cat.Agendamento(2, {20, 30}, {{1, "08:00:00", "12:00:00"}, {5, "14:00:00", "18:00:00"}}, true,
                    "Seg e Sex");
    cat.Agendamento(3, {10}, {{8, "06:00:00", "09:30:00"}}, true, "Cedo");
    cat.Agendamento(4, {}, {}, false, "Inativo");
    auto frm = Abrir();
    // The inactive schedule 4 is not listed: only the default, 2 and 3 appear.
    EXPECT_EQ(frm->QuantidadeLinhas(), 3);
    frm->ClicarLinha(2);
    EXPECT_FALSE(frm->cbxTodos->isChecked());
    EXPECT_EQ(Dias(*frm), "Segunda 08:00-12:00, Sexta 14:00-18:00");
    EXPECT_EQ(Marcadas(*frm), (QStringList{"Bossa (12 músicas)", "Choro (0 músicas)"}));
    frm->ClicarLinha(3);
    EXPECT_EQ(Dias(*frm), "Todos 06:00-09:30");
    EXPECT_EQ(Marcadas(*frm), QStringList{"Axé (1 música)"});
    EXPECT_FALSE(frm->cbxPadrao->isChecked());
    frm->ClicarLinha(1);
    // The default schedule has no compilations, so selecting it clears every mark.
    EXPECT_TRUE(Marcadas(*frm).isEmpty());
    EXPECT_TRUE(respondedor.mensagens.isEmpty());
}

// What a handler raises never reaches the crash handler: it is shown and logged, and the window
// goes on.
TEST_F(Agendamento, ErroNumCliqueEDitoEAJanelaSegue) {
    // A day code no program writes (the schema's keys set aside to store it).
    banco.BD().ExecutarSql(TFDQuery("pragma foreign_keys = off"));
    // Day 9 is written with foreign keys off, and they are turned back on right after, so the rest
    // of the test runs with them enforced.
    cat.Agendamento(2, {}, {{9, "08:00:00", "12:00:00"}}, true, "Estragado");
    banco.BD().ExecutarSql(TFDQuery("pragma foreign_keys = on"));
    auto frm = Abrir();
    TMarcaLog log;
    frm->ClicarLinha(2);
    // The error from the click is shown once as a message and logged with the handler's name,
    // rather than propagating.
    ASSERT_EQ(respondedor.mensagens.size(), 1);
    EXPECT_TRUE(respondedor.mensagens[0].contains("Dia da semana fora do range"))
        << respondedor.mensagens[0].toStdString();
    EXPECT_TRUE(log.Tem("ERRO => TfrmAgendamento.dbgAgendamentoCellClick"));
    // The window still responds afterwards: it selects the default and enters insert mode.
    frm->ClicarLinha(1);
    EXPECT_EQ(frm->edtNomeAgendamento->text(), "Agendamento Padrão");
    frm->btnInserir->click();
    EXPECT_TRUE(frm->Inserindo());
}

// On line against the stand-in service: the edits reach it with the next run, which then finds
// both lists equal, and no deleted schedule comes back.
class AgendamentoServico : public ::testing::Test {
protected:
    AgendamentoServico() {
        DefinirPastaPlayer(api.CodigoPlayer());
        // Copies the session's pair into the active player row, so the runs below authenticate
        // with it.
        TFDQuery q(
            "update tb_player set dc_token_acesso = :a, dc_token_refresh = :r where id_ultimo_ativo = 1");
        api.BD().ExecutarSql(
            q.Param("a", oParametros->GetTokenAcesso()).Param("r", oParametros->GetTokenRefresh()));
        TObjAgendamentoGeren::DefinirGeradorPlaylist([](TBDConexao&) {});
        // The service holds Manhã (day 1) and Tarde (all days). One run brings both here, so the
        // local codes start as 1, 2 and 3.
        Criar("Manhã", 1, "08:00:00", "12:00:00");
        Criar("Tarde", 8, "13:00:00", "18:00:00");
        RodarSincronizacao();
    }
    ~AgendamentoServico() override { TObjAgendamentoGeren::DefinirGeradorPlaylist({}); }
    void Criar(const QString& nome, int dia, const char* inicio, const char* fim) {
        api.Servico().Admin("criar-agendamento-musica",
                            {{"cdPlayer", api.Player().cdPlayer},
                             {"nome", nome},
                             {"dias", QJsonArray{QJsonObject{
                                          {"cdDiaSemana", dia}, {"hrInicio", inicio}, {"hrFinal", fim}}}}});
    }
    // Keeps only entries with idStatus true, as "code name", sorted so list order does not matter.
    // The same helper serves both lists so they compare as strings; the sort is textual, which
    // orders correctly here because every code is a single digit.
    static QString Nomes(const QJsonArray& lista) {
        QStringList r;
        for (const QJsonValue& v : lista)
            if (v["idStatus"].toBool())
                r << QString::number(v["cdAgendamento"].toInt()) + " " + v["nmAgendamento"].toString();
        r.sort();
        return r.join(", ");
    }
    QString Servico() { return Nomes(api.Relatorio()["agendamentosMusica"].toArray()); }
    QString Local() { return Nomes(QJsonDocument::fromJson(TObjAgendSinc::GerarLista(api.BD())).array()); }
    std::unique_ptr<TfrmAgendamento> Abrir() {
        auto frm = std::make_unique<TfrmAgendamento>();
        frm->EnviarBDConexao(&api.BD());
        frm->show();
        return frm;
    }
    // Per day, unchecking six weekdays leaves only Sábado, at 09:00-13:00.
    void Inserir(TfrmAgendamento& frm, const QString& nome, bool porDia) {
        frm.btnInserir->click();
        frm.edtNomeAgendamento->setText(nome);
        if (porDia) {
            frm.cbxTodos->click();
            for (QCheckBox* c :
                 {frm.cbxSegunda, frm.cbxTerca, frm.cbxQuarta, frm.cbxQuinta, frm.cbxSexta, frm.cbxDomingo})
                c->click();
            frm.dtpSabadoInicio->setTime(QTime(9, 0));
            frm.dtpSabadoFinal->setTime(QTime(13, 0));
        }
        frm.bbtOk->click();
    }

    TApiTeste api;
    TRespondedor respondedor;
};

TEST_F(AgendamentoServico, EdicoesChegamAoServicoENenhumApagadoVolta) {
    ASSERT_EQ(Local(), "1 Agendamento Padrão, 2 Manhã, 3 Tarde");
    ASSERT_EQ(Servico(), Local());
    auto frm = Abrir();
    // Noite becomes code 4 and Sábado code 5. Then 3 is renamed, and 2 and 4 are deleted.
    Inserir(*frm, "Noite", false);
    Inserir(*frm, "Sábado", true);
    frm->ClicarLinha(3);
    frm->btnModificar->click();
    frm->edtNomeAgendamento->setText("Tarde toda");
    frm->bbtOk->click();
    for (int codigo : {2, 4}) {
        frm->ClicarLinha(codigo);
        respondedor.Responder(true);
        frm->btnApagar->click();
    }
    ASSERT_TRUE(respondedor.mensagens.isEmpty()) << respondedor.mensagens.join('|').toStdString();
    EXPECT_EQ(Local(), "1 Agendamento Padrão, 3 Tarde toda, 5 Sábado");
    // The service changes its list meanwhile: the player's edits still go first.
    Criar("Do serviço", 8, "00:00:00", "23:59:00");

    RodarSincronizacao();
    // The service schedule "Do serviço", created meanwhile, does not survive: the service ends
    // with exactly the player's list.
    EXPECT_EQ(Servico(), "1 Agendamento Padrão, 3 Tarde toda, 5 Sábado");
    EXPECT_EQ(Local(), Servico());
    EXPECT_FALSE(TObjAgendSinc::PrecisaSincronizar(api.BD()));
    const QJsonArray servico = api.Relatorio()["agendamentosMusica"].toArray();
    const auto sabado = std::find_if(servico.begin(), servico.end(),
                                     [](const QJsonValue& v) { return v["cdAgendamento"].toInt() == 5; });
    ASSERT_NE(sabado, servico.end());
    // The Saturday-only schedule reaches the service as a single day row with cdDiaSemana 6.
    EXPECT_EQ(
        sabado->toObject()["msPlayerAgendamentoDias"].toArray(),
        (QJsonArray{QJsonObject{{"cdDiaSemana", 6}, {"hrInicio", "09:00:00"}, {"hrFinal", "13:00:00"}}}));
    // A second run brings nothing back: the deleted 2 and 4 stay gone.
    RodarSincronizacao();
    EXPECT_EQ(Local(), "1 Agendamento Padrão, 3 Tarde toda, 5 Sábado");
}

// A run that changes the schedules while the window shows them: the window reloads by itself,
// never raises, and says so when the schedule it showed is gone. An edit waiting to be sent is
// never taken over by the service's list.
TEST_F(AgendamentoServico, RodadaMudaOsAgendamentosComAJanelaAberta) {
    const struct {
        const char* nome;
        QJsonArray servico; // the service's new list (Manhã is code 2)
        QString grade;      // the window's list afterwards
        QString mostrado;   // the name shown afterwards
        bool aviso;
    } casos[] = {
        {"o mostrado mudou", {}, "1 Agendamento Padrão, 2 Manhã cedo, 3 Tarde", "Manhã cedo", false},
        {"o mostrado saiu", {}, "1 Agendamento Padrão, 3 Tarde", "Agendamento Padrão", true},
        {"um novo chegou", {}, "1 Agendamento Padrão, 2 Manhã, 3 Tarde, 9 Noite", "Manhã", false},
    };
    // The first list, restored and synced after each case so every case starts from codes 1, 2 and
    // 3.
    const QJsonArray inicial = api.Relatorio()["agendamentosMusica"].toArray();
    int i = 0;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        QJsonArray nova = inicial;
        // The service's new list is derived from the first one by case index: case 0 renames the
        // entry at index 1 (Manhã, code 2), case 1 removes it, and case 2 appends code 9.
        if (i == 0) {
            QJsonObject m = nova[1].toObject();
            m["nmAgendamento"] = "Manhã cedo";
            nova[1] = m;
        } else if (i == 1) {
            nova.removeAt(1);
        } else {
            nova.append(QJsonObject{{"cdAgendamento", 9},
                                    {"nmAgendamento", "Noite"},
                                    {"idPadrao", false},
                                    {"idStatus", true},
                                    {"msPlayerAgendamentoColetaneas", QJsonArray{}},
                                    {"msPlayerAgendamentoDias", QJsonArray{}}});
        }
        ++i;
        api.Servico().Admin("definir-agendamentos-musica",
                            {{"cdPlayer", api.Player().cdPlayer}, {"agendamentos", nova}});
        auto frm = Abrir();
        frm->ClicarLinha(2);
        ASSERT_EQ(frm->edtNomeAgendamento->text(), "Manhã");
        respondedor.mensagens.clear();
        TMarcaLog log;
        // The run happens on the test's thread while the window is open; the window must notice
        // the change without being told.
        RodarSincronizacao();
        // Reads the code and name columns of the grid's model, in row order.
        const auto grade = [&] {
            QStringList r;
            const auto* modelo = static_cast<const QStandardItemModel*>(frm->dbgAgendamento->model());
            for (int l = 0; l < modelo->rowCount(); ++l)
                r << modelo->item(l, 0)->text() + " " + modelo->item(l, 1)->text();
            return r.join(", ");
        };
        // By itself, within a few of its checks.
        EXPECT_TRUE(Esperar(
            [&] {
                return grade() == c.grade && frm->edtNomeAgendamento->text() == c.mostrado &&
                       (!c.aviso || !respondedor.mensagens.isEmpty());
            },
            10000))
            << grade().toStdString() << " / " << frm->edtNomeAgendamento->text().toStdString();
        if (c.aviso)
            EXPECT_EQ(respondedor.mensagens,
                      QStringList{"O agendamento selecionado foi removido pela sincronização com o "
                                  "serviço.\nA lista foi recarregada."});
        else
            EXPECT_TRUE(respondedor.mensagens.isEmpty());
        EXPECT_FALSE(log.Tem("ERRO => TfrmAgendamento"));
        // The window is closed before the first list is restored and synced, so the next case
        // opens a fresh one.
        frm.reset();
        // Back to the first list for the next case.
        api.Servico().Admin("definir-agendamentos-musica",
                            {{"cdPlayer", api.Player().cdPlayer}, {"agendamentos", inicial}});
        RodarSincronizacao();
    }
}

// Changing a schedule that a run removes meanwhile: OK says so and writes nothing back.
TEST_F(AgendamentoServico, AlteracaoDeUmAgendamentoQueARodadaRemoveu) {
    QJsonArray lista = api.Relatorio()["agendamentosMusica"].toArray();
    // Drops Manhã (code 2) from the service's list. The run during the edit then removes it
    // locally while the window is editing it.
    lista.removeAt(1);
    api.Servico().Admin("definir-agendamentos-musica",
                        {{"cdPlayer", api.Player().cdPlayer}, {"agendamentos", lista}});
    auto frm = Abrir();
    frm->ClicarLinha(2);
    frm->btnModificar->click();
    frm->edtNomeAgendamento->setText("Manhã alterada");
    RodarSincronizacao();
    // OK on the vanished schedule warns, leaves edit mode and reloads to the default instead of
    // writing the edit back.
    frm->bbtOk->click();
    EXPECT_EQ(respondedor.mensagens,
              QStringList{"O agendamento selecionado foi removido pela sincronização com o "
                          "serviço.\nA lista foi recarregada."});
    EXPECT_FALSE(frm->Editando());
    EXPECT_EQ(frm->edtNomeAgendamento->text(), "Agendamento Padrão");
    EXPECT_EQ(Local(), "1 Agendamento Padrão, 3 Tarde");
    // Nothing was written back, so no sync mark is set.
    EXPECT_FALSE(TObjAgendSinc::PrecisaSincronizar(api.BD()));
}

// An edit saved here while the service refuses the list (or is cut off): the run goes on, the
// edit stays here and marked, the service's own change waits, the window shows the edit; the next
// run sends it.
TEST_F(AgendamentoServico, EdicaoAguardandoEnvioSobreviveARodada) {
    const struct {
        const char* nome;
        QJsonObject falha;
        // For a cut connection the service already took the list, so the checks that it lacks the
        // edit are skipped.
        bool servicoRecebe; // the service took the list, the answer was lost
    } casos[] = {
        {"400",
         {{"tipo", "status"}, {"status", 400}, {"corpo", QJsonObject{{"message", "Recusado"}}}},
         false},
        {"500", {{"tipo", "status"}, {"status", 500}}, false},
        {"conexão cortada", {{"tipo", "corte"}, {"bytes", 0}}, true},
    };
    // Numbers the edited names, so each case's edit differs: "Manhã 1", "Manhã 2", "Manhã 3".
    int n = 0;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        auto frm = Abrir();
        frm->ClicarLinha(2);
        frm->btnModificar->click();
        const QString nome = QStringLiteral("Manhã %1").arg(++n);
        frm->edtNomeAgendamento->setText(nome);
        frm->bbtOk->click();
        // The service changes its own list after the local edit; that change must wait behind the
        // edit.
        Criar(QStringLiteral("Do serviço %1").arg(n), 8, "00:00:00", "23:59:00");
        QJsonObject regra = c.falha;
        // The rule matches the upload path and applies once, so the first run fails and the second
        // goes through.
        regra.insert("padrao", "player-agendamento/false");
        regra.insert("vezes", 1);
        api.Servico().Falha(regra);
        // The local list before the failing run; the run must leave it exactly as it was.
        const QString aqui = Local();
        RodarSincronizacao();
        // The window is asked to check for changes right after the run and must keep showing the
        // edited name.
        frm->VerificarAlteracoes();
        EXPECT_EQ(Local(), aqui);
        EXPECT_EQ(frm->edtNomeAgendamento->text(), nome);
        EXPECT_TRUE(respondedor.mensagens.isEmpty());
        if (!c.servicoRecebe) {
            EXPECT_TRUE(TObjAgendSinc::PrecisaSincronizar(api.BD()));
            EXPECT_FALSE(Servico().contains(nome));
        }

        // A run without failure rules sends the waiting edit. Afterwards the service equals the
        // local list, "Do serviço" included neither, and the mark is cleared.
        RodarSincronizacao();
        EXPECT_EQ(Servico(), aqui);
        EXPECT_EQ(Local(), aqui);
        EXPECT_FALSE(TObjAgendSinc::PrecisaSincronizar(api.BD()));
    }
}

} // namespace
