#pragma once

#include <functional>

#include <QString>
#include <QStringList>

// ZIP files of the support report, through libzip (Deflate). Files are read while the archive is
// written, never whole in memory.
namespace TCompactador {

inline constexpr int constNivelDeflate = 6;

// Every regular file directly inside pasta, under its own name, into arquivoZip (which must not
// exist). Raises with libzip's reason; nothing is left at arquivoZip then.
void CompactarPasta(const QString& pasta, const QString& arquivoZip,
                    const std::function<bool()>& cancelar = {});

// The names of the members of a whole archive (its central directory checked); raises when the
// file is not one.
QStringList Membros(const QString& arquivoZip);

} // namespace TCompactador
