// ambiqa_capturas <folder>: draws the windows in their main states on the offscreen platform and
// writes the pictures that the README shows (`./run capturas` renews docs/). Ends with 1 when a
// picture could not be made.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimeEdit>

#include "../AuxJanelas.h"
#include "BancoTeste.h"
#include "CatalogoMusicaTeste.h"
#include "Constantes.h"
#include "TGlobais.h"
#include "TInicializacao.h"
#include "TRelogio.h"
#include "TfrmConfiguracoes.h"
#include "TObjAgendamentoGeren.h"
#include "TfrmAgendamento.h"
#include "TfrmDialog.h"
#include "TfrmSuporte.h"
#include "TfrmQBPlayer.h"
#include "TfrmSelecColetaneas.h"

namespace {

int falhas = 0;

// Renders the widget with grab() and writes it as an image. A default QSize is invalid, so the
// dialogs at the end of Capturar skip the size check. A size mismatch counts as a failure but the
// picture is still written, so it can be looked at.
void Salvar(QWidget& janela, const QString& arquivo, QSize tamanhoEsperado = {}) {
    const QImage imagem = janela.grab().toImage();
    if (tamanhoEsperado.isValid() && imagem.size() != tamanhoEsperado) {
        std::fprintf(stderr, "%s: %dx%d em vez de %dx%d\n", qPrintable(arquivo), imagem.width(),
                     imagem.height(), tamanhoEsperado.width(), tamanhoEsperado.height());
        ++falhas;
    }
    if (!imagem.save(arquivo)) {
        std::fprintf(stderr, "não foi possível gravar %s\n", qPrintable(arquivo));
        ++falhas;
        return;
    }
    std::printf("%s\n", qPrintable(arquivo));
}

// A window with a message window over its middle, as the user sees the two.
void SalvarComMensagem(QWidget& janela, const QString& texto, const QString& arquivo) {
    // The message window is grabbed on its own and painted centred over the window's picture. For
    // example, a 680x289 window with a 300x100 message gets it at (190, 94), using integer
    // division.
    TfrmMensagem mensagem;
    mensagem.ExibirMensagem(texto);
    mensagem.show();
    QImage imagem = janela.grab().toImage();
    const QImage sobre = mensagem.grab().toImage();
    QPainter pintor(&imagem);
    pintor.drawImage((imagem.width() - sobre.width()) / 2, (imagem.height() - sobre.height()) / 2, sobre);
    pintor.end();
    // Closes the message only after both grabs, so the picture shows it still open.
    mensagem.close();
    if (!imagem.save(arquivo)) {
        std::fprintf(stderr, "não foi possível gravar %s\n", qPrintable(arquivo));
        ++falhas;
        return;
    }
    std::printf("%s\n", qPrintable(arquivo));
}

void CapturarColetaneasEAgendamentos(TBancoTeste& banco, const QString& pasta) {
    TBDConexao& bd = banco.BD();
    // The session uses the same 7 that the catalogue below and TBancoTeste in Capturar are given.
    InstalarSessaoCompartilhada(std::make_shared<TObjSessao>(
        TObjSessao::DadosDoEstado(TSessaoEnum::ssOffLineComToken, 7, 1007, "usuario.teste")));
    TCatalogoMusicaTeste cat(bd, 7);
    const struct {
        int codigo;
        const char* nome;
        int musicas;
        int associadas; // -1: available
    } coletaneas[] = {
        {11, "Axé Bahia", 60, 40},         {12, "Bossa Nova Clássica", 45, 30}, {13, "Chorinho", 28, -1},
        {14, "Forró Pé-de-Serra", 75, -1}, {15, "MPB Acústico", 120, -1},       {16, "Samba de Raiz", 90, -1},
    };
    // A non-negative count makes Coletanea add the collection as associated. Then the counts of
    // music in tb_coletanea and tb_player_coletanea are written over with the numbers from the
    // table.
    for (const auto& c : coletaneas) {
        cat.Coletanea(c.codigo, c.nome, c.associadas >= 0);
        bd.ExecutarSql(
            TFDQuery("update tb_coletanea set qt_musicas = :q, dc_coletanea = :d where cd_coletanea = :c")
                .Param("q", c.musicas)
                .Param("d", QStringLiteral("%1 músicas selecionadas").arg(c.musicas))
                .Param("c", c.codigo));
        bd.ExecutarSql(TFDQuery("update tb_player_coletanea set qt_musicas_local = :q, qt_musicas_sinc = :q "
                                "where cd_coletanea = :c")
                           .Param("q", c.associadas)
                           .Param("c", c.codigo));
    }
    DefinirLimites(bd, 5, 200, 40);
    {
        TfrmSelecColetaneas frm;
        frm.EnviarBDConexao(&bd);
        frm.show();
        // Selects the third row of the available list, so the picture shows one item highlighted.
        frm.lbxColetaneasDisponiveis->setCurrentRow(2);
        Salvar(frm, pasta + "/coletaneas-selecao.png", QSize(706, 266));
        // Closes with Rejected so the form's selection is not accepted; the block ends its life
        // before the schedules are made.
        frm.done(QDialog::Rejected);
    }

    // The collection codes 12 and 15 refer to the collections created in the loop above.
    cat.Agendamento(2, {12, 15}, {{8, "07:00:00", "11:30:00"}}, true, "Manhã Tranquila");
    cat.Agendamento(3, {11, 16},
                    {{1, "17:00:00", "20:00:00"},
                     {2, "17:00:00", "20:00:00"},
                     {3, "17:00:00", "20:00:00"},
                     {4, "17:00:00", "20:00:00"},
                     {5, "17:00:00", "21:30:00"}},
                    true, "Happy Hour");
    cat.Agendamento(4, {14, 16}, {{6, "10:00:00", "22:00:00"}, {7, "10:00:00", "18:00:00"}}, true,
                    "Fim de Semana");
    // Swaps the playlist generator for one that does nothing, so saving a schedule does not build
    // playlists. The empty function set at the end of the function puts it back.
    TObjAgendamentoGeren::DefinirGeradorPlaylist([](TBDConexao&) {});
    TfrmAgendamento frm;
    frm.EnviarBDConexao(&bd);
    frm.show();
    frm.ClicarLinha(2);
    Salvar(frm, pasta + "/agendamentos-lista.png", QSize(680, 289));
    frm.ClicarLinha(3);
    frm.btnModificar->click();
    Salvar(frm, pasta + "/agendamentos-dias-da-semana.png", QSize(680, 289));
    // Answers yes to the question to discard changes that reject raises while the form is editing.
    // It must be armed before reject is called.
    TRespondedor respondedor; // "Deseja descartar as alterações?"
    respondedor.Responder(true);
    frm.reject();
    frm.ClicarLinha(2);
    frm.btnInserir->click();
    frm.edtNomeAgendamento->setText("Almoço");
    // Ticks each collection whose text starts with "Axé", which is code 11 in the table above.
    for (int i = 0; i < frm.clbColetaneas->count(); ++i)
        if (frm.clbColetaneas->item(i)->text().startsWith("Axé"))
            frm.clbColetaneas->item(i)->setCheckState(Qt::Checked);
    frm.dtpTodosInicio->setTime(QTime(11, 30));
    frm.dtpTodosFinal->setTime(QTime(14, 30));
    Salvar(frm, pasta + "/agendamentos-inserindo.png", QSize(680, 289));
    frm.edtNomeAgendamento->setText("Madrugada");
    frm.dtpTodosInicio->setTime(QTime(22, 0));
    // The final time, 2:00, is earlier than the start, 22:00. The picture builds the refusal
    // itself with SalvarComMensagem, using the same text the form shows.
    frm.dtpTodosFinal->setTime(QTime(2, 0));
    frm.dtpTodosFinal->setFocus();
    SalvarComMensagem(frm, "Horário Final não pode ser menor que o Inicial",
                      pasta + "/agendamentos-horario-recusado.png");
    // Restores the generator so code running later gets no no-op left behind.
    TObjAgendamentoGeren::DefinirGeradorPlaylist({});
}

// Every state is drawn in one database and one main window. Each step changes what the previous
// one left, so the order of the captures matters.
void Capturar(const QString& pasta) {
    TBancoTeste banco(7);
    TfrmQBPlayer janela;
    janela.show();

    struct Caso {
        const char* arquivo;
        std::function<void()> preparar;
    };
    // Each case only prepares the window and then the loop saves it. The first case changes
    // nothing and shows the window as it opens.
    const std::vector<Caso> casos = {
        {"janela-travada.png", [] {}},
        {"janela-tocando.png",
         [&] {
             // Runs one timer tick, then stops tmrTocar so nothing changes the captions before the
             // grab.
             janela.tmrQBTimer();
             janela.tmrTocar->stop();
             janela.AtualizarCaptionMusica("Ana Clara - Manhã De Sol", "Manhã Tranquila", 42, "1m12s");
             // Clears the spot caption. Each case clears what the previous one filled, because the
             // window keeps its state between cases.
             janela.AtualizarCaptionSpot(QString(), QString(), 0);
         }},
        {"janela-spot.png",
         [&] {
             janela.AtualizarCaptionMusica(QString(), QString(), 0, QString());
             janela.AtualizarCaptionSpot("Promoção Da Semana", "8s", 35);
         }},
        {"janela-sem-agendamento.png",
         [&] {
             janela.AtualizarCaptionSpot(QString(), QString(), 0);
             janela.AtualizarCaptionMusica("Não há agendamento para esse horário", QString(), -1, QString());
         }},
    };
    // Runs the cases in vector order on the same window, checking every picture against 569x318.
    for (const Caso& c : casos) {
        c.preparar();
        Salvar(janela, pasta + "/" + c.arquivo, QSize(569, 318));
    }

    TfrmDialog pergunta;
    pergunta.ExibirMensagem(
        "O processo de sincronização está sendo executado\r\nDeseja cancelar e iniciar uma nova "
        "sincronização?",
        "Cancelar Sincronização");
    pergunta.show();
    Salvar(pergunta, pasta + "/dialogo-pergunta.png");
    pergunta.close();
    TfrmMensagem mensagem;
    mensagem.ExibirMensagem("Não foi possível conectar ao servidor.\r\nO player continua tocando off-line.");
    mensagem.show();
    Salvar(mensagem, pasta + "/dialogo-mensagem.png");
    mensagem.close();

    banco.BD().ExecutarSql(QStringLiteral(
        "update tb_player set dc_email = 'contato@padariaavila.com.br', nm_empresa = 'Padaria Ávila', "
        "nm_telefone = '(11) 3456-7890', id_tem_ramo_atividade = 1, dc_ramo_atividade = 'Padarias', "
        "id_tem_grupo_economico = 1, nm_grupo_economico = 'Grupo Ávila', nm_regiao = 'Zona Sul', "
        "nm_usuario = 'padaria.avila'"));
    // Fixes the clock so the dates on the settings window and the unlock code come out the same on
    // every run. The clock is released before the schedules.
    TRelogio::Definir(QDateTime(QDate(2024, 3, 5), QTime(9, 7, 5)));
    TfrmConfiguracoes configuracoes;
    configuracoes.EnviarBDConexao(banco.BD());
    configuracoes.show();
    Salvar(configuracoes, pasta + "/configuracoes.png", QSize(333, 381));
    configuracoes.close();
    TfrmSuporte suporte;
    suporte.EnviarNomePlayer(QStringLiteral("padaria.avila"));
    suporte.show();
    Salvar(suporte, pasta + "/suporte.png", QSize(308, 216));
    // The technician's switches, after the unlock code.
    suporte.edtDestravar->setText(TfrmSuporte::CodigoDestravar(suporte.NomePlayer(), TRelogio::Agora()));
    Salvar(suporte, pasta + "/suporte-destravado.png", QSize(308, 216));
    suporte.close();
    // Releases the clock before the collections and schedules, which run on the real time.
    TRelogio::Liberar();
    CapturarColetaneasEAgendamentos(banco, pasta);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "uso: %s <pasta das imagens>\n", argv[0]);
        return 2;
    }
    // Passing 0 keeps any value already in the environment, so a caller can still pick another
    // platform or audio driver.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    QApplication app(argc, argv);
    // An absolute path makes the printed file names full paths; mkpath creates missing parent
    // folders too.
    const QString pasta = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(pasta);
    // A program folder of its own, with a database holding one player (as the tests make it).
    QTemporaryDir programa;
    // The temporary folder and its ini file are removed when main returns.
    DefinirPastaExe(programa.path());
    TGlobais globais(programa.filePath(QStringLiteral("ambiqa.ini")));
    // Exits with 1 before drawing anything when the style fails, since every picture would show
    // the wrong look.
    if (!TInicializacao::AplicarEstilo(app)) {
        std::fprintf(stderr, "o estilo QBPlayer2 não foi aplicado\n");
        return 1;
    }
    Capturar(pasta);
    // Returns 1 if any picture had the wrong size or could not be written.
    return falhas == 0 ? 0 : 1;
}
