/*
 * Drives music and spots on two audio channels, one call of Atualizar per tick. Music schedules
 * and spot schedules load once on the first tick. After that, each tick either continues the
 * fade-out cycle, follows the playing track and preloads the next one near its end, or starts a
 * track, retrying missing files and device failures at a fixed interval. Spots either play at once
 * over the music, which fades down and back up around them, or wait in proximoSpotExecutar until
 * the current track ends and then play alone. Draws go through TObjMusicaPlaylist and
 * TObjSpotPlaylist. Plays, skips and silences are recorded as activities, and captions are pushed
 * to the optional window.
 */
#include "TObjTocarMusicaExec.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>

#include "Excecoes.h"
#include "TAuxFuncs.h"
#include "TBDConexao.h"
#include "TLogging.h"
#include "TObjAgendMusicaExec.h"
#include "TObjAgendSpotExec.h"
#include "TObjArquivoQBF.h"
#include "TObjAtividadeExec.h"
#include "TObjMusica.h"
#include "TObjMusicaPlaylist.h"
#include "TObjSessao.h"
#include "TObjSpotPlaylist.h"
#include "TObjTocarCanal.h"
#include "TObjTocarMusica.h"
#include "TObjTocarSpot.h"
#include "TRelogio.h"

namespace {
const QString classe = QStringLiteral("TObjTocarMusicaExec.");

// Path, track name and compilation: the values attached to most track log lines.
QStringList TresValores(const TObjTocarMusica& m) {
    return {m.dcCaminhoArquivo, m.nmMusica, m.nmColetanea};
}

// A descriptor without a file names the player folder itself: only a regular file counts.
bool ArquivoExiste(const QString& caminho) {
    return QFileInfo(caminho).isFile();
}

// Whole seconds of a time of day.
int Segundos(const QTime& t) {
    return t.hour() * 3600 + t.minute() * 60 + t.second();
}
} // namespace

TObjTocarMusicaExec::TObjTocarMusicaExec() : TObjTocarMusicaExec(TDependencias{}) {}

// Each injected channel replaces its default TObjTocarCanal; the playlists and the spot schedule
// executor are always created here.
TObjTocarMusicaExec::TObjTocarMusicaExec(TDependencias d)
    : canaMusicaAtual(d.canalMusica ? std::move(d.canalMusica) : std::make_unique<TObjTocarCanal>()),
      canalSpot(d.canalSpot ? std::move(d.canalSpot) : std::make_unique<TObjTocarCanal>()),
      objMusicaPlaylist(std::make_unique<TObjMusicaPlaylist>()),
      objSpotPlaylist(std::make_unique<TObjSpotPlaylist>()),
      objAgendSpotExec(std::make_unique<TObjAgendSpotExec>()), janela(d.janela),
      atualizacao(std::move(d.atualizacao)), encerrarAplicacao(std::move(d.encerrarAplicacao)),
      esperaSorteioMs(d.esperaSorteioMs) {}

TObjTocarMusicaExec::~TObjTocarMusicaExec() = default;

int TObjTocarMusicaExec::CodigoPlayer() const {
    return CodigoPlayerSessao();
}

// The code list picks the Registrar overload: none, one, two or three codes; codes past the third
// are not passed.
void TObjTocarMusicaExec::RegistrarAtividade(int tipo, std::vector<int> codigos, TBDConexao& gerenciadorBD) {
    const auto t = TTipoAtividade(tipo);
    switch (codigos.size()) {
    case 0:
        TObjAtividadeExec::Registrar(CodigoPlayer(), t, gerenciadorBD, true);
        break;
    case 1:
        TObjAtividadeExec::Registrar(CodigoPlayer(), t, codigos[0], gerenciadorBD, true);
        break;
    case 2:
        TObjAtividadeExec::Registrar(CodigoPlayer(), t, codigos[0], codigos[1], gerenciadorBD, true);
        break;
    default:
        TObjAtividadeExec::Registrar(CodigoPlayer(), t, codigos[0], codigos[1], codigos[2], gerenciadorBD,
                                     true);
        break;
    }
}

// Caption text such as "Artist - Track", with each part passed through PrimeiraLetraMaiuscula.
QString TObjTocarMusicaExec::TextoMusica(const TObjTocarMusica& m) const {
    return TAuxFuncs::PrimeiraLetraMaiuscula(m.nmArtista) + QStringLiteral(" - ") +
           TAuxFuncs::PrimeiraLetraMaiuscula(m.nmMusica);
}

