/*
 * Builds the demo catalogue in memory, renders its audio, then loads everything through the
 * administration commands. Semear first plans collections of tracks (titles, artists, albums,
 * years) and the audio pieces they point at: one piece per track for a small catalogue, or a
 * shared pool per style for a large one. EmParalelo then renders every piece, music and spots
 * alike, into a temporary folder while TProgresso reports progress. The admin calls must run in
 * order, since each one uses the code returned by an earlier one: account, user, player,
 * collections with batched imports and associations, clients, spot schedules, groups and spots.
 */
#include "TDemoServico.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include "TErroServico.h"
#include "TEstadoServico.h"
#include "TGeradorMp3.h"

namespace {
using TEstilo = TGeradorMp3::TEstilo;

// Up to this many tracks each has audio of its own; a larger catalogue draws on a pool of pieces
// per style, and every track's file still differs from all others by its tag.
constexpr int constFaixasUnicas = 300;
// Size of each style's pool in a large catalogue: three styles give 3 * 64 = 192 pieces, and track
// i of a collection uses piece i % 64 of its style.
constexpr int constPecasPorEstilo = 64;
// Target tracks per collection; the number of collections is the track count divided by this,
// rounded up, then clamped.
constexpr int constFaixasPorColetanea = 1000;
// Also the length of constColetaneas, so any collection index below the clamp can index that
// table.
constexpr int constMaximoColetaneas = 20;
// Tracks per importar-mp3 call; also the most tagged files on disk at once, since each batch is
// deleted after its import.
constexpr int constLote = 500;

// One row of the collection table: the collection's own texts, the style its generated pieces use,
// and two artists and two albums that its tracks alternate between.
struct TColetaneaDemo {
    const char* nome;
    const char* descricao;
    TEstilo estilo;
    const char* artistas[2];
    const char* albuns[2];
};

// Collections are taken from the top, so order matters; the styles cycle Calmo, Animado, Acustico,
// so even the minimum of three collections uses all three styles.
const TColetaneaDemo constColetaneas[constMaximoColetaneas] = {
    {"Manhã Tranquila",
     "Melodias suaves para começar o dia",
     TEstilo::Calmo,
     {"Trio Ipê Amarelo", "Luíza Araújo"},
     {"Luz da Manhã", "Café com Açúcar"}},
    {"Tarde Animada",
     "Ritmos alegres para o movimento da tarde",
     TEstilo::Animado,
     {"Banda Águas Claras", "Conceição & Os Tambores"},
     {"Festa no Calçadão", "Pé na Estrada"}},
    {"Noite Acústica",
     "Violões e pianos para o fim do expediente",
     TEstilo::Acustico,
     {"João Estêvão", "Quarteto Sabiá"},
     {"Histórias do Sertão", "Coração de Maré"}},
    {"Almoço em Família",
     "Para a hora do prato feito",
     TEstilo::Calmo,
     {"Dona Cotinha", "Irmãs Galvão Jr."},
     {"Panela de Barro", "Mesa Posta"}},
    {"Sexta-Feira",
     "Energia para o fim de semana",
     TEstilo::Animado,
     {"Os Caiçaras", "Banda Maré Alta"},
     {"Sextou", "Noite de Lua"}},
    {"Chuva na Janela",
     "Tardes cinzentas e aconchego",
     TEstilo::Acustico,
     {"Clara Nunes Filha", "Duo Garoa"},
     {"Garoa Fina", "Café Coado"}},
    {"Clássicos do Balcão",
     "Os preferidos da clientela",
     TEstilo::Calmo,
     {"Orquestra Aurora", "Zé do Cavaquinho"},
     {"Balcão de Mármore", "Freguesia"}},
    {"Verão no Litoral",
     "Sol, areia e água de coco",
     TEstilo::Animado,
     {"Praieiros", "Luana & Cia."},
     {"Maré Cheia", "Coqueiral"}},
    {"Violão Brasileiro",
     "Cordas dedilhadas de norte a sul",
     TEstilo::Acustico,
     {"Tonico Viola", "Raízes do Cerrado"},
     {"Pinho e Corda", "Estrada de Terra"}},
    {"Domingo Lento",
     "Para o dia de descanso",
     TEstilo::Calmo,
     {"Sereno Trio", "Marília Pêra-Rosa"},
     {"Rede na Varanda", "Sesta"}},
    {"Feira Livre",
     "O burburinho da feira em música",
     TEstilo::Animado,
     {"Pregoeiros", "Banda do Mercadão"},
     {"Pastel e Caldo", "Barraca Nº 7"}},
    {"Serenatas",
     "Canções ao pé da janela",
     TEstilo::Acustico,
     {"Seresteiros de Minas", "Ângelo Lua"},
     {"Luar do Sertão", "Janela Aberta"}},
    {"Café da Tarde",
     "Bolo de fubá e conversa boa",
     TEstilo::Calmo,
     {"Vó Benedita", "Grupo Quintal"},
     {"Broa de Milho", "Xícara Azul"}},
    {"Festa Junina",
     "Quadrilha, fogueira e pé de moleque",
     TEstilo::Animado,
     {"Forrozão São João", "Zabumba & Cia."},
     {"Arraiá", "Balão Colorido"}},
    {"Entardecer",
     "A luz dourada do fim do dia",
     TEstilo::Acustico,
     {"Ocaso", "Beatriz Correnteza"},
     {"Horizonte", "Poente"}},
    {"Jazz na Padaria",
     "Improvisos entre um pão e outro",
     TEstilo::Calmo,
     {"Trio Fermento", "Quinteto Massa Madre"},
     {"Forno a Lenha", "Sovado"}},
    {"Carnaval de Rua",
     "Marchinhas e blocos",
     TEstilo::Animado,
     {"Bloco dos Sujos", "Confete Band"},
     {"Serpentina", "Abre-Alas"}},
    {"Modas de Viola",
     "Histórias cantadas do interior",
     TEstilo::Acustico,
     {"Dupla Riacho Fundo", "Chico Porteira"},
     {"Porteira Velha", "Boiada"}},
    {"Brisa do Mar",
     "Ondas e calmaria",
     TEstilo::Calmo,
     {"Maresia", "Coral das Conchas"},
     {"Concha", "Farol"}},
    {"Samba de Quintal",
     "Pagode de fundo de quintal",
     TEstilo::Animado,
     {"Grupo Laje", "Tia Ciata Neta"},
     {"Feijoada", "Roda de Samba"}}};

// With 12 first words and 13 endings, the two indices used in Semear give 12 * 13 = 156 different
// titles before one repeats within a collection.
const QStringList constPrimeiros{
    QStringLiteral("Canção"),    QStringLiteral("Balada"),   QStringLiteral("Valsa"),
    QStringLiteral("Toada"),     QStringLiteral("Ciranda"),  QStringLiteral("Cantiga"),
    QStringLiteral("Lembrança"), QStringLiteral("Serenata"), QStringLiteral("Marcha"),
    QStringLiteral("Modinha"),   QStringLiteral("Brisa"),    QStringLiteral("Chorinho")};
const QStringList constSegundos{
    QStringLiteral("do Pôr do Sol"),    QStringLiteral("de Março"),     QStringLiteral("da Estação"),
    QStringLiteral("do Coração"),       QStringLiteral("à Beira-Mar"),  QStringLiteral("de São João"),
    QStringLiteral("das Águas Claras"), QStringLiteral("do Sertão"),    QStringLiteral("da Manhã"),
    QStringLiteral("em Ré Maior"),      QStringLiteral("de Conceição"), QStringLiteral("do Ipê Amarelo"),
    QStringLiteral("da Lua Cheia")};

// A piece of generated audio; a track's file is a tag followed by one piece.
struct TPeca {
    // Path in the temporary folder that the generator writes and the import later reads.
    QString arquivo;
    // Generator seed; Semear builds the seeds so that no two pieces share one.
    unsigned semente = 0;
    double segundos = 30;
    TEstilo estilo = TEstilo::Calmo;
    // True for spots, which are rendered with GerarVinheta instead of GerarMusica.
    bool vinheta = false;
};

// A planned track: the text for its tag, and peca, an index into Semear's pieces vector whose
// audio follows the tag.
struct TFaixa {
    QString nome, artista, album;
    int ano = 2020, numero = 1;
    size_t peca = 0;
};

// Runs fn(i) for i in [0, n) on every core; the first failure is raised afterwards. concluido(k)
// is called, one call at a time, after each item with the number done so far.
template <class F, class G> void EmParalelo(int n, F fn, G concluido) {
    // Shared counter from which each thread takes the next index, so every index in [0, n) is
    // handed out exactly once, whatever the thread count.
    std::atomic<int> proximo{0};
    int feitos = 0;
    std::exception_ptr erro;
    std::mutex mtx;
    std::vector<std::thread> threads;
    // hardware_concurrency may report 0 when unknown, so at least one thread runs.
    const unsigned nThreads = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned t = 0; t < nThreads; ++t)
        threads.emplace_back([&] {
            // Post-increment returns the old value; a thread leaves once the index it took reaches
            // n, so with n = 0 every thread exits at once.
            for (int i = proximo++; i < n; i = proximo++) {
                // A failure does not stop the remaining items; only the first exception is kept
                // and later ones are dropped.
                try {
                    fn(i);
                } catch (...) {
                    std::lock_guard<std::mutex> g(mtx);
                    if (!erro)
                        erro = std::current_exception();
                }
                // Counted and reported after failed items too, so the last report equals n; the
                // lock keeps feitos and the callback serialised.
                std::lock_guard<std::mutex> g(mtx);
                concluido(++feitos);
            }
        });
    // All threads must finish before erro is read and before the locals they capture by reference
    // go out of scope.
    for (auto& t : threads)
        t.join();
    if (erro)
        std::rethrow_exception(erro);
}

