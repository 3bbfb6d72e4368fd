#pragma once

#include <QByteArray>
#include <QtGlobal>

// An environment variable for one test: set here, gone at the end of the scope.
class TVariavel {
public:
    TVariavel(const char* nome, const QByteArray& valor) : sNome(nome) { qputenv(nome, valor); }
    ~TVariavel() { qunsetenv(sNome); }
    TVariavel(const TVariavel&) = delete;
    TVariavel& operator=(const TVariavel&) = delete;

private:
    const char* sNome;
};
