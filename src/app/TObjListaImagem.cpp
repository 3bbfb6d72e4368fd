/*
 * Builds the list of button pictures, one item per button and state, and hands each one out
 * decoded on demand. CarregarImagens must run first: it fills the list with 21 items (7 buttons by
 * 3 states), names each from NomeRecurso and checks only that the resource exists. TrazerImagem
 * then finds the item by a linear search and decodes its picture the first time it is asked for,
 * keeping it in the item. A failed decode is logged and answered with nullptr.
 */
#include "TObjListaImagem.h"

#include <QFile>

#include "Excecoes.h"
#include "TLogging.h"

AMBIQA_EXCECAO(EResNotFound, Exception);

QPixmap CarregarImagemRecurso(const QString& nome) {
    // The name is upper-cased, so callers may pass any case; e.g. "Coletanea_Normal" looks for
    // :/imagens/COLETANEA_NORMAL.
    const QString caminho = QStringLiteral(":/imagens/") + nome.toUpper();
    QPixmap imagem;
    if (!QFile::exists(caminho))
        throw EResNotFound(QStringLiteral("Recurso %1 não encontrado").arg(nome));
    if (!imagem.load(caminho))
        throw EResNotFound(QStringLiteral("Recurso %1 não é uma imagem válida").arg(nome));
    return imagem;
}

QString TObjListaImagem::NomeRecurso(TRelacaoImagem relacao, TEstadoImagem estado) {
    static const char* const base[] = {"BotaoMusica", "BotaoSpot",     "BotaoSincronizar",  "Coletanea",
                                       "Agendamento", "Configuracoes", "BotaoProximaMusica"};
    const int r = int(relacao);
    // Any value outside the seven buttons gets an empty name instead of an index past the end of
    // base.
    if (r < 0 || r > 6)
        return QString();
    // The disabled Synchronize picture has always been stored under this spelling.
    if (relacao == TRelacaoImagem::riSincronizar && estado == TEstadoImagem::eiDesabilitado)
        return QStringLiteral("BotalSincronizar_Desabilitado");
    const char* sufixo = estado == TEstadoImagem::eiHabilitado     ? "_Normal"
                         : estado == TEstadoImagem::eiDesabilitado ? "_Desabilitado"
                                                                   : "_Selecionado";
    return QLatin1String(base[r]) + QLatin1String(sufixo);
}

void TObjListaImagem::CarregarImagens() {
    // Every picture must exist now; each is decoded when first asked for, since the window's
    // first show needs only a few of them.
    for (int r = 0; r <= 6; ++r) {
        for (TEstadoImagem estado :
             {TEstadoImagem::eiHabilitado, TEstadoImagem::eiDesabilitado, TEstadoImagem::eiSelecionado}) {
            auto item = std::make_unique<TObjImagemInt>(estado, TRelacaoImagem(r));
            item->sNomeRecurso = NomeRecurso(TRelacaoImagem(r), estado);
            // The same path rule as CarregarImagemRecurso, so a name that passes here is found
            // again when it is decoded.
            if (!QFile::exists(QStringLiteral(":/imagens/") + item->sNomeRecurso.toUpper()))
                throw EResNotFound(QStringLiteral("Recurso %1 não encontrado").arg(item->sNomeRecurso));
            listaImagem.push_back(std::move(item));
        }
    }
}

const QPixmap* TObjListaImagem::TrazerImagem(TEstadoImagem eiEstadoImagemEnum,
                                             TRelacaoImagem riRelacaoImageEnum) const {
    for (const auto& item : listaImagem) {
        if (item->eiEstadoImagemEnum != eiEstadoImagemEnum || item->riRelacaoImageEnum != riRelacaoImageEnum)
            continue;
        // The method is const, but the picture lives behind a unique_ptr, so the cache can still
        // be filled here.
        if (item->imgImagem.isNull()) {
            try {
                // On failure imgImagem stays null, so the next call for this item tries the load
                // again.
                item->imgImagem = CarregarImagemRecurso(item->sNomeRecurso);
            } catch (const std::exception& e) {
                if (oLog)
                    oLog->GravarLog(e, QStringLiteral("TObjListaImagem.TrazerImagem"));
                return nullptr;
            }
        }
        return &item->imgImagem;
    }
    return nullptr;
}