// Passes the track over in its playlist; no play is counted.
void TObjTocarMusicaExec::Descartar(const TObjTocarMusica& musica, TBDConexao& gerenciadorBD) {
    objMusicaPlaylist->DescartarMusica(musica.codMusica, musica.codColetanea, gerenciadorBD);
}

void TObjTocarMusicaExec::FazerIndisponivel(const TObjTocarMusica& musica, TBDConexao& gerenciadorBD) {
    try {
        TObjMusica::FazerIndisponivelAvulso(musica.codMusica, gerenciadorBD);
    } catch (const EDatabaseError& e) {
        // A database that takes no writes: the track is passed over all the same.
        static TLogLimitado limite;
        // Static, so every instance shares one limited log for these failures.
        limite.GravarLog(e, classe + QStringLiteral("FazerIndisponivel"));
    }
}

// Sets the reason shown in the caption and schedules the next attempt one retry interval from now;
// the count is how many missing files this attempt met.
void TObjTocarMusicaExec::FalhaArquivos(int faltando) {
    motivoFalha = constTextoSemArquivos;
    proximaTentativaMs = TRelogio::AgoraMs() + constIntervaloTentativaFalhaMs;
    limiteFalhas.GravarLog(TTipoLog::tlErro,
                           classe + QStringLiteral("IniciarMusica => Sem Música => Arquivos das músicas não "
                                                   "encontrados"),
                           {QString::number(faltando)});
}

// Does nothing unless a file failure was set, so the recovery line is logged once per failure.
void TObjTocarMusicaExec::FalhaSuperada() {
    if (motivoFalha.isEmpty())
        return;
    motivoFalha.clear();
    limiteFalhas.Encerrar(classe + QStringLiteral("IniciarMusica => Sem Música => Arquivos das músicas não "
                                                  "encontrados"),
                          classe +
                              QStringLiteral("IniciarMusica => Arquivos das músicas encontrados novamente"));
}

// The device failure flag joins the file reason in Atualizar's wait test, on the same retry
// interval.
void TObjTocarMusicaExec::SemDispositivo(const std::exception& e) {
    falhaDispositivo = true;
    proximaTentativaMs = TRelogio::AgoraMs() + constIntervaloTentativaFalhaMs;
    limiteFalhas.GravarLog(e, classe + QStringLiteral("IniciarMusica => Dispositivo de áudio indisponível"));
}

void TObjTocarMusicaExec::DispositivoDeVolta() {
    if (!falhaDispositivo)
        return;
    falhaDispositivo = false;
    oLog->GravarLog(TTipoLog::tlAviso,
                    classe + QStringLiteral("IniciarMusica => Dispositivo de áudio disponível"));
}

// True only when a track should be audible at full volume and unpaused, or when the device failure
// means one would be; a fade, a spot, a lack of music or a file failure all make silence expected.
bool TObjTocarMusicaExec::EsperandoSom() const {
    if (semMusica || !motivoFalha.isEmpty() || parandoMusica || tocandoSpot || fatorFadeMusica < 1)
        return false;
    if (canaMusicaAtual->Pausado())
        return false;
    return musicaExecutando != nullptr || falhaDispositivo;
}

// Stops at once without a fade; the next tick finds no track and starts a new one.
void TObjTocarMusicaExec::PularMusica() {
    if (!musicaExecutando)
        return;
    oLog->GravarLog(TTipoLog::tlLog, classe + QStringLiteral("PularMusica"), TresValores(*musicaExecutando));
    canaMusicaAtual->PararTocar();
    musicaExecutando.reset();
}

void TObjTocarMusicaExec::AplicarFadeMusica() {
    canaMusicaAtual->AplicarFade(fatorFadeMusica);
}

// Quitting is queued on the event loop, so the current tick returns before the application closes.
void TObjTocarMusicaExec::Encerrar() {
    if (encerrarAplicacao)
        encerrarAplicacao();
    else
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                  Qt::QueuedConnection);
}

