#pragma once

// Ground for the synchronization tests: a recording stand-in for the synchronization thread, and
// the stand-in service with one logged-in player whose catalogue (compilations with real MP3
// tracks, spot schedules with spots) the test builds at the service and mirrors locally where
// another part of the synchronization would have brought it (compilations, spot schedules).

#include <atomic>
#include <functional>
#include <memory>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

#include "ApiTeste.h"
#include "CatalogoMusicaTeste.h"
#include "CatalogoSpotTeste.h"
#include "Constantes.h"
#include "GeradorMP3.h"
#include "IThreadSincronizacao.h"
#include "TObjMusica.h"
#include "TObjMusicaSincronizacao.h"
#include "TObjSincronizacaoFila.h"
#include "TObjSpot.h"
#include "TObjSpotSinc.h"
#include "TRequisicaoRest.h"

// Records every notification in order; Terminado answers `terminar`. Used on one thread.
class TThreadFalsa : public IThreadSincronizacao {
public:
    std::atomic<bool> terminar{false};
    std::function<void(int)> aoProgresso; // runs inside AtualizarDownload

    bool Terminado() const override { return terminar; }
    void TravarUI() override { chamadas << QStringLiteral("TravarUI"); }
    void DestravarUI() override { chamadas << QStringLiteral("DestravarUI"); }
    void AtualizarIcone() override { chamadas << QStringLiteral("AtualizarIcone"); }
    void IniciarDownload() override { chamadas << QStringLiteral("IniciarDownload"); }
    void AtualizarDownload(int progresso) override {
        chamadas << QStringLiteral("AtualizarDownload");
        progressos.push_back(progresso);
        if (aoProgresso)
            aoProgresso(progresso);
    }
    void FinalizarDownload() override { chamadas << QStringLiteral("FinalizarDownload"); }
    void SolicitarAtualizacaoListaAudios() override {
        chamadas << QStringLiteral("SolicitarAtualizacaoListaAudios");
    }
    void SortearPlaylistSpots() override { chamadas << QStringLiteral("SortearPlaylistSpots"); }
    void MarcarForcarGerarPlaylist() override { chamadas << QStringLiteral("MarcarForcarGerarPlaylist"); }

    int Contar(const QString& nome) const { return int(chamadas.count(nome)); }
    void Limpar() {
        chamadas.clear();
        progressos.clear();
    }

    QStringList chamadas;
    std::vector<int> progressos;
};

class TSincTeste {
public:
    TSincTeste() { DefinirPastaPlayer(api.CodigoPlayer()); }

    TApiTeste api;
    TBDConexao& BD() { return api.BD(); }
    TServicoTeste& Servico() { return api.Servico(); }
    int Player() const { return api.CodigoPlayer(); }
    int Contar(const QString& tabela) { return api.Banco().Contar(tabela); }

    // MP3 files of the given seconds, each with its own tone.
    QStringList Mp3(int quantidade, double segundos) {
        QStringList arquivos;
        for (int i = 0; i < quantidade; ++i) {
            const QString arquivo = dir.filePath(QStringLiteral("f%1.mp3").arg(++contador));
            TPastaPrograma::EscreverArquivo(arquivo, GerarMP3(segundos, 44100, 2, 220.0 + 40.0 * contador));
            arquivos << arquivo;
        }
        return arquivos;
    }

    // A compilation at the service with `quantidade` tracks, every one associated with the player,
    // and its local row. Returns the imported tracks ({cdMusica, cdColetanea, dcHash, caminho}).
    QJsonArray Coletanea(int quantidade, double segundos = 0.4) {
        const qint64 col = Servico().CriarColetanea(QStringLiteral("Coletânea %1").arg(++contador));
        const QJsonArray musicas = Servico().ImportarMp3(col, Mp3(quantidade, segundos));
        Servico().Associar(Player(), col, quantidade);
        TCatalogoMusicaTeste(BD(), Player()).Coletanea(int(col));
        return musicas;
    }

    // A spot schedule at the service linked to the player, with one group of `quantidade` spots of a
    // new advertiser, and the schedule's local row. Returns the imported spots
    // ({cdSpot, cdCliente, dcHash, caminho}).
    QJsonArray Spots(int quantidade, double segundos = 0.3) {
        const qint64 ag = Servico()
                              .Admin(QStringLiteral("criar-agendamento-spot"),
                                     {{"nome", QStringLiteral("Agendamento %1").arg(++contador)},
                                      {"frequencia", 2},
                                      {"intervalo", 2},
                                      {"players", QJsonArray{Player()}}})
                              .value("cdAgendamento")
                              .toInteger();
        const qint64 cliente = Servico()
                                   .Admin(QStringLiteral("criar-cliente"), {{"nome", "Padaria"}})
                                   .value("cdCliente")
                                   .toInteger();
        const qint64 grupo =
            Servico()
                .Admin(QStringLiteral("criar-grupo-spot"),
                       {{"cdAgendamento", ag}, {"nome", "Promoções"}, {"cdCliente", cliente}})
                .value("cdGrupoSpot")
                .toInteger();
        QJsonArray spots;
        for (const QString& arquivo : Mp3(quantidade, segundos))
            spots.append(Servico().Admin(QStringLiteral("importar-spot"),
                                         {{"cdGrupoSpot", grupo}, {"arquivo", arquivo}}));
        TCatalogoSpotTeste(BD(), Player()).InserirAgendamento({.codigo = int(ag)});
        return spots;
    }

