#pragma once

// The synchronization bookkeeping of the player: the service's change counter of each of seven
// data sets against the one the player last applied (tb_sincronizacao), the player's limits
// (tb_parametro) and the version the service announces.
//
// One instance is shared (objPlayerSincCompartilhada): the synchronization thread writes it while
// the main thread reads the limits, so every field is read and written under one lock, and
// Limites() gives the four limits as one consistent copy.

#include <functional>
#include <mutex>

#include <QMutexLocker>

class TBDConexao;

// The version announcement of the last ObterDadosSinc.
struct TAnuncioVersao {
    bool precisaAtualizar = false;
    bool obrigatorioAtualizar = false;
    int codigoVersaoAtualizar = -1; // -1: the service sent null
    int codigoVersaoAtual = -1;
};

struct TLimitesPlayer {
    int qtdeMaxMusicas = 0;
    int qtdePadraoMusicasPorColetanea = 0;
    int qtdeMaxColetaneas = 0;
    int intervaloTempoSincronizar = 0; // minutes; stored only
};

class TObjPlayerSinc {
public:
    // Counters as the service reported them (after ObterDadosSinc; Inicializar sets the first three
    // to the applied values).
    struct TContadores {
        int codMusicaSincronizacao = 0;
        int codColetaneaSincronizacao = 0;
        int codAssociacaoPlayerColetaneaSincronizacao = 0;
        int codSpotAgendamentoSincronizacao = 0;
        int codSpotSincronizacao = 0;
        int codAgendamentoSincronizacao = 0;
        int codPlayerSincronizacao = 0;
    };

    // Applied counters of the music, compilation and association sets, and the limits; missing
    // rows give 0.
    void Inicializar(TBDConexao& gerenciadorBD);
    // Asks the service for its counters (PUT v1/cl/player/sincronizacao). The limits it sends
    // replace the known ones; they are stored only when all four came. Raises on any failure,
    // before anything is changed.
    void ObterDadosSinc(bool forcarEnvio, TBDConexao& gerenciadorBD);

    bool PrecisaAtualizarMusica(TBDConexao& gerenciadorBD) const;
    bool PrecisaAtualizarColetanea(TBDConexao& gerenciadorBD) const;
    bool PrecisaAtualizarAssociacaoPlayerColetaneaRemota(TBDConexao& gerenciadorBD) const;
    bool PrecisaAtualizarAssociacaoPlayerColetaneaLocal(TBDConexao& gerenciadorBD) const;
    bool PrecisaAtualizarAgendamentosSpot(TBDConexao& gerenciadorBD) const;
    bool PrecisaAtualizarSpot(TBDConexao& gerenciadorBD) const;
    bool PrecisaAtualizarAgendamentosMusicas(TBDConexao& gerenciadorBD) const;
    bool PrecisaAtualizarPlayer(TBDConexao& gerenciadorBD) const;

    // Records the service's counter of every set whose flag is true as applied.
    void RegistarAtualizacaoColetanea(bool atualizarMusica, bool atualizarColetanea,
                                      bool atualizarAssociacaoPlayerColetanea, bool atualizaSpotAgendamento,
                                      bool atualizaSpot, bool atualizaAgendamento, bool atualizaPlayer,
                                      TBDConexao& gerenciadorBD);

    TContadores Contadores() const;
    TLimitesPlayer Limites() const;
    TAnuncioVersao AnuncioVersao() const;
    int QuantidadeMaxMusicas() const { return Limites().qtdeMaxMusicas; }
    int QuantidadePadraoMusicasPorColetanea() const { return Limites().qtdePadraoMusicasPorColetanea; }
    int QuantidadeMaxColetaneas() const { return Limites().qtdeMaxColetaneas; }
    int ValorIntervaloTempoSincronizar() const { return Limites().intervaloTempoSincronizar; }

    // Records or clears the announced version (installed by the update subsystem; without one
    // the announcement is only kept here, and an error is logged). Returns the one installed before.
    using TRegistroVersao = std::function<void(const TAnuncioVersao&, TBDConexao&)>;
    static TRegistroVersao DefinirRegistroVersao(TRegistroVersao registro);

private:
    struct TLinhaSinc; // the player's row of tb_sincronizacao
    static bool LerBDSincronizacao(TLinhaSinc& linha, TBDConexao& gerenciadorBD);
    static bool LerBDParametros(TLimitesPlayer& limites, bool& completos, TBDConexao& gerenciadorBD);
    void AtualizarBDParametros(const TLimitesPlayer& limites, TBDConexao& gerenciadorBD);
    void AtualizarBDSincronizacao(bool atualizarMusica, bool atualizarColetanea,
                                  bool atualizarAssociacaoPlayerColetanea, bool atualizaSpotAgendamento,
                                  bool atualizaSpot, bool atualizaAgendamento, bool atualizaPlayer,
                                  TBDConexao& gerenciadorBD);

    mutable std::mutex trava;
    TContadores contadores;
    TLimitesPlayer limites;
    TAnuncioVersao anuncio;
};

// The shared instance: lives from the first use to the end of the program.
TObjPlayerSinc& objPlayerSincCompartilhada();
