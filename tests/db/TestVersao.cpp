#include <csignal>

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>

#include "BancoTeste.h"
#include "TBDVersao.h"
#include "TAuxFuncs.h"
#include "TLogging.h"

namespace {

// A program folder whose database was built only up to one step, as an older program left it.
class BancoAntigo {
public:
    explicit BancoAntigo(int ateVersao) {
        TBancoTeste::ReiniciarEstadoCriptografia();
        bd = std::make_unique<TBDConexao>();
        TBDVersao().AtualizarBD(-1, *bd, ateVersao);
    }
    // As between two runs of the program (no connection may cross a fork).
    void Fechar() { bd.reset(); }
    void Reabrir() { bd = std::make_unique<TBDConexao>(); }
    ~BancoAntigo() {
        bd.reset();
        TBancoTeste::ReiniciarEstadoCriptografia();
    }
    TBDConexao& BD() { return *bd; }
    void Exec(const QString& sql) { bd->ExecutarSql(sql); }
    int Inteiro(const QString& sql) { return bd->ObterValor(TFDQuery(sql)).AsInteger(); }
    QString Texto(const QString& sql) { return bd->ObterValor(TFDQuery(sql)).AsString(); }
    bool TemTabela(const QString& nome) {
        return bd->ObterValor(
                     TFDQuery("select count(*) from sqlite_master where type = 'table' and name = :n")
                         .Param("n", nome))
                   .AsInteger() > 0;
    }
    bool TemColuna(const QString& tabela, const QString& coluna) {
        auto t = bd->ObterMMTable(TFDQuery(QStringLiteral("pragma table_info(%1)").arg(tabela)));
        for (const TBDLinha& l : *t)
            if (l["name"].AsString() == coluna)
                return true;
        return false;
    }
    QString Versoes() {
        return Texto("select group_concat(cd_versao || ':' || id_concluido || id_erro, ' ') from (select * "
                     "from tb_versao_bd order by cd_versao)");
    }
    // The message of the EBDError of one check, or "" when it passed.
    QString Verificar() {
        try {
            TBDConexao::ValidarBancoDados(*bd);
        } catch (const EBDError& E) {
            return E.Message();
        }
        return QString();
    }

private:
    TPastaPrograma pasta;
    std::unique_ptr<TBDConexao> bd;
};

QString Sequencia(int de, int ate) {
    QStringList l;
    for (int i = de; i <= ate; ++i)
        l << QStringLiteral("%1:10").arg(i);
    return l.join(' ');
}

} // namespace

