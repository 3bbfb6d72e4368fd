/*
 * Tests the image list and the two modal dialogs. The image tests check that nothing is loaded
 * before CarregarImagens, that 7 relations × 3 states give 21 pixmaps with fixed sizes, and that
 * resource names are matched without regard to case. The dialog tests cannot act after exec(),
 * because it blocks. QuandoAbrir queues a zero-delay timer before exec(), so the action runs
 * inside the modal event loop. There it reads the title and label text while the window is up,
 * then clicks a button or closes the window so exec() returns.
 */
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "AmbienteTeste.h"
#include "Excecoes.h"
#include "TObjListaImagem.h"
#include "TfrmDialog.h"

namespace {

TEST(ListaImagem, CarregaAs21ImagensNosTamanhos) {
    TObjListaImagem lista;
    // Relations 0..6 and states 0..2 cover the 21 slots counted after loading.
    for (int r = 0; r <= 6; ++r)
        for (int e = 0; e <= 2; ++e)
            EXPECT_EQ(lista.TrazerImagem(TEstadoImagem(e), TRelacaoImagem(r)), nullptr);
    lista.CarregarImagens();
    EXPECT_EQ(lista.Quantidade(), 21);
    struct Caso {
        TRelacaoImagem relacao;
        QSize tamanho;
    };
    const std::vector<Caso> casos = {
        {TRelacaoImagem::riMusica, {62, 62}},        {TRelacaoImagem::riSpot, {62, 62}},
        {TRelacaoImagem::riSincronizar, {335, 108}}, {TRelacaoImagem::riColetanea, {250, 82}},
        {TRelacaoImagem::riAgendamento, {252, 82}},  {TRelacaoImagem::riConfiguracao, {251, 82}},
        {TRelacaoImagem::riProximaMusica, {45, 45}},
    };
    for (const Caso& c : casos)
        for (int e = 0; e <= 2; ++e) {
            const QPixmap* p = lista.TrazerImagem(TEstadoImagem(e), c.relacao);
            ASSERT_NE(p, nullptr);
            // The one slot whose size differs: disabled agendamento is 252×83 instead of 252×82.
            const bool agendamentoDesabilitado = c.relacao == TRelacaoImagem::riAgendamento &&
                                                 TEstadoImagem(e) == TEstadoImagem::eiDesabilitado;
            EXPECT_EQ(p->size(), agendamentoDesabilitado ? QSize(252, 83) : c.tamanho)
                << int(c.relacao) << " " << e;
        }
    // A state outside 0..2 yields nullptr rather than throwing.
    EXPECT_EQ(lista.TrazerImagem(TEstadoImagem(7), TRelacaoImagem::riMusica), nullptr);
}

TEST(ListaImagem, NomesSemDistinguirMaiusculas) {
    EXPECT_EQ(TObjListaImagem::NomeRecurso(TRelacaoImagem::riSincronizar, TEstadoImagem::eiDesabilitado),
              "BotalSincronizar_Desabilitado");
    // The same image comes back for the all-lowercase spelling, but "Botao…" is a different name
    // from "Botal…": an existing one with another image, or, for the disabled variant, an unknown
    // one that throws.
    const QImage a = CarregarImagemRecurso("BotalSincronizar_Desabilitado").toImage();
    EXPECT_EQ(CarregarImagemRecurso("botalsincronizar_desabilitado").toImage(), a);
    EXPECT_NE(CarregarImagemRecurso("BotaoSincronizar_Normal").toImage(), a);
    EXPECT_EQ(CarregarImagemRecurso("online").size(), QSize(36, 26));
    EXPECT_EQ(CarregarImagemRecurso("OFFLINE").size(), QSize(36, 26));
    EXPECT_THROW(CarregarImagemRecurso("BotaoSincronizar_Desabilitado"), Exception);
}

// Acts on the modal window once it is up, then lets exec() return.
void QuandoAbrir(std::function<void(QWidget*)> acao) {
    // A zero-delay single shot fires on the first pass of whichever event loop runs next, here the
    // one started by exec().
    QTimer::singleShot(0, [acao] {
        QWidget* janela = QApplication::activeModalWidget();
        ASSERT_NE(janela, nullptr);
        acao(janela);
    });
}

TEST(Dialogos, Pergunta) {
    struct Caso {
        const char* nome;
        std::function<void(TfrmDialog*)> acao;
        TMsgDlgBtn esperado;
    };
    const std::vector<Caso> casos = {
        {"Sim", [](TfrmDialog* d) { d->btnSim->click(); }, TMsgDlgBtn::mbYes},
        {"Não", [](TfrmDialog* d) { d->btnNao->click(); }, TMsgDlgBtn::mbNo},
        {"fechar sem responder", [](TfrmDialog* d) { d->close(); }, TMsgDlgBtn::mbNo},
    };
    for (const Caso& c : casos) {
        TfrmDialog frmDialog;
        // Before ExibirMensagem the dialog keeps its default title and a fixed 417×171 size.
        EXPECT_EQ(frmDialog.windowTitle(), "Dialog");
        EXPECT_EQ(frmDialog.size(), QSize(417, 171));
        frmDialog.ExibirMensagem("O processo está\r\nsendo executado", "Cancelar Sincronização");
        QString titulo, texto;
        // Title and text are read while the dialog is open, before the action ends exec().
        QuandoAbrir([&](QWidget* w) {
            titulo = w->windowTitle();
            texto = frmDialog.lblMensagem->text();
            c.acao(&frmDialog);
        });
        frmDialog.exec();
        EXPECT_EQ(frmDialog.ObterResultado(), c.esperado) << c.nome;
        EXPECT_EQ(titulo, "Cancelar Sincronização");
        // The CR LF passed in is shown as a bare LF.
        EXPECT_EQ(texto, "O processo está\nsendo executado");
        EXPECT_EQ(frmDialog.lblMensagem->alignment(), Qt::AlignCenter);
    }
}

TEST(Dialogos, Mensagem) {
    TfrmMensagem frmMensagem;
    frmMensagem.ExibirMensagem("Olá");
    QString texto, titulo;
    QuandoAbrir([&](QWidget* w) {
        titulo = w->windowTitle();
        texto = frmMensagem.lblMensagem->text();
        frmMensagem.btnOk->click();
    });
    frmMensagem.exec();
    EXPECT_EQ(titulo, "Mensagem");
    EXPECT_EQ(texto, "Olá");
    EXPECT_EQ(frmMensagem.size(), QSize(417, 171));
    EXPECT_EQ(frmMensagem.btnOk->text(), "Ok");
}

} // namespace