// The flags set here and by the playback methods carry state from one tick to the next, so each
// call runs at most one step of a fade or a start.
void TObjTocarMusicaExec::Atualizar(bool inicializar, TBDConexao& gerenciadorBD) {
    if (!carregado) {
        oLog->GravarLog(TTipoLog::tlVerbose,
                        classe + QStringLiteral("Atualizar => Carregar Agendamentos Músicas"));
        Carregar(gerenciadorBD);
        carregado = true;
    }
    // Spot counters are reset only when the caller asks, separately from the one-time load.
    if (inicializar) {
        oLog->GravarLog(TTipoLog::tlVerbose,
                        classe + QStringLiteral("Atualizar => Inicializar Agendamentos Spots"));
        objAgendSpotExec->ResetContadores(gerenciadorBD);
    }
    // Runs before the music branch, so the spot's fade of the music factor is already applied when
    // the track is checked.
    if (tocandoSpot)
        ExecutandoSpot();
    if (parandoMusica) {
        ExecutandoTrocarMusica(gerenciadorBD);
    } else {
        // Track files missing and nothing on the channel: a new attempt now and then, without the
        // fade cycle (there is nothing to fade).
        const bool emFalha = (!motivoFalha.isEmpty() || falhaDispositivo) && !musicaExecutando;
        const qint64 agora = TRelogio::AgoraMs();
        // While the retry time lies ahead the start is skipped. The lower bound ends the wait
        // instead of stretching it when the clock is set back past the wait's start.
        const bool aguardar = emFalha && agora < proximaTentativaMs &&
                              agora >= proximaTentativaMs - constIntervaloTentativaFalhaMs;
        if (musicaExecutando) {
            AtualizarMusica(gerenciadorBD);
        } else if (!aguardar) {
            oLog->GravarLog(TTipoLog::tlVerbose, classe + QStringLiteral("Atualizar => Iniciar Música"));
            IniciarMusica(gerenciadorBD);
        }
        // With no music, a playing track is faded out; a file failure with nothing on the channel
        // does not start a fade.
        if (semMusica && (motivoFalha.isEmpty() || musicaExecutando)) {
            oLog->GravarLog(TTipoLog::tlVerbose, classe + QStringLiteral("Atualizar => Parar Música"));
            PararMusica();
        }
    }
    // A spot is started only when music plays and no spot is playing or queued.
    if (semMusica || tocandoSpot || proximoSpotExecutar || !objAgendSpotExec->SpotDisponivel(gerenciadorBD))
        return;
    // Deferred from ForcarGerarPlaylistSpot, so the rebuild happens in the tick, right before a
    // draw, and covers every schedule.
    if (sortearSpots) {
        oLog->GravarLog(TTipoLog::tlVerbose,
                        classe + QStringLiteral("Atualizar => Forçar Gerar Playlist Spots"));
        objSpotPlaylist->ForcarGerarPlaylist(-1, gerenciadorBD);
        sortearSpots = false;
    }
    oLog->GravarLog(TTipoLog::tlVerbose, classe + QStringLiteral("Atualizar => Iniciar Spots"));
    if (const TObjAgendSpot* agendamento = objAgendSpotExec->ObjetoAgendamentoTocarSpot())
        IniciarSpot(*agendamento, gerenciadorBD);
    // Called whether or not a schedule was returned.
    objAgendSpotExec->MarcarSpotTocado(gerenciadorBD);
}

// Loads the player's active music schedules (id_status 1) in code order. Only those whose time
// window is open now are checked for music, and with none of their tracks available semMusica
// starts true.
void TObjTocarMusicaExec::Carregar(TBDConexao& gerenciadorBD) {
    listaAgendamento.clear();
    TFDQuery q(QStringLiteral("select cd_agendamento from tb_agendamento_musica "
                              "where cd_player = :cd_player and id_status = 1 order by cd_agendamento"));
    q.Param(QStringLiteral("cd_player"), CodigoPlayer());
    const auto tabela = gerenciadorBD.ObterMMTable(q);
    std::vector<int> emVigor;
    for (const TBDLinha& linha : *tabela) {
        auto agendamento = std::make_unique<TObjAgendMusicaExec>(linha["cd_agendamento"].AsInteger());
        agendamento->Carregar(gerenciadorBD);
        if (agendamento->ValidarHorario())
            emVigor.push_back(agendamento->codigoAgendamento());
        listaAgendamento.push_back(std::move(agendamento));
    }
    if (!objMusicaPlaylist->TemMusica(emVigor, gerenciadorBD))
        semMusica = true;
    objAgendSpotExec->Carregar(gerenciadorBD);
}

