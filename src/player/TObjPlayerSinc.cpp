/*
 * Holds the sync state the service reports: the sequence counters for each data set, the player
 * limits and the announced version, all guarded by the mutex trava. It compares those counters
 * with the player's row in tb_sincronizacao to decide which sets must be pulled, and writes the
 * new counters back once they have been pulled. Inicializar loads the stored values,
 * ObterDadosSinc refreshes them from the service, the PrecisaAtualizar* methods compare, and
 * RegistarAtualizacaoColetanea records progress. The limits are also persisted to tb_parametro. A
 * version-registration callback sits apart under its own mutex, and a single process-wide instance
 * is given by objPlayerSincCompartilhada.
 */
#include "TObjPlayerSinc.h"

#include <utility>

#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>

#include "Excecoes.h"
#include "TAuxFuncs.h"
#include "TBDConexao.h"
#include "TJsonUtil.h"
#include "TLogging.h"
#include "TObjSessao.h"
#include "TRequisicaoRest.h"

// Mirrors one tb_sincronizacao row, holding the last counter pulled for each set. The zero
// defaults stand for "nothing pulled" when no row exists.
struct TObjPlayerSinc::TLinhaSinc {
    int cdMusica = 0;
    int cdColetanea = 0;
    int cdAssociacao = 0;
    int cdSpotAgendamento = 0;
    int cdSpot = 0;
    int cdAgendamento = 0;
    int cdPlayer = 0;
};

namespace {
// Each caller passes its own qualified name as the origin string.
int CodigoPlayer(const char* origem) {
    return CodigoPlayerSessaoObrigatorio(QLatin1String(origem));
}

// Used only to format the flag in the log text.
QString Bool(bool v) {
    return v ? QStringLiteral("-1") : QStringLiteral("0");
}

// An integer member that may be null.
std::optional<int> InteiroOuNulo(const QJsonObject& o, const QString& nome) {
    if (TJsonUtil::JSONEhNulo(o, nome))
        return std::nullopt;
    return TJsonUtil::JSONInteger(o, nome);
}

// A function-local static holding the installed version callback. It is read and replaced only
// under TravaRegistro, which is separate from the instance mutex trava.
TObjPlayerSinc::TRegistroVersao& RegistroVersao() {
    static TObjPlayerSinc::TRegistroVersao registro;
    return registro;
}
std::mutex& TravaRegistro() {
    static std::mutex trava;
    return trava;
}
} // namespace

// A function-local static, created on first call; C++ guarantees its initialization runs once even
// with concurrent callers.
TObjPlayerSinc& objPlayerSincCompartilhada() {
    static TObjPlayerSinc instancia;
    return instancia;
}

// linha is reset before the emptiness check, so a false return still leaves all fields at 0. Only
// the first row is read.
bool TObjPlayerSinc::LerBDSincronizacao(TLinhaSinc& linha, TBDConexao& gerenciadorBD) {
    TFDQuery q(
        QStringLiteral("select cd_musica_sinc, cd_coletanea_sinc, cd_associacao_player_coletanea_sinc,"));
    q.Add(QStringLiteral("  cd_spot_agendamento_sinc, cd_spot_sinc, cd_agendamento_sinc, cd_player_sinc"));
    q.Add(QStringLiteral("from tb_sincronizacao where cd_player = :cd_player"));
    q.Param(QStringLiteral("cd_player"), CodigoPlayer("TObjPlayerSinc.LerBDSincronizacao"));
    const auto tabela = gerenciadorBD.ObterMMTable(q);
    linha = TLinhaSinc();
    if (tabela->IsEmpty())
        return false;
    const TBDLinha l = tabela->Linha(0);
    linha.cdMusica = l["cd_musica_sinc"].AsInteger();
    linha.cdColetanea = l["cd_coletanea_sinc"].AsInteger();
    linha.cdAssociacao = l["cd_associacao_player_coletanea_sinc"].AsInteger();
    linha.cdSpotAgendamento = l["cd_spot_agendamento_sinc"].AsInteger();
    linha.cdSpot = l["cd_spot_sinc"].AsInteger();
    linha.cdAgendamento = l["cd_agendamento_sinc"].AsInteger();
    linha.cdPlayer = l["cd_player_sinc"].AsInteger();
    return true;
}

