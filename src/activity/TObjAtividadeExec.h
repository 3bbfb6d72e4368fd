#pragma once

#include <functional>
#include <vector>

#include "TTipoAtividade.h"

class TBDConexao;

// One activity as a caller asks for it to be recorded.
struct TPedidoAtividade {
    int codPlayer = 0;
    TTipoAtividade tipo = TTipoAtividade::taPlayerIniciado;
    std::vector<int> codigos; // zero to three, filled from the first
    bool execThread = true;
};

// How any part of the program records an activity. The call is logged here; what records and
// sends it is the registered recorder (TGravadorAtividade; tests install their own to see the
// calls). Registrar never raises: a recorder's failure is logged and the caller goes on.
class TObjAtividadeExec {
public:
    static void Registrar(int codPlayer, TTipoAtividade tipoAtividade, TBDConexao& gerenciadorBD,
                          bool execThread);
    static void Registrar(int codPlayer, TTipoAtividade tipoAtividade, int codigo1, TBDConexao& gerenciadorBD,
                          bool execThread);
    static void Registrar(int codPlayer, TTipoAtividade tipoAtividade, int codigo1, int codigo2,
                          TBDConexao& gerenciadorBD, bool execThread);
    static void Registrar(int codPlayer, TTipoAtividade tipoAtividade, int codigo1, int codigo2, int codigo3,
                          TBDConexao& gerenciadorBD, bool execThread);

    using TGravador = std::function<void(const TPedidoAtividade&, TBDConexao&)>;
    // Returns the recorder that was installed before (empty: a call is logged, and an error says
    // that the activity was not recorded).
    static TGravador DefinirGravador(TGravador gravador);

private:
    static void Executar(const TPedidoAtividade& pedido, TBDConexao& gerenciadorBD);
};