// Recomputed on each draw from the schedules whose window is open now; the log lists their codes
// as in "3|7|". A null draw sets semMusica only when the playlist also has no music left, so a
// single empty draw does not silence the player.
std::unique_ptr<TObjTocarMusica> TObjTocarMusicaExec::SortearMusica(TBDConexao& gerenciadorBD) {
    dentroAgendamento = false;
    std::vector<int> codigos;
    QString texto;
    for (const auto& agendamento : listaAgendamento) {
        if (agendamento->ValidarHorario()) {
            dentroAgendamento = true;
            codigos.push_back(agendamento->codigoAgendamento());
            texto += QString::number(agendamento->codigoAgendamento()) + QLatin1Char('|');
        }
    }
    oLog->GravarLog(TTipoLog::tlLog, classe + QStringLiteral("SortearMusica"), {texto});
    auto musica = objMusicaPlaylist->SortearMusica(codigos, gerenciadorBD);
    if (!musica && !objMusicaPlaylist->TemMusica(codigos, gerenciadorBD)) {
        oLog->GravarLog(TTipoLog::tlLog, classe + QStringLiteral("SortearMusica => Sem Música"),
                        QStringList{});
        semMusica = true;
    }
    return musica;
}

void TObjTocarMusicaExec::IniciarMusica(TBDConexao& gerenciadorBD) {
    // 1. A mandatory update is installed between two songs.
    if (!tocandoSpot && !semMusica && atualizacao.AtualizacaoDisponivel && atualizacao.ExecutarAtualizacao) {
        bool obrigatoria = false;
        if (atualizacao.AtualizacaoDisponivel(gerenciadorBD, obrigatoria) && obrigatoria &&
            atualizacao.ExecutarAtualizacao(gerenciadorBD)) {
            Encerrar();
            return;
        }
    }

    // 2. A spot waits for the end of the track: it plays alone.
    if (proximoSpotExecutar) {
        try {
            // Runs on each tick while the queued spot plays, because no track is on during that
            // time; only the first of those ticks starts the spot, and the later ones just refresh
            // the captions.
            if (!tocandoSpot) {
                const QString caminho = proximoSpotExecutar->CaminhoArquivo();
                oLog->GravarLog(TTipoLog::tlLog, classe + QStringLiteral("IniciarMusica => Spot Tocado"),
                                {caminho});
                tocandoSpot = true;
                canalSpot->TocarQBF(caminho);
                // Counted only after TocarQBF returned, so a spot whose file fails to open is
                // never counted.
                objSpotPlaylist->ContarTocada(proximoSpotExecutar->codSpot, gerenciadorBD);
                RegistrarAtividade(int(TTipoAtividade::taSpotTocado),
                                   {proximoSpotExecutar->codSpot, proximoSpotExecutar->codAgendamento},
                                   gerenciadorBD);
            }
            if (janela) {
                janela->AtualizarCaptionMusica(QString(), QString(), 0, QString());
                janela->AtualizarCaptionSpot(proximoSpotExecutar->nmSpot, canalSpot->ObterTempoRestanteStr(),
                                             canalSpot->ObterPosicaoAtual());
            }
        } catch (const EFOpenError& e) {
            oLog->GravarLog(e, QStringLiteral("ObjTocarMusicaExec.IniciarMusica => EFOpenError"));
            tocandoSpot = false;
            // The spot is marked played in every schedule and left uncounted, and the queue is
            // cleared so music resumes on the next tick.
            objSpotPlaylist->DescartarSpot(proximoSpotExecutar->codSpot, gerenciadorBD);
            proximoSpotExecutar.reset();
        } catch (const EAudioInvalido& e) {
            // Not audio: dropped as a spot that cannot be opened is.
            oLog->GravarLog(e, classe + QStringLiteral("IniciarMusica => Spot inválido"));
            tocandoSpot = false;
            objSpotPlaylist->DescartarSpot(proximoSpotExecutar->codSpot, gerenciadorBD);
            proximoSpotExecutar.reset();
        } catch (const EAudioDispositivo& e) {
            // No device: the spot is dropped (its turn has been counted) and music is tried next.
            limiteFalhas.GravarLog(e, classe + QStringLiteral("IniciarMusica => Spot sem dispositivo"));
            tocandoSpot = false;
            proximoSpotExecutar.reset();
        }
        return;
    }

    // 3. The candidate: the prepared track, or a new draw.
    parandoMusica = false;
    std::unique_ptr<TObjTocarMusica> candidata;
    const bool doCache = proximaMusicaExecutar != nullptr;
    if (doCache) {
        // A copy, so proximaMusicaExecutar remains until the play succeeds or fails.
        candidata = std::make_unique<TObjTocarMusica>(*proximaMusicaExecutar);
        oLog->GravarLog(TTipoLog::tlLog, classe + QStringLiteral("IniciarMusica => Musica Cacheada"),
                        TresValores(*candidata));
    } else {
        candidata = SortearMusica(gerenciadorBD);
        if (candidata)
            oLog->GravarLog(TTipoLog::tlLog, classe + QStringLiteral("IniciarMusica => Musica Sorteada"),
                            TresValores(*candidata));
        else
            oLog->GravarLog(TTipoLog::tlLog,
                            classe + QStringLiteral("IniciarMusica => Musica Sorteada => Sem música"));
    }

    // 4. Files that are gone are skipped (a bounded number per tick), and not counted as played.
    const int maximoSorteios =
        motivoFalha.isEmpty() ? constMaximoSorteiosPorTick : constSorteiosPorTentativaFalha;
    int faltando = 0;
    // Each missing file is discarded before the limit is tested, so a limit of 2 discards three
    // missing files before giving up. A file failure switches to its own, separate limit.
    for (int tentativas = 0; candidata && !ArquivoExiste(candidata->CaminhoArquivoCompleto()); ++tentativas) {
        oLog->GravarLog(TTipoLog::tlLog,
                        classe + QStringLiteral("IniciarMusica => Musica Sorteada Náo Encontrada"),
                        TresValores(*candidata));
        ++faltando;
        Descartar(*candidata, gerenciadorBD);
        if (tentativas >= maximoSorteios) {
            candidata.reset();
            break;
        }
        candidata = SortearMusica(gerenciadorBD);
        if (candidata)
            oLog->GravarLog(TTipoLog::tlLog,
                            classe + QStringLiteral("IniciarMusica => Musica Novamente Sorteada"),
                            TresValores(*candidata));
        else
            oLog->GravarLog(TTipoLog::tlLog,
                            classe +
                                QStringLiteral("IniciarMusica => Musica Novamente Sorteada => Sem música"));
    }

    // 5.
    if (!tocandoSpot)
        fatorFadeMusica = 1;

    // Just above, the fade factor returns to full only when no spot plays, so a track that starts
    // during a spot stays ducked. These hold the caption values; posicao stays 0 unless nothing
    // plays.
    QString texto, coletanea, tempo;
    int posicao = 0;
    if (candidata) {
        // 6. It plays.
        semAgendamentoRegistrado = false;
        // Cleared so that the next silence records its activity again.
        semMusicaRegistrado = false;
        FalhaSuperada();
        try {
            // The preloaded memory is used only when the candidate came from the cache. A cached
            // track without memory, as left after a device failure, plays from its file in the
            // other branch.
            if (doCache && musicaCacheada) {
                canaMusicaAtual->TocarQBF(std::move(musicaCacheada));
                // Taken from the cached track itself, because the candidate is only a copy of it.
                musicaExecutando = std::make_unique<TObjTocarMusica>(*proximaMusicaExecutar);
                AplicarFadeMusica();
                musicaCacheada.reset();
                oLog->GravarLog(TTipoLog::tlLog,
                                classe + QStringLiteral("IniciarMusica => Musica Iniciar Tocando"),
                                TresValores(*candidata));
            } else {
                canaMusicaAtual->TocarQBF(candidata->CaminhoArquivoCompleto());
                // Cleared only in this branch, since music that was found again can only come from
                // a draw or a track kept after a failure.
                semMusica = false;
                AplicarFadeMusica();
                musicaExecutando = std::make_unique<TObjTocarMusica>(*candidata);
                oLog->GravarLog(TTipoLog::tlLog,
                                classe + QStringLiteral("IniciarMusica => Música Próxima Tocando"),
                                TresValores(*candidata));
            }
            DispositivoDeVolta();
            if (janela)
                janela->IniciarMusica();
            // Recorded after the play started, with the compilation, track and schedule codes.
            RegistrarAtividade(int(TTipoAtividade::taMusicaTocada),
                               {musicaExecutando->codColetanea, musicaExecutando->codMusica,
                                musicaExecutando->codAgendamento},
                               gerenciadorBD);
            proximaMusicaExecutar.reset();
            texto = TextoMusica(*musicaExecutando);
            coletanea = musicaExecutando->nmColetanea;
            tempo = canaMusicaAtual->ObterTempoRestanteStr();
        } catch (const EFOpenError& e) {
            oLog->GravarLog(e, classe + QStringLiteral("IniciarMusica => EFOpenError"));
            // Passed over in the playlist; it did not play, so no play is counted.
            Descartar(*candidata, gerenciadorBD);
            // Nothing plays: the prepared track (if it was this one) is used up.
            if (doCache) {
                // Only a cached candidate clears the cache; a drawn one leaves any preload of
                // another track in place.
                proximaMusicaExecutar.reset();
                musicaCacheada.reset();
            }
            return;
        } catch (const EAudioInvalido& e) {
            // Data that is not audio (or holds no sound): one error line, no play counted, no
            // activity, and unavailable as a missing file is, so that the files are checked again.
            oLog->GravarLog(TTipoLog::tlErro,
                            classe + QStringLiteral("IniciarMusica => Arquivo de música inválido"),
                            TresValores(*candidata) << MensagemExcecao(e));
            Descartar(*candidata, gerenciadorBD);
            FazerIndisponivel(*candidata, gerenciadorBD);
            musicaExecutando.reset();
            proximaMusicaExecutar.reset();
            musicaCacheada.reset();
            return;
        } catch (const EAudioDispositivo& e) {
            // Nothing is wrong with the track: it stays the next one (no new draw, nothing marked)
            // and is tried again in a while, when the device may be back.
            SemDispositivo(e);
            // A drawn candidate becomes the cached next track, without memory, so the retry plays
            // this same track from its file.
            if (!proximaMusicaExecutar)
                proximaMusicaExecutar = std::make_unique<TObjTocarMusica>(*candidata);
            musicaCacheada.reset();
            musicaExecutando.reset();
            if (janela)
                janela->AtualizarCaptionMusica(constTextoSemDispositivo, QString(), -1, QString());
            return;
        }
    } else {
        // 7. Nothing to play: a pending update may go in now.
        if (atualizacao.TemAtualizacaoMemoria && atualizacao.ExecutarAtualizacao &&
            atualizacao.TemAtualizacaoMemoria() && atualizacao.ExecutarAtualizacao(gerenciadorBD)) {
            oLog->GravarLog(TTipoLog::tlLog,
                            classe + QStringLiteral("IniciarMusica => Executar Atualização"));
            Encerrar();
            return;
        }
        // -1 tells the caption that nothing plays.
        posicao = -1;
        if (faltando > 0) {
            // Tracks to play, and none of their files: a fault, said once and then once a minute.
            FalhaArquivos(faltando);
        } else if (!motivoFalha.isEmpty()) {
            // The files were not missing this time, yet the reason is still set, so the next
            // attempt is pushed one interval further.
            proximaTentativaMs = TRelogio::AgoraMs() + constIntervaloTentativaFalhaMs;
        }
        // Why nothing plays is said once per silence, also when the caller keeps the tick quiet.
        TLogSilencio::TSuspensao fora;
        // The last draw decides whether a schedule window is open: within one, the silence is a
        // lack of music and sets semMusica; outside every window, it is only the absence of a
        // schedule.
        if (dentroAgendamento) {
            texto = motivoFalha.isEmpty() ? QStringLiteral("Não há musíca disponível") : motivoFalha;
            semMusica = true;
            if (!semMusicaRegistrado) {
                oLog->GravarLog(TTipoLog::tlLog, classe + QStringLiteral("IniciarMusica => Sem Música"));
                RegistrarAtividade(int(TTipoAtividade::taSemMusica), {}, gerenciadorBD);
                semMusicaRegistrado = true;
            }
        } else {
            texto = QStringLiteral("Não há agendamento para esse horário");
            if (!semAgendamentoRegistrado) {
                oLog->GravarLog(TTipoLog::tlLog, classe + QStringLiteral("IniciarMusica => Sem Agendamento"));
                RegistrarAtividade(int(TTipoAtividade::taSemAgendamento), {}, gerenciadorBD);
                semAgendamentoRegistrado = true;
            }
        }
    }
    // 8.
    if (janela)
        janela->AtualizarCaptionMusica(texto, coletanea, posicao, tempo);
}

