// The connection's two entry points into the schema upgrade and the initial data, kept out of
// TBDConexao.cpp: those units use the connection, the connection does not use them.
#include "TBDConexao.h"

#include "TBDInicializacao.h"
#include "TBDVersao.h"
#include "TLogging.h"

void TBDConexao::ValidarBancoDados(TBDConexao& gerenciadorBD) {
    TBDVersao versao;
    versao.VerificarVersaoBD(gerenciadorBD);
}

void TBDConexao::InicializarDominio(TBDConexao& gerenciadorBD) {
    if (oLog)
        oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("Início do InicializarDominio"));
    TBDInicializacao inicializacao(gerenciadorBD);
    inicializacao.Inicializacao0001();
    inicializacao.Inicializacao0002();
    inicializacao.Inicializacao0003();
    inicializacao.Inicializacao0004();
    inicializacao.Inicializacao0005();
    if (oLog)
        oLog->GravarLog(TTipoLog::tlLog, QStringLiteral("Fim do InicializarDominio"));
}