TEST(Versao, BancoAntigoSobeAteAAtualMantendoAsLinhas) {
    BancoAntigo banco(4);
    TBDConexao& bd = banco.BD();
    TBancoTeste::InserirPlayer(bd, 12, "antigo", true);
    banco.Exec(
        "insert into tb_artista (cd_player, cd_artista, nm_artista, id_status) values (12, 1, 'Artista', 1)");
    banco.Exec("insert into tb_album (cd_player, cd_album, cd_artista, nm_album, id_status) values (12, 1, "
               "1, 'Álbum', 1)");
    banco.Exec("insert into tb_coletanea (cd_player, cd_coletanea, nm_coletanea, id_status) values (12, 12, "
               "'Col', 1)");
    for (int musica : {1234, 5})
        banco.Exec(QStringLiteral("insert into tb_musica (cd_player, cd_musica, cd_album, nm_musica, vl_ano, "
                                  "dc_hash, dc_link_download, id_status) "
                                  "values (12, %1, 1, 'Música', 1990, 'H', 'L', 1);"
                                  "insert into tb_musica_coletanea (cd_player, cd_musica, cd_coletanea, "
                                  "id_status) values (12, %1, 12, 1)")
                       .arg(musica));

    // Up to step 9, then spots and a spot playlist in the form step 9 gave it (with dt_tocar).
    TBDVersao().AtualizarBD(4, bd, 9);
    EXPECT_EQ(banco.Versoes(), Sequencia(1, 9));
    banco.Exec("insert into tb_tipo_agendamento_spot values (12, 1, 'Todos os dias', datetime('now'), 1)");
    banco.Exec("insert into tb_frequencia_spot values (12, 1, 'Intervalo de minutos', datetime('now'), 1)");
    banco.Exec(
        "insert into tb_agendamento_spot values (12, 3, 'Agenda', null, 1, 1, 15, 1, datetime('now'), 1)");
    banco.Exec("insert into tb_grupo_spot values (12, 4, 'Grupo', 7, 'Cliente', 3, datetime('now'), 1)");
    for (int spot = 1; spot <= 3; ++spot) {
        banco.Exec(QStringLiteral("insert into tb_spot values (12, %1, 4, 'Spot d''%1', 'H', 'L', "
                                  "'SPT\\%1.qbf', 0, 1, 10, datetime('now'), 1)")
                       .arg(spot));
        banco.Exec(QStringLiteral("insert into tb_spot_playlist (cd_player, cd_spot, cd_agendamento, "
                                  "vl_ordem, id_tocado, dt_tocar, dt_tocado) "
                                  "values (12, %1, 3, %1, %2, '2020-01-01 10:00:00', %3)")
                       .arg(spot)
                       .arg(spot == 1 ? 1 : 0)
                       .arg(spot == 1 ? "'2020-01-01 10:05:00'" : "null"));
    }

    EXPECT_EQ(banco.Verificar(), "");
    EXPECT_EQ(banco.Versoes(), Sequencia(1, TBDVersao::codigoVersaoAtual));
    EXPECT_EQ(banco.Inteiro("select count(*) from tb_spot_playlist"), 3);
    EXPECT_EQ(banco.Texto("select group_concat(cd_spot || '/' || vl_ordem || '/' || id_tocado || '/' || "
                          "coalesce(dt_tocado, '-'), ' ') "
                          "from (select * from tb_spot_playlist order by cd_spot)"),
              "1/1/1/2020-01-01 10:05:00 2/2/0/- 3/3/0/-");
    EXPECT_FALSE(banco.TemColuna("tb_spot_playlist", "dt_tocar"));
    EXPECT_FALSE(banco.TemTabela("sqlitestudio_temp_table"));
    // Step 5's relative names and step 11's counters on rows that existed then.
    EXPECT_EQ(banco.Texto("select nm_arquivo_relativo from tb_musica_coletanea where cd_musica = 1234"),
              "COL00000012\\0000001234.qbf");
    EXPECT_EQ(banco.Texto("select nm_arquivo_relativo from tb_musica_coletanea where cd_musica = 5"),
              "COL00000012\\0000000005.qbf");
    EXPECT_EQ(banco.Inteiro("select count(*) from tb_musica_coletanea where qt_tocada = 0"), 2);
    EXPECT_EQ(banco.Inteiro("select count(*) from tb_spot where qt_tocada = 0"), 3);
    // Columns added later take their defaults on old rows.
    EXPECT_EQ(banco.Texto("select id_segunda || id_domingo || vl_ordenacao || id_aplicar_horabase from "
                          "tb_agendamento_spot"),
              "1100");
    EXPECT_EQ(banco.Texto("select id_bloqueado || id_verbose || id_usar_https from tb_player"), "000");
    // The cascades survive the rebuild of step 10.
    banco.Exec("delete from tb_spot where cd_spot = 2");
    EXPECT_EQ(banco.Inteiro("select count(*) from tb_spot_playlist"), 2);

    // At the current version without errors nothing runs again.
    const QString antes =
        banco.Texto("select group_concat(dt_inicio_atualizacao || dt_fim_atualizacao) from tb_versao_bd");
    EXPECT_EQ(banco.Verificar(), "");
    EXPECT_EQ(
        banco.Texto("select group_concat(dt_inicio_atualizacao || dt_fim_atualizacao) from tb_versao_bd"),
        antes);
}

