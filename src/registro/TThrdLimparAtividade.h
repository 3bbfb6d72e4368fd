#pragma once

#include <QRunnable>

// Deletes the player's old sent activities (TObjAtividadeSync::LimparAtividades) on a thread of
// its own with its own connection, and frees itself when done. Nothing escapes run(): a failure
// is logged and the next run tries again.
class TThrdLimparAtividade : public QRunnable {
public:
    explicit TThrdLimparAtividade(int codigoPlayer);
    void run() override;

private:
    int codPlayer;
};
