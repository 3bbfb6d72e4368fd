/*
 * Asks the service for one music's info and only checks the shape of the answer; nothing from it
 * is stored.
 */
#include "TObjAtualizarMusica.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "Excecoes.h"
#include "TJsonUtil.h"
#include "TRequisicaoRest.h"

void TObjAtualizarMusica::AtualizarInfo(int codigoColetanea, int codigoMusica, TBDConexao& gerenciadorBD) {
    TRequisicaoRest rest;
    rest.PrepararRequisicao(TTipoRequisicao::rmGET)
        .SetResource(QStringLiteral("v1/ms/musica/info/%1/%2").arg(codigoMusica).arg(codigoColetanea));
    rest.VerificarErro(rest.ExecutarRequisicao(true), gerenciadorBD, true);
    // The body is trimmed and compared case-insensitively, so " NULL\n" also counts as no data and
    // returns before the JSON is looked at.
    const QString corpo = rest.Response().Content().trimmed();
    if (corpo.toLower() == QLatin1String("null"))
        return;
    const QJsonDocument& doc = rest.Response().Json();
    if (!doc.isObject())
        throw Exception(QStringLiteral("TObjAtualizarMusica.AtualizarInfo => Resposta não é um JSON Object"));
    const QJsonObject musicaColetanea =
        TJsonUtil::JSONObject(doc.object(), QStringLiteral("msMusicaColetanea"));
    const QJsonObject musica = TJsonUtil::JSONObject(musicaColetanea, QStringLiteral("msMusica"));
    // Read for its checks only: the next list that brings the music brings its data.
    TJsonUtil::JSONString(musica, QStringLiteral("nmMusica"));
}
