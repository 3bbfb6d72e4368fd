#pragma once

#include <memory>
#include <set>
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
// codigoVersaoAtual and applies the missing steps in order, recording each one. A step's work
// and its row in tb_versao_bd commit in one transaction (SQLite's DDL is transactional), so a
// process killed at any instant leaves the database before or after the step. Rows left
// unconcluded by programs that committed the row apart from the work are settled by comparing
// the schema with the one the step builds.
class TBDVersao {
public:
    static constexpr int codigoVersaoAtual = 26;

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

    // Tables and their columns (name, type, not null, default, key): what the steps build.
    using TEsquema = std::set<QString>;
    static TEsquema LerEsquema(TBDConexao& gerenciadorBD);
    // The schema that steps 0 to codigo build on an empty database (-1: nothing).
    TEsquema EsquemaAte(int codigo, TBDConexao& gerenciadorBD);
    enum class TPresenca { tpAplicado, tpNaoAplicado, tpIndefinido };
    // Whether the work of step `codigo` is in the database, judged by its schema.
    TPresenca PassoAplicado(int codigo, TBDConexao& gerenciadorBD);

protected:
    // Runs after a step's work and before its bookkeeping, inside the step's transaction: the
    // seam where tests fail or kill the process.
    virtual void AntesDeConcluirPasso(int /*codigo*/) {}
    // Rows of steps begun and never concluded, written by the older scheme of three commits.
    void ResolverInterrompidos(TBDConexao& gerenciadorBD);

    std::vector<std::unique_ptr<TBDVersaoBase>> listaVersao;
};
