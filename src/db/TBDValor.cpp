/*
 * Converts between typed values and SQLite's text forms. Dates, times and date-times are written
 * as "yyyy-MM-dd hh:mm:ss" text digit by digit, with no milliseconds. The As readers coerce
 * whichever alternative the variant holds: numbers from text, text from numbers and blobs, and
 * dates and times only from text. Invalid inputs produce a value with no alternative set.
 * Unparsable text reads as 0, false or an invalid date.
 */
#include "TBDValor.h"

#include <cmath>

namespace {
const QString formatoDataHora = QStringLiteral("yyyy-MM-dd hh:mm:ss");
const QString formatoData = QStringLiteral("yyyy-MM-dd");
const QString formatoHora = QStringLiteral("hh:mm:ss");

// Returns an invalid QDateTime for empty or unparsable text. The date is the first 10 characters;
// the time after it is tried with milliseconds, then with seconds, then as hh:mm only. Both
// "yyyy-MM-ddThh:mm" and "yyyy-MM-dd hh:mm:ss.zzz" are accepted.
QDateTime LerDataHora(const QString& texto) {
    const QString t = texto.trimmed();
    if (t.isEmpty())
        return {};
    // SQLite's own forms: "yyyy-MM-dd hh:mm:ss[.zzz]", "yyyy-MM-ddThh:mm:ss", "yyyy-MM-dd", "hh:mm[:ss]".
    if (t.size() >= 10 && t.at(4) == QLatin1Char('-')) {
        const QDate data = QDate::fromString(t.left(10), formatoData);
        if (!data.isValid())
            return {};
        if (t.size() == 10)
            return QDateTime(data, QTime(0, 0));
        // Index 10 holds the separator, which may be a space or 'T', so the time starts at 11.
        QString hora = t.mid(11);
        QTime h = QTime::fromString(hora, QStringLiteral("hh:mm:ss.zzz"));
        if (!h.isValid())
            h = QTime::fromString(hora.left(8), formatoHora);
        if (!h.isValid())
            h = QTime::fromString(hora.left(5), QStringLiteral("hh:mm"));
        return h.isValid() ? QDateTime(data, h) : QDateTime();
    }
    // A time alone is tried as hh:mm:ss, then with milliseconds, then as hh:mm.
    QTime h = QTime::fromString(t, formatoHora);
    if (!h.isValid())
        h = QTime::fromString(t, QStringLiteral("hh:mm:ss.zzz"));
    if (!h.isValid())
        h = QTime::fromString(t, QStringLiteral("hh:mm"));
    // A time of day alone: on the zero date of date-time values.
    return h.isValid() ? QDateTime(QDate(1899, 12, 30), h) : QDateTime();
}
} // namespace

namespace {
// QDateTime::toString(format) parses its format at every call; these run once per bound value.
void Digitos(char16_t*& p, int valor, int quantidade) {
    // Writes from the last digit backwards, padding with zeros: valor 7 with quantidade 2 gives
    // "07". Higher digits are dropped, which is why callers keep years within 0 to 9999.
    for (int i = quantidade - 1; i >= 0; --i) {
        p[i] = char16_t(u'0' + valor % 10);
        valor /= 10;
    }
    p += quantidade;
}
void Data(char16_t*& p, const QDate& d) {
    int ano, mes, dia;
    d.getDate(&ano, &mes, &dia);
    Digitos(p, ano, 4);
    *p++ = u'-';
    Digitos(p, mes, 2);
    *p++ = u'-';
    Digitos(p, dia, 2);
}
void Hora(char16_t*& p, const QTime& t) {
    Digitos(p, t.hour(), 2);
    *p++ = u':';
    Digitos(p, t.minute(), 2);
    *p++ = u':';
    Digitos(p, t.second(), 2);
}
QString Texto(const char16_t* inicio, const char16_t* fim) {
    return QString(reinterpret_cast<const QChar*>(inicio), fim - inicio);
}
} // namespace

