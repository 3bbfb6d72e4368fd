/*
 * Answers the player's version questions from tb_versao and tb_player, records each upgrade,
 * download and not-updated report as a row of tb_evento_versao, and issues and checks the signed
 * query strings that open blob containers. Signatures are HMAC-SHA256 over the container and the
 * expiry, keyed by the config value chaveAssinatura, which ChaveAssinatura creates the first time
 * it is needed. NovaAssinatura and AdmAssinar build the same sr/se/sp/sig form that
 * AssinaturaValida later checks. AdmPublicarVersao copies or rebuilds an installer into the
 * versoes blob folder and writes the row that VersaoParaPlayer and VersaoDownload read. Two fault
 * options change stored data: codigoVersaoAtualErrado goes to the config and hashErrado goes into
 * the row.
 */
#include "TVersaoServico.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>

#include "TErroServico.h"
#include "TFalhaServico.h"
#include "TJsonEntrada.h"
#include "TObjHashArquivo.h"
#include "TPacote.h"

using namespace TJsonEntrada;

// The running version is known by its text; the offer is the player's own or the one announced to all.
QJsonObject TVersaoServico::VersaoParaPlayer(qint64 player, const QString& versaoTexto) {
    // The running code is found by an exact match on the version text; when this gives null, the
    // running code counts as 0 below, so any offer above 0 is an update.
    const QVariant atual =
        bd.Valor(QStringLiteral("select cd_versao from tb_versao where dc_versao = ?"), {versaoTexto});
    QVariant oferta;
    // Only a positive player code looks up a per-player offer; 0 or a negative code goes straight
    // to the announcement to all.
    if (player > 0)
        oferta = bd.Valor(QStringLiteral("select cd_versao_oferecida from tb_player where cd_player = ?"),
                          {player});
    // A player whose own offer is null falls back to the newest version announced to all that has
    // an installer; when there is none, max() yields null and no update is offered.
    if (oferta.isNull())
        oferta = bd.Valor(QStringLiteral(
            "select max(cd_versao) from tb_versao where id_anunciar_todos = 1 and nm_arquivo is not null"));
    qint64 cdAtual = atual.isNull() ? 0 : atual.toLongLong();
    // A non-empty codigoVersaoAtualErrado replaces the running code; it is read with toLongLong,
    // so a non-numeric value becomes 0.
    if (const QString errado = Config(QStringLiteral("codigoVersaoAtualErrado")); !errado.isEmpty())
        cdAtual = errado.toLongLong();
    bool atualizar = false, obrigatorio = false;
    // An update is offered only for a strictly newer code: running 5 with offer 7 gives atualizar
    // true and codigoVersao 7, while offer 5 or 4 gives false and codigoVersao 5.
    if (!oferta.isNull() && oferta.toLongLong() > cdAtual) {
        atualizar = true;
        // obrigatorio is taken from the offered version's row, not from the running one.
        obrigatorio =
            bd.Valor(QStringLiteral("select id_obrigatorio from tb_versao where cd_versao = ?"), {oferta})
                .toInt() != 0;
    }
    return QJsonObject{
        {QStringLiteral("atualizar"), atualizar},
        {QStringLiteral("obrigatorio"), obrigatorio},
        {QStringLiteral("codigoVersao"), atualizar ? QJsonValue(oferta.toLongLong()) : QJsonValue(cdAtual)},
        {QStringLiteral("codigoVersaoAtual"), cdAtual}};
}

void TVersaoServico::VersaoUpgrade(const TAcesso& a, const QString& versaoNova, const QString& login) {
    // Records an 'upgrade' event for the token's player, with the parsed code and the login as the
    // request gave it.
    const qint64 nova = Codigo(versaoNova, QStringLiteral("codigoVersao"));
    bd.Alterar(QStringLiteral("insert into tb_evento_versao (cd_player, nm_login, dc_tipo, cd_versao_nova, "
                              "dt_evento) values (?, ?, 'upgrade', ?, ?)"),
               {a.cdPlayer, login, nova, Agora()});
}

