#pragma once

// Whether any other connection committed a change to the database since the mark: a connection
// of its own reads "pragma data_version", which moves exactly then. For tests that show a
// repeated step writes nothing at all.
//
//   TMarcaEscrita marca;
//   passo.Executar(bd);
//   EXPECT_FALSE(marca.Escreveu());

#include <memory>

#include "TBDConexao.h"

class TMarcaEscrita {
public:
    TMarcaEscrita() : bd(std::make_unique<TBDConexao>()), inicial(Versao()) {}
    bool Escreveu() { return Versao() != inicial; }
    void Reiniciar() { inicial = Versao(); }

private:
    qint64 Versao() { return bd->ObterValor(TFDQuery(QStringLiteral("pragma data_version"))).AsLargeInt(); }

    std::unique_ptr<TBDConexao> bd;
    qint64 inicial;
};
