#pragma once

#include <QString>

enum class TSincTipoDownload : int { tpMusica = 1, tpSpot = 2, tpVersao = 3 };
enum class TSincTipoOperacao : int { toDownload = 1, toApagar = 2, toAtualizar = 3 };

inline constexpr int constQuantidadeTentativas = 5;
inline constexpr double constSegundosEsperarThread = 5.0;
inline constexpr int constLotesMaximoInsert = 100;
inline constexpr int constLotesEnvioSincronizacao = 50;
inline constexpr int constDiasApagarLogs = 14;
inline constexpr int constDiasIncluirLogRelatorio = 7;

// Folder names end with the separator, as the program folder does.
inline const QString constNomePastaMusicas = QStringLiteral("Musicas/");
inline const QString constNomePastaSpots = QStringLiteral("Spots/");
inline const QString constNomePastaUpgrade = QStringLiteral("Upgrade/");
inline const QString constNomePastaLogs = QStringLiteral("Log/");
inline const QString constNomePastaData = QStringLiteral("Data/");

// The program folder: the executable's folder, or AMBIQA_PASTA when set; always ends with "/".
QString constPastaExe();
void DefinirPastaExe(const QString& pasta);
// The path of the running executable (for the settings file name and restarts).
QString CaminhoExecutavel();

// "PLR" + the player code as 8 digits + "/"; set when the main window is shown.
QString constNomePastaPlayer();
void DefinirPastaPlayer(int codigoPlayer);
QString NomePastaPlayer(int codigoPlayer);

// Passed to a new copy by a restart: it waits for the ending copy to release the single-instance lock.
inline constexpr const char* constArgumentoReinicio = "/reiniciar";

// Relative names are stored with "\" (as the service sends them); paths use "/".
QString CaminhoRelativoParaLocal(const QString& relativo);
