/*
 * Tests the program's SQLite connection layer against a real database file under a test folder:
 * encryption and its conversion between starts, the schema reached by the version upgrades,
 * retries and their log entries, masking of secret parameters, parameter checks, text round trips,
 * batched inserts, nested transactions, backups and damaged files. Most tests get a ready database
 * from TBancoTeste. Many also look at the file from outside with the bruto helpers, which open it
 * through the SQLite library with the test key. Tests that simulate a new start call
 * TBancoTeste::ReiniciarEstadoCriptografia first, because a connection checks or converts the
 * file's encryption only when that state is fresh. Tests that pin the clock with TRelogio::Definir
 * release it with TRelogio::Liberar.
 */
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include "BancoTeste.h"
#include "Constantes.h"
#include "TBDVersao.h"
#include "EsquemaEsperado.h"
#include "SQLiteBruto.h"
#include "TChaveBD.h"
#include "TLogging.h"
#include "TParametros.h"
#include "TParametrosBD.h"
#include "TRelogio.h"

namespace {

// Texts that break statements built by pasting, and letters outside ASCII.
const QStringList constTextosDificeis = {
    QStringLiteral("d'Ávila e O'Brien"),
    QStringLiteral("O \"Grande\" Show"),
    QStringLiteral("'); drop table tb_player; --"),
    QStringLiteral("Coração, ação, naïve, Ñandú, 日本語, ü"),
    QStringLiteral("barra \\ invertida e :parametro falso"),
    QStringLiteral("linha 1\nlinha 2\ttab"),
    QString(),
};

bool ContemTexto(const QByteArray& bruto, const QString& texto) {
    // Reinterprets the QChar buffer as bytes, two per code unit, without converting.
    const QByteArray utf16(reinterpret_cast<const char*>(texto.utf16()), texto.size() * 2);
    return bruto.contains(texto.toUtf8()) || bruto.contains(utf16);
}

// Joins every file in the program's log folder into one text, so a test can search it no matter
// which file an entry landed in.
QString LogEmDisco() {
    QString tudo;
    for (const QFileInfo& fi : QDir(constPastaExe() + constNomePastaLogs).entryInfoList(QDir::Files))
        tudo += QString::fromUtf8(TPastaPrograma::LerArquivo(fi.filePath()));
    return tudo;
}

// Searches the in-memory log copy, which holds entries that may not have been written to disk yet.
bool LogEmMemoriaContem(const QString& trecho) {
    for (const TLogIndividual& e : oLog->CopiaMemoria())
        if (e.Mensagem().contains(trecho))
            return true;
    return false;
}

// Adds artist 1, album 1 and one song for the player, binding the name as a parameter so quotes
// and non-ASCII letters need no escaping. The artist and album use "insert or ignore", so the
// helper can run again for the same player. The song insert is plain, so repeating a song number
// for a player breaks tb_musica's primary key.
void InserirCatalogo(TBDConexao& bd, int player, int musica, const QString& nome) {
    for (const char* sql : {"insert or ignore into tb_artista (cd_player, cd_artista, nm_artista, id_status) "
                            "values (:p, 1, 'Artista', 1)",
                            "insert or ignore into tb_album (cd_player, cd_album, cd_artista, nm_album, "
                            "id_status) values (:p, 1, 1, 'Álbum', 1)"})
        bd.ExecutarSql(TFDQuery(QString::fromUtf8(sql)).Param("p", player));
    // The statement is built from two TFDQuery pieces to exercise Add, which appends text to the
    // query.
    TFDQuery q("insert into tb_musica (cd_player, cd_musica, cd_album, nm_musica, vl_ano, dc_hash, "
               "dc_link_download, id_status)");
    q.Add("values (:p, :m, 1, :nome, 1999, 'ABC', 'link', 1)");
    bd.ExecutarSql(q.Param("p", player).Param("m", musica).Param("nome", nome));
}

// The catalogue as text, in the form of the expected schema.
QString DescreverEsquema(TBDConexao& bd) {
    // The leading newline matches the newline that opens the raw string literal of the expected
    // schema.
    QString r = QStringLiteral("\n");
    // In LIKE, underscore matches any character, so it is escaped; this leaves out SQLite's own
    // tables such as sqlite_sequence but keeps every tb_ table.
    auto tabelas = bd.ObterMMTable(TFDQuery("select name, sql from sqlite_master where type = 'table' and "
                                            "name not like 'sqlite\\_%' escape '\\' order by name"));
    for (const TBDLinha& t : *tabelas) {
        const QString nome = t["name"].AsString();
        // SQLite reports no autoincrement flag per column, so the table's create text is searched
        // for the keyword instead.
        const bool autoinc =
            t["sql"].AsString().contains(QStringLiteral("autoincrement"), Qt::CaseInsensitive);
        auto colunas = bd.ObterMMTable(TFDQuery(QStringLiteral("pragma table_info(%1)").arg(nome)));
        QMap<int, QString> pk;
        QString linhas;
        for (const TBDLinha& c : *colunas) {
            // Types are lower-cased and stripped of spaces, so a declaration such as NUMERIC(4, 0)
            // becomes numeric(4,0).
            QString l = QStringLiteral("  ") + c["name"].AsString() + QLatin1Char(' ') +
                        c["type"].AsString().remove(QLatin1Char(' ')).toLower();
            if (c["notnull"].AsInteger())
                l += QStringLiteral(" NN");
            if (!c["dflt_value"].IsNull())
                l += QStringLiteral(" default ") + c["dflt_value"].AsString();
            // The pk field is the column's 1-based place in the primary key and 0 outside it.
            // Keying the map on it lists pk(cd_player,cd_agendamento) in key order, not column
            // order.
            if (c["pk"].AsInteger() > 0) {
                pk.insert(c["pk"].AsInteger(), c["name"].AsString());
                // Every key column of a table whose SQL says autoincrement is marked AI. For the
                // tables that use it, the key is one integer column.
                if (autoinc)
                    l += QStringLiteral(" AI");
            }
            linhas += l + QLatin1Char('\n');
        }
        // A table without a primary key, such as tb_confirmando_email, yields an empty list and
        // prints pk().
        r += nome + QStringLiteral(" pk(") + QStringList(pk.values()).join(QLatin1Char(',')) +
             QStringLiteral(")\n") + linhas;
        auto fks = bd.ObterMMTable(TFDQuery(QStringLiteral("pragma foreign_key_list(%1)").arg(nome)));
        // A composite foreign key comes back as one row per column sharing an id. Grouping by id
        // rebuilds (cd_player,cd_agendamento) -> table (cd_player,cd_agendamento) as one line.
        QMap<int, QPair<QString, QPair<QStringList, QStringList>>> porId;
        for (const TBDLinha& f : *fks) {
            auto& e = porId[f["id"].AsInteger()];
            e.first = f["table"].AsString();
            e.second.first << f["from"].AsString();
            e.second.second << f["to"].AsString();
            // Every foreign key must cascade on delete; a mismatch is reported with the table name
            // and does not stop the description.
            EXPECT_EQ(f["on_delete"].AsString(), "CASCADE") << nome.toStdString();
        }
        QStringList linhasFk;
        for (const auto& e : porId)
            linhasFk << QStringLiteral("  fk (%1) -> %2 (%3)")
                            .arg(e.second.first.join(QLatin1Char(',')), e.first,
                                 e.second.second.join(QLatin1Char(',')));
        linhasFk.sort();
        for (const QString& l : linhasFk)
            r += l + QLatin1Char('\n');
    }
    return r;
}

} // namespace