// Runs on each tick while a track plays, with the caption first and then the end-of-track
// handling.
void TObjTocarMusicaExec::AtualizarMusica(TBDConexao& gerenciadorBD) {
    const int posicao = canaMusicaAtual->ObterPosicaoAtual();
    const QTime restante = canaMusicaAtual->ObterTempoRestante();
    const QString restanteStr = canaMusicaAtual->ObterTempoRestanteStr();
    if (janela)
        janela->AtualizarCaptionMusica(TextoMusica(*musicaExecutando), musicaExecutando->nmColetanea, posicao,
                                       restanteStr);
    // Whole seconds left, rounded halves to even and never below 0.
    const int s = Segundos(restante);

    // In the last 15 s the next track is drawn and preloaded, and one more track is counted for
    // the spot schedules. This repeats on every tick in that window until a preload succeeds.
    if (s > 0 && s <= 15 && !musicaCacheada) {
        objAgendSpotExec->IncrementarMusicaTocada(gerenciadorBD);
        std::unique_ptr<TObjTocarMusica> proxima;
        for (int tentativas = 0; tentativas < constMaximoSorteiosPorTick; ++tentativas) {
            proxima = SortearMusica(gerenciadorBD);
            // The injected pause, when greater than 0, follows every draw.
            if (esperaSorteioMs > 0)
                QThread::msleep(esperaSorteioMs);
            if (!proxima || ArquivoExiste(proxima->CaminhoArquivoCompleto()))
                break;
            // A missing file found here also makes the track unavailable in the catalogue, unlike
            // the start path, which only discards it.
            FazerIndisponivel(*proxima, gerenciadorBD);
            Descartar(*proxima, gerenciadorBD);
            proxima.reset();
        }
        if (proxima) {
            proximaMusicaExecutar = std::make_unique<TObjTocarMusica>(*proxima);
            try {
                // The track stays the cached next one only when its memory loaded.
                musicaCacheada = TObjArquivoQBF::CarregarRetornarMP3(proxima->CaminhoArquivoCompleto());
            } catch (const EFOpenError& e) {
                oLog->GravarLog(e, classe + QStringLiteral("AtualizarMusica => EFOpenError"));
                Descartar(*proxima, gerenciadorBD);
                musicaCacheada.reset();
                proximaMusicaExecutar.reset();
            }
        }
    }
    // 0 s left, for example 0.4 s rounded down, ends the track, and the next tick starts the
    // cached one.
    if (s <= 0) {
        canaMusicaAtual->PararTocar();
        musicaExecutando.reset();
    }
}