// A progress line when the step moved by 5 % or two seconds passed, and always at its end.
class TProgresso {
public:
    // Stores a reference to f, so the caller's function must outlive this object, as Semear's
    // parameter does.
    TProgresso(const std::function<void(const QString&)>& f, QString etapa, int total)
        : fn(f), sEtapa(std::move(etapa)), iTotal(total) {}
    void Informar(int feitos, const QString& detalhe = {}) {
        // Without a callback nothing is computed.
        if (!fn)
            return;
        const auto agora = std::chrono::steady_clock::now();
        // Widened to qint64 before multiplying by 100; a total of 0 counts as complete. Example: 3
        // of 64 gives 300 / 64 = 4 %.
        const int percentual = iTotal > 0 ? int(qint64(feitos) * 100 / iTotal) : 100;
        // A report is skipped only while the step is unfinished, less than 5 points past the last
        // report and under two seconds after it. With 64 pieces: after 4 % is shown, 4 done (6 %)
        // is skipped and 6 done (9 %) is shown.
        if (feitos < iTotal && percentual < ultimoPercentual + 5 && agora - ultimo < std::chrono::seconds(2))
            return;
        ultimoPercentual = percentual;
        ultimo = agora;
        fn(QStringLiteral("%1: %2/%3%4")
               .arg(sEtapa)
               .arg(feitos)
               .arg(iTotal)
               .arg(detalhe.isEmpty() ? QString() : QStringLiteral(" (") + detalhe + QLatin1Char(')')));
    }

private:
    const std::function<void(const QString&)>& fn;
    QString sEtapa;
    int iTotal;
    // Starts far below 0, and ultimo at the clock's epoch, so the first call always reports.
    int ultimoPercentual = -100;
    std::chrono::steady_clock::time_point ultimo{};
};

