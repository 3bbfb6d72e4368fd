#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QString>

class TParametros;
class TLogging;

// The process-wide objects, created in the program's order (settings, session, folders, log,
// then what later subsystems register) and released in the reverse order at exit.
class TGlobais {
public:
    explicit TGlobais(const QString& arquivoIni = QString());
    ~TGlobais();
    TGlobais(const TGlobais&) = delete;
    TGlobais& operator=(const TGlobais&) = delete;

    // Later subsystems add their singletons; each release runs before those created earlier.
    static void Registrar(std::function<void()> criar, std::function<void()> liberar);

private:
    std::unique_ptr<TParametros> parametros;
    std::unique_ptr<TLogging> logging;
    std::vector<std::function<void()>> liberacoes;
};