void TObjTocarMusicaExec::ExecutandoTrocarMusica(TBDConexao& gerenciadorBD) {
    // The factor drops 0.125 per tick, so from 1 it reaches 0 after eight ticks. On that tick the
    // track stops, and the channel goes back to full volume for the next track.
    if (fatorFadeMusica <= 0) {
        AplicarFadeMusica();
        canaMusicaAtual->PararTocar();
        musicaExecutando.reset();
        parandoMusica = false;
        fatorFadeMusica = 1;
        AplicarFadeMusica();
        return;
    }
    // The next track is preloaded during the fade, once per cycle while no preload exists, so the
    // following start can use the cache.
    if (!musicaCacheada && !semMusica) {
        if (auto proxima = SortearMusica(gerenciadorBD)) {
            proximaMusicaExecutar = std::make_unique<TObjTocarMusica>(*proxima);
            try {
                musicaCacheada = TObjArquivoQBF::CarregarRetornarMP3(proxima->CaminhoArquivoCompleto());
            } catch (const EFOpenError& e) {
                oLog->GravarLog(e, classe + QStringLiteral("ExecutandoTrocarMusica => EFOpenError"));
                Descartar(*proxima, gerenciadorBD);
                musicaCacheada.reset();
                proximaMusicaExecutar.reset();
            }
        }
    }
    // While a spot plays, the factor is left to ExecutandoSpot, so the fade-out pauses.
    if (!tocandoSpot) {
        fatorFadeMusica -= 0.125;
        AplicarFadeMusica();
    }
}

