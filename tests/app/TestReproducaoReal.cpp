#include <cmath>
#include <cstdlib>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QTimer>
#include <QTemporaryDir>

#include "BancoTeste.h"
#include "CatalogoMusicaTeste.h"
#include "CatalogoSpotTeste.h"
#include "GeradorMP3.h"
#include "TAleatorio.h"
#include "TAudio.h"
#include "TObjMusicaPlaylist.h"
#include "TRelogio.h"
#include "TfrmQBPlayer.h"

namespace {

// The whole player on the real audio layer (SDL's disk driver writes the mix to a file) with
// real .qbf files, driven by the window's own 500 ms timer. A silence between two tracks is
// judged by the play ticks that ran during it, not by its length: on a loaded machine the ticks
// come late and the silence grows with them, while a controller that misses its tick leaves one
// tick more in the silence however fast the machine is.
TEST(ReproducaoReal, DoisCiclosComSpotsSemBuracosEntreAsFaixas) {
    QTemporaryDir dir;
    const QString saida = dir.filePath("mistura.raw");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", saida.toLocal8Bit().constData(), 1);
    TAudio::Finalizar();
    ASSERT_TRUE(TAudio::Inicializar(-1, 44100)) << TAudio::CodigoErro();

    TBancoTeste banco(7);
    TCatalogoMusicaTeste musicas(banco.BD(), 7);
    TCatalogoSpotTeste spots(banco.BD(), 7);
    TAleatorio::Semear(7);
    // A Monday at 10:00, running: the default schedule (08:00 to 21:00) is in force.
    TRelogio::DefinirCorrendo(QDateTime(QDate(2024, 6, 3), QTime(10, 0)));

    constexpr int faixas = 6;
    musicas.Coletanea(10, "Teste");
    for (int m = 1; m <= faixas; ++m) {
        musicas.Musica(m, {10});
        ASSERT_TRUE(GravarQBF(musicas.CaminhoMusica(m, 10), GerarMP3(2.0, 44100, 2, 330.0 + 110.0 * m)));
    }
    spots.InserirAgendamento({.codigo = 50, .frequencia = 2, .intervalo = 3}); // every 3 songs
    spots.InserirGrupo(50, 50, 50);
    spots.InserirSpot(500, 50);
    ASSERT_TRUE(GravarQBF(spots.CaminhoArquivo(500), GerarMP3(1.5, 44100, 2, 220.0)));
    TObjMusicaPlaylist().ForcarGerarPlaylist(banco.BD());

    TAtividadesGravadas atividades;
    std::vector<qint64> ticks; // frames written when each tick ran
    {
        TfrmQBPlayer janela;
        // Connected after the window's own handler, so it runs once the tick has done its work.
        QObject::connect(janela.tmrTocar, &QTimer::timeout,
                         [&] { ticks.push_back(QFileInfo(saida).size() / 8); });
        janela.show();
        QDeadlineTimer prazo(240000);
        while (atividades.Contar(TTipoAtividade::taMusicaTocada) <= 2 * faixas && !prazo.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        // The output is watched on real channels, and real playback with spots gave it nothing to say.
        ASSERT_NE(janela.Execucao().VigiaAudio(), nullptr);
        EXPECT_EQ(janela.Execucao().VigiaAudio()->Contagem().total, 0);
    }
    TAudio::Finalizar();
    TRelogio::Liberar();
    setenv("SDL_AUDIODRIVER", "dummy", 1);

    // Every track once before any repeats, and a spot after every third song.
    std::vector<int> ordem;
    QString sequencia;
    for (const TPedidoAtividade& p : atividades.Pedidos()) {
        if (p.tipo == TTipoAtividade::taMusicaTocada) {
            ordem.push_back(p.codigos[1]);
            sequencia += 'M';
        } else if (p.tipo == TTipoAtividade::taSpotTocado) {
            sequencia += 'S';
        }
    }
    ASSERT_GE(ordem.size(), size_t(2 * faixas));
    for (int ciclo = 0; ciclo < 2; ++ciclo) {
        std::set<int> vistas(ordem.begin() + ciclo * faixas, ordem.begin() + (ciclo + 1) * faixas);
        EXPECT_EQ(vistas.size(), size_t(faixas)) << "cycle " << ciclo;
    }
    EXPECT_TRUE(sequencia.startsWith("MMMSMMMSMMMSMMMS")) << sequencia.toStdString();

    // The written mix: no silence between the first and the last sound longer than about a tick.
    const QByteArray bytes = TPastaPrograma::LerArquivo(saida);
    const float* amostras = reinterpret_cast<const float*>(bytes.constData());
    const size_t quadros = size_t(bytes.size()) / 8;
    constexpr size_t janela10ms = 441;
    std::vector<bool> som;
    for (size_t i = 0; i + janela10ms <= quadros; i += janela10ms) {
        double s = 0;
        for (size_t k = i; k < i + janela10ms; ++k)
            s += double(amostras[2 * k]) * amostras[2 * k];
        som.push_back(std::sqrt(s / janela10ms) > 0.02);
    }
    size_t primeiro = 0, ultimo = som.size();
    while (primeiro < som.size() && !som[primeiro])
        ++primeiro;
    while (ultimo > primeiro && !som[ultimo - 1])
        --ultimo;
    // In each silence, the ticks that ran before the one that started the next sound: only the
    // one that found the track over (at the start of the silence when it cut the last second,
    // inside it when a late tick found the track already ended). Stamps are taken after a tick's
    // work and are good to a device buffer or two; a stalled audio thread writes nothing, so ticks
    // that found the same number of frames count once.
    constexpr qint64 folga = 2 * 1024 + qint64(janela10ms);
    size_t maisTicks = 0;
    double ondeMaisTicks = 0;
    for (size_t i = primeiro; i < ultimo;) {
        if (som[i]) {
            ++i;
            continue;
        }
        size_t fim = i;
        while (fim < ultimo && !som[fim])
            ++fim;
        const qint64 de = qint64(i * janela10ms), ate = qint64(fim * janela10ms);
        std::set<qint64> dentro;
        for (qint64 t : ticks)
            if (t >= de - folga && t < ate - folga)
                dentro.insert(t);
        if (dentro.size() > maisTicks) {
            maisTicks = dentro.size();
            ondeMaisTicks = double(de) / 44100.0;
        }
        i = fim;
    }
    const double segundosDeSom = double(ultimo - primeiro) / 100.0;
    EXPECT_GT(segundosDeSom, 2.0 * faixas * 2.0); // two cycles of 2 s tracks, and the spots
    EXPECT_GE(ticks.size(), size_t(2 * faixas));
    EXPECT_LE(maisTicks, 1u) << "a tick too many in the silence at " << ondeMaisTicks << " s of the mix";
}

} // namespace