QJsonObject TVersaoServico::VersaoDownload(const TAcesso& a, const QString& versao, const QString& login,
                                           const QString& urlBlob) {
    // Only a version with an installer file can be downloaded; a row published without arquivo
    // gets the same 404 as an unknown code.
    const qint64 cd = Codigo(versao, QStringLiteral("codigoVersao"));
    const auto l = bd.Consultar(
        QStringLiteral("select * from tb_versao where cd_versao = ? and nm_arquivo is not null"), {cd});
    if (l.isEmpty())
        throw TErroServico(404, QStringLiteral("Versão %1 não encontrada").arg(cd));
    // The download event is written only after the row is found, so a 404 leaves no event.
    bd.Alterar(QStringLiteral("insert into tb_evento_versao (cd_player, nm_login, dc_tipo, cd_versao_nova, "
                              "dt_evento) values (?, ?, 'download', ?, ?)"),
               {a.cdPlayer, login, cd, Agora()});
    // Example: nm_arquivo V7_setup.pkg gives a url of urlBlob followed by versoes/V7_setup.pkg,
    // and passes /blob/versoes/V7_setup.pkg with the stored dc_hash to HashAnunciado, whose result
    // is the hash announced.
    const QString caminho = QStringLiteral("versoes/") + l[0][QStringLiteral("nm_arquivo")].toString();
    return QJsonObject{{QStringLiteral("url"), urlBlob + caminho},
                       {QStringLiteral("hash"),
                        TFalhaServico::HashAnunciado(falhas.PadroesHash(), QStringLiteral("/blob/") + caminho,
                                                     l[0][QStringLiteral("dc_hash")].toString())},
                       {QStringLiteral("tamanhoArquivo"), l[0][QStringLiteral("vl_tamanho")].toLongLong()}};
}

void TVersaoServico::VersaoAvisoNaoAtualizado(const TAcesso& a, const QString& atual, const QString& nova,
                                              const QString& login) {
    const qint64 cdAtual = Codigo(atual, QStringLiteral("codigoVersaoAtual")),
                 cdNova = Codigo(nova, QStringLiteral("codigoVersaoNova"));
    // Stores both the running code and the offered code that the player reported, as an
    // 'aviso-nao-atualizado' event.
    bd.Alterar(QStringLiteral("insert into tb_evento_versao (cd_player, nm_login, dc_tipo, cd_versao_atual, "
                              "cd_versao_nova, dt_evento) "
                              "values (?, ?, 'aviso-nao-atualizado', ?, ?, ?)"),
               {a.cdPlayer, login, cdAtual, cdNova, Agora()});
}

QByteArray TVersaoServico::ChaveAssinatura() {
    // The key lives in the config. The first call without one creates a token with NovoToken and
    // stores it, so later signatures and checks use the same key and addresses already given out
    // stay valid.
    QString chave = Config(QStringLiteral("chaveAssinatura"));
    if (chave.isEmpty()) {
        chave = TContextoServico::NovoToken();
        ctx.DefinirConfig(QStringLiteral("chaveAssinatura"), chave);
    }
    return chave.toLatin1();
}

QString TVersaoServico::Assinar(const QString& container, qint64 expira) {
    // The signed message is the container, a newline, then the expiry in decimal: container spots
    // with expiry 5000 signs the bytes of spots, newline, 5000. The result is 64 lower-case hex
    // characters.
    const QByteArray msg = container.toLatin1() + '\n' + QByteArray::number(expira);
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(msg, ChaveAssinatura(), QCryptographicHash::Sha256).toHex());
}

QString TVersaoServico::NovaAssinatura(const QString& container) {
    // Validity comes from validadeAssinaturaSegundos, 3600 seconds by default: container musicas
    // at time 1000 gets se=4600, with sp=r, in the returned query string.
    const qint64 validade =
        Config(QStringLiteral("validadeAssinaturaSegundos"), QStringLiteral("3600")).toLongLong();
    const qint64 expira = QDateTime::currentSecsSinceEpoch() + validade;
    return QStringLiteral("?sr=%1&se=%2&sp=r&sig=%3")
        .arg(container)
        .arg(expira)
        .arg(Assinar(container, expira));
}

QString TVersaoServico::AssinaturaDownload(const TAcesso& a, const QString& tipo) {
    // The access does not narrow the choice; only tipo picks the container.
    Q_UNUSED(a);
    if (tipo == QLatin1String("1"))
        return NovaAssinatura(QStringLiteral("musicas"));
    if (tipo == QLatin1String("2"))
        return NovaAssinatura(QStringLiteral("spots"));
    // Any other tipo is a 400 that echoes at most its first 20 characters.
    throw TErroServico(400, QStringLiteral("Tipo de download inválido: ") + tipo.left(20));
}

QString TVersaoServico::AssinaturaUpgrade(const TAcesso& a, const QString& login) {
    // The login in the request must equal the token's login, ignoring case; otherwise the versoes
    // container is refused with 403.
    if (login.compare(a.login, Qt::CaseInsensitive) != 0)
        throw TErroServico(403, QStringLiteral("Login não corresponde ao token"));
    return NovaAssinatura(QStringLiteral("versoes"));
}

