#include "TObjMusicaPlaylist.h"

#include <algorithm>
#include <atomic>

#include "Constantes.h"
#include "TAleatorio.h"
#include "TBDConexao.h"
#include "TLogging.h"
#include "TObjAtividadeExec.h"
#include "TObjMusica.h"
#include "TRelogio.h"
#include "TObjSessao.h"

namespace {

const QString pCodPlayer = QStringLiteral("cd_player");

QString Flag(bool valor) {
    return valor ? QStringLiteral("-1") : QStringLiteral("0");
}
QString Num(qint64 valor) {
    return QString::number(valor);
}

void Log(const QString& mensagem, const QStringList& parametros = {}) {
    if (parametros.isEmpty())
        oLog->GravarLog(TTipoLog::tlLog, mensagem);
    else
        oLog->GravarLog(TTipoLog::tlLog, mensagem, parametros);
}

QString Juntar(const std::vector<int>& codigos) {
    QStringList textos;
    for (int c : codigos)
        textos << QString::number(c);
    return textos.join(QLatin1Char(','));
}

// ":<prefixo>0, :<prefixo>1, ..." with each code bound to its own parameter.
QString ListaParametros(TFDQuery& q, const QString& prefixo, const std::vector<int>& codigos) {
    QStringList nomes;
    for (size_t i = 0; i < codigos.size(); ++i) {
        const QString nome = prefixo + QString::number(i);
        nomes << QLatin1Char(':') + nome;
        q.Param(nome, codigos[i]);
    }
    return nomes.join(QStringLiteral(", "));
}

void Registrar(TTipoAtividade tipo, TBDConexao& bd) {
    TObjAtividadeExec::Registrar(CodigoPlayerSessao(), tipo, bd, true);
}

// The eligible entries: one per available, active track in an active compilation membership,
// under the lowest active schedule that holds the compilation, or the default schedule 1 when
// none does. A compilation only in inactive schedules gives nothing. Entries of schedule 1
// need that schedule's row (the playlist refers to it by a foreign key).
void AdicionarConsultaE(TFDQuery& q, const std::vector<int>& excluir, bool padraoExiste) {
    q.Add(QStringLiteral(
        "select msc.cd_musica, msc.cd_coletanea, coalesce(min(am.cd_agendamento), 1) cd_agendamento"));
    q.Add(QStringLiteral("from tb_musica ms"));
    q.Add(QStringLiteral(
        "join tb_musica_coletanea msc on msc.cd_player = ms.cd_player and msc.cd_musica = ms.cd_musica"));
    q.Add(QStringLiteral("left join tb_agendamento_musica_coletanea amc"));
    q.Add(QStringLiteral("  on amc.cd_player = msc.cd_player and amc.cd_coletanea = msc.cd_coletanea"));
    q.Add(QStringLiteral("left join tb_agendamento_musica am"));
    q.Add(QStringLiteral("  on am.cd_player = amc.cd_player and am.cd_agendamento = amc.cd_agendamento"));
    q.Add(QStringLiteral("where ms.cd_player = :cd_player and ms.id_disponivel = 1 and ms.id_status = 1"));
    q.Add(QStringLiteral("and msc.id_status = 1 and (am.id_status = 1 or am.id_status is null)"));
    if (!excluir.empty())
        q.Add(QStringLiteral("and msc.cd_musica not in (") +
              ListaParametros(q, QStringLiteral("x"), excluir) + QStringLiteral(")"));
    q.Add(QStringLiteral("group by msc.cd_musica, msc.cd_coletanea"));
    if (!padraoExiste)
        q.Add(QStringLiteral("having min(am.cd_agendamento) is not null"));
}

bool PadraoExiste(TBDConexao& bd, int codigoPlayer) {
    TFDQuery q(QStringLiteral(
        "select count(*) from tb_agendamento_musica where cd_player = :cd_player and cd_agendamento = 1"));
    q.Param(pCodPlayer, codigoPlayer);
    return bd.ObterValor(q).AsInteger() > 0;
}

// "and (...)" over the playlist alias mp: the entries that belong to the schedules in force, by
// their own schedule or by their compilation being in one of them (an entry stands for every
// schedule of its compilation). The compilations are found inside the same statement.
void FiltrarEmVigor(TFDQuery& q, const std::vector<int>& listaAgendamentos) {
    const QString agendamentos = ListaParametros(q, QStringLiteral("fa"), listaAgendamentos);
    q.Add(QStringLiteral("and (mp.cd_agendamento in (") + agendamentos + QStringLiteral(")"));
    q.Add(QStringLiteral(
        "  or mp.cd_coletanea in (select amc.cd_coletanea from tb_agendamento_musica_coletanea amc"));
    q.Add(QStringLiteral(
        "    join tb_agendamento_musica am on am.cd_player = amc.cd_player and am.cd_agendamento = "
        "amc.cd_agendamento"));
    q.Add(QStringLiteral(
              "    where amc.cd_player = mp.cd_player and am.id_status = 1 and amc.cd_agendamento in (") +
          agendamentos + QStringLiteral(")))"));
}

// Entries in force, counted up to `limite` (0: all).
int ContarEmVigor(TBDConexao& bd, int codigoPlayer, const std::vector<int>& listaAgendamentos, bool soLivres,
                  int limite) {
    TFDQuery q(QStringLiteral("select count(*) from (select 1 from tb_musica_playlist mp"));
    q.Add(QStringLiteral("where mp.cd_player = :cd_player") +
          (soLivres ? QStringLiteral(" and mp.id_tocado = 0") : QString()));
    FiltrarEmVigor(q, listaAgendamentos);
    q.Add(limite > 0 ? QStringLiteral("limit %1)").arg(limite) : QStringLiteral(")"));
    q.Param(pCodPlayer, codigoPlayer);
    return bd.ObterValor(q).AsInteger();
}

// The next entry in one statement: the first unplayed entry in force, the schedule that plays
// it (its own, or else the lowest schedule in force of its compilation) and the track's details.
TFDQuery ConsultaProxima(const std::vector<int>& listaAgendamentos) {
    TFDQuery q(QStringLiteral("select e.cd_musica, e.cd_coletanea, e.vl_ordem,"));
    const QString agendamentos = ListaParametros(q, QStringLiteral("fa"), listaAgendamentos);
    q.Add(QStringLiteral("  case when e.cd_agendamento in (") + agendamentos +
          QStringLiteral(") then e.cd_agendamento else coalesce("));
    q.Add(QStringLiteral("    (select min(amc.cd_agendamento) from tb_agendamento_musica_coletanea amc"));
    q.Add(QStringLiteral("     where amc.cd_player = e.cd_player and amc.cd_coletanea = e.cd_coletanea and "
                         "amc.cd_agendamento in (") +
          agendamentos + QStringLiteral(")),"));
    q.Add(QStringLiteral("    e.cd_agendamento) end cd_agendamento,"));
    q.Add(QStringLiteral(
        "  ms.nm_musica, cl.nm_coletanea, al.cd_album, al.nm_album, at.cd_artista, at.nm_artista,"));
    q.Add(QStringLiteral("  ms.dc_hash, msc.nm_arquivo_relativo, at.cd_artista is not null cadastrada"));
    q.Add(QStringLiteral(
        "from (select mp.cd_player, mp.cd_musica, mp.cd_coletanea, mp.cd_agendamento, mp.vl_ordem"));
    q.Add(
        QStringLiteral("  from tb_musica_playlist mp where mp.cd_player = :cd_player and mp.id_tocado = 0"));
    FiltrarEmVigor(q, listaAgendamentos);
    q.Add(QStringLiteral("  order by mp.vl_ordem limit 1) e"));
    // The details as the catalogue has them: all of them, or none when a row is missing.
    q.Add(QStringLiteral(
        "left join tb_musica ms on ms.cd_player = e.cd_player and ms.cd_musica = e.cd_musica"));
    q.Add(QStringLiteral(
        "left join tb_musica_coletanea msc on msc.cd_player = ms.cd_player and msc.cd_musica = "
        "ms.cd_musica and msc.cd_coletanea = e.cd_coletanea"));
    q.Add(QStringLiteral(
        "left join tb_coletanea cl on cl.cd_player = msc.cd_player and cl.cd_coletanea = msc.cd_coletanea"));
    q.Add(QStringLiteral("left join tb_album al on al.cd_player = ms.cd_player and al.cd_album = ms.cd_album "
                         "and cl.cd_coletanea is not null"));
    q.Add(QStringLiteral(
        "left join tb_artista at on at.cd_player = al.cd_player and at.cd_artista = al.cd_artista"));
    return q;
}

int Contar(TBDConexao& bd, int codigoPlayer, std::initializer_list<const char*> linhas) {
    TFDQuery q;
    for (const char* l : linhas)
        q.Add(QString::fromUtf8(l));
    q.Param(pCodPlayer, codigoPlayer);
    return bd.ObterValor(q).AsInteger();
}

// The player's rows of a table keyed by cd_player first. When the table holds no other player
// SQLite counts it whole without reading a row; both bounds come from the key's index.
int ContarDoPlayer(TBDConexao& bd, const QString& tabela, int codigoPlayer) {
    const TBDValor menor = bd.ObterValor(TFDQuery(QStringLiteral("select min(cd_player) from ") + tabela));
    const TBDValor maior = bd.ObterValor(TFDQuery(QStringLiteral("select max(cd_player) from ") + tabela));
    if (!menor.IsNull() && menor.AsInteger() == codigoPlayer && maior.AsInteger() == codigoPlayer)
        return bd.ObterValor(TFDQuery(QStringLiteral("select count(*) from ") + tabela)).AsInteger();
    TFDQuery q(QStringLiteral("select count(*) from ") + tabela +
               QStringLiteral(" where cd_player = :cd_player"));
    q.Param(pCodPlayer, codigoPlayer);
    return bd.ObterValor(q).AsInteger();
}

// The tracks that do not play (not both active and available), as index ranges: any flag value
// other than 1 falls in one of them.
const char* const constNaoTocaveis[] = {
    "ms.id_status < 1",
    "ms.id_status > 1",
    "ms.id_status = 1 and ms.id_disponivel < 1",
    "ms.id_status = 1 and ms.id_disponivel > 1",
};

// Tracks that do not play, only those with an entry when comEntrada.
int ContarNaoTocaveis(TBDConexao& bd, int codigoPlayer, bool comEntrada) {
    QStringList partes;
    for (const char* condicao : constNaoTocaveis) {
        QString parte =
            QStringLiteral("(select count(*) from tb_musica ms where ms.cd_player = :cd_player and ") +
            QLatin1String(condicao);
        if (comEntrada)
            parte += QStringLiteral(" and exists (select 1 from tb_musica_playlist mp"
                                    " where mp.cd_player = ms.cd_player and mp.cd_musica = ms.cd_musica)");
        partes << parte + QLatin1Char(')');
    }
    TFDQuery q(QStringLiteral("select ") + partes.join(QStringLiteral(" + ")));
    q.Param(pCodPlayer, codigoPlayer);
    return bd.ObterValor(q).AsInteger();
}

std::vector<TObjMusicaIndivPlaylist> LerEntradas(TBDConexao& bd, const TFDQuery& q) {
    const auto tabela = bd.ObterMMTable(q);
    std::vector<TObjMusicaIndivPlaylist> lista;
    lista.reserve(size_t(tabela->RecordCount()));
    const int cMusica = tabela->IndiceColuna(QStringLiteral("cd_musica"));
    const int cColetanea = tabela->IndiceColuna(QStringLiteral("cd_coletanea"));
    const int cAgendamento = tabela->IndiceColuna(QStringLiteral("cd_agendamento"));
    for (int i = 0; i < tabela->RecordCount(); ++i)
        lista.push_back({tabela->Valor(i, cMusica).AsInteger(), tabela->Valor(i, cColetanea).AsInteger(),
                         tabela->Valor(i, cAgendamento).AsInteger()});
    return lista;
}

// Appends entries at consecutive positions from `primeiraPosicao`, in groups of
// constLotesMaximoInsert rows; `passoLote` names the log line written before each group. Only
// called inside the rebuild's transaction, where one reused statement per row (every value
// bound) is faster than multi-row statements.
void InserirEntradas(TBDConexao& bd, int codigoPlayer, const std::vector<TObjMusicaIndivPlaylist>& lista,
                     int primeiraPosicao, const QString& passoLote) {
    TFDQuery q(
        QStringLiteral("insert into tb_musica_playlist (cd_player, cd_musica, cd_coletanea, cd_agendamento, "
                       "dt_criacao, vl_ordem, id_tocado)"));
    q.Add(QStringLiteral(
        "values (:cd_player, :cd_musica, :cd_coletanea, :cd_agendamento, datetime('now'), :vl_ordem, 0)"));
    q.Param(pCodPlayer, codigoPlayer);
    const QString pMusica = QStringLiteral("cd_musica"), pColetanea = QStringLiteral("cd_coletanea"),
                  pAgendamento = QStringLiteral("cd_agendamento"), pOrdem = QStringLiteral("vl_ordem");
    const int total = int(lista.size());
    const int lotes = (total + constLotesMaximoInsert - 1) / constLotesMaximoInsert;
    for (int b = 0; b < lotes; ++b) {
        const int inicio = b * constLotesMaximoInsert;
        const int tamanho = std::min(constLotesMaximoInsert, total - inicio);
        if (!passoLote.isEmpty())
            Log(passoLote, {Num(lotes - b), Num(b), Num(tamanho), Num(total - inicio)});
        for (int r = inicio; r < inicio + tamanho; ++r) {
            const auto& e = lista[size_t(r)];
            q.Param(pMusica, e.codigoMusica)
                .Param(pColetanea, e.codigoColetanea)
                .Param(pAgendamento, e.codigoAgendamento)
                .Param(pOrdem, primeiraPosicao + r);
            bd.ExecutarSql(q);
        }
    }
}

// What tells whether the database changed since the catalogue was last validated: commits of
// other connections move data_version, every write of this connection moves total_changes().
struct TMarcaBD {
    qint64 versaoDados = -1;
    qint64 alteracoes = -1;
    bool operator==(const TMarcaBD&) const = default;
};

qint64 Alteracoes(TBDConexao& bd) {
    return bd.ObterValor(TFDQuery(QStringLiteral("select total_changes()"))).AsLargeInt();
}

TMarcaBD LerMarca(TBDConexao& bd) {
    return {bd.ObterValor(TFDQuery(QStringLiteral("pragma data_version"))).AsLargeInt(), Alteracoes(bd)};
}

} // namespace