TBDValor::TBDValor(const QDateTime& v) {
    if (!v.isValid())
        return;
    const QDate d = v.date();
    // Years outside 0 to 9999 do not fit four digits, so they go through toString instead.
    if (d.year() < 0 || d.year() > 9999) {
        valor = v.toString(formatoDataHora);
        return;
    }
    // 19 units hold 10 for the date, 1 for the space and 8 for the time.
    char16_t buf[19];
    char16_t* p = buf;
    Data(p, d);
    *p++ = u' ';
    Hora(p, v.time());
    valor = Texto(buf, p);
}
TBDValor::TBDValor(const QDate& v) {
    if (!v.isValid())
        return;
    if (v.year() < 0 || v.year() > 9999) {
        valor = v.toString(formatoData);
        return;
    }
    char16_t buf[10];
    char16_t* p = buf;
    Data(p, v);
    valor = Texto(buf, p);
}
TBDValor::TBDValor(const QTime& v) {
    if (!v.isValid())
        return;
    char16_t buf[8];
    char16_t* p = buf;
    Hora(p, v);
    valor = Texto(buf, p);
}

// Reals round to the nearest integer (2.5 gives 3), and non-finite reals give 0. Text is tried as
// an integer, then as a real, so " 2.6 " gives 3 and "abc" gives 0. Blobs and null give 0.
qint64 TBDValor::AsLargeInt() const {
    if (auto* i = std::get_if<qint64>(&valor))
        return *i;
    if (auto* d = std::get_if<double>(&valor))
        return std::isfinite(*d) ? qint64(std::llround(*d)) : 0;
    if (auto* s = std::get_if<QString>(&valor)) {
        bool ok = false;
        const qint64 i = s->trimmed().toLongLong(&ok);
        if (ok)
            return i;
        const double d = s->trimmed().toDouble(&ok);
        return ok && std::isfinite(d) ? qint64(std::llround(d)) : 0;
    }
    return 0;
}

double TBDValor::AsFloat() const {
    if (auto* i = std::get_if<qint64>(&valor))
        return double(*i);
    if (auto* d = std::get_if<double>(&valor))
        return *d;
    if (auto* s = std::get_if<QString>(&valor))
        return s->trimmed().toDouble();
    return 0.0;
}

// Text is true only for "1", "-1" or "true" in any case, so "2" and "yes" are false. For numbers,
// 0.4 rounds to 0, but the real check still makes it true.
bool TBDValor::AsBoolean() const {
    if (auto* s = std::get_if<QString>(&valor)) {
        const QString t = s->trimmed();
        return t == QLatin1String("1") || t == QLatin1String("-1") ||
               t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    }
    return AsLargeInt() != 0 || (IsReal() && AsFloat() != 0.0);
}

QString TBDValor::AsString() const {
    if (auto* s = std::get_if<QString>(&valor))
        return *s;
    if (auto* i = std::get_if<qint64>(&valor))
        return QString::number(*i);
    // 17 significant digits let the text read back as the same double.
    if (auto* d = std::get_if<double>(&valor))
        return QString::number(*d, 'g', 17);
    if (auto* b = std::get_if<QByteArray>(&valor))
        return QString::fromUtf8(*b);
    return QString();
}

QByteArray TBDValor::AsBytes() const {
    if (auto* b = std::get_if<QByteArray>(&valor))
        return *b;
    return AsString().toUtf8();
}

// Only text converts. Integers, reals, blobs and null give an invalid date-time, and so AsDate and
// AsTime return invalid values.
QDateTime TBDValor::AsDateTime() const {
    if (auto* s = std::get_if<QString>(&valor))
        return LerDataHora(*s);
    return {};
}

QDate TBDValor::AsDate() const {
    return AsDateTime().date();
}

QTime TBDValor::AsTime() const {
    return AsDateTime().time();
}