// A fresh database for player 7 must end encrypted, UTF-16le, with one finished version row per
// upgrade step and an empty upgrade error log.
TEST(Conexao, PastaNovaTerminaCifradaNaVersaoAtual) {
    TBancoTeste banco(7);
    TBDConexao& bd = banco.BD();
    EXPECT_TRUE(bd.Criptografado());
    EXPECT_FALSE(bruto::CabecalhoPlano(banco.ArquivoBD()));
    EXPECT_EQ(bd.ObterValor(TFDQuery("pragma encoding")).AsString(), "UTF-16le");

    auto versoes = bd.ObterMMTable(TFDQuery(
        "select cd_versao, id_concluido, id_erro, dt_fim_atualizacao from tb_versao_bd order by cd_versao"));
    // Versions are numbered from 1 with no gaps. With codigoVersaoAtual at N there are N rows, and
    // row i holds version i + 1.
    ASSERT_EQ(versoes->RecordCount(), TBDVersao::codigoVersaoAtual);
    for (int i = 0; i < TBDVersao::codigoVersaoAtual; ++i) {
        EXPECT_EQ(versoes->Valor(i, "cd_versao").AsInteger(), i + 1);
        EXPECT_EQ(versoes->Valor(i, "id_concluido").AsInteger(), 1);
        EXPECT_EQ(versoes->Valor(i, "id_erro").AsInteger(), 0);
        EXPECT_TRUE(versoes->Valor(i, "dt_fim_atualizacao").AsDateTime().isValid());
    }
    EXPECT_EQ(bd.ObterValor(TFDQuery("select count(*) from tb_versao_erro_log")).AsInteger(), 0);

    // Nothing that is stored can be read from the raw file.
    const QString nome = QStringLiteral("Canção Secreta Zyxwvut");
    InserirCatalogo(bd, 7, 1, nome);
    // The connection is closed before the raw bytes are read, so everything written is in the
    // file.
    banco.FecharConexao();
    const QByteArray arquivo = TPastaPrograma::LerArquivo(banco.ArquivoBD());
    // A file larger than one 4096-byte page holds real content, so the absence checks below are
    // not passing on an empty file.
    EXPECT_GT(arquivo.size(), 4096);
    EXPECT_FALSE(ContemTexto(arquivo, nome));
    EXPECT_FALSE(ContemTexto(arquivo, QStringLiteral("tb_musica")));
    // The same file read with the key and the 4096-byte cipher page gives the name back, which
    // shows the text is stored encrypted rather than missing.
    EXPECT_EQ(bruto::Consultar(banco.ArquivoBD(), true, "select nm_musica from tb_musica"), nome);
}

