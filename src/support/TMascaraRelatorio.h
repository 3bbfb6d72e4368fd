#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class TBDConexao;

// What a support report must not carry: every secret the program knows of (the access and refresh
// tokens in memory and in the database, the client secret) is replaced by "***" wherever it
// appears, and texts are masked as the log writer masks them (TMascaraSegredo). Cheap for the
// common case: a text that names no secret and holds none passes untouched.
class TMascaraRelatorio {
public:
    // Gathers the secrets from the settings and from the database.
    explicit TMascaraRelatorio(TBDConexao& gerenciadorBD);
    // With the given secrets only (tests).
    explicit TMascaraRelatorio(QStringList segredos);

    QString Texto(const QString& texto) const;
    QByteArray Linha(const QByteArray& linhaUtf8) const;
    // A column whose whole value is a secret (a token, a password, a secret).
    static bool ColunaSecreta(const QString& nome);
    const QStringList& Segredos() const { return segredos; }

    // Values shorter than this are no secret of ours (and masking them would blot out the text).
    static constexpr int constTamanhoMinimo = 8;

private:
    void Adicionar(const QString& segredo);
    bool Suspeito(const QString& texto) const;
    bool Suspeito(const QByteArray& linha) const;

    QStringList segredos;
    QList<QByteArray> segredosUtf8;
};
