/*
 * Gives the class name and message of any std::exception. Program exceptions answer through their
 * own virtuals; any other falls back to its demangled dynamic type name and what().
 */
#include "Excecoes.h"

#include <cxxabi.h>
#include <cstdlib>
#include <memory>
#include <typeinfo>

QString NomeClasseExcecao(const std::exception& e) {
    if (auto* nossa = dynamic_cast<const Exception*>(&e))
        return nossa->className();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> nome(
        abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), std::free);
    // When demangling fails, the raw mangled name is returned.
    return QString::fromUtf8(status == 0 && nome ? nome.get() : typeid(e).name());
}

QString MensagemExcecao(const std::exception& e) {
    if (auto* nossa = dynamic_cast<const Exception*>(&e))
        return nossa->Message();
    return QString::fromUtf8(e.what());
}
