#pragma once

#include <ctime>
#include <optional>

#include <QByteArray>
#include <QtGlobal>

// Local time of another zone for one test (a POSIX rule, so no zone files are needed); the
// previous zone comes back when it goes out of scope, also when the test fails.
class TFusoTeste {
public:
    explicit TFusoTeste(const char* regra) {
        if (qEnvironmentVariableIsSet("TZ"))
            anterior = qgetenv("TZ");
        qputenv("TZ", regra);
        tzset();
    }
    ~TFusoTeste() {
        if (anterior)
            qputenv("TZ", *anterior);
        else
            qunsetenv("TZ");
        tzset();
    }
    TFusoTeste(const TFusoTeste&) = delete;
    TFusoTeste& operator=(const TFusoTeste&) = delete;

private:
    std::optional<QByteArray> anterior;
};
