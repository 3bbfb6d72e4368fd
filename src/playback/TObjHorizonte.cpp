/*
 * Projects, hour by hour over the next seven days, which music schedules the player would have in
 * force and whether it would have any track to play. It also counts pending downloads and files
 * missing from disk. Calcular loads each active schedule through TObjAgendMusicaExec and reduces
 * it to one window per weekday. It then assigns on-disk tracks to schedules through their
 * compilations, cuts every hour at window edges and counts the distinct tracks of the schedules in
 * force with TUnioes. Json and Tabela render a TResultado, and Atualizar keeps the last result to
 * report whether a new one is worse.
 */
#include "TObjHorizonte.h"

#include <algorithm>
#include <map>
#include <memory>
#include <unordered_set>

#include <QJsonArray>
#include <QLocale>

#include "TBDConexao.h"
#include "TLogging.h"
#include "TObjAgendMusicaExec.h"
#include "TObjSessao.h"
#include "TRelogio.h"

namespace {

const QString classe = QStringLiteral("TObjHorizonte.");

// One schedule as the horizon sees it: the player's window per weekday (the first of the day,
// as the player evaluates them), in seconds of the day with both ends included.
struct TJanela {
    // Seconds run from 0 to 86399. A fim below inicio marks a window that crosses midnight, which
    // EmVigor never matches but Pretendido does.
    int inicio = 0, fim = 0;
};
struct TAgendamentoH {
    int codigo = 0;
    // Index 0 is unused, so QDate::dayOfWeek values (1 = Monday to 7 = Sunday) index the array
    // directly.
    std::optional<TJanela> dias[8]; // 1..7
};

struct TFaixa {
    int codigo;
    qint64 segundos;
};

// Milliseconds are truncated, so 17:59:59.999 gives 64799.
int SegundosDoDia(const QTime& t) {
    return t.msecsSinceStartOfDay() / 1000;
}

// In force at second t of a day of weekday d, as the player decides.
bool EmVigor(const TAgendamentoH& a, int d, int t) {
    const auto& j = a.dias[d];
    return j && j->inicio <= t && t <= j->fim;
}

// Meant to play at second t of a day of weekday d: also a window that ends past midnight, on the
// day it starts and on the next.
bool Pretendido(const TAgendamentoH& a, int d, int t) {
    const auto& j = a.dias[d];
    // With a 22:00–02:00 window (79200, 7200) on Monday, Monday 23:00 matches here. Tuesday 01:00
    // matches through Monday's window on the next line, because the previous day of Monday (1) is
    // Sunday (7).
    if (j && (j->inicio <= j->fim ? (j->inicio <= t && t <= j->fim) : t >= j->inicio))
        return true;
    const auto& v = a.dias[d == 1 ? 7 : d - 1];
    return v && v->fim < v->inicio && t <= v->fim;
}

qint64 SegundosFaixa(const TBDValor& tamanho) {
    // A null or non-positive size gets the fixed length. Any positive size below
    // constBytesPorSegundo still counts as one second.
    if (tamanho.IsNull() || tamanho.AsLargeInt() <= 0)
        return TObjHorizonte::constSegundosFaixaSemTamanho;
    return std::max<qint64>(1, tamanho.AsLargeInt() / TObjHorizonte::constBytesPorSegundo);
}

int Contar(TBDConexao& bd, const QString& sql, int codigoPlayer) {
    TFDQuery q(sql);
    q.Param(QStringLiteral("cd_player"), codigoPlayer);
    return bd.ObterValor(q).AsInteger();
}

// Tracks on disk per schedule, as the playlist assigns them: each track of a compilation under
// the lowest active schedule holding the compilation, or the default schedule 1 when none does
// (no schedule at all, or only schedules that do not exist); a compilation held only by inactive
// schedules gives nothing. The assignment is worked out per compilation (a few rows), so the
// tracks are read in one plain pass; 'faltando' gets the active tracks not on disk.
std::map<int, std::vector<TFaixa>> FaixasPorAgendamento(TBDConexao& bd, int codigoPlayer, int& faltando) {
    struct TLigacoes {
        std::optional<int> menorAtivo;
        bool semAgendamento = false; // linked to a schedule that does not exist
    };
    std::map<int, TLigacoes> ligacoes;
    {
        TFDQuery q(QStringLiteral("select amc.cd_coletanea, am.cd_agendamento, am.id_status"));
        q.Add(QStringLiteral("from tb_agendamento_musica_coletanea amc"));
        q.Add(QStringLiteral("left join tb_agendamento_musica am"));
        q.Add(QStringLiteral("  on am.cd_player = amc.cd_player and am.cd_agendamento = amc.cd_agendamento"));
        q.Add(QStringLiteral("where amc.cd_player = :cd_player"));
        q.Param(QStringLiteral("cd_player"), codigoPlayer);
        const auto tabela = bd.ObterMMTable(q);
        for (const TBDLinha& l : *tabela) {
            // There is one row per link between a compilation and a schedule. The left join gives
            // a null schedule code when the linked schedule row does not exist.
            TLigacoes& c = ligacoes[l["cd_coletanea"].AsInteger()];
            // This value is only used after the null check below.
            const int agendamento = l["cd_agendamento"].AsInteger();
            if (l["cd_agendamento"].IsNull())
                c.semAgendamento = true;
            else if (l["id_status"].AsInteger() == 1)
                c.menorAtivo = std::min(c.menorAtivo.value_or(agendamento), agendamento);
        }
    }
    const auto agendamentoDe = [&](int coletanea) -> std::optional<int> {
        const auto it = ligacoes.find(coletanea);
        // A compilation with no links at all goes to schedule 1.
        if (it == ligacoes.end())
            return 1;
        if (it->second.menorAtivo)
            return it->second.menorAtivo;
        // nullopt means the tracks of this compilation are counted under no schedule.
        return it->second.semAgendamento ? std::optional<int>(1) : std::nullopt;
    };

    TFDQuery q(QStringLiteral("select msc.cd_coletanea, ms.cd_musica, ms.id_disponivel, ms.vl_tamanho"));
    q.Add(QStringLiteral("from tb_musica ms"));
    q.Add(QStringLiteral(
        "join tb_musica_coletanea msc on msc.cd_player = ms.cd_player and msc.cd_musica = ms.cd_musica"));
    // Only active tracks with an active link to the compilation are counted.
    q.Add(QStringLiteral("where ms.cd_player = :cd_player and ms.id_status = 1 and msc.id_status = 1"));
    q.Param(QStringLiteral("cd_player"), codigoPlayer);
    std::map<int, std::vector<TFaixa>> r;
    std::unordered_set<int> ausentes;
    const auto tabela = bd.ObterMMTable(q);
    for (const TBDLinha& l : *tabela) {
        const int musica = l["cd_musica"].AsInteger();
        // A track not on disk is counted once in ausentes even when it sits in several
        // compilations. A track on disk may be pushed several times, and TUnioes removes those
        // repeats by code.
        if (l["id_disponivel"].AsInteger() != 1) {
            ausentes.insert(musica);
            continue;
        }
        if (const auto a = agendamentoDe(l["cd_coletanea"].AsInteger()))
            r[*a].push_back({musica, SegundosFaixa(l["vl_tamanho"])});
    }
    faltando = int(ausentes.size());
    return r;
}

// The distinct tracks of a set of schedules and how long they last, computed once per set.
class TUnioes {
public:
    explicit TUnioes(const std::map<int, std::vector<TFaixa>>& f) : faixas(f) {}
    // Results are cached by the exact vector of codes, so order matters for reuse. Calcular always
    // passes codes in ascending order.
    std::pair<int, qint64> De(const std::vector<int>& agendamentos) {
        const auto it = memo.find(agendamentos);
        if (it != memo.end())
            return it->second;
        std::unordered_set<int> vistos;
        qint64 segundos = 0;
        for (int a : agendamentos) {
            const auto f = faixas.find(a);
            if (f == faixas.end())
                continue;
            for (const TFaixa& x : f->second)
                if (vistos.insert(x.codigo).second)
                    segundos += x.segundos;
        }
        // An empty set, or codes with no tracks, gives {0, 0}. Calcular reads that as no music.
        return memo[agendamentos] = {int(vistos.size()), segundos};
    }

private:
    const std::map<int, std::vector<TFaixa>>& faixas;
    std::map<std::vector<int>, std::pair<int, qint64>> memo;
};

QString Rotulo(const QDateTime& inicio) {
    // Minutes are always written as 00, since every hour of the horizon starts on the hour.
    return inicio.toString(QStringLiteral("yyyy-MM-ddTHH:00"));
}

} // namespace