TEST(Versao, PassoQueFalhaNoTerceiroComandoNaoAplicaNadaEOProximoInicioSegue) {
    BancoAntigo banco(19);
    // Makes step 20's third statement fail.
    banco.Exec("create table tb_lote_atividade_sincronizaca (outra int)");

    const QString erro = banco.Verificar();
    EXPECT_TRUE(erro.startsWith(
        "20 => ESQLiteNativeException => table tb_lote_atividade_sincronizaca already exists"))
        << erro.toStdString();
    EXPECT_TRUE(erro.endsWith("Verificar o diretório Logs para obter o log detalhado"));
    EXPECT_FALSE(banco.TemTabela("tb_lote_musica_tocada"));
    EXPECT_FALSE(banco.TemTabela("tb_lote_spot_tocado"));
    EXPECT_EQ(banco.Versoes(), Sequencia(1, 19) + " 20:11");
    EXPECT_TRUE(
        banco.Texto("select dc_mensagem_erro from tb_versao_bd where cd_versao = 20")
            .startsWith("ESQLiteNativeException => table tb_lote_atividade_sincronizaca already exists"));
    EXPECT_EQ(banco.Texto("select group_concat(cd_versao || ' ' || cd_versao_app) from tb_versao_erro_log"),
              "20 " + TAuxFuncs::ObterVersaoExe());
    EXPECT_EQ(banco.Texto("select dc_mensagem_erro from tb_versao_erro_log"),
              banco.Texto("select dc_mensagem_erro from tb_versao_bd where cd_versao = 20"));

    // The next start goes on above the failed step and does not retry it.
    EXPECT_EQ(banco.Verificar(), "");
    EXPECT_EQ(banco.Versoes(), Sequencia(1, 19) + " 20:11 " + Sequencia(21, TBDVersao::codigoVersaoAtual));
    EXPECT_FALSE(banco.TemTabela("tb_lote_musica_tocada"));
    EXPECT_TRUE(banco.TemColuna("tb_player", "id_usar_https"));
    EXPECT_EQ(banco.Inteiro("select count(*) from tb_versao_erro_log"), 1);
}

TEST(Versao, UltimoPassoFalhoRodaDeNovoNoProximoInicio) {
    {
        BancoAntigo banco(25);
        banco.Exec("alter table tb_player add column id_registro_servico bit"); // the last step's last column
        EXPECT_TRUE(banco.Verificar().startsWith(
            "26 => ESQLiteNativeException => duplicate column name: id_registro_servico"));
        EXPECT_FALSE(banco.TemColuna("tb_download_sinc", "dt_desistencia"));
        EXPECT_EQ(banco.Versoes(), Sequencia(1, 25) + " 26:11");
        // Runs again (and fails again here: the obstacle stays).
        EXPECT_TRUE(banco.Verificar().startsWith("26 => "));
        EXPECT_EQ(banco.Inteiro("select count(*) from tb_versao_erro_log where cd_versao = 26"), 2);
        EXPECT_EQ(banco.Inteiro("select count(*) from tb_versao_bd where cd_versao = 26"), 1);
    }
    {
        // A last step that failed for a passing reason succeeds when it runs again.
        BancoAntigo banco(25);
        banco.Exec("insert into tb_versao_bd values (26, '0.9.0.0', datetime('now'), datetime('now'), 1, 1, "
                   "'Exception => disco cheio')");
        EXPECT_EQ(banco.Verificar(), "");
        EXPECT_EQ(banco.Versoes(), Sequencia(1, TBDVersao::codigoVersaoAtual));
        EXPECT_TRUE(banco.TemColuna("tb_download_sinc", "dt_desistencia"));
    }
}

// A step that failed and is no longer the last is not run again: the next start goes on above it.
TEST(Versao, PassoDoMeioFalhoNaoRodaDeNovo) {
    BancoAntigo banco(24);
    banco.Exec("create table tb_arquivo_conferido (outra int)"); // step 25's table, already there
    EXPECT_TRUE(banco.Verificar().startsWith(
        "25 => ESQLiteNativeException => table tb_arquivo_conferido already exists"));
    EXPECT_FALSE(banco.TemColuna("tb_arquivo_conferido", "dc_hash"));
    EXPECT_EQ(banco.Versoes(), Sequencia(1, 24) + " 25:11");
    EXPECT_EQ(banco.Verificar(), "");
    EXPECT_EQ(banco.Versoes(), Sequencia(1, 24) + " 25:11 " + Sequencia(26, TBDVersao::codigoVersaoAtual));
    EXPECT_TRUE(banco.TemColuna("tb_download_sinc", "dt_desistencia"));
}

