#pragma once

// A list from the service as an in-memory table: one row per element of a JSON array, one
// column per declared member. Used on the thread that owns the request (any thread):
//
//   TRequisicaoRest rest;
//   TQBRestRequest& req = rest.PrepararRequisicao(TTipoRequisicao::rmGET);
//   req.SetResource(QStringLiteral("v1/ms/sincronizacao/lista"));
//   TJsonDataSet ds(rest, req);
//   ds.AdicionarFieldDef(QStringLiteral("cdMusica"), TTipoCampo::tcInteiro, 0, true);
//   ds.AdicionarFieldDef(QStringLiteral("nmMusica"), TTipoCampo::tcString, 200, false);
//   auto tabela = ds.ObterCDS(true, QStringLiteral("lista"), gerenciadorBD);   // the caller owns it
//   for (const TBDLinha& l : *tabela) l["cdMusica"].AsInteger();
//
// A missing or null member gives a null cell, or raises the reader's message ("Campo %s não
// encontrado", "Campo %s é nulo") when the column is required; a member of another kind raises
// the reader's message; a longer string is cut to the declared size; a date and time column
// reads the fixed JSON form and holds the program's date-time text.

#include <memory>
#include <vector>

#include <QString>

#include "TFDMemTable.h"

class TBDConexao;
class TQBRestRequest;
class TRESTResponse;
class TRequisicaoRest;

enum class TTipoCampo { tcInteiro, tcString, tcDataHora };

class TJsonDataSet {
public:
    TJsonDataSet(TRequisicaoRest& objRequisicaoRest, TQBRestRequest& objTokenRequiest);

    void AdicionarFieldDef(const QString& nome, TTipoCampo tipo, int tamanho, bool obrigatorio);

    // Executes the prepared request, applies VerificarErro with raising, then fills the table.
    std::unique_ptr<TFDMemTable> ObterCDS(bool incluirTokenAcesso, const QString& elementoRoot,
                                          TBDConexao& gerenciadorBD);
    // Fills a table from an answer already received. elementoRoot empty: the body is the array.
    std::unique_ptr<TFDMemTable> ObterCDS(const TRESTResponse& restResponse,
                                          const QString& elementoRoot) const;

private:
    struct TCampo {
        QString nome;
        TTipoCampo tipo;
        int tamanho;
        bool obrigatorio;
    };
    TRequisicaoRest& requisicaoRest;
    TQBRestRequest& tokenRequest;
    std::vector<TCampo> campos;
};