QStringList TObjHorizonte::TResultado::HorasSemMusica() const {
    QStringList r;
    for (const THora& h : horas)
        if (h.semMusica)
            r << Rotulo(h.inicio);
    return r;
}

// Results are keyed by (weekday, hour) rather than by date, so results computed on different days
// compare by position in the week.
std::set<std::pair<int, int>> TObjHorizonte::TResultado::HorasSemanaSemMusica() const {
    std::set<std::pair<int, int>> r;
    for (const THora& h : horas)
        if (h.semMusica)
            r.insert({h.inicio.date().dayOfWeek(), h.inicio.time().hour()});
    return r;
}

TObjHorizonte::TResultado TObjHorizonte::Calcular(TBDConexao& gerenciadorBD) {
    return Calcular(gerenciadorBD, CodigoPlayerSessao(), TRelogio::Agora());
}

TObjHorizonte::TResultado TObjHorizonte::Calcular(TBDConexao& bd, int codigoPlayer,
                                                  const QDateTime& agoraEm) {
    // Local time gives the wall-clock hours and weekdays that the windows use.
    const QDateTime agora = agoraEm.toLocalTime();
    TResultado r;
    r.calculadoEm = agora;

    // The schedules, read as the player reads them.
    std::vector<TAgendamentoH> agendamentos;
    {
        TFDQuery q(QStringLiteral("select cd_agendamento from tb_agendamento_musica "
                                  "where cd_player = :cd_player and id_status = 1 order by cd_agendamento"));
        q.Param(QStringLiteral("cd_player"), codigoPlayer);
        const auto tabela = bd.ObterMMTable(q);
        for (const TBDLinha& l : *tabela) {
            TObjAgendMusicaExec exec(l["cd_agendamento"].AsInteger());
            try {
                exec.Carregar(bd);
            } catch (const EDatabaseError&) {
                throw;
            } catch (const std::exception& e) {
                // The player cannot load its schedules while this one is there.
                oLog->GravarLog(e, classe + QStringLiteral("Calcular"));
                r.agendamentosInvalidos.push_back(exec.codigoAgendamento());
                continue;
            }
            TAgendamentoH a;
            a.codigo = exec.codigoAgendamento();
            for (const auto& j : exec.ListaDiaSemana()) {
                const int d = j->CodigoDiaSemana();
                // A second window on the same weekday is ignored. Code 8 falls outside 1..7 and is
                // not stored here.
                if (d >= 1 && d <= 7 && !a.dias[d])
                    a.dias[d] = TJanela{SegundosDoDia(j->HorarioInicio()), SegundosDoDia(j->HorarioFinal())};
            }
            agendamentos.push_back(a);
        }
    }
    int musicasFaltando = 0;
    const auto faixas = FaixasPorAgendamento(bd, codigoPlayer, musicasFaltando);
    TUnioes unioes(faixas);
    // A single invalid schedule makes every intended stretch count as without music, and the track
    // counts are left at their defaults.
    const bool tudoParado = !r.agendamentosInvalidos.empty();

    // Every wall hour from the present one to the same hour seven days on.
    const QDate hoje = agora.date();
    const int horaAgora = agora.time().hour();
    std::set<int> semana;
    // Days 0 to 7 are walked. At 14:35, day 0 gives hours 14–23 and day 7 gives hours 0–13, so
    // without clock changes the total is 168 hours.
    for (int dia = 0; dia <= 7; ++dia) {
        const QDate data = hoje.addDays(dia);
        const int d = data.dayOfWeek();
        for (int h = 0; h < 24; ++h) {
            if ((dia == 0 && h < horaAgora) || (dia == 7 && h >= horaAgora))
                continue;
            const QDateTime inicio(data, QTime(h, 0));
            // An hour falling in a clock-change gap is dropped. An hour the clock shows twice
            // appears once, since each h is visited once.
            if (!inicio.isValid() || inicio.time() != QTime(h, 0))
                continue; // skipped by a clock change
            // The hour in stretches where nothing changes: the windows' edges cut it.
            const int de = h * 3600, ate = de + 3600;
            std::vector<int> cortes{de};
            const auto cortar = [&](int t) {
                if (t > de && t < ate)
                    cortes.push_back(t);
            };
            for (const TAgendamentoH& a : agendamentos) {
                // The previous day's window also cuts the hour, because a window crossing midnight
                // reaches into today; Pretendido reads both days.
                for (int dd : {d, d == 1 ? 7 : d - 1})
                    if (a.dias[dd]) {
                        cortar(a.dias[dd]->inicio);
                        // fim is the last included second, so a window ending at 17:30:00 (63000)
                        // cuts at 63001.
                        cortar(a.dias[dd]->fim + 1);
                    }
            }
            std::sort(cortes.begin(), cortes.end());
            // Duplicates are removed so that no stretch has zero length.
            cortes.erase(std::unique(cortes.begin(), cortes.end()), cortes.end());

            THora hora;
            hora.inicio = inicio;
            std::map<int, int> vigorHora; // schedule -> seconds in force within the hour
            int pretendidoS = 0, semMusicaS = 0;
            for (size_t i = 0; i < cortes.size(); ++i) {
                const int t = cortes[i];
                // In hour 17 (61200..64800) with a cut at 63001, the stretches last 1801 s and
                // 1799 s. Each stretch is judged only at its start t, since nothing changes inside
                // it.
                const int duracao = (i + 1 < cortes.size() ? cortes[i + 1] : ate) - t;
                std::vector<int> emVigor;
                bool pretendido = false;
                for (const TAgendamentoH& a : agendamentos) {
                    if (EmVigor(a, d, t)) {
                        emVigor.push_back(a.codigo);
                        vigorHora[a.codigo] += duracao;
                    }
                    pretendido = pretendido || Pretendido(a, d, t);
                }
                // An hour that no schedule means to cover is never counted as without music, even
                // when it has no tracks.
                if (pretendido) {
                    pretendidoS += duracao;
                    // A stretch covered only by yesterday's window past midnight has no schedule
                    // in force, so it counts as without music.
                    if (tudoParado || unioes.De(emVigor).first == 0)
                        semMusicaS += duracao;
                }
            }
            // An hour counts what lasts a minute of it at least: a window "until 18:00" does not
            // reach into the 18:00 hour for its last second.
            std::set<int> emVigorHora;
            for (const auto& [codigo, segundos] : vigorHora)
                if (segundos >= constMinimoSegundosNaHora)
                    emVigorHora.insert(codigo);
            hora.comAgendamento = pretendidoS >= constMinimoSegundosNaHora;
            hora.semMusica = semMusicaS >= constMinimoSegundosNaHora;
            hora.agendamentos.assign(emVigorHora.begin(), emVigorHora.end());
            // With invalid schedules, faixas and segundosAteRepetir keep their defaults and semana
            // stays empty.
            if (!tudoParado) {
                // This is the union over every schedule in force long enough in the hour. It can
                // exceed what any single moment of the hour offers.
                std::tie(hora.faixas, hora.segundosAteRepetir) = unioes.De(hora.agendamentos);
                semana.insert(hora.agendamentos.begin(), hora.agendamentos.end());
            }
            r.horas.push_back(std::move(hora));
        }
    }

    if (!tudoParado) {
        // The present moment is judged once, with EmVigor only.
        const int d = agora.date().dayOfWeek(), t = SegundosDoDia(agora.time());
        std::vector<int> agora_;
        for (const TAgendamentoH& a : agendamentos)
            if (EmVigor(a, d, t))
                agora_.push_back(a.codigo);
        std::tie(r.faixasDisponiveisAgora, r.segundosAteRepetirAgora) = unioes.De(agora_);
        // Each distinct track of any schedule in force in some hour of the week counts once.
        r.faixasDisponiveisSemana = unioes.De(std::vector<int>(semana.begin(), semana.end())).first;
    }

    // Counts distinct keys of pending, error-free downloads of type 1. The query for spots below
    // differs only in using type 2.
    r.musicasNaFila =
        Contar(bd,
               QStringLiteral("select count(distinct cd_chave) from tb_download_sinc "
                              "where cd_player = :cd_player and cd_tipo_download = 1 and "
                              "id_concluido = 0 and id_erro = 0 and cd_tipo_operacao in (1, 3)"),
               codigoPlayer);
    r.spotsNaFila = Contar(bd,
                           QStringLiteral("select count(distinct cd_chave) from tb_download_sinc "
                                          "where cd_player = :cd_player and cd_tipo_download = 2 and "
                                          "id_concluido = 0 and id_erro = 0 and cd_tipo_operacao in (1, 3)"),
                           codigoPlayer);
    r.musicasFaltando = musicasFaltando;
    // Counts active spots not on disk whose groups belong to active spot schedules.
    r.spotsFaltando = Contar(
        bd,
        QStringLiteral("select count(*) from tb_spot sp join tb_grupo_spot gs on gs.cd_player = "
                       "sp.cd_player and gs.cd_grupo_spot = sp.cd_grupo_spot join tb_agendamento_spot ags "
                       "on ags.cd_player = gs.cd_player and ags.cd_agendamento = gs.cd_agendamento "
                       "where sp.cd_player = :cd_player and sp.id_status = 1 and ags.id_status = 1 "
                       "and sp.id_disponivel = 0"),
        codigoPlayer);
    return r;
}