// Encodes n as an ID3v2 synchsafe integer: four big-endian bytes of seven bits each, with the high
// bit clear. Example: 200 = 1 * 128 + 72 gives 00 00 01 48. Only values below 2^28 fit; the mask
// drops any higher bits.
QByteArray Sincronizado(quint32 n) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char((n >> (7 * (3 - i))) & 0x7f);
    return b;
}

// An ID3v2.4 tag (UTF-8 text frames), as real files carry; decoders skip it.
QByteArray EtiquetaId3(const TFaixa& f) {
    // Each frame is a four-character id, the synchsafe size of its data, two zero flag bytes, then
    // the data.
    QByteArray quadros;
    auto quadro = [&](const char* id, const QString& texto) {
        // The leading byte 3 marks the text as UTF-8; the frame size counts it together with the
        // text.
        const QByteArray dados = char(3) + texto.toUtf8();
        quadros += QByteArray(id) + Sincronizado(quint32(dados.size())) + QByteArray(2, '\0') + dados;
    };
    quadro("TIT2", f.nome);
    quadro("TPE1", f.artista);
    quadro("TALB", f.album);
    quadro("TRCK", QString::number(f.numero));
    quadro("TDRC", QString::number(f.ano));
    // Header: "ID3", version 4.0, no flags, then the synchsafe size of the frames, which excludes
    // the ten header bytes.
    return QByteArray("ID3\x04\x00\x00", 6) + Sincronizado(quint32(quadros.size())) + quadros;
}

