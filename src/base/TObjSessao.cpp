/*
 * Holds a login session's data behind a per-object mutex, and keeps one process-wide shared
 * session behind a second mutex. DadosDoEstado turns a session state into its set of flags,
 * Atualizar copies another session's data in, and each getter copies one field under the lock. The
 * shared session is handed out as a shared_ptr copy, so a reader keeps the object alive while a
 * login or logout swaps the pointer.
 */
#include "TObjSessao.h"

#include <QMutexLocker>

#include "Excecoes.h"

namespace {
std::mutex cscSessaoCompartilhada;
std::shared_ptr<TObjSessao> sessaoCompartilhada;
} // namespace

// For example, ssOffLineComToken sets only bExisteToken and keeps the player, user and name, while
// ssOnlineTokenInvalido sets the online and token flags but leaves the codes at 0.
// iCodigoStatusCadastro and bPrecisaLogin always keep their defaults here.
TDadosSessao TObjSessao::DadosDoEstado(TSessaoEnum estado, int codigoPlayer, int codigoUsuario,
                                       const QString& nomeUsuario, const QString& mensagem) {
    TDadosSessao r;
    r.enEstadoSessao = estado;
    r.sMensagemLogin = mensagem;
    switch (estado) {
    case TSessaoEnum::ssOnlineTokenValido:
        r.bSessaoOnline = r.bTokenValido = r.bExisteToken = true;
        break;
    case TSessaoEnum::ssOnlineTokenInvalido:
        r.bSessaoOnline = r.bExisteToken = true;
        break;
    case TSessaoEnum::ssOnlineSemToken:
        r.bSessaoOnline = true;
        break;
    case TSessaoEnum::ssOffLineComToken:
        r.bExisteToken = true;
        break;
    case TSessaoEnum::ssInvalido:
    case TSessaoEnum::ssOffLineSemToken:
        break;
    }
    // Only a session with a token that is valid, or stored while off line, belongs to a player.
    if (estado == TSessaoEnum::ssOnlineTokenValido || estado == TSessaoEnum::ssOffLineComToken) {
        r.iCodigoPlayer = codigoPlayer;
        r.iCodigoUsuario = codigoUsuario;
        r.sNomeUsuario = nomeUsuario;
    }
    return r;
}

void TObjSessao::Atualizar(const TObjSessao& novaSessao) {
    // Without this check, self-assignment would lock the same non-recursive mutex twice.
    if (&novaSessao == this)
        return;
    // The copy is taken under the other object's lock before this one is taken, so the two locks
    // are never held together and two sessions updating from each other cannot deadlock.
    const TDadosSessao copia = novaSessao.Dados();
    QMutexLocker trava(&cscSessao);
    d = copia;
}

int TObjSessao::CodigoPlayer() const {
    QMutexLocker trava(&cscSessao);
    return d.iCodigoPlayer;
}
int TObjSessao::CodigoUsuario() const {
    QMutexLocker trava(&cscSessao);
    return d.iCodigoUsuario;
}
int TObjSessao::CodigoStatusCadastro() const {
    QMutexLocker trava(&cscSessao);
    return d.iCodigoStatusCadastro;
}
QString TObjSessao::NomeUsuario() const {
    QMutexLocker trava(&cscSessao);
    return d.sNomeUsuario;
}
bool TObjSessao::SessaoOnline() const {
    QMutexLocker trava(&cscSessao);
    return d.bSessaoOnline;
}
bool TObjSessao::TokenValido() const {
    QMutexLocker trava(&cscSessao);
    return d.bTokenValido;
}
bool TObjSessao::ExisteToken() const {
    QMutexLocker trava(&cscSessao);
    return d.bExisteToken;
}
bool TObjSessao::PrecisaLogin() const {
    QMutexLocker trava(&cscSessao);
    return d.bPrecisaLogin;
}
QString TObjSessao::MensagemLogin() const {
    QMutexLocker trava(&cscSessao);
    return d.sMensagemLogin;
}
TSessaoEnum TObjSessao::EstadoSessao() const {
    QMutexLocker trava(&cscSessao);
    return d.enEstadoSessao;
}
TDadosSessao TObjSessao::Dados() const {
    QMutexLocker trava(&cscSessao);
    return d;
}

std::shared_ptr<TObjSessao> objSessaoCompartilhada() {
    QMutexLocker trava(&cscSessaoCompartilhada);
    return sessaoCompartilhada;
}

void InstalarSessaoCompartilhada(std::shared_ptr<TObjSessao> sessao) {
    // antiga holds the previous session until after the block, so if it was the last reference,
    // the destructor runs outside cscSessaoCompartilhada.
    std::shared_ptr<TObjSessao> antiga;
    {
        QMutexLocker trava(&cscSessaoCompartilhada);
        antiga = std::exchange(sessaoCompartilhada, std::move(sessao));
    }
}

void LiberarSessaoCompartilhada() {
    InstalarSessaoCompartilhada(nullptr);
}

int CodigoPlayerSessao() {
    const auto sessao = objSessaoCompartilhada();
    return sessao ? sessao->CodigoPlayer() : 0;
}

// Any code not above 0 counts as missing, including the 0 returned without a session or for a
// state that carries no player.
int CodigoPlayerSessaoObrigatorio(const QString& origem) {
    const int codigo = CodigoPlayerSessao();
    if (codigo <= 0)
        throw Exception(origem + QStringLiteral(" => sessão sem player"));
    return codigo;
}
