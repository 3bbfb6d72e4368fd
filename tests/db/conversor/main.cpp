// tests_db_conversor <program folder> <debug 0|1> [largest file size in bytes]
// Opens the program's database once (which converts it to the wanted form) and exits:
// 0 when it opened, 2 when it failed (the error is printed and in the log).
#include <csignal>
#include <cstdio>
#include <sys/resource.h>

#include <QCoreApplication>

#include "Constantes.h"
#include "TBDConexao.h"
#include "TGlobais.h"
#include "TParametros.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "uso: %s <pasta> <debug 0|1> [limite]\n", argv[0]);
        return 1;
    }
    if (argc > 3) {
        // A full disk: writes past the limit fail with EFBIG instead of stopping the process.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlim_t limite = rlim_t(std::strtoull(argv[3], nullptr, 10));
        rlimit r{limite, limite};
        setrlimit(RLIMIT_FSIZE, &r);
    }
    DefinirPastaExe(QString::fromLocal8Bit(argv[1]));
    TGlobais globais(QString::fromLocal8Bit(argv[1]) + QStringLiteral("/ambiqa.ini"));
    oParametros->SetDebug(argv[2][0] == '1');
    try {
        TBDConexao bd;
        std::printf("aberto %s\n", bd.Criptografado() ? "cifrado" : "plano");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "falhou: %s\n", e.what());
        return 2;
    }
}