// Returns false when no row exists. completos is true only when all four columns are non-null, so
// a row with any null column counts as incomplete.
bool TObjPlayerSinc::LerBDParametros(TLimitesPlayer& lidos, bool& completos, TBDConexao& gerenciadorBD) {
    TFDQuery q(QStringLiteral(
        "select vl_minutos_sincronizacao, qt_max_musicas, qt_padrao_musicas_categ, qt_max_coletaneas"));
    q.Add(QStringLiteral("from tb_parametro where cd_player = :cd_player"));
    q.Param(QStringLiteral("cd_player"), CodigoPlayer("TObjPlayerSinc.LerBDParametros"));
    const auto tabela = gerenciadorBD.ObterMMTable(q);
    lidos = TLimitesPlayer();
    completos = false;
    if (tabela->IsEmpty())
        return false;
    const TBDLinha l = tabela->Linha(0);
    lidos.intervaloTempoSincronizar = l["vl_minutos_sincronizacao"].AsInteger();
    lidos.qtdeMaxMusicas = l["qt_max_musicas"].AsInteger();
    lidos.qtdePadraoMusicasPorColetanea = l["qt_padrao_musicas_categ"].AsInteger();
    lidos.qtdeMaxColetaneas = l["qt_max_coletaneas"].AsInteger();
    completos = !l["vl_minutos_sincronizacao"].IsNull() && !l["qt_max_musicas"].IsNull() &&
                !l["qt_padrao_musicas_categ"].IsNull() && !l["qt_max_coletaneas"].IsNull();
    return true;
}

// Return values are ignored; a missing row loads zeros. Only three counters are seeded from the
// database; the spot, schedule and player counters keep their current values until ObterDadosSinc
// runs.
void TObjPlayerSinc::Inicializar(TBDConexao& gerenciadorBD) {
    TLinhaSinc linha;
    LerBDSincronizacao(linha, gerenciadorBD);
    TLimitesPlayer lidos;
    bool completos = false;
    LerBDParametros(lidos, completos, gerenciadorBD);
    {
        // The database reads happen outside the lock; the lock covers only the assignment, so
        // readers never see a half-set state.
        QMutexLocker l(&trava);
        contadores.codMusicaSincronizacao = linha.cdMusica;
        contadores.codColetaneaSincronizacao = linha.cdColetanea;
        contadores.codAssociacaoPlayerColetaneaSincronizacao = linha.cdAssociacao;
        limites = lidos;
    }
    oLog->GravarLog(TTipoLog::tlLog,
                    QStringLiteral("Inicializar => codMusicaSincronizacao: %1 codColetaneaSincronizacao: %2 "
                                   "codAssociacaoPlayerColetaneaSincronizacao: %3")
                        .arg(linha.cdMusica)
                        .arg(linha.cdColetanea)
                        .arg(linha.cdAssociacao));
    oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("Inicializar => qtdeMaxMusicas: %1 "
                                                    "qtdePadraoMusicasPorColetanea: %2 qtdeMaxColetaneas: %3 "
                                                    "intervaloTempoSincronizar: %4")
                                         .arg(lidos.qtdeMaxMusicas)
                                         .arg(lidos.qtdePadraoMusicasPorColetanea)
                                         .arg(lidos.qtdeMaxColetaneas)
                                         .arg(lidos.intervaloTempoSincronizar));
}

