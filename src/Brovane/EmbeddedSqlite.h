#pragma once

namespace Tavrin::Support {
class ILogger;
}

namespace Tavrin::Brovane {

/// What became of the set-up of the embedded SQLite library.
enum class SqliteSetup {
    kConfigured,      // from now on for every SQLite connection of the process
    kNoLibrary,       // the process cannot load the library: no SQLite driver to tune
    kAlreadyStarted,  // SQLite was initialized before: its settings can no longer change
};

/// Sets up the shared SQLite library that the SQLite ODBC driver loads (the system's libsqlite3.so.0, which
/// the driver links), before any connection starts it:
/// - its allocator becomes the server's counted one (Support::CountedMemory): what SQLite and the driver
///   allocate counts on the share of the client the thread serves (Support::MemoryShareScope), within
///   "MaxSqliteBytesPerClient" and "MaxSqliteBytes"; an allocation over a bound fails, which SQLite answers
///   with its out-of-memory error;
/// - its memory statistics go off. With them on, every allocation of every SQLite connection in the process
///   takes one global lock, so connections reading at once queue on each other; they only feed SQLite's own
///   memory counters, which neither the driver nor the server reads.
/// The library stays loaded, so the settings hold when the driver loads it. Call it on the start-up thread,
/// before any thread uses SQLite.
SqliteSetup ConfigureEmbeddedSqlite(Support::ILogger* logger);

}  // namespace Tavrin::Brovane
