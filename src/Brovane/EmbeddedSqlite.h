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
/// - an entry point of the server's sees each database handle SQLite opens (SqliteHandleCatch).
/// The library stays loaded, so the settings hold when the driver loads it. Call it on the start-up thread,
/// before any thread uses SQLite. SQLite started before: logged as a warning, since its memory then counts
/// on no bound.
SqliteSetup ConfigureEmbeddedSqlite(Support::ILogger* logger);

/// One SQLite database handle (a sqlite3*), as the driver opened it; null: none. It is valid while the
/// driver's connection that opened it is open.
using SqliteDatabase = void*;

/// Learns the database handles that SQLite opens on the calling thread while the catch lives: SQLite calls
/// an entry point of the server's (registered with sqlite3_auto_extension) with every new handle, on the
/// thread that opens it. Catches nest, the innermost learning.
class SqliteHandleCatch {
public:
    SqliteHandleCatch() noexcept;
    ~SqliteHandleCatch();
    SqliteHandleCatch(const SqliteHandleCatch&) = delete;
    SqliteHandleCatch& operator=(const SqliteHandleCatch&) = delete;

    /// The last handle opened under the catch; null when none was.
    SqliteDatabase GetDatabase() const { return database_; }

private:
    friend struct SqliteHandleCatchAccess;
    SqliteHandleCatch* const previous_;
    SqliteDatabase database_ = nullptr;
};

/// SQLite's calls on a database handle, for a handle learned by a catch. Any thread.
namespace SqliteDatabaseCalls {
/// sqlite3_interrupt: every statement running on the handle ends with SQLite's "interrupted" error at its
/// next step; it frees nothing and allocates nothing.
void Interrupt(SqliteDatabase database) noexcept;
/// sqlite3_get_autocommit: true while the handle has no transaction open.
bool HasNoTransaction(SqliteDatabase database) noexcept;
/// sqlite3_exec of the text, whose rows are dropped; true when it succeeded.
bool Run(SqliteDatabase database, const char* sql) noexcept;
}  // namespace SqliteDatabaseCalls

}  // namespace Tavrin::Brovane