// The catalogue checks of a draw (counts of tracks, entries, new and inactive tracks) read the
// whole catalogue; their outcome is kept while nothing has written to the database. A temporary
// table, private to the connection, names the connection the outcome belongs to.
struct TObjMusicaPlaylist::TEstadoValidado {
    QString marcador;
    TMarcaBD marca;
    int qtMusica = 0;
    // The statement of the next entry, built for one list of schedules in force (the list
    // changes only when the schedules do) and bound again for each draw.
    std::vector<int> agendamentosProxima;
    TFDQuery consultaProxima;

    bool ConexaoMarcada(TBDConexao& bd) const {
        TFDQuery q(
            QStringLiteral("select count(*) from sqlite_temp_master where type = 'table' and name = :nome"));
        q.Param(QStringLiteral("nome"), marcador);
        return bd.ObterValor(q).AsInteger() > 0;
    }
    bool Vale(TBDConexao& bd) const {
        return marca.versaoDados >= 0 && ConexaoMarcada(bd) && LerMarca(bd) == marca;
    }
};

TObjMusicaPlaylist::TObjMusicaPlaylist() : estadoValidado(std::make_unique<TEstadoValidado>()) {
    static std::atomic<int> proximo{1};
    estadoValidado->marcador = QStringLiteral("tb_playlist_validada_%1").arg(proximo++);
}
TObjMusicaPlaylist::~TObjMusicaPlaylist() = default;

