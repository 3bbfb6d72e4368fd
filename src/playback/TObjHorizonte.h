#pragma once

#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

class TBDConexao;

// How long the site can go on with what is on disk: for every hour of the next 7 days (local wall
// hours; an hour a clock change skips is not there, one it repeats is there once), the schedules
// in force as the player evaluates them, the distinct tracks on disk they offer and how long
// those play before one repeats, and whether the site will be silent although a schedule means
// music then ("dead air ahead": no track available, or a window past midnight, which the player
// never puts in force). Also what is still to come: downloads queued, tracks and spots active but
// not on disk. Read from the database only (no file is opened): one query for the tracks, a few
// per schedule, four counts.
//
//   auto r = TObjHorizonte::Calcular(bd, codigoPlayer, TRelogio::Agora());
//   QJsonObject estado = TObjHorizonte::Json(r);      // {"horizonte": {...}}
//   QString texto = TObjHorizonte::Tabela(r);         // a line per day
class TObjHorizonte {
public:
    struct THora {
        QDateTime inicio;              // local, on the hour
        std::vector<int> agendamentos; // in force at some moment of the hour
        bool comAgendamento = false;   // some schedule means music at some moment of the hour
        int faixas = 0;                // distinct available tracks of the schedules in force
        qint64 segundosAteRepetir = 0; // those tracks back to back (estimated from their sizes)
        bool semMusica = false;        // music meant, and none to play, at some moment of the hour
    };
    struct TResultado {
        QDateTime calculadoEm;
        std::vector<THora> horas;
        int faixasDisponiveisAgora = 0; // of the schedules in force now
        qint64 segundosAteRepetirAgora = 0;
        int faixasDisponiveisSemana = 0;            // of every schedule in force at some hour of the week
        int musicasNaFila = 0, spotsNaFila = 0;     // downloads queued, not done
        int musicasFaltando = 0, spotsFaltando = 0; // active but not on disk
        std::vector<int> agendamentosInvalidos;     // cannot be read: the player plays nothing then

        // "yyyy-MM-ddTHH:00" of every hour of dead air ahead.
        QStringList HorasSemMusica() const;
        // Weekday (1..7) and hour of each hour of dead air: what a week later will look the same.
        std::set<std::pair<int, int>> HorasSemanaSemMusica() const;
    };

    static TResultado Calcular(TBDConexao& gerenciadorBD, int codigoPlayer, const QDateTime& agora);
    // For the session's player at the program's clock.
    static TResultado Calcular(TBDConexao& gerenciadorBD);

    // {"horizonte": {"calculadoEm", "horasSemMusica": [...], "faixasDisponiveis", "minutosAteRepetir",
    //  "faixasDisponiveisSemana", "musicasNaFila", "spotsNaFila", "musicasFaltando", "spotsFaltando",
    //  "agendamentosInvalidos": [...], "dias": [{"data", "faixas": [24 numbers: -1 no music meant,
    //  null outside the 7 days], "semMusica": [hours]}]}}
    static QJsonObject Json(const TResultado& resultado);
    // A compact line per day: one mark per hour ('#' music, '!' dead air, '.' nothing meant,
    // ' ' outside the 7 days), the fewest tracks of the day, and the hours of dead air.
    static QString Tabela(const TResultado& resultado);

    // After each synchronization: computes afresh and logs once when it got worse (new hours of
    // dead air, or a tenth of the week's tracks gone). True when it got worse.
    bool Atualizar(TBDConexao& gerenciadorBD);
    const std::optional<TResultado>& Ultimo() const { return ultimo; }

    // Size of a second of a track whose length is not known (128 kbit/s), and the length of a
    // track without a size.
    static constexpr qint64 constBytesPorSegundo = 16000;
    static constexpr qint64 constSegundosFaixaSemTamanho = 210;
    // What lasts less than this within an hour does not count for the hour.
    static constexpr int constMinimoSegundosNaHora = 60;

private:
    std::optional<TResultado> ultimo;
};
