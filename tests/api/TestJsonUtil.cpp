// The strict JSON member readers and the fixed date and time forms.
#include <functional>

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QLocale>

#include "Excecoes.h"
#include "TJsonUtil.h"

namespace {
// The result as text, or the exception's message prefixed by "!".
QString Ler(const std::function<QString()>& leitura) {
    // Tests TJsonUtil's readers on objects and on dotted, indexed paths, its 32-bit integer range,
    // its date-time reading, its fixed output forms under several locales, and its null test. Ler
    // turns either a returned text or a raised exception into one QString, with a leading ! before
    // the exception's message. That makes every expectation a single string comparison. Texto
    // prints milliseconds so a test can see when they are dropped.
    try {
        return leitura();
    } catch (const std::exception& e) {
        return QStringLiteral("!") + MensagemExcecao(e);
    }
}

QString Texto(const QDateTime& d) {
    return d.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}
} // namespace

TEST(JsonUtil, LeitoresFaltandoNulosDeOutroTipoECertos) {
    using TLeitorObjeto = std::function<QString(const QJsonObject&, const QString&)>;
    using TLeitorValor = std::function<QString(const QJsonValue&, const QString&)>;
    // Anything that is not an object is printed as an array. QJsonValue::toArray gives an empty
    // array for other types.
    auto json = [](const QJsonValue& v) {
        return v.isObject() ? QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact))
                            : QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    };
    // Each case names one reader in its object form and its path form. It gives a value of the
    // wrong type with a message template, whose %1 becomes the name or the path, and a correct
    // value with its expected text.
    struct Caso {
        const char* leitor;
        TLeitorObjeto porObjeto;
        TLeitorValor porCaminho;
        QJsonValue outroTipo;
        QString mensagemOutroTipo;
        QJsonValue certo;
        QString lido;
    };
    // The wrong types are near misses: the text "3" for an integer, "true" for a boolean and the
    // number 20240131 for a date. The integer's correct value is -2147483648, the lowest 32-bit
    // value.
    const std::vector<Caso> casos = {
        {"JSONObject", [&](auto& o, auto& n) { return json(TJsonUtil::JSONObject(o, n)); },
         [&](auto& v, auto& n) { return json(TJsonUtil::JSONObject(v, n)); }, QJsonArray{1},
         "Campo %1 não é um JSON Object", QJsonObject{{"a", 1}}, "{\"a\":1}"},
        {"JSONArray", [&](auto& o, auto& n) { return json(TJsonUtil::JSONArray(o, n)); },
         [&](auto& v, auto& n) { return json(TJsonUtil::JSONArray(v, n)); }, QJsonObject{},
         "Campo %1 não é um JSON Array", QJsonArray{1, 2}, "[1,2]"},
        {"JSONInteger", [](auto& o, auto& n) { return QString::number(TJsonUtil::JSONInteger(o, n)); },
         [](auto& v, auto& n) { return QString::number(TJsonUtil::JSONInteger(v, n)); }, QStringLiteral("3"),
         "Campo %1 não é de classe numérica", -2147483648.0, "-2147483648"},
        {"JSONString", [](auto& o, auto& n) { return TJsonUtil::JSONString(o, n); },
         [](auto& v, auto& n) { return TJsonUtil::JSONString(v, n); }, 3, "Campo %1 não é string",
         QStringLiteral("Ação"), "Ação"},
        {"JSONBoolean",
         [](auto& o, auto& n) {
             return TJsonUtil::JSONBoolean(o, n) ? QStringLiteral("sim") : QStringLiteral("não");
         },
         [](auto& v, auto& n) {
             return TJsonUtil::JSONBoolean(v, n) ? QStringLiteral("sim") : QStringLiteral("não");
         },
         QStringLiteral("true"), "Campo %1 não é booleano", true, "sim"},
        {"JSONDateTime", [](auto& o, auto& n) { return Texto(TJsonUtil::JSONDateTime(o, n)); },
         [](auto& v, auto& n) { return Texto(TJsonUtil::JSONDateTime(v, n)); }, 20240131,
         "Campo %1 não é string", QStringLiteral("2024-01-31T14:05:09"), "2024-01-31 14:05:09.000"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.leitor);
        // The direct member of an object, and the same member through a path below a value.
        const QString nome = QStringLiteral("campo"), caminho = QStringLiteral("dados.lista[1].campo");
        // The object always has the member outro, so a missing member means absent from a
        // non-empty object. Undefined stands for the missing member and is not inserted.
        auto porObjeto = [&](const QJsonValue& v) {
            QJsonObject o{{"outro", 1}};
            if (!v.isUndefined())
                o.insert(nome, v);
            return Ler([&] { return c.porObjeto(o, nome); });
        };
        auto porCaminho = [&](const QJsonValue& v) {
            QJsonObject item{{"outro", 1}};
            if (!v.isUndefined())
                item.insert(nome, v);
            // Index 0 holds an empty object, so the path reader must take index 1 of lista rather
            // than the first element. The messages quote the whole path.
            const QJsonValue raiz =
                QJsonObject{{"dados", QJsonObject{{"lista", QJsonArray{QJsonObject{}, item}}}}};
            return Ler([&] { return c.porCaminho(raiz, caminho); });
        };
        EXPECT_EQ(porObjeto(QJsonValue::Undefined), "!Campo campo não encontrado");
        EXPECT_EQ(porObjeto(QJsonValue::Null), "!Campo campo é nulo");
        EXPECT_EQ(porObjeto(c.outroTipo), "!" + QString(c.mensagemOutroTipo).arg(nome));
        EXPECT_EQ(porObjeto(c.certo), c.lido);
        EXPECT_EQ(porCaminho(QJsonValue::Undefined), "!Campo " + caminho + " não encontrado");
        EXPECT_EQ(porCaminho(QJsonValue::Null), "!Campo " + caminho + " é nulo");
        EXPECT_EQ(porCaminho(c.outroTipo), "!" + QString(c.mensagemOutroTipo).arg(caminho));
        EXPECT_EQ(porCaminho(c.certo), c.lido);
    }
    // Paths that leave the value's shape.
    const QJsonValue raiz = QJsonObject{{"lista", QJsonArray{1}}};
    // Index 3, past an array of one, reports not found rather than a type error. So does a member
    // name applied to an array.
    EXPECT_EQ(Ler([&] { return QString::number(TJsonUtil::JSONInteger(raiz, QStringLiteral("lista[3]"))); }),
              "!Campo lista[3] não encontrado");
    EXPECT_EQ(Ler([&] { return QString::number(TJsonUtil::JSONInteger(raiz, QStringLiteral("lista.x"))); }),
              "!Campo lista.x não encontrado");
}

