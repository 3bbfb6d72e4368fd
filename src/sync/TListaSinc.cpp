/*
 * Turns the service's JSON change lists into a TFDMemTable and then picks the rows that can be
 * stored. Ler fetches and judges the GET and hands the parsed document to LerDocumento; LerCorpo
 * parses raw bytes and takes the same path. Each element becomes a row or is refused through a
 * TRecusasLista, which logs the first ten refusals and a total when it is destroyed. LinhasAceitas
 * then filters the table's rows and orders them by sync code.
 */
#include "TListaSinc.h"

#include <algorithm>

#include <malloc.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringList>

#include "Excecoes.h"
#include "TJsonUtil.h"
#include "TLogging.h"
#include "TRequisicaoRest.h"

TRecusasLista::~TRecusasLista() {
    if (quantidade > constLinhasDetalhadas && oLog)
        oLog->GravarLog(TTipoLog::tlErro,
                        sOrigem + QStringLiteral(" => %1 linhas recusadas ao todo").arg(quantidade));
}

void TRecusasLista::Recusar(const QString& descricao) {
    ++quantidade;
    // Each description is cut to 300 characters, so one huge element cannot make a huge log line.
    if (quantidade <= constLinhasDetalhadas)
        oLog->GravarLog(TTipoLog::tlErro,
                        sOrigem + QStringLiteral(" => linha recusada => ") + descricao.left(300));
}

std::unique_ptr<TFDMemTable> TListaSinc::Ler(const QString& recurso, const std::vector<TMembroLista>& membros,
                                             const QString& origem, TBDConexao& gerenciadorBD) {
    // Declared outside the block so that the request and its parsed answer are destroyed before
    // malloc_trim runs.
    std::unique_ptr<TFDMemTable> tabela;
    {
        TRequisicaoRest rest;
        rest.PrepararRequisicao(TTipoRequisicao::rmGET).SetResource(recurso);
        rest.VerificarErro(rest.ExecutarRequisicao(true), gerenciadorBD, true);
        // The answer was parsed to be judged: that document is read, and the raw bytes go before
        // the table is built.
        TRESTResponse& resposta = rest.Response();
        resposta.LiberarBytes();
        tabela = LerDocumento(resposta.Json(), resposta.ErroJson(), membros, origem);
    }
    // A long list's document (several times its bytes) is gone: its pages go back to the system
    // rather than staying with a program that runs for months.
    malloc_trim(0);
    return tabela;
}

std::unique_ptr<TFDMemTable> TListaSinc::LerCorpo(const QByteArray& corpo,
                                                  const std::vector<TMembroLista>& membros,
                                                  const QString& origem) {
    QJsonParseError erro;
    const QJsonDocument doc = QJsonDocument::fromJson(corpo, &erro);
    // An empty error string is what LerDocumento takes as "parsed".
    return LerDocumento(doc, erro.error == QJsonParseError::NoError ? QString() : erro.errorString(), membros,
                        origem);
}

std::unique_ptr<TFDMemTable> TListaSinc::LerDocumento(const QJsonDocument& doc, const QString& erro,
                                                      const std::vector<TMembroLista>& membros,
                                                      const QString& origem) {
    // A parse error or a non-array raises, which refuses the whole list, unlike a single bad
    // element.
    if (!erro.isEmpty())
        throw Exception(origem + QStringLiteral(" => Resposta não é JSON: ") + erro);
    if (!doc.isArray())
        throw Exception(origem + QStringLiteral(" => Resposta não é um JSON Array"));
    const QJsonArray lista = doc.array();

    QStringList nomes;
    for (const TMembroLista& m : membros)
        nomes << m.nome;
    // Columns follow the order of membros, so each row vector built below matches them by
    // position.
    auto tabela = std::make_unique<TFDMemTable>(nomes);
    TRecusasLista recusas(origem + QStringLiteral(".LerLista"));
    for (qsizetype i = 0; i < lista.size(); ++i) {
        const QJsonValue elemento = lista.at(i);
        if (!elemento.isObject()) {
            recusas.Recusar(QStringLiteral("elemento %1 não é um JSON Object").arg(i));
            continue;
        }
        const QJsonObject o = elemento.toObject();
        std::vector<TBDValor> linha;
        linha.reserve(membros.size());
        // Any Exception while reading a member drops the whole element, so only complete rows
        // reach the table.
        try {
            for (const TMembroLista& m : membros) {
                const QJsonValue v = o.value(m.nome);
                if (v.isUndefined() || v.isNull()) {
                    if (!m.aceitaNulo)
                        TJsonUtil::Membro(o, m.nome); // raises the reader's message
                    linha.emplace_back();
                    continue;
                }
                switch (m.tipo) {
                case TTipoMembro::tmInteiro:
                    linha.emplace_back(TJsonUtil::LerInteiro(v, m.nome));
                    break;
                case TTipoMembro::tmTexto: {
                    QString s = TJsonUtil::LerString(v, m.nome);
                    // A tamanho of 0 means no limit. With tamanho 50, a 60-character text keeps
                    // its first 50 characters.
                    if (m.tamanho > 0 && s.size() > m.tamanho)
                        s.truncate(m.tamanho);
                    linha.emplace_back(std::move(s));
                    break;
                }
                case TTipoMembro::tmBooleano:
                    // Only a JSON true or false is accepted; 0, 1 or "true" refuse the element.
                    if (!v.isBool())
                        throw Exception(QStringLiteral("Campo %1 não é booleano").arg(m.nome));
                    linha.emplace_back(v.toBool());
                    break;
                }
            }
        } catch (const Exception& e) {
            recusas.Recusar(QStringLiteral("elemento %1 => ").arg(i) + e.Message());
            continue;
        }
        tabela->AdicionarLinha(std::move(linha));
    }
    return tabela;
}

