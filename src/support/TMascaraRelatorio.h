#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// What a support report must not carry: every secret the program knows of (the access and refresh
// tokens in memory and in the database, the client secret) is replaced by "***" wherever it
// appears, and texts are masked as the log writer masks them (TMascaraSegredo). Cheap for the
// common case: a text that names no secret and holds none passes untouched.
class TMascaraRelatorio {
public:
    // With the secrets the settings hold (the session's tokens, the client secret); those of the
    // database are added as its copy finds them.
    TMascaraRelatorio();
    // With the given secrets only.
    explicit TMascaraRelatorio(const QStringList& lista);
    void Adicionar(const QString& segredo);

    QString Texto(const QString& texto) const;
    QByteArray Linha(const QByteArray& linhaUtf8) const;
    // A column whose whole value is a secret (a token, a password, a secret).
    static bool ColunaSecreta(const QString& nome);
    const QStringList& Segredos() const { return segredos; }

    // Values shorter than this are no secret of ours (and masking them would blot out the text).
    static constexpr int constTamanhoMinimo = 8;

private:
    bool Suspeito(const QString& texto) const;
    bool Suspeito(const QByteArray& linha) const;

    QStringList segredos;
    QList<QByteArray> segredosUtf8;
};
