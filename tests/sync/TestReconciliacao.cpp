// The audio folders made to agree with the database: strays of every kind deleted without ever
// leaving the player's folders or following a link, files checked by content (read once, then
// known by size and time), missing and damaged files queued and brought back by the same run,
// and a run in which nothing changed touching nothing.

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include "AuxSinc.h"
#include "BancoTeste.h"
#include "MarcaLog.h"
#include "TObjHashArquivo.h"
#include "TObjSincronizaArq.h"
#include "TObjSincronizacaoAvulso.h"
#include "TPassosManutencao.h"
#include "TSincronizacaoNegocio.h"

namespace {

// Raw bytes for names no QString can carry (invalid UTF-8, new lines).
void Escrever(const QByteArray& caminho, const QByteArray& dados = "x") {
    const int fd = ::open(caminho.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << caminho.toStdString();
    ASSERT_EQ(::write(fd, dados.constData(), size_t(dados.size())), dados.size());
    ::close(fd);
}
void Pasta(const QByteArray& caminho) {
    ASSERT_TRUE(::mkdir(caminho.constData(), 0755) == 0 || errno == EEXIST) << caminho.toStdString();
}
void Link(const QString& alvo, const QString& link) {
    ASSERT_EQ(::symlink(QFile::encodeName(alvo).constData(), QFile::encodeName(link).constData()), 0)
        << link.toStdString();
}
QByteArray B(const QString& s) {
    return QFile::encodeName(s);
}

int Valor(TBDConexao& bd, const QString& sql) {
    return bd.ObterValor(TFDQuery(sql)).AsInteger();
}

// Every file under a folder with its inode and modification time: any rewrite shows.
QMap<QString, QString> Estado(const QString& pasta) {
    QMap<QString, QString> r;
    for (const QString& relativo : TSincTeste::Arquivos(pasta)) {
        struct stat st {};
        ::lstat(QFile::encodeName(pasta + relativo).constData(), &st);
        r[relativo] =
            QStringLiteral("%1/%2/%3").arg(st.st_ino).arg(st.st_mtim.tv_sec).arg(st.st_mtim.tv_nsec);
    }
    return r;
}

// ---------------------------------------------------------------------------------------------
// Whole runs against the stand-in service.

class Reconciliacao : public ::testing::Test {
protected:
    Reconciliacao() {
        // The stored tokens a run's session renewal falls back on.
        TFDQuery q(
            "update tb_player set dc_token_acesso = :a, dc_token_refresh = :r where id_ultimo_ativo = 1");
        t.BD().ExecutarSql(
            q.Param("a", oParametros->GetTokenAcesso()).Param("r", oParametros->GetTokenRefresh()));
    }

    QString Musicas() const { return constPastaExe() + constNomePastaMusicas + NomePastaPlayer(t.Player()); }
    QString Spots() const { return constPastaExe() + constNomePastaSpots + NomePastaPlayer(t.Player()); }

    // A run as the synchronization thread makes it: the steps, then both queues.
    void Rodada(bool primeira = false) {
        TSincronizacaoNegocio().Sincronizar(primeira, TTipoSinc::tsAutomatica, thread, t.BD());
        RodarFila(t.Player(), TSincTipoDownload::tpMusica, thread, t.BD());
        RodarFila(t.Player(), TSincTipoDownload::tpSpot, thread, t.BD());
    }

    TSincTeste t;
    TPassosManutencao passos;
    TThreadFalsa thread;
};

TEST_F(Reconciliacao, SoArquivosValidosFicamOsDanificadosVoltamEASegundaRodadaNaoMexe) {
    const QJsonArray musicas = t.Coletanea(4);
    const QJsonArray spots = t.Spots(2);
    Rodada(true);
    ASSERT_EQ(TSincTeste::Arquivos(Musicas()).size(), 4);

    // Outside the program folder: never touched, whatever points at it.
    QTemporaryDir fora;
    const QString alvo = fora.filePath("alvo");
    QDir().mkpath(alvo);
    TPastaPrograma::EscreverArquivo(alvo + "/0000000001.qbf", "de fora");
    TPastaPrograma::EscreverArquivo(fora.filePath("arquivo.qbf"), "de fora");

    // Damaged tracks: truncated, emptied, gone; the fourth stays as it is.
    const QString m0 = t.CaminhoMusica(musicas[0].toObject()), m1 = t.CaminhoMusica(musicas[1].toObject()),
                  m2 = t.CaminhoMusica(musicas[2].toObject());
    QFile(m0).resize(QFileInfo(m0).size() / 2);
    QFile(m1).resize(0);
    QFile::remove(m2);
    const QString s0 = t.CaminhoSpot(spots[0].toObject());
    QFile(s0).resize(QFileInfo(s0).size() - 1);

    // Strays in the player's root.
    const QByteArray raiz = B(Musicas());
    Escrever(raiz + "solto.qbf");
    Escrever(raiz + "0000000001.qbf"); // a valid name outside any compilation
    Pasta(raiz + "XYZ00000001");
    Escrever(raiz + "XYZ00000001/0000000001.qbf");
    Pasta(raiz + "COL1234");
    Pasta(raiz + "COL0000000A");
    Pasta(raiz + "COL000000012");   // 9 digits
    Escrever(raiz + "COL00000098"); // a file where a folder belongs
    Pasta(raiz + "COL00000099");    // empty
    Pasta(raiz + "COL00000097");
    Escrever(raiz + "COL00000097/0000099999.qbf"); // no item claims it
    Link(alvo, Musicas() + "link");
    Link(alvo, Musicas() + "COL00009999"); // a valid folder name that is a link

    // Strays inside a compilation's folder.
    const QByteArray col = B(QFileInfo(m0).absolutePath()) + '/';
    for (const QByteArray& nome :
         {QByteArray("+000000009.qbf"), QByteArray("0000000009.QBF"), QByteArray("9.qbf"),
          QByteArray("00000000009.qbf"), QByteArray("abc.qbf"), QByteArray("0000001234.mp3"),
          QByteArray("0000000009.qbf.tmp"), QByteArray("nome com espaço.qbf"), QByteArray("aspas\"'.qbf"),
          QByteArray("linha\nnova.qbf"), QByteArray("\xff\xfe\x01.qbf"), QByteArray(251, 'a') + ".qbf"})
        Escrever(col + nome);
    Pasta(col + "0000000078.qbf"); // a folder where a file belongs
    Escrever(col + "0000000078.qbf/0000000079.qbf");
    QByteArray fundo = col + "sub";
    Pasta(fundo);
    for (int i = 0; i < 3; ++i) { // a path of more than 600 characters
        fundo += '/' + QByteArray(200, char('b' + i));
        Pasta(fundo);
    }
    Escrever(fundo + "/0000000001.qbf");
    Link(fora.filePath("arquivo.qbf"), QFile::decodeName(col) + "0000000077.qbf");
    Escrever(B(Spots()) + "solto.txt");

    TMarcaLog marca;
    Rodada();

    QStringList esperadas;
    for (const QJsonValue& m : musicas)
        esperadas << t.CaminhoMusica(m.toObject()).mid(Musicas().size());
    esperadas.sort();
    QStringList presentes = TSincTeste::Arquivos(Musicas());
    presentes.sort();
    EXPECT_EQ(presentes, esperadas);
    EXPECT_EQ(QDir(Musicas()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size(), 1);
    EXPECT_EQ(TSincTeste::Arquivos(Spots()).size(), 2);
    EXPECT_EQ(TPastaPrograma::LerArquivo(alvo + "/0000000001.qbf"), "de fora");
    EXPECT_EQ(TPastaPrograma::LerArquivo(fora.filePath("arquivo.qbf")), "de fora");
    // The damaged files came back whole in the same run, and play.
    for (const QJsonValue& m : musicas)
        EXPECT_TRUE(TObjHashArquivo::ValidarHash(t.CaminhoMusica(m.toObject()),
                                                 m.toObject().value("dcHash").toString()));
    for (const QJsonValue& s : spots)
        EXPECT_TRUE(TObjHashArquivo::ValidarHash(t.CaminhoSpot(s.toObject()),
                                                 s.toObject().value("dcHash").toString()));
    EXPECT_EQ(Valor(t.BD(), "select count(*) from tb_musica where id_disponivel = 1 and vl_tamanho > 0"), 4);
    EXPECT_EQ(Valor(t.BD(), "select count(*) from tb_spot where id_disponivel = 1 and vl_tamanho > 0"), 2);
    EXPECT_EQ(t.Contar("tb_download_avulso"), 0);
    // A name's control characters never break a log line.
    EXPECT_TRUE(marca.Tem("Apagando arquivo => " + QFile::decodeName(col) + "linha\\x0anova.qbf"))
        << marca.Mensagens().join('\n').toStdString();
    for (const QString& m : marca.Mensagens())
        EXPECT_FALSE(m.contains('\n')) << m.toStdString();

    // Nothing changed: nothing deleted, queued or downloaded, no file rewritten.
    const auto antesMusicas = Estado(Musicas()), antesSpots = Estado(Spots());
    marca.Reiniciar();
    Rodada();
    EXPECT_FALSE(marca.Tem("Apagando"));
    EXPECT_FALSE(marca.Tem("GravarBancoAvulso"));
    EXPECT_EQ(Estado(Musicas()), antesMusicas);
    EXPECT_EQ(Estado(Spots()), antesSpots);
}

// ---------------------------------------------------------------------------------------------
// One reconciliation on a local catalogue with real files.

class ReconciliacaoLocal : public ::testing::Test {
protected:
    ReconciliacaoLocal() : cat(banco.BD(), 7) { cat.Coletanea(10); }

    // A track with its file where the player writes it, available with the file's size and hash.
    QString Faixa(int musica, int coletanea = 10) {
        cat.Musica(musica, {coletanea});
        const QString caminho = constPastaExe() + constNomePastaMusicas + NomePastaPlayer(7) +
                                CaminhoRelativoParaLocal(TObjMusica::NomeArquivoRelativo(coletanea, musica));
        EXPECT_TRUE(GravarQBF(caminho, GerarMP3(0.1 + 0.01 * musica)));
        TFDQuery q("update tb_musica set dc_hash = :h, vl_tamanho = :t where cd_musica = :m");
        banco.BD().ExecutarSql(q.Param("h", TObjHashArquivo::GerarHash(caminho))
                                   .Param("t", QFileInfo(caminho).size())
                                   .Param("m", musica));
        return caminho;
    }
    void Sql(const QString& sql) { banco.BD().ExecutarSql(sql); }
    int Valor(const QString& sql) { return ::Valor(banco.BD(), sql); }
    QString Texto(const QString& sql) { return banco.BD().ObterValor(TFDQuery(sql)).AsString(); }
    QString Avulsos() {
        return banco.BD()
            .ObterValor(TFDQuery("select group_concat(cd_chave || '/' || cd_aux_1, ' ') from (select * from "
                                 "tb_download_avulso order by cd_chave)"))
            .AsString();
    }
    TObjSincronizaArqBase::TResumo Passar() {
        TObjSincronizaArqMusicas r;
        r.Sincronizar(banco.BD());
        return r.Resumo();
    }

    TBancoTeste banco{7};
    TCatalogoMusicaTeste cat;
};

// A file counts by its content: an unavailable track's partial file is no longer taken for the
// track, and a file is read once, then known by its size and modification time.
TEST_F(ReconciliacaoLocal, ConteudoDecideELidoUmaVez) {
    QStringList arquivos{""};
    for (int m = 1; m <= 7; ++m)
        arquivos << Faixa(m);
    // 1: unavailable, whole file.  2: unavailable, partial file.  3: available, untouched.
    // 4: available, truncated.     5: available, gone.          6: gone, waiting in the queue.
    // 7: gone, a one-off download already pending.
    Sql("update tb_musica set id_disponivel = 0, vl_tamanho = null where cd_musica in (1, 2)");
    const qint64 tamanho1 = QFileInfo(arquivos[1]).size();
    QFile(arquivos[2]).resize(QFileInfo(arquivos[2]).size() / 2);
    QFile(arquivos[4]).resize(QFileInfo(arquivos[4]).size() - 1);
    for (int m : {5, 6, 7})
        QFile::remove(arquivos[m]);
    Sql("insert into tb_download_sinc (cd_player, cd_tipo_download, cd_sincronizacao, cd_tipo_operacao, "
        "cd_chave, nm_arquivo_relativo, qt_tentantivas, id_erro, id_concluido, cd_aux_1) values (7, 1, 1, 1, "
        "6, "
        "'COL00000010\\0000000006.qbf', 0, 0, 0, 10)");
    TObjSincronizacaoAvulso::GravarBancoAvulso(TSincTipoDownload::tpMusica, 7, banco.BD(), false, false,
                                               "COL00000010\\0000000007.qbf", "l", "h", -1, 10, 0);

    auto r = Passar();
    EXPECT_EQ(r.lidos, 3); // 1, 2 and 4: the available 3 with its recorded size is not read
    EXPECT_EQ(Valor("select vl_tamanho from tb_musica where cd_musica = 1 and id_disponivel = 1"), tamanho1);
    for (int m : {1, 3})
        EXPECT_TRUE(QFileInfo::exists(arquivos[m])) << m;
    for (int m : {2, 4})
        EXPECT_FALSE(QFileInfo::exists(arquivos[m])) << m;
    EXPECT_EQ(Avulsos(), "2/10 4/10 5/10 7/10");
    // Waiting or already pending: the flag stays as it was.
    EXPECT_EQ(Texto("select group_concat(cd_musica) from (select cd_musica from tb_musica where "
                    "id_disponivel = 1 order by cd_musica)"),
              "1,3,6,7");

    // Nothing changed: nothing read, deleted or queued.
    r = Passar();
    EXPECT_EQ(r.lidos, 0);
    EXPECT_EQ(r.apagados, 0);
    EXPECT_EQ(r.avulsos, 0);

    // Rewritten in place with the same size: read again, and found foreign.
    QByteArray outro = TPastaPrograma::LerArquivo(arquivos[1]);
    std::reverse(outro.begin(), outro.end());
    TPastaPrograma::EscreverArquivo(arquivos[1], outro);
    r = Passar();
    EXPECT_EQ(r.lidos, 1);
    EXPECT_FALSE(QFileInfo::exists(arquivos[1]));
    EXPECT_EQ(Avulsos(), "1/10 2/10 4/10 5/10 7/10");
}

// Names are exactly what the player writes; codes wider than a name's digits still find their
// file; one item missing twice gets one one-off row.
TEST_F(ReconciliacaoLocal, NomesExatosCodigosLargosEUmAvulsoPorItem) {
    cat.Coletanea(123456789);
    cat.Coletanea(20);
    const QString largo = Faixa(5, 123456789); // in COL23456789
    ASSERT_TRUE(largo.contains("COL23456789/0000000005.qbf")) << largo.toStdString();
    const QString nove = Faixa(9);
    const QByteArray pasta = B(QFileInfo(nove).absolutePath()) + '/';
    const QByteArray conteudo = TPastaPrograma::LerArquivo(nove);
    for (const char* nome :
         {"+000000009.qbf", "0000000009.QBF", "9.qbf", "00000000009.qbf", " 000000009.qbf"})
        Escrever(pasta + nome, conteudo);
    cat.Musica(8, {10, 20}); // available, both files missing

    for (int passagem = 0; passagem < 2; ++passagem) {
        SCOPED_TRACE(passagem);
        Passar();
        EXPECT_TRUE(QFileInfo::exists(largo));
        EXPECT_TRUE(QFileInfo::exists(nove));
        EXPECT_EQ(QDir(QFile::decodeName(pasta)).entryList(QDir::Files).size(), 1);
        EXPECT_EQ(Avulsos(), "8/10");
        EXPECT_EQ(Valor("select count(*) from tb_musica where id_disponivel = 1"), 2);
    }
}

// The player's folders are only ever worked from the inside: a Musicas/ or player folder that is
// a link is refused (one error line, nothing touched, nothing queued); a file where the player's
// folder belongs goes, and its tracks are queued.
TEST_F(ReconciliacaoLocal, PastaQueELinkERecusadaEArquivoNoLugarDaPastaSai) {
    const struct {
        const char* nome;
        bool musicasLink;
        bool playerLink;
    } casos[] = {{"Musicas é link", true, false},
                 {"pasta do player é link", false, true},
                 {"arquivo no lugar da pasta do player", false, false}};
    cat.Musica(1, {10});
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        Sql("delete from tb_download_avulso");
        Sql("update tb_musica set id_disponivel = 1, vl_tamanho = 1000");
        const QString musicas = constPastaExe() + "Musicas";
        QDir(musicas).removeRecursively();
        QFile::remove(musicas);
        QTemporaryDir fora;
        const QString alvo = fora.filePath("alvo");
        QDir().mkpath(alvo + "/PLR00000007/COL00000010");
        TPastaPrograma::EscreverArquivo(alvo + "/PLR00000007/solto", "de fora");
        TPastaPrograma::EscreverArquivo(alvo + "/PLR00000007/COL00000010/0000000002.qbf", "de fora");
        if (c.musicasLink) {
            Link(alvo, musicas);
        } else {
            QDir().mkpath(musicas);
            if (c.playerLink)
                Link(alvo + "/PLR00000007", musicas + "/PLR00000007");
            else
                TPastaPrograma::EscreverArquivo(musicas + "/PLR00000007", "um arquivo");
        }
        TMarcaLog marca;
        const auto r = Passar();
        const bool recusada = c.musicasLink || c.playerLink;
        EXPECT_EQ(r.recusada, recusada);
        EXPECT_EQ(marca.Com("TObjSincronizaArqMusicas.Sincronizar => pasta recusada").size(),
                  recusada ? 1 : 0)
            << marca.Mensagens().join('\n').toStdString();
        EXPECT_EQ(TSincTeste::Arquivos(alvo + "/").size(), 2);
        EXPECT_EQ(Avulsos(), recusada ? "" : "1/10");
        if (!recusada) {
            EXPECT_FALSE(QFileInfo::exists(musicas + "/PLR00000007"));
        }
        QFile::remove(musicas);
        QFile::remove(musicas + "/PLR00000007");
    }
}

} // namespace