// Reads the whole piece into memory; a failure to open becomes a 500 refusal.
QByteArray Ler(const QString& arquivo) {
    QFile f(arquivo);
    if (!f.open(QIODevice::ReadOnly))
        throw TErroServico(500, QStringLiteral("Não foi possível ler ") + arquivo);
    return f.readAll();
}

// Writes a and then b as one file, truncating any old one; a failure to open or a short write of
// either part is a 500 refusal.
void Gravar(const QString& arquivo, const QByteArray& a, const QByteArray& b) {
    QFile f(arquivo);
    if (!f.open(QIODevice::WriteOnly) || f.write(a) != a.size() || f.write(b) != b.size())
        throw TErroServico(500, QStringLiteral("Não foi possível gravar ") + arquivo);
}

// A missing or non-numeric member yields 0, which is QJsonValue::toInteger's default.
qint64 Codigo(const QJsonObject& o, const char* membro) {
    return o.value(QLatin1String(membro)).toInteger();
}
} // namespace

// Other fields keep their TOpcoes defaults; only catalogues above constFaixasUnicas get 2 to 4
// second pieces. Example: 300 tracks keep 30 to 90 s, while 301 get 2 to 4 s.
TDemoServico::TOpcoes TDemoServico::OpcoesPadrao(int faixas) {
    TOpcoes op;
    op.faixas = faixas;
    if (faixas > constFaixasUnicas) {
        op.segundosMinimo = 2;
        op.segundosMaximo = 4;
    }
    return op;
}