void TObjTocarMusicaExec::IniciarSpot(const TObjAgendSpot& agendamento, TBDConexao& gerenciadorBD) {
    auto spot = objSpotPlaylist->SortearSpot(agendamento.codAgendamento, gerenciadorBD);
    // No discard call here; per the playlist, the draw already marked the spot played. A limit of
    // 2 makes at most three draws.
    for (int tentativas = 0; spot && !spot->ArquivoExiste(); ++tentativas) {
        if (tentativas >= constMaximoSorteiosPorTick) {
            spot.reset();
            break;
        }
        spot = objSpotPlaylist->SortearSpot(agendamento.codAgendamento, gerenciadorBD);
    }
    if (!spot)
        return;
    // The spot channel always starts at full volume.
    canalSpot->AplicarFade(1);
    // Kept for ExecutandoSpot, which reads its name and background flag.
    spotExecutando = std::make_unique<TObjTocarSpot>(*spot);
    // An interval spot is only queued; IniciarMusica plays it once the current track has ended.
    if (agendamento.enFrequenciaSpot == fsFrequenciaSpot::fsIntervaloMusica) {
        proximoSpotExecutar = std::make_unique<TObjTocarSpot>(*spot);
        return;
    }
    try {
        // Set before the play, so ExecutandoSpot starts ducking the music; each catch clears it
        // again.
        tocandoSpot = true;
        canalSpot->TocarQBF(spot->CaminhoArquivo());
        objSpotPlaylist->ContarTocada(spot->codSpot, gerenciadorBD);
        RegistrarAtividade(int(TTipoAtividade::taSpotTocado), {spot->codSpot, spot->codAgendamento},
                           gerenciadorBD);
        proximoSpotExecutar.reset();
        if (janela)
            janela->AtualizarCaptionSpot(spot->nmSpot, canalSpot->ObterTempoRestanteStr(),
                                         canalSpot->ObterPosicaoAtual());
    } catch (const EFOpenError& e) {
        oLog->GravarLog(e, classe + QStringLiteral("IniciarSpot => EFOpenError"));
        tocandoSpot = false;
        objSpotPlaylist->DescartarSpot(spot->codSpot, gerenciadorBD);
        proximoSpotExecutar.reset();
    } catch (const EAudioInvalido& e) {
        oLog->GravarLog(e, classe + QStringLiteral("IniciarSpot => Spot inválido"));
        tocandoSpot = false;
        objSpotPlaylist->DescartarSpot(spot->codSpot, gerenciadorBD);
        proximoSpotExecutar.reset();
    } catch (const EAudioDispositivo& e) {
        limiteFalhas.GravarLog(e, classe + QStringLiteral("IniciarSpot => Spot sem dispositivo"));
        // A device failure leaves the spot uncounted and not discarded, and it is dropped from the
        // queue.
        tocandoSpot = false;
        proximoSpotExecutar.reset();
    }
}

