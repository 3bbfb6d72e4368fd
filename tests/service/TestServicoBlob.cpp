// Signed blob addresses, .qbf contents, installers and e-mail attachments.
#include "ServicoTesteComum.h"

// Traces one imported song from the sync list to its signed download. The body served has the
// MP3's length but not its bytes. Desembaralhar on that body gives the MP3 back. The dcHash the
// list announced is the SHA-1 of the served bytes, not of the file on disk.
TEST_F(ServicoComPlayer, QbfBaixadoDesembaralhaNoMp3ImportadoEOHashConfere) {
    const QString mp3 = pasta.filePath(QStringLiteral("faixa.mp3"));
    EscreverMp3(mp3, 3, 330);
    const qint64 col = servico->CriarColetanea(QStringLiteral("Coletânea"));
    servico->ImportarMp3(col, {mp3});
    servico->Associar(player.cdPlayer, col, 1);
    // Only one song was imported and the association asks for one song, so the list's first entry
    // is that song.
    const QJsonObject entrada =
        Api(QStringLiteral("GET"), QStringLiteral("v1/ms/sincronizacao/lista")).Array()[0].toObject();

    // The signature comes back as a JSON string, and SemAspas removes its quotes. It must start
    // with '?' because it is appended straight to the download link as the query.
    const TRespostaHttp sas = Api(QStringLiteral("GET"), QStringLiteral("v1/ca/sas/download/1"));
    ASSERT_EQ(sas.status, 200);
    const QString assinatura = SemAspas(sas.corpo);
    ASSERT_TRUE(assinatura.startsWith(QLatin1Char('?'))) << sas.corpo.toStdString();

    const TRespostaHttp r = THttpTeste::Get(entrada.value("dcLinkDownload").toString() + assinatura);
    ASSERT_EQ(r.status, 200) << r.corpo.left(200).toStdString();
    const QByteArray original = LerTudo(mp3);
    EXPECT_EQ(r.cabecalhos.value("content-length").toLongLong(), original.size());
    EXPECT_EQ(r.corpo.size(), original.size());
    // Equal bytes here would mean the file went out as it is stored. The two size checks above
    // show that the scrambling keeps the length.
    EXPECT_NE(r.corpo, original);
    EXPECT_EQ(Desembaralhar(r.corpo), original);
    // The hash is compared with the bytes the player receives, so the player can check a download
    // without first undoing the scrambling.
    EXPECT_EQ(Sha1(r.corpo), entrada.value("dcHash").toString());
}