std::unique_ptr<TObjTocarMusica> TObjMusicaPlaylist::SortearMusica(const std::vector<int>& listaAgendamentos,
                                                                   TBDConexao& gerenciadorBD) {
    if (objTocarMusicaUltima) {
        // Marking a track played changes nothing the catalogue checks look at.
        const bool validado = estadoValidado->Vale(gerenciadorBD);
        const auto ultima = std::move(objTocarMusicaUltima);
        MarcarTocada(ultima->codMusica, ultima->codColetanea, gerenciadorBD);
        if (validado)
            estadoValidado->marca.alteracoes = Alteracoes(gerenciadorBD);
    }
    bool acabouPlaylist = false;
    bool mudouQtdePlaylist = false;
    if (ValidarPlaylist(listaAgendamentos, gerenciadorBD, acabouPlaylist, mudouQtdePlaylist))
        GerarPlaylist(false, acabouPlaylist, mudouQtdePlaylist, gerenciadorBD);
    if (listaAgendamentos.empty())
        return nullptr;
    auto musica = ObterProximaMusica(listaAgendamentos, gerenciadorBD);
    if (musica)
        objTocarMusicaUltima = std::make_unique<TObjTocarMusica>(*musica);
    return musica;
}

// Steps of the validation that look at the catalogue: false when the list must be generated
// (done here for an empty list) or adjusted (mudouQtdePlaylist), or when there is no track.
bool TObjMusicaPlaylist::ValidarCatalogo(TBDConexao& bd, int player, int& qtMusica, bool& mudouQtdePlaylist) {
    // Available and active tracks: all of the player's tracks but the (usually few) others.
    qtMusica = ContarDoPlayer(bd, QStringLiteral("tb_musica"), player) - ContarNaoTocaveis(bd, player, false);
    if (qtMusica == 0) {
        Log(QStringLiteral("TObjMusicaPlaylist.ValidarPlaylist => QtdeMusica 0"), {Num(0)});
        return false;
    }
    const int qtPlaylist = ContarDoPlayer(bd, QStringLiteral("tb_musica_playlist"), player);
    if (qtPlaylist == 0) {
        Log(QStringLiteral("TObjMusicaPlaylist.ValidarPlaylist => Playlist Vazia Tem Música"),
            {Num(qtMusica), Num(qtPlaylist)});
        GerarPlaylist(false, true, false, bd);
        return false;
    }
    // Tracks, not entries: a track in two compilations has two entries, and comparing those
    // would take every draw for a change of the catalogue.
    const int faixasNaLista = Contar(bd, player,
                                     {"select count(*) from (select distinct cd_musica from "
                                      "tb_musica_playlist where cd_player = :cd_player)"});
    if (qtMusica != faixasNaLista) {
        Log(QStringLiteral("TObjMusicaPlaylist.ValidarPlaylist => Mudou Quantidade 1"),
            {Num(qtMusica), Num(faixasNaLista)});
        mudouQtdePlaylist = true;
        return false;
    }
    // With as many playable tracks as tracks in the list, the playable ones without an entry are
    // as many as the listed ones that do not play: counted from the (usually few) of those.
    const int novas = ContarNaoTocaveis(bd, player, true);
    if (novas > 0) {
        Log(QStringLiteral("TObjMusicaPlaylist.ValidarPlaylist => Mudou Quantidade 2"), {Num(novas)});
        mudouQtdePlaylist = true;
        return false;
    }
    // From the (few) inactive tracks to their entries.
    const int inativas = Contar(
        bd, player,
        {"select count(*) from tb_musica ms",
         "cross join tb_musica_playlist mp on mp.cd_player = ms.cd_player and mp.cd_musica = ms.cd_musica",
         "where ms.cd_player = :cd_player and ms.id_status = 0"});
    if (inativas > 0) {
        Log(QStringLiteral("TObjMusicaPlaylist.ValidarPlaylist => Mudou Quantidade 3"), {Num(inativas)});
        mudouQtdePlaylist = true;
        return false;
    }
    return true;
}

