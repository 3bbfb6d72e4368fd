/*
 * Builds a complete player site for process-level update tests. The constructor registers a player
 * on the service and gives it a compilation of four generated MP3s. It then installs the initial
 * version into a root with the ambiqa-iniciar tool and writes an ini that points at the service.
 * Iniciar launches that tool as a child process with audio sent to a file, and Parar stops it.
 * Parar uses the launcher without checking it, so it needs a prior Iniciar. Other helpers read the
 * root's logs and the version events the service recorded, and poll until a condition holds.
 */
#include "SiteTeste.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QThread>

#include "GeradorMP3.h"
#include "PlayerProcesso.h"

namespace {

const QString bin = QStringLiteral(AMBIQA_BIN_DIR);
const QString chaveOutra = QStringLiteral(AMBIQA_CHAVES "/outra_chave.pem");

// Creates any missing parent folders; a failed open or a short write is recorded as a test failure
// and does not abort the test.
void Gravar(const QString& caminho, const QByteArray& dados) {
    QDir().mkpath(QFileInfo(caminho).absolutePath());
    QFile f(caminho);
    if (!f.open(QIODevice::WriteOnly) || f.write(dados) != dados.size())
        ADD_FAILURE() << "cannot write " << caminho.toStdString();
}

} // namespace

TSiteTeste::TSiteTeste(int versaoInicial)
    : dir(std::make_unique<QTemporaryDir>()), player(servico.CriarPlayer()) {
    servico.Admin(QStringLiteral("definir-player"),
                  QJsonObject{{"cdPlayer", player.cdPlayer}, {"idLogArquivo", true}});
    const qint64 coletanea = servico.CriarColetanea(QStringLiteral("Atualização"));
    QStringList mp3;
    // Four 2-second tracks at 330, 440, 550 and 660 Hz.
    for (int i = 0; i < 4; ++i) {
        mp3 << dir->filePath(QStringLiteral("mp3/faixa%1.mp3").arg(i));
        Gravar(mp3.last(), GerarMP3(2.0, 44100, 2, 330.0 + 110 * i));
    }
    servico.ImportarMp3(coletanea, mp3);
    servico.Associar(player.cdPlayer, coletanea, 4);

    // The running version is known to the service by its text.
    servico.Admin(
        QStringLiteral("publicar-versao"),
        QJsonObject{{"cdVersao", versaoInicial}, {"versao", QStringLiteral("1.0.0.%1").arg(versaoInicial)}});
    // The initial version's package is installed through the launcher itself, with up to 300 s
    // allowed; a nonzero exit fails the test and shows the tool's output.
    QByteArray saida;
    const int r =
        TProcessoFilho::Executar(bin + QStringLiteral("/ambiqa-iniciar"),
                                 {"--raiz", Raiz(), "--instalar", Pacote(versaoInicial)}, &saida, 300000);
    EXPECT_EQ(r, 0) << saida.toStdString();
    // The ini is written with CRLF line endings and turns file logging on.
    Gravar(Raiz() + QStringLiteral("ambiqa.ini"), ("[Parametros]\r\nCaminhoAPI=" + servico.UrlApi() +
                                                   "\r\nLogArquivo=1\r\nIntervaloSincronizacao=10\r\n")
                                                      .toUtf8());
}

TSiteTeste::~TSiteTeste() {
    if (lancador && lancador->Rodando())
        Parar();
}

QString TSiteTeste::Raiz() const {
    // The trailing slash lets callers append names directly, as in Raiz() + "ambiqa.ini".
    return dir->filePath(QStringLiteral("raiz")) + QLatin1Char('/');
}

QString TSiteTeste::Mistura() const {
    return dir->filePath(QStringLiteral("mistura.raw"));
}

// A package is built once for each code and reused afterwards, because an existing file is
// returned without running the tool again.
QString TSiteTeste::Pacote(int codigo) {
    const QString arquivo = dir->filePath(QStringLiteral("pacotes/ambiqa-%1.tar.gz").arg(codigo));
    if (!QFileInfo::exists(arquivo)) {
        QByteArray saida;
        const int r = TProcessoFilho::Executar(bin + QStringLiteral("/ambiqa-pacote"),
                                               {"--codigo", QString::number(codigo), "--pasta",
                                                dir->filePath(QStringLiteral("pacotes")), bin + "/ambiqa",
                                                bin + "/ambiqa-iniciar"},
                                               &saida, 300000);
        EXPECT_EQ(r, 0) << saida.toStdString();
    }
    return arquivo;
}

