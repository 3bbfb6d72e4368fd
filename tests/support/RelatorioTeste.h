#pragma once

// What the tests of the support report share: the stand-in's stored e-mails, the members of a ZIP
// file read back with libzip, a temporary folder of the report's own, a search for secrets.

#include <functional>
#include <map>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <zip.h>

#include "ServicoTeste.h"
#include "TObjSuporte.h"
#include "TThrdSuporte.h"

// The report's temporary folder pointed at a fresh folder for one test (and a short wait for a
// locked database when asked).
class TPastaRelatorioTeste {
public:
    explicit TPastaRelatorioTeste(const QString& pasta = QString(), int esperaBancoMs = 10000) {
        TObjSuporte::TConfiguracao c;
        c.pastaTemporaria = pasta.isEmpty() ? dir.path() : pasta;
        c.esperaBancoMs = esperaBancoMs;
        anterior = TObjSuporte::DefinirConfiguracao(c);
    }
    ~TPastaRelatorioTeste() { TObjSuporte::DefinirConfiguracao(anterior); }
    TPastaRelatorioTeste(const TPastaRelatorioTeste&) = delete;
    TPastaRelatorioTeste& operator=(const TPastaRelatorioTeste&) = delete;
    QString Caminho() const { return TObjSuporte::Configuracao().pastaTemporaria; }
    // What a report left behind in the folder (nothing, after any report).
    QStringList Restos() const {
        return QDir(Caminho()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                         QDir::System);
    }

private:
    QTemporaryDir dir;
    TObjSuporte::TConfiguracao anterior;
};

// The members of a ZIP file, uncompressed; empty (and a failure) when it does not open.
inline std::map<QString, QByteArray> LerZip(const QString& arquivo) {
    std::map<QString, QByteArray> membros;
    int erro = 0;
    zip_t* z = zip_open(arquivo.toLocal8Bit().constData(), ZIP_RDONLY | ZIP_CHECKCONS, &erro);
    if (!z) {
        ADD_FAILURE() << "ZIP não abre: " << arquivo.toStdString() << " (" << erro << ")";
        return membros;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(z, zip_uint64_t(i), 0, &st);
        EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE) << st.name;
        zip_file_t* f = zip_fopen_index(z, zip_uint64_t(i), 0);
        QByteArray dados(qsizetype(st.size), Qt::Uninitialized);
        const zip_int64_t lidos = f ? zip_fread(f, dados.data(), st.size) : -1;
        EXPECT_EQ(lidos, zip_int64_t(st.size)) << st.name;
        if (f)
            zip_fclose(f);
        membros[QString::fromUtf8(st.name)] = dados;
    }
    zip_close(z);
    return membros;
}

// The e-mails the stand-in received, oldest first.
inline QJsonArray Emails(TServicoTeste& servico) {
    return servico.Admin(QStringLiteral("emails")).value(QStringLiteral("emails")).toArray();
}

// The one attachment of an e-mail (its path in the stand-in's folder).
inline QString Anexo(const QJsonObject& email) {
    const QJsonArray anexos = email.value(QStringLiteral("arquivosAnexos")).toArray();
    EXPECT_EQ(anexos.size(), 1);
    return anexos.isEmpty() ? QString() : anexos.first().toString();
}

// Where a secret shows in some bytes, as UTF-8 or as the database's UTF-16 text; empty when
// nowhere.
inline QString OndeAparece(const QByteArray& dados, const QString& segredo) {
    if (dados.contains(segredo.toUtf8()))
        return QStringLiteral("UTF-8");
    const QByteArray utf16(reinterpret_cast<const char*>(segredo.utf16()), segredo.size() * 2);
    if (dados.contains(utf16))
        return QStringLiteral("UTF-16");
    return QString();
}

inline bool Esperar(const std::function<bool()>& condicao, int ms = 60000) {
    QDeadlineTimer prazo(ms);
    while (!condicao() && !prazo.hasExpired())
        QThread::msleep(10);
    return condicao();
}
