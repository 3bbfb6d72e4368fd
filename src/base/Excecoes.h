#pragma once

#include <exception>
#include <string>

#include <QString>

// Base of the program's exceptions: a message, and the class name that the log writes.
class Exception : public std::exception {
public:
    explicit Exception(QString mensagem) : sMensagem(std::move(mensagem)), sUtf8(sMensagem.toStdString()) {}
    const QString& Message() const noexcept { return sMensagem; }
    virtual QString className() const { return QStringLiteral("Exception"); }
    const char* what() const noexcept override { return sUtf8.c_str(); }

private:
    QString sMensagem;
    std::string sUtf8;
};

#define AMBIQA_EXCECAO(Nome, Base)                                                                           \
    class Nome : public Base {                                                                               \
    public:                                                                                                  \
        using Base::Base;                                                                                    \
        QString className() const override { return QStringLiteral(#Nome); }                                 \
    }

AMBIQA_EXCECAO(EFOpenError, Exception);
AMBIQA_EXCECAO(EConvertError, Exception);
AMBIQA_EXCECAO(EOSError, Exception);

// Class name and message of any exception, ours or the library's.
QString NomeClasseExcecao(const std::exception& e);
QString MensagemExcecao(const std::exception& e);
