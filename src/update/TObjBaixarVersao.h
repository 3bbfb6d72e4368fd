#pragma once

// Downloads the installer of a version from the blob storage through the signed address, with the
// music download's machinery (a temporary file beside the final one, digested as it arrives,
// checked, then renamed into place): a partial or unchecked file never carries the final name,
// a cut transfer is resumed by the next attempt, the signature is renewed as the music's is, and a
// file that does not match its hash raises EHashDivergente.
//
//   TObjBaixarVersao baixar(&thread);     // progress and termination request of the caller
//   baixar.BaixarArquivo(url, caminho, hash, tamanho, codigoVersao, login, bd);

#include <QString>

class IThreadSincronizacao;
class TBDConexao;

class TObjBaixarVersao {
public:
    explicit TObjBaixarVersao(IThreadSincronizacao* thread) : thrd(thread) {}

    // GET "v1/ca/sas/upgrade/<login>": the signature as a JSON string, its escapes undone.
    void ObterSASToken(const QString& nomeLogin, TBDConexao& gerenciadorBD);
    // Makes sure a complete installer is at nomeArquivo; raises otherwise (only a cut
    // transfer's piece is kept, in a folder beside it, for resuming).
    void BaixarArquivo(const QString& urlDownload, const QString& nomeArquivo, const QString& hashArquivo,
                       qint64 tamanhoArquivo, int codigoVersao, const QString& nomeLogin,
                       TBDConexao& gerenciadorBD);
    bool SasGerado() const { return sasGerado; }

private:
    IThreadSincronizacao* thrd;
    QString sasToken;
    bool sasGerado = false;
};