TEST(Conexao, EsquemaCompletoNaOrdemDasColunas) {
    // The expected schema is the one every database reaches, so one full upgrade path is enough.
    TBancoTeste banco(1, false);
    EXPECT_EQ(DescreverEsquema(banco.BD()), QString::fromUtf8(constEsquemaEsperado));
    // No table left behind by an external editing tool may survive the upgrades.
    EXPECT_EQ(
        banco.BD()
            .ObterValor(TFDQuery("select count(*) from sqlite_master where name = 'sqlitestudio_temp_table'"))
            .AsInteger(),
        0);
}

TEST(Conexao, DebugDecifraProximaPartidaCifraDeNovo) {
    TBancoTeste banco(3);
    InserirCatalogo(banco.BD(), 3, 10, QStringLiteral("Música de Teste"));
    banco.FecharConexao();

    // One start of the program: whether it runs in debug mode, and whether the file must be
    // encrypted afterwards.
    struct Partida {
        bool debug;
        bool cifradoDepois;
    };
    // Two debug starts, then a normal one. The first decrypts; the second finds the file already
    // plain and leaves it; the third encrypts it again. Data, seed rows and UTF-16le encoding must
    // survive each conversion.
    for (const Partida p : {Partida{true, false}, Partida{true, false}, Partida{false, true}}) {
        // Without this reset, the connection would act as a later connection of the same start and
        // would not convert.
        TBancoTeste::ReiniciarEstadoCriptografia();
        oParametros->SetDebug(p.debug);
        TBDConexao bd;
        EXPECT_EQ(bd.Criptografado(), p.cifradoDepois);
        EXPECT_EQ(bruto::CabecalhoPlano(banco.ArquivoBD()), !p.cifradoDepois);
        EXPECT_EQ(bd.ObterValor(TFDQuery("select nm_musica from tb_musica where cd_musica = 10")).AsString(),
                  "Música de Teste");
        EXPECT_EQ(bd.ObterValor(TFDQuery("select count(*) from tb_tipo_atividade")).AsInteger(), 24);
        EXPECT_EQ(bd.ObterValor(TFDQuery("pragma encoding")).AsString(), "UTF-16le");
    }
    // The working copy used during conversion must not remain after a successful one.
    EXPECT_FALSE(QFile::exists(banco.ArquivoBD() + "-conversao"));
}

// A connection opened after the first one of a start reuses that start's result. Debug mode is
// switched on here only to show that the second connection neither decrypts nor logs a new check.
TEST(Conexao, SegundaConexaoNaoVerificaNemConverte) {
    TBancoTeste banco(3);
    TLogLigado log(false, true);
    // Only log entries written after this point are counted, so the first connection's own check
    // does not count.
    const int antes = oLog->QuantidadeMemoria();
    oParametros->SetDebug(true); // would decrypt, if this connection checked the file
    auto segunda = banco.NovaConexao();
    EXPECT_TRUE(segunda->Criptografado());
    EXPECT_FALSE(bruto::CabecalhoPlano(banco.ArquivoBD()));
    int verificacoes = 0;
    const auto memoria = oLog->CopiaMemoria();
    for (int i = antes; i < memoria.size(); ++i)
        if (memoria[i].Mensagem().startsWith("Status atual da criptografia do banco"))
            ++verificacoes;
    EXPECT_EQ(verificacoes, 0);
    // The status line the first connection left for this start is still in the in-memory log.
    EXPECT_TRUE(LogEmMemoriaContem("Status novo da criptografia do banco [criptografada;-1;]"));
    // Both connections see each other's writes.
    InserirCatalogo(*segunda, 3, 20, "Pela Segunda");
    EXPECT_EQ(
        banco.BD().ObterValor(TFDQuery("select nm_musica from tb_musica where cd_musica = 20")).AsString(),
        "Pela Segunda");
}

// The derivation is the library's: PBKDF2-HMAC-SHA1 of the password over the file's salt.
TEST(Conexao, ChaveDerivadaComoPBKDF2DaSenha) {
    // Three salts: an all-zero one, a fixed pattern and a freshly drawn one. The library's result
    // must match an independent OpenSSL computation for each.
    for (const QByteArray& sal :
         {QByteArray(16, '\0'), QByteArray::fromHex("00112233445566778899aabbccddeeff"),
          bdsqlite::SalNovo()}) {
        // 16 bytes of key for AES-128, from 64000 PBKDF2 rounds over the 16-byte salt.
        unsigned char chave[16];
        ASSERT_EQ(PKCS5_PBKDF2_HMAC_SHA1(bruto::constSenha, int(std::strlen(bruto::constSenha)),
                                         reinterpret_cast<const unsigned char*>(sal.constData()), 16, 64000,
                                         16, chave),
                  1);
        // The raw key form is x'…' holding the 32 hex digits of the key followed by the 32 hex
        // digits of the salt, so the library skips its own derivation.
        EXPECT_EQ(bdsqlite::ChaveBruta(sal),
                  "x'" + QByteArray(reinterpret_cast<const char*>(chave), 16).toHex() + sal.toHex() + "'");
    }
}