// Every broken variant of a song signature must get 403 with a message. A signature request for an
// unknown kind gets 400. The same link and signature that first gave 200 must give 403 after the
// short validity set below has run out.
TEST_F(ServicoComPlayer, AssinaturaValeAteExpirarESoParaOSeuContainer) {
    QJsonArray musicas;
    const qint64 col = ColetaneaComMusicas(1, &musicas);
    servico->Associar(player.cdPlayer, col, 1);
    const QString link = Api(QStringLiteral("GET"), QStringLiteral("v1/ms/sincronizacao/lista"))
                             .Array()[0]
                             .toObject()
                             .value("dcLinkDownload")
                             .toString();
    servico->ValidadeAssinatura(4); // a few seconds: the checks below run well inside them
    // Kind 1 signs song downloads and kind 2 signs spot downloads, which is why a kind-2 signature
    // on a song link is among the refused cases.
    const QString musica = SemAspas(Api(QStringLiteral("GET"), QStringLiteral("v1/ca/sas/download/1")).corpo);
    const QString spot = SemAspas(Api(QStringLiteral("GET"), QStringLiteral("v1/ca/sas/download/2")).corpo);
    ASSERT_EQ(THttpTeste::Get(link + musica).status, 200);

    // Flipping the last character between '0' and '1' keeps the signature's form but changes its
    // content. For example, an ending "a0" becomes "a1", and any ending other than '0' becomes
    // '0'.
    QString adulterada = musica;
    adulterada[adulterada.size() - 1] =
        adulterada.endsWith(QLatin1Char('0')) ? QLatin1Char('1') : QLatin1Char('0');
    // A validity of -5 seconds makes the admin route hand back a songs signature that has already
    // expired when it is made.
    const QString vencida =
        servico->Admin(QStringLiteral("assinar"), QJsonObject{{"container", "musicas"}, {"segundos", -5}})
            .value("assinatura")
            .toString();
    // The +6 skips past "/blob/" itself, so outraRaiz keeps the address up to the blob root. For
    // example, "host/blob/musicas/x.qbf" becomes "host/blob/".
    const QString outraRaiz = link.left(link.indexOf(QLatin1String("/blob/")) + 6);
    struct TCaso {
        const char* nome;
        QString url;
    };
    // Each case breaks exactly one condition: no signature, the other container's signature, an
    // altered one, an expired one, or a valid songs signature used on a path in the versoes
    // container. prepend changes adulterada in place, which is harmless here because the variable
    // is read only once.
    for (const TCaso& c : {TCaso{"sem assinatura", link}, TCaso{"assinatura de spots", link + spot},
                           TCaso{"adulterada", adulterada.prepend(link)}, TCaso{"vencida", link + vencida},
                           TCaso{"outro container", outraRaiz + QStringLiteral("versoes/x.exe") + musica}}) {
        SCOPED_TRACE(c.nome);
        const TRespostaHttp r = THttpTeste::Get(c.url);
        EXPECT_EQ(r.status, 403);
        EXPECT_FALSE(r.Mensagem().isEmpty());
    }
    // Kinds 1 and 2 are known. Kind 3 is refused as a bad request rather than as forbidden.
    EXPECT_EQ(Api(QStringLiteral("GET"), QStringLiteral("v1/ca/sas/download/3")).status, 400);

    // RepetirEnquanto is given 200 and a fresh request on the link and song signature that passed
    // earlier. The result must be 403, which only the signature running out can cause here.
    EXPECT_EQ(RepetirEnquanto(200, [&] { return THttpTeste::Get(link + musica); }).status, 403);
}

