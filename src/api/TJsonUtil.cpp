/*
 * Implements the strict JSON readers: each public form first resolves the member, through Membro
 * for a direct member or Caminho for a dotted path with bracketed indexes, then checks its kind
 * and converts it, raising an Exception whose text names nomeProp. Verificado tells a missing
 * member from a null one. Date and time texts are cut at fixed character positions by Parte, then
 * checked by QDate and QTime, which raise EConvertError for impossible values. The writers use the
 * C locale, so their output never depends on the system's locale.
 */
#include "TJsonUtil.h"

#include <cmath>
#include <limits>

#include <QDate>
#include <QLocale>
#include <QRegularExpression>

#include "Excecoes.h"

namespace {
// Marked noreturn so that a branch may end with this call without a return after it.
[[noreturn]] void Falhar(const QString& modelo, const QString& nomeProp) {
    throw Exception(modelo.arg(nomeProp));
}

// QJsonObject::value gives Undefined for an absent key and Null for a JSON null, which is how the
// two messages are told apart.
QJsonValue Verificado(const QJsonValue& v, const QString& nomeProp) {
    if (v.isUndefined())
        Falhar(QStringLiteral("Campo %1 não encontrado"), nomeProp);
    if (v.isNull())
        Falhar(QStringLiteral("Campo %1 é nulo"), nomeProp);
    return v;
}

bool SoDigitos(const QString& s) {
    for (QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return !s.isEmpty();
}

// Characters [inicio, inicio + tamanho) counted from 1, as an integer.
int Parte(const QString& texto, int inicio, int tamanho, const char* nomeParte, const QString& nomeProp) {
    // Positions count from 1, hence inicio - 1; a text too short yields fewer characters and fails
    // the size check. SoDigitos refuses a sign or a space, so " 1" or "-1" raises instead of being
    // taken by toInt.
    const QString s = texto.mid(inicio - 1, tamanho);
    if (s.size() != tamanho || !SoDigitos(s))
        throw Exception(
            QStringLiteral("Erro lendo valor %1 do Campo %2").arg(QString::fromUtf8(nomeParte), nomeProp));
    return s.toInt();
}
} // namespace

QJsonValue TJsonUtil::Membro(const QJsonObject& objeto, const QString& nomeProp) {
    return Verificado(objeto.value(nomeProp), nomeProp);
}

// A part is a name followed by zero or more [n]; "lista[0].cdMusica" gives "lista" with index 0,
// then "cdMusica". A part with no name, as "[1]", indexes the current value itself.
QJsonValue TJsonUtil::Caminho(const QJsonValue& valor, const QString& nomeProp) {
    // Segments separated by "." and indexes in brackets: "lista[0].cdMusica".
    static const QRegularExpression segmento(QStringLiteral(R"(^([^\[\]]*)((?:\[\d+\])*)$)"));
    static const QRegularExpression indice(QStringLiteral(R"(\[(\d+)\])"));
    QJsonValue atual = valor;
    for (const QString& parte : nomeProp.split(QLatin1Char('.'))) {
        const QRegularExpressionMatch m = segmento.match(parte);
        if (!m.hasMatch())
            Falhar(QStringLiteral("Campo %1 não encontrado"), nomeProp);
        if (!m.captured(1).isEmpty()) {
            if (!atual.isObject())
                Falhar(QStringLiteral("Campo %1 não encontrado"), nomeProp);
            atual = atual.toObject().value(m.captured(1));
        }
        auto it = indice.globalMatch(m.captured(2));
        while (it.hasNext()) {
            const qsizetype i = it.next().captured(1).toLongLong();
            // The index only has digits, so it is never negative; one past the end is reported as
            // not found, like a missing member.
            if (!atual.isArray() || i >= atual.toArray().size())
                Falhar(QStringLiteral("Campo %1 não encontrado"), nomeProp);
            atual = atual.toArray().at(i);
        }
        // A missing member is caught at its own segment; a null in the middle of a path also ends
        // as not found, as the next segment needs an object or an array.
        if (atual.isUndefined())
            Falhar(QStringLiteral("Campo %1 não encontrado"), nomeProp);
    }
    // Only the final value can be reported as null.
    return Verificado(atual, nomeProp);
}

QJsonObject TJsonUtil::JSONObject(const QJsonObject& objeto, const QString& nomeProp) {
    const QJsonValue v = Membro(objeto, nomeProp);
    if (!v.isObject())
        Falhar(QStringLiteral("Campo %1 não é um JSON Object"), nomeProp);
    return v.toObject();
}

QJsonObject TJsonUtil::JSONObject(const QJsonValue& valor, const QString& nomeProp) {
    const QJsonValue v = Caminho(valor, nomeProp);
    if (!v.isObject())
        Falhar(QStringLiteral("Campo %1 não é um JSON Object"), nomeProp);
    return v.toObject();
}

QJsonArray TJsonUtil::JSONArray(const QJsonObject& objeto, const QString& nomeProp) {
    const QJsonValue v = Membro(objeto, nomeProp);
    if (!v.isArray())
        Falhar(QStringLiteral("Campo %1 não é um JSON Array"), nomeProp);
    return v.toArray();
}

QJsonArray TJsonUtil::JSONArray(const QJsonValue& valor, const QString& nomeProp) {
    const QJsonValue v = Caminho(valor, nomeProp);
    if (!v.isArray())
        Falhar(QStringLiteral("Campo %1 não é um JSON Array"), nomeProp);
    return v.toArray();
}

int TJsonUtil::LerInteiro(const QJsonValue& v, const QString& nomeProp) {
    if (!v.isDouble())
        Falhar(QStringLiteral("Campo %1 não é de classe numérica"), nomeProp);
    // Every JSON number is kept as a double: 3.0 gives 3, while 3.5, 1e10 or a non-finite value
    // raise "não é inteiro".
    const double d = v.toDouble();
    if (!std::isfinite(d) || d != std::trunc(d) || d < double(std::numeric_limits<int>::min()) ||
        d > double(std::numeric_limits<int>::max()))
        Falhar(QStringLiteral("Campo %1 não é inteiro"), nomeProp);
    return int(d);
}

int TJsonUtil::JSONInteger(const QJsonObject& objeto, const QString& nomeProp) {
    return LerInteiro(Membro(objeto, nomeProp), nomeProp);
}

int TJsonUtil::JSONInteger(const QJsonValue& valor, const QString& nomeProp) {
    return LerInteiro(Caminho(valor, nomeProp), nomeProp);
}

QString TJsonUtil::LerString(const QJsonValue& v, const QString& nomeProp) {
    if (!v.isString())
        Falhar(QStringLiteral("Campo %1 não é string"), nomeProp);
    return v.toString();
}

QString TJsonUtil::JSONString(const QJsonObject& objeto, const QString& nomeProp) {
    return LerString(Membro(objeto, nomeProp), nomeProp);
}

QString TJsonUtil::JSONString(const QJsonValue& valor, const QString& nomeProp) {
    return LerString(Caminho(valor, nomeProp), nomeProp);
}

bool TJsonUtil::JSONBoolean(const QJsonObject& objeto, const QString& nomeProp) {
    const QJsonValue v = Membro(objeto, nomeProp);
    if (!v.isBool())
        Falhar(QStringLiteral("Campo %1 não é booleano"), nomeProp);
    return v.toBool();
}

bool TJsonUtil::JSONBoolean(const QJsonValue& valor, const QString& nomeProp) {
    const QJsonValue v = Caminho(valor, nomeProp);
    if (!v.isBool())
        Falhar(QStringLiteral("Campo %1 não é booleano"), nomeProp);
    return v.toBool();
}

QDateTime TJsonUtil::LerDataHora(const QString& texto, const QString& nomeProp) {
    // Fixed positions: year 1 to 4, month 6 and 7, day 9 and 10, hour 12 and 13, minute 15 and 16,
    // second 18 and 19. The separators are never checked and anything after the 19th character is
    // ignored, so "2024-01-31T14:05:09.123Z" gives 2024, 1, 31, 14, 5, 9.
    const int ano = Parte(texto, 1, 4, "Ano", nomeProp);
    const int mes = Parte(texto, 6, 2, "Mês", nomeProp);
    const int dia = Parte(texto, 9, 2, "Dia", nomeProp);
    const int hora = Parte(texto, 12, 2, "Hora", nomeProp);
    const int minuto = Parte(texto, 15, 2, "Minuto", nomeProp);
    const int segundo = Parte(texto, 18, 2, "Segundo", nomeProp);
    const QDate data(ano, mes, dia);
    const QTime tempo(hora, minuto, segundo);
    // Digits in place can still form no date: "2024-02-30T10:00:00" passes Parte but not QDate;
    // the text is cut to 40 characters in the message.
    if (!data.isValid() || !tempo.isValid())
        throw EConvertError(
            QStringLiteral("Data e hora inválidas no Campo %1: %2").arg(nomeProp, texto.left(40)));
    // The fields are taken as read, as local time; any zone in the text has no effect.
    return QDateTime(data, tempo);
}

QTime TJsonUtil::LerHora(const QString& texto, const QString& nomeProp) {
    // Same scheme as LerDataHora: hour 1 and 2, minute 4 and 5, second 7 and 8, anything after
    // ignored.
    const int hora = Parte(texto, 1, 2, "Hora", nomeProp);
    const int minuto = Parte(texto, 4, 2, "Minuto", nomeProp);
    const int segundo = Parte(texto, 7, 2, "Segundo", nomeProp);
    const QTime tempo(hora, minuto, segundo);
    if (!tempo.isValid())
        throw EConvertError(QStringLiteral("Hora inválida no Campo %1: %2").arg(nomeProp, texto.left(40)));
    return tempo;
}

QDateTime TJsonUtil::JSONDateTime(const QJsonObject& objeto, const QString& nomeProp) {
    return LerDataHora(LerString(Membro(objeto, nomeProp), nomeProp), nomeProp);
}

QDateTime TJsonUtil::JSONDateTime(const QJsonValue& valor, const QString& nomeProp) {
    return LerDataHora(LerString(Caminho(valor, nomeProp), nomeProp), nomeProp);
}

QTime TJsonUtil::JSONTime(const QJsonObject& objeto, const QString& nomeProp) {
    return LerHora(LerString(Membro(objeto, nomeProp), nomeProp), nomeProp);
}

bool TJsonUtil::JSONEhNulo(const QJsonObject& objeto, const QString& nomeProp) {
    return objeto.contains(nomeProp) && objeto.value(nomeProp).isNull();
}

QString TJsonUtil::JSONDateTimeToStr(const QDateTime& dataJSON) {
    // zzz writes the milliseconds; no zone designator is written.
    return QLocale::c().toString(dataJSON, QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
}

QString TJsonUtil::JSONTimeToStr(const QTime& hora) {
    return QLocale::c().toString(hora, QStringLiteral("HH:mm:ss"));
}