void TObjPlayerSinc::ObterDadosSinc(bool forcarEnvio, TBDConexao& gerenciadorBD) {
    TLimitesPlayer guardados;
    bool completos = false;
    // The stored values are used only for the completeness test. A missing or incomplete
    // tb_parametro row forces a full send.
    LerBDParametros(guardados, completos, gerenciadorBD);
    if (!completos)
        forcarEnvio = true;
    oLog->GravarLog(QStringLiteral("TObjPlayerSinc.ObterDadosSinc forcarEnvio: ") + Bool(forcarEnvio));

    TRequisicaoRest rest;
    TQBRestRequest& req = rest.PrepararRequisicao(TTipoRequisicao::rmPUT);
    req.SetResource(QStringLiteral("v1/cl/player/sincronizacao"));
    // The service expects the flag as a string.
    const QJsonObject corpo{
        {QStringLiteral("versao"), TAuxFuncs::ObterVersaoExe()},
        {QStringLiteral("forcarEnvio"), forcarEnvio ? QStringLiteral("true") : QStringLiteral("false")}};
    req.AddBody(QString::fromUtf8(QJsonDocument(corpo).toJson(QJsonDocument::Compact)),
                TQBRestRequest::constJson);
    rest.ExecutarRequisicao(true);
    rest.VerificarErro(rest.Response(), gerenciadorBD, true);
    const QJsonDocument& doc = rest.Response().Json();
    if (!doc.isObject())
        throw Exception(QStringLiteral("TObjPlayerSinc.ObterDadosSinc => resposta não é um objeto JSON"));
    const QJsonObject o = doc.object();

    // Everything is read before anything changes: a bad member leaves the old values.
    TContadores novos;
    novos.codMusicaSincronizacao = TJsonUtil::JSONInteger(o, QStringLiteral("codigoMusicaSincronizacao"));
    novos.codColetaneaSincronizacao =
        TJsonUtil::JSONInteger(o, QStringLiteral("codigoColetaneaSincronizacao"));
    novos.codAssociacaoPlayerColetaneaSincronizacao =
        TJsonUtil::JSONInteger(o, QStringLiteral("codigoAssociacaoPlayerColetaneaSincronizacao"));
    novos.codSpotAgendamentoSincronizacao =
        TJsonUtil::JSONInteger(o, QStringLiteral("codigoSpotAgendamentoSincronizacao"));
    novos.codSpotSincronizacao = TJsonUtil::JSONInteger(o, QStringLiteral("codigoSpotSincronizacao"));
    novos.codAgendamentoSincronizacao =
        TJsonUtil::JSONInteger(o, QStringLiteral("codigoAgendamentoSincronizacao"));
    novos.codPlayerSincronizacao = TJsonUtil::JSONInteger(o, QStringLiteral("codigoPlayerSincronizacao"));

    // A null or absent limit leaves the current value as it is, rather than overwriting it.
    const std::optional<int> maxMusicas = InteiroOuNulo(o, QStringLiteral("qtdeMaxMusicas"));
    const std::optional<int> padraoMusicas =
        InteiroOuNulo(o, QStringLiteral("qtdePadraoMusicasPorColetanea"));
    const std::optional<int> maxColetaneas = InteiroOuNulo(o, QStringLiteral("qtdeMaxColetaneas"));
    const std::optional<int> intervalo = InteiroOuNulo(o, QStringLiteral("intervaloTempoSincronizar"));

    TAnuncioVersao novoAnuncio;
    novoAnuncio.precisaAtualizar = TJsonUtil::JSONBoolean(o, QStringLiteral("atualizar"));
    novoAnuncio.obrigatorioAtualizar = TJsonUtil::JSONBoolean(o, QStringLiteral("obrigatorioAtualizar"));
    // A missing or null version code becomes -1.
    novoAnuncio.codigoVersaoAtualizar = InteiroOuNulo(o, QStringLiteral("codigoVersao")).value_or(-1);
    novoAnuncio.codigoVersaoAtual = InteiroOuNulo(o, QStringLiteral("codigoVersaoAtual")).value_or(-1);

    TLimitesPlayer novosLimites;
    {
        // Counters, limits and announcement are swapped under one lock, so Contadores, Limites and
        // AnuncioVersao never mix old and new values.
        QMutexLocker l(&trava);
        contadores = novos;
        if (maxMusicas)
            limites.qtdeMaxMusicas = *maxMusicas;
        if (padraoMusicas)
            limites.qtdePadraoMusicasPorColetanea = *padraoMusicas;
        if (maxColetaneas)
            limites.qtdeMaxColetaneas = *maxColetaneas;
        if (intervalo)
            limites.intervaloTempoSincronizar = *intervalo;
        novosLimites = limites;
        anuncio = novoAnuncio;
    }
    // The limits are written to the database only when all four came back. Example: if
    // qtdeMaxColetaneas is null, the other three change in memory but tb_parametro keeps its old
    // row.
    if (maxMusicas && padraoMusicas && maxColetaneas && intervalo)
        AtualizarBDParametros(novosLimites, gerenciadorBD);

    // The callback is copied under TravaRegistro and called after the lock is released. Because
    // std::mutex is not recursive, this lets the callback call DefinirRegistroVersao without
    // deadlocking.
    TRegistroVersao registro;
    {
        QMutexLocker l(&TravaRegistro());
        registro = RegistroVersao();
    }
    if (registro)
        registro(novoAnuncio, gerenciadorBD);
    else
        oLog->GravarLog(
            TTipoLog::tlErro,
            QStringLiteral("TObjPlayerSinc => registro de versão não instalado => versão anunciada "
                           "não registrada"));
}