TEST(JsonUtil, InteiroDe32Bits) {
    // With -2147483648 accepted above, the accepted range is exactly -2147483648 to 2147483647.
    // The values 2147483648, -2147483649, 1e300 and 3.5 are refused alike.
    const std::vector<std::pair<QJsonValue, QString>> casos = {
        {2147483647.0, "2147483647"},
        {3.5, "!Campo n não é inteiro"},
        {2147483648.0, "!Campo n não é inteiro"},
        {-2147483649.0, "!Campo n não é inteiro"},
        {1e300, "!Campo n não é inteiro"},
    };
    for (const auto& [valor, esperado] : casos)
        EXPECT_EQ(Ler([&] {
                      return QString::number(TJsonUtil::JSONInteger(QJsonObject{{"n", valor}}, "n"));
                  }),
                  esperado);
}

TEST(JsonUtil, DataHoraLidaPorPosicao) {
    // The cases fit reading each part from a fixed place. Milliseconds, Z and the -03:00 offset
    // after the seconds are ignored, not applied. A short or non-digit part names the first field
    // that fails: in 2024-1-31 the month is read from "1-". Parts that read but form no real date
    // or time, such as month 13, 30 February or hour 24, give a message ending with the whole
    // text.
    const std::vector<std::pair<QString, QString>> casos = {
        {"2024-01-31T14:05:09", "2024-01-31 14:05:09.000"},
        {"2024-01-31T14:05:09.987", "2024-01-31 14:05:09.000"},
        {"2024-01-31T14:05:09Z", "2024-01-31 14:05:09.000"},
        {"2024-01-31T14:05:09.5-03:00", "2024-01-31 14:05:09.000"},
        {"", "!Erro lendo valor Ano do Campo dt"},
        {"24-01-31T14:05:09", "!Erro lendo valor Ano do Campo dt"},
        {"2024-1-31T14:05:09", "!Erro lendo valor Mês do Campo dt"},
        {"2024-01-3aT14:05:09", "!Erro lendo valor Dia do Campo dt"},
        {"2024-01-31", "!Erro lendo valor Hora do Campo dt"},
        {"2024-01-31T14", "!Erro lendo valor Minuto do Campo dt"},
        {"2024-01-31T10:00", "!Erro lendo valor Segundo do Campo dt"},
        {"2024-13-01T10:00:00", "!Data e hora inválidas no Campo dt: 2024-13-01T10:00:00"},
        {"2024-02-30T10:00:00", "!Data e hora inválidas no Campo dt: 2024-02-30T10:00:00"},
        {"2024-01-31T24:00:00", "!Data e hora inválidas no Campo dt: 2024-01-31T24:00:00"},
    };
    for (const auto& [texto, esperado] : casos) {
        SCOPED_TRACE(texto.toStdString());
        EXPECT_EQ(Ler([&] {
                      return Texto(TJsonUtil::JSONDateTime(QJsonObject{{"dt", texto}}, "dt"));
                  }),
                  esperado);
    }
}

