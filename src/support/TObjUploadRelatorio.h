#pragma once

#include <QString>

class TBDConexao;

// Sends a support report through the service's e-mail: the ZIP file as an attachment, then the
// message that names it.
class TObjUploadRelatorio {
public:
    // The file is streamed (never read whole). Raises when the service cannot be reached or
    // refuses either request (with one refresh of the token on a 401).
    void EnviarRelatorio(TBDConexao& gerenciadorBD, const QString& nomeArquivoAnexo, const QString& corpo);

    // "TICKET Player: <login> => yyyy-mm-dd hh:nn:ss" ("SEM PLAYER" without a session).
    static QString Assunto();
};
