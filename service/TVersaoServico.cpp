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

using namespace TJsonEntrada;

// The running version is known by its text; the offer is the player's own or the one announced to all.
QJsonObject TVersaoServico::VersaoParaPlayer(qint64 player, const QString& versaoTexto) {
    const QVariant atual =
        bd.Valor(QStringLiteral("select cd_versao from tb_versao where dc_versao = ?"), {versaoTexto});
    QVariant oferta;
    if (player > 0)
        oferta = bd.Valor(QStringLiteral("select cd_versao_oferecida from tb_player where cd_player = ?"),
                          {player});
    if (oferta.isNull())
        oferta = bd.Valor(QStringLiteral(
            "select max(cd_versao) from tb_versao where id_anunciar_todos = 1 and nm_arquivo is not null"));
    const qint64 cdAtual = atual.isNull() ? 0 : atual.toLongLong();
    bool atualizar = false, obrigatorio = false;
    if (!oferta.isNull() && oferta.toLongLong() > cdAtual) {
        atualizar = true;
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
    const qint64 nova = Codigo(versaoNova, QStringLiteral("codigoVersao"));
    bd.Alterar(QStringLiteral("insert into tb_evento_versao (cd_player, nm_login, dc_tipo, cd_versao_nova, "
                              "dt_evento) values (?, ?, 'upgrade', ?, ?)"),
               {a.cdPlayer, login, nova, Agora()});
}

QJsonObject TVersaoServico::VersaoDownload(const TAcesso& a, const QString& versao, const QString& login,
                                           const QString& urlBlob) {
    const qint64 cd = Codigo(versao, QStringLiteral("codigoVersao"));
    const auto l = bd.Consultar(
        QStringLiteral("select * from tb_versao where cd_versao = ? and nm_arquivo is not null"), {cd});
    if (l.isEmpty())
        throw TErroServico(404, QStringLiteral("Versão %1 não encontrada").arg(cd));
    bd.Alterar(QStringLiteral("insert into tb_evento_versao (cd_player, nm_login, dc_tipo, cd_versao_nova, "
                              "dt_evento) values (?, ?, 'download', ?, ?)"),
               {a.cdPlayer, login, cd, Agora()});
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
    bd.Alterar(QStringLiteral("insert into tb_evento_versao (cd_player, nm_login, dc_tipo, cd_versao_atual, "
                              "cd_versao_nova, dt_evento) "
                              "values (?, ?, 'aviso-nao-atualizado', ?, ?, ?)"),
               {a.cdPlayer, login, cdAtual, cdNova, Agora()});
}

QByteArray TVersaoServico::ChaveAssinatura() {
    QString chave = Config(QStringLiteral("chaveAssinatura"));
    if (chave.isEmpty()) {
        chave = TContextoServico::NovoToken();
        ctx.DefinirConfig(QStringLiteral("chaveAssinatura"), chave);
    }
    return chave.toLatin1();
}

QString TVersaoServico::Assinar(const QString& container, qint64 expira) {
    const QByteArray msg = container.toLatin1() + '\n' + QByteArray::number(expira);
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(msg, ChaveAssinatura(), QCryptographicHash::Sha256).toHex());
}

QString TVersaoServico::NovaAssinatura(const QString& container) {
    const qint64 validade =
        Config(QStringLiteral("validadeAssinaturaSegundos"), QStringLiteral("3600")).toLongLong();
    const qint64 expira = QDateTime::currentSecsSinceEpoch() + validade;
    return QStringLiteral("?sr=%1&se=%2&sp=r&sig=%3")
        .arg(container)
        .arg(expira)
        .arg(Assinar(container, expira));
}

QString TVersaoServico::AssinaturaDownload(const TAcesso& a, const QString& tipo) {
    Q_UNUSED(a);
    if (tipo == QLatin1String("1"))
        return NovaAssinatura(QStringLiteral("musicas"));
    if (tipo == QLatin1String("2"))
        return NovaAssinatura(QStringLiteral("spots"));
    throw TErroServico(400, QStringLiteral("Tipo de download inválido: ") + tipo.left(20));
}