QJsonObject TObjHorizonte::Json(const TResultado& r) {
    QJsonArray dias;
    QDate dataAtual;
    QJsonArray faixasDia, semMusicaDia;
    // Runs when the date changes and once after the loop. An invalid dataAtual means no day is
    // open yet.
    const auto fecharDia = [&] {
        if (!dataAtual.isValid())
            return;
        dias.append(QJsonObject{{QStringLiteral("data"), dataAtual.toString(Qt::ISODate)},
                                {QStringLiteral("faixas"), faixasDia},
                                {QStringLiteral("semMusica"), semMusicaDia}});
    };
    for (const THora& h : r.horas) {
        if (h.inicio.date() != dataAtual) {
            fecharDia();
            dataAtual = h.inicio.date();
            faixasDia = QJsonArray();
            semMusicaDia = QJsonArray();
            // Hours outside the horizon stay null: those before now on day 0, those from now on
            // day 7, and those skipped by a clock change.
            for (int i = 0; i < 24; ++i)
                faixasDia.append(QJsonValue::Null);
        }
        // -1 marks an hour that no schedule means to cover. Otherwise the value is its track
        // count, which may be 0.
        faixasDia[h.inicio.time().hour()] = h.comAgendamento ? h.faixas : -1;
        if (h.semMusica)
            semMusicaDia.append(h.inicio.time().hour());
    }
    fecharDia();
    QJsonArray invalidos;
    for (int c : r.agendamentosInvalidos)
        invalidos.append(c);
    return QJsonObject{
        {QStringLiteral("horizonte"),
         QJsonObject{
             {QStringLiteral("calculadoEm"), r.calculadoEm.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))},
             {QStringLiteral("horasSemMusica"), QJsonArray::fromStringList(r.HorasSemMusica())},
             {QStringLiteral("faixasDisponiveis"), r.faixasDisponiveisAgora},
             {QStringLiteral("minutosAteRepetir"), r.segundosAteRepetirAgora / 60},
             {QStringLiteral("faixasDisponiveisSemana"), r.faixasDisponiveisSemana},
             {QStringLiteral("musicasNaFila"), r.musicasNaFila},
             {QStringLiteral("spotsNaFila"), r.spotsNaFila},
             {QStringLiteral("musicasFaltando"), r.musicasFaltando},
             {QStringLiteral("spotsFaltando"), r.spotsFaltando},
             {QStringLiteral("agendamentosInvalidos"), invalidos},
             {QStringLiteral("dias"), dias}}}};
}