bool TObjMusicaPlaylist::ValidarPlaylist(const std::vector<int>& listaAgendamentos, TBDConexao& gerenciadorBD,
                                         bool& acabouPlaylist, bool& mudouQtdePlaylist) {
    acabouPlaylist = false;
    mudouQtdePlaylist = false;
    const int player = CodigoPlayerSessao();
    int qtMusica;
    if (estadoValidado->Vale(gerenciadorBD)) {
        qtMusica = estadoValidado->qtMusica;
    } else {
        estadoValidado->marca = {};
        const TMarcaBD marca = LerMarca(gerenciadorBD);
        if (!ValidarCatalogo(gerenciadorBD, player, qtMusica, mudouQtdePlaylist))
            return mudouQtdePlaylist;
        gerenciadorBD.ExecutarSql(
            QStringLiteral("create temp table if not exists %1 (x int)").arg(estadoValidado->marcador));
        estadoValidado->marca = marca;
        estadoValidado->qtMusica = qtMusica;
    }
    if (listaAgendamentos.empty())
        return false;

    // Only "at least 6" and "at most 5" matter here; exact counts are read when they are shown.
    const auto& filtro = listaAgendamentos;
    const int total6 = ContarEmVigor(gerenciadorBD, player, filtro, false, 6);
    const int livres6 = ContarEmVigor(gerenciadorBD, player, filtro, true, 6);
    if (total6 >= 6 && livres6 <= 5) {
        const int total = ContarEmVigor(gerenciadorBD, player, filtro, false, 0);
        Log(QStringLiteral("TObjMusicaPlaylist.ValidarPlaylist => Nova Playlist"),
            {Num(qtMusica), Num(total), Num(livres6)});
        acabouPlaylist = true;
        return true;
    }
    if (qtMusica > 5)
        return false;
    const int total = ContarEmVigor(gerenciadorBD, player, filtro, false, 0);
    const int livres = ContarEmVigor(gerenciadorBD, player, filtro, true, 0);
    if (livres == total)
        return false;
    Log(QStringLiteral("TObjMusicaPlaylist.ValidarPlaylist => Lista Pequena"),
        {Num(qtMusica), Num(total), Num(livres)});
    acabouPlaylist = true;
    return true;
}