// Ranges as a storage serves them, and the bytes written counted per path.
TEST_F(ServicoComPlayer, IntervalosDoBlobEBytesContados) {
    QJsonArray musicas;
    const qint64 col = ColetaneaComMusicas(1, &musicas);
    servico->Associar(player.cdPlayer, col, 1);
    const QString link = Api(QStringLiteral("GET"), QStringLiteral("v1/ms/sincronizacao/lista"))
                             .Array()[0]
                             .toObject()
                             .value("dcLinkDownload")
                             .toString();
    const QString url =
        link + SemAspas(Api(QStringLiteral("GET"), QStringLiteral("v1/ca/sas/download/1")).corpo);
    const QByteArray inteiro = THttpTeste::Get(url).corpo;
    const qint64 n = inteiro.size();
    // Above 1000 bytes, the ranges "0-9", "100-" and the last ten bytes fall inside the file and
    // each differs from the whole body.
    ASSERT_GT(n, 1000);
    const QString total = QString::number(n);
    // Each row gives the Range header, the status, and the inclusive span of the body expected.
    // With n = 5000, "bytes=-10" is a suffix range for 4990-4999, "bytes=10-99999999" is cut down
    // to 10-4999, and "bytes=5000-" starts past the last byte, so it gets 416.
    const struct {
        QByteArray range;
        long status;
        qint64 inicio, fim; // of the body sent; -1: none
    } casos[] = {
        {"", 200, 0, n - 1},
        {"bytes=100-", 206, 100, n - 1},
        {"bytes=0-9", 206, 0, 9},
        {"bytes=-10", 206, n - 10, n - 1},
        {"bytes=10-99999999", 206, 10, n - 1},
        {QByteArray("bytes=") + QByteArray::number(n) + "-", 416, -1, -1},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.range.toStdString());
        // Passing true before each case makes the counts read afterwards cover this one request,
        // which the check of a single request per path relies on.
        servico->Trafego(true);
        const TRespostaHttp r = THttpTeste::GetComCabecalhos(
            url, c.range.isEmpty() ? QList<QByteArray>{} : QList{"Range: " + c.range});
        EXPECT_EQ(r.status, c.status);
        if (c.status == 416) {
            EXPECT_EQ(r.cabecalhos.value("content-range"), "bytes */" + total.toUtf8());
            continue;
        }
        // mid takes a start and a length, so the length is fim - inicio + 1. For "bytes=0-9" that
        // is 10 bytes.
        EXPECT_EQ(r.corpo, inteiro.mid(c.inicio, c.fim - c.inicio + 1));
        // Only partial answers carry Content-Range. A request without Range gets the whole body
        // with status 200.
        EXPECT_EQ(r.cabecalhos.contains("content-range"), c.status == 206);
        if (c.status == 206) {
            EXPECT_EQ(QString::fromUtf8(r.cabecalhos.value("content-range")),
                      QStringLiteral("bytes %1-%2/%3").arg(c.inicio).arg(c.fim).arg(n));
        }
        const auto trafego = servico->Trafego();
        // The bytes counted under "/blob/" are those of the body actually sent, not the file size.
        // For "bytes=0-9" the count is 10.
        EXPECT_EQ(trafego.Bytes(QStringLiteral("/blob/")), c.fim - c.inicio + 1);
        EXPECT_EQ(trafego.Requisicoes(QStringLiteral("/blob/")), 1);
    }
    // A cut transfer counts what was written before the cut.
    servico->Trafego(true);
    // The fault applies to paths starting with /blob/, cuts the transfer after 500 bytes, and
    // fires once.
    servico->Falha({{"padrao", "^/blob/"}, {"tipo", "corte"}, {"bytes", 500}, {"vezes", 1}});
    // The cut shows up to the client as a transport error, not as a complete response.
    EXPECT_NE(THttpTeste::Get(url).erro, QString());
    EXPECT_EQ(servico->Trafego().Bytes(QStringLiteral("/blob/")), 500);
}

TEST_F(ServicoComPlayer, CaminhosDeBlobForaDoArmazenamentoSaoRecusados) {
    // raiz ends in "blob/", so each path below is joined straight onto it.
    const QString raiz = servico->Url() + QStringLiteral("blob/");
    // A valid 60-second songs signature is attached to every request, so any refusal can only come
    // from the path itself.
    const QString sig =
        servico->Admin(QStringLiteral("assinar"), QJsonObject{{"container", "musicas"}, {"segundos", 60}})
            .value("assinatura")
            .toString();
    // The paths climb out with plain or percent-encoded "..", name a hidden file, hold an encoded
    // NUL, start with an empty segment, name a .qbf that does not exist, or leave the blob root
    // entirely. Every one must get a 4xx status.
    for (const QString& caminho :
         {QStringLiteral("musicas/../../servico.db"),
          QStringLiteral("musicas/COL00000001/../../../servico.db"),
          QStringLiteral("musicas/%2e%2e/%2e%2e/servico.db"), QStringLiteral("musicas/..%2f..%2fservico.db"),
          QStringLiteral("musicas/.hidden"), QStringLiteral("musicas/a%00b.qbf"),
          QStringLiteral("musicas//etc/passwd"), QStringLiteral("musicas/COL00000001/nada.qbf"),
          QStringLiteral("../servico.db")}) {
        SCOPED_TRACE(caminho.toStdString());
        const TRespostaHttp r = THttpTeste::Get(raiz + caminho + sig);
        EXPECT_GE(r.status, 400);
        EXPECT_LT(r.status, 500);
        // SQLite database files begin with the text "SQLite", so a body containing it would mean
        // the service's database reached the client.
        EXPECT_FALSE(r.corpo.contains("SQLite"));
    }
    // An ordinary call still gives 200 after all the refusals, so the bad paths leave the service
    // answering.
    EXPECT_EQ(Api(QStringLiteral("PUT"), QStringLiteral("v1/cl/player/registrar-alive-sinc/")).status, 200);
}

