/*
 * Builds the update hooks around TObjAtualizacao and TObjTemAtualizacao. Each call is wrapped so
 * that a std::exception is logged through one shared TLogLimitado and not passed on. Tocar returns
 * three lambdas: two read in-memory state only, and the third runs the switch without preparing.
 * RegistrarVersao turns the service's announcement into the database record or clears it, and
 * ValidarAtualizacao runs the synchronization's check.
 */
#include "TGanchosAtualizacao.h"

#include "TAuxFuncs.h"
#include "TLogLimitado.h"
#include "TLogging.h"
#include "TObjAtualizacao.h"
#include "TObjPlayerSinc.h"
#include "TObjTemAtualizacao.h"

namespace {

TLogLimitado& Limite() {
    // A function-local static, so all three hooks share one limiter, built on first use.
    static TLogLimitado limite;
    return limite;
}

} // namespace

TAtualizacaoTocar TGanchosAtualizacao::Tocar() {
    TAtualizacaoTocar t;
    // The connection is not used, because readiness comes from memory alone.
    t.AtualizacaoDisponivel = [](TBDConexao&, bool& obrigatoria) {
        const auto pronta = TObjTemAtualizacao::Pronta();
        // obrigatoria stays false when no version is ready.
        obrigatoria = pronta && pronta->obrigatoria;
        return pronta.has_value();
    };
    t.ExecutarAtualizacao = [](TBDConexao& bd) {
        try {
            // With preparar false, only the version already marked ready in memory is switched to;
            // nothing is downloaded or installed here.
            return TObjAtualizacao().ExecutarAtualizacao(bd, false);
        } catch (const std::exception& e) {
            Limite().GravarLog(e, QStringLiteral("TObjAtualizacao.ExecutarAtualizacao"));
            // Forgets the ready version after a failure, so the tick stops offering it.
            TObjTemAtualizacao::Limpar();
            return false;
        }
    };
    t.TemAtualizacaoMemoria = [] { return TObjTemAtualizacao::TemAtualizacaoMemoria(); };
    return t;
}

void TGanchosAtualizacao::RegistrarVersao(const TAnuncioVersao& anuncio, TBDConexao& bd) {
    try {
        TObjAtualizacao atualizacao;
        // No update is announced, or its code is not positive, so the record, the attempts and the
        // upgrade folder are all emptied.
        if (!anuncio.precisaAtualizar || anuncio.codigoVersaoAtualizar <= 0) {
            atualizacao.LimparAtualizacao(bd);
            return;
        }
        // A version at or below the running one is no update, whatever the service takes us for.
        if (anuncio.codigoVersaoAtualizar <= TAuxFuncs::ObterCodigoVersaoExe()) {
            // Called only for its log line. With a code at or below the running one it returns
            // false, and that result is not needed.
            TObjAtualizacao::Permitida(anuncio.codigoVersaoAtualizar,
                                       anuncio.obrigatorioAtualizar); // says why
            atualizacao.LimparAtualizacao(bd);
            return;
        }
        // Updates the record in place when this version is already recorded; otherwise it clears
        // everything and inserts a fresh row.
        atualizacao.InserirAtualizar(anuncio.codigoVersaoAtualizar, anuncio.codigoVersaoAtual,
                                     anuncio.obrigatorioAtualizar, bd);
    } catch (const std::exception& e) {
        Limite().GravarLog(e, QStringLiteral("TObjAtualizacao.InserirAtualizar"));
    }
}

void TGanchosAtualizacao::ValidarAtualizacao(TBDConexao& bd) {
    try {
        TObjAtualizacao().ValidarAtualizacao(bd);
    } catch (const std::exception& e) {
        // The run goes on to its downloads: the music does not wait for the update.
        Limite().GravarLog(e, QStringLiteral("TObjAtualizacao.ValidarAtualizacao"));
    }
}