// The key is derived from the password once per start, whatever the file's form (a new file,
// an encrypted one, one of the old 1 KiB pages, a plain one to encrypt, an encrypted one to
// decrypt in debug mode); later connections, on this thread or another, derive nothing.
TEST(Conexao, UmaDerivacaoDaChavePorPartida) {
    // Returns a preparer that opens the program's own connection in the given mode and leaves a
    // marker row. In debug mode this writes a plain file; otherwise it writes an encrypted one.
    const auto criar = [](bool debug) {
        return [debug](const QString&) {
            oParametros->SetDebug(debug);
            TBDConexao bd;
            bd.ExecutarSql("create table tb_marca (x text)");
            bd.ExecutarSql("insert into tb_marca values ('ok')");
        };
    };
    // Writes the file directly through the library with 1024-byte cipher pages instead of 4096,
    // which the connection must still open.
    const auto criarPaginasAntigas = [](const QString& arquivo) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(arquivo).constData(), &db), SQLITE_OK);
        sqlite3_key(db, bruto::constSenha, int(std::strlen(bruto::constSenha)));
        ASSERT_EQ(sqlite3_exec(db,
                               "PRAGMA cipher = 'aes-128-cbc'; PRAGMA cipher_page_size = 1024; "
                               "create table tb_marca (x text); insert into tb_marca values ('ok')",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    };
    struct Caso {
        const char* nome;
        std::function<void(const QString&)> preparar; // null: no file
        bool debug;
    };
    // The first case starts without a database file; the others start from an encrypted file, a
    // file of old 1 KiB pages, a plain file, or an encrypted file opened in debug mode.
    const std::vector<Caso> casos = {
        {"sem arquivo", nullptr, false},
        {"cifrado", criar(false), false},
        {"cifrado em paginas de 1 KiB", criarPaginasAntigas, false},
        {"plano, de uma partida em debug", criar(true), false},
        {"cifrado, partida em debug", criar(false), true},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        // Each case gets its own program folder, so files from one case never reach the next.
        TPastaPrograma pasta;
        TBancoTeste::ReiniciarEstadoCriptografia();
        QDir().mkpath(pasta.Arquivo("Data"));
        const QString arquivo = TBDConexao::CaminhoArquivoBD();
        if (caso.preparar)
            caso.preparar(arquivo);
        // A new process: nothing verified, no key known.
        TBancoTeste::ReiniciarEstadoCriptografia();
        // Dropping cached keys and resetting the encryption state makes the next connection behave
        // like the first one of a new process.
        bdsqlite::EsquecerChaves();
        oParametros->SetDebug(caso.debug);
        // The derivation counter is global, so only the difference from this reading is checked.
        const int antes = bdsqlite::QuantidadeDerivacoes();
        const auto conferir = [&](TBDConexao& bd) {
            // After the first connection, a debug start has a plain file and any other start has
            // an encrypted one. The marker row must be readable whenever a file existed before.
            EXPECT_EQ(bd.Criptografado(), !caso.debug);
            if (caso.preparar) {
                EXPECT_EQ(bd.ObterValor(TFDQuery("select x from tb_marca")).AsString(), "ok");
            }
        };
        TBDConexao primeira;
        conferir(primeira);
        TBDConexao segunda;
        conferir(segunda);
        // The third connection is opened on another thread to show the derived key is shared
        // across threads, not kept per thread.
        std::thread([&] {
            TBDConexao outraThread;
            conferir(outraThread);
        }).join();
        // Three connections, exactly one derivation.
        EXPECT_EQ(bdsqlite::QuantidadeDerivacoes() - antes, 1);
        EXPECT_EQ(bruto::CabecalhoPlano(arquivo), caso.debug);
    }
    // Leaves the state reset so later tests start as a new process.
    TBancoTeste::ReiniciarEstadoCriptografia();
}

TEST(Conexao, FalhaUmaVezExecutaDuasVezesEVaiAoArquivoDeLog) {
    TBancoTeste banco(1, false);
    TLogLigado log(false, false);
    int chamadas = 0;
    // The registered SQL function throws on its first call and returns 42 afterwards, simulating a
    // failure that clears on retry.
    banco.BD().RegistrarFuncao("falhar_uma_vez", 0, [&](const std::vector<TBDValor>&) -> TBDValor {
        if (++chamadas == 1)
            throw Exception("falha passageira de teste");
        return 42;
    });
    // The statement still reports one changed row: the layer retried after the first failure.
    EXPECT_EQ(banco.BD().ExecutarSql("update tb_player set cd_status_cadastro = falhar_uma_vez()"), 1);
    EXPECT_EQ(chamadas, 2);
    EXPECT_EQ(banco.BD().ObterValor(TFDQuery("select cd_status_cadastro from tb_player")).AsInteger(), 42);
    // The passing failure is written to the log file with its message and the statement text, even
    // though the caller saw success.
    const QString arquivo = LogEmDisco();
    EXPECT_TRUE(arquivo.contains("ESQLiteNativeException => falha passageira de teste"))
        << arquivo.toStdString();
    EXPECT_TRUE(arquivo.contains("update tb_player set cd_status_cadastro = falhar_uma_vez()"));
}

