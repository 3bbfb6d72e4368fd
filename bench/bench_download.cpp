// Catalogue arrival, against yardsticks measured in the same run:
//  - a 200 MB file downloaded from the stand-in service over 127.0.0.1 through its signed address,
//    hash checked and renamed into place, against `curl -o` of the same address to a file;
//  - resident memory while downloading 20 MB and 200 MB files (it must not follow the size);
//  - a 20,000-entry music change list applied (stored, catalogue updated, queued) against raw C-API
//    bulk inserts of the same rows into a copy of the same encrypted database: every row the apply
//    writes (the target), and the list's rows alone (for reference).
//   bench_download [MB]   (200 by default)
#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "Constantes.h"
#include "ServicoBench.h"
#include "TBDConexao.h"
#include "TGlobais.h"
#include "TListaSinc.h"
#include "TObjBaixarMp3.h"
#include "TObjMusica.h"
#include "TObjMusicaSincronizacao.h"
#include "TObjSessao.h"
#include "TParametros.h"
#include "TParametrosBD.h"
#include "TRequisicaoRest.h"
#include "TSQLiteHandle.h"
#include "TToken.h"

namespace {

// Each download figure is the best of this many tries.
constexpr int constRepeticoes = 3;
// The list is quick to apply: more tries steady its figure on a busy machine.
constexpr int constRepeticoesLista = 5;
// The change list has this many entries, and the apply check expects the same number of
// memberships.
constexpr int constEntradas = 20000;

double Segundos(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Writes tamanho bytes in 1 MiB blocks from a generator seeded with 42, so every run produces the
// same content. The last write is clipped to what remains: 2.5 MiB gives two full blocks and half
// a block.
void GravarAleatorio(const QString& arquivo, qint64 tamanho) {
    QFile f(arquivo);
    if (!f.open(QIODevice::WriteOnly))
        Falhar(QStringLiteral("não foi possível criar ") + arquivo);
    std::mt19937_64 rng(42);
    QByteArray bloco(1 << 20, Qt::Uninitialized);
    for (qint64 escrito = 0; escrito < tamanho; escrito += bloco.size()) {
        // 1 << 20 is a multiple of 8, so 64-bit draws fill each block exactly.
        for (qsizetype i = 0; i + 8 <= bloco.size(); i += 8) {
            const quint64 v = rng();
            std::memcpy(bloco.data() + i, &v, 8);
        }
        f.write(bloco.constData(), std::min<qint64>(bloco.size(), tamanho - escrito));
    }
}

// Resident memory of this process, in bytes.
qint64 Residente() {
    // Linux statm lists sizes in pages, and its second field is the resident count. That count is
    // multiplied by the page size; an unreadable file gives 0.
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> campos = f.readAll().split(' ');
    return campos.size() > 1 ? campos[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

// The largest resident size seen while f runs, over the size before it.
qint64 CrescimentoResidente(const std::function<void()>& f) {
    // A second thread samples resident size every 2 ms while f runs on this thread, keeping the
    // highest value seen.
    const qint64 antes = Residente();
    std::atomic<bool> fim{false};
    // Only the sampling thread writes maior, so its separate load and store cannot race. Starting
    // at antes keeps the result at zero or above.
    std::atomic<qint64> maior{antes};
    std::thread amostras([&] {
        while (!fim) {
            maior = std::max(maior.load(), Residente());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    f();
    fim = true;
    amostras.join();
    // For example, 50 MB before and a 58 MB peak give 8 MB of growth.
    return std::max<qint64>(0, maior - antes);
}

// A prepared statement of the raw C API, reset after each row.
class TComandoBruto {
public:
    // Prepares one statement on db and keeps it for the object's life; the destructor finalizes
    // it.
    TComandoBruto(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &st, nullptr); }
    ~TComandoBruto() { sqlite3_finalize(st); }
    TComandoBruto& Int(int i, qint64 v) {
        sqlite3_bind_int64(st, i, v);
        return *this;
    }
    TComandoBruto& Texto(int i, const QString& v) {
        // The byte length is twice the UTF-16 unit count, and the transient flag copies the text
        // so v may die after binding.
        sqlite3_bind_text16(st, i, v.utf16(), int(v.size() * 2), SQLITE_TRANSIENT);
        return *this;
    }
    void Executar() {
        // Any result other than SQLITE_DONE stops the run through Falhar with SQLite's message,
        // reached through the statement's own connection.
        if (sqlite3_step(st) != SQLITE_DONE)
            Falhar(QStringLiteral("insert bruto: ") +
                   QString::fromUtf8(sqlite3_errmsg(sqlite3_db_handle(st))));
        // The reset keeps the statement reusable for the next row with new bindings.
        sqlite3_reset(st);
    }

private:
    sqlite3_stmt* st = nullptr;
};

// The floor for writing the list: the same rows, through the C API with one prepared statement per
// table and one transaction, into a copy of the same database (schema, encryption, pragmas as the
// program opens it). With todas, every row the apply writes (staged list, queue, music,
// memberships, albums, artists); without, the staged list rows only.
double Bruto(const TFDMemTable& lista, int player, const QString& arquivo, bool todas) {
    // Opens the copy directly, bypassing TBDConexao, and applies the program's key constant before
    // any other statement.
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(arquivo).constData(), &db);
    sqlite3_key(db, bdsqlite::constSenhaBD, int(std::strlen(bdsqlite::constSenhaBD)));
    // The settings come from the program's own constants. A negative cache_size is read by SQLite
    // as KiB, not pages. The trailing schema read makes a wrong key or setting fail here, where
    // the result is checked.
    const QByteArray pragmas = QStringLiteral("PRAGMA cipher = '%1'; PRAGMA cipher_page_size = %2; "
                                              "PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL; "
                                              "PRAGMA cache_size = %3; select count(*) from sqlite_master;")
                                   .arg(QLatin1String(bdsqlite::constCifra))
                                   .arg(bdsqlite::constPaginaCifraNova)
                                   .arg(-bdsqlite::constCacheKiB)
                                   .toUtf8();
    if (sqlite3_exec(db, pragmas.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
        Falhar(QStringLiteral("abrir bruto: ") + QString::fromUtf8(sqlite3_errmsg(db)));
    // The inner block finalizes all six statements before sqlite3_close, which refuses to close a
    // connection that still has unfinalized statements.
    double s = 0;
    {
        TComandoBruto sinc(
            db, "insert into tb_musica_sinc (cd_player, cd_sincronizacao, cd_coletanea, cd_musica, "
                "nm_musica, vl_ano, cd_album, nm_album, cd_artista, nm_artista, cd_tipo_operacao, "
                "dc_link_download, dc_hash, nm_arquivo_relativo, dt_criacao) values (?, ?, ?, ?, ?, "
                "?, ?, ?, ?, ?, ?, ?, ?, ?, datetime('now'))");
        TComandoBruto fila(
            db, "insert into tb_download_sinc (cd_player, cd_tipo_download, cd_sincronizacao, "
                "cd_tipo_operacao, cd_chave, dc_hash, dc_link_download, nm_arquivo_relativo, "
                "qt_tentantivas, id_erro, id_concluido, cd_aux_1, cd_aux_2) values (?, 1, ?, ?, ?, ?, "
                "?, ?, 0, 0, 0, ?, null)");
        // "insert or ignore" skips repeats: artists change every 100 entries and albums every 10,
        // so most rows name an artist and album already stored.
        TComandoBruto artista(db, "insert or ignore into tb_artista (cd_player, cd_artista, nm_artista, "
                                  "dt_criacao, id_status) values (?, ?, ?, datetime('now'), 1)");
        TComandoBruto album(db, "insert or ignore into tb_album (cd_player, cd_album, cd_artista, nm_album, "
                                "dt_criacao, id_status) values (?, ?, ?, ?, datetime('now'), 1)");
        TComandoBruto musica(db,
                             "insert into tb_musica (cd_player, cd_musica, cd_album, nm_musica, vl_ano, "
                             "dc_hash, dc_link_download, dt_criacao, id_status, id_disponivel, vl_tamanho) "
                             "values (?, ?, ?, ?, ?, ?, ?, datetime('now'), 1, 0, null)");
        TComandoBruto membro(db, "insert into tb_musica_coletanea (cd_player, cd_musica, cd_coletanea, "
                                 "nm_arquivo_relativo, dt_criacao, id_status, qt_tocada) values (?, ?, ?, ?, "
                                 "datetime('now'), 1, 0)");
        // Column positions are looked up by name once, outside the timed lambda.
        auto c = [&](const char* nome) { return lista.IndiceColuna(QString::fromLatin1(nome)); };
        const int cSinc = c("cdSincronizacao"), cCol = c("cdColetanea"), cMus = c("cdMusica"),
                  cNome = c("nomeMusica"), cAno = c("vlAno"), cAlbum = c("cdAlbum"),
                  cNomeAlbum = c("nomeAlbum"), cArtista = c("cdArtista"), cNomeArtista = c("nomeArtista"),
                  cOp = c("cdTipoSinc"), cLink = c("dcLinkDownload"), cHash = c("dcHash");
        s = Segundos([&] {
            sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
            for (int r = 0; r < lista.RecordCount(); ++r) {
                auto v = [&](int coluna) -> const TBDValor& { return lista.Valor(r, coluna); };
                // The relative file name is computed once per row and used by the staged list, the
                // queue and the membership inserts.
                const QString relativo =
                    TObjMusica::NomeArquivoRelativo(v(cCol).AsInteger(), v(cMus).AsInteger());
                sinc.Int(1, player)
                    .Int(2, v(cSinc).AsInteger())
                    .Int(3, v(cCol).AsInteger())
                    .Int(4, v(cMus).AsInteger())
                    .Texto(5, v(cNome).AsString())
                    .Int(6, v(cAno).AsInteger())
                    .Int(7, v(cAlbum).AsInteger())
                    .Texto(8, v(cNomeAlbum).AsString())
                    .Int(9, v(cArtista).AsInteger())
                    .Texto(10, v(cNomeArtista).AsString())
                    .Int(11, v(cOp).AsInteger())
                    .Texto(12, v(cLink).AsString())
                    .Texto(13, v(cHash).AsString())
                    .Texto(14, relativo)
                    .Executar();
                // Without todas, only the staged list rows are written and the other five tables
                // are skipped.
                if (!todas)
                    continue;
                fila.Int(1, player)
                    .Int(2, v(cSinc).AsInteger())
                    .Int(3, v(cOp).AsInteger())
                    .Int(4, v(cMus).AsInteger())
                    .Texto(5, v(cHash).AsString())
                    .Texto(6, v(cLink).AsString())
                    .Texto(7, relativo)
                    .Int(8, v(cCol).AsInteger())
                    .Executar();
                artista.Int(1, player)
                    .Int(2, v(cArtista).AsInteger())
                    .Texto(3, v(cNomeArtista).AsString())
                    .Executar();
                album.Int(1, player)
                    .Int(2, v(cAlbum).AsInteger())
                    .Int(3, v(cArtista).AsInteger())
                    .Texto(4, v(cNomeAlbum).AsString())
                    .Executar();
                musica.Int(1, player)
                    .Int(2, v(cMus).AsInteger())
                    .Int(3, v(cAlbum).AsInteger())
                    .Texto(4, v(cNome).AsString())
                    .Int(5, v(cAno).AsInteger())
                    .Texto(6, v(cHash).AsString())
                    .Texto(7, v(cLink).AsString())
                    .Executar();
                membro.Int(1, player)
                    .Int(2, v(cMus).AsInteger())
                    .Int(3, v(cCol).AsInteger())
                    .Texto(4, relativo)
                    .Executar();
            }
            sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
        });
    }
    sqlite3_close(db);
    return s;
}

// A program folder whose database has the player, its reference rows and 20 compilations; each
// measurement works on a copy of it.
QString CriarModelo(const QString& pasta, int player, int usuario) {
    // Builds one database in pasta: validated schema, a player row, InicializarDominio, and
    // compilations 10 to 29. The block closes the connection before the file path is returned for
    // copying.
    DefinirPastaExe(pasta);
    {
        TBDConexao bd;
        TBDConexao::ValidarBancoDados(bd);
        TFDQuery q(
            "insert into tb_player (cd_player, cd_usuario, nm_usuario, dc_email, id_tem_ramo_atividade, "
            "id_tem_grupo_economico, cd_status_cadastro, id_ultimo_ativo, dt_ultimo_acesso)");
        q.Add("values (:p, :u, 'bench', 'bench@exemplo.com.br', 0, 0, 1, 1, datetime('now'))");
        bd.ExecutarSql(q.Param("p", player).Param("u", usuario));
        TBDConexao::InicializarDominio(bd);
        // Compilations 10 to 29 match cdColetanea = 10 + i % 20 in ListaJson: i = 25 gives 15, so
        // every list entry has its compilation.
        for (int c = 10; c < 30; ++c) {
            TFDQuery col("insert into tb_coletanea (cd_player, cd_coletanea, nm_coletanea, id_status) "
                         "values (:p, :c, 'Bench', 1)");
            bd.ExecutarSql(col.Param("p", player).Param("c", c));
        }
    }
    return TBDConexao::CaminhoArquivoBD();
}

// Places the copy at Data/BDLocal.db under pasta. Any old file is removed first because
// QFile::copy will not overwrite.
QString CopiarModelo(const QString& modelo, const QString& pasta) {
    QDir().mkpath(pasta + QStringLiteral("/Data"));
    const QString arquivo = pasta + QStringLiteral("/Data/BDLocal.db");
    QFile::remove(arquivo);
    if (!QFile::copy(modelo, arquivo))
        Falhar(QStringLiteral("cópia do banco"));
    return arquivo;
}

// Entries are numbered from 1. For i = 1234: compilation 10 + 14 = 24, album 1234 / 10 + 1 = 124,
// artist 1234 / 100 + 1 = 13. The link pads compilation and entry to 8 and 10 digits, and the hash
// is i in hex left-filled with 'A' to 40 characters, then uppercased.
QByteArray ListaJson(int entradas) {
    QJsonArray a;
    for (int i = 1; i <= entradas; ++i)
        a.append(
            QJsonObject{{"cdSincronizacao", i},
                        {"cdColetanea", 10 + i % 20},
                        {"cdMusica", i},
                        {"nomeMusica", QStringLiteral("Música de teste número %1 d'Ávila").arg(i)},
                        {"vlAno", 2001},
                        {"cdAlbum", i / 10 + 1},
                        {"nomeAlbum", QStringLiteral("Álbum número %1").arg(i / 10 + 1)},
                        {"cdArtista", i / 100 + 1},
                        {"nomeArtista", QStringLiteral("Artista número %1").arg(i / 100 + 1)},
                        {"cdTipoSinc", 1},
                        {"dcLinkDownload", QStringLiteral("https://blob.exemplo.com.br/musicas/COL%1/%2.qbf")
                                               .arg(10 + i % 20, 8, 10, QLatin1Char('0'))
                                               .arg(i, 10, 10, QLatin1Char('0'))},
                        {"dcHash", QStringLiteral("%1").arg(i, 40, 16, QLatin1Char('A')).toUpper()},
                        {"DtCriacao", "2024-01-31T10:00:00"}});
    return QJsonDocument(a).toJson(QJsonDocument::Compact);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Line buffering makes each result line appear as soon as it is printed, even when output is
    // piped.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // The size is floored at 20 MB and converted to bytes: 200 gives 209,715,200.
    const qint64 megas = argc > 1 ? std::max(20, std::atoi(argv[1])) : 200;
    const qint64 tamanho = megas * 1024 * 1024;
    QTemporaryDir base;
    DefinirPastaExe(base.path());
    // The ini must point CaminhoAPI at the service before TGlobais reads it on the next lines.
    TServicoBench servico(base.filePath("servico"));
    {
        QFile ini(base.filePath("bench.ini"));
        if (!ini.open(QIODevice::WriteOnly))
            Falhar(QStringLiteral("ini"));
        ini.write(("[Parametros]\nCaminhoAPI=" + servico.base + "api/\n").toUtf8());
    }
    TGlobais globais(base.filePath("bench.ini"));

    // The service's side: one player with one compilation holding the two files.
    const qint64 conta = servico.Admin("criar-conta", {{"nmEmpresa", "Bench"}}).value("cdConta").toInteger();
    const qint64 usuario =
        servico.Admin("criar-usuario", {{"cdConta", conta}, {"login", "bench"}, {"senha", "b"}})
            .value("cdUsuario")
            .toInteger();
    const int player =
        int(servico.Admin("criar-player", {{"cdUsuario", usuario}}).value("cdPlayer").toInteger());
    const qint64 col = servico.Admin("criar-coletanea", {{"nome", "Bench"}}).value("cdColetanea").toInteger();
    // The small file is a tenth of the large one's size, which the memory test compares against.
    GravarAleatorio(base.filePath("grande.mp3"), tamanho);
    GravarAleatorio(base.filePath("pequeno.mp3"), tamanho / 10);
    servico.Admin("importar-mp3",
                  {{"cdColetanea", col},
                   {"arquivos", QJsonArray{base.filePath("grande.mp3"), base.filePath("pequeno.mp3")}}});
    servico.Admin("associar", {{"cdPlayer", player}, {"cdColetanea", col}, {"qtdeMusicas", 2}});

    // The player's side: its database, session and tokens, as after a login.
    InstalarSessaoCompartilhada(std::make_shared<TObjSessao>(TObjSessao::DadosDoEstado(
        TSessaoEnum::ssOnlineTokenValido, player, int(usuario), QStringLiteral("bench"))));
    // The player folder is set before the connection below is constructed.
    DefinirPastaPlayer(player);
    TBDConexao bd;
    TBDConexao::ValidarBancoDados(bd);
    {
        TFDQuery q(
            "insert into tb_player (cd_player, cd_usuario, nm_usuario, dc_email, id_tem_ramo_atividade, "
            "id_tem_grupo_economico, cd_status_cadastro, id_ultimo_ativo, dt_ultimo_acesso)");
        q.Add("values (:p, :u, 'bench', 'bench@exemplo.com.br', 0, 0, 1, 1, datetime('now'))");
        bd.ExecutarSql(q.Param("p", player).Param("u", int(usuario)));
    }
    TBDConexao::InicializarDominio(bd);
    TParametrosBD::LerDadosBancoSessaoAtual(*oParametros, bd);
    TToken().ObterTokenAcessoNovo(QStringLiteral("bench"), QStringLiteral("b"), bd);
    // The list must hold exactly the two imported files; the code treats row 0 as the large one
    // and row 1 as the small one.
    const auto lista = TObjMusicaSincronizacao().LerListaSincronizacao(bd);
    if (lista->RecordCount() != 2)
        Falhar(QStringLiteral("lista inesperada"));
    const QString linkGrande = lista->Valor(0, "dcLinkDownload").AsString(),
                  hashGrande = lista->Valor(0, "dcHash").AsString();
    const QString linkPequeno = lista->Valor(1, "dcLinkDownload").AsString(),
                  hashPequeno = lista->Valor(1, "dcHash").AsString();
    const QString destino = base.filePath("Musicas/baixado.qbf");

    // --- Download against curl -o, best of constRepeticoes each, alternating.
    TObjBaixarMp3 sas(TSincTipoDownload::tpMusica, nullptr);
    sas.ObterSASToken(bd);
    const QString urlAssinada = linkGrande + sas.SasToken();
    double melhorCurl = 1e9, melhorNosso = 1e9;
    // Each try runs curl and then ours, so load changes on the machine affect both alike.
    for (int i = 0; i < constRepeticoes; ++i) {
        const QString arquivoCurl = base.filePath("curl.bin");
        const double sc = Segundos([&] {
            QProcess curl;
            curl.start(QStringLiteral("curl"), {"-s", "-f", "-o", arquivoCurl, urlAssinada});
            if (!curl.waitForFinished(600000) || curl.exitCode() != 0)
                Falhar(QStringLiteral("curl falhou"));
        });
        // A wrong size stops the run, so curl's time is never taken from a short file.
        if (QFileInfo(arquivoCurl).size() != tamanho)
            Falhar(QStringLiteral("curl: tamanho inesperado"));
        QFile::remove(arquivoCurl);
        melhorCurl = std::min(melhorCurl, sc);

        // Both write a new file: replacing an old one would add the release of its pages to ours only.
        QFile::remove(destino);
        // Each try gets a fresh downloader with its own token, fetched outside the timed lambda.
        TObjBaixarMp3 baixar(TSincTipoDownload::tpMusica, nullptr);
        baixar.ObterSASToken(bd);
        melhorNosso = std::min(melhorNosso,
                               Segundos([&] { baixar.BaixarArquivo(linkGrande, hashGrande, bd, destino); }));
    }
    // For example, 200 MB in 0.5 s gives 400 MB/s.
    const double mbCurl = double(tamanho) / (1024.0 * 1024.0) / melhorCurl;
    const double mbNosso = double(tamanho) / (1024.0 * 1024.0) / melhorNosso;
    std::printf("download of %lld MB over 127.0.0.1 (best of %d)\n", static_cast<long long>(megas),
                constRepeticoes);
    std::printf("  curl -o to a file:                          %7.0f MB/s\n", mbCurl);
    std::printf("  TObjBaixarMp3 (SHA-1 check and rename too): %7.0f MB/s\n", mbNosso);
    std::printf("  ratio ours/curl: %.3f   (target >= 0.8)\n", mbNosso / mbCurl);

    // --- Resident memory while downloading a tenth of the size and the whole size.
    TObjBaixarMp3 baixarMemoria(TSincTipoDownload::tpMusica, nullptr);
    baixarMemoria.ObterSASToken(bd);
    const qint64 rssPequeno =
        CrescimentoResidente([&] { baixarMemoria.BaixarArquivo(linkPequeno, hashPequeno, bd, destino); });
    const qint64 rssGrande =
        CrescimentoResidente([&] { baixarMemoria.BaixarArquivo(linkGrande, hashGrande, bd, destino); });
    std::printf("resident memory growth while downloading: %lld MB file %.1f MB, %lld MB file %.1f MB\n",
                static_cast<long long>(megas / 10), double(rssPequeno) / (1024.0 * 1024.0),
                static_cast<long long>(megas), double(rssGrande) / (1024.0 * 1024.0));

    // --- A 20,000-entry change list applied, against the raw insert of the same rows.
    const auto listaGrande = TListaSinc::LerCorpo(
        ListaJson(constEntradas), TObjMusicaSincronizacao::Membros(), QStringLiteral("bench"));
    const QString modelo = CriarModelo(base.filePath("modelo"), player, int(usuario));
    double melhorLista = 1e9, melhorTodas = 1e9, melhorLinhas = 1e9;
    // Every try works on fresh copies of the model, so no run sees rows written by another.
    for (int i = 0; i < constRepeticoesLista; ++i) {
        const QString pasta = base.filePath(QStringLiteral("lista%1").arg(i));
        CopiarModelo(modelo, pasta);
        // Setting the folder before bdLista is constructed makes it open this try's copy.
        DefinirPastaExe(pasta);
        {
            TBDConexao bdLista;
            melhorLista = std::min(
                melhorLista,
                Segundos([&] { TObjMusicaSincronizacao().GravarFilaDownload(listaGrande.get(), bdLista); }));
            // One membership per entry means exactly constEntradas rows; any other count stops the
            // run.
            if (bdLista.ObterValor(TFDQuery("select count(*) from tb_musica_coletanea")).AsInteger() !=
                constEntradas)
                Falhar(QStringLiteral("lista não aplicada"));
        }
        // The raw figures use their own copies, one with every table and one with the list rows
        // only.
        melhorTodas = std::min(
            melhorTodas, Bruto(*listaGrande, player,
                               CopiarModelo(modelo, base.filePath(QStringLiteral("todas%1").arg(i))), true));
        melhorLinhas =
            std::min(melhorLinhas,
                     Bruto(*listaGrande, player,
                           CopiarModelo(modelo, base.filePath(QStringLiteral("linhas%1").arg(i))), false));
    }
    std::printf("%d-entry music change list (best of %d, encrypted database)\n", constEntradas,
                constRepeticoesLista);
    std::printf("  applied: stored, catalogue updated, queued (one transaction):     %7.1f ms\n",
                melhorLista * 1e3);
    // The ratio divides the apply time by the raw time, so values above 1 mean the apply is
    // slower.
    std::printf("  raw C API, every row the apply writes (6 tables, one transaction): %7.1f ms   ratio %.2f "
                "(target <= 2)\n",
                melhorTodas * 1e3, melhorLista / melhorTodas);
    std::printf("  raw C API, the list rows only (tb_musica_sinc):                  %7.1f ms   ratio %.2f\n",
                melhorLinhas * 1e3, melhorLista / melhorLinhas);
    return 0;
}
