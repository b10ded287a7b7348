#pragma once

#include <memory>
#include <string>

#include "BenchTables.h"

namespace Tavrin::Bench {

/// A throwaway data source that the benchmarks fill with their tables and read, straight through unixODBC
/// and through the server program. The unixODBC configuration that names it is set in this process's
/// environment, so the server program started from here finds it too.
class BenchSource {
public:
    virtual ~BenchSource() = default;
    virtual std::string Name() const = 0;
    /// Where the server program keeps its log and spill files.
    virtual const std::string& Directory() const = 0;
    virtual const std::string& DsnName() const = 0;
    std::string ConnectionString() const { return "DSN=" + DsnName() + ";"; }
    /// Creates and fills the table; throws std::runtime_error when that fails.
    virtual void Load(const BenchTable& table) = 0;
};

/// SQLite through its ODBC driver, set up as the demo's data source is (StepAPI=1: without it the driver
/// holds a whole result in memory): a temporary directory with an odbcinst.ini that declares the driver,
/// an odbc.ini with one DSN, and the database. The directory is removed when the object goes.
class SqliteBenchSource final : public BenchSource {
public:
    static constexpr const char* kDriverPath = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

    SqliteBenchSource();
    ~SqliteBenchSource() override;
    SqliteBenchSource(const SqliteBenchSource&) = delete;
    SqliteBenchSource& operator=(const SqliteBenchSource&) = delete;

    std::string Name() const override { return "SQLite"; }
    const std::string& Directory() const override { return directory_; }
    const std::string& DsnName() const override { return dsn_; }
    void Load(const BenchTable& table) override;

private:
    std::string directory_;
    std::string dsn_;
    std::string database_;
};

/// The PostgreSQL fixture of the tests when this build has it (a server on loopback that the benchmark
/// starts, the Unicode ODBC driver), else null with the reason in why_not. attributes: more lines of its
/// data source ("Key=value\n"...).
std::unique_ptr<BenchSource> MakePostgresBenchSource(std::string& why_not, const std::string& attributes = {});
/// The data source's line for a benchmark's --postgres-declare-fetch: none when the option is not given
/// (the driver then reads as by its own default: each whole result at execution), else UseDeclareFetch with
/// the option's value (0: the same; 1: through its cursor in blocks of 100 rows).
std::string DeclareFetchLines(const std::string& option);
/// The same, or std::runtime_error saying why PostgreSQL cannot run here.
std::unique_ptr<BenchSource> RequirePostgresBenchSource(const std::string& attributes = {});

/// Sets up the SQLite library of this process for the direct reads as the server program sets up its own
/// (memory statistics off), or leaves SQLite's defaults when keep_defaults is set; prints which. Call it
/// before anything in this process uses SQLite.
void MatchServerSqliteSettings(bool keep_defaults);

/// The 1-, 5- and 15-minute load averages and the processors online, for the report of a run.
std::string LoadConditions();

}  // namespace Tavrin::Bench
