// ambiqa_capturas <folder>: draws the windows in their main states on the offscreen platform and
// writes the pictures that the README shows (`./run capturas` renews docs/). Ends with 1 when a
// picture could not be made.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>

#include "BancoTeste.h"
#include "Constantes.h"
#include "TGlobais.h"
#include "TInicializacao.h"
#include "TRelogio.h"
#include "TfrmConfiguracoes.h"
#include "TfrmDialog.h"
#include "TfrmSuporte.h"
#include "TfrmQBPlayer.h"

namespace {

int falhas = 0;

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

void Capturar(const QString& pasta) {
    TBancoTeste banco(7);
    TfrmQBPlayer janela;
    janela.show();

    struct Caso {
        const char* arquivo;
        std::function<void()> preparar;
    };
    const std::vector<Caso> casos = {
        {"janela-travada.png", [] {}},
        {"janela-tocando.png",
         [&] {
             janela.tmrQBTimer();
             janela.tmrTocar->stop();
             janela.AtualizarCaptionMusica("Ana Clara - Manhã De Sol", "Manhã Tranquila", 42, "1m12s");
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
    TRelogio::Liberar();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "uso: %s <pasta das imagens>\n", argv[0]);
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    QApplication app(argc, argv);
    const QString pasta = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(pasta);
    // A program folder of its own, with a database holding one player (as the tests make it).
    QTemporaryDir programa;
    DefinirPastaExe(programa.path());
    TGlobais globais(programa.filePath(QStringLiteral("ambiqa.ini")));
    if (!TInicializacao::AplicarEstilo(app)) {
        std::fprintf(stderr, "o estilo QBPlayer2 não foi aplicado\n");
        return 1;
    }
    Capturar(pasta);
    return falhas == 0 ? 0 : 1;
}
