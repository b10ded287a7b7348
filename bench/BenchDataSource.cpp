#include "BenchDataSource.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace Tavrin::Bench {
namespace {

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

// The rows come from a recursive query inside SQLite, so a million rows take a second, not a million
// statements.
std::string GeneratorSql(std::uint64_t row_count) {
    return "PRAGMA journal_mode=OFF;\n"
           "PRAGMA synchronous=OFF;\n"
           "CREATE TABLE bench_rows (id INTEGER PRIMARY KEY, value DOUBLE, label VARCHAR(40), stamp "
           "VARCHAR(26));\n"
           "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
           std::to_string(row_count) +
           ")\n"
           "INSERT INTO bench_rows SELECT x, x * 1.25, "
           "substr(printf('row %010d ', x) || 'abcdefghijklmnopqrstuvwxyz0123456789', 1, 40), "
           "strftime('%Y-%m-%d %H:%M:%S', 1700000000 + x * 37, 'unixepoch') FROM n;\n";
}

void RunSqlite(const std::string& database, const std::string& script) {
    const std::string command = "sqlite3 -bail '" + database + "' < '" + script + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        throw std::runtime_error("cannot run sqlite3");
    }
    std::string output;
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) {
        output += chunk;
    }
    const int status = pclose(pipe);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("sqlite3 failed: " + output);
    }
}

}  // namespace

BenchDataSource::BenchDataSource(std::uint64_t row_count) : row_count_(row_count) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tavrin-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary directory");
    }
    directory_ = pattern;
    dsn_ = "TavrinBench" + std::to_string(getpid());
    database_ = directory_ + "/bench.db";
    WriteFile(directory_ + "/odbcinst.ini",
              std::string("[TavrinBenchSQLite3]\nDescription=SQLite 3 ODBC driver\n") +
                  "Driver=" + kDriverPath + "\nThreading=2\n");
    WriteFile(directory_ + "/odbc.ini", "[" + dsn_ + "]\nDriver=TavrinBenchSQLite3\nDatabase=" + database_ +
                                            "\nTimeout=2000\nStepAPI=1\n");
    setenv("ODBCSYSINI", directory_.c_str(), 1);
    setenv("ODBCINI", (directory_ + "/odbc.ini").c_str(), 1);
    const std::string script = directory_ + "/generate.sql";
    WriteFile(script, GeneratorSql(row_count));
    RunSqlite(database_, script);
}

BenchDataSource::~BenchDataSource() {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

}  // namespace Tavrin::Bench
