/*
 * Turns a service's JSON list into a TFDMemTable whose columns are the fields declared through
 * AdicionarFieldDef, in their order. The first ObterCDS runs the request prepared on
 * requisicaoRest, lets VerificarErro raise on an error answer, and hands the received response to
 * the second. The second finds the array (the whole body, or a member of the root object), then
 * builds one row per element, reading each member through TJsonUtil's readers. Any mismatch raises
 * an Exception, so the caller gets either a complete table or none.
 */
#include "TJsonDataSet.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include "Excecoes.h"
#include "TJsonUtil.h"
#include "TRequisicaoRest.h"

TJsonDataSet::TJsonDataSet(TRequisicaoRest& objRequisicaoRest, TQBRestRequest& objTokenRequiest)
    : requisicaoRest(objRequisicaoRest), tokenRequest(objTokenRequiest) {}

void TJsonDataSet::AdicionarFieldDef(const QString& nome, TTipoCampo tipo, int tamanho, bool obrigatorio) {
    // Declaration order sets both the table's columns and the order of cells in every row; a
    // repeated name is not rejected.
    campos.push_back({nome, tipo, tamanho, obrigatorio});
}

std::unique_ptr<TFDMemTable> TJsonDataSet::ObterCDS(bool incluirTokenAcesso, const QString& elementoRoot,
                                                    TBDConexao& gerenciadorBD) {
    // tokenRequest is the request the caller prepared on requisicaoRest.
    TRESTResponse& resp = requisicaoRest.ExecutarRequisicao(incluirTokenAcesso);
    requisicaoRest.VerificarErro(resp, gerenciadorBD, true);
    return ObterCDS(requisicaoRest.Response(), elementoRoot);
}

std::unique_ptr<TFDMemTable> TJsonDataSet::ObterCDS(const TRESTResponse& restResponse,
                                                    const QString& elementoRoot) const {
    const QJsonDocument& doc = restResponse.Json();
    if (doc.isNull())
        throw Exception(QStringLiteral("Resposta não é JSON: ") + restResponse.ErroJson());
    QJsonArray lista;
    if (elementoRoot.isEmpty()) {
        if (!doc.isArray())
            throw Exception(QStringLiteral("Resposta não é um JSON Array"));
        lista = doc.array();
    } else {
        if (!doc.isObject())
            throw Exception(QStringLiteral("Resposta não é um JSON Object"));
        // JSONArray raises when the member is missing, null or not an array, so an empty list here
        // means the service sent [].
        lista = TJsonUtil::JSONArray(doc.object(), elementoRoot);
    }

    QStringList nomes;
    for (const TCampo& c : campos)
        nomes << c.nome;
    auto tabela = std::make_unique<TFDMemTable>(nomes);
    for (qsizetype i = 0; i < lista.size(); ++i) {
        const QJsonValue elemento = lista.at(i);
        // One element that is not an object aborts the whole table; the message gives its index
        // counted from 0.
        if (!elemento.isObject())
            throw Exception(QStringLiteral("Elemento %1 da lista não é um JSON Object").arg(i));
        const QJsonObject o = elemento.toObject();
        std::vector<TBDValor> linha;
        linha.reserve(campos.size());
        for (const TCampo& c : campos) {
            const QJsonValue v = o.value(c.nome);
            if (v.isUndefined() || v.isNull()) {
                if (c.obrigatorio)
                    TJsonUtil::Membro(o, c.nome); // raises the reader's message
                linha.emplace_back();
                continue;
            }
            switch (c.tipo) {
            case TTipoCampo::tcInteiro:
                linha.emplace_back(TJsonUtil::LerInteiro(v, c.nome));
                break;
            case TTipoCampo::tcString: {
                QString s = TJsonUtil::LerString(v, c.nome);
                // A size of 0 or less means no limit; with size 3, "abcdef" is stored as "abc".
                if (c.tamanho > 0 && s.size() > c.tamanho)
                    s.truncate(c.tamanho);
                linha.emplace_back(std::move(s));
                break;
            }
            case TTipoCampo::tcDataHora:
                // The member must be a JSON string, read by position in the fixed date-time form.
                linha.emplace_back(TJsonUtil::LerDataHora(TJsonUtil::LerString(v, c.nome), c.nome));
                break;
            }
        }
        tabela->AdicionarLinha(std::move(linha));
    }
    return tabela;
}