TEST(Versao, PassoInterrompidoSemConclusaoEhRefeito) {
    BancoAntigo banco(23);
    // A process killed during step 24: its row started, its transaction rolled back.
    banco.Exec("insert into tb_versao_bd (cd_versao, cd_versao_app, dt_inicio_atualizacao, id_concluido, "
               "id_erro) values (24, '1', datetime('now'), 0, 0)");
    EXPECT_EQ(banco.Verificar(), "");
    EXPECT_EQ(banco.Versoes(), Sequencia(1, TBDVersao::codigoVersaoAtual));
    EXPECT_TRUE(banco.TemColuna("tb_player", "id_log_arquivo"));
}

// A step whose row was left unconcluded by the older scheme (row, work and "finished" committed
// apart): whether the work went in is read from the schema, so both kills are survived.
TEST(Versao, LinhaNaoConcluidaDoEsquemaAntigoComOuSemOTrabalho) {
    for (int passo : {1, 10, 11, 14, 20, 24}) {
        SCOPED_TRACE(passo);
        {
            // Killed after the step's commit: the work is there, only its "finished" is missing.
            BancoAntigo banco(passo);
            banco.Exec(QStringLiteral("update tb_versao_bd set id_concluido = 0, dt_fim_atualizacao = null "
                                      "where cd_versao = %1")
                           .arg(passo));
            EXPECT_EQ(banco.Verificar(), "");
            EXPECT_EQ(banco.Versoes(), Sequencia(1, TBDVersao::codigoVersaoAtual));
            EXPECT_EQ(banco.Inteiro("select count(*) from tb_versao_erro_log"), 0);
        }
        if (passo == 14)
            continue; // a step without statements is the same either way
        {
            // Killed before it: the row alone.
            BancoAntigo banco(passo - 1);
            banco.Exec(
                QStringLiteral("insert into tb_versao_bd (cd_versao, cd_versao_app, dt_inicio_atualizacao, "
                               "id_concluido, id_erro) values (%1, '1', datetime('now'), 0, 0)")
                    .arg(passo));
            EXPECT_EQ(banco.Verificar(), "");
            EXPECT_EQ(banco.Versoes(), Sequencia(1, TBDVersao::codigoVersaoAtual));
            EXPECT_EQ(banco.Inteiro("select count(*) from tb_versao_erro_log"), 0);
        }
    }
}

TEST(Versao, EsquemaDizSeCadaPassoFoiAplicado) {
    BancoAntigo banco(0);
    TBDVersao versao;
    for (int passo = 1; passo <= TBDVersao::codigoVersaoAtual; ++passo) {
        SCOPED_TRACE(passo);
        const bool semComandos = passo == 14;
        EXPECT_EQ(versao.PassoAplicado(passo, banco.BD()),
                  semComandos ? TBDVersao::TPresenca::tpAplicado : TBDVersao::TPresenca::tpNaoAplicado);
        versao.AtualizarBD(passo - 1, banco.BD(), passo);
        EXPECT_EQ(versao.PassoAplicado(passo, banco.BD()), TBDVersao::TPresenca::tpAplicado);
        EXPECT_EQ(TBDVersao::LerEsquema(banco.BD()), versao.EsquemaAte(passo, banco.BD()));
    }
    // A schema that is neither (half of step 24 by hand) is not taken for applied.
    BancoAntigo outro(23);
    outro.Exec("alter table tb_player add column id_verbose bit not null default 0");
    EXPECT_EQ(versao.PassoAplicado(24, outro.BD()), TBDVersao::TPresenca::tpIndefinido);
}

// The seam between a step's work and its bookkeeping.
class TVersaoComFalha : public TBDVersao {
public:
    TVersaoComFalha(int passo, std::function<void()> f) : passoAlvo(passo), acao(std::move(f)) {}

protected:
    void AntesDeConcluirPasso(int codigo) override {
        if (codigo == passoAlvo)
            acao();
    }

private:
    int passoAlvo;
    std::function<void()> acao;
};

