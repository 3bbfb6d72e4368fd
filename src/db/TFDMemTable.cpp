/*
 * Holds a query result as one flat vector of cells in row-major order, with the column names kept
 * apart and matched without regard to case. Valor checks bounds and computes each cell's position.
 * TBDLinha and the iterator carry only the table pointer and a row index, so they last only as
 * long as the table. References returned by Valor last only while no row is added.
 */
#include "TFDMemTable.h"

#include "BDExcecoes.h"

TFDMemTable::TFDMemTable(QStringList nomesColunas) : colunas(std::move(nomesColunas)) {}

int TFDMemTable::IndiceColuna(const QString& nome) const {
    // Results have few columns: a scan costs less than lower-casing names into a hash per result.
    for (int c = 0; c < colunas.size(); ++c)
        if (colunas.at(c).compare(nome, Qt::CaseInsensitive) == 0)
            return c;
    return -1;
}

const TBDValor& TFDMemTable::Valor(int linha, int coluna) const {
    if (linha < 0 || linha >= quantidadeLinhas || coluna < 0 || coluna >= FieldCount())
        throw EDatabaseError(QStringLiteral("TFDMemTable => posição fora do resultado (linha %1, coluna %2)")
                                 .arg(linha)
                                 .arg(coluna));
    // Example: with 3 columns, row 2 column 1 is cell 2*3+1 = 7.
    return celulas[size_t(linha) * size_t(FieldCount()) + size_t(coluna)];
}

const TBDValor& TFDMemTable::Valor(int linha, const QString& coluna) const {
    const int c = IndiceColuna(coluna);
    if (c < 0)
        throw EDatabaseError(QStringLiteral("TFDMemTable => coluna não encontrada: ") + coluna);
    return Valor(linha, c);
}

void TFDMemTable::AdicionarLinha(std::vector<TBDValor>&& valores) {
    if (int(valores.size()) != FieldCount())
        throw EDatabaseError(QStringLiteral("TFDMemTable => linha com quantidade de colunas errada"));
    for (TBDValor& v : valores)
        celulas.push_back(std::move(v));
    ++quantidadeLinhas;
}

const TBDValor& TBDLinha::operator[](int coluna) const {
    return t->Valor(i, coluna);
}
const TBDValor& TBDLinha::operator[](const QString& coluna) const {
    return t->Valor(i, coluna);
}
