/*
 * Constructs the resource objects in declaration order, each receiving the shared context and the
 * already-built resources it uses, ending with the admin dispatcher.
 */
#include "TEstadoServico.h"

TEstadoServico::TEstadoServico(const QString& pasta)
    : contexto(pasta), falhas(contexto), versoes(contexto, falhas), autenticacao(contexto, versoes),
      player(contexto, versoes), musicas(contexto, falhas), spots(contexto, falhas),
      agendamentos(contexto, spots), emails(contexto),
      admin(contexto, {autenticacao, player, musicas, spots, agendamentos, versoes, emails, falhas}) {}
