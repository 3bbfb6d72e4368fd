/*
 * Runs each support report on its own thread and keeps a process-wide registry of them behind a
 * mutex. Iniciar prunes finished threads, refuses a second report of the same kind, then starts
 * the new one. EmAndamento, Esperar and Encerrar read the same registry, the last two through a
 * copy so that waiting never holds the lock. Each thread opens its own database connection, runs
 * GerarRelatorioSuporte with its interruption flag as the cancel test, and counts accepted reports
 * in a shared atomic.
 */
#include "TThrdSuporte.h"

#include <memory>
#include <mutex>
#include <vector>

#include <QDeadlineTimer>

#include "Excecoes.h"
#include "TBDConexao.h"
#include "TLogging.h"
#include "TRequisicaoRest.h"

namespace {
std::mutex& Trava() {
    static std::mutex trava;
    return trava;
}
// Never destroyed: a report still running when the process ends must not be freed under it.
std::vector<std::shared_ptr<TThrdSuporte>>& Registro() {
    static auto* registro = new std::vector<std::shared_ptr<TThrdSuporte>>;
    return *registro;
}
// A process-wide count of accepted reports, incremented from report threads.
std::atomic<int> aceitos{0};

// The copy lets callers wait on threads without holding Trava, which Iniciar and EmAndamento need.
std::vector<std::shared_ptr<TThrdSuporte>> CopiaRegistro() {
    std::lock_guard trava(Trava());
    return Registro();
}
} // namespace

TThrdSuporte::TThrdSuporte(QString texto, bool manual, TTipoRelatorio tipoRelatorio,
                           TObjSuporte::TAoAceitar ao)
    : corpo(std::move(texto)), gerarReportManual(manual), tipo(tipoRelatorio), aoAceitar(std::move(ao)) {
    setObjectName(QStringLiteral("TThrdSuporte"));
}

TThrdSuporte::~TThrdSuporte() {
    // Blocks until run has returned, so the object is never freed while its thread is running.
    wait();
}

bool TThrdSuporte::Iniciar(const QString& corpo, bool gerarReportManual, TTipoRelatorio tipo,
                           TObjSuporte::TAoAceitar aoAceitar) {
    std::shared_ptr<TThrdSuporte> novo;
    {
        std::lock_guard trava(Trava());
        auto& registro = Registro();
        // Reports that ended are forgotten here.
        std::erase_if(registro, [](const auto& t) { return t->terminou.load() && t->isFinished(); });
        for (const auto& t : registro)
            if (t->tipo == tipo && !t->terminou.load())
                return false;
        // The constructor is private, so this is the only way a report thread is made;
        // std::make_shared cannot reach it, hence new.
        novo.reset(new TThrdSuporte(corpo, gerarReportManual, tipo, std::move(aoAceitar)));
        registro.push_back(novo);
    }
    // The thread starts after the lock is released, but the registry already lists it, so a
    // concurrent Iniciar of the same kind is refused.
    novo->start(QThread::LowPriority);
    return true;
}

bool TThrdSuporte::EmAndamento(TTipoRelatorio tipo) {
    std::lock_guard trava(Trava());
    for (const auto& t : Registro())
        if (t->tipo == tipo && !t->terminou.load())
            return true;
    return false;
}

bool TThrdSuporte::Esperar(int limiteMs) {
    // One deadline is shared by all the waits, so the total is at most limiteMs rather than
    // limiteMs per thread.
    const QDeadlineTimer prazo(limiteMs);
    bool todos = true;
    for (const auto& t : CopiaRegistro())
        todos = t->wait(prazo) && todos;
    return todos;
}

void TThrdSuporte::Encerrar(int limiteMs) {
    const auto registro = CopiaRegistro();
    for (const auto& t : registro)
        t->requestInterruption();
    if (!Esperar(limiteMs))
        oLog->GravarLog(TTipoLog::tlAviso,
                        QStringLiteral("TThrdSuporte.Encerrar => relatório de suporte ainda em andamento"));
}

int TThrdSuporte::QuantidadeAceitos() {
    return aceitos.load();
}

void TThrdSuporte::run() {
    try {
        // A report asked to stop does not wait for the service's time-outs either.
        TCancelamentoRest cancelamento([this] { return isInterruptionRequested(); });
        std::unique_ptr<TBDConexao> gerenciadorBDSuporte;
        try {
            // A connection that cannot be opened is logged and the report is skipped; terminou is
            // still set below.
            gerenciadorBDSuporte = std::make_unique<TBDConexao>();
        } catch (const std::exception& e) {
            oLog->GravarLog(
                e, QStringLiteral("TThrdSuporte.Execute => sem conexão com o banco: relatório não gerado"));
        }
        if (gerenciadorBDSuporte) {
            TObjSuporte suporte;
            suporte.DefinirCancelamento([this] { return isInterruptionRequested(); });
            if (suporte.GerarRelatorioSuporte(corpo, *gerenciadorBDSuporte)) {
                // The report is counted before aoAceitar runs, so it stays counted even if the
                // callback fails.
                aceitos.fetch_add(1);
                if (aoAceitar) {
                    try {
                        aoAceitar(*gerenciadorBDSuporte);
                    } catch (const std::exception& e) {
                        oLog->GravarLog(e, QStringLiteral("TThrdSuporte.Execute => depois do envio"));
                    }
                }
            }
        }
    } catch (const std::exception& e) {
        oLog->GravarLog(e, QStringLiteral("TThrdSuporte.Create"));
    } catch (...) {
        oLog->GravarLog(QStringLiteral("TThrdSuporte.Create => exceção desconhecida"));
    }
    // Set on every path, unknown exceptions included, so EmAndamento stays true until the thread's
    // work is over.
    terminou.store(true);
}
