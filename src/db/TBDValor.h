#pragma once

#include <cstddef>
#include <optional>
#include <variant>

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

// One SQL value: null, integer, real, text or blob. Parameters are built from C++ values
// (implicitly), and result cells are read with the As... conversions, which follow the usual
// rules of a database layer: null reads as 0, "" or an invalid date.
//
// Date and time text forms (the ones the schema uses):
//   QDateTime -> "yyyy-MM-dd hh:mm:ss" (local time, as the program's clock gives it)
//   QDate     -> "yyyy-MM-dd"
//   QTime     -> "hh:mm:ss" (a time of day without a date part)
// An invalid QDateTime/QDate/QTime is bound as null.
class TBDValor {
public:
    TBDValor() = default; // null
    TBDValor(std::nullptr_t) {}
    TBDValor(int v) : valor(qint64(v)) {}
    TBDValor(unsigned v) : valor(qint64(v)) {}
    TBDValor(long v) : valor(qint64(v)) {}
    TBDValor(long long v) : valor(qint64(v)) {}
    TBDValor(unsigned long v) : valor(qint64(v)) {}
    TBDValor(unsigned long long v) : valor(qint64(v)) {}
    TBDValor(bool v) : valor(qint64(v ? 1 : 0)) {}
    TBDValor(double v) : valor(v) {}
    TBDValor(const QString& v) : valor(v) {}
    TBDValor(QString&& v) : valor(std::move(v)) {}
    TBDValor(const char* v) : valor(QString::fromUtf8(v)) {}
    TBDValor(const QByteArray& v) : valor(v) {} // blob
    TBDValor(const QDateTime& v);
    TBDValor(const QDate& v);
    TBDValor(const QTime& v);
    template <typename T> TBDValor(const std::optional<T>& v) : TBDValor(v ? TBDValor(*v) : TBDValor()) {}

    static TBDValor Nulo() { return {}; }

    bool IsNull() const { return std::holds_alternative<std::monostate>(valor); }
    bool IsInteiro() const { return std::holds_alternative<qint64>(valor); }
    bool IsReal() const { return std::holds_alternative<double>(valor); }
    bool IsTexto() const { return std::holds_alternative<QString>(valor); }
    bool IsBlob() const { return std::holds_alternative<QByteArray>(valor); }

    int AsInteger() const { return int(AsLargeInt()); }
    qint64 AsLargeInt() const;
    double AsFloat() const;
    bool AsBoolean() const;   // integers: not 0; texts: "1", "-1", "true" (any case)
    QString AsString() const; // the value as text; "" for null
    QByteArray AsBytes() const;
    QDateTime AsDateTime() const; // also reads "yyyy-MM-dd" and "hh:mm:ss" texts
    QDate AsDate() const;
    QTime AsTime() const; // the time-of-day part of any of the date/time forms

    // Internal access for the connection.
    const std::variant<std::monostate, qint64, double, QString, QByteArray>& Variante() const {
        return valor;
    }

    bool operator==(const TBDValor& outro) const = default;

private:
    std::variant<std::monostate, qint64, double, QString, QByteArray> valor;
};
