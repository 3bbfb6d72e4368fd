#pragma once

class QObject;

// The support report's place in the program, for the whole run: the service's report request
// (TObjPlayer) made into a report whose acceptance acknowledges it, the crash handler's pending
// file; at the end, the reports under way asked to stop and awaited before the process-wide
// objects they use go away.
class TGanchosSuporte {
public:
    TGanchosSuporte();
    ~TGanchosSuporte();
    TGanchosSuporte(const TGanchosSuporte&) = delete;
    TGanchosSuporte& operator=(const TGanchosSuporte&) = delete;

    // The report of earlier crashes: checked at once and then every constIntervaloVerificacaoMs
    // while dono lives (after the login: the report needs the session).
    static void VigiarRelatorioPendente(QObject* dono);
    static constexpr int constIntervaloVerificacaoMs = 5 * 60 * 1000;
};