// Skips the write only when a complete row already holds the same four values. An incomplete row
// is rewritten even if its values match. existe chooses between UPDATE and INSERT.
void TObjPlayerSinc::AtualizarBDParametros(const TLimitesPlayer& novos, TBDConexao& gerenciadorBD) {
    TLimitesPlayer guardados;
    bool completos = false;
    const bool existe = LerBDParametros(guardados, completos, gerenciadorBD);
    if (existe && completos && guardados.qtdeMaxMusicas == novos.qtdeMaxMusicas &&
        guardados.qtdePadraoMusicasPorColetanea == novos.qtdePadraoMusicasPorColetanea &&
        guardados.qtdeMaxColetaneas == novos.qtdeMaxColetaneas &&
        guardados.intervaloTempoSincronizar == novos.intervaloTempoSincronizar)
        return; // nothing to write
    TFDQuery q;
    if (existe) {
        oLog->GravarLog(QStringLiteral("TObjPlayerSinc.AtualizarBDParametros => UPDATE"));
        q.Add(
            QStringLiteral("update tb_parametro set vl_minutos_sincronizacao = :vl_minutos_sincronizacao,"));
        q.Add(QStringLiteral(
            "  qt_max_musicas = :qt_max_musicas, qt_padrao_musicas_categ = :qt_padrao_musicas_categ,"));
        q.Add(QStringLiteral("  qt_max_coletaneas = :qt_max_coletaneas"));
        q.Add(QStringLiteral("where cd_player = :cd_player"));
    } else {
        oLog->GravarLog(QStringLiteral("TObjPlayerSinc.AtualizarBDParametros => INSERT"));
        q.Add(
            QStringLiteral("insert into tb_parametro (cd_player, vl_minutos_sincronizacao, qt_max_musicas,"));
        q.Add(QStringLiteral("  qt_padrao_musicas_categ, qt_max_coletaneas)"));
        q.Add(QStringLiteral("values (:cd_player, :vl_minutos_sincronizacao, :qt_max_musicas,"));
        q.Add(QStringLiteral("  :qt_padrao_musicas_categ, :qt_max_coletaneas)"));
    }
    q.Param(QStringLiteral("cd_player"), CodigoPlayer("TObjPlayerSinc.AtualizarBDParametros"))
        .Param(QStringLiteral("vl_minutos_sincronizacao"), novos.intervaloTempoSincronizar)
        .Param(QStringLiteral("qt_max_musicas"), novos.qtdeMaxMusicas)
        .Param(QStringLiteral("qt_padrao_musicas_categ"), novos.qtdePadraoMusicasPorColetanea)
        .Param(QStringLiteral("qt_max_coletaneas"), novos.qtdeMaxColetaneas);
    gerenciadorBD.ExecutarSql(q);
}

// A missing row reads as 0 here, so the result is true whenever the in-memory counter is positive.
// Example: stored 118 and counter 120 gives true.
bool TObjPlayerSinc::PrecisaAtualizarMusica(TBDConexao& gerenciadorBD) const {
    TLinhaSinc linha;
    LerBDSincronizacao(linha, gerenciadorBD);
    return linha.cdMusica < Contadores().codMusicaSincronizacao;
}

bool TObjPlayerSinc::PrecisaAtualizarSpot(TBDConexao& gerenciadorBD) const {
    TLinhaSinc linha;
    LerBDSincronizacao(linha, gerenciadorBD);
    return linha.cdSpot < Contadores().codSpotSincronizacao;
}

bool TObjPlayerSinc::PrecisaAtualizarPlayer(TBDConexao& gerenciadorBD) const {
    TLinhaSinc linha;
    LerBDSincronizacao(linha, gerenciadorBD);
    return linha.cdPlayer < Contadores().codPlayerSincronizacao;
}

