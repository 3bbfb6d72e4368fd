#pragma once

#include <functional>

#include <QByteArray>
#include <QString>

// A streamed copy of a text file, line by line through a filter, for files of any size (nothing
// is read whole). The source is opened without following a symbolic link and must be a regular
// file; a source larger than maximoBytes contributes only its last maximoBytes (from the first
// line start in them), and a line longer than maximoLinha is replaced by a note, so a filter
// never sees a piece of a line.
//
//   TCopiaTexto::TResultado r = TCopiaTexto::Copiar(origem, destino, opcoes);
//   if (!r.erroOrigem.isEmpty()) ...   // the source was left out (unreadable, a link, ...)
//
// A failure to write the destination raises Exception (the destination is then removed).
namespace TCopiaTexto {

struct TOpcoes {
    // Each line without its line break; returns the line to write. None: copied as it is.
    std::function<QByteArray(const QByteArray& linha)> filtrar;
    // Asked now and then; true stops the copy with an exception.
    std::function<bool()> cancelar;
    qint64 maximoBytes = 64LL * 1024 * 1024;
    qint64 maximoLinha = 1024 * 1024;
    bool substituir = false; // replace an existing destination (otherwise it is left as it is)
};

struct TResultado {
    bool copiado = false;
    QString erroOrigem; // why the source could not be read (then nothing was written)
    qint64 bytesOrigem = 0;
    bool cortado = false; // only the end of the source was copied
    int linhasOmitidas = 0;
};

TResultado Copiar(const QString& origem, const QString& destino, const TOpcoes& opcoes);

} // namespace TCopiaTexto
