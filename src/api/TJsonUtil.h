#pragma once

// Strict readers of one member of a service's JSON body. Each returns the value or raises an
// Exception with a fixed message ("Campo cdPlayer não encontrado", "... é nulo", "... não é
// string"...), which the caller logs. The forms taking a QJsonObject look up a direct member;
// the forms taking a QJsonValue take a path below it ("player.cdPlayer", "lista[0].cdMusica").
//
//   const QJsonObject o = resp.Json().object();
//   int codigo = TJsonUtil::JSONInteger(o, QStringLiteral("cdPlayer"));
//   QDateTime quando = TJsonUtil::JSONDateTime(o, QStringLiteral("dtAlteracao"));
//
// Dates and times travel in fixed forms, never the locale's: "yyyy-MM-ddTHH:mm:ss" (read by
// position; fraction and zone ignored, no zone conversion) and "HH:mm:ss". Stateless; any thread.

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QTime>

class TJsonUtil {
public:
    static QJsonObject JSONObject(const QJsonObject& objeto, const QString& nomeProp);
    static QJsonObject JSONObject(const QJsonValue& valor, const QString& nomeProp);
    static QJsonArray JSONArray(const QJsonObject& objeto, const QString& nomeProp);
    static QJsonArray JSONArray(const QJsonValue& valor, const QString& nomeProp);
    static int JSONInteger(const QJsonObject& objeto, const QString& nomeProp);
    static int JSONInteger(const QJsonValue& valor, const QString& nomeProp);
    static QString JSONString(const QJsonObject& objeto, const QString& nomeProp);
    static QString JSONString(const QJsonValue& valor, const QString& nomeProp);
    static bool JSONBoolean(const QJsonObject& objeto, const QString& nomeProp);
    static bool JSONBoolean(const QJsonValue& valor, const QString& nomeProp);
    static QDateTime JSONDateTime(const QJsonObject& objeto, const QString& nomeProp);
    static QDateTime JSONDateTime(const QJsonValue& valor, const QString& nomeProp);
    static QTime JSONTime(const QJsonObject& objeto, const QString& nomeProp);
    // The member exists and is JSON null; never raises.
    static bool JSONEhNulo(const QJsonObject& objeto, const QString& nomeProp);

    // "2024-01-31T14:05:09.123": the value's own fields, no zone designator.
    static QString JSONDateTimeToStr(const QDateTime& dataJSON);
    // "14:05:09"
    static QString JSONTimeToStr(const QTime& hora);

    // The conversions of a member's text (nomeProp names it in the messages).
    static QDateTime LerDataHora(const QString& texto, const QString& nomeProp);
    static QTime LerHora(const QString& texto, const QString& nomeProp);
    static int LerInteiro(const QJsonValue& v, const QString& nomeProp);
    static QString LerString(const QJsonValue& v, const QString& nomeProp);

    // The member's value, raising the messages for a missing and a null member.
    static QJsonValue Membro(const QJsonObject& objeto, const QString& nomeProp);
    static QJsonValue Caminho(const QJsonValue& valor, const QString& nomeProp);
};