void TObjMusicaPlaylist::GerarPlaylist(bool mudouAgendamento, bool acabouPlaylist, bool mudouQtdePlaylist,
                                       TBDConexao& gerenciadorBD) {
    Log(QStringLiteral("TObjMusicaPlaylist.GerarPlaylist => Início"),
        {Flag(mudouAgendamento), Flag(acabouPlaylist), Flag(mudouQtdePlaylist)});
    const int player = CodigoPlayerSessao();
    // One transaction: a failure leaves the previous list whole instead of half rebuilt.
    TBDTransacao transacao(gerenciadorBD);

    const bool primeira =
        Contar(gerenciadorBD, player,
               {"select count(*) from tb_musica_playlist where cd_player = :cd_player"}) == 0;
    if (primeira) {
        Log(QStringLiteral("TObjMusicaPlaylist.GerarPlaylist => Passo 1"), {Num(0), Flag(true)});
        Registrar(TTipoAtividade::taPlaylistGeradaInicio, gerenciadorBD);
    }

    std::vector<TObjMusicaIndivPlaylist> conservar;
    if (!mudouAgendamento) {
        TFDQuery q(QStringLiteral("select cd_musica, cd_coletanea, cd_agendamento from tb_musica_playlist"));
        q.Add(QStringLiteral("where cd_player = :cd_player and id_tocado = 0"));
        q.Add(QStringLiteral("order by vl_ordem limit 5"));
        q.Param(pCodPlayer, player);
        conservar = LerEntradas(gerenciadorBD, q);
        for (const auto& e : conservar)
            Log(QStringLiteral("TObjMusicaPlaylist.GerarPlaylist => Passo 2"),
                {Num(e.codigoMusica), Num(e.codigoColetanea), Num(e.codigoAgendamento)});
    } else if (objTocarMusicaUltima) {
        TFDQuery q(QStringLiteral("select cd_musica, cd_coletanea, cd_agendamento from tb_musica_playlist"));
        q.Add(QStringLiteral(
            "where cd_player = :cd_player and cd_musica = :cd_musica and cd_coletanea = :cd_coletanea"));
        q.Add(QStringLiteral("limit 1"));
        q.Param(pCodPlayer, player)
            .Param(QStringLiteral("cd_musica"), objTocarMusicaUltima->codMusica)
            .Param(QStringLiteral("cd_coletanea"), objTocarMusicaUltima->codColetanea);
        conservar = LerEntradas(gerenciadorBD, q);
        for (const auto& e : conservar)
            Log(QStringLiteral("TObjMusicaPlaylist.GerarPlaylist => Passo 3"),
                {Num(e.codigoMusica), Num(e.codigoColetanea), Num(e.codigoAgendamento)});
    }

    if (mudouAgendamento || acabouPlaylist) {
        if (mudouAgendamento)
            Registrar(TTipoAtividade::taPlaylistGeradaAgendamento, gerenciadorBD);
        if (acabouPlaylist && !primeira)
            Registrar(TTipoAtividade::taPlaylistGeradaConclusao, gerenciadorBD);
        std::vector<int> excluir;
        for (const auto& e : conservar)
            excluir.push_back(e.codigoMusica);
        const auto relacao = (!acabouPlaylist || primeira)
                                 ? GerarRelacaoMusicasGerarNova(excluir, gerenciadorBD)
                                 : GerarRelacaoMusicasRegerar(excluir, gerenciadorBD);
        if (!relacao.empty()) {
            InserirEntradas(gerenciadorBD, player, conservar, 1, QString());
            const int lotes = int((relacao.size() + constLotesMaximoInsert - 1) / constLotesMaximoInsert);
            Log(QStringLiteral("TObjMusicaPlaylist.GerarPlaylist => Passo 6"),
                {Num(qint64(relacao.size())), Num(constLotesMaximoInsert), Num(lotes)});
            InserirEntradas(gerenciadorBD, player, relacao, int(conservar.size()) + 1,
                            QStringLiteral("TObjMusicaPlaylist.GerarPlaylist => Passo 7"));
        }
    } else if (mudouQtdePlaylist) {
        Registrar(TTipoAtividade::taPlaylistAlterada, gerenciadorBD);
        const bool padrao = PadraoExiste(gerenciadorBD, player);

        TFDQuery apagar(QStringLiteral("delete from tb_musica_playlist"));
        apagar.Add(QStringLiteral("where cd_player = :cd_player"));
        apagar.Add(QStringLiteral("and (cd_musica, cd_coletanea, cd_agendamento) not in ("));
        AdicionarConsultaE(apagar, {}, padrao);
        apagar.Add(QStringLiteral(")"));
        apagar.Param(pCodPlayer, player);
        gerenciadorBD.ExecutarSql(apagar);

        TFDQuery novas(QStringLiteral("select e.cd_musica, e.cd_coletanea, e.cd_agendamento from ("));
        AdicionarConsultaE(novas, {}, padrao);
        novas.Add(QStringLiteral(") e"));
        novas.Add(QStringLiteral("where (e.cd_musica, e.cd_coletanea, e.cd_agendamento) not in ("));
        novas.Add(QStringLiteral(
            "  select mp.cd_musica, mp.cd_coletanea, mp.cd_agendamento from tb_musica_playlist mp"));
        novas.Add(QStringLiteral("  where mp.cd_player = :cd_player)"));
        novas.Add(QStringLiteral("order by e.cd_coletanea, e.cd_musica"));
        novas.Param(pCodPlayer, player);
        auto relacao = LerEntradas(gerenciadorBD, novas);
        Log(QStringLiteral("TObjMusicaPlaylist.GerarPlaylist => Passo 9"), {Num(qint64(relacao.size()))});
        Log(QStringLiteral("TObjMusicaPlaylist.GerarPlaylist => Passo 10"),
            {Num(qint64(conservar.size())), Num(qint64(relacao.size()))});
        if (!relacao.empty()) {
            const int maior = Contar(
                gerenciadorBD, player,
                {"select coalesce(max(vl_ordem), 0) from tb_musica_playlist where cd_player = :cd_player"});
            Log(QStringLiteral("TObjMusicaPlaylist.GerarPlaylist => Passo 11"), {Num(maior)});
            TAleatorio::Embaralhar(relacao);
            const int lotes = int((relacao.size() + constLotesMaximoInsert - 1) / constLotesMaximoInsert);
            Log(QStringLiteral("TObjMusicaPlaylist.GerarPlaylist => Passo 12"),
                {Num(qint64(relacao.size())), Num(constLotesMaximoInsert), Num(lotes)});
            InserirEntradas(gerenciadorBD, player, relacao, maior + 1,
                            QStringLiteral("TObjMusicaPlaylist.GerarPlaylist => Passo 13"));
        }
    }
    transacao.Commit();
    Log(QStringLiteral("TObjMusicaPlaylist.GerarPlaylist => Fim"));
}

