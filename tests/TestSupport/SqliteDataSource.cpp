/*
 * Builds a small SQLite database and points the process's ODBC configuration at it for as long as
 * an object lives. The constructor saves ODBCINI, writes an ini file with one DSN, switches the
 * variable over and loads the sample tables through the sqlite3 tool; the destructor puts the
 * variable back. The environment is shared by the whole process, so lifetimes must not overlap.
 */
#include "TestSupport/SqliteDataSource.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "TestSupport/OdbcTestDrivers.h"

namespace Tavrin::Testing {
namespace {

// Combined with the process id, so names differ between parallel test programs as well as within
// one: process 4242 gets TavrinTest4242_1, then TavrinTest4242_2.
std::atomic<int> g_next_dsn{1};

// Bob has no orders, so the LEFT JOIN gives him a NULL total, while Ada's is 99.95 + 5.00 =
// 104.95.
constexpr const char* kSampleTables = R"sql(
CREATE TABLE customers (id INTEGER PRIMARY KEY, name VARCHAR(40) NOT NULL, city VARCHAR(30),
                        balance DOUBLE, rating REAL, joined DATE);
INSERT INTO customers VALUES (1, 'Ada', 'London', 1250.5, 4.5, '2020-01-15');
INSERT INTO customers VALUES (2, 'Zoë', 'Zürich', -20.25, 3.0, '2021-06-30');
INSERT INTO customers VALUES (3, 'Bob', NULL, 0.0, NULL, NULL);
CREATE TABLE orders (id INTEGER PRIMARY KEY, customer_id INTEGER NOT NULL REFERENCES customers(id),
                     amount NUMERIC(10,2), placed TIMESTAMP, note TEXT);
CREATE INDEX orders_by_customer ON orders(customer_id);
INSERT INTO orders VALUES (10, 1, 99.95, '2024-03-01 10:30:00', 'first');
INSERT INTO orders VALUES (11, 1, 5.00, '2024-03-02 08:00:00', NULL);
INSERT INTO orders VALUES (12, 2, 1234.56, '2024-04-10 17:45:12', '%LONG_NOTE%');
CREATE VIEW customer_totals AS
    SELECT c.id AS id, c.name AS name, SUM(o.amount) AS total
    FROM customers c LEFT JOIN orders o ON o.customer_id = c.id GROUP BY c.id, c.name;
)sql";

std::string SampleTables() {
    std::string sql = kSampleTables;
    const std::string marker = "%LONG_NOTE%";
    // The marker must stay in the script, or find returns npos and replace throws. The note lands
    // inside a quoted SQL literal, so it must hold no single quote.
    sql.replace(sql.find(marker), marker.size(), SqliteDataSource::kLongNote);
    return sql;
}

}  // namespace

SqliteDataSource::SqliteDataSource(const std::string& settings)
    : dsn_("TavrinTest" + std::to_string(getpid()) + "_" + std::to_string(g_next_dsn.fetch_add(1))),
      database_(directory_.PathOf("sample.db")),
      saved_ini_(Save("ODBCINI")) {
    OdbcTestDrivers::Directory();
    // The database is thrown away with the test: no commit waits for the disk (SQLite syncs every
    // autocommitted statement otherwise, which made a test of a few thousand inserts take most of a minute).
    const std::string odbc_ini = directory_.WriteFile(
        "odbc.ini", "[" + dsn_ + "]\nDriver=" + kDriverName + "\nDatabase=" + database_ +
                        "\nTimeout=2000\nSyncPragma=OFF\n" + settings);
    setenv("ODBCINI", odbc_ini.c_str(), 1);
    // A constructor that throws never reaches the destructor, so ODBCINI is restored here; the
    // members already built, the directory among them, are still destroyed.
    try {
        RunSql(SampleTables());
    } catch (...) {
        Restore(saved_ini_);
        throw;
    }
}

SqliteDataSource::~SqliteDataSource() { Restore(saved_ini_); }

void SqliteDataSource::RunSql(const std::string& sql) const {
    const std::string script = directory_.WriteFile("script.sql", "PRAGMA synchronous=OFF;\n" + sql);
    // Both paths lie in our own temporary directory; the quotes keep a TMPDIR with blanks working.
    const std::string command = "sqlite3 -bail '" + database_ + "' < '" + script + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        throw std::runtime_error("cannot run sqlite3");
    }
    std::string output;
    char chunk[256];
    // Reads to end of file before pclose, so the tool is not cut off while writing; a line over
    // 255 characters just arrives in pieces.
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) {
        output += chunk;
    }
    const int status = pclose(pipe);
    // A missing sqlite3 shows up here as exit status 127 from the shell, since popen itself
    // succeeds.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("sqlite3 failed: " + output);
    }
}

SqliteDataSource::SavedVariable SqliteDataSource::Save(const char* name) {
    SavedVariable saved{name, false, {}};
    if (const char* value = std::getenv(name); value != nullptr) {
        // Remembers unset apart from empty, so Restore can remove the variable instead of leaving
        // it empty.
        saved.was_set = true;
        saved.value = value;
    }
    return saved;
}

void SqliteDataSource::Restore(const SavedVariable& saved) {
    if (saved.was_set) {
        setenv(saved.name.c_str(), saved.value.c_str(), 1);
    } else {
        unsetenv(saved.name.c_str());
    }
}

}  // namespace Tavrin::Testing