TEST_F(ServicoComPlayer, InstaladorAnunciadoBaixadoEReportado) {
    const QString instalador = pasta.filePath(QStringLiteral("AmbiqaSetup 1.0.0.2.exe"));
    // Each of the 300000 bytes is computed from its index by a multiply and a shift. This gives
    // content that is not uniform, whose size and SHA-1 are checked after the download.
    QByteArray bytes(300000, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((unsigned(i) * 7919u) >> 3);
    QFile f(instalador);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    // Version 1 is published without a file and version 2 with the installer for this player only.
    // The counters then offer version 2 as optional over the current version 1.
    servico->Admin(QStringLiteral("publicar-versao"), QJsonObject{{"cdVersao", 1}, {"versao", "1.0.0.1"}});
    servico->Admin(QStringLiteral("publicar-versao"), QJsonObject{{"cdVersao", 2},
                                                                  {"versao", "1.0.0.2"},
                                                                  {"arquivo", instalador},
                                                                  {"players", QJsonArray{player.cdPlayer}}});
    const QJsonObject c = Contadores();
    EXPECT_TRUE(c.value("atualizar").toBool());
    EXPECT_FALSE(c.value("obrigatorioAtualizar").toBool(true));
    EXPECT_EQ(c.value("codigoVersao").toInt(), 2);
    EXPECT_EQ(c.value("codigoVersaoAtual").toInt(), 1);

    // Asking to download version 2 for "loja" returns the installer's size, its SHA-1 and a bare
    // URL that the signature is appended to.
    const TRespostaHttp d = Api(QStringLiteral("PUT"), QStringLiteral("v1/ug/versao/download/2/loja"));
    ASSERT_EQ(d.status, 200) << d.corpo.toStdString();
    const QJsonObject dados = d.Objeto();
    EXPECT_EQ(dados.value("tamanhoArquivo").toInteger(), bytes.size());
    EXPECT_EQ(dados.value("hash").toString(), Sha1(bytes));
    const QString url = dados.value("url").toString();
    EXPECT_FALSE(url.contains(QLatin1Char('"')));
    // Only the upgrade signature for "loja" opens the installer. A song signature on the same URL
    // gets 403, an upgrade signature for "outro" is refused with 403, and the unknown version 99
    // gets 404.
    const QString sas = SemAspas(Api(QStringLiteral("GET"), QStringLiteral("v1/ca/sas/upgrade/loja")).corpo);
    const TRespostaHttp baixado = THttpTeste::Get(url + sas);
    ASSERT_EQ(baixado.status, 200);
    EXPECT_EQ(baixado.corpo, bytes);
    EXPECT_EQ(THttpTeste::Get(
                  url + SemAspas(Api(QStringLiteral("GET"), QStringLiteral("v1/ca/sas/download/1")).corpo))
                  .status,
              403);
    EXPECT_EQ(Api(QStringLiteral("GET"), QStringLiteral("v1/ca/sas/upgrade/outro")).status, 403);
    EXPECT_EQ(Api(QStringLiteral("PUT"), QStringLiteral("v1/ug/versao/download/99/loja")).status, 404);

    // The player reports that it stayed on version 1 and then that it upgraded to version 2. The
    // report must hold three version events, with these two last and in the order sent.
    EXPECT_EQ(
        Api(QStringLiteral("POST"), QStringLiteral("v1/ug/versao/aviso-nao-atualizado/1/2/loja")).status,
        200);
    EXPECT_EQ(Api(QStringLiteral("PUT"), QStringLiteral("v1/ug/versao/upgrade/2/loja")).status, 200);
    const QJsonArray eventos = servico->Relatorio(player.cdPlayer).value("eventosVersao").toArray();
    ASSERT_EQ(eventos.size(), 3);
    EXPECT_EQ(eventos[1].toObject().value("dc_tipo").toString(), QStringLiteral("aviso-nao-atualizado"));
    EXPECT_EQ(eventos[1].toObject().value("cd_versao_atual").toInt(), 1);
    EXPECT_EQ(eventos[2].toObject().value("dc_tipo").toString(), QStringLiteral("upgrade"));
    EXPECT_EQ(eventos[2].toObject().value("cd_versao_nova").toInt(), 2);
}

TEST_F(ServicoComPlayer, EmailComAnexoFicaGuardadoNaPasta) {
    // The body starts like a ZIP file and is padded with 2000 'z' bytes, so the stored copy can be
    // compared byte for byte.
    const QByteArray zip = QByteArrayLiteral("PK\x03\x04 relatório de suporte ") + QByteArray(2000, 'z');
    // The attachment goes as raw bytes with its content type. The answer is a quoted name that the
    // e-mail then cites in NmArquivo.
    const TRespostaHttp anexo = servico->Api(QStringLiteral("POST"), QStringLiteral("v1/if/email/anexo"),
                                             token, zip, "application/zip");
    ASSERT_EQ(anexo.status, 200) << anexo.corpo.toStdString();
    const QString nome = SemAspas(anexo.corpo);
    ASSERT_FALSE(nome.isEmpty());

    // IdFormatarHtml travels as the string "false"; the boolean form is among the refused bodies
    // below.
    const QJsonObject email{{"DcAssunto", "TICKET Player: loja => 2026-01-31 14:05:09"},
                            {"DcCorpo", "Envio de Relatório via botão de Suporte"},
                            {"IdFormatarHtml", "false"},
                            {"VlAnexos", QJsonArray{QJsonObject{{"NmArquivo", nome}}}}};
    ASSERT_EQ(ApiJson(QStringLiteral("POST"), QStringLiteral("v1/if/email/envio-email"), email).status, 200);
    const QJsonArray emails = servico->Admin(QStringLiteral("emails")).value("emails").toArray();
    ASSERT_EQ(emails.size(), 1);
    EXPECT_EQ(emails[0].toObject().value("dc_assunto").toString(), email.value("DcAssunto").toString());
    // The stored path in arquivosAnexos must hold exactly the uploaded bytes.
    EXPECT_EQ(LerTudo(emails[0].toObject().value("arquivosAnexos").toArray()[0].toString()), zip);

    // Three bad bodies follow: an attachment name that climbs out of the folder, IdFormatarHtml as
    // a boolean, and a missing subject. Each must get 400 with a message.
    QJsonObject semAnexo = email;
    semAnexo.insert("VlAnexos", QJsonArray{QJsonObject{{"NmArquivo", "../servico.db"}}});
    QJsonObject htmlBooleano = email;
    htmlBooleano.insert("IdFormatarHtml", false);
    QJsonObject semAssunto = email;
    semAssunto.remove("DcAssunto");
    for (const QJsonObject& ruim : {semAnexo, htmlBooleano, semAssunto}) {
        const auto r = ApiJson(QStringLiteral("POST"), QStringLiteral("v1/if/email/envio-email"), ruim);
        EXPECT_EQ(r.status, 400);
        EXPECT_FALSE(r.Mensagem().isEmpty());
    }
    // An upload with no body is refused.
    EXPECT_EQ(servico->Api(QStringLiteral("POST"), QStringLiteral("v1/if/email/anexo"), token).status, 400);
    // Still one stored e-mail, so none of the refused requests stored anything.
    EXPECT_EQ(servico->Admin(QStringLiteral("emails")).value("emails").toArray().size(), 1);
}