void TDemoServico::Semear(TEstadoServico& estado, const TOpcoes& op,
                          const std::function<void(const QString&)>& progresso) {
    // Both checks run before any file is made or any command runs, so a refusal leaves the folder
    // as it was.
    if (op.faixas < 1 || op.faixas > constMaximoFaixas)
        throw TErroServico(400, QStringLiteral("O número de faixas vai de 1 a %1").arg(constMaximoFaixas));
    // Only one demo account per folder; a second run is refused with 409.
    if (estado.admin.LoginExiste(QStringLiteral("demo")))
        throw TErroServico(409, QStringLiteral("A pasta já tem a conta de demonstração"));
    // QTemporaryDir deletes the folder and everything in it when it goes out of scope, including
    // when a later step throws.
    QTemporaryDir tmp;
    if (!tmp.isValid())
        throw TErroServico(500, QStringLiteral("Não foi possível criar uma pasta temporária"));
    // Fixed seed, so the same options give the same durations and years on every run.
    std::mt19937 rng(20240131);
    // Both ends are inclusive.
    auto inteiro = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
    // Picks one of 1001 evenly spaced durations from the minimum to the maximum. Example: 30 to 90
    // s with a draw of 500 gives 30 + 60 * 0.5 = 60 s.
    auto duracao = [&] {
        return op.segundosMinimo +
               (op.segundosMaximo - op.segundosMinimo) * double(inteiro(0, 1000)) / 1000.0;
    };

    // Compilations of about constFaixasPorColetanea tracks, at least three (when there are tracks
    // for them) and at most constMaximoColetaneas.
    const int nColetaneas = std::clamp((op.faixas + constFaixasPorColetanea - 1) / constFaixasPorColetanea,
                                       std::min(3, op.faixas), constMaximoColetaneas);
    // Example for the count above: 36 tracks round up to 1 collection and are raised to 3; 2
    // tracks give 2; 4500 give 5; 20000 give 20. The count never exceeds the track count, so no
    // collection is left empty.
    const bool unicas = op.faixas <= constFaixasUnicas;
    // For a large catalogue the pool is filled first, so piece style * 64 + j sits at that index;
    // the seeds 50000 + 100 * style + j stay distinct because j is below 64.
    std::vector<TPeca> pecas;
    if (!unicas)
        for (int e = 0; e < 3; ++e)
            for (int j = 0; j < constPecasPorEstilo; ++j)
                pecas.push_back(TPeca{tmp.filePath(QStringLiteral("peca%1_%2.mp3").arg(e).arg(j)),
                                      unsigned(50000 + 100 * e + j), duracao(), TEstilo(e), false});
    // One track list per collection, indexed like constColetaneas.
    std::vector<std::vector<TFaixa>> faixas(static_cast<size_t>(nColetaneas));
    for (int c = 0, k = 0; c < nColetaneas; ++c) {
        const TColetaneaDemo& col = constColetaneas[c];
        // An even split with the remainder going to the first collections. Example: 1001 tracks
        // make 3 collections of 334, 334 and 333.
        const int n = op.faixas / nColetaneas + (c < op.faixas % nColetaneas ? 1 : 0);
        for (int i = 0; i < n; ++i, ++k) {
            TFaixa f;
            // The pair (i mod 12, 3i mod 13) differs for each i below 156 because 12 and 13 share
            // no factor, so titles repeat only after 156 tracks.
            f.nome = constPrimeiros[(i + 5 * c) % constPrimeiros.size()] + QLatin1Char(' ') +
                     constSegundos[(3 * i + c) % constSegundos.size()];
            // From the 157th track on, a number is appended: i = 156 gives volta 1 and the title
            // of i = 0 followed by " 2".
            if (const int volta = i / int(constPrimeiros.size() * constSegundos.size()); volta > 0)
                f.nome += QStringLiteral(" %1").arg(volta + 1);
            // Artists alternate on every track and albums every two tracks: i = 0 and 1 use the
            // first album, 2 and 3 the second, 4 and 5 the first again.
            f.artista = QString::fromUtf8(col.artistas[i % 2]);
            f.album = QString::fromUtf8(col.albuns[(i / 2) % 2]);
            // Years from 1998 to 2024, drawn in planning order, so they stay fixed for a given
            // track count.
            f.ano = 1998 + inteiro(0, 26);
            f.numero = i + 1;
            // In a small catalogue each track gets its own piece with seed 1000 * (c + 1) + i,
            // which stays distinct while a collection has under 1000 tracks. Otherwise the track
            // uses piece i % 64 of its collection's style pool, which requires int(col.estilo) to
            // be 0, 1 or 2, as in the loop that built the pool.
            if (unicas) {
                f.peca = pecas.size();
                pecas.push_back(TPeca{tmp.filePath(QStringLiteral("c%1_%2.mp3").arg(c).arg(i)),
                                      unsigned(1000 * (c + 1) + i), duracao(), col.estilo, false});
            } else
                f.peca = size_t(int(col.estilo) * constPecasPorEstilo + i % constPecasPorEstilo);
            faixas[size_t(c)].push_back(f);
        }
    }
    struct TSpotDemo {
        QString nome;
        int grupo;
        bool fundo;
    };
    // One advertiser per group: the bakery's promotions, the bakery's notices, the partner pharmacy.
    const QList<TSpotDemo> spots{{QStringLiteral("Pão de Queijo Quentinho"), 0, false},
                                 {QStringLiteral("Promoção de Café Especial"), 0, true},
                                 {QStringLiteral("Bolo de Fubá da Vovó"), 0, false},
                                 {QStringLiteral("Aviso: Horário de Funcionamento"), 1, true},
                                 {QStringLiteral("Farmácia Saúde & Cia: Vacinação"), 2, false}};
    // Spot pieces follow all music pieces; this index maps spot s to pecas[primeiraVinheta + s] at
    // import time.
    const size_t primeiraVinheta = pecas.size();
    // Spot s lasts 6 + 2s seconds (6, 8, 10, 12 or 14) and uses seed 9000 + s.
    for (int s = 0; s < spots.size(); ++s)
        pecas.push_back(TPeca{tmp.filePath(QStringLiteral("spot%1.mp3").arg(s)), unsigned(9000 + s),
                              6.0 + 2 * s, TEstilo::Calmo, true});

    // The total counts spot pieces as well as music pieces.
    TProgresso audio(progresso, QStringLiteral("Gerando áudio"), int(pecas.size()));
    // Every piece is written before any import reads it; a generator failure is rethrown here once
    // all other pieces finish, before any account exists.
    EmParalelo(
        int(pecas.size()),
        [&](int i) {
            const TPeca& p = pecas[size_t(i)];
            if (p.vinheta)
                TGeradorMp3::GerarVinheta(p.arquivo, p.semente, p.segundos);
            else
                TGeradorMp3::GerarMusica(p.arquivo, p.semente, p.segundos, p.estilo);
        },
        [&](int feitos) { audio.Informar(feitos); });

    // From here on each step runs in its own admin transaction, so a refusal midway leaves the
    // earlier records in place.
    const qint64 conta = Codigo(
        estado.Admin(
            QStringLiteral("criar-conta"),
            QJsonObject{
                {QStringLiteral("nmEmpresa"), QStringLiteral("Café Aurora Ltda.")},
                {QStringLiteral("dcTelefone"), QStringLiteral("(11) 3333-4444")},
                {QStringLiteral("ramoAtividade"), QJsonObject{{QStringLiteral("cdRamoAtividade"), 3},
                                                              {QStringLiteral("nmRamoAtividade"),
                                                               QStringLiteral("Alimentação e Cafeterias")}}},
                {QStringLiteral("grupoEconomico"),
                 QJsonObject{{QStringLiteral("cdGrupoEconomico"), 7},
                             {QStringLiteral("nmGrupoEconomico"), QStringLiteral("Grupo Aurora")},
                             {QStringLiteral("cdRegiao"), 2},
                             {QStringLiteral("nmRegiao"), QStringLiteral("São Paulo - Capital")}}}}),
        "cdConta");
    // Login and password are both "demo"; the LoginExiste check above prevents the 409 this call
    // would otherwise give.
    const qint64 usuario =
        Codigo(estado.Admin(QStringLiteral("criar-usuario"),
                            QJsonObject{{QStringLiteral("cdConta"), conta},
                                        {QStringLiteral("login"), QStringLiteral("demo")},
                                        {QStringLiteral("senha"), QStringLiteral("demo")},
                                        {QStringLiteral("email"), QStringLiteral("demo@cafeaurora.com.br")}}),
               "cdUsuario");
    // Limits that let the player hold the whole catalogue.
    const qint64 player =
        Codigo(estado.Admin(QStringLiteral("criar-player"),
                            QJsonObject{{QStringLiteral("cdUsuario"), usuario},
                                        {QStringLiteral("qtdeMaxMusicas"), std::max(5000, op.faixas)},
                                        {QStringLiteral("qtdeMaxColetaneas"), std::max(20, nColetaneas)}}),
               "cdPlayer");

    // Progress counts tracks, not batches; the detail names the collection.
    TProgresso importacao(progresso, QStringLiteral("Importando faixas"), op.faixas);
    int importadas = 0;
    for (int c = 0; c < nColetaneas; ++c) {
        const TColetaneaDemo& cd = constColetaneas[c];
        // Each collection is created just before its tracks are imported, since importar-mp3 needs
        // its code.
        const qint64 col =
            Codigo(estado.Admin(QStringLiteral("criar-coletanea"),
                                QJsonObject{{QStringLiteral("nome"), QString::fromUtf8(cd.nome)},
                                            {QStringLiteral("descricao"), QString::fromUtf8(cd.descricao)}}),
                   "cdColetanea");
        const auto& lista = faixas[size_t(c)];
        // Batches of constLote: 1200 tracks go in as 500, 500 and 200.
        for (size_t inicio = 0; inicio < lista.size(); inicio += constLote) {
            QJsonArray arquivos;
            QStringList gravados;
            for (size_t i = inicio; i < std::min(lista.size(), inicio + constLote); ++i) {
                const TFaixa& f = lista[i];
                // Named by collection and position, so no two files in the folder clash.
                const QString arquivo = tmp.filePath(QStringLiteral("faixa_%1_%2.mp3").arg(c).arg(i));
                // Tag first, then the piece's bytes, so tracks that share a piece still get files
                // with different contents.
                Gravar(arquivo, EtiquetaId3(f), Ler(pecas[f.peca].arquivo));
                gravados << arquivo;
                arquivos.append(QJsonObject{{QStringLiteral("arquivo"), arquivo},
                                            {QStringLiteral("nomeMusica"), f.nome},
                                            {QStringLiteral("nomeArtista"), f.artista},
                                            {QStringLiteral("nomeAlbum"), f.album},
                                            {QStringLiteral("ano"), f.ano}});
            }
            // The import copies the files into blob storage, so the temporary copies can be
            // deleted once it returns.
            estado.Admin(QStringLiteral("importar-mp3"), QJsonObject{{QStringLiteral("cdColetanea"), col},
                                                                     {QStringLiteral("arquivos"), arquivos}});
            for (const QString& g : gravados)
                QFile::remove(g);
            // gravados holds exactly this batch's tracks, so the running sum reaches op.faixas at
            // the end.
            importadas += int(gravados.size());
            importacao.Informar(importadas, QStringLiteral("coletânea %1 de %2").arg(c + 1).arg(nColetaneas));
        }
        // An association with qtdeMusicas 0 would delete rather than create, hence the guard; the
        // count is the whole collection.
        if (!lista.empty())
            estado.Admin(QStringLiteral("associar"),
                         QJsonObject{{QStringLiteral("cdPlayer"), player},
                                     {QStringLiteral("cdColetanea"), col},
                                     {QStringLiteral("qtdeMusicas"), int(lista.size())}});
    }

    const qint64 padaria =
        Codigo(estado.Admin(QStringLiteral("criar-cliente"),
                            QJsonObject{{QStringLiteral("nome"), QStringLiteral("Padaria São João")}}),
               "cdCliente");
    const qint64 farmacia =
        Codigo(estado.Admin(QStringLiteral("criar-cliente"),
                            QJsonObject{{QStringLiteral("nome"), QStringLiteral("Farmácia Saúde & Cia")}}),
               "cdCliente");
    // Both schedules link the one player through "players", which criar-agendamento-spot handles
    // itself.
    const QJsonObject agendamentos[2] = {
        QJsonObject{{QStringLiteral("nome"), QStringLiteral("A cada duas músicas")},
                    {QStringLiteral("descricao"), QStringLiteral("Promoções da casa entre as músicas")},
                    {QStringLiteral("frequencia"), 2},
                    {QStringLiteral("intervalo"), 2},
                    {QStringLiteral("players"), QJsonArray{player}}},
        QJsonObject{
            {QStringLiteral("nome"), QStringLiteral("A cada cinco minutos")},
            {QStringLiteral("descricao"), QStringLiteral("Avisos sobre a música, de cinco em cinco minutos")},
            {QStringLiteral("frequencia"), 1},
            {QStringLiteral("intervalo"), 5},
            {QStringLiteral("hrBase"), QStringLiteral("08:00:00")},
            {QStringLiteral("aplicarHoraBase"), true},
            {QStringLiteral("players"), QJsonArray{player}}}};
    qint64 ag[2];
    // Schedule codes are kept in order, so ag[0] serves the promotions group and ag[1] both notice
    // groups.
    for (int a = 0; a < 2; ++a)
        ag[a] =
            Codigo(estado.Admin(QStringLiteral("criar-agendamento-spot"), agendamentos[a]), "cdAgendamento");
    struct TGrupoDemo {
        QString nome;
        qint64 agendamento, cliente;
    };
    // Pairs each group with its schedule and advertiser; the position in this array is the value
    // TSpotDemo::grupo refers to.
    const TGrupoDemo gruposDemo[3] = {{QStringLiteral("Promoções da Padaria"), ag[0], padaria},
                                      {QStringLiteral("Avisos da Padaria"), ag[1], padaria},
                                      {QStringLiteral("Parceiros: Farmácia Saúde & Cia"), ag[1], farmacia}};
    qint64 grupos[3];
    for (int g = 0; g < 3; ++g)
        grupos[g] =
            Codigo(estado.Admin(QStringLiteral("criar-grupo-spot"),
                                QJsonObject{{QStringLiteral("cdAgendamento"), gruposDemo[g].agendamento},
                                            {QStringLiteral("nome"), gruposDemo[g].nome},
                                            {QStringLiteral("cdCliente"), gruposDemo[g].cliente}}),
                   "cdGrupoSpot");
    // Each spot goes to the group its grupo field names and uses its own rendered piece; fundo
    // becomes idMusicaBackground.
    for (int s = 0; s < spots.size(); ++s)
        estado.Admin(QStringLiteral("importar-spot"),
                     QJsonObject{{QStringLiteral("cdGrupoSpot"), grupos[spots[s].grupo]},
                                 {QStringLiteral("arquivo"), pecas[primeiraVinheta + size_t(s)].arquivo},
                                 {QStringLiteral("nome"), spots[s].nome},
                                 {QStringLiteral("idMusicaBackground"), spots[s].fundo}});
}