// Built on every call, in its own "outra" folder, so it never replaces the cached package of the
// same code.
QString TSiteTeste::PacoteOutraChave(int codigo) {
    const QString pasta = dir->filePath(QStringLiteral("outra"));
    QByteArray saida;
    const int r = TProcessoFilho::Executar(bin + QStringLiteral("/ambiqa-pacote"),
                                           {"--codigo", QString::number(codigo), "--chave", chaveOutra,
                                            "--pasta", pasta, bin + "/ambiqa", bin + "/ambiqa-iniciar"},
                                           &saida, 300000);
    EXPECT_EQ(r, 0) << saida.toStdString();
    return pasta + QStringLiteral("/ambiqa-%1.tar.gz").arg(codigo);
}

void TSiteTeste::Iniciar(const QStringList& ambiente) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("AMBIQA_USUARIO", player.login);
    env.insert("AMBIQA_SENHA", player.senha);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("SDL_AUDIODRIVER", "disk");
    env.insert("SDL_DISKAUDIOFILE", Mistura());
    // Confirmed after a few seconds of music; a silent one sent back after 25 s.
    env.insert("AMBIQA_CONFIRMAR_SEGUNDOS", "3");
    env.insert("AMBIQA_PRAZO_CONFIRMACAO", "25");
    // Each extra entry is split at its first '=', so "A=b=c" sets A to "b=c"; entries are applied
    // after the defaults above and override them.
    for (const QString& v : ambiente)
        env.insert(v.section('=', 0, 0), v.section('=', 1));
    lancador = std::make_unique<TProcessoFilho>();
    ASSERT_TRUE(lancador->Iniciar(bin + QStringLiteral("/ambiqa-iniciar"), {"--raiz", Raiz()}, env,
                                  TProcessoFilho::TErroPadrao::junto))
        << lancador->Erro().toStdString();
}

// Asks the launcher to end and waits 30 s. If it is still running, it is killed and -1 is
// returned. Otherwise the remaining output is read, and the exit code is returned only for a
// normal exit, else -1.
int TSiteTeste::Parar() {
    lancador->Terminar();
    if (!lancador->EsperarTerminar(30000)) {
        ADD_FAILURE() << "the launcher did not end";
        lancador->Matar();
        lancador->EsperarTerminar(10000);
        return -1;
    }
    lancador->LerTudo(1000);
    return lancador->SaidaNormal() ? lancador->Codigo() : -1;
}

bool TSiteTeste::Rodando() {
    return lancador && lancador->Rodando();
}

void TSiteTeste::Publicar(int codigo, bool obrigatorio, const QJsonObject& extras) {
    QJsonObject a{
        {"arquivo", Pacote(codigo)}, {"obrigatorio", obrigatorio}, {"players", QJsonArray{player.cdPlayer}}};
    // Extras are applied last, so they can replace the file, the mandatory flag or the player
    // list.
    for (auto it = extras.begin(); it != extras.end(); ++it)
        a[it.key()] = it.value();
    servico.Admin(QStringLiteral("publicar-versao"), a);
}

QString TSiteTeste::Log() const {
    QString texto;
    const QDir pasta(Raiz() + QStringLiteral("Log"));
    // Log files are read in name order and joined, so offsets into the result stay stable while
    // the logs only grow.
    for (const QString& nome : pasta.entryList({QStringLiteral("log*.txt")}, QDir::Files, QDir::Name)) {
        QFile f(pasta.filePath(nome));
        if (f.open(QIODevice::ReadOnly))
            texto += QString::fromUtf8(f.readAll());
    }
    return texto;
}

QString TSiteTeste::LogIniciar() const {
    QFile f(Raiz() + QStringLiteral("Log/iniciar.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// desde is a character offset into Log(), so only track starts logged after that point are
// counted.
int TSiteTeste::Faixas(qsizetype desde) const {
    return TPlayerProcesso::InicioDeFaixas(Log().mid(desde));
}

int TSiteTeste::VersaoIniciada(int codigo) const {
    return int(LogIniciar().count(QStringLiteral("player da versão %1 iniciado").arg(codigo)));
}

bool TSiteTeste::EsperarVersaoIniciada(int codigo, int vezes, int limiteMs) {
    return Esperar([&] { return VersaoIniciada(codigo) >= vezes; }, limiteMs);
}

QJsonArray TSiteTeste::EventosVersao(const QString& tipo) {
    QJsonArray r;
    for (const QJsonValue& v : servico.Relatorio(player.cdPlayer).value("eventosVersao").toArray())
        if (v.toObject().value("dc_tipo").toString() == tipo)
            r.append(v);
    return r;
}

// Polls every 100 ms; on expiry it returns false without checking the condition a final time.
bool TSiteTeste::Esperar(const std::function<bool()>& condicao, int limiteMs) {
    QDeadlineTimer prazo(limiteMs);
    while (!condicao()) {
        if (prazo.hasExpired())
            return false;
        QThread::msleep(100);
    }
    return true;
}