TEST(Versao, FalhaEntreOTrabalhoEORegistroDesfazOPasso) {
    BancoAntigo banco(20);
    const TBDVersao::TEsquema antes = TBDVersao::LerEsquema(banco.BD());
    TVersaoComFalha versao(22, [] { throw Exception("falha entre o trabalho e o registro"); });
    try {
        versao.VerificarVersaoBD(banco.BD());
        FAIL() << "no error";
    } catch (const EBDError& E) {
        EXPECT_TRUE(E.Message().startsWith("22 => Exception => falha entre o trabalho e o registro"));
    }
    // Step 21 is in; step 22 left nothing of its work, and its row says it failed.
    EXPECT_EQ(banco.Versoes(), Sequencia(1, 21) + " 22:11");
    EXPECT_TRUE(banco.TemColuna("tb_agendamento_spot", "hr_base"));
    EXPECT_FALSE(banco.TemColuna("tb_agendamento_spot", "vl_ordenacao"));
    EXPECT_NE(TBDVersao::LerEsquema(banco.BD()), antes);
    EXPECT_EQ(banco.Inteiro("select count(*) from tb_versao_erro_log where cd_versao = 22"), 1);
}

TEST(Versao, MortoEntreOTrabalhoEORegistroOProximoInicioSegue) {
    GTEST_FLAG_SET(death_test_style, "fast"); // the child works on this test's folder
    for (int passo : {1, 10, 11, 24}) {
        SCOPED_TRACE(passo);
        BancoAntigo banco(0);
        banco.Fechar();
        EXPECT_EXIT(
            {
                TBDConexao bd;
                TVersaoComFalha(passo, [] { std::raise(SIGKILL); }).VerificarVersaoBD(bd);
            },
            ::testing::KilledBySignal(SIGKILL), "");
        banco.Reabrir();
        // Before the step: the steps below it, nothing of it.
        EXPECT_EQ(banco.Versoes(), passo > 1 ? Sequencia(1, passo - 1) : QString());
        EXPECT_EQ(TBDVersao::LerEsquema(banco.BD()), TBDVersao().EsquemaAte(passo - 1, banco.BD()));
        EXPECT_EQ(banco.Texto("pragma integrity_check"), "ok");
        // And the next start goes on to the end.
        EXPECT_EQ(banco.Verificar(), "");
        EXPECT_EQ(banco.Versoes(), Sequencia(1, TBDVersao::codigoVersaoAtual));
    }
}

TEST(Versao, BancoDeVersaoMaisNovaFicaIntocado) {
    QString arquivo;
    TPastaPrograma pasta;
    {
        TBancoTeste banco(1, false);
        banco.BD().ExecutarSql(
            "insert into tb_versao_bd values (30, '9.0.0.0', datetime('now'), datetime('now'), 1, 0, null)");
        arquivo = banco.ArquivoBD();
        QFile::copy(arquivo, pasta.Arquivo("copia.db"));
    }
    // The fixture's folder is gone; work on the copy in a folder of our own.
    QDir().mkpath(pasta.Arquivo("Data"));
    QFile::copy(pasta.Arquivo("copia.db"), TBDConexao::CaminhoArquivoBD());
    const QByteArray antes = TPastaPrograma::LerArquivo(TBDConexao::CaminhoArquivoBD());
    {
        TBancoTeste::ReiniciarEstadoCriptografia();
        TBDConexao bd;
        EXPECT_NO_THROW(TBDConexao::ValidarBancoDados(bd));
        EXPECT_EQ(bd.ObterValor(TFDQuery("select max(cd_versao) from tb_versao_bd")).AsInteger(), 30);
    }
    EXPECT_EQ(TPastaPrograma::LerArquivo(TBDConexao::CaminhoArquivoBD()), antes);
    bool registrado = false;
    for (const TLogIndividual& e : oLog->CopiaMemoria())
        registrado |= e.TipoLog() == TTipoLog::tlErro && e.Mensagem().contains("versão mais nova") &&
                      e.Mensagem().contains(QStringLiteral("30;%1;").arg(TBDVersao::codigoVersaoAtual));
    EXPECT_TRUE(registrado);
    TBancoTeste::ReiniciarEstadoCriptografia();
}
