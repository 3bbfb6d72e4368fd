#pragma once

// How a failure of the download queue is judged. A failure counts as an attempt of the queue entry
// (six counted attempts give the entry up) unless it is not the entry's own: an off-line day
// must not give up every pending file.

#include <exception>

#include <QString>

#include "Excecoes.h"

class TBDConexao;
class TRequisicaoRest;

// Not the entry's own: no connection, no answer in time, the thread asked to end, the local disk
// refusing a write. Not counted.
AMBIQA_EXCECAO(EFalhaTransitoria, Exception);
// The storage answered and the file did not arrive whole and valid: an error status, a transfer
// cut or stalled after it began, bytes that do not match the hash. Counted.
AMBIQA_EXCECAO(EDownloadException, Exception);
// The whole file arrived and its bytes do not match the announced hash: asking again brings the same.
AMBIQA_EXCECAO(EHashDivergente, EDownloadException);
// A relative file name that would leave the player's folder (blank, absolute, "..", a drive).
// Counted: the entry itself is wrong.
AMBIQA_EXCECAO(ENomeArquivoRecusado, Exception);

namespace TFalhaSinc {
// Whether the failure counts as an attempt of the entry.
bool Contada(const std::exception& e);

// Executes the prepared request with the bearer token and judges it by VerificarErro with
// raising; a request that never got an answer raises EFalhaTransitoria instead of ERESTException.
void Executar(TRequisicaoRest& rest, TBDConexao& gerenciadorBD);
// A PUT without body, executed so.
void ExecutarPut(const QString& recurso, TBDConexao& gerenciadorBD);
} // namespace TFalhaSinc
