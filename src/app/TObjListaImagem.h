#pragma once

#include <memory>
#include <vector>

#include <QPixmap>
#include <QString>

enum class TEstadoImagem : int { eiDesabilitado = 0, eiHabilitado = 1, eiSelecionado = 2 };

enum class TRelacaoImagem : int {
    riMusica = 0,
    riSpot = 1,
    riSincronizar = 2,
    riColetanea = 3,
    riAgendamento = 4,
    riConfiguracao = 5,
    riProximaMusica = 6,
};

// A picture of the program's resources, looked up without regard to case. Raises
// EResNotFound when there is none.
QPixmap CarregarImagemRecurso(const QString& nome);

class TObjImagemInt {
public:
    TObjImagemInt(TEstadoImagem estado, TRelacaoImagem relacao)
        : eiEstadoImagemEnum(estado), riRelacaoImageEnum(relacao) {}
    TEstadoImagem eiEstadoImagemEnum;
    TRelacaoImagem riRelacaoImageEnum;
    QString sNomeRecurso;
    QPixmap imgImagem; // null until first asked for
};

// The button pictures of the main window, each decoded once, when first asked for; the list
// keeps ownership.
class TObjListaImagem {
public:
    void CarregarImagens();
    // The picture for that state and button, or nullptr (before loading, or not in the list).
    const QPixmap* TrazerImagem(TEstadoImagem eiEstadoImagemEnum, TRelacaoImagem riRelacaoImageEnum) const;
    int Quantidade() const { return int(listaImagem.size()); }

    // Resource name of each picture, by button and state.
    static QString NomeRecurso(TRelacaoImagem relacao, TEstadoImagem estado);

private:
    std::vector<std::unique_ptr<TObjImagemInt>> listaImagem;
};
