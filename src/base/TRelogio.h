#pragma once

#include <QDateTime>

// The program's one clock. Every "now" comes from here so that tests can set the time
// (fixed, or running from a chosen instant) without waiting for days or midnights.
class TRelogio {
public:
    static QDateTime Agora();
    static qint64 AgoraMs(); // milliseconds since the epoch

    static void Definir(const QDateTime& instante);         // time stands still at instante
    static void DefinirCorrendo(const QDateTime& instante); // time runs on from instante
    static void Avancar(qint64 ms);
    static void Liberar(); // back to the system clock
};
