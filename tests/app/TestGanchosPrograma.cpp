// Every hook slot the program offers, as the installer leaves it: none may be empty, but for those
// whose implementation is still being built (the list below, emptied as each one lands).

#include <functional>
#include <map>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "BancoTeste.h"
#include "CanalFalso.h"
#include "CatalogoMusicaTeste.h"
#include "TExecucaoPlayer.h"
#include "TGanchosPrograma.h"
#include "TObjAgendamentoGeren.h"
#include "TObjMusicaPlaylist.h"
#include "TObjTocarMusica.h"
#include "TRelatorioFalha.h"
#include "TRelogio.h"
#include "TThrdLogin.h"

namespace {

// Slots whose work is still under way, with the issue that fills them: empty, as every slot is filled.
// A slot named here and filled makes the test fail, so the list never outlives its work.
const std::map<QString, int> constGanchosEmConstrucao = {};

// A slot added to one of these must be added to the table of Ganchos() too.
constexpr size_t constFuncao = sizeof(std::function<void()>);
static_assert(sizeof(TSincronizacaoNegocio::TPassosExternos) == 5 * constFuncao);
static_assert(sizeof(TAtualizacaoTocar) == 3 * constFuncao);
static_assert(sizeof(TAtualizacaoLogin) == 5 * constFuncao);
static_assert(sizeof(TExecucaoPlayer::TGanchos) == 3 * constFuncao);
static_assert(sizeof(TfrmQBPlayer::TGanchos) == sizeof(TExecucaoPlayer::TGanchos) + 4 * constFuncao);

// A process-wide slot as it stands, put back as it was.
template <typename F> bool Instalado(F definir) {
    auto atual = definir({});
    const bool instalado = bool(atual);
    definir(std::move(atual));
    return instalado;
}

std::vector<std::pair<QString, bool>> Ganchos() {
    std::vector<std::pair<QString, bool>> r = {
        {"TObjAtividadeExec::DefinirGravador", Instalado(&TObjAtividadeExec::DefinirGravador)},
        {"TObjPlayer::DefinirGeradorRelatorio", Instalado(&TObjPlayer::DefinirGeradorRelatorio)},
        {"TObjPlayerSinc::DefinirRegistroVersao", Instalado(&TObjPlayerSinc::DefinirRegistroVersao)},
        {"TObjAgendamentoGeren::DefinirGeradorPlaylist",
         Instalado(&TObjAgendamentoGeren::DefinirGeradorPlaylist)},
        {"TRelatorioFalha::DefinirArquivoPendente", !TRelatorioFalha::ArquivoPendente().isEmpty()},
    };
    const auto passos = TSincronizacaoNegocio::DefinirPassosExternos({});
    TSincronizacaoNegocio::DefinirPassosExternos(passos);
    const QString p = "TSincronizacaoNegocio::TPassosExternos::";
    r.insert(r.end(), {{p + "sincronizarArquivosMusicas", bool(passos.sincronizarArquivosMusicas)},
                       {p + "sincronizarArquivosSpots", bool(passos.sincronizarArquivosSpots)},
                       {p + "executarLimpeza", bool(passos.executarLimpeza)},
                       {p + "validarAtualizacao", bool(passos.validarAtualizacao)},
                       {p + "limparAtividades", bool(passos.limparAtividades)}});
    const TfrmQBPlayer::TGanchos janela = TGanchosPrograma::Janela();
    r.insert(r.end(),
             {{"TExecucaoPlayer::TGanchos::criarSincronizacao", bool(janela.execucao.criarSincronizacao)},
              {"TExecucaoPlayer::TGanchos::trocarMusica", bool(janela.execucao.trocarMusica)},
              {"TExecucaoPlayer::TGanchos::dependenciasControlador",
               bool(janela.execucao.dependenciasControlador)},
              {"TfrmQBPlayer::TGanchos::mostrarColetaneas", bool(janela.mostrarColetaneas)},
              {"TfrmQBPlayer::TGanchos::mostrarAgendamentos", bool(janela.mostrarAgendamentos)},
              {"TfrmQBPlayer::TGanchos::mostrarConfiguracoes", bool(janela.mostrarConfiguracoes)},
              {"TfrmQBPlayer::TGanchos::mostrarLogin", bool(janela.mostrarLogin)}});
    // What the controller is given is the program's update check.
    const TAtualizacaoTocar tocar = TGanchosPrograma::AtualizacaoTocar();
    r.insert(r.end(), {{"TAtualizacaoTocar::AtualizacaoDisponivel", bool(tocar.AtualizacaoDisponivel)},
                       {"TAtualizacaoTocar::ExecutarAtualizacao", bool(tocar.ExecutarAtualizacao)},
                       {"TAtualizacaoTocar::TemAtualizacaoMemoria", bool(tocar.TemAtualizacaoMemoria)}});
    const TAtualizacaoLogin login = TGanchosPrograma::Login();
    r.insert(r.end(), {{"TAtualizacaoLogin::precisaAtualizar", bool(login.precisaAtualizar)},
                       {"TAtualizacaoLogin::atualizacaoDisponivel", bool(login.atualizacaoDisponivel)},
                       {"TAtualizacaoLogin::executarAtualizacao", bool(login.executarAtualizacao)},
                       {"TAtualizacaoLogin::limparAtualizacao", bool(login.limparAtualizacao)},
                       {"TAtualizacaoLogin::mostrarDownload", bool(login.mostrarDownload)}});
    return r;
}

TEST(GanchosPrograma, TodoGanchoInstaladoSalvoOsEmConstrucao) {
    const auto antes = Ganchos();
    {
        TGanchosPrograma instalador;
        for (const auto& [nome, instalado] : Ganchos()) {
            const auto emConstrucao = constGanchosEmConstrucao.find(nome);
            if (emConstrucao == constGanchosEmConstrucao.end())
                EXPECT_TRUE(instalado) << nome.toStdString() << " is empty after installation";
            else
                EXPECT_FALSE(instalado) << nome.toStdString() << " is installed now: take it off "
                                        << "constGanchosEmConstrucao (issue " << emConstrucao->second << ")";
        }
    }
    // Gone, the installer leaves the process-wide slots as it found them.
    EXPECT_EQ(Ganchos(), antes);
}

// A schedule change regenerates the playlist through the running engine's controller, which keeps
// the track it handed out; without an engine the stored list is regenerated all the same.
TEST(GanchosPrograma, PlaylistRegeneradaPeloControladorDaExecucao) {
    TBancoTeste banco(7);
    TCatalogoMusicaTeste musicas(banco.BD(), 7);
    TRelogio::Definir(QDateTime(QDate(2024, 6, 3), QTime(10, 0)));
    musicas.Coletanea(10);
    for (int m = 1; m <= 3; ++m) {
        musicas.Musica(m, {10});
        TCanalFalso::GravarArquivo(musicas.CaminhoMusica(m, 10), 20000);
    }
    TObjMusicaPlaylist().ForcarGerarPlaylist(banco.BD());
    TGanchosPrograma instalador;
    TAtividadesGravadas atividades;
    TMarcaLog marca;

    TObjAgendamentoGeren::Apagar(999, true, banco.BD());
    EXPECT_EQ(atividades.Contar(TTipoAtividade::taPlaylistGeradaAgendamento), 1);
    EXPECT_FALSE(marca.Tem("TObjMusicaPlaylist.GerarPlaylist => Passo 3"));

    TExecucaoPlayer::TGanchos g = TGanchosPrograma::Execucao();
    g.dependenciasControlador = [](TExecucaoPlayer&) {
        TObjTocarMusicaExec::TDependencias d;
        d.canalMusica = std::make_unique<TCanalFalso>(std::make_shared<TCanalFalso::TEstado>());
        d.canalSpot = std::make_unique<TCanalFalso>(std::make_shared<TCanalFalso::TEstado>());
        d.esperaSorteioMs = 0;
        return d;
    };
    g.criarSincronizacao = {}; // the first run unlocks at once
    TExecucaoPlayer execucao(std::move(g));
    instalador.DefinirExecucao(&execucao);
    execucao.Iniciar();
    execucao.tmrQBTimer();
    for (int i = 0;
         i < 20 && !(execucao.ObjTocarMusicaExec() && execucao.ObjTocarMusicaExec()->MusicaAtual()); ++i)
        execucao.tmrTocarTimer();
    ASSERT_TRUE(execucao.ObjTocarMusicaExec() && execucao.ObjTocarMusicaExec()->MusicaAtual());
    const int tocando = execucao.ObjTocarMusicaExec()->MusicaAtual()->codMusica;

    marca.Reiniciar();
    TObjAgendamentoGeren::Apagar(999, true, banco.BD());
    EXPECT_EQ(atividades.Contar(TTipoAtividade::taPlaylistGeradaAgendamento), 2);
    const QStringList conservada = marca.Com("TObjMusicaPlaylist.GerarPlaylist => Passo 3");
    ASSERT_EQ(conservada.size(), 1) << marca.Mensagens().join('\n').toStdString();
    EXPECT_TRUE(conservada[0].contains(QStringLiteral("[%1;10;").arg(tocando)))
        << conservada[0].toStdString();
    execucao.Parar();
    TRelogio::Liberar();
}

} // namespace