bool TVersaoServico::AssinaturaValida(const QString& container, const QString& expira,
                                      const QString& assinatura) {
    bool ok = false;
    const qint64 se = expira.toLongLong(&ok);
    // A non-numeric expiry, or one already past, fails before any HMAC is computed; an expiry
    // equal to the current second still passes.
    if (!ok || se < QDateTime::currentSecsSinceEpoch())
        return false;
    const QByteArray esperado = Assinar(container, se).toLatin1(), recebido = assinatura.toLatin1();
    // A length mismatch fails at once. Equal lengths are compared over the whole length by OR-ing
    // byte differences, so the time taken does not depend on where the first difference is.
    // Upper-case hex fails, since toHex gives lower case.
    if (esperado.size() != recebido.size())
        return false;
    unsigned char diferenca = 0;
    for (int i = 0; i < esperado.size(); ++i)
        diferenca |= static_cast<unsigned char>(esperado[i] ^ recebido[i]);
    return diferenca == 0;
}

namespace {

// What a broken build of the player does, as a script in place of its executable.
QByteArray PlayerQuebrado(const QString& quebra) {
    if (quebra == QLatin1String("inicio"))
        return QByteArrayLiteral("#!/bin/sh\n# A player that cannot start.\nexit 1\n");
    // The silencio script loops until TERM, INT or HUP arrives, and then exits with status 0.
    if (quebra == QLatin1String("silencio"))
        return QByteArrayLiteral("#!/bin/sh\n# A player that runs and never plays.\n"
                                 "trap 'exit 0' TERM INT HUP\nwhile :; do sleep 1; done\n");
    // Any value other than inicio or silencio is a 400 that names the two accepted values.
    throw TErroServico(400, QStringLiteral("quebrar: \"inicio\" ou \"silencio\""));
}

} // namespace

