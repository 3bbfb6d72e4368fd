/*
 * Collects SQL lines and named parameter values; parameters stay in the order first set, and a
 * lowercase-key hash gives each one's vector index so that setting a name again replaces its
 * value.
 */
#include "TFDQuery.h"

TFDQuery& TFDQuery::Add(const QString& linha) {
    linhas.append(linha);
    return *this;
}

TFDQuery& TFDQuery::Param(const QString& nome, TBDValor valor) {
    // A query reused row after row sets the same few names again: find them as written.
    if (parametros.size() <= 8)
        for (TParametro& p : parametros)
            if (p.nome == nome) {
                p.valor = std::move(valor);
                return *this;
            }
    // Otherwise normalize: " :Nome " gives name "Nome" and key "nome", so a later ":NOME" replaces
    // this value and the first spelling is kept.
    QString n = nome.trimmed();
    if (n.startsWith(QLatin1Char(':')))
        n.remove(0, 1);
    const QString chave = n.toLower();
    const int i = indices.value(chave, -1);
    if (i >= 0) {
        parametros[size_t(i)].valor = std::move(valor);
    } else {
        indices.insert(chave, int(parametros.size()));
        parametros.push_back({n, chave, std::move(valor)});
    }
    return *this;
}

void TFDQuery::Limpar() {
    linhas.clear();
    LimparParametros();
}

void TFDQuery::LimparParametros() {
    parametros.clear();
    indices.clear();
}