QString TVersaoServico::AssinaturaUpgrade(const TAcesso& a, const QString& login) {
    if (login.compare(a.login, Qt::CaseInsensitive) != 0)
        throw TErroServico(403, QStringLiteral("Login não corresponde ao token"));
    return NovaAssinatura(QStringLiteral("versoes"));
}

bool TVersaoServico::AssinaturaValida(const QString& container, const QString& expira,
                                      const QString& assinatura) {
    bool ok = false;
    const qint64 se = expira.toLongLong(&ok);
    if (!ok || se < QDateTime::currentSecsSinceEpoch())
        return false;
    const QByteArray esperado = Assinar(container, se).toLatin1(), recebido = assinatura.toLatin1();
    if (esperado.size() != recebido.size())
        return false;
    unsigned char diferenca = 0;
    for (int i = 0; i < esperado.size(); ++i)
        diferenca |= static_cast<unsigned char>(esperado[i] ^ recebido[i]);
    return diferenca == 0;
}

QJsonObject TVersaoServico::AdmPublicarVersao(const QJsonObject& a) {
    const qint64 cd = Inteiro(a, QStringLiteral("cdVersao"), 1);
    const QString texto = Texto(a, QStringLiteral("versao"), 100);
    QVariant nome, hash, tamanho;
    if (a.contains(QStringLiteral("arquivo"))) {
        // Installers are stored as they are: they are not audio.
        const QString origem = Texto(a, QStringLiteral("arquivo"));
        static const QRegularExpression seguro(QStringLiteral("[^A-Za-z0-9_.-]"));
        const QString base = QFileInfo(origem).fileName().replace(seguro, QStringLiteral("_"));
        nome = QStringLiteral("V%1_%2").arg(cd).arg(base);
        const QString destino = ctx.PastaBlobs() + QStringLiteral("/versoes/") + nome.toString();
        QFile::remove(destino);
        if (!QFile::copy(origem, destino))
            throw TErroServico(400, QStringLiteral("Não foi possível copiar ") + origem);
        hash = TObjHashArquivo::GerarHash(destino);
        tamanho = QFileInfo(destino).size();
    }
    bd.Alterar(QStringLiteral("insert or replace into tb_versao (cd_versao, dc_versao, nm_arquivo, dc_hash, "
                              "vl_tamanho, id_obrigatorio, "
                              "id_anunciar_todos, dt_publicacao) values (?, ?, ?, ?, ?, ?, ?, ?)"),
               {cd, texto, nome, hash, tamanho,
                BooleanoOpcional(a, QStringLiteral("obrigatorio"), false) ? 1 : 0,
                BooleanoOpcional(a, QStringLiteral("anunciarTodos"), false) ? 1 : 0, Agora()});
    if (a.contains(QStringLiteral("players")))
        for (const QJsonValue& p : SubArray(a, QStringLiteral("players")))
            bd.Alterar(QStringLiteral("update tb_player set cd_versao_oferecida = ? where cd_player = ?"),
                       {cd, Inteiro(p, QStringLiteral("players"), 1)});
    return QJsonObject{
        {QStringLiteral("cdVersao"), cd},
        {QStringLiteral("dcHash"), hash.isNull() ? QJsonValue() : QJsonValue(hash.toString())},
        {QStringLiteral("vlTamanho"), tamanho.isNull() ? QJsonValue() : QJsonValue(tamanho.toLongLong())},
        {QStringLiteral("caminho"),
         nome.isNull() ? QJsonValue() : QJsonValue(QStringLiteral("versoes/") + nome.toString())}};
}

QJsonObject TVersaoServico::AdmAssinar(const QJsonObject& a) {
    const QString container = Texto(a, QStringLiteral("container"), 40);
    const qint64 expira =
        QDateTime::currentSecsSinceEpoch() + Inteiro(a, QStringLiteral("segundos"), -100000000, 100000000);
    return QJsonObject{{QStringLiteral("assinatura"), QStringLiteral("?sr=%1&se=%2&sp=r&sig=%3")
                                                          .arg(container)
                                                          .arg(expira)
                                                          .arg(Assinar(container, expira))}};
}
