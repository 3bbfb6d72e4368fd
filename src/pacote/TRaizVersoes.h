#pragma once

// The root folder of an installed player: every version in a folder of its own, the link to the
// one in use, and the program folder that all of them share.
//
//   DIR/versoes/<code>/            one complete tree per version (ambiqa, manifesto.json, ...)
//   DIR/versoes/<code>.confirmada  the version played music long enough on this site
//   DIR/versoes/estado.json        the launcher's bookkeeping (in use, previous, failures, rolled back)
//   DIR/atual -> versoes/<code>    the version in use, switched by one rename(2) of a new link
//   DIR/ambiqa.ini, Data/, Log/, Musicas/, Spots/, Upgrade/   the program folder (AMBIQA_PASTA=DIR)
//
// Only the launcher writes estado.json; the player writes its own .confirmada and switches atual
// to a version it installed. Every write is a new file renamed over the old, then synced: a kill
// at any moment leaves the old state or the new one.

#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include "Excecoes.h"

AMBIQA_EXCECAO(ERaizVersoes, Exception);

class TRaizVersoes {
public:
    explicit TRaizVersoes(const QString& pasta);
    // The root whose program folder this is (it holds versoes/ and the link atual); none otherwise.
    static std::optional<TRaizVersoes> DaPastaPrograma(const QString& pastaPrograma);

    QString Pasta() const { return pasta; } // ends with "/"
    QString PastaVersoes() const { return pasta + QStringLiteral("versoes/"); }
    QString PastaVersao(int codigo) const { return PastaVersoes() + QString::number(codigo); }
    QString Executavel(int codigo) const;
    QString Link() const { return pasta + QStringLiteral("atual"); }

    // The code of the version atual points at; -1 when there is no usable link.
    int CodigoAtual() const;
    // Points atual at versoes/<codigo> with one rename of a new link over the old. Raises.
    void Trocar(int codigo) const;
    // The folder holds that version complete (manifest signed, of that code, files present).
    bool Instalada(int codigo) const;
    QList<int> Instaladas() const; // ascending
    bool Confirmada(int codigo) const;
    void Confirmar(int codigo) const; // raises

    struct TEstado {
        int emUso = -1;     // the version the launcher last started
        int anterior = -1;  // the one before it, to go back to
        int falhas = 0;     // ends of emUso before it was confirmed
        qint64 desdeMs = 0; // first start of emUso while not confirmed (ms since the epoch)
        QList<int> revertidas;
    };
    // Defaults when the file is missing or unreadable.
    TEstado LerEstado() const;
    void GravarEstado(const TEstado& estado) const; // raises
    bool Revertida(int codigo) const { return LerEstado().revertidas.contains(codigo); }

    // Removes what no start needs: folders left by an unpack or a replacement, and versions other
    // than emUso, anterior, the two newest confirmed and the newest one above emUso that was not
    // rolled back (unpacked, waiting for its switch). Returns what it removed.
    QStringList Limpar(int emUso, int anterior) const;

    static constexpr int constConfirmadasMantidas = 2;

private:
    void GravarAtomico(const QString& arquivo, const QByteArray& dados) const;

    QString pasta;
};
