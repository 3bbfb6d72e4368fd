#pragma once

#include <vector>

#include <QHash>
#include <QString>
#include <QStringList>

#include "TBDValor.h"

// A statement to run on a TBDConexao: SQL text made of lines, with named parameters written
// ":name" and bound as values (never pasted into the text). Names are case-insensitive; every
// parameter of the text must get a value and every value must have its parameter.
//
//   TFDQuery q;
//   q.Add("select cd_musica, nm_musica from tb_musica");
//   q.Add("where cd_player = :cd_player and nm_musica = :nome");
//   q.Param("cd_player", codigoPlayer).Param("nome", nome);
class TFDQuery {
public:
    TFDQuery() = default;
    explicit TFDQuery(const QString& sql) { Add(sql); }

    TFDQuery& Add(const QString& linha);                  // appends one line of SQL
    TFDQuery& Param(const QString& nome, TBDValor valor); // ":" optional; replaces an earlier value
    void Limpar();                                        // empties text and parameters
    void LimparParametros();

    QString SQL() const { return linhas.join(QLatin1Char('\n')); }
    const QStringList& Linhas() const { return linhas; }
    bool Vazio() const { return linhas.isEmpty(); }

    struct TParametro {
        QString nome;  // as given, without ":"
        QString chave; // lower case, for lookups
        TBDValor valor;
    };
    const std::vector<TParametro>& Parametros() const { return parametros; }
    int IndiceParametro(const QString& chaveMinuscula) const { return indices.value(chaveMinuscula, -1); }

private:
    QStringList linhas;
    std::vector<TParametro> parametros;
    QHash<QString, int> indices;
};
