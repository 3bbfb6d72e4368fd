#include "TBDVersao.h"

#include "TAuxFuncs.h"
#include "TBDConexao.h"
#include "TLogging.h"
#include "versoes/TBDVersoes.h"

void TBDVersaoBase::Executar(const QString& sql) {
    gerenciadorBD.ExecutarSql(TFDQuery(sql));
}

void TBDVersao::InicializarParaAtualizar(TBDConexao& gerenciadorBD) {
    listaVersao.clear();
    listaVersao.push_back(std::make_unique<TBDVersao0000>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0001>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0002>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0003>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0004>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0005>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0006>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0007>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0008>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0009>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0010>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0011>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0012>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0013>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0014>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0015>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0016>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0017>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0018>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0019>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0020>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0021>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0022>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0023>(gerenciadorBD));
    listaVersao.push_back(std::make_unique<TBDVersao0024>(gerenciadorBD));
}

void TBDVersao::VerificarVersaoBD(TBDConexao& gerenciadorBD) {
    TFDQuery existe(QStringLiteral(
        "select count(*) qt_reg from sqlite_master where type = 'table' and name = 'tb_versao_bd'"));
    if (gerenciadorBD.ObterValor(existe).AsInteger() == 0) {
        AtualizarBD(-1, gerenciadorBD);
        CriarIndices(gerenciadorBD);
        return;
    }
    // A step whose row was never concluded was cut off (its transaction rolled back with the
    // process): it did not apply, so its row must not count as applied.
    const int interrompidos = gerenciadorBD.ExecutarSql(
        QStringLiteral("delete from tb_versao_bd where id_concluido = 0 and cd_versao <= %1")
            .arg(codigoVersaoAtual));
    if (interrompidos > 0 && oLog)
        oLog->GravarLog(
            TTipoLog::tlAviso,
            QStringLiteral("TBDVersao.VerificarVersaoBD => Atualização interrompida será refeita"),
            {QString::number(interrompidos)});

    const int maximo =
        gerenciadorBD
            .ObterValor(
                TFDQuery(QStringLiteral("select coalesce(max(cd_versao), 0) cd_versao from tb_versao_bd")))
            .AsInteger();
    if (maximo < codigoVersaoAtual) {
        AtualizarBD(maximo, gerenciadorBD);
    } else if (maximo == codigoVersaoAtual) {
        if (ReaplicarComErr(codigoVersaoAtual, gerenciadorBD))
            AtualizarBD(codigoVersaoAtual - 1, gerenciadorBD);
    } else {
        // Written by a newer program: left exactly as it is.
        if (oLog)
            oLog->GravarLog(TTipoLog::tlErro,
                            QStringLiteral("TBDVersao.VerificarVersaoBD => Banco de dados de versão mais "
                                           "nova que a do programa; nada foi alterado"),
                            {QString::number(maximo), QString::number(codigoVersaoAtual)});
        return;
    }
    CriarIndices(gerenciadorBD);
}

void TBDVersao::AtualizarBD(int codigoBancoAtual, TBDConexao& gerenciadorBD, int codigoVersaoFinal) {
    InicializarParaAtualizar(gerenciadorBD);
    for (const auto& versao : listaVersao) {
        const int codigo = versao->CodigoVersao();
        if (codigo <= codigoBancoAtual || codigo > codigoVersaoFinal)
            continue;
        // A failure of the bookkeeping itself propagates as it is.
        RegistrarInicioAtualizacao(codigo, gerenciadorBD);
        try {
            {
                TBDTransacao transacao(gerenciadorBD); // rolls back when Atualizar raises
                versao->Atualizar();
                transacao.Commit();
            }
            FinalizarAtualizacamSemErro(codigo, gerenciadorBD);
        } catch (const std::exception& E) {
            const QString texto = NomeClasseExcecao(E) + QStringLiteral(" => ") + MensagemExcecao(E);
            FinalizarAtualizacaoComErro(codigo, texto, gerenciadorBD);
            throw EBDError(QString::number(codigo) + QStringLiteral(" => ") + texto);
        }
    }
}

