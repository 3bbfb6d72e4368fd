// The compilation chooser on the offscreen platform over a real database: the counts it starts
// with, the limits it keeps, what it stores; against the stand-in service, what it sends and what
// the next run makes of it.

#include <gtest/gtest.h>

#include <QFrame>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QToolButton>

#include "ApiTeste.h"
#include "AuxJanelas.h"
#include "BancoTeste.h"
#include "CatalogoMusicaTeste.h"
#include "GeradorMP3.h"
#include "TObjColetaneaGeren.h"
#include "TObjPlayerColetaneas.h"
#include "TUpDown.h"
#include "TfrmSelecColetaneas.h"

namespace {

// "code:local/agreed" of every stored association, by code.
QString Associacoes(TBDConexao& bd) {
    const auto t =
        bd.ObterMMTable(TFDQuery(QStringLiteral("select cd_coletanea, qt_musicas_local, qt_musicas_sinc from "
                                                "tb_player_coletanea order by cd_coletanea")));
    QStringList r;
    for (const TBDLinha& l : *t)
        r << QStringLiteral("%1:%2/%3").arg(l[0].AsInteger()).arg(l[1].AsInteger()).arg(l[2].AsInteger());
    return r.join(' ');
}

void Associar(TfrmSelecColetaneas& frm, int codigo) {
    QListWidgetItem* item = frm.ItemDisponivel(codigo);
    ASSERT_NE(item, nullptr) << codigo;
    frm.lbxColetaneasDisponiveis->setCurrentItem(item);
    frm.btnAssociar->click();
}

void Passos(TfrmSelecColetaneas& frm, int codigo, int passos) {
    for (int i = 0; i < std::abs(passos); ++i)
        frm.UpDown(codigo)->Passo(passos > 0 ? 1 : -1);
}

QString PrimeiraLinha(const QLabel* l) {
    return l->text().section('\n', 0, 0);
}

bool Vermelho(const QLabel* l) {
    return l->styleSheet().contains("#f85149");
}

// Off line, on a database of its own: OK only stores.
class SelecColetaneas : public ::testing::Test {
protected:
    SelecColetaneas() : banco(7), cat(banco.BD(), 7) {
        InstalarSessaoCompartilhada(std::make_shared<TObjSessao>(
            TObjSessao::DadosDoEstado(TSessaoEnum::ssOffLineComToken, 7, 1007, "usuario.teste")));
    }
    // A compilation of `musicas` songs; associated with `associadas` of them (agreed), or not (-1).
    void Coletanea(int codigo, const QString& nome, int musicas, int associadas = -1) {
        cat.Coletanea(codigo, nome, associadas >= 0);
        banco.BD().ExecutarSql(TFDQuery("update tb_coletanea set qt_musicas = :q, dc_coletanea = :d "
                                        "where cd_coletanea = :c")
                                   .Param("q", musicas)
                                   .Param("d", "Descrição de " + nome)
                                   .Param("c", codigo));
        banco.BD().ExecutarSql(
            TFDQuery("update tb_player_coletanea set qt_musicas_local = :q, qt_musicas_sinc = :q "
                     "where cd_coletanea = :c")
                .Param("q", associadas)
                .Param("c", codigo));
    }
    std::unique_ptr<TfrmSelecColetaneas> Abrir() {
        auto frm = std::make_unique<TfrmSelecColetaneas>();
        frm->EnviarBDConexao(&banco.BD());
        frm->show();
        return frm;
    }

