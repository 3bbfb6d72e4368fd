// The service over https with --tls, with a certificate made for the test.
#include "ServicoTesteComum.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {
// A self-signed certificate for 127.0.0.1 (subject alternative name), valid for a day.
bool CriarCertificado(const QString& certificado, const QString& chave) {
    // Key and certificate are held by unique_ptrs, so every early return below frees them.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> k(EVP_RSA_gen(2048), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> x(X509_new(), X509_free);
    if (!k || !x)
        return false;
    // The value 2 means X.509 version 3, the version that allows extensions such as the subject
    // alternative name.
    X509_set_version(x.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 1);
    // Valid from one minute in the past, so a small clock difference does not make it not yet
    // valid, until 86400 s, one day, later.
    X509_gmtime_adj(X509_getm_notBefore(x.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(x.get()), 86400);
    X509_set_pubkey(x.get(), k.get());
    X509_NAME* nome = X509_get_subject_name(x.get());
    X509_NAME_add_entry_by_txt(nome, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    // Issuer equals subject: the certificate is self-signed.
    X509_set_issuer_name(x.get(), nome);
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, x.get(), x.get(), nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, decltype(&X509_EXTENSION_free)> san(
        X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, const_cast<char*>("IP:127.0.0.1")),
        X509_EXTENSION_free);
    // The address extension is added before signing, since the signature covers the extensions.
    if (!san || !X509_add_ext(x.get(), san.get(), -1) || !X509_sign(x.get(), k.get(), EVP_sha256()))
        return false;
    std::unique_ptr<FILE, int (*)(FILE*)> fc(std::fopen(certificado.toLocal8Bit().constData(), "w"),
                                             std::fclose);
    std::unique_ptr<FILE, int (*)(FILE*)> fk(std::fopen(chave.toLocal8Bit().constData(), "w"), std::fclose);
    // Both files are closed by their deleters when the function returns, after the writes.
    return fc && fk && PEM_write_X509(fc.get(), x.get()) &&
           PEM_write_PrivateKey(fk.get(), k.get(), nullptr, nullptr, 0, nullptr, nullptr);
}
} // namespace

// Makes a certificate, has the test client trust it and starts the service with --tls. It then
// checks login and API calls over https, that download links use https and serve the imported
// file, and that a client without trust gets no answer.
TEST(ServicoTls, ServeHttpsComOCertificadoDado) {
    QTemporaryDir dir;
    const QString crt = dir.filePath(QStringLiteral("servico.crt")),
                  key = dir.filePath(QStringLiteral("servico.key"));
    ASSERT_TRUE(CriarCertificado(crt, key));
    THttpTeste::DefinirCertificadoConfiavel(crt);
    {
        TServicoTeste servico({QStringLiteral("--tls"), crt, key});
        ASSERT_TRUE(servico.Url().startsWith(QLatin1String("https://127.0.0.1:")))
            << servico.Url().toStdString();
        const auto p = servico.CriarPlayer();
        const auto t = servico.Login(p.login, p.senha);
        ASSERT_EQ(t.status, 200);
        const TRespostaHttp r =
            servico.Api(QStringLiteral("GET"), QStringLiteral("v1/ms/sincronizacao/lista"), t.acesso);
        EXPECT_EQ(r.status, 200);
        // Addresses handed out follow the scheme the client used.
        const QString mp3 = dir.filePath(QStringLiteral("a.mp3"));
        EscreverMp3(mp3, 0.5, 440);
        const qint64 col = servico.CriarColetanea(QStringLiteral("TLS"));
        servico.ImportarMp3(col, {mp3});
        servico.Associar(p.cdPlayer, col, 1);
        const QString link =
            servico.Api(QStringLiteral("GET"), QStringLiteral("v1/ms/sincronizacao/lista"), t.acesso)
                .Array()[0]
                .toObject()
                .value("dcLinkDownload")
                .toString();
        EXPECT_TRUE(link.startsWith(QLatin1String("https://")));
        const QString sig = SemAspas(
            servico.Api(QStringLiteral("GET"), QStringLiteral("v1/ca/sas/download/1"), t.acesso).corpo);
        // The body fetched from the link plus the signature, after Desembaralhar, must match the
        // imported mp3 byte for byte.
        EXPECT_EQ(Desembaralhar(THttpTeste::Get(link + sig).corpo), LerTudo(mp3));
        // A client that does not trust the certificate cannot talk to it.
        THttpTeste::DefinirCertificadoConfiavel({});
        // Status 0 means no HTTP answer at all: the connection fails before any request is sent.
        EXPECT_EQ(THttpTeste::Get(servico.UrlApi() + QStringLiteral("v1/ms/sincronizacao/lista")).status, 0);
    }
    THttpTeste::DefinirCertificadoConfiavel({});
}
