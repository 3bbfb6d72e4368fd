#pragma once

// Ground for the tests of the modal windows: an answerer of the question and message windows
// that come up while a test drives a window (it notes what they said), a bounded wait that keeps
// the event loop going, a synchronization run on the test's own thread, and the limits of the
// player as a run would leave them.

#include <deque>
#include <functional>

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "IThreadSincronizacao.h"
#include "TBDConexao.h"
#include "TObjPlayerSinc.h"
#include "TSincronizacaoNegocio.h"
#include "TfrmDialog.h"

inline bool Esperar(const std::function<bool()>& condicao, int ms = 30000) {
    QDeadlineTimer prazo(ms);
    while (!condicao() && !prazo.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condicao();
}

// Answers every question ("Sim" or "Não", in the order given; "Não" when none is left) and closes
// every message, noting their texts ("title: text" for questions).
class TRespondedor {
public:
    TRespondedor() {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] { Responder(); });
        timer.start();
    }
    void Responder(bool sim) { respostas.push_back(sim); }

    QStringList perguntas;
    QStringList mensagens;

private:
    void Responder() {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* d = qobject_cast<TfrmDialog*>(modal); d && d->isVisible()) {
            perguntas << d->windowTitle() + QStringLiteral(": ") + d->lblMensagem->text();
            const bool sim = !respostas.empty() && respostas.front();
            if (!respostas.empty())
                respostas.pop_front();
            (sim ? d->btnSim : d->btnNao)->click();
        } else if (auto* m = qobject_cast<TfrmMensagem*>(modal); m && m->isVisible()) {
            mensagens << m->lblMensagem->text();
            m->btnOk->click();
        }
    }

    QTimer timer;
    std::deque<bool> respostas;
};

// What a run notifies, dropped: the tests look at the database and the service.
class TThreadMuda : public IThreadSincronizacao {
public:
    bool Terminado() const override { return false; }
    void TravarUI() override {}
    void DestravarUI() override {}
    void AtualizarIcone() override {}
    void IniciarDownload() override {}
    void AtualizarDownload(int) override {}
    void FinalizarDownload() override {}
    void SolicitarAtualizacaoListaAudios() override {}
    void SortearPlaylistSpots() override {}
    void MarcarForcarGerarPlaylist() override {}
};

// A run's steps before its downloads, on the test's thread with a connection of its own.
inline void RodarSincronizacao() {
    TBDConexao bd;
    TThreadMuda thread;
    TSincronizacaoNegocio().Sincronizar(false, TTipoSinc::tsManual, thread, bd);
}

// The player's limits in tb_parametro, read into the shared instance as a run does.
inline void DefinirLimites(TBDConexao& bd, int maxColetaneas, int maxMusicas, int padrao) {
    TFDQuery apagar(QStringLiteral("delete from tb_parametro"));
    bd.ExecutarSql(apagar);
    TFDQuery q(
        QStringLiteral("insert into tb_parametro (cd_player, vl_minutos_sincronizacao, qt_max_musicas, "
                       "qt_padrao_musicas_categ, qt_max_coletaneas) select cd_player, 15, :m, :p, :c "
                       "from tb_player where id_ultimo_ativo = 1"));
    q.Param(QStringLiteral("m"), maxMusicas)
        .Param(QStringLiteral("p"), padrao)
        .Param(QStringLiteral("c"), maxColetaneas);
    bd.ExecutarSql(q);
    objPlayerSincCompartilhada().Inicializar(bd);
}
