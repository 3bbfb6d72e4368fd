#pragma once

#include <QString>

// Hides secrets in a text bound for the log or an exception message: the string value of any
// JSON member whose name speaks of a token, password, secret or signature; the value of form and
// query fields of that kind ("refresh_token=", "password=", "sig=", ...); the credential after
// "Bearer". The rest of the text stays as it was, so the line still says what happened.
//
//   oLog->GravarLog(TMascaraSegredo::Mascarar(corpo));   // {"access_token":"***",...}
namespace TMascaraSegredo {
inline const QString constMascara = QStringLiteral("***");

QString Mascarar(const QString& texto);

// The text masked and cut to at most constMaximoLog characters (a huge body would flood the log).
inline constexpr int constMaximoLog = 64 * 1024;
QString ParaLog(const QString& texto);
} // namespace TMascaraSegredo
