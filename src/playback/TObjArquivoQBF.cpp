#include "TObjArquivoQBF.h"

#include <QFile>
#include <QFileInfo>

#include "TEmbaralhamentoQBF.h"

std::unique_ptr<QByteArray> TObjArquivoQBF::CarregarRetornarMP3(const QString& nomeArquivos) {
    QFile arquivo(nomeArquivos);
    // A folder opens on this platform; it is no audio file either.
    if (QFileInfo(nomeArquivos).isDir() || !arquivo.open(QIODevice::ReadOnly))
        throw EFOpenError(QStringLiteral("Não foi possível abrir o arquivo \"%1\". %2")
                              .arg(nomeArquivos, QFileInfo(nomeArquivos).isDir()
                                                     ? QStringLiteral("É um diretório")
                                                     : arquivo.errorString()));
    // One read into one buffer of the file's size, then the rule applied in place.
    auto dados = std::make_unique<QByteArray>(arquivo.size(), Qt::Uninitialized);
    qint64 lidos = 0;
    while (lidos < dados->size()) {
        const qint64 n = arquivo.read(dados->data() + lidos, dados->size() - lidos);
        if (n < 0)
            throw EReadError(
                QStringLiteral("Erro lendo o arquivo \"%1\". %2").arg(nomeArquivos, arquivo.errorString()));
        if (n == 0)
            break; // the file became shorter while open
        lidos += n;
    }
    dados->resize(lidos);
    TEmbaralhamentoQBF::Aplicar(reinterpret_cast<std::uint8_t*>(dados->data()), std::size_t(dados->size()));
    return dados;
}
