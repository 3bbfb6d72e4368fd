#pragma once

#include <vector>

#include <QString>
#include <QStringList>

#include "TBDValor.h"

class TFDMemTable;

// One row of a TFDMemTable: cells by column name (case-insensitive) or index.
class TBDLinha {
public:
    TBDLinha(const TFDMemTable& tabela, int linha) : t(&tabela), i(linha) {}
    const TBDValor& operator[](int coluna) const;
    const TBDValor& operator[](const QString& coluna) const;
    const TBDValor& operator[](const char* coluna) const { return (*this)[QString::fromUtf8(coluna)]; }
    int Indice() const { return i; }

private:
    const TFDMemTable* t;
    int i;
};

// A read-only, in-memory copy of every row of a query's result.
//
//   auto tabela = bd.ObterMMTable(q);
//   for (const TBDLinha& linha : *tabela)
//       lista.push_back({linha["cd_musica"].AsInteger(), linha["nm_musica"].AsString()});
//   int n = tabela->RecordCount();
//   QString primeiro = tabela->Valor(0, "nm_musica").AsString();
class TFDMemTable {
public:
    TFDMemTable() = default;
    explicit TFDMemTable(QStringList nomesColunas);

    int RecordCount() const { return quantidadeLinhas; }
    bool IsEmpty() const { return quantidadeLinhas == 0; }
    int FieldCount() const { return int(colunas.size()); }
    const QStringList& NomesColunas() const { return colunas; }
    int IndiceColuna(const QString& nome) const; // -1 when the result has no such column

    const TBDValor& Valor(int linha, int coluna) const;            // raises EDatabaseError when out of range
    const TBDValor& Valor(int linha, const QString& coluna) const; // raises for an unknown column
    TBDLinha Linha(int linha) const { return TBDLinha(*this, linha); }

    class Iterador {
    public:
        Iterador(const TFDMemTable* tabela, int linha) : t(tabela), i(linha) {}
        TBDLinha operator*() const { return TBDLinha(*t, i); }
        Iterador& operator++() {
            ++i;
            return *this;
        }
        bool operator!=(const Iterador& o) const { return i != o.i; }
        bool operator==(const Iterador& o) const { return i == o.i; }

    private:
        const TFDMemTable* t;
        int i;
    };
    Iterador begin() const { return Iterador(this, 0); }
    Iterador end() const { return Iterador(this, quantidadeLinhas); }

    // Filling (the connection does it).
    void AdicionarLinha(std::vector<TBDValor>&& valores);

private:
    QStringList colunas;
    std::vector<TBDValor> celulas; // row-major
    int quantidadeLinhas = 0;
};