// Unlike the music, spot and player checks, a missing row always means an update is needed here,
// whatever the counter is.
bool TObjPlayerSinc::PrecisaAtualizarColetanea(TBDConexao& gerenciadorBD) const {
    TLinhaSinc linha;
    return !LerBDSincronizacao(linha, gerenciadorBD) ||
           linha.cdColetanea < Contadores().codColetaneaSincronizacao;
}

bool TObjPlayerSinc::PrecisaAtualizarAssociacaoPlayerColetaneaRemota(TBDConexao& gerenciadorBD) const {
    TLinhaSinc linha;
    return !LerBDSincronizacao(linha, gerenciadorBD) ||
           linha.cdAssociacao < Contadores().codAssociacaoPlayerColetaneaSincronizacao;
}

bool TObjPlayerSinc::PrecisaAtualizarAgendamentosSpot(TBDConexao& gerenciadorBD) const {
    TLinhaSinc linha;
    return !LerBDSincronizacao(linha, gerenciadorBD) ||
           linha.cdSpotAgendamento < Contadores().codSpotAgendamentoSincronizacao;
}

bool TObjPlayerSinc::PrecisaAtualizarAgendamentosMusicas(TBDConexao& gerenciadorBD) const {
    TLinhaSinc linha;
    return !LerBDSincronizacao(linha, gerenciadorBD) ||
           linha.cdAgendamento < Contadores().codAgendamentoSincronizacao;
}

// Counts rows whose local choice differs from the agreed value, that is, association edits not yet
// sent up.
bool TObjPlayerSinc::PrecisaAtualizarAssociacaoPlayerColetaneaLocal(TBDConexao& gerenciadorBD) const {
    TFDQuery q(QStringLiteral("select count(*) qt_diffs from tb_player_coletanea"));
    q.Add(QStringLiteral("where cd_player = :cd_player and qt_musicas_local != qt_musicas_sinc"));
    q.Param(QStringLiteral("cd_player"),
            CodigoPlayer("TObjPlayerSinc.PrecisaAtualizarAssociacaoPlayerColetaneaLocal"));
    return gerenciadorBD.ObterValor(q).AsInteger() > 0;
}

// Forwards every flag unchanged to AtualizarBDSincronizacao.
void TObjPlayerSinc::RegistarAtualizacaoColetanea(bool atualizarMusica, bool atualizarColetanea,
                                                  bool atualizarAssociacaoPlayerColetanea,
                                                  bool atualizaSpotAgendamento, bool atualizaSpot,
                                                  bool atualizaAgendamento, bool atualizaPlayer,
                                                  TBDConexao& gerenciadorBD) {
    AtualizarBDSincronizacao(atualizarMusica, atualizarColetanea, atualizarAssociacaoPlayerColetanea,
                             atualizaSpotAgendamento, atualizaSpot, atualizaAgendamento, atualizaPlayer,
                             gerenciadorBD);
}

