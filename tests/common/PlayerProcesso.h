#pragma once

// The player as a process: a program folder seeded for it (the session of one player, short
// tracks in force all day, optionally spots, real .qbf files, the log written to its file) and
// the running program, watched through its log and stopped by signals. For the tests of how the
// process ends, survives kills and full disks, and for the soak run. Link ambiqa_testprocesso.
//
//   TPastaPlayer pasta({.faixas = 4, .segundosFaixa = 3.0});
//   TPlayerProcesso player(pasta.Caminho());
//   player.Iniciar();
//   ASSERT_TRUE(player.EsperarLog("Application.Run", 30000));
//   player.Sinal(SIGTERM);
//   auto fim = player.EsperarFim(30000);        // {terminou, codigo, morto}

#include <memory>

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class TPastaPlayer {
public:
    struct TOpcoes {
        int faixas = 4;
        double segundosFaixa = 3.0;
        int spotCadaMusicas = 0; // 0: no spots; otherwise a spot schedule every so many songs
        double segundosSpot = 1.0;
        int player = 7;
        QString pasta{}; // empty: a temporary folder that goes away with this object
        // >= 0: the database as a program of that schema step left it (its session and music,
        // nothing newer: no reference rows, the player's log setting off), for first starts
        // that upgrade it.
        int versaoAntiga = -1;
    };
    explicit TPastaPlayer(const TOpcoes& opcoes);
    TPastaPlayer() : TPastaPlayer(TOpcoes{}) {}

    QString Caminho() const { return caminho; } // ends with "/"
    QString ArquivoBD() const { return caminho + QStringLiteral("Data/BDLocal.db"); }
    QString CaminhoMusica(int musica) const;
    const TOpcoes& Opcoes() const { return opcoes; }
    static constexpr int constColetanea = 10;

private:
    TOpcoes opcoes;
    std::unique_ptr<QTemporaryDir> temporaria;
    QString caminho;
};

class TPlayerProcesso {
public:
    struct TFim {
        bool terminou = false;
        int codigo = -1;    // when it exited by itself
        bool morto = false; // ended by a signal
        QByteArray saidaErro;
    };

    explicit TPlayerProcesso(QString pasta);
    ~TPlayerProcesso(); // a program still running is killed

    // ambiente: "NAME=value" items over the test's own (SDL_AUDIODRIVER=dummy unless given).
    void Iniciar(const QStringList& argumentos = {}, const QStringList& ambiente = {});
    qint64 Pid() const;
    bool Rodando() const;
    void Sinal(int sinal);
    void Matar() { Sinal(9); }
    TFim EsperarFim(int limiteMs);

    // The whole log of the folder (every day file, in name order).
    QString Log() const;
    // Waits until this run writes the text to the log (or it ends, or the limit passes).
    bool EsperarLog(const QString& texto, int limiteMs);
    // Times the log shows that a track started playing.
    static int InicioDeFaixas(const QString& log);
    // Seconds of sound in a mix written by SDL's disk driver (stereo float), from a byte on.
    static double SegundosComSom(const QString& mistura, qint64 desde = 0);
    QByteArray SaidaErro();

private:
    QString pasta;
    std::unique_ptr<QProcess> processo;
    qsizetype logAntesDoInicio = 0; // an earlier run's lines do not answer EsperarLog
    QByteArray saidaErro;
};

// The player's counters and checks as a fresh start sees the database (opened without the
// program's connection layer state: a plain read on a copy would lose nothing).
struct TEstadoBanco {
    bool aberto = false;
    QString integridade;      // "ok" when sound
    qint64 tocadasMusica = 0; // sum of qt_tocada of the music memberships
    qint64 tocadasSpot = 0;   // sum of qt_tocada of the spots
    int versao = -1;          // highest concluded schema step, -1 without the table
    int naoConcluidas = 0;    // schema rows not concluded
    // Files the database says are in place, with the hash it expects: "Musicas/<relative name>"
    // or "Spots/<relative name>" (under the player's folder) => hash.
    QMap<QString, QString> disponiveis;
    QString erro;
};
// Opens the folder's database through the program's connection (the caller's program folder
// is switched to it meanwhile) and reads the state; no schema change is made.
TEstadoBanco LerEstadoBanco(const QString& pasta);