QString TObjHorizonte::Tabela(const TResultado& r) {
    const QLocale br(QLocale::Portuguese, QLocale::Brazil);
    QStringList linhas;
    linhas << QStringLiteral(
                  "Agora: %1 faixas, %2h%3 até repetir. Na fila: %4 músicas, %5 spots. Faltando: %6 "
                  "músicas, %7 spots.")
                  .arg(r.faixasDisponiveisAgora)
                  .arg(r.segundosAteRepetirAgora / 3600)
                  .arg((r.segundosAteRepetirAgora / 60) % 60, 2, 10, QLatin1Char('0'))
                  .arg(r.musicasNaFila)
                  .arg(r.spotsNaFila)
                  .arg(r.musicasFaltando)
                  .arg(r.spotsFaltando);
    if (!r.agendamentosInvalidos.empty())
        linhas << QStringLiteral("Agendamentos inválidos: nada toca enquanto existirem.");
    // The header is offset to sit after the 11-character date label.
    linhas << QStringLiteral("           0     6     12    18   23");
    size_t i = 0;
    while (i < r.horas.size()) {
        const QDate data = r.horas[i].inicio.date();
        QString marcas(24, QLatin1Char(' '));
        int menor = -1;
        QStringList mudas;
        for (; i < r.horas.size() && r.horas[i].inicio.date() == data; ++i) {
            const THora& h = r.horas[i];
            const int hr = h.inicio.time().hour();
            // '!' takes priority over '#'. '.' marks an hour with no intended play, and a space
            // marks an hour outside the horizon.
            marcas[hr] = h.semMusica        ? QLatin1Char('!')
                         : h.comAgendamento ? QLatin1Char('#')
                                            : QLatin1Char('.');
            if (h.comAgendamento && !h.semMusica)
                menor = menor < 0 ? h.faixas : std::min(menor, h.faixas);
            if (h.semMusica)
                mudas << QStringLiteral("%1h").arg(hr);
        }
        // The label is padded or cut to exactly 11 characters so that the marks line up under the
        // header.
        QString linha = br.toString(data, QStringLiteral("ddd dd/MM")).leftJustified(11).left(11) + marcas;
        if (menor >= 0)
            linha += QStringLiteral("  mín. %1 faixas").arg(menor);
        if (!mudas.isEmpty())
            linha += QStringLiteral("  sem música: ") + mudas.join(QLatin1Char(' '));
        linhas << linha;
    }
    return linhas.join(QLatin1Char('\n'));
}

