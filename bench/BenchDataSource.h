#pragma once

#include <cstdint>
#include <string>

namespace Tavrin::Bench {

/// A throwaway SQLite data source for the benchmarks: a temporary directory with an odbcinst.ini that
/// declares the SQLite ODBC driver, an odbc.ini with one DSN, and a database holding the table
///   bench_rows(id INTEGER, value DOUBLE, label VARCHAR(40), stamp VARCHAR(26))
/// of row_count rows: id 1..n, value id * 1.25, a 40-character label and a timestamp as text. ODBCSYSINI
/// and ODBCINI point at the directory for this process and the processes it starts. The directory is
/// removed when the object goes.
class BenchDataSource {
public:
    static constexpr const char* kDriverPath = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
    static constexpr const char* kTable = "bench_rows";

    explicit BenchDataSource(std::uint64_t row_count);
    ~BenchDataSource();
    BenchDataSource(const BenchDataSource&) = delete;
    BenchDataSource& operator=(const BenchDataSource&) = delete;

    const std::string& Directory() const { return directory_; }
    const std::string& DsnName() const { return dsn_; }
    std::string ConnectionString() const { return "DSN=" + dsn_ + ";"; }
    const std::string& DatabasePath() const { return database_; }
    std::uint64_t GetRowCount() const { return row_count_; }
    /// The query both readers run.
    static std::string Query() {
        return std::string("SELECT id, value, label, stamp FROM ") + kTable + " ORDER BY id";
    }

private:
    std::string directory_;
    std::string dsn_;
    std::string database_;
    std::uint64_t row_count_;
};

}  // namespace Tavrin::Bench
