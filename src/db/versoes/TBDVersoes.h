/*
 * Declares one class per schema step from 0000 to 0026, each built on TBDVersaoBase with its
 * number and the connection.
 */
#pragma once

#include "TBDVersao.h"

// One class per schema step; each Atualizar runs the step's statements in order.
#define AMBIQA_VERSAO_BD(N)                                                                                  \
    class TBDVersao##N : public TBDVersaoBase {                                                              \
    public:                                                                                                  \
        explicit TBDVersao##N(TBDConexao& pGerenciadorBD) : TBDVersaoBase(1##N - 10000, pGerenciadorBD) {}   \
        void Atualizar() override;                                                                           \
    }

// The number is 1##N - 10000: 0026 becomes 10026 - 10000 = 26; the leading 1 keeps 0008 and 0009
// from being read as invalid octal literals.
AMBIQA_VERSAO_BD(0000);
AMBIQA_VERSAO_BD(0001);
AMBIQA_VERSAO_BD(0002);
AMBIQA_VERSAO_BD(0003);
AMBIQA_VERSAO_BD(0004);
AMBIQA_VERSAO_BD(0005);
AMBIQA_VERSAO_BD(0006);
AMBIQA_VERSAO_BD(0007);
AMBIQA_VERSAO_BD(0008);
AMBIQA_VERSAO_BD(0009);
AMBIQA_VERSAO_BD(0010);
AMBIQA_VERSAO_BD(0011);
AMBIQA_VERSAO_BD(0012);
AMBIQA_VERSAO_BD(0013);
AMBIQA_VERSAO_BD(0014);
AMBIQA_VERSAO_BD(0015);
AMBIQA_VERSAO_BD(0016);
AMBIQA_VERSAO_BD(0017);
AMBIQA_VERSAO_BD(0018);
AMBIQA_VERSAO_BD(0019);
AMBIQA_VERSAO_BD(0020);
AMBIQA_VERSAO_BD(0021);
AMBIQA_VERSAO_BD(0022);
AMBIQA_VERSAO_BD(0023);
AMBIQA_VERSAO_BD(0024);
AMBIQA_VERSAO_BD(0025);
AMBIQA_VERSAO_BD(0026);
