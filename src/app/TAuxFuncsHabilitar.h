#pragma once

class QWidget;

// The utilities of the window classes (they need Qt Widgets).
namespace TAuxFuncs {
void Habilitar(QWidget* controle, bool estadoFinal);
void HabilitarRecursivo(QWidget* controle, bool estadoFinal);
} // namespace TAuxFuncs