std::vector<TObjMusicaIndivPlaylist>
TObjMusicaPlaylist::GerarRelacaoMusicasGerarNova(const std::vector<int>& relacaoMusicasExcluir,
                                                 TBDConexao& gerenciadorBD) {
    const int player = CodigoPlayerSessao();
    TFDQuery apagar(QStringLiteral("delete from tb_musica_playlist where cd_player = :cd_player"));
    apagar.Param(pCodPlayer, player);
    gerenciadorBD.ExecutarSql(apagar);

    TFDQuery q;
    AdicionarConsultaE(q, relacaoMusicasExcluir, PadraoExiste(gerenciadorBD, player));
    q.Add(QStringLiteral("order by msc.cd_coletanea, msc.cd_musica"));
    q.Param(pCodPlayer, player);
    auto lista = LerEntradas(gerenciadorBD, q);
    const QString excluidas = Juntar(relacaoMusicasExcluir);
    Log(QStringLiteral("TObjMusicaPlaylist.GerarRelacaoMusicasGerarNova => Passo 1"),
        {excluidas, Num(qint64(lista.size()))});
    Log(QStringLiteral("TObjMusicaPlaylist.GerarRelacaoMusicasGerarNova => Passo 2"),
        {excluidas, Num(qint64(lista.size()))});
    TAleatorio::Embaralhar(lista);
    return lista;
}

