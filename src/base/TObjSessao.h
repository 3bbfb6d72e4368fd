#pragma once

#include <memory>
#include <mutex>

#include <QString>

enum class TSessaoEnum : int {
    ssInvalido = 0,
    ssOnlineTokenValido = 1,
    ssOnlineTokenInvalido = 2,
    ssOnlineSemToken = 3,
    ssOffLineSemToken = 4,
    ssOffLineComToken = 5,
};

struct TDadosSessao {
    int iCodigoPlayer = 0;
    int iCodigoUsuario = 0;
    int iCodigoStatusCadastro = 0;
    bool bSessaoOnline = false;
    bool bTokenValido = false;
    bool bExisteToken = false;
    QString sNomeUsuario;
    QString sMensagemLogin;
    TSessaoEnum enEstadoSessao = TSessaoEnum::ssInvalido;
    // The service refused the stored session, not for certain: the player goes on off line with
    // what it holds, and someone has to log in.
    bool bPrecisaLogin = false;
};

// The current session. Every property read and Atualizar take cscSessao just for the copy,
// so a reader sees the old or the new value of each property, never a mixture.
class TObjSessao {
public:
    TObjSessao() = default;
    explicit TObjSessao(const TDadosSessao& dados) : d(dados) {}
    // The flags of each state, as the state table gives them.
    static TDadosSessao DadosDoEstado(TSessaoEnum estado, int codigoPlayer, int codigoUsuario,
                                      const QString& nomeUsuario, const QString& mensagem = QString());

    void Atualizar(const TObjSessao& novaSessao);

    int CodigoPlayer() const;
    int CodigoUsuario() const;
    int CodigoStatusCadastro() const;
    QString NomeUsuario() const;
    bool SessaoOnline() const;
    bool TokenValido() const;
    bool ExisteToken() const;
    QString MensagemLogin() const;
    TSessaoEnum EstadoSessao() const;
    bool PrecisaLogin() const;
    TDadosSessao Dados() const;

private:
    mutable std::mutex cscSessao;
    TDadosSessao d;
};

// The shared session: empty until a login installs one; a logout empties it. Readers on other
// threads hold a reference, so a logout never frees an object that is being read.
std::shared_ptr<TObjSessao> objSessaoCompartilhada();
void InstalarSessaoCompartilhada(std::shared_ptr<TObjSessao> sessao);
void LiberarSessaoCompartilhada();

// The shared session's player code; 0 without a session.
int CodigoPlayerSessao();
// The same for work that is meaningless without a player: raises "<origem> => sessão sem player".
int CodigoPlayerSessaoObrigatorio(const QString& origem);