// r is the spot's whole seconds left, rounded as for the music.
void TObjTocarMusicaExec::ExecutandoSpot() {
    const int r = Segundos(canalSpot->ObterTempoRestante());
    // With the spot's background flag set the music fades fully out; otherwise it stays at 0.125.
    const double piso = spotExecutando && spotExecutando->idMusicaBackground ? 0.0 : 0.125;
    // Down 0.125 per tick while more than 4 s remain; from 1 the 0.125 floor is reached after
    // seven ticks.
    if (r > 4 && fatorFadeMusica > piso) {
        fatorFadeMusica -= 0.125;
        AplicarFadeMusica();
    }
    // Back up 0.125 per tick in the last 4 s; from 0.125 that takes seven ticks to reach 1.
    if (r <= 4) {
        if (fatorFadeMusica < 1)
            fatorFadeMusica += 0.125;
        AplicarFadeMusica();
        // Stopped once the music is back at full volume and the spot has played out: stopping
        // at full volume alone would cut a spot of 4 s or less after half a second.
        if (fatorFadeMusica >= 1 && r == 0) {
            tocandoSpot = false;
            canalSpot->PararTocar();
            proximoSpotExecutar.reset();
        }
    }
    if (!janela)
        return;
    if (tocandoSpot && spotExecutando)
        janela->AtualizarCaptionSpot(spotExecutando->nmSpot, canalSpot->ObterTempoRestanteStr(),
                                     canalSpot->ObterPosicaoAtual());
    else
        janela->AtualizarCaptionSpot(QString(), QString(), 0);
}

// Only the activity is optional; the switch is the same fade-out cycle as any stop.
void TObjTocarMusicaExec::ProximaMusica(TBDConexao& gerenciadorBD, bool gerarAtividade) {
    if (gerarAtividade)
        RegistrarAtividade(int(TTipoAtividade::taProximaMusica), {}, gerenciadorBD);
    PararMusica();
}

// Only sets the flags; the fade runs over the following ticks in ExecutandoTrocarMusica.
void TObjTocarMusicaExec::PararMusica() {
    parandoMusica = true;
    fatorFadeMusica = 1.0;
}

void TObjTocarMusicaExec::ForcarGerarPlaylistMusica(TBDConexao& gerenciadorBD) {
    objMusicaPlaylist->ForcarGerarPlaylist(gerenciadorBD);
}

// Only flags the rebuild; Atualizar performs it for every schedule before the next spot draw.
void TObjTocarMusicaExec::ForcarGerarPlaylistSpot(int) {
    sortearSpots = true;
}
