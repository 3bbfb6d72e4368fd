/*
 * Builds the process-wide objects in a fixed order (settings, the shared session release, the
 * executable folder, then the log) and then runs every registered creator. The destructor undoes
 * it in reverse: registered releases last-first, then the log, the session and the settings.
 */
#include "TGlobais.h"

#include <QString>

#include "Constantes.h"
#include "TLogging.h"
#include "TObjSessao.h"
#include "TParametros.h"

namespace {
struct Registro {
    std::function<void()> criar, liberar;
};
std::vector<Registro>& Registros() {
    static std::vector<Registro> r;
    return r;
}
} // namespace

void TGlobais::Registrar(std::function<void()> criar, std::function<void()> liberar) {
    Registros().push_back({std::move(criar), std::move(liberar)});
}

TGlobais::TGlobais(const QString& arquivoIni) {
    parametros = std::make_unique<TParametros>(arquivoIni);
    oParametros = parametros.get();
    LiberarSessaoCompartilhada();
    constPastaExe();
    logging = std::make_unique<TLogging>();
    oLog = logging.get();
    for (Registro& r : Registros()) {
        if (r.criar)
            r.criar();
        // The release is kept even when its creator is empty, so the destructor still runs it,
        // last registered first.
        liberacoes.push_back(r.liberar);
    }
}

TGlobais::~TGlobais() {
    for (auto it = liberacoes.rbegin(); it != liberacoes.rend(); ++it)
        if (*it)
            (*it)();
    oLog = nullptr;
    logging.reset();
    LiberarSessaoCompartilhada();
    oParametros = nullptr;
    parametros.reset();
}
