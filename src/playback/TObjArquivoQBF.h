#pragma once

#include <memory>

#include <QByteArray>
#include <QString>

#include "Excecoes.h"

// A file that could be opened but not read to its end.
AMBIQA_EXCECAO(EReadError, Exception);

// The loader of .qbf files: the whole file in memory, unscrambled.
class TObjArquivoQBF {
public:
    // The unscrambled bytes of the file; the caller owns them. EFOpenError naming the file when it
    // cannot be opened; EReadError when reading fails part-way.
    static std::unique_ptr<QByteArray> CarregarRetornarMP3(const QString& nomeArquivos);
};
