#pragma once

class TBDConexao;

// The refresh of one music's data at the service (GET "v1/ms/musica/info/<music>/<compilation>").
class TObjAtualizarMusica {
public:
    // A body of "null" is accepted; any other must hold msMusicaColetanea.msMusica.nmMusica.
    static void AtualizarInfo(int codigoColetanea, int codigoMusica, TBDConexao& gerenciadorBD);
};
