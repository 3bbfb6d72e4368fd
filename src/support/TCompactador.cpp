/*
 * Packs the files of one folder into a new ZIP archive with libzip, and lists the member names of
 * an existing archive. A TZip handle discards the archive on any early exit, so a failed build
 * writes no file. Only zip_close writes the archive, reading the queued files and polling the
 * caller's cancel function as it goes.
 */
#include "TCompactador.h"

#include <memory>

#include <zip.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "Excecoes.h"

namespace {

// Deleter for TZip: zip_discard frees the handle without writing anything.
struct TDescartar {
    void operator()(zip_t* z) const { zip_discard(z); }
};
using TZip = std::unique_ptr<zip_t, TDescartar>;

// Turns a libzip error code from zip_open into its message; the zip_error_t must be finished to
// release what zip_error_strerror allocated.
QString TextoErro(int codigo) {
    zip_error_t erro;
    zip_error_init_with_code(&erro, codigo);
    const QString texto = QString::fromUtf8(zip_error_strerror(&erro));
    zip_error_fini(&erro);
    return texto;
}

TZip Abrir(const QString& arquivo, int modo) {
    int codigo = 0;
    zip_t* z = zip_open(QFile::encodeName(arquivo).constData(), modo, &codigo);
    if (!z)
        throw Exception(QStringLiteral("ZIP ") + arquivo + QStringLiteral(" => ") + TextoErro(codigo));
    return TZip(z);
}

// libzip cancels the write when this returns nonzero; an empty std::function never cancels.
int Cancelar(zip_t*, void* dados) {
    const auto* cancelar = static_cast<const std::function<bool()>*>(dados);
    return *cancelar && (*cancelar)() ? 1 : 0;
}

} // namespace

void TCompactador::CompactarPasta(const QString& pasta, const QString& arquivoZip,
                                  const std::function<bool()>& cancelar) {
    // ZIP_EXCL makes zip_open fail if the target already exists, so an earlier archive is never
    // overwritten.
    TZip zip = Abrir(arquivoZip, ZIP_CREATE | ZIP_EXCL);
    const QFileInfoList arquivos = QDir(pasta).entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Name);
    if (arquivos.isEmpty()) // libzip writes no file for an empty archive
        throw Exception(QStringLiteral("ZIP ") + arquivoZip + QStringLiteral(" => nada para compactar"));
    for (const QFileInfo& info : arquivos) {
        // The source only refers to the file; its bytes are read later, by zip_close.
        zip_source_t* fonte =
            zip_source_file(zip.get(), QFile::encodeName(info.absoluteFilePath()).constData(), 0, -1);
        if (!fonte)
            throw Exception(QStringLiteral("ZIP ") + info.fileName() + QStringLiteral(" => ") +
                            QString::fromUtf8(zip_strerror(zip.get())));
        const zip_int64_t indice =
            zip_file_add(zip.get(), info.fileName().toUtf8().constData(), fonte, ZIP_FL_ENC_UTF_8);
        if (indice < 0) {
            // A source that zip_file_add rejected still belongs to the caller and is freed here;
            // once added, it belongs to the archive.
            zip_source_free(fonte);
            throw Exception(QStringLiteral("ZIP ") + info.fileName() + QStringLiteral(" => ") +
                            QString::fromUtf8(zip_strerror(zip.get())));
        }
        // libzip's default is level 9: on a database copy several times slower than zlib's own
        // default, for a few per cent.
        if (zip_set_file_compression(zip.get(), zip_uint64_t(indice), ZIP_CM_DEFLATE, constNivelDeflate) != 0)
            throw Exception(QStringLiteral("ZIP ") + info.fileName() + QStringLiteral(" => ") +
                            QString::fromUtf8(zip_strerror(zip.get())));
    }
    // Registered last so it is active during zip_close; cancelar is a parameter of this call, so
    // the pointer stays valid while zip_close runs.
    zip_register_cancel_callback_with_state(zip.get(), Cancelar, nullptr,
                                            const_cast<std::function<bool()>*>(&cancelar));
    // The archive is written here, the files read as it goes.
    if (zip_close(zip.get()) != 0) {
        const QString motivo = QString::fromUtf8(zip_strerror(zip.get()));
        // Discarding the handle first lets the partial file be removed.
        zip.reset();
        QFile::remove(arquivoZip);
        throw Exception(QStringLiteral("ZIP ") + arquivoZip + QStringLiteral(" => ") + motivo);
    }
    (void)zip.release();
}

QStringList TCompactador::Membros(const QString& arquivoZip) {
    // ZIP_CHECKCONS makes zip_open check the archive's consistency, so a truncated or damaged file
    // raises here.
    TZip zip = Abrir(arquivoZip, ZIP_RDONLY | ZIP_CHECKCONS);
    QStringList nomes;
    const zip_int64_t n = zip_get_num_entries(zip.get(), 0);
    // ZIP_FL_ENC_GUESS lets libzip decide each name's encoding before the name is taken as UTF-8.
    for (zip_int64_t i = 0; i < n; ++i)
        nomes << QString::fromUtf8(zip_get_name(zip.get(), zip_uint64_t(i), ZIP_FL_ENC_GUESS));
    return nomes;
}
