/*
 * Header-only readers that turn a request body or one JSON member into a checked C++ value. On
 * failure each throws TErroServico with status 400 and a message naming the member. Documento,
 * Objeto and Array parse a whole body. Membro is the common gate that rejects absent and null
 * members, and the typed readers build on it. The Opcional variants return their default for an
 * absent or null member, then defer to the strict reader.
 */
#pragma once

#include <cmath>
#include <limits>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>

#include "TErroServico.h"

// Strict readers of what a client sent: any malformed body, missing member or member of another
// type is a 400 with a message naming the member, never a crash or a silent default.
namespace TJsonEntrada {

inline QJsonDocument Documento(const QByteArray& corpo) {
    QJsonParseError erro{};
    const QJsonDocument doc = QJsonDocument::fromJson(corpo, &erro);
    // The error string is the library's own description of the parse failure.
    if (erro.error != QJsonParseError::NoError)
        throw TErroServico(400, QStringLiteral("JSON inválido: ") + erro.errorString());
    return doc;
}

inline QJsonObject Objeto(const QByteArray& corpo) {
    const QJsonDocument doc = Documento(corpo);
    if (!doc.isObject())
        throw TErroServico(400, QStringLiteral("O corpo deve ser um objeto JSON"));
    return doc.object();
}

inline QJsonArray Array(const QByteArray& corpo) {
    const QJsonDocument doc = Documento(corpo);
    if (!doc.isArray())
        throw TErroServico(400, QStringLiteral("O corpo deve ser um array JSON"));
    return doc.array();
}

// An absent member and a null one get different messages, though both are refused.
inline QJsonValue Membro(const QJsonObject& o, const QString& nome) {
    const QJsonValue v = o.value(nome);
    if (v.isUndefined())
        throw TErroServico(400, QStringLiteral("Campo %1 não encontrado").arg(nome));
    if (v.isNull())
        throw TErroServico(400, QStringLiteral("Campo %1 é nulo").arg(nome));
    return v;
}

inline qint64 Inteiro(const QJsonValue& v, const QString& nome,
                      qint64 minimo = std::numeric_limits<int>::min(),
                      qint64 maximo = std::numeric_limits<int>::max()) {
    // JSON numbers arrive as doubles, so the member must have no fractional part and lie within
    // the bounds. With the default int range, 3.0 gives 3, while 3.5 and 1e20 are refused.
    if (!v.isDouble())
        throw TErroServico(400, QStringLiteral("Campo %1 não é de classe numérica").arg(nome));
    const double d = v.toDouble();
    if (std::floor(d) != d || d < double(minimo) || d > double(maximo))
        throw TErroServico(400, QStringLiteral("Campo %1 não é inteiro válido").arg(nome));
    return qint64(d);
}

inline qint64 Inteiro(const QJsonObject& o, const QString& nome,
                      qint64 minimo = std::numeric_limits<int>::min(),
                      qint64 maximo = std::numeric_limits<int>::max()) {
    return Inteiro(Membro(o, nome), nome, minimo, maximo);
}

inline qint64 InteiroOpcional(const QJsonObject& o, const QString& nome, qint64 padrao,
                              qint64 minimo = std::numeric_limits<int>::min(),
                              qint64 maximo = std::numeric_limits<int>::max()) {
    const QJsonValue v = o.value(nome);
    // Null counts as absent here, so sending null selects the default.
    if (v.isUndefined() || v.isNull())
        return padrao;
    return Inteiro(v, nome, minimo, maximo);
}

// The size limit counts QString units (UTF-16), not bytes; the default is 100000.
inline QString Texto(const QJsonObject& o, const QString& nome, int tamanhoMaximo = 100000) {
    const QJsonValue v = Membro(o, nome);
    if (!v.isString())
        throw TErroServico(400, QStringLiteral("Campo %1 não é string").arg(nome));
    const QString s = v.toString();
    if (s.size() > tamanhoMaximo)
        throw TErroServico(400, QStringLiteral("Campo %1 excede %2 caracteres").arg(nome).arg(tamanhoMaximo));
    return s;
}

// The value is passed to Texto with its default size limit.
inline QString TextoOpcional(const QJsonObject& o, const QString& nome, const QString& padrao = {}) {
    const QJsonValue v = o.value(nome);
    if (v.isUndefined() || v.isNull())
        return padrao;
    return Texto(o, nome);
}

inline bool Booleano(const QJsonObject& o, const QString& nome) {
    const QJsonValue v = Membro(o, nome);
    if (!v.isBool())
        throw TErroServico(400, QStringLiteral("Campo %1 não é booleano").arg(nome));
    return v.toBool();
}

inline bool BooleanoOpcional(const QJsonObject& o, const QString& nome, bool padrao) {
    const QJsonValue v = o.value(nome);
    if (v.isUndefined() || v.isNull())
        return padrao;
    return Booleano(o, nome);
}

// "true"/"false" sent as strings.
inline bool BooleanoTexto(const QJsonObject& o, const QString& nome) {
    // Only these two exact lowercase strings are accepted; a JSON boolean is refused.
    const QJsonValue v = Membro(o, nome);
    if (!v.isString() || (v.toString() != QLatin1String("true") && v.toString() != QLatin1String("false")))
        throw TErroServico(400, QStringLiteral("Campo %1 deve ser a string \"true\" ou \"false\"").arg(nome));
    return v.toString() == QLatin1String("true");
}

inline QJsonObject SubObjeto(const QJsonObject& o, const QString& nome) {
    const QJsonValue v = Membro(o, nome);
    if (!v.isObject())
        throw TErroServico(400, QStringLiteral("Campo %1 não é um JSON Object").arg(nome));
    return v.toObject();
}

inline QJsonArray SubArray(const QJsonObject& o, const QString& nome) {
    const QJsonValue v = Membro(o, nome);
    if (!v.isArray())
        throw TErroServico(400, QStringLiteral("Campo %1 não é um JSON Array").arg(nome));
    return v.toArray();
}

inline QJsonObject Elemento(const QJsonArray& a, int i, const QString& nome) {
    // An index out of range yields an undefined value, which is not an object, so it also ends in
    // a 400.
    if (!a.at(i).isObject())
        throw TErroServico(400, QStringLiteral("Elemento %1 de %2 não é um JSON Object").arg(i).arg(nome));
    return a.at(i).toObject();
}

// "hh:mm:ss" of a day.
inline QString Hora(const QJsonObject& o, const QString& nome) {
    const QString s = Texto(o, nome);
    // Compiled once. Hours run 00..23, and the anchors refuse any extra text.
    static const QRegularExpression re(QStringLiteral("^([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]$"));
    if (!re.match(s).hasMatch())
        throw TErroServico(400, QStringLiteral("Campo %1 não é uma hora hh:mm:ss").arg(nome));
    return s;
}

// "yyyy-mm-ddThh:nn:ss", optionally followed by fractions; returned without them.
inline QString DataHora(const QJsonObject& o, const QString& nome) {
    const QString s = Texto(o, nome);
    // Only the first 19 characters are checked; whatever follows, fraction or not, is dropped
    // unvalidated.
    const QDateTime d = QDateTime::fromString(s.left(19), QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    // Too short a string can never produce a valid date, but the length check gives it the same
    // message.
    if (s.size() < 19 || !d.isValid())
        throw TErroServico(400, QStringLiteral("Campo %1 não é uma data yyyy-mm-ddThh:nn:ss").arg(nome));
    return s.left(19);
}

} // namespace TJsonEntrada