bool TObjHorizonte::Atualizar(TBDConexao& gerenciadorBD) {
    TResultado novo = Calcular(gerenciadorBD);
    const auto horasNovas = novo.HorasSemanaSemMusica();
    bool pior = false;
    // On the first run, the result is worse if any hour lacks music or any schedule is invalid.
    if (!ultimo) {
        pior = !horasNovas.empty() || !novo.agendamentosInvalidos.empty();
    } else {
        const auto horasAntes = ultimo->HorasSemanaSemMusica();
        // std::includes needs sorted ranges, which std::set provides. Going from {(1,10)} to
        // {(1,10),(2,3)} is worse. A drop of at least a tenth in weekly tracks is also worse: 200
        // to 180 is worse (20*10 >= 200), while 200 to 181 is not.
        pior = !std::includes(horasAntes.begin(), horasAntes.end(), horasNovas.begin(), horasNovas.end()) ||
               novo.agendamentosInvalidos.size() > ultimo->agendamentosInvalidos.size() ||
               (novo.faixasDisponiveisSemana < ultimo->faixasDisponiveisSemana &&
                (ultimo->faixasDisponiveisSemana - novo.faixasDisponiveisSemana) * 10 >=
                    ultimo->faixasDisponiveisSemana);
    }
    if (pior) {
        const QStringList mudas = novo.HorasSemMusica();
        oLog->GravarLog(TTipoLog::tlAviso, classe + QStringLiteral("Atualizar => Horizonte piorou"),
                        {QString::number(mudas.size()), mudas.isEmpty() ? QString() : mudas.first(),
                         QString::number(novo.faixasDisponiveisSemana), QString::number(novo.musicasNaFila),
                         QString::number(novo.musicasFaltando)});
    }
    // The new result is stored even when it is not worse, so the next comparison is made against
    // it.
    ultimo = std::move(novo);
    return pior;
}