int TListaSinc::Coluna(const TFDMemTable& lista, const QString& nome) {
    const int i = lista.IndiceColuna(nome);
    if (i < 0)
        throw Exception(QStringLiteral("TListaSinc => lista sem a coluna ") + nome);
    return i;
}

std::vector<int> TListaSinc::LinhasAceitas(const TFDMemTable& lista, const std::vector<TMembroLista>& membros,
                                           const QStringList& codigosPositivos, const QString& origem) {
    // Columns looked up once: a list may have tens of thousands of rows.
    std::vector<std::pair<int, QString>> obrigatorias, positivas;
    // Coluna raises on a missing column, so a wrong member or code name fails the whole call
    // before any row is judged.
    for (const TMembroLista& m : membros)
        if (!m.aceitaNulo)
            obrigatorias.emplace_back(Coluna(lista, m.nome), m.nome);
    for (const QString& c : codigosPositivos)
        positivas.emplace_back(Coluna(lista, c), c);
    const int cSinc = Coluna(lista, QStringLiteral("cdSincronizacao"));
    const int cOperacao = Coluna(lista, QStringLiteral("cdTipoSinc"));

    TRecusasLista recusas(origem);
    std::vector<std::pair<int, int>> aceitas; // sync code, row
    aceitas.reserve(size_t(lista.RecordCount()));
    QSet<int> vistos;
    vistos.reserve(lista.RecordCount());
    // The checks run in order and only the first failing one becomes the logged reason: a missing
    // mandatory member, a non-positive code, an operation outside 1..3, then a repeated sync code.
    for (int r = 0; r < lista.RecordCount(); ++r) {
        const int sinc = lista.Valor(r, cSinc).AsInteger();
        QString motivo;
        for (const auto& [c, nome] : obrigatorias)
            if (lista.Valor(r, c).IsNull()) {
                motivo = QStringLiteral("sem ") + nome;
                break;
            }
        for (const auto& [c, nome] : positivas)
            if (motivo.isEmpty() && lista.Valor(r, c).AsLargeInt() <= 0)
                motivo = nome + QStringLiteral(" não é positivo");
        if (const int op = lista.Valor(r, cOperacao).AsInteger(); motivo.isEmpty() && (op < 1 || op > 3))
            motivo = QStringLiteral("operação desconhecida %1").arg(op);
        // Only accepted rows enter vistos, so the first accepted row with a code wins. For
        // example, if rows 3 and 7 both carry code 42, row 3 is kept and row 7 is refused.
        if (motivo.isEmpty() && vistos.contains(sinc))
            motivo = QStringLiteral("código de sincronização repetido");
        if (!motivo.isEmpty()) {
            recusas.Recusar(QStringLiteral("linha %1 => cdSincronizacao %2 => ").arg(r).arg(sinc) + motivo);
            continue;
        }
        vistos.insert(sinc);
        aceitas.emplace_back(sinc, r);
    }
    // The result is row indices in ascending sync code. For example, codes 9, 4 and 7 at rows 0, 1
    // and 2 give [1, 2, 0].
    std::stable_sort(aceitas.begin(), aceitas.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<int> linhas;
    linhas.reserve(aceitas.size());
    for (const auto& a : aceitas)
        linhas.push_back(a.second);
    return linhas;
}
