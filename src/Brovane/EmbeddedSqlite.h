#pragma once

namespace Tavrin::Support {
class ILogger;
}

namespace Tavrin::Brovane {

/// What became of the embedded SQLite library's memory statistics.
enum class SqliteStatistics {
    kTurnedOff,       // off from now on for every SQLite connection of the process
    kNoLibrary,       // the process cannot load the library: no SQLite driver to tune
    kAlreadyStarted,  // SQLite was initialized before: its settings can no longer change
};

/// Turns off the memory statistics of the shared SQLite library that the SQLite ODBC driver loads, before
/// any connection starts it. With them on, every allocation of every SQLite connection in the process
/// takes one global lock, so connections reading at once queue on each other. The statistics only feed
/// SQLite's own memory counters, which neither the driver nor the server reads. The library stays loaded,
/// so the setting holds when the driver loads it. Call it on the start-up thread, before any thread uses
/// SQLite.
SqliteStatistics TurnOffSqliteMemoryStatistics(Support::ILogger* logger);

}  // namespace Tavrin::Brovane
