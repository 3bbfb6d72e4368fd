#pragma once

// A compilation of generated tracks (one tone each) in the stand-in service, associated with a
// player. Link ambiqa_testservico and ambiqa_testmp3.
//
//   TServicoTeste servico;
//   const auto player = servico.CriarPlayer();
//   ColetaneaGerada(servico, player.cdPlayer, "Tarde", 2);

#include <QStringList>
#include <QTemporaryDir>

#include "AmbienteTeste.h"
#include "GeradorMP3.h"
#include "ServicoTeste.h"

inline qint64 ColetaneaGerada(TServicoTeste& servico, qint64 cdPlayer, const QString& nome, int faixas,
                              double segundos = 4.0) {
    QTemporaryDir mp3s;
    QStringList arquivos;
    for (int i = 0; i < faixas; ++i) {
        arquivos << mp3s.filePath(QStringLiteral("faixa%1.mp3").arg(i));
        TPastaPrograma::EscreverArquivo(arquivos.last(), GerarMP3(segundos, 44100, 2, 330.0 + 110 * i));
    }
    const qint64 coletanea = servico.CriarColetanea(nome);
    servico.ImportarMp3(coletanea, arquivos);
    servico.Associar(cdPlayer, coletanea, faixas);
    return coletanea;
}