    TBancoTeste banco;
    TCatalogoMusicaTeste cat;
    TRespondedor respondedor;
};

TEST_F(SelecColetaneas, ComponentesETextos) {
    Coletanea(10, "Rock", 12);
    Coletanea(20, "Jazz", 8, 5);
    DefinirLimites(banco.BD(), 3, 100, 40);
    auto frm = Abrir();
    EXPECT_EQ(frm->windowTitle(), "Selecionar Coletâmeas");
    EXPECT_EQ(frm->size(), QSize(706, 266));
    EXPECT_EQ(frm->lblColetaneasDisponiveis->text(), "Coletâneas Disponíveis");
    EXPECT_EQ(frm->lblColetaneasAssociadas->text(), "Coletâneas Associadas e Quantidade de Músicas");
    EXPECT_EQ(frm->btnAssociar->text(), "Associar =>");
    EXPECT_EQ(frm->bbtCancelar->text(), "Cancelar");
    ASSERT_EQ(frm->lbxColetaneasDisponiveis->count(), 1);
    EXPECT_EQ(frm->ItemDisponivel(10)->text(), "Rock (12 músicas)");
    EXPECT_EQ(frm->ItemDisponivel(10)->toolTip(), "Descrição de Rock");
    // The stored row, named after its code of 7 digits.
    QFrame* painel = frm->Painel(20);
    ASSERT_NE(painel, nullptr);
    EXPECT_EQ(painel->objectName(), "pnlColetanea0000020");
    EXPECT_EQ(painel->geometry(), QRect(3, 3, 232, 29));
    EXPECT_EQ(frm->Edit(20)->text(), "5");
    EXPECT_TRUE(frm->Edit(20)->isReadOnly());
    EXPECT_EQ(frm->UpDown(20)->Minimo(), 1);
    EXPECT_EQ(frm->UpDown(20)->Maximo(), 8);
    EXPECT_EQ(frm->lblStatus->text(), "Você pode selecionar ainda 2 coletâneas e 95 músicas");
    EXPECT_FALSE(Vermelho(frm->lblStatus));

    // Associated, the next row comes 25 below; removed, the rows below move up.
    Associar(*frm, 10);
    EXPECT_EQ(frm->Painel(10)->y(), 3 + 25);
    EXPECT_EQ(frm->ItemDisponivel(10), nullptr);
    frm->Lixeira(20)->click();
    EXPECT_EQ(frm->Painel(20), nullptr);
    EXPECT_EQ(frm->Painel(10)->y(), 3);
    EXPECT_EQ(frm->ItemDisponivel(20)->text(), "Jazz (8 músicas)");
    EXPECT_EQ(frm->QtdeColetaneasAssoc(), 1);
    EXPECT_EQ(frm->QtdeMusicasUsadas(), 12);
}

// The count a newly associated compilation starts with, against the allowance left; one that can
// get no song starts at 0 (never 1, over the limit), the status says why, and OK stores nothing.
TEST_F(SelecColetaneas, QuantidadeInicialDentroDoQueSobra) {
    const struct {
        const char* nome;
        int usadas;    // songs of "Já", associated before (0: not associated)
        int musicas;   // songs of "Nova"
        bool guardada; // "Nova" stored as associated with 0 songs (its songs taken away)
        int esperado;
        const char* status;
        const char* motivo; // second line of the status, or none
    } casos[] = {
        {"sobra menos que o padrão", 80, 500, false, 20,
         "Você pode selecionar ainda 1 coletâneas e 0 músicas", nullptr},
        {"menos músicas que o padrão", 0, 10, false, 10,
         "Você pode selecionar ainda 2 coletâneas e 90 músicas", nullptr},
        {"o padrão", 0, 500, false, 40, "Você pode selecionar ainda 2 coletâneas e 60 músicas", nullptr},
        {"coletânea sem músicas", 30, 0, false, 0, "Você pode selecionar ainda 1 coletâneas e 70 músicas",
         "A coletânea \"Nova\" não tem músicas."},
        {"nada sobra", 100, 500, true, 0, "Você pode selecionar ainda 1 coletâneas e 0 músicas",
         "Não há músicas no limite para a coletânea \"Nova\"."},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        banco.BD().ExecutarSql(TFDQuery("delete from tb_player_coletanea"));
        banco.BD().ExecutarSql(TFDQuery("delete from tb_coletanea"));
        if (c.usadas > 0)
            Coletanea(1, "Já", 500, c.usadas);
        Coletanea(2, "Nova", c.musicas, c.guardada ? 0 : -1);
        DefinirLimites(banco.BD(), 3, 100, 40);
        const QString antes = Associacoes(banco.BD());
        auto frm = Abrir();
        if (!c.guardada)
            Associar(*frm, 2);
        ASSERT_NE(frm->UpDown(2), nullptr);
        EXPECT_EQ(frm->UpDown(2)->Posicao(), c.esperado);
        EXPECT_EQ(frm->Edit(2)->text(), QString::number(c.esperado));
        EXPECT_EQ(frm->QtdeMusicasUsadas(), c.usadas + c.esperado);
        EXPECT_EQ(PrimeiraLinha(frm->lblStatus), c.status);
        respondedor.mensagens.clear();
        frm->bbtOk->click();
        if (c.motivo) {
            EXPECT_EQ(frm->lblStatus->text().section('\n', 1), c.motivo);
            EXPECT_TRUE(Vermelho(frm->lblStatus));
            ASSERT_EQ(respondedor.mensagens.size(), 1);
            EXPECT_TRUE(respondedor.mensagens[0].startsWith("A coletânea \"Nova\" está sem músicas."));
            EXPECT_TRUE(frm->isVisible());
            EXPECT_EQ(Associacoes(banco.BD()), antes);
        } else {
            EXPECT_FALSE(frm->isVisible());
            EXPECT_EQ(frm->result(), QDialog::Accepted);
            EXPECT_TRUE(Associacoes(banco.BD()).contains(QStringLiteral("2:%1/").arg(c.esperado)));
        }
    }
}

// Counts move only within the compilation and the allowance, never to 0; when nothing is left the
// status turns red and "Associar =>" (and the double-click) stop.
TEST_F(SelecColetaneas, QuantidadesDentroDosLimites) {
    Coletanea(1, "Axé", 30, 20);
    Coletanea(2, "Bossa", 40);
    Coletanea(3, "Choro", 10);
    DefinirLimites(banco.BD(), 2, 50, 20);
    auto frm = Abrir();
    Associar(*frm, 2);
    EXPECT_EQ(frm->UpDown(2)->Posicao(), 20);
    Passos(*frm, 2, 10);
    EXPECT_EQ(frm->UpDown(2)->Posicao(), 30);
    Passos(*frm, 2, 1); // past the allowance
    EXPECT_EQ(frm->UpDown(2)->Posicao(), 30);
    EXPECT_EQ(frm->lblStatus->text(), "Você pode selecionar ainda 0 coletâneas e 0 músicas");
    EXPECT_TRUE(Vermelho(frm->lblStatus));
    EXPECT_FALSE(frm->btnAssociar->isEnabled());
    frm->lbxColetaneasDisponiveis->setCurrentItem(frm->ItemDisponivel(3));
    emit frm->lbxColetaneasDisponiveis->itemDoubleClicked(frm->ItemDisponivel(3));
    EXPECT_EQ(frm->Painel(3), nullptr);

    Passos(*frm, 1, -25); // never below 1
    EXPECT_EQ(frm->UpDown(1)->Posicao(), 1);
    Passos(*frm, 2, 15); // never above the compilation's 40
    EXPECT_EQ(frm->UpDown(2)->Posicao(), 40);
    EXPECT_EQ(frm->QtdeMusicasUsadas(), 41);
    EXPECT_EQ(frm->Edit(2)->text(), "40");
    frm->Lixeira(1)->click();
    EXPECT_EQ(frm->lblStatus->text(), "Você pode selecionar ainda 1 coletâneas e 10 músicas");
    EXPECT_FALSE(Vermelho(frm->lblStatus));
    EXPECT_TRUE(frm->btnAssociar->isEnabled());

    frm->bbtOk->click();
    EXPECT_EQ(frm->result(), QDialog::Accepted);
    // Off line: stored, the new one pending (agreed 0), the removed one gone.
    EXPECT_EQ(Associacoes(banco.BD()), "2:40/0");
}

// Locked by the service: only shown; Cancel still closes.
TEST_F(SelecColetaneas, TravadoSoMostra) {
    Coletanea(1, "Axé", 30, 20);
    Coletanea(2, "Bossa", 40);
    DefinirLimites(banco.BD(), 3, 100, 40);
    banco.BD().ExecutarSql(TFDQuery("update tb_player set id_bloqueado = 1"));
    auto frm = Abrir();
    EXPECT_TRUE(frm->Travado());
    EXPECT_FALSE(frm->Lixeira(1)->isEnabled());
    EXPECT_FALSE(frm->UpDown(1)->isEnabled());
    Passos(*frm, 1, 1);
    EXPECT_EQ(frm->UpDown(1)->Posicao(), 20);
    EXPECT_FALSE(frm->btnAssociar->isEnabled());
    EXPECT_TRUE(frm->bbtOk->isHidden());
    frm->lbxColetaneasDisponiveis->setCurrentItem(frm->ItemDisponivel(2));
    emit frm->lbxColetaneasDisponiveis->itemDoubleClicked(frm->ItemDisponivel(2));
    EXPECT_EQ(frm->Painel(2), nullptr);
    frm->bbtCancelar->click();
    EXPECT_FALSE(frm->isVisible());
    EXPECT_EQ(frm->result(), QDialog::Rejected);
    EXPECT_TRUE(respondedor.perguntas.isEmpty());
}

// Leaving with no song at all is asked; "Não" keeps the window, "Sim" stores the empty choice.
// The title bar asks the same and closes whatever the answer.
TEST_F(SelecColetaneas, SemNenhumaMusicaPergunta) {
    Coletanea(1, "Axé", 30, 20);
    DefinirLimites(banco.BD(), 3, 100, 40);
    const QString pergunta = "Confirmação: Não há nenhuma música associada. Deseja realmente sair?";
    auto frm = Abrir();
    frm->Lixeira(1)->click();
    frm->bbtOk->click();
    EXPECT_EQ(respondedor.perguntas, QStringList{pergunta});
    EXPECT_TRUE(frm->isVisible());
    respondedor.Responder(true);
    frm->bbtOk->click();
    EXPECT_FALSE(frm->isVisible());
    EXPECT_EQ(frm->result(), QDialog::Accepted);
    EXPECT_EQ(Associacoes(banco.BD()), "");

    respondedor.perguntas.clear();
    auto outra = Abrir();
    outra->close();
    EXPECT_EQ(respondedor.perguntas, QStringList{pergunta});
    EXPECT_FALSE(outra->isVisible());
    EXPECT_EQ(outra->result(), QDialog::Rejected);
}

// Shown modally as the program does; a second request while it is open (a later run that still
// finds nothing chosen) opens nothing on top of it.
TEST_F(SelecColetaneas, UmaDeCadaVez) {
    Coletanea(1, "Axé", 30, 20);
    DefinirLimites(banco.BD(), 3, 100, 40);
    bool segunda = true;
    QTimer::singleShot(0, [&] {
        segunda = TfrmSelecColetaneas::Mostrar(banco.BD());
        auto* frm = qobject_cast<TfrmSelecColetaneas*>(QApplication::activeModalWidget());
        ASSERT_NE(frm, nullptr);
        frm->bbtOk->click();
    });
    EXPECT_TRUE(TfrmSelecColetaneas::Mostrar(banco.BD()));
    EXPECT_FALSE(segunda);
}

// The limits are read once when the window opens; a run that shrinks them meanwhile does not
// change what the user sees until OK, which checks the current ones and says so.
TEST_F(SelecColetaneas, LimitesQueMudamDuranteASelecao) {
    Coletanea(1, "Axé", 500);
    DefinirLimites(banco.BD(), 3, 100, 40);
    auto frm = Abrir();
    Associar(*frm, 1);
    DefinirLimites(banco.BD(), 3, 50, 40); // a run meanwhile
    Passos(*frm, 1, 30);
    EXPECT_EQ(frm->UpDown(1)->Posicao(), 70);
    EXPECT_EQ(frm->lblStatus->text(), "Você pode selecionar ainda 2 coletâneas e 30 músicas");

    frm->bbtOk->click();
    ASSERT_EQ(respondedor.mensagens.size(), 1);
    EXPECT_EQ(respondedor.mensagens[0],
              "Os limites do player mudaram enquanto a seleção era feita.\nO player pode "
              "ter no máximo 3 coletâneas e 50 músicas. Ajuste a seleção.");
    EXPECT_TRUE(frm->isVisible());
    EXPECT_EQ(Associacoes(banco.BD()), "");
    EXPECT_EQ(frm->lblStatus->text(), "Você pode selecionar ainda 2 coletâneas e -20 músicas");
    EXPECT_TRUE(Vermelho(frm->lblStatus));
    Passos(*frm, 1, 1); // the new limits hold
    EXPECT_EQ(frm->UpDown(1)->Posicao(), 70);
    Passos(*frm, 1, -20);
    frm->bbtOk->click();
    EXPECT_EQ(frm->result(), QDialog::Accepted);
    EXPECT_EQ(Associacoes(banco.BD()), "1:50/0");
}

// On line, against the stand-in service: what OK stores is sent at once, off the main thread, and
// the next run's download queue follows it.
class SelecColetaneasServico : public ::testing::Test {
protected:
    SelecColetaneasServico() {
        DefinirPastaPlayer(api.CodigoPlayer());
        TFDQuery q(
            "update tb_player set dc_token_acesso = :a, dc_token_refresh = :r where id_ultimo_ativo = 1");
        api.BD().ExecutarSql(
            q.Param("a", oParametros->GetTokenAcesso()).Param("r", oParametros->GetTokenRefresh()));
        a = Coletanea("Axé", 3);
        b = Coletanea("Bossa", 2);
        TObjColetaneaGeren().AtualizarColetaneas(api.BD());
        objPlayerSincCompartilhada().ObterDadosSinc(true, api.BD());
    }
    int Coletanea(const QString& nome, int musicas) {
        const qint64 c = api.Servico().CriarColetanea(nome);
        QStringList arquivos;
        for (int i = 0; i < musicas; ++i) {
            arquivos << dir.filePath(QStringLiteral("%1-%2.mp3").arg(c).arg(i));
            TPastaPrograma::EscreverArquivo(arquivos.last(), GerarMP3(0.2, 44100, 2, 300.0 + 50 * i));
        }
        api.Servico().ImportarMp3(c, arquivos);
        return int(c);
    }
    // "code:songs" of the player's associations at the service.
    QString NoServico() {
        QStringList r;
        for (const QJsonValue& v : api.Relatorio()["associacoes"].toArray())
            r << QStringLiteral("%1:%2").arg(v["cd_coletanea"].toInt()).arg(v["qt_musicas"].toInt());
        return r.join(' ');
    }
    // Confirmed with OK; returns once the window closed (the send over).
    void Confirmar(const std::function<void(TfrmSelecColetaneas&)>& escolher) {
        TfrmSelecColetaneas frm;
        frm.EnviarBDConexao(&api.BD());
        frm.show();
        escolher(frm);
        frm.bbtOk->click();
        EXPECT_TRUE(frm.Enviando());
        EXPECT_EQ(frm.lblStatus->text(), "Enviando a seleção ao serviço...");
        EXPECT_FALSE(frm.bbtOk->isEnabled());
        ASSERT_TRUE(Esperar([&] { return !frm.isVisible(); }));
        EXPECT_EQ(frm.result(), QDialog::Accepted);
    }
    // Queue rows of music not yet done: "compilation:operation:count".
    QString Fila() {
        const auto t = api.BD().ObterMMTable(TFDQuery(
            "select cd_aux_1, cd_tipo_operacao, count(*) from tb_download_sinc where cd_tipo_download = 1 "
            "and id_concluido = 0 group by 1, 2 order by 1, 2"));
        QStringList r;
        for (const TBDLinha& l : *t)
            r << QStringLiteral("%1:%2:%3").arg(l[0].AsInteger()).arg(l[1].AsInteger()).arg(l[2].AsInteger());
        return r.join(' ');
    }