TEST(Conexao, RestricaoVioladaFalhaTresVezesEChegaComDica) {
    TBancoTeste banco(1, false);
    // Player 1 already exists in the test database, so inserting cd_player 1 again breaks the
    // primary key on every try.
    TFDQuery q("insert into tb_player (cd_player, cd_usuario, nm_usuario, dc_email, id_tem_ramo_atividade,");
    q.Add("id_tem_grupo_economico, cd_status_cadastro) values (:cd_player, 1, :nome, 'x', 0, 0, 1)");
    q.Param("cd_player", 1).Param("nome", "duplicado d'ele");
    try {
        banco.BD().ExecutarSql(q);
        FAIL() << "a chave duplicada passou";
    } catch (const ESQLiteNativeException& E) {
        // The extended SQLite code is kept in the exception, not only the generic constraint code.
        EXPECT_EQ(E.Codigo(), SQLITE_CONSTRAINT_PRIMARYKEY);
        EXPECT_TRUE(E.Message().endsWith("\r\nVerificar o diretório Logs para obter o log detalhado"));
        // The hint pointing to the Logs folder is appended once, even though the statement was
        // tried three times.
        EXPECT_EQ(E.Message().count("Verificar o diretório Logs"), 1);
    }
    const QString arquivo = LogEmDisco();
    // Each of the three tries is logged. Parameters are numbered by order of appearance, so
    // :cd_player is param 0 and :nome is param 1.
    EXPECT_EQ(arquivo.count("ESQLiteNativeException => UNIQUE constraint failed: tb_player.cd_player"), 3);
    EXPECT_TRUE(arquivo.contains("param 1 => duplicado d'ele"));
}

TEST(Conexao, FalhaQueSeRepeteEhEscritaUmaVezPorMinutoComAContagem) {
    TBancoTeste banco(1, false);
    TLogLigado log(true, false);
    // The clock is pinned so the one-minute window for repeated failures is under the test's
    // control.
    TRelogio::Definir(QDateTime(QDate(2024, 9, 2), QTime(10, 0)));
    // Omits the NOT NULL columns, so every try fails the same way.
    const TFDQuery q("insert into tb_player (cd_player) values (1)");
    // Entries of the file that name the failure (an entry may be there twice: at once and again
    // when the memory list is written after a database error).
    const auto entradas = [] {
        // Entries are counted by their distinct numbers, so an entry written twice still counts
        // once.
        QSet<QString> codigos;
        const QRegularExpression forma(R"((?:^|\n)(\d+) => ERRO => [^\n]*NOT NULL constraint failed)");
        for (auto it = forma.globalMatch(LogEmDisco()); it.hasNext();)
            codigos.insert(it.next().captured(1));
        return int(codigos.size());
    };
    // Makes the given number of failing calls and returns how many new log entries they left.
    const auto falhas = [&](int chamadas) {
        const int antes = entradas();
        for (int i = 0; i < chamadas; ++i)
            EXPECT_THROW(banco.BD().ExecutarSql(q), ESQLiteNativeException);
        return entradas() - antes;
    };
    // Four failing calls within one minute: only the first call's three tries reach the file, and
    // the other three calls are held back.
    EXPECT_EQ(falhas(4), 3); // the three tries of the first call
    TRelogio::Avancar(60000);
    // After a minute, the next call writes its tries plus one line giving the count of repeats
    // since the last written line, [4;] in the check below.
    EXPECT_EQ(falhas(1), 3 + 1); // a minute later: the tries, and how many calls failed meanwhile
    EXPECT_TRUE(
        LogEmDisco().contains("NOT NULL constraint failed: tb_player.cd_usuario [1299] => Repetido desde a "
                              "última linha [4;]"))
        << LogEmDisco().toStdString();
    TRelogio::Liberar();
}

TEST(Conexao, SegredosNaoChegamAoLogDoSQLMasALinhaFica) {
    TBancoTeste banco(1, false);
    TLogLigado log(true, true);
    // Two distinct marker strings make any leak easy to find in the log text.
    const QString acesso = "ACESSO-a1b2c3", refresh = "REFRESH-d4e5f6";
    // The token pair as a login stores it (no active player: the confirmation table).
    banco.BD().ExecutarSql("update tb_player set id_ultimo_ativo = 0");
    // Stores the tokens the way a login does, so any statement the program builds with them goes
    // through the same masking.
    TParametrosBD::GravarToken(*oParametros, "fulano", acesso, refresh, banco.BD());
    // A failing statement logs its values at the error level: masked as well.
    TFDQuery q("insert into tb_confirmando_email (nm_usuario, dc_token_acesso, dc_token_refresh, nm_senha)");
    q.Add("values (:nm_usuario, :dc_token_acesso, :dc_token_refresh, :senha)");
    // The refresh parameter is named in upper case: names bind without regard to case and are
    // still recognized as secret.
    q.Param("nm_usuario", "fulano").Param("dc_token_acesso", acesso).Param("DC_TOKEN_REFRESH", refresh);
    q.Param("senha", "s3nh4");
    // nm_senha is not a column, so the statement fails and its parameters are logged at error
    // level.
    EXPECT_THROW(banco.BD().ExecutarSql(q), ESQLiteNativeException);
    // The in-memory log is flushed so the file holds everything to search.
    oLog->GravarLogDisco();
    const QString arquivo = LogEmDisco();
    for (const QString& segredo : {acesso, refresh, QStringLiteral("s3nh4")})
        EXPECT_FALSE(arquivo.contains(segredo)) << segredo.toStdString();
    // The user name stays readable for diagnosis; params 1 and 2 (the tokens) and param 3 (senha)
    // show ***.
    EXPECT_TRUE(arquivo.contains("param 0 => fulano\r\nparam 1 => ***\r\nparam 2 => ***\r\n"))
        << arquivo.toStdString();
    EXPECT_TRUE(arquivo.contains("param 3 => ***"));
    // The SQLite error text is kept whole even though values are masked.
    EXPECT_TRUE(arquivo.contains("no column named nm_senha"));
}

