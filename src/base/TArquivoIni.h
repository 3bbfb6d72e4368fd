#pragma once

#include <optional>

#include <QString>
#include <QStringList>

// A small INI reader and writer. QSettings would reinterpret values (commas become lists,
// quotes and escapes change), so values are kept exactly as written. Sections and keys are
// matched without regard to case, as INI files on the desktop are.
class TArquivoIni {
public:
    struct Leitura {
        std::optional<QString> valor; // empty when the key is missing
        QString erro;                 // why the file could not be read or was malformed
    };

    static Leitura Ler(const QString& arquivo, const QString& secao, const QString& chave);
    // Writes atomically (a crash never leaves half a file); false with erro filled on failure.
    static bool Gravar(const QString& arquivo, const QString& secao, const QString& chave,
                       const QString& valor, QString* erro = nullptr);
};
