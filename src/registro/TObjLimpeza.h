#pragma once

// What would otherwise grow without end on a computer that plays for years, removed by each
// synchronization run on its thread: every database backup copy in Data/ and the log files of
// Log/ older than constDiasApagarLogs whole days.
//
//   TObjLimpeza::ExecutarLimpeza();   // backups, then logs
//
// Only regular files directly in each folder are looked at; nothing is reached through a link.
// A file that cannot be deleted is logged and the others are still examined.

#include <QString>
#include <QtGlobal>

class TObjLimpeza {
public:
    static void ExecutarLimpeza();
    // Every "*.backup" of Data/ (whatever its age); the database itself never.
    static void LimparBackups();
    // Every "*.txt" of Log/ last written more than constDiasApagarLogs whole days ago.
    static void LimparLogs();

    // Whole 24-hour periods from one instant to a later one (milliseconds since the epoch, so
    // UTC against UTC), the fraction dropped; 0 when the first is not earlier.
    static qint64 DiasInteiros(qint64 msDe, qint64 msAte);
};