std::vector<TObjMusicaIndivPlaylist>
TObjMusicaPlaylist::GerarRelacaoMusicasRegerar(const std::vector<int>& relacaoMusicasExcluir,
                                               TBDConexao& gerenciadorBD) {
    const int player = CodigoPlayerSessao();
    // Tracks that played early in the old list come early again: no track repeats across the
    // boundary of two lists. Tracks new to the list (no old position) sort first.
    TFDQuery q(QStringLiteral("select e.cd_musica, e.cd_coletanea, e.cd_agendamento from ("));
    AdicionarConsultaE(q, relacaoMusicasExcluir, PadraoExiste(gerenciadorBD, player));
    q.Add(QStringLiteral(") e"));
    q.Add(QStringLiteral("left join tb_musica_playlist mp"));
    q.Add(QStringLiteral("  on mp.cd_player = :cd_player and mp.cd_musica = e.cd_musica and mp.cd_coletanea "
                         "= e.cd_coletanea"));
    q.Add(QStringLiteral("order by mp.vl_ordem, e.cd_coletanea, e.cd_musica"));
    q.Param(pCodPlayer, player);
    const auto lista = LerEntradas(gerenciadorBD, q);
    const int n = int(lista.size());
    const QString excluidas = Juntar(relacaoMusicasExcluir);
    Log(QStringLiteral("TObjMusicaPlaylist.GerarRelacaoMusicasRegerar => Passo 1"), {excluidas, Num(n)});

    std::vector<TObjMusicaIndivPlaylist> primeiraMetade, ultimaMetade;
    for (int i = 1; i <= n; ++i)
        (i <= n / 2.0 ? primeiraMetade : ultimaMetade).push_back(lista[size_t(i - 1)]);
    Log(QStringLiteral("TObjMusicaPlaylist.GerarRelacaoMusicasRegerar => Passo 2"),
        {Num(qint64(primeiraMetade.size())), Num(qint64(ultimaMetade.size()))});
    TAleatorio::Embaralhar(primeiraMetade);
    TAleatorio::Embaralhar(ultimaMetade);
    std::vector<TObjMusicaIndivPlaylist> final = std::move(primeiraMetade);
    const size_t tamanhoPrimeira = final.size();
    final.insert(final.end(), ultimaMetade.begin(), ultimaMetade.end());
    Log(QStringLiteral("TObjMusicaPlaylist.GerarRelacaoMusicasRegerar => Passo 3"),
        {Num(qint64(tamanhoPrimeira)), Num(qint64(ultimaMetade.size())), Num(qint64(final.size()))});

    TFDQuery apagar(QStringLiteral("delete from tb_musica_playlist where cd_player = :cd_player"));
    apagar.Param(pCodPlayer, player);
    gerenciadorBD.ExecutarSql(apagar);
    return final;
}

