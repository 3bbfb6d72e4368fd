#include "TDemoServico.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include "TErroServico.h"
#include "TEstadoServico.h"
#include "TGeradorMp3.h"

namespace {
struct TFaixa {
    QString arquivo, nome, artista, album;
    int ano = 2020;
    unsigned semente = 0;
    double segundos = 30;
    TGeradorMp3::TEstilo estilo = TGeradorMp3::TEstilo::Calmo;
    bool vinheta = false;
};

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

// Runs fn(i) for i in [0, n) on every core; the first failure is raised afterwards.
template <class F> void EmParalelo(int n, F fn) {
    std::atomic<int> proximo{0};
    std::exception_ptr erro;
    std::mutex mtxErro;
    std::vector<std::thread> threads;
    const unsigned nThreads = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned t = 0; t < nThreads; ++t)
        threads.emplace_back([&] {
            for (int i = proximo++; i < n; i = proximo++) {
                try {
                    fn(i);
                } catch (...) {
                    std::lock_guard<std::mutex> g(mtxErro);
                    if (!erro)
                        erro = std::current_exception();
                }
            }
        });
    for (auto& t : threads)
        t.join();
    if (erro)
        std::rethrow_exception(erro);
}
} // namespace

void TDemoServico::Semear(TEstadoServico& estado, const TOpcoes& op) {
    if (estado.LoginExiste(QStringLiteral("demo")))
        throw TErroServico(409, QStringLiteral("A pasta já tem a conta de demonstração"));
    QTemporaryDir tmp;
    if (!tmp.isValid())
        throw TErroServico(500, QStringLiteral("Não foi possível criar uma pasta temporária"));
    std::mt19937 rng(20240131);
    auto inteiro = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };

    struct TColetaneaDemo {
        QString nome, descricao;
        TGeradorMp3::TEstilo estilo;
        QStringList artistas, albuns;
    };
    const QList<TColetaneaDemo> coletaneas{
        {QStringLiteral("Manhã Tranquila"),
         QStringLiteral("Melodias suaves para começar o dia"),
         TGeradorMp3::TEstilo::Calmo,
         {QStringLiteral("Trio Ipê Amarelo"), QStringLiteral("Luíza Araújo")},
         {QStringLiteral("Luz da Manhã"), QStringLiteral("Café com Açúcar")}},
        {QStringLiteral("Tarde Animada"),
         QStringLiteral("Ritmos alegres para o movimento da tarde"),
         TGeradorMp3::TEstilo::Animado,
         {QStringLiteral("Banda Águas Claras"), QStringLiteral("Conceição & Os Tambores")},
         {QStringLiteral("Festa no Calçadão"), QStringLiteral("Pé na Estrada")}},
        {QStringLiteral("Noite Acústica"),
         QStringLiteral("Violões e pianos para o fim do expediente"),
         TGeradorMp3::TEstilo::Acustico,
         {QStringLiteral("João Estêvão"), QStringLiteral("Quarteto Sabiá")},
         {QStringLiteral("Histórias do Sertão"), QStringLiteral("Coração de Maré")}}};

    std::vector<TFaixa> faixas;
    for (int c = 0; c < coletaneas.size(); ++c)
        for (int i = 0; i < op.faixasPorColetanea; ++i) {
            TFaixa f;
            f.arquivo = tmp.filePath(QStringLiteral("c%1_%2.mp3").arg(c).arg(i));
            f.nome = constPrimeiros[(i + 5 * c) % constPrimeiros.size()] + QLatin1Char(' ') +
                     constSegundos[(3 * i + c) % constSegundos.size()];
            f.artista = coletaneas[c].artistas[i % 2];
            f.album = coletaneas[c].albuns[(i / 2) % 2];
            f.ano = 1998 + inteiro(0, 26);
            f.semente = unsigned(1000 * (c + 1) + i);
            f.segundos = op.segundosMinimo +
                         (op.segundosMaximo - op.segundosMinimo) * double(inteiro(0, 1000)) / 1000.0;
            f.estilo = coletaneas[c].estilo;
            faixas.push_back(f);
        }
    struct TSpotDemo {
        QString nome;
        int grupo;
        bool fundo;
    };
    const QList<TSpotDemo> spots{{QStringLiteral("Pão de Queijo Quentinho"), 0, false},
                                 {QStringLiteral("Promoção de Café Especial"), 0, true},
                                 {QStringLiteral("Bolo de Fubá da Vovó"), 0, false},
                                 {QStringLiteral("Aviso: Horário de Funcionamento"), 1, true},
                                 {QStringLiteral("Farmácia Saúde & Cia: Vacinação"), 1, false}};
    for (int s = 0; s < spots.size(); ++s) {
        TFaixa f;
        f.arquivo = tmp.filePath(QStringLiteral("spot%1.mp3").arg(s));
        f.nome = spots[s].nome;
        f.semente = unsigned(9000 + s);
        f.segundos = 6 + 2 * s;
        f.vinheta = true;
        faixas.push_back(f);
    }

    std::mutex mtxProgresso;
    int feitos = 0;
    EmParalelo(int(faixas.size()), [&](int i) {
        const TFaixa& f = faixas[size_t(i)];
        if (f.vinheta)
            TGeradorMp3::GerarVinheta(f.arquivo, f.semente, f.segundos);
        else
            TGeradorMp3::GerarMusica(f.arquivo, f.semente, f.segundos, f.estilo);
        if (op.progresso) {
            std::lock_guard<std::mutex> g(mtxProgresso);
            op.progresso(++feitos, int(faixas.size()));
        }
    });

    const qint64 conta =
        estado
            .Admin(QStringLiteral("criar-conta"),
                   QJsonObject{
                       {QStringLiteral("nmEmpresa"), QStringLiteral("Café Aurora Ltda.")},
                       {QStringLiteral("dcTelefone"), QStringLiteral("(11) 3333-4444")},
                       {QStringLiteral("ramoAtividade"),
                        QJsonObject{
                            {QStringLiteral("cdRamoAtividade"), 3},
                            {QStringLiteral("nmRamoAtividade"), QStringLiteral("Alimentação e Cafeterias")}}},
                       {QStringLiteral("grupoEconomico"),
                        QJsonObject{{QStringLiteral("cdGrupoEconomico"), 7},
                                    {QStringLiteral("nmGrupoEconomico"), QStringLiteral("Grupo Aurora")},
                                    {QStringLiteral("cdRegiao"), 2},
                                    {QStringLiteral("nmRegiao"), QStringLiteral("São Paulo - Capital")}}}})
            .value(QStringLiteral("cdConta"))
            .toInteger();
    const qint64 usuario =
        estado
            .Admin(QStringLiteral("criar-usuario"),
                   QJsonObject{{QStringLiteral("cdConta"), conta},
                               {QStringLiteral("login"), QStringLiteral("demo")},
                               {QStringLiteral("senha"), QStringLiteral("demo")},
                               {QStringLiteral("email"), QStringLiteral("demo@cafeaurora.com.br")}})
            .value(QStringLiteral("cdUsuario"))
            .toInteger();
    const qint64 player =
        estado.Admin(QStringLiteral("criar-player"), QJsonObject{{QStringLiteral("cdUsuario"), usuario}})
            .value(QStringLiteral("cdPlayer"))
            .toInteger();

    size_t k = 0;
    for (const auto& c : coletaneas) {
        const qint64 col = estado
                               .Admin(QStringLiteral("criar-coletanea"),
                                      QJsonObject{{QStringLiteral("nome"), c.nome},
                                                  {QStringLiteral("descricao"), c.descricao}})
                               .value(QStringLiteral("cdColetanea"))
                               .toInteger();
        QJsonArray arquivos;
        for (int i = 0; i < op.faixasPorColetanea; ++i, ++k)
            arquivos.append(QJsonObject{{QStringLiteral("arquivo"), faixas[k].arquivo},
                                        {QStringLiteral("nomeMusica"), faixas[k].nome},
                                        {QStringLiteral("nomeArtista"), faixas[k].artista},
                                        {QStringLiteral("nomeAlbum"), faixas[k].album},
                                        {QStringLiteral("ano"), faixas[k].ano}});
        estado.Admin(QStringLiteral("importar-mp3"), QJsonObject{{QStringLiteral("cdColetanea"), col},
                                                                 {QStringLiteral("arquivos"), arquivos}});
        estado.Admin(QStringLiteral("associar"),
                     QJsonObject{{QStringLiteral("cdPlayer"), player},
                                 {QStringLiteral("cdColetanea"), col},
                                 {QStringLiteral("qtdeMusicas"), op.faixasPorColetanea}});
    }

    const qint64 clientes[2] = {
        estado
            .Admin(QStringLiteral("criar-cliente"),
                   QJsonObject{{QStringLiteral("nome"), QStringLiteral("Padaria São João")}})
            .value(QStringLiteral("cdCliente"))
            .toInteger(),
        estado
            .Admin(QStringLiteral("criar-cliente"),
                   QJsonObject{{QStringLiteral("nome"), QStringLiteral("Farmácia Saúde & Cia")}})
            .value(QStringLiteral("cdCliente"))
            .toInteger()};
    qint64 grupos[2] = {0, 0};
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
    const QString nomesGrupos[2] = {QStringLiteral("Promoções da Padaria"),
                                    QStringLiteral("Avisos e Parceiros")};
    for (int g = 0; g < 2; ++g) {
        const qint64 ag = estado.Admin(QStringLiteral("criar-agendamento-spot"), agendamentos[g])
                              .value(QStringLiteral("cdAgendamento"))
                              .toInteger();
        grupos[g] = estado
                        .Admin(QStringLiteral("criar-grupo-spot"),
                               QJsonObject{{QStringLiteral("cdAgendamento"), ag},
                                           {QStringLiteral("nome"), nomesGrupos[g]}})
                        .value(QStringLiteral("cdGrupoSpot"))
                        .toInteger();
    }
    for (int s = 0; s < spots.size(); ++s, ++k)
        estado.Admin(QStringLiteral("importar-spot"),
                     QJsonObject{{QStringLiteral("cdGrupoSpot"), grupos[spots[s].grupo]},
                                 {QStringLiteral("cdCliente"), clientes[s == 4 ? 1 : 0]},
                                 {QStringLiteral("arquivo"), faixas[k].arquivo},
                                 {QStringLiteral("nome"), spots[s].nome},
                                 {QStringLiteral("idMusicaBackground"), spots[s].fundo}});
}