void TBDVersao::RegistrarInicioAtualizacao(int codigo, TBDConexao& gerenciadorBD) {
    if (codigo == 0)
        return;
    TFDQuery q(QStringLiteral(
        "insert into tb_versao_bd (cd_versao, cd_versao_app, dt_inicio_atualizacao, id_concluido, id_erro)"));
    q.Add(QStringLiteral("values (:cd_versao, :cd_versao_app, datetime('now'), 0, 0)"));
    q.Param(QStringLiteral("cd_versao"), codigo)
        .Param(QStringLiteral("cd_versao_app"), TAuxFuncs::ObterVersaoExe());
    gerenciadorBD.ExecutarSql(q);
}

void TBDVersao::FinalizarAtualizacamSemErro(int codigo, TBDConexao& gerenciadorBD) {
    if (codigo == 0)
        return;
    TFDQuery q(
        QStringLiteral("update tb_versao_bd set dt_fim_atualizacao = datetime('now'), id_concluido = 1"));
    q.Add(QStringLiteral("where cd_versao = :cd_versao"));
    q.Param(QStringLiteral("cd_versao"), codigo);
    gerenciadorBD.ExecutarSql(q);
}

void TBDVersao::FinalizarAtualizacaoComErro(int codigo, const QString& mensagem, TBDConexao& gerenciadorBD) {
    if (codigo == 0)
        return;
    TFDQuery q(
        QStringLiteral("update tb_versao_bd set dt_fim_atualizacao = datetime('now'), id_concluido = 1,"));
    q.Add(QStringLiteral("id_erro = 1, dc_mensagem_erro = :dc_mensagem_erro"));
    q.Add(QStringLiteral("where cd_versao = :cd_versao"));
    q.Param(QStringLiteral("dc_mensagem_erro"), mensagem).Param(QStringLiteral("cd_versao"), codigo);
    gerenciadorBD.ExecutarSql(q);

    TFDQuery log(QStringLiteral(
        "insert into tb_versao_erro_log (cd_versao, cd_versao_app, dt_erro, dc_mensagem_erro)"));
    log.Add(QStringLiteral("values (:cd_versao, :cd_versao_app, datetime('now'), :dc_mensagem_erro)"));
    log.Param(QStringLiteral("cd_versao"), codigo)
        .Param(QStringLiteral("cd_versao_app"), TAuxFuncs::ObterVersaoExe())
        .Param(QStringLiteral("dc_mensagem_erro"), mensagem);
    gerenciadorBD.ExecutarSql(log);
}

bool TBDVersao::ReaplicarComErr(int codigo, TBDConexao& gerenciadorBD) {
    TFDQuery q(QStringLiteral("select id_erro from tb_versao_bd where cd_versao = :cd_versao"));
    q.Param(QStringLiteral("cd_versao"), codigo);
    if (!gerenciadorBD.ObterValor(q).AsBoolean())
        return false;
    TFDQuery apagar(QStringLiteral("delete from tb_versao_bd where cd_versao = :cd_versao"));
    apagar.Param(QStringLiteral("cd_versao"), codigo);
    gerenciadorBD.ExecutarSql(apagar);
    return true;
}

void TBDVersao::CriarIndices(TBDConexao& gerenciadorBD) {
    struct Indice {
        const char* tabela;
        const char* comando;
    };
    // The next unplayed entry of a playlist is read on every draw.
    static const Indice indices[] = {
        {"tb_musica_playlist", "create index if not exists ix_musica_playlist_tocar on tb_musica_playlist "
                               "(cd_player, id_tocado, vl_ordem)"},
        {"tb_spot_playlist", "create index if not exists ix_spot_playlist_tocar on tb_spot_playlist "
                             "(cd_player, id_tocado, vl_ordem)"},
        // The music playlist's validation counts and its eligible set read these instead of the
        // wide catalogue rows.
        {"tb_musica", "create index if not exists ix_musica_disponivel on tb_musica (cd_player, id_status, "
                      "id_disponivel, cd_musica)"},
        {"tb_musica_coletanea", "create index if not exists ix_musica_coletanea_status on "
                                "tb_musica_coletanea (cd_player, cd_musica, cd_coletanea, id_status)"},
    };
    for (const Indice& i : indices) {
        TFDQuery existe(QStringLiteral(
            "select count(*) qt_reg from sqlite_master where type = 'table' and name = :nome"));
        existe.Param(QStringLiteral("nome"), QString::fromLatin1(i.tabela));
        if (gerenciadorBD.ObterValor(existe).AsInteger() > 0)
            gerenciadorBD.ExecutarSql(QString::fromLatin1(i.comando));
    }
}
