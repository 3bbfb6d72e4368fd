#pragma once

#include <QString>
#include <QStringList>

#include "TLogging.h"

// The log lines written after it was made (the memory log keeps them for hours).
class TMarcaLog {
public:
    TMarcaLog() : inicio(TLogging::ProximoCodigo()) {}
    QStringList Mensagens() const {
        QStringList r;
        for (const TLogIndividual& e : oLog->CopiaMemoria())
            if (e.CodigoLog() >= inicio)
                r << e.Mensagem();
        return r;
    }
    // Lines that begin with the text.
    QStringList Com(const QString& inicioTexto) const {
        QStringList r;
        for (const QString& m : Mensagens())
            if (m.startsWith(inicioTexto))
                r << m;
        return r;
    }
    bool Tem(const QString& inicioTexto) const { return !Com(inicioTexto).isEmpty(); }
    void Reiniciar() { inicio = TLogging::ProximoCodigo(); }

private:
    qint32 inicio;
};
