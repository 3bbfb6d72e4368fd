/*
 * Enables or disables a widget and, recursively, every descendant widget; a null widget does
 * nothing.
 */
#include "TAuxFuncsHabilitar.h"

#include <QWidget>

void TAuxFuncs::Habilitar(QWidget* controle, bool estadoFinal) {
    HabilitarRecursivo(controle, estadoFinal);
}

void TAuxFuncs::HabilitarRecursivo(QWidget* controle, bool estadoFinal) {
    if (!controle)
        return;
    controle->setEnabled(estadoFinal);
    for (QWidget* filho : controle->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        HabilitarRecursivo(filho, estadoFinal);
}
