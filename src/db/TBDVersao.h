#pragma once

#include <memory>
#include <vector>

#include <QString>

class TBDConexao;

// One numbered step of the schema: its statements run in one transaction of the runner.
class TBDVersaoBase {
public:
    TBDVersaoBase(int pCodigoVersao, TBDConexao& pGerenciadorBD)
        : codigoVersao(pCodigoVersao), gerenciadorBD(pGerenciadorBD) {}
    virtual ~TBDVersaoBase() = default;
    virtual void Atualizar() = 0;
    int CodigoVersao() const { return codigoVersao; }

protected:
    void Executar(const QString& sql); // one statement per query, through ExecutarSql

    int codigoVersao;
    TBDConexao& gerenciadorBD;
};

// Creates and upgrades the schema: compares the highest step recorded in tb_versao_bd with
// codigoVersaoAtual and applies the missing steps in order, recording each one.
class TBDVersao {
public:
    static constexpr int codigoVersaoAtual = 24;

    TBDVersao() = default;
    virtual ~TBDVersao() = default;

    void VerificarVersaoBD(TBDConexao& gerenciadorBD);
    // Runs the steps above codigoBancoAtual, up to codigoVersaoFinal (tests build older files).
    void AtualizarBD(int codigoBancoAtual, TBDConexao& gerenciadorBD,
                     int codigoVersaoFinal = codigoVersaoAtual);
    virtual void InicializarParaAtualizar(TBDConexao& gerenciadorBD);

    void RegistrarInicioAtualizacao(int codigo, TBDConexao& gerenciadorBD);
    void FinalizarAtualizacamSemErro(int codigo, TBDConexao& gerenciadorBD);
    void FinalizarAtualizacaoComErro(int codigo, const QString& mensagem, TBDConexao& gerenciadorBD);
    bool ReaplicarComErr(int codigo, TBDConexao& gerenciadorBD);

    // Indexes for the frequent queries; they change no result, only speed.
    static void CriarIndices(TBDConexao& gerenciadorBD);

protected:
    std::vector<std::unique_ptr<TBDVersaoBase>> listaVersao;
};
