#pragma once

#include <string>

#include "TestSupport/OdbcTestDrivers.h"
#include "TestSupport/TempDirectory.h"

namespace Tavrin::Testing {

/// A throwaway ODBC data source over the SQLite ODBC driver, for tests that need a real driver.
///
/// The driver is declared once per process as kDriverName (OdbcTestDrivers). Each instance writes an
/// odbc.ini with one DSN into a temporary directory of its own, points ODBCINI (read on every connection)
/// at it and creates the database file with the sample tables below. Each instance gets a DSN name of its
/// own, as unixODBC caches ini files for a few seconds. The database is thrown away with the test, so no
/// commit, through the driver or the sqlite3 tool, waits for the disk. The destructor restores ODBCINI
/// and removes the directory. One instance at a time.
///
/// Sample tables (SQLite reports DOUBLE, REAL and NUMERIC columns as unsigned SQL_DOUBLE):
///   customers(id INTEGER PRIMARY KEY, name VARCHAR(40) NOT NULL, city VARCHAR(30), balance DOUBLE,
///             rating REAL, joined DATE)
///       (1, 'Ada', 'London', 1250.5, 4.5, '2020-01-15'), (2, 'Zoë', 'Zürich', -20.25, 3.0,
///       '2021-06-30'), (3, 'Bob', NULL, 0.0, NULL, NULL)
///   orders(id INTEGER PRIMARY KEY, customer_id INTEGER NOT NULL REFERENCES customers(id),
///          amount NUMERIC(10,2), placed TIMESTAMP, note TEXT), index orders_by_customer(customer_id)
///       (10, 1, 99.95, '2024-03-01 10:30:00', 'first'), (11, 1, 5.00, '2024-03-02 08:00:00', NULL),
///       (12, 2, 1234.56, '2024-04-10 17:45:12', kLongNote)
///   view customer_totals(id, name, total): each customer's sum of order amounts
class SqliteDataSource {
public:
    static constexpr const char* kDriverPath = OdbcTestDrivers::kSqliteDriverPath;
    static constexpr const char* kDriverName = OdbcTestDrivers::kSqliteDriverName;
    static constexpr const char* kLongNote = "a note longer than the small buffers of the truncation tests";

    /// settings: further lines of the DSN ("StepAPI=1\n"), each ended by a line feed.
    explicit SqliteDataSource(const std::string& settings = "");
    ~SqliteDataSource();
    SqliteDataSource(const SqliteDataSource&) = delete;
    SqliteDataSource& operator=(const SqliteDataSource&) = delete;

    const std::string& DsnName() const { return dsn_; }
    /// "DSN=<name>;", for SQLDriverConnect.
    std::string ConnectionString() const { return "DSN=" + dsn_ + ";"; }
    const std::string& DatabasePath() const { return database_; }
    const TempDirectory& Directory() const { return directory_; }

    /// Runs SQL statements on the database with the sqlite3 tool, outside ODBC; throws std::runtime_error
    /// when one fails.
    void RunSql(const std::string& sql) const;

private:
    struct SavedVariable {
        std::string name;
        bool was_set = false;
        std::string value;
    };
    static SavedVariable Save(const char* name);
    static void Restore(const SavedVariable& saved);

    TempDirectory directory_;
    std::string dsn_;
    std::string database_;
    SavedVariable saved_ini_;
};

}  // namespace Tavrin::Testing
