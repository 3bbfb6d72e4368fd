/*
 * Reads and rewrites single keys of an INI file as a list of lines. LerLinhas loads the text,
 * dropping a UTF-8 BOM, falling back to Latin-1 and stripping CRs. Ler scans those lines for the
 * first match. Gravar edits the list and writes it back whole through QSaveFile with CRLF endings.
 */
#include "TArquivoIni.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

namespace {

// existe becomes true once the file is found, even when opening then fails; in that case erro
// holds the reason and linhas stays empty.
struct Linhas {
    QStringList linhas;
    QString erro;
    bool existe = false;
};

Linhas LerLinhas(const QString& arquivo) {
    Linhas r;
    QFile f(arquivo);
    if (!f.exists())
        return r;
    r.existe = true;
    if (!f.open(QIODevice::ReadOnly)) {
        r.erro = QStringLiteral("não foi possível abrir ") + arquivo + QStringLiteral(": ") + f.errorString();
        return r;
    }
    QByteArray dados = f.readAll();
    if (dados.startsWith("\xEF\xBB\xBF"))
        dados.remove(0, 3);
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString texto = utf8.decode(dados);
    if (utf8.hasError()) {
        // Not UTF-8: read it as Latin-1 so that no byte is lost, and say so.
        texto = QString::fromLatin1(dados);
        r.erro = QStringLiteral("texto inválido (não UTF-8) em ") + arquivo;
    }
    // A file ending in a newline leaves an empty last element; Gravar strips such trailing empties
    // before editing.
    r.linhas = texto.split(QLatin1Char('\n'));
    for (QString& l : r.linhas)
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
    return r;
}

bool EhSecao(const QString& linha, QString* nome) {
    const QString t = linha.trimmed();
    if (t.size() < 2 || !t.startsWith(QLatin1Char('[')) || !t.endsWith(QLatin1Char(']')))
        return false;
    *nome = t.mid(1, t.size() - 2).trimmed();
    return true;
}

bool EhComentarioOuVazia(const QString& linha) {
    const QString t = linha.trimmed();
    return t.isEmpty() || t.startsWith(QLatin1Char(';')) || t.startsWith(QLatin1Char('#'));
}

// Strips one pair of matching outer quotes: "x" gives x, while a value quoted on one side only
// stays as written.
QString TirarAspas(QString v) {
    v = v.trimmed();
    if (v.size() >= 2 && ((v.startsWith(QLatin1Char('"')) && v.endsWith(QLatin1Char('"'))) ||
                          (v.startsWith(QLatin1Char('\'')) && v.endsWith(QLatin1Char('\'')))))
        v = v.mid(1, v.size() - 2);
    return v;
}

} // namespace

TArquivoIni::Leitura TArquivoIni::Ler(const QString& arquivo, const QString& secao, const QString& chave) {
    Leitura r;
    Linhas ls = LerLinhas(arquivo);
    r.erro = ls.erro;
    bool naSecao = false;
    int numero = 0;
    for (const QString& linha : std::as_const(ls.linhas)) {
        ++numero;
        QString nome;
        if (EhSecao(linha, &nome)) {
            naSecao = nome.compare(secao, Qt::CaseInsensitive) == 0;
            continue;
        }
        if (EhComentarioOuVazia(linha))
            continue;
        const qsizetype igual = linha.indexOf(QLatin1Char('='));
        // A line with no "=", or starting with "=", is malformed. Only the first one is reported,
        // and none is reported when the file already had a read error.
        if (igual <= 0) {
            if (r.erro.isEmpty())
                r.erro = QStringLiteral("linha %1 inválida em %2").arg(numero).arg(arquivo);
            continue;
        }
        // Each header resets naSecao, so a repeated section is searched again, but the !r.valor
        // test keeps the first value found.
        if (naSecao && !r.valor && linha.left(igual).trimmed().compare(chave, Qt::CaseInsensitive) == 0)
            r.valor = TirarAspas(linha.mid(igual + 1));
    }
    return r;
}

bool TArquivoIni::Gravar(const QString& arquivo, const QString& secao, const QString& chave,
                         const QString& valor, QString* erro) {
    Linhas ls = LerLinhas(arquivo);
    // Existing with no lines and an error means opening failed. A Latin-1 fallback still has
    // lines, so such a file is rewritten, now as UTF-8.
    if (ls.existe && ls.linhas.isEmpty() && !ls.erro.isEmpty()) {
        // Unreadable: never replace a file we could not read.
        if (erro)
            *erro = ls.erro;
        return false;
    }
    QStringList& linhas = ls.linhas;
    while (!linhas.isEmpty() && linhas.last().isEmpty())
        linhas.removeLast();

    // Only the first header named secao counts. fimSecao is the index of the next header, and
    // linhaChave is the first line of that section whose key equals chave.
    int inicioSecao = -1, fimSecao = -1, linhaChave = -1;
    for (int i = 0; i < linhas.size(); ++i) {
        QString nome;
        if (EhSecao(linhas[i], &nome)) {
            if (inicioSecao >= 0 && fimSecao < 0)
                fimSecao = i;
            if (inicioSecao < 0 && nome.compare(secao, Qt::CaseInsensitive) == 0)
                inicioSecao = i;
            continue;
        }
        if (inicioSecao >= 0 && fimSecao < 0 && linhaChave < 0 && !EhComentarioOuVazia(linhas[i])) {
            const qsizetype igual = linhas[i].indexOf(QLatin1Char('='));
            if (igual > 0 && linhas[i].left(igual).trimmed().compare(chave, Qt::CaseInsensitive) == 0)
                linhaChave = i;
        }
    }
    const QString nova = chave + QLatin1Char('=') + valor;
    if (linhaChave >= 0) {
        linhas[linhaChave] = nova;
    } else if (inicioSecao >= 0) {
        // The new key goes after the section's last non-blank line. With "[A]" at 0, "k=1" at 1, a
        // blank at 2 and "[B]" at 3, it is inserted at 2, keeping the blank line before "[B]".
        int pos = fimSecao < 0 ? linhas.size() : fimSecao;
        while (pos > inicioSecao + 1 && linhas[pos - 1].trimmed().isEmpty())
            --pos;
        linhas.insert(pos, nova);
    } else {
        // A missing section is appended at the end, after one blank line when the file is not
        // empty.
        if (!linhas.isEmpty())
            linhas.append(QString());
        linhas.append(QLatin1Char('[') + secao + QLatin1Char(']'));
        linhas.append(nova);
    }

    QSaveFile f(arquivo);
    if (!f.open(QIODevice::WriteOnly)) {
        if (erro)
            *erro = f.errorString();
        return false;
    }
    // The whole list is written with CRLF and a final CRLF; commit replaces the file only when
    // every write succeeded.
    f.write(linhas.join(QStringLiteral("\r\n")).toUtf8() + "\r\n");
    if (!f.commit()) {
        if (erro)
            *erro = f.errorString();
        return false;
    }
    return true;
}
