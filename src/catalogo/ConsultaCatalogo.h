#pragma once

#include <initializer_list>

#include <QString>

#include "TFDQuery.h"
#include "TObjSessao.h"

// A statement of the catalogue, written line by line, restricted to the session's player
// (":cd_player").
inline TFDQuery ComPlayer(std::initializer_list<const char*> linhas) {
    TFDQuery q;
    for (const char* l : linhas)
        q.Add(QString::fromUtf8(l));
    q.Param(QStringLiteral("cd_player"), CodigoPlayerSessao());
    return q;
}