TEST(Conexao, ParametroSemValorOuSobrandoEErroClaro) {
    TBancoTeste banco(1, false);
    // Returns the message of the database error the query raises, or an empty text when it runs.
    const auto erro = [&](TFDQuery q) {
        try {
            banco.BD().ObterMMTable(q);
        } catch (const EDatabaseError& E) {
            return E.Message();
        }
        return QString();
    };
    // A named parameter with no value is rejected before execution with the parameter named.
    EXPECT_TRUE(erro(TFDQuery("select * from tb_player where cd_player = :cd_player"))
                    .startsWith("Parâmetro sem valor: :cd_player"));
    // A value for a name absent from the SQL is also rejected, which catches misspelled names like
    // cd_playr.
    EXPECT_TRUE(erro(TFDQuery("select * from tb_player").Param("cd_playr", 1))
                    .startsWith("Parâmetro não usado no comando: :cd_playr"));
    // Mixing an unnamed ? placeholder with named values is refused.
    EXPECT_TRUE(erro(TFDQuery("select * from tb_player where cd_player = ?").Param("x", 1))
                    .startsWith("Parâmetros sem nome"));
}

TEST(Conexao, TextosVoltamIguaisEmTodaFormaDeComando) {
    TBancoTeste banco(1, false);
    TBDConexao& bd = banco.BD();
    // nm2 is declared varchar(10), but SQLite does not enforce the length, so the longer texts
    // must come back whole.
    bd.ExecutarSql("create table tb_textos (cd int primary key, nm text, nm2 varchar(10))");

    // One statement per row, read back by the same text as a parameter.
    for (int i = 0; i < constTextosDificeis.size(); ++i)
        bd.ExecutarSql(TFDQuery("insert into tb_textos (cd, nm, nm2) values (:cd, :nm, :nm)")
                           .Param("cd", i)
                           .Param("nm", constTextosDificeis[i]));
    // Each text is found by a parameterized equality and read back by column name, by column index
    // 2, and through ObterValor.
    for (int i = 0; i < constTextosDificeis.size(); ++i) {
        const QString& t = constTextosDificeis[i];
        auto tabela =
            bd.ObterMMTable(TFDQuery("select cd, nm, nm2 from tb_textos where nm = :nm").Param("nm", t));
        ASSERT_EQ(tabela->RecordCount(), 1) << t.toStdString();
        EXPECT_EQ(tabela->Valor(0, "nm").AsString(), t);
        EXPECT_EQ(tabela->Valor(0, 2).AsString(), t);
        EXPECT_EQ(
            bd.ObterValor(TFDQuery("select nm from tb_textos where cd = :cd").Param("cd", i)).AsString(), t);
    }
    // Still one player: the text imitating an injected drop table was stored as data and never
    // run.
    EXPECT_EQ(TBancoTeste::Contar(bd, "tb_player"), 1);

    // Multi-row inserts: 250 rows over three statements, each text in several of them.
    bd.ExecutarSql("delete from tb_textos");
    // The second template piece is the values group repeated per row; "? || ''" makes the middle
    // value an expression instead of a bare placeholder.
    TBDInsercaoLote lote(bd, "insert into tb_textos (cd, nm, nm2)", "(?, ? || '', ?)");
    for (int i = 0; i < 250; ++i)
        lote.Adicionar({i, constTextosDificeis[i % constTextosDificeis.size()], QString::number(i)});
    EXPECT_EQ(lote.Finalizar(), 250);
    // Finalizar returns the rows inserted; the batch is expected to split into three statements.
    EXPECT_EQ(lote.ComandosExecutados(), 3);
    auto todos = bd.ObterMMTable(TFDQuery("select cd, nm, nm2 from tb_textos order by cd"));
    ASSERT_EQ(todos->RecordCount(), 250);
    int i = 0;
    for (const TBDLinha& linha : *todos) {
        EXPECT_EQ(linha["cd"].AsInteger(), i);
        EXPECT_EQ(linha["nm"].AsString(), constTextosDificeis[i % constTextosDificeis.size()]);
        // Field lookup by name ignores case, so NM2 finds nm2.
        EXPECT_EQ(linha["NM2"].AsString(), QString::number(i));
        ++i;
    }
}