std::unique_ptr<TObjTocarMusica>
TObjMusicaPlaylist::ObterProximaMusica(const std::vector<int>& listaAgendamentos, TBDConexao& gerenciadorBD) {
    if (listaAgendamentos.empty())
        return nullptr;
    if (estadoValidado->consultaProxima.Vazio() || estadoValidado->agendamentosProxima != listaAgendamentos) {
        estadoValidado->consultaProxima = ConsultaProxima(listaAgendamentos);
        estadoValidado->agendamentosProxima = listaAgendamentos;
    }
    TFDQuery& q = estadoValidado->consultaProxima;
    q.Param(pCodPlayer, CodigoPlayerSessao());
    const auto tabela = gerenciadorBD.ObterMMTable(q);
    if (tabela->IsEmpty())
        return nullptr;
    const TBDLinha l = tabela->Linha(0);
    const int musica = l[0].AsInteger();
    const int coletanea = l[1].AsInteger();
    const int ordem = l[2].AsInteger();
    const int agendamento = l[3].AsInteger();
    Log(QStringLiteral("TObjMusicaPlaylist.ObterProximaMusica"),
        {Num(coletanea), Num(musica), Num(agendamento), Num(ordem)});
    if (l[12].AsInteger() == 0) {
        // The catalogue lost a row the entry needs: keep the entry's codes so that the caller's
        // next draw marks it played and moves on (the empty path never exists).
        oLog->GravarLog(TTipoLog::tlErro,
                        QStringLiteral("TObjMusicaPlaylist.ObterProximaMusica => Música sem cadastro"),
                        {Num(coletanea), Num(musica)});
        return std::make_unique<TObjTocarMusica>(coletanea, musica, 0, 0, agendamento, QString(), QString(),
                                                 QString(), QString(), QString(), QString());
    }
    return std::make_unique<TObjTocarMusica>(coletanea, musica, l[6].AsInteger(), l[8].AsInteger(),
                                             agendamento, l[5].AsString(), l[4].AsString(), l[7].AsString(),
                                             l[9].AsString(), l[11].AsString(), l[10].AsString());
}

void TObjMusicaPlaylist::MarcarTocada(int codigoMusica, int codigoColetanea, TBDConexao& gerenciadorBD) {
    const int player = CodigoPlayerSessao();
    TFDQuery q(QStringLiteral("select vl_ordem from tb_musica_playlist"));
    q.Add(QStringLiteral(
        "where cd_player = :cd_player and cd_musica = :cd_musica and cd_coletanea = :cd_coletanea"));
    q.Add(QStringLiteral("limit 1"));
    q.Param(pCodPlayer, player)
        .Param(QStringLiteral("cd_musica"), codigoMusica)
        .Param(QStringLiteral("cd_coletanea"), codigoColetanea);
    const TBDValor posicao = gerenciadorBD.ObterValor(q);
    const bool achou = !posicao.IsNull();
    Log(QStringLiteral("TObjMusicaPlaylist.MarcarTocada"),
        {Num(codigoMusica), Num(codigoColetanea), Num(achou ? posicao.AsInteger() : 0), Flag(achou)});
    // The mark and the count commit together.
    TBDTransacao transacao(gerenciadorBD);
    if (achou) {
        TFDQuery marcar(
            QStringLiteral("update tb_musica_playlist set id_tocado = 1, dt_tocado = :dt_tocado"));
        marcar.Add(
            QStringLiteral("where cd_player = :cd_player and id_tocado = 0 and vl_ordem <= :vl_ordem"));
        marcar.Param(QStringLiteral("dt_tocado"), TRelogio::Agora())
            .Param(pCodPlayer, player)
            .Param(QStringLiteral("vl_ordem"), posicao.AsInteger());
        gerenciadorBD.ExecutarSql(marcar);
    }
    TObjMusica::IncrementarTocada(codigoMusica, codigoColetanea, gerenciadorBD);
    transacao.Commit();
}

bool TObjMusicaPlaylist::TemMusica(const std::vector<int>& listaAgendamentos, TBDConexao& gerenciadorBD) {
    if (listaAgendamentos.empty())
        return false;
    const int player = CodigoPlayerSessao();
    const int quantidade = ContarEmVigor(gerenciadorBD, player, listaAgendamentos, false, 0);
    Log(QStringLiteral("TObjMusicaPlaylist.TemMusica"), {Juntar(listaAgendamentos), Num(quantidade)});
    return quantidade > 0;
}

void TObjMusicaPlaylist::ForcarGerarPlaylist(TBDConexao& gerenciadorBD) {
    Log(QStringLiteral("TObjMusicaPlaylist.ForcarGerarPlaylist"));
    GerarPlaylist(true, false, false, gerenciadorBD);
}