    QString CaminhoMusica(const QJsonObject& musica) const {
        return constPastaExe() + constNomePastaMusicas + NomePastaPlayer(api.CodigoPlayer()) +
               CaminhoRelativoParaLocal(TObjMusica::NomeArquivoRelativo(
                   musica.value("cdColetanea").toInteger(), musica.value("cdMusica").toInteger()));
    }
    QString CaminhoSpot(const QJsonObject& spot) const {
        return constPastaExe() + constNomePastaSpots + NomePastaPlayer(api.CodigoPlayer()) +
               CaminhoRelativoParaLocal(TObjSpot::NomeArquivoRelativo(
                   int(spot.value("cdCliente").toInteger()), int(spot.value("cdSpot").toInteger())));
    }
    // The stored blob as the service sends it.
    QByteArray Blob(const QJsonObject& item) {
        return TPastaPrograma::LerArquivo(Servico().Pasta() + QStringLiteral("/blobs/") +
                                          item.value("caminho").toString());
    }

    // Files under a folder, recursively, relative to it.
    static QStringList Arquivos(const QString& pasta) {
        QStringList r;
        QDir raiz(pasta);
        for (const QFileInfo& f :
             raiz.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
            if (f.isDir())
                for (const QString& s : Arquivos(f.absoluteFilePath()))
                    r << f.fileName() + QLatin1Char('/') + s;
            else
                r << f.fileName();
        }
        return r;
    }

private:
    QTemporaryDir dir;
    int contador = 0;
};

// One run of a queue, as the synchronization thread does it: a new processor (with the given
// callbacks, or the real ones of its kind), the locked work, then the downloads.
inline void RodarFila(int player, TSincTipoDownload tipo, IThreadSincronizacao& thread, TBDConexao& bd,
                      std::unique_ptr<TObjSincronizacaoExecBase> exec = {},
                      const std::function<void(TObjSincronizacaoFila&)>& preparar = {}) {
    if (!exec && tipo == TSincTipoDownload::tpMusica)
        exec = std::make_unique<TObjMusicaSincronizacao>();
    else if (!exec)
        exec = std::make_unique<TObjSpotSinc>();
    TObjSincronizacaoFila fila(
        player, tipo, tipo == TSincTipoDownload::tpMusica ? constNomePastaMusicas : constNomePastaSpots,
        std::move(exec));
    if (preparar)
        preparar(fila);
    auto pendentes = fila.ProcessarTravado(thread, bd);
    fila.Processar(std::move(pendentes), bd);
}

// Callbacks that only record what the queue asked (and fail where told to); the downloads stay real.
class TExecFalso : public TObjSincronizacaoExecBase {
public:
    struct TEstado {
        QStringList chamadas;
        std::function<void(const QString&)> aoChamar; // may raise to make the call fail
    };
    explicit TExecFalso(std::shared_ptr<TEstado> e) : estado(std::move(e)) {}

    void MarcarFilaExecutado(int sinc, int op, int chave, int aux1, TBDConexao&) override {
        Chamar(QStringLiteral("MarcarFilaExecutado %1 %2 %3 %4").arg(sinc).arg(op).arg(chave).arg(aux1));
    }
    void InformarExecutado(int sinc, TBDConexao&) override {
        Chamar(QStringLiteral("InformarExecutado %1").arg(sinc));
    }
    void RegistrarExecutado(int op, int chave, int aux1, TBDConexao&) override {
        Chamar(QStringLiteral("RegistrarExecutado %1 %2 %3").arg(op).arg(chave).arg(aux1));
    }
    void MarcarFilaErro(int sinc, TBDConexao&) override {
        Chamar(QStringLiteral("MarcarFilaErro %1").arg(sinc));
    }
    void MarcarDisponivel(int chave, qint64 tamanho, TBDConexao&) override {
        Chamar(QStringLiteral("MarcarDisponivel %1 %2").arg(chave).arg(tamanho));
    }
    void RemoverItem(int chave, int aux1, int aux2, TBDConexao&) override {
        Chamar(QStringLiteral("RemoverItem %1 %2 %3").arg(chave).arg(aux1).arg(aux2));
    }
    void AtualizarInfo(int chave, int aux1, int aux2, TBDConexao&) override {
        Chamar(QStringLiteral("AtualizarInfo %1 %2 %3").arg(chave).arg(aux1).arg(aux2));
    }

private:
    void Chamar(const QString& chamada) {
        estado->chamadas << chamada;
        if (estado->aoChamar)
            estado->aoChamar(chamada);
    }
    std::shared_ptr<TEstado> estado;
};

// Shorter low-speed limit of downloads for one test (a stalled transfer fails in a second).
class TLimiteVelocidadeCurto {
public:
    TLimiteVelocidadeCurto(long bytesPorSegundo, long segundos) {
        TCurl::TTempos t = TCurl::Tempos();
        anteriores = t;
        t.bytesVelocidadeMinima = bytesPorSegundo;
        t.segundosVelocidadeMinima = segundos;
        TCurl::DefinirTempos(t);
    }
    ~TLimiteVelocidadeCurto() { TCurl::DefinirTempos(anteriores); }

private:
    TCurl::TTempos anteriores;
};