// A table of 14 int columns forces the batch to split by the limit of 999 bound values per
// statement.
TEST(Conexao, InsercaoLoteDivideOndeOLimiteDeValoresExige) {
    TBancoTeste banco(1, false);
    TBDConexao& bd = banco.BD();
    QStringList colunas, marcas;
    for (int c = 0; c < 14; ++c) {
        colunas << QStringLiteral("c%1").arg(c);
        marcas << QStringLiteral("?");
    }
    bd.ExecutarSql("create table tb_largo (" + colunas.join(" int, ") + " int)");
    std::vector<std::vector<TBDValor>> linhas;
    for (int r = 0; r < 150; ++r) {
        std::vector<TBDValor> v;
        for (int c = 0; c < 14; ++c)
            v.emplace_back(r * 100 + c);
        linhas.push_back(std::move(v));
    }
    TBDInsercaoLote lote(bd, "insert into tb_largo (" + colunas.join(", ") + ")",
                         "(" + marcas.join(", ") + ")");
    // 999 / 14 gives 71 rows per statement, so 150 rows run as 71, 71 and 8.
    EXPECT_EQ(lote.LinhasPorComando(), 999 / 14);
    for (auto& l : linhas)
        lote.Adicionar(l);
    EXPECT_EQ(lote.Finalizar(), 150);
    // Row r's c13 is r * 100 + 13. Summed over r from 0 to 149 this is 100 * 11175 + 13 * 150 =
    // 1119450, which checks every row arrived once with its values in the right columns.
    EXPECT_EQ(bd.ObterValor(TFDQuery("select sum(c13) from tb_largo")).AsLargeInt(),
              qint64(100) * 149 * 150 / 2 + 13 * 150);
    // The static helper runs a complete batch in one call and returns the rows inserted.
    EXPECT_EQ(TBDInsercaoLote::Inserir(bd, "insert into tb_largo (c0)", "(?)", {{1}, {2}}), 2);
}

TEST(Conexao, TransacaoDesfazSemCommitESavepointsAninhados) {
    TBancoTeste banco(1, false);
    TBDConexao& bd = banco.BD();
    const auto nomes = [&] {
        return bd
            .ObterValor(TFDQuery("select group_concat(nm_usuario, ',') from (select nm_usuario from "
                                 "tb_player order by cd_player)"))
            .AsString();
    };
    {
        // A transaction left in scope without Commit is undone when destroyed, so player 2 is not
        // kept.
        TBDTransacao t(bd);
        TBancoTeste::InserirPlayer(bd, 2, "dois", false);
    }
    EXPECT_EQ(nomes(), "usuario.teste");
    {
        TBDTransacao externa(bd);
        TBancoTeste::InserirPlayer(bd, 2, "dois", false);
        {
            // An inner transaction nests inside the outer one; leaving it without Commit undoes
            // only player 3.
            TBDTransacao interna(bd);
            TBancoTeste::InserirPlayer(bd, 3, "tres", false);
        }
        {
            TBDTransacao interna(bd);
            TBancoTeste::InserirPlayer(bd, 4, "quatro", false);
            // The committed inner level keeps player 4, which becomes final only when the outer
            // transaction commits.
            interna.Commit();
        }
        EXPECT_TRUE(bd.EmTransacao());
        externa.Commit();
    }
    EXPECT_FALSE(bd.EmTransacao());
    EXPECT_EQ(nomes(), "usuario.teste,dois,quatro");
    // Committing with no transaction open is an error, not a silent no-op.
    EXPECT_THROW(bd.CommitTransacao(), EDatabaseError);
}

TEST(Conexao, BackupDeBancoCifradoAbreSemSenha) {
    TBancoTeste banco(5);
    InserirCatalogo(banco.BD(), 5, 1, QStringLiteral("Ação d'Água"));
    const QString destino = banco.Pasta() + "suporte/BDLocal.backup";
    QDir().mkpath(banco.Pasta() + "suporte");
    // A file already at the destination must be replaced whole, not merged or appended to.
    TPastaPrograma::EscreverArquivo(destino, "conteúdo antigo que deve sumir");
    banco.BD().FazerBackup(destino);
    // The backup of an encrypted database is plain SQLite, readable without the key.
    EXPECT_TRUE(bruto::CabecalhoPlano(destino));
    EXPECT_EQ(bruto::Consultar(destino, false, "select nm_musica from tb_musica"),
              QStringLiteral("Ação d'Água"));
    EXPECT_EQ(bruto::Consultar(destino, false, "select count(*) from tb_tipo_atividade"), "24");
    EXPECT_EQ(bruto::Consultar(destino, false, "select count(*) from tb_versao_bd"),
              QString::number(TBDVersao::codigoVersaoAtual));
    // Consultar returns an empty text when the statement yields no row, so no foreign key
    // violation was carried into the copy.
    EXPECT_EQ(bruto::Consultar(destino, false, "pragma foreign_key_check"), "");
    // The temporary partial copy is gone after the backup finishes.
    EXPECT_FALSE(QFile::exists(destino + "-parcial"));

    TRelogio::Definir(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)));
    // Without a destination, the backup goes to the Data folder and is named BDLocal followed by
    // the clock's timestamp as year, month, day, hour, minute and second.
    const QString padrao = banco.BD().FazerBackup();
    TRelogio::Liberar();
    EXPECT_EQ(padrao, banco.Pasta() + "Data/BDLocal20240102030405.backup");
    EXPECT_EQ(bruto::Consultar(padrao, false, "select count(*) from tb_musica"), "1");
    // The source is still the encrypted database, still writable.
    EXPECT_FALSE(bruto::CabecalhoPlano(banco.ArquivoBD()));
    InserirCatalogo(banco.BD(), 5, 2, "Depois do backup");
}

