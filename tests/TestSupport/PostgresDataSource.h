#pragma once

#include <string>

#include "TestSupport/OdbcTestDrivers.h"
#include "TestSupport/TempDirectory.h"

namespace Tavrin::Testing {

/// A throwaway ODBC data source over the Unicode PostgreSQL ODBC driver, on a PostgreSQL server that the
/// test program starts itself.
///
/// The first instance in a program starts the server, which the program then shares: initdb into a
/// temporary directory (as `nobody` when the program runs as root, since PostgreSQL refuses to run as
/// root), or a copy of the cluster that initdb made once in the folder TAVRIN_TEST_CACHE names (CTest
/// sets it to test-cache in the build tree), then postgres on 127.0.0.1 and a free port with trust
/// authentication, its unix socket in the same directory, fsync off. The server is a child of the program, dies with it should the program
/// crash, and is stopped when the program ends. Each instance creates a fresh database, writes an odbc.ini
/// with one DSN for it into a temporary directory of its own and points ODBCINI at it; the destructor
/// restores ODBCINI. One instance, of this or of SqliteDataSource, at a time.
class PostgresDataSource {
public:
    static constexpr const char* kDriverName = OdbcTestDrivers::kPostgresDriverName;
    /// The role that owns the cluster; trust authentication lets it in without a password.
    static constexpr const char* kUser = "tavrin";

    /// Why this machine cannot run the PostgreSQL tests (server programs or ODBC driver not installed),
    /// or empty when it can; tests skip with this text. Where the run requires the back end, a reason
    /// also fails the running test (see BackendSkipReason).
    static std::string Unavailable();

    /// The connections the shared server takes (40 unless set); holds when set before the first data
    /// source starts it.
    static void SetMaxConnections(int connections);

    /// Starts the shared server when needed and creates the database; throws std::runtime_error, with the
    /// server's log, when either fails. attributes: more lines of the data source ("Key=value\n"...).
    explicit PostgresDataSource(const std::string& attributes = {});
    ~PostgresDataSource();
    PostgresDataSource(const PostgresDataSource&) = delete;
    PostgresDataSource& operator=(const PostgresDataSource&) = delete;

    const std::string& DsnName() const { return dsn_; }
    /// "DSN=<name>;", for SQLDriverConnect.
    std::string ConnectionString() const { return "DSN=" + dsn_ + ";"; }
    const std::string& DatabaseName() const { return database_; }

    /// Runs SQL on the database with psql, outside ODBC; throws std::runtime_error when a statement fails.
    void RunSql(const std::string& sql) const;
    /// What psql prints for a query: unaligned rows, fields separated by "|", one row per line.
    std::string Query(const std::string& sql) const;

private:
    struct SavedVariable {
        bool was_set = false;
        std::string value;
    };

    TempDirectory directory_;
    std::string dsn_;
    std::string database_;
    SavedVariable saved_ini_;
};

}  // namespace Tavrin::Testing
