/*
 * Tests TObjSessao: which flags and player data each TSessaoEnum state exposes, and that the
 * shared session can be replaced with Atualizar while other threads read it without ever seeing a
 * mix of two sessions. The shared instance is installed with InstalarSessaoCompartilhada, fetched
 * with objSessaoCompartilhada and released with LiberarSessaoCompartilhada, after which the getter
 * returns null.
 */
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AmbienteTeste.h"
#include "TObjSessao.h"

namespace {

// Only the states with a usable token, ssOnlineTokenValido and ssOffLineComToken, expose the
// player code and user name; every other state reports 0 and an empty name even though 1234 and
// "loja" are passed.
TEST(Sessao, FlagsDeCadaEstado) {
    struct Caso {
        TSessaoEnum estado;
        bool online, valido, existe, temPlayer;
    };
    const std::vector<Caso> casos = {
        {TSessaoEnum::ssInvalido, false, false, false, false},
        {TSessaoEnum::ssOnlineTokenValido, true, true, true, true},
        {TSessaoEnum::ssOnlineTokenInvalido, true, false, true, false},
        {TSessaoEnum::ssOnlineSemToken, true, false, false, false},
        {TSessaoEnum::ssOffLineSemToken, false, false, false, false},
        {TSessaoEnum::ssOffLineComToken, false, false, true, true},
    };
    for (const Caso& c : casos) {
        TObjSessao s(TObjSessao::DadosDoEstado(c.estado, 1234, 77, "loja"));
        EXPECT_EQ(s.SessaoOnline(), c.online) << int(c.estado);
        EXPECT_EQ(s.TokenValido(), c.valido) << int(c.estado);
        EXPECT_EQ(s.ExisteToken(), c.existe) << int(c.estado);
        EXPECT_EQ(s.CodigoPlayer(), c.temPlayer ? 1234 : 0) << int(c.estado);
        EXPECT_EQ(s.NomeUsuario(), c.temPlayer ? "loja" : "") << int(c.estado);
    }
}

TEST(Sessao, AtualizarSobLeitoresConcorrentes) {
    // Two sessions whose every property differs; a reader must see one or the other, whole.
    const TObjSessao a(
        TObjSessao::DadosDoEstado(TSessaoEnum::ssOnlineTokenValido, 111, 1, QString(500, 'a')));
    const TObjSessao b(TObjSessao::DadosDoEstado(TSessaoEnum::ssOffLineComToken, 222, 2, QString(700, 'b')));
    auto compartilhada = std::make_shared<TObjSessao>(a.Dados());
    InstalarSessaoCompartilhada(compartilhada);

    std::atomic<bool> parar{false};
    std::atomic<int> erros{0}, leituras{0};
    std::vector<std::thread> leitores;
    for (int i = 0; i < 4; ++i)
        leitores.emplace_back([&] {
            while (!parar.load()) {
                auto s = objSessaoCompartilhada();
                const int codigo = s->CodigoPlayer();
                const QString nome = s->NomeUsuario();
                if (codigo != 111 && codigo != 222)
                    ++erros;
                if (nome != QString(500, 'a') && nome != QString(700, 'b'))
                    ++erros;
                const TDadosSessao d = s->Dados();
                // The pairs must agree within one snapshot: player 111 goes with the 500-character
                // name, and user code 1 goes with a valid token. Any mismatch means the reader saw
                // fields from both sessions.
                if ((d.iCodigoPlayer == 111) != (d.sNomeUsuario.size() == 500) ||
                    (d.iCodigoUsuario == 1) != d.bTokenValido)
                    ++erros;
                ++leituras;
            }
        });
    // The writer makes at least 20000 swaps and keeps going until the readers have done 2000
    // reads, so the writes overlap many reads even when the readers start late; i % 2 alternates
    // between a and b.
    for (int i = 0; i < 20000 || leituras.load() < 2000; ++i)
        compartilhada->Atualizar(i % 2 ? a : b);
    parar = true;
    for (auto& t : leitores)
        t.join();
    EXPECT_EQ(erros.load(), 0);
    EXPECT_GT(leituras.load(), 0);

    // Atualizar applies the state rules too: an offline state without a token hides the 5 and "x"
    // it was given.
    compartilhada->Atualizar(
        TObjSessao(TObjSessao::DadosDoEstado(TSessaoEnum::ssOffLineSemToken, 5, 5, "x")));
    EXPECT_EQ(objSessaoCompartilhada()->CodigoPlayer(), 0);
    EXPECT_EQ(objSessaoCompartilhada()->NomeUsuario(), "");
    LiberarSessaoCompartilhada();
    EXPECT_EQ(objSessaoCompartilhada(), nullptr);
}

} // namespace