TEST(Conexao, ArquivosRuinsDaoErroClaroSemPerderNada) {
    struct Caso {
        const char* nome;
        std::function<void(const QString& arquivo)> preparar;
        const char* erroEsperado;
    };
    // A file of non-database bytes, a file holding only the start of the SQLite header text, and a
    // plain database cut to a third of its size.
    const std::vector<Caso> casos = {
        {"nao e banco",
         [](const QString& arquivo) {
             QByteArray lixo;
             // Fills 8192 bytes with a repeating pattern that is not a database in any form.
             for (int i = 0; i < 8192; ++i)
                 lixo.append(char((i * 7919) % 251));
             TPastaPrograma::EscreverArquivo(arquivo, lixo);
         },
         "Erro lendo a criptografia => <encrypted>"},
        {"texto curto", [](const QString& arquivo) { TPastaPrograma::EscreverArquivo(arquivo, "SQLite f"); },
         "Erro lendo a criptografia => <encrypted>"},
        {"plano truncado",
         [](const QString& arquivo) {
             {
                 // In debug mode the connection keeps the file plain, so truncating it gives a
                 // damaged plain database.
                 oParametros->SetDebug(true);
                 TBDConexao bd;
                 TBDConexao::ValidarBancoDados(bd);
             }
             QFile f(arquivo);
             ASSERT_TRUE(f.resize(f.size() / 3));
         },
         "malformed"},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        TPastaPrograma pasta;
        TBancoTeste::ReiniciarEstadoCriptografia();
        const QString arquivo = TBDConexao::CaminhoArquivoBD();
        QDir().mkpath(pasta.Arquivo("Data"));
        caso.preparar(arquivo);
        // Reset again, so opening acts as the first connection of a new start and checks the file.
        TBancoTeste::ReiniciarEstadoCriptografia();
        // The file's bytes before opening, to show a failed open neither changes nor repairs it.
        const QByteArray antes = TPastaPrograma::LerArquivo(arquivo);
        try {
            TBDConexao bd;
            FAIL() << "abriu";
        } catch (const Exception& E) {
            EXPECT_TRUE(E.Message().contains(caso.erroEsperado)) << E.Message().toStdString();
        }
        EXPECT_TRUE(LogEmDisco().contains(caso.erroEsperado));
        // The log entry names the place that failed, the connection's constructor.
        EXPECT_TRUE(LogEmDisco().contains("TBDConexao.Create"));
        EXPECT_EQ(TPastaPrograma::LerArquivo(arquivo), antes);
        // A failed open leaves no conversion copy behind.
        EXPECT_FALSE(QFile::exists(arquivo + "-conversao"));
    }
    TBancoTeste::ReiniciarEstadoCriptografia();
}

TEST(Conexao, CifradoTruncadoFalhaNaConsultaSemDerrubar) {
    QString arquivo;
    {
        TBancoTeste banco(1);
        arquivo = banco.ArquivoBD();
        banco.FecharConexao();
        QFile f(arquivo);
        // 8192 bytes keep the first two 4096-byte pages of the encrypted file and drop the rest.
        ASSERT_TRUE(f.resize(8192));
        TBancoTeste::ReiniciarEstadoCriptografia();
        try {
            TBDConexao bd;
            TBDConexao::ValidarBancoDados(bd);
            FAIL() << "banco truncado passou";
        } catch (const Exception& E) {
            EXPECT_FALSE(E.Message().isEmpty());
        }
        // The failure does not grow, shrink or rewrite the damaged file.
        EXPECT_EQ(QFileInfo(arquivo).size(), 8192);
    }
}

TEST(Valor, ConversoesDeTiposETextosDeData) {
    // Dates and times become text in the year-month-day and 24-hour forms shown, the forms
    // SQLite's date functions read.
    EXPECT_EQ(TBDValor(QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58))).AsString(), "2024-02-29 23:59:58");
    EXPECT_EQ(TBDValor(QDate(2024, 2, 29)).AsString(), "2024-02-29");
    EXPECT_EQ(TBDValor(QTime(8, 0)).AsString(), "08:00:00");
    // An invalid QDateTime is stored as null, not as an empty or zero date.
    EXPECT_TRUE(TBDValor(QDateTime()).IsNull());
    EXPECT_EQ(TBDValor("2024-02-29 23:59:58").AsDateTime(), QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58)));
    EXPECT_EQ(TBDValor("2024-02-29").AsDate(), QDate(2024, 2, 29));
    EXPECT_EQ(TBDValor("21:00:00").AsTime(), QTime(21, 0));
    // AsTime reads the time part of a full date-and-time text.
    EXPECT_EQ(TBDValor("2024-02-29 08:30:00").AsTime(), QTime(8, 30));
    // A null value reads as 0 and as an empty text instead of failing.
    EXPECT_EQ(TBDValor().AsInteger(), 0);
    EXPECT_EQ(TBDValor().AsString(), "");
    EXPECT_EQ(TBDValor(1999.0).AsInteger(), 1999);
    EXPECT_EQ(TBDValor("12").AsInteger(), 12);
    EXPECT_TRUE(TBDValor(true).AsBoolean());
    // An empty std::optional becomes null; a filled one becomes its value.
    EXPECT_EQ(TBDValor(std::optional<int>()).IsNull(), true);
    EXPECT_EQ(TBDValor(std::optional<int>(5)).AsInteger(), 5);
}