TEST(JsonUtil, FormasFixasQualquerQueSejaOIdioma) {
    // Default-constructed, it copies the current default locale, which is restored after the loop.
    // Only EXPECT checks are used, so the restore is always reached.
    const QLocale anterior;
    // A locale with its own digits and separators must not change what the service receives.
    for (const QLocale& idioma :
         {QLocale(QLocale::Arabic, QLocale::Egypt), QLocale(QLocale::Finnish), QLocale::c()}) {
        SCOPED_TRACE(idioma.name().toStdString());
        // Every output must keep ASCII digits and the separators - : . and T whatever the default
        // locale.
        QLocale::setDefault(idioma);
        const QDateTime d(QDate(2024, 1, 31), QTime(14, 5, 9, 123));
        EXPECT_EQ(TJsonUtil::JSONDateTimeToStr(d), QStringLiteral("2024-01-31T14:05:09.123"));
        EXPECT_EQ(TJsonUtil::JSONDateTimeToStr(QDateTime(QDate(2024, 7, 1), QTime(0, 0))),
                  QStringLiteral("2024-07-01T00:00:00.000"));
        EXPECT_EQ(TJsonUtil::JSONTimeToStr(QTime(7, 5, 0)), QStringLiteral("07:05:00"));
        // The round trip drops the 123 milliseconds, because reading stops at the seconds.
        EXPECT_EQ(TJsonUtil::JSONDateTime(QJsonObject{{"dt", TJsonUtil::JSONDateTimeToStr(d)}}, "dt"),
                  QDateTime(QDate(2024, 1, 31), QTime(14, 5, 9)));
        EXPECT_EQ(TJsonUtil::JSONTime(QJsonObject{{"hr", "23:59:58"}}, "hr"), QTime(23, 59, 58));
        // A time without seconds fails on the seconds part, just as the date-time reader does.
        EXPECT_EQ(Ler([] {
                      return TJsonUtil::JSONTime(QJsonObject{{"hr", "23:59"}}, "hr").toString();
                  }),
                  QStringLiteral("!Erro lendo valor Segundo do Campo hr"));
    }
    QLocale::setDefault(anterior);
}

TEST(JsonUtil, EhNulo) {
    const QJsonObject o{{"nulo", QJsonValue::Null}, {"zero", 0}};
    // Only an explicit null counts; 0 and a missing member both give false.
    EXPECT_TRUE(TJsonUtil::JSONEhNulo(o, "nulo"));
    EXPECT_FALSE(TJsonUtil::JSONEhNulo(o, "zero"));
    EXPECT_FALSE(TJsonUtil::JSONEhNulo(o, "ausente"));
}
