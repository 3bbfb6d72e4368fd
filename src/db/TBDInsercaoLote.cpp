/*
 * Queues rows in pendentes until linhasPorComando are waiting, or until Finalizar is called. The
 * queued rows are then sent as one "head values (...), (...);" statement, in which each "?" of the
 * row form becomes a named parameter unique to its row and column.
 */
#include <algorithm>

#include "Constantes.h"
#include "TBDConexao.h"
#include "TLogging.h"

namespace {
// SQLite's limit of bound values per statement in the library we link.
constexpr int constMaxValoresComando = 999;
} // namespace

TBDInsercaoLote::TBDInsercaoLote(TBDConexao& gerenciadorBD, QString cabecalhoComando, QString modeloLinha,
                                 int linhas)
    : bd(gerenciadorBD), cabecalho(std::move(cabecalhoComando)) {
    // "(?, ?, datetime('now'), ?)" splits into 4 parts, so a row has 3 values. A form with no "?"
    // gives 0 values and leaves the row limit uncapped.
    partesModelo = modeloLinha.split(QLatin1Char('?'));
    valoresPorLinha = int(partesModelo.size()) - 1;
    linhasPorComando = linhas > 0 ? linhas : constLotesMaximoInsert;
    if (valoresPorLinha > 0)
        linhasPorComando = std::max(1, std::min(linhasPorComando, constMaxValoresComando / valoresPorLinha));
    pendentes.reserve(size_t(linhasPorComando));
}

TBDInsercaoLote::~TBDInsercaoLote() {
    if (!pendentes.empty() && oLog)
        oLog->GravarLog(
            QStringLiteral("TBDInsercaoLote => %1 linhas não enviadas em ").arg(pendentes.size()) +
            cabecalho);
}

QString TBDInsercaoLote::LinhaNumerada(int linha) const {
    QString r = partesModelo.at(0);
    for (int c = 0; c < valoresPorLinha; ++c)
        r += QStringLiteral(":r%1c%2").arg(linha).arg(c) + partesModelo.at(c + 1);
    return r;
}

void TBDInsercaoLote::Adicionar(std::vector<TBDValor> valores) {
    if (int(valores.size()) != valoresPorLinha)
        throw EDatabaseError(QStringLiteral("TBDInsercaoLote => a linha tem %1 valores; o modelo pede %2")
                                 .arg(valores.size())
                                 .arg(valoresPorLinha));
    pendentes.push_back(std::move(valores));
    if (int(pendentes.size()) >= linhasPorComando)
        Enviar();
}

void TBDInsercaoLote::Enviar() {
    if (pendentes.empty())
        return;
    TFDQuery q(cabecalho);
    q.Add(QStringLiteral("values"));
    const int n = int(pendentes.size());
    for (int r = 0; r < n; ++r)
        q.Add(LinhaNumerada(r) + (r + 1 < n ? QStringLiteral(",") : QStringLiteral(";")));
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < valoresPorLinha; ++c)
            q.Param(QStringLiteral("r%1c%2").arg(r).arg(c), std::move(pendentes[size_t(r)][size_t(c)]));
    // pendentes is emptied before ExecutarSql. If the statement fails, those rows are not sent
    // again by Finalizar and are not counted by the destructor.
    pendentes.clear();
    inseridas += bd.ExecutarSql(q);
    ++comandos;
}

int TBDInsercaoLote::Finalizar() {
    Enviar();
    return inseridas;
}

int TBDInsercaoLote::Inserir(TBDConexao& gerenciadorBD, const QString& cabecalho, const QString& modeloLinha,
                             const std::vector<std::vector<TBDValor>>& linhas) {
    TBDInsercaoLote lote(gerenciadorBD, cabecalho, modeloLinha);
    for (const auto& linha : linhas)
        lote.Adicionar(linha);
    return lote.Finalizar();
}