// A version, with its installer when "arquivo" names one. An update package gives its code and text
// to what the arguments leave out. Fault options: "quebrar" publishes a copy re-signed (with the test
// key, or "chave") whose player exits with code 1 at start ("inicio") or never plays ("silencio");
// "hashErrado" announces a hash that does not match; "nomeArquivo" stores that blob name as given
// (the address's last segment); "codigoVersaoAtualErrado" makes every answer take the running
// version for that code.
QJsonObject TVersaoServico::AdmPublicarVersao(const QJsonObject& a) {
    // origem stays empty when arquivo is absent; then no blob is written and the row gets a null
    // file, hash and size.
    QString origem;
    TManifesto manifesto;
    bool ePacote = false;
    if (a.contains(QStringLiteral("arquivo"))) {
        origem = Texto(a, QStringLiteral("arquivo"));
        try {
            // A file the package reader rejects is kept as raw data. ePacote stays false, so
            // cdVersao and versao must come from the arguments and quebrar is refused.
            manifesto = TPacote::LerManifesto(origem);
            ePacote = true;
        } catch (const EPacoteInvalido&) {
            // Not a package of ours: stored as it is (a fault test may want exactly that).
        }
    }
    // An explicit argument wins over the manifest: cdVersao 9 with a package whose manifest says 7
    // publishes code 9, and the blob is named V9_ plus the file name.
    const qint64 cd = a.contains(QStringLiteral("cdVersao")) || !ePacote
                          ? Inteiro(a, QStringLiteral("cdVersao"), 1)
                          : manifesto.codigo;
    const QString texto = a.contains(QStringLiteral("versao")) || !ePacote
                              ? Texto(a, QStringLiteral("versao"), 100)
                              : manifesto.texto;
    // A null value stores an empty string, which VersaoParaPlayer treats as no override; a number
    // makes every later answer use it as the running code.
    if (a.contains(QStringLiteral("codigoVersaoAtualErrado")))
        ctx.DefinirConfig(QStringLiteral("codigoVersaoAtualErrado"),
                          a.value(QStringLiteral("codigoVersaoAtualErrado")).isNull()
                              ? QString()
                              : QString::number(Inteiro(a, QStringLiteral("codigoVersaoAtualErrado"), 0)));
    QVariant nome, hash, tamanho;
    if (!origem.isEmpty()) {
        // Installers are stored as they are: they are not audio.
        static const QRegularExpression seguro(QStringLiteral("[^A-Za-z0-9_.-]"));
        // Each character outside letters, digits, underscore, dot and hyphen becomes an
        // underscore: my setup(2).pkg published as code 7 is named V7_my_setup_2_.pkg.
        const QString base = QFileInfo(origem).fileName().replace(seguro, QStringLiteral("_"));
        nome = QStringLiteral("V%1_%2").arg(cd).arg(base);
        // The blob goes to the versoes folder under the blob root, the same prefix that
        // VersaoDownload puts before nm_arquivo.
        const QString destino = ctx.PastaBlobs() + QStringLiteral("/versoes/") + nome.toString();
        // QFile::copy does not overwrite an existing file, so a blob from an earlier publish under
        // the same name is removed first.
        QFile::remove(destino);
        if (a.contains(QStringLiteral("quebrar"))) {
            if (!ePacote)
                throw TErroServico(400,
                                   QStringLiteral("quebrar: ") + origem + QStringLiteral(" não é um pacote"));
            const QByteArray script = PlayerQuebrado(Texto(a, QStringLiteral("quebrar"), 20));
            TPacote::TConteudo conteudo = TPacote::LerConteudo(origem);
            // Only the entry whose path is TPacote::constNomeExecutavel is replaced; all other
            // contents are repacked unchanged.
            for (TPacote::TArquivo& arq : conteudo)
                if (arq.caminho == TPacote::constNomeExecutavel)
                    arq.dados = script;
            try {
                // The copy is rebuilt with this cd and texto, using chave when it is given and the
                // test key otherwise; any std::exception from TPacote::Criar becomes a 400 that
                // carries its message.
                TPacote::Criar(destino, int(cd), texto, conteudo,
                               TextoOpcional(a, QStringLiteral("chave"), QStringLiteral(AMBIQA_CHAVE_TESTE)));
            } catch (const std::exception& e) {
                throw TErroServico(400, QString::fromUtf8(e.what()));
            }
        } else if (!QFile::copy(origem, destino))
            throw TErroServico(400, QStringLiteral("Não foi possível copiar ") + origem);
        // Hash and size are measured from the stored file, so for quebrar they describe the
        // rebuilt package, not origem.
        hash = TObjHashArquivo::GerarHash(destino);
        tamanho = QFileInfo(destino).size();
        if (BooleanoOpcional(a, QStringLiteral("hashErrado"), false)) {
            QString errado = hash.toString();
            // Flipping the first character between 0 and 1 always changes it: a hash that starts
            // with 0 gets 1, and any other start gets 0.
            errado[0] = errado[0] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
            hash = errado;
        }
        // Only the address carries it; the blob stays under its safe name, unreachable by this one.
        if (a.contains(QStringLiteral("nomeArquivo")))
            nome = Texto(a, QStringLiteral("nomeArquivo"), 200);
    }
    // obrigatorio and anunciarTodos default to false, so a version that is not announced to all
    // reaches only the players listed below.
    bd.Alterar(QStringLiteral("insert or replace into tb_versao (cd_versao, dc_versao, nm_arquivo, dc_hash, "
                              "vl_tamanho, id_obrigatorio, "
                              "id_anunciar_todos, dt_publicacao) values (?, ?, ?, ?, ?, ?, ?, ?)"),
               {cd, texto, nome, hash, tamanho,
                BooleanoOpcional(a, QStringLiteral("obrigatorio"), false) ? 1 : 0,
                BooleanoOpcional(a, QStringLiteral("anunciarTodos"), false) ? 1 : 0, Agora()});
    // Each listed player gets this code as its own offer, which VersaoParaPlayer takes over the
    // announcement to all, even when the row has no installer.
    if (a.contains(QStringLiteral("players")))
        for (const QJsonValue& p : SubArray(a, QStringLiteral("players")))
            bd.Alterar(QStringLiteral("update tb_player set cd_versao_oferecida = ? where cd_player = ?"),
                       {cd, Inteiro(p, QStringLiteral("players"), 1)});
    // cdVersao is always returned; hash, size and caminho are null when no file was stored.
    return QJsonObject{
        {QStringLiteral("cdVersao"), cd},
        {QStringLiteral("dcHash"), hash.isNull() ? QJsonValue() : QJsonValue(hash.toString())},
        {QStringLiteral("vlTamanho"), tamanho.isNull() ? QJsonValue() : QJsonValue(tamanho.toLongLong())},
        {QStringLiteral("caminho"),
         nome.isNull() ? QJsonValue() : QJsonValue(QStringLiteral("versoes/") + nome.toString())}};
}

QJsonObject TVersaoServico::AdmAssinar(const QJsonObject& a) {
    const QString container = Texto(a, QStringLiteral("container"), 40);
    // Unlike NovaAssinatura, the lifetime is given per call: segundos -60 gives an address whose
    // se is already past, which AssinaturaValida rejects.
    const qint64 expira =
        QDateTime::currentSecsSinceEpoch() + Inteiro(a, QStringLiteral("segundos"), -100000000, 100000000);
    return QJsonObject{{QStringLiteral("assinatura"), QStringLiteral("?sr=%1&se=%2&sp=r&sig=%3")
                                                          .arg(container)
                                                          .arg(expira)
                                                          .arg(Assinar(container, expira))}};
}
