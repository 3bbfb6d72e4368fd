#include "TBDVersoes.h"

// No table change; applied and recorded like the others.
void TBDVersao0014::Atualizar() {}