// Each flag chooses between the in-memory counter and the stored value, so only the sets actually
// pulled move forward. If nothing changes on an existing row, no statement runs.
void TObjPlayerSinc::AtualizarBDSincronizacao(bool atualizarMusica, bool atualizarColetanea,
                                              bool atualizarAssociacaoPlayerColetanea,
                                              bool atualizaSpotAgendamento, bool atualizaSpot,
                                              bool atualizaAgendamento, bool atualizaPlayer,
                                              TBDConexao& gerenciadorBD) {
    TLinhaSinc atual;
    const bool existe = LerBDSincronizacao(atual, gerenciadorBD);
    const TContadores c = Contadores();
    TLinhaSinc nova;
    nova.cdMusica = atualizarMusica ? c.codMusicaSincronizacao : atual.cdMusica;
    nova.cdColetanea = atualizarColetanea ? c.codColetaneaSincronizacao : atual.cdColetanea;
    nova.cdAssociacao =
        atualizarAssociacaoPlayerColetanea ? c.codAssociacaoPlayerColetaneaSincronizacao : atual.cdAssociacao;
    nova.cdSpotAgendamento =
        atualizaSpotAgendamento ? c.codSpotAgendamentoSincronizacao : atual.cdSpotAgendamento;
    nova.cdSpot = atualizaSpot ? c.codSpotSincronizacao : atual.cdSpot;
    nova.cdAgendamento = atualizaAgendamento ? c.codAgendamentoSincronizacao : atual.cdAgendamento;
    nova.cdPlayer = atualizaPlayer ? c.codPlayerSincronizacao : atual.cdPlayer;
    // Example: with no row and a schedule counter of 0, the stored -1 is less than 0, so
    // PrecisaAtualizarAgendamentosMusicas returns true on the next check.
    if (!existe)
        nova.cdAgendamento = -1; // the schedules are pulled at least once

    TFDQuery q;
    if (existe) {
        if (nova.cdMusica == atual.cdMusica && nova.cdColetanea == atual.cdColetanea &&
            nova.cdAssociacao == atual.cdAssociacao && nova.cdSpotAgendamento == atual.cdSpotAgendamento &&
            nova.cdSpot == atual.cdSpot && nova.cdAgendamento == atual.cdAgendamento &&
            nova.cdPlayer == atual.cdPlayer)
            return;
        q.Add(QStringLiteral("update tb_sincronizacao set cd_musica_sinc = :cd_musica_sinc,"));
        q.Add(QStringLiteral("  cd_coletanea_sinc = :cd_coletanea_sinc,"));
        q.Add(
            QStringLiteral("  cd_associacao_player_coletanea_sinc = :cd_associacao_player_coletanea_sinc,"));
        q.Add(QStringLiteral(
            "  cd_spot_agendamento_sinc = :cd_spot_agendamento_sinc, cd_spot_sinc = :cd_spot_sinc,"));
        q.Add(
            QStringLiteral("  cd_agendamento_sinc = :cd_agendamento_sinc, cd_player_sinc = :cd_player_sinc"));
        q.Add(QStringLiteral("where cd_player = :cd_player"));
    } else {
        q.Add(QStringLiteral("insert into tb_sincronizacao (cd_player, cd_musica_sinc, cd_coletanea_sinc,"));
        q.Add(
            QStringLiteral("  cd_associacao_player_coletanea_sinc, cd_spot_agendamento_sinc, cd_spot_sinc,"));
        q.Add(QStringLiteral("  cd_agendamento_sinc, cd_player_sinc, id_sinc_agendamento)"));
        q.Add(QStringLiteral("values (:cd_player, :cd_musica_sinc, :cd_coletanea_sinc,"));
        q.Add(QStringLiteral(
            "  :cd_associacao_player_coletanea_sinc, :cd_spot_agendamento_sinc, :cd_spot_sinc,"));
        // Not marked: nothing was edited here yet, and a mark would send the local default
        // schedule over the service's list before it was ever pulled.
        q.Add(QStringLiteral("  :cd_agendamento_sinc, :cd_player_sinc, 0)"));
    }
    q.Param(QStringLiteral("cd_player"), CodigoPlayer("TObjPlayerSinc.AtualizarBDSincronizacao"))
        .Param(QStringLiteral("cd_musica_sinc"), nova.cdMusica)
        .Param(QStringLiteral("cd_coletanea_sinc"), nova.cdColetanea)
        .Param(QStringLiteral("cd_associacao_player_coletanea_sinc"), nova.cdAssociacao)
        .Param(QStringLiteral("cd_spot_agendamento_sinc"), nova.cdSpotAgendamento)
        .Param(QStringLiteral("cd_spot_sinc"), nova.cdSpot)
        .Param(QStringLiteral("cd_agendamento_sinc"), nova.cdAgendamento)
        .Param(QStringLiteral("cd_player_sinc"), nova.cdPlayer);
    gerenciadorBD.ExecutarSql(q);
}

// Returns a copy taken under the lock, so the caller can read it after other threads change the
// state.
TObjPlayerSinc::TContadores TObjPlayerSinc::Contadores() const {
    QMutexLocker l(&trava);
    return contadores;
}

TLimitesPlayer TObjPlayerSinc::Limites() const {
    QMutexLocker l(&trava);
    return limites;
}

TAnuncioVersao TObjPlayerSinc::AnuncioVersao() const {
    QMutexLocker l(&trava);
    return anuncio;
}

// Swaps the new callback in under TravaRegistro and returns the previous one, so a caller can
// restore it later. Installing an empty callback makes ObterDadosSinc log an error instead of
// registering the version.
TObjPlayerSinc::TRegistroVersao TObjPlayerSinc::DefinirRegistroVersao(TRegistroVersao registro) {
    QMutexLocker l(&TravaRegistro());
    std::swap(RegistroVersao(), registro);
    return registro;
}
