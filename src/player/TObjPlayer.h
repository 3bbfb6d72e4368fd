#pragma once

#include <functional>

#include <QString>

class TBDConexao;

// The player's record as the service describes it, kept in the active row of tb_player.
class TObjPlayer {
public:
    int codPlayer = 0;
    int codUsuario = 0;
    QString nmUsuario;
    QString sEmailUsuario;
    QString nmEmpresa;
    QString nmTelefone;
    bool IdTemRamoAtividade = false;
    int codRamoAtividade = -1;
    QString nmRamoAtividade;
    bool IdTemGrupoEconomico = false;
    int codGrupoEconomico = -1;
    QString nmGrupoEconomico;
    int codGrupoEconomicoRegiao = -1;
    QString nmGrupoEconomicoRegiao;
    int codStatusCadastro = 0;
    bool IdTravado = false;
    bool IdEnviarRelatorio = false;
    bool IdVerbose = false;
    bool IdLogArquivo = false;
    bool IdUsarHttps = false;

    bool Travado() const { return IdTravado; }
    const QString& NomeEmpresa() const { return nmEmpresa; }
    const QString& NomeTelefone() const { return nmTelefone; }
    const QString& EmailUsuario() const { return sEmailUsuario; }
    bool TemRamoAtividade() const { return IdTemRamoAtividade; }
    const QString& NomeRamoAtividade() const { return nmRamoAtividade; }
    bool TemGrupoEconomico() const { return IdTemGrupoEconomico; }
    const QString& NomeGrupoEconomico() const { return nmGrupoEconomico; }
    const QString& NomeGrupoEconomicoRegiao() const { return nmGrupoEconomicoRegiao; }
    bool Verbose() const { return IdVerbose; }
    bool UsarHttps() const { return IdUsarHttps; }

    // Reads the active player row, then applies the three settings the service controls.
    void LerBanco(TBDConexao& gerenciadorBD);
    // Writes the fields into the player's row (never creates it; login and tokens untouched).
    void GravarBanco(TBDConexao& gerenciadorBD);

    // Fetches the session player's record from the service into the fields. Raises on an error
    // status, a missing or mistyped member, or a record of another player; the fields are then
    // left as they were.
    void AtualizarRemoto(TBDConexao& gerenciadorBD);
    // Answers the service's request for a support report: starts it in the background. The request
    // is acknowledged to the service and cleared in the row only once the report was accepted (by
    // the report's thread); until then it stays stored and the next run starts it again.
    void VerificarEnviarRelatorio(TBDConexao& gerenciadorBD);
    // The synchronization step: AtualizarRemoto, GravarBanco (only when the row differs, so that a
    // repeated pull writes nothing), VerificarEnviarRelatorio.
    void Sincronizar(TBDConexao& gerenciadorBD);
    // For a run that does not pull the record: a request stored in the active player's row and not
    // yet acknowledged is answered again.
    static void RetomarPedidoRelatorio(TBDConexao& gerenciadorBD);
    // Tells the service its requested report was sent, then clears the request in the row. Raises
    // when the service refuses; the acknowledgement is then tried again by the next run (without
    // a new report).
    static void ConfirmarRelatorioEnviado(int codigoPlayer, TBDConexao& gerenciadorBD);

    // Starts a support report in the background (text, requested remotely); aoAceitar runs on the
    // report's thread, with its connection, once the service accepted the report. False when none
    // was started (one asked for by the service is still under way). Installed by the program;
    // without one a request is logged as an error and left for a later run. Returns the one installed before.
    using TAoAceitar = std::function<void(TBDConexao&)>;
    using TGeradorRelatorio = std::function<bool(const QString& texto, bool remoto, TAoAceitar aoAceitar)>;
    static TGeradorRelatorio DefinirGeradorRelatorio(TGeradorRelatorio gerador);

private:
    bool IgualAoBanco(TBDConexao& gerenciadorBD) const;
};