    QTemporaryDir dir;
    TApiTeste api;
    TRespondedor respondedor;
    int a = 0, b = 0;
};

TEST_F(SelecColetaneasServico, EscolhaChegaAoServicoEAFilaSegue) {
    Confirmar([&](TfrmSelecColetaneas& frm) {
        Associar(frm, a);
        Associar(frm, b);
    });
    EXPECT_TRUE(respondedor.mensagens.isEmpty()) << respondedor.mensagens.join('|').toStdString();
    EXPECT_EQ(NoServico(), QStringLiteral("%1:3 %2:2").arg(a).arg(b));
    EXPECT_EQ(Associacoes(api.BD()), QStringLiteral("%1:3/3 %2:2/2").arg(a).arg(b));
    RodarSincronizacao();
    EXPECT_EQ(Fila(), QStringLiteral("%1:1:3 %2:1:2").arg(a).arg(b));

    Confirmar([&](TfrmSelecColetaneas& frm) {
        frm.Lixeira(b)->click();
        Passos(frm, a, -1);
    });
    EXPECT_EQ(NoServico(), QStringLiteral("%1:2").arg(a));
    EXPECT_EQ(Associacoes(api.BD()), QStringLiteral("%1:2/2").arg(a));
    RodarSincronizacao();
    // The songs no longer taken are queued for removal (none was downloaded yet).
    EXPECT_EQ(Fila(), QStringLiteral("%1:1:3 %1:2:1 %2:1:2 %2:2:2").arg(a).arg(b));
}

// A send the service refuses or never answers: said in the window, the choice kept here, and the
// next run sends it (a compilation the service deleted meanwhile is left out then).
TEST_F(SelecColetaneasServico, EnvioRecusadoDizNaJanelaEAProximaRodadaEnvia) {
    const struct {
        const char* nome;
        QJsonObject falha;    // on the send; none: the compilation is deleted at the service first
        const char* mensagem; // "%1": the second compilation's code
        bool coletaneaApagada;
    } casos[] = {
        {"coletânea apagada no serviço", {}, "Coletânea %1 não existe ou está inativa", true},
        {"500", {{"tipo", "status"}, {"status", 500}}, "500", false},
        {"conexão cortada", {{"tipo", "corte"}, {"bytes", 0}}, "REST request failed", false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // Each case starts from A alone, agreed on both sides.
        Confirmar([&](TfrmSelecColetaneas& frm) {
            for (int cod : {a, b})
                if (frm.Painel(cod))
                    frm.Lixeira(cod)->click();
            Associar(frm, a);
        });
        ASSERT_EQ(NoServico(), QStringLiteral("%1:3").arg(a));
        if (c.coletaneaApagada)
            api.Servico().Admin("alterar-coletanea", {{"cdColetanea", b}, {"idStatus", false}});
        else {
            QJsonObject regra = c.falha;
            regra.insert("padrao", "auto-vinculo");
            regra.insert("vezes", 1);
            api.Servico().Falha(regra);
        }
        respondedor.mensagens.clear();
        Confirmar([&](TfrmSelecColetaneas& frm) { Associar(frm, b); });
        ASSERT_EQ(respondedor.mensagens.size(), 1);
        const QString m = respondedor.mensagens[0];
        EXPECT_TRUE(m.startsWith("A seleção foi gravada, mas não foi enviada ao serviço:"))
            << m.toStdString();
        EXPECT_TRUE(m.contains(QString::fromUtf8(c.mensagem).replace("%1", QString::number(b))))
            << m.toStdString();
        EXPECT_TRUE(m.endsWith("Ela será enviada na próxima sincronização.")) << m.toStdString();
        EXPECT_EQ(Associacoes(api.BD()), QStringLiteral("%1:3/3 %2:2/0").arg(a).arg(b));

        RodarSincronizacao();
        if (c.coletaneaApagada) {
            EXPECT_EQ(NoServico(), QStringLiteral("%1:3").arg(a));
            EXPECT_EQ(Associacoes(api.BD()), QStringLiteral("%1:3/3").arg(a));
            api.Servico().Admin("alterar-coletanea", {{"cdColetanea", b}, {"idStatus", true}});
            TObjColetaneaGeren().AtualizarColetaneas(api.BD());
        } else {
            EXPECT_EQ(NoServico(), QStringLiteral("%1:3 %2:2").arg(a).arg(b));
            EXPECT_EQ(Associacoes(api.BD()), QStringLiteral("%1:3/3 %2:2/2").arg(a).arg(b));
        }
        api.Servico().LimparFalhas();
    }
}

} // namespace
