/*
 * Stands in for the main window when the player runs without one: each question or notice is
 * written to the log, and every question gets a negative answer. The online and login-needed
 * states are kept as ints, so only a change of state produces a log line.
 */
#include "TVisaoSemJanela.h"

#include "TLogging.h"

namespace {

// Collapses a text to one line for the log; "\r\n" is replaced first, so it becomes one space and
// not two.
QString UmaLinha(QString texto) {
    texto.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    texto.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return texto.trimmed();
}

} // namespace

TVisaoSemJanela::TVisaoSemJanela(std::function<bool()> n) : novoLogin(std::move(n)) {}

void TVisaoSemJanela::AtualizarIcone(bool agora) {
    // The comparison is done as int, so the -1 set by SessaoEncerrada matches neither state and
    // the next call logs.
    if (online == int(agora))
        return;
    online = int(agora);
    oLog->GravarLog(TTipoLog::tlLog, agora ? QStringLiteral("TVisaoSemJanela => Online")
                                           : QStringLiteral("TVisaoSemJanela => Offline"));
}

void TVisaoSemJanela::LoginNecessario(bool necessario) {
    // Said once each way: the status file and --estado carry it for whoever looks later.
    if (loginNecessario == int(necessario))
        return;
    // Read before the overwrite: "Login refeito" is logged only when the previous state was
    // "needed", not when "not needed" is the first report.
    const bool antes = loginNecessario == 1;
    loginNecessario = int(necessario);
    if (necessario)
        oLog->GravarLog(TTipoLog::tlAviso,
                        QStringLiteral("TVisaoSemJanela => Login necessário: a música continua"));
    else if (antes)
        oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("TVisaoSemJanela => Login refeito"));
}

void TVisaoSemJanela::SessaoEncerrada() {
    online = -1;
}

bool TVisaoSemJanela::Perguntar(const QString& mensagem, const QString& titulo) {
    oLog->GravarLog(TTipoLog::tlAviso,
                    QStringLiteral("TVisaoSemJanela.Perguntar => sem janela: respondido Não"),
                    {UmaLinha(titulo), UmaLinha(mensagem)});
    // No one can answer, so every question is refused.
    return false;
}

void TVisaoSemJanela::MostrarMensagem(const QString& mensagem) {
    oLog->GravarLog(TTipoLog::tlAviso,
                    QStringLiteral("TVisaoSemJanela.MostrarMensagem => ") + UmaLinha(mensagem));
}

bool TVisaoSemJanela::EscolherColetaneas() {
    oLog->GravarLog(
        TTipoLog::tlAviso,
        QStringLiteral("TVisaoSemJanela.EscolherColetaneas => sem janela: o player não tem coletânea e "
                       "nenhuma foi escolhida; as coletâneas se associam pelo serviço"));
    return false;
}

bool TVisaoSemJanela::NovoLogin() {
    // Without a callback no new login can be made.
    if (!novoLogin) {
        oLog->GravarLog(TTipoLog::tlAviso, QStringLiteral("TVisaoSemJanela.NovoLogin => sem login possível"));
        return false;
    }
    return novoLogin();
}
