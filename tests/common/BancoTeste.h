#pragma once

// A fresh program folder with the database upgraded to the current schema, the session of one
// player installed and that player's row in tb_player (with its reference rows unless asked
// otherwise). For tests of any subsystem that works on the database; they link ambiqa_db.
//
//   TBancoTeste banco(1234);
//   TBDConexao& bd = banco.BD();
//   EXPECT_EQ(banco.Contar("tb_tipo_atividade"), 24);

#include <memory>

#include <gtest/gtest.h>

#include <QString>

#include "AmbienteTeste.h"
#include "TBDConexao.h"
#include "TObjSessao.h"
#include "TParametros.h"

class TBancoTeste {
public:
    explicit TBancoTeste(int codigoPlayer = 1, bool dadosIniciais = true,
                         const QString& nomeUsuario = QStringLiteral("usuario.teste"))
        : iCodigoPlayer(codigoPlayer) {
        ReiniciarEstadoCriptografia();
        InstalarSessaoCompartilhada(std::make_shared<TObjSessao>(TObjSessao::DadosDoEstado(
            TSessaoEnum::ssOnlineTokenValido, codigoPlayer, codigoPlayer + 1000, nomeUsuario)));
        bd = std::make_unique<TBDConexao>();
        TBDConexao::ValidarBancoDados(*bd);
        InserirPlayer(*bd, codigoPlayer, nomeUsuario, true);
        if (dadosIniciais)
            TBDConexao::InicializarDominio(*bd);
    }
    ~TBancoTeste() {
        bd.reset();
        LiberarSessaoCompartilhada();
        ReiniciarEstadoCriptografia();
    }
    TBancoTeste(const TBancoTeste&) = delete;
    TBancoTeste& operator=(const TBancoTeste&) = delete;

    TBDConexao& BD() { return *bd; }
    int CodigoPlayer() const { return iCodigoPlayer; }
    QString Pasta() const { return pasta.Caminho(); }
    QString ArquivoBD() const { return TBDConexao::CaminhoArquivoBD(); }

    // Closes and reopens the test's own connection (as a new start of the program would, when
    // novaPartida also makes the next connection check the file again).
    void FecharConexao() { bd.reset(); }
    void ReabrirConexao(bool novaPartida = false) {
        bd.reset();
        if (novaPartida)
            oParametros->GravarCriptografiaBDVerificada(false);
        bd = std::make_unique<TBDConexao>();
    }
    // Another connection on the same file, as another thread opens it.
    std::unique_ptr<TBDConexao> NovaConexao() const { return std::make_unique<TBDConexao>(); }

    int Contar(const QString& tabela) { return Contar(*bd, tabela, iCodigoPlayer); }
    static int Contar(TBDConexao& bd, const QString& tabela, int codigoPlayer = -1) {
        TFDQuery q(QStringLiteral("select count(*) from ") + tabela);
        if (codigoPlayer >= 0)
            q.Add(QStringLiteral("where cd_player = :cd_player"))
                .Param(QStringLiteral("cd_player"), codigoPlayer);
        return bd.ObterValor(q).AsInteger();
    }

    static void InserirPlayer(TBDConexao& bd, int codigoPlayer, const QString& nomeUsuario,
                              bool ultimoAtivo) {
        TFDQuery q(QStringLiteral(
            "insert into tb_player (cd_player, cd_usuario, nm_usuario, dc_email, id_tem_ramo_atividade,"));
        q.Add(
            QStringLiteral("id_tem_grupo_economico, cd_status_cadastro, id_ultimo_ativo, dt_ultimo_acesso)"));
        q.Add(QStringLiteral("values (:cd_player, :cd_usuario, :nm_usuario, :dc_email, 0, 0, 1, "
                             ":id_ultimo_ativo, datetime('now'))"));
        q.Param(QStringLiteral("cd_player"), codigoPlayer)
            .Param(QStringLiteral("cd_usuario"), codigoPlayer + 1000)
            .Param(QStringLiteral("nm_usuario"), nomeUsuario)
            .Param(QStringLiteral("dc_email"), nomeUsuario + QStringLiteral("@exemplo.com.br"))
            .Param(QStringLiteral("id_ultimo_ativo"), ultimoAtivo);
        bd.ExecutarSql(q);
    }

    // As at a program start: the next connection checks (and converts) the file again.
    static void ReiniciarEstadoCriptografia() {
        oParametros->GravarCriptografiaBDVerificada(false);
        oParametros->GravarBDCriptografado(false);
        oParametros->SetDebug(false);
    }

private:
    TPastaPrograma pasta; // first: the connection lives inside it
    int iCodigoPlayer;
    std::unique_ptr<TBDConexao> bd;
};
