#pragma once

#include "Excecoes.h"

// Errors of the database access layer (bad parameters, a closed connection, a failed
// conversion...). ExecutarSql and ObterMMTable retry these; other exceptions pass at once.
AMBIQA_EXCECAO(EDatabaseError, Exception);

// An error reported by SQLite itself; Codigo() is the extended result code.
class ESQLiteNativeException : public EDatabaseError {
public:
    ESQLiteNativeException(QString mensagem, int codigo)
        : EDatabaseError(std::move(mensagem)), iCodigo(codigo) {}
    QString className() const override { return QStringLiteral("ESQLiteNativeException"); }
    int Codigo() const { return iCodigo; }
    // The message with the hint line appended (a new exception: messages are immutable).
    ESQLiteNativeException ComMensagem(QString mensagem) const {
        return ESQLiteNativeException(std::move(mensagem), iCodigo);
    }

private:
    int iCodigo;
};

// A failed schema upgrade step: "<step> => <class> => <message>".
AMBIQA_EXCECAO(EBDError, Exception);
