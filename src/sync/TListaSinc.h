#pragma once

// The service's change lists (music and spots) as tables, read element by element: a bad element
// is left out with an error line and never spoils the rest of the list.
//
//   auto lista = TListaSinc::Ler("v1/ms/sincronizacao/lista", membros, "TObjMusicaSincronizacao", bd);
//   for (const TBDLinha& l : *lista) l["cdMusica"].AsInteger();

#include <memory>
#include <vector>

#include <QByteArray>
#include <QJsonDocument>
#include <QString>
#include <QStringList>

#include "TFDMemTable.h"

class TBDConexao;

enum class TTipoMembro { tmInteiro, tmTexto, tmBooleano };

struct TMembroLista {
    QString nome;
    TTipoMembro tipo;
    int tamanho = 0;         // a longer text is cut to this many characters
    bool aceitaNulo = false; // missing or null gives a null cell instead of leaving the element out
};

// Rows left out of a list, each named in the log: the first few one by one, then a count, so a
// list of thousands of bad rows does not flood the log.
class TRecusasLista {
public:
    explicit TRecusasLista(QString origem) : sOrigem(std::move(origem)) {}
    ~TRecusasLista();
    TRecusasLista(const TRecusasLista&) = delete;
    TRecusasLista& operator=(const TRecusasLista&) = delete;

    void Recusar(const QString& descricao);
    int Quantidade() const { return quantidade; }

    static constexpr int constLinhasDetalhadas = 10;

private:
    QString sOrigem;
    int quantidade = 0;
};

class TListaSinc {
public:
    // GET with the bearer token, judged by VerificarErro with raising; then LerCorpo.
    static std::unique_ptr<TFDMemTable> Ler(const QString& recurso, const std::vector<TMembroLista>& membros,
                                            const QString& origem, TBDConexao& gerenciadorBD);
    // A body that is not a JSON array raises; each element becomes a row with one column per member
    // or is left out (logged under origem).
    static std::unique_ptr<TFDMemTable>
    LerCorpo(const QByteArray& corpo, const std::vector<TMembroLista>& membros, const QString& origem);
    // The same for a body already parsed (erro: the parser's message, empty when it parsed).
    static std::unique_ptr<TFDMemTable> LerDocumento(const QJsonDocument& doc, const QString& erro,
                                                     const std::vector<TMembroLista>& membros,
                                                     const QString& origem);

    // The rows of a list that can be stored, in sync-code order ("cdSincronizacao"): every member
    // that does not accept null is present, every code named is positive, "cdTipoSinc" is 1, 2 or
    // 3, and the sync code was not seen in an earlier row. The others are logged under origem.
    // The index of a column of the list; raises when the list has none of that name.
    static int Coluna(const TFDMemTable& lista, const QString& nome);

    static std::vector<int> LinhasAceitas(const TFDMemTable& lista, const std::vector<TMembroLista>& membros,
                                          const QStringList& codigosPositivos, const QString& origem);
};
