#pragma once

// Names of the activity kinds written per player into tb_tipo_atividade, grouped by the step
// of the initial data that adds them (kinds 21 to 23 have no row).
struct TTipoAtividadeNome {
    int codigo;
    const char* nome; // UTF-8
};

inline constexpr TTipoAtividadeNome constTiposAtividadeBase[] = {
    {1, "Player iniciado"},
    {2, "Logout"},
    {3, "Player fechado"},
    {4, "Sincronização Automática"},
    {5, "Sem agendamento"},
    {6, "Sem música"},
    {7, "Música tocada"},
    {8, "Spot tocado"},
    {9, "Próxima música clicado"},
    {10, "Música baixada"},
    {11, "Spot baixado"},
    {12, "Agendamento criado"},
    {13, "Agendamento apagado"},
    {14, "Agendamento alterado"},
    {15, "Login"},
    {16, "Sincronização Manual"},
    {17, "Música apagada"},
    {18, "Spot apagado"},
};

inline constexpr TTipoAtividadeNome constTiposAtividadeTroca[] = {
    {19, "Solicitada Troca Música"},
    {20, "Música Trocada"},
};

inline constexpr TTipoAtividadeNome constTiposAtividadePlaylist[] = {
    {24, "Playlist Gerada início"},
    {25, "Playlist Gerada após conclusão"},
    {26, "Playlist Gerada após alteração agendamento"},
    {27, "Playlist Alterada"},
};
