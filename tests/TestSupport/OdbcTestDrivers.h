#pragma once

#include <string>

namespace Tavrin::Testing {

/// The ODBC drivers of the test programs, declared once per process.
///
/// unixODBC reads ODBCSYSINI once per process, at its first use, so every driver that a test program may
/// use is declared before main runs: the program gets a directory of its own with an odbcinst.ini, and
/// ODBCSYSINI points at it until the program ends. The SQLite driver is always declared; the Unicode
/// PostgreSQL driver only when its library is found.
class OdbcTestDrivers {
public:
    static constexpr const char* kSqliteDriverName = "TavrinSQLite3";
    static constexpr const char* kSqliteDriverPath = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
    static constexpr const char* kPostgresDriverName = "TavrinPostgreSQL";

    /// The directory that ODBCSYSINI names; declares the drivers on first use.
    static const std::string& Directory();
    /// The path of psqlodbcw.so, or empty when it is not installed.
    static const std::string& PostgresDriverPath();
};

}  // namespace Tavrin::Testing
