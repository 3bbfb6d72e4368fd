#pragma once

// How a failure of the download queue is judged, for music, spots and installers alike. Only an
// entry's own failures count towards giving it up (six counted attempts); what the network, the
// service or this computer does never does: a day off line, a proxy answering 502 or an expired
// signature must not give up a site's catalogue.

#include <exception>
#include <memory>

#include <QString>

#include "Excecoes.h"

class TBDConexao;
class TEnvioExecutado;

// Not the entry's own, and nothing later in the run can do better: no connection, no answer in
// time, a body cut or stalled, the service's or a proxy's error, the thread asked to end, the local
// disk refusing a write.
AMBIQA_EXCECAO(EFalhaTransitoria, Exception);
// The entry's own: its file is not at the storage (404, 410), or arrived whole with another hash.
AMBIQA_EXCECAO(EDownloadException, Exception);
// The whole file arrived and its bytes do not match the announced hash: asking again brings the same.
AMBIQA_EXCECAO(EHashDivergente, EDownloadException);
// A relative file name that would leave the player's folder (blank, absolute, "..", a drive): the
// entry's own.
AMBIQA_EXCECAO(ENomeArquivoRecusado, Exception);
// An answer of the storage for this file alone that is neither (an unexpected status): not
// counted, and the next entries are still tried.
AMBIQA_EXCECAO(ERespostaInesperada, Exception);

enum class TClasseFalha {
    cfPropria, // counted, reported to the service
    cfParar,   // not counted; the queue's loops end for this run
    cfSeguir,  // not counted; the loop goes on with the next entry
};

namespace TFalhaSinc {
// A status of the storage for one file (after the signature was renewed once on a 403).
TClasseFalha ClassificarStatusArquivo(long status);
// A status of the service's API refusing a request about one entry (reporting it done, say).
TClasseFalha ClassificarStatusServico(int status);
TClasseFalha Classificar(const std::exception& e);
// Whether the failure counts as an attempt of the entry.
inline bool Contada(const std::exception& e) {
    return Classificar(e) == TClasseFalha::cfPropria;
}

// A PUT without body with the bearer token, judged by VerificarErro with raising.
void ExecutarPut(const QString& recurso, TBDConexao& gerenciadorBD);
// The same PUT in two halves: the request on any thread, the judgement on the caller's.
std::unique_ptr<TEnvioExecutado> PrepararPut(const QString& recurso);
} // namespace TFalhaSinc
