/*
 * Gives a benchmark a temporary database to read through ODBC. The SQLite source writes its own
 * driver and DSN files into a new directory and points this process's environment at them, so
 * construct it before starting a program that has to inherit those variables. Load then turns a
 * BenchTable's script into data, through the sqlite3 shell or the PostgreSQL fixture, and throws
 * when that fails. The destructors remove the directory with all it holds.
 */
#include "BenchDataSource.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "Brovane/EmbeddedSqlite.h"

#ifdef TAVRIN_BENCH_POSTGRES
#include "TestSupport/PostgresDataSource.h"
#endif

namespace Tavrin::Bench {
namespace {

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

void RunSqlite(const std::string& database, const std::string& script) {
    // With -bail the shell stops at the first failing statement and exits with an error instead of
    // running the rest. 2>&1 brings its messages into the pipe, so they end up in the exception.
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
    // WEXITSTATUS is meaningful only after a normal exit, hence the WIFEXITED test before it. A
    // missing sqlite3 is also caught here, not at popen, which succeeds once the command shell has
    // started.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("sqlite3 failed: " + output);
    }
}

#ifdef TAVRIN_BENCH_POSTGRES
class PostgresBenchSource final : public BenchSource {
public:
    // source_ is built before the body runs, so the directory is made only once the fixture
    // stands. If mkdtemp fails, the throw still destroys the members already built.
    explicit PostgresBenchSource(const std::string& attributes) : attributes_(attributes), source_(attributes) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tavrin-bench-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a temporary directory");
        }
        directory_ = pattern;
    }
    ~PostgresBenchSource() override {
        // The error_code overload reports failure instead of throwing; an exception leaving a
        // destructor would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }
    std::string Name() const override {
        std::string name = "PostgreSQL";
        for (std::size_t at = 0, end = 0; at < attributes_.size(); at = end + 1) {
            // min turns npos, for a last line without a newline, into the size.
            // "UseDeclareFetch=1\n" has its newline at 17, so the name becomes "PostgreSQL,
            // UseDeclareFetch=1" and the next start, 18, ends the loop.
            end = std::min(attributes_.find('\n', at), attributes_.size());
            name += ", " + attributes_.substr(at, end - at);
        }
        return name;
    }
    const std::string& Directory() const override { return directory_; }
    const std::string& DsnName() const override { return source_.DsnName(); }
    void Load(const BenchTable& table) override {
        if (table.postgres_script.empty()) {
            throw std::runtime_error("table " + table.name + " has no PostgreSQL form");
        }
        // ANALYZE gives the planner statistics on the rows just inserted. It can be appended
        // directly because the table scripts end with a semicolon and a newline.
        source_.RunSql(table.postgres_script + "ANALYZE " + table.name + ";\n");
    }

private:
    std::string directory_;
    std::string attributes_;
    Testing::PostgresDataSource source_;
};
#endif

}  // namespace

SqliteBenchSource::SqliteBenchSource() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tavrin-bench-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs the writable buffer, and pattern afterwards
    // holds the real path.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary directory");
    }
    directory_ = pattern;
    // The process id keeps the DSNs of concurrent runs apart: process 4312 gets TavrinBench4312.
    dsn_ = "TavrinBench" + std::to_string(getpid());
    database_ = directory_ + "/bench.db";
    WriteFile(directory_ + "/odbcinst.ini",
              std::string("[TavrinBenchSQLite3]\nDescription=SQLite 3 ODBC driver\n") +
                  "Driver=" + kDriverPath + "\nThreading=2\n");
    WriteFile(directory_ + "/odbc.ini", "[" + dsn_ + "]\nDriver=TavrinBenchSQLite3\nDatabase=" + database_ +
                                            "\nTimeout=2000\nStepAPI=1\n");
    setenv("ODBCSYSINI", directory_.c_str(), 1);
    setenv("ODBCINI", (directory_ + "/odbc.ini").c_str(), 1);
}

SqliteBenchSource::~SqliteBenchSource() {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

void SqliteBenchSource::Load(const BenchTable& table) {
    // Each table has its own script file, but all go into one database, so loading the same table
    // twice fails at its CREATE TABLE.
    const std::string script = directory_ + "/" + table.name + ".sql";
    WriteFile(script, table.sqlite_script);
    RunSqlite(database_, script);
}

std::string DeclareFetchLines(const std::string& option) {
    return option.empty() ? std::string() : "UseDeclareFetch=" + option + "\n";
}

std::unique_ptr<BenchSource> MakePostgresBenchSource(std::string& why_not, const std::string& attributes) {
#ifdef TAVRIN_BENCH_POSTGRES
    // An empty reason means the fixture can run, so why_not is left empty on success.
    why_not = Testing::PostgresDataSource::Unavailable();
    if (!why_not.empty()) {
        return nullptr;
    }
    return std::make_unique<PostgresBenchSource>(attributes);
#else
    why_not = "this build has no PostgreSQL fixture";
    return nullptr;
#endif
}

std::unique_ptr<BenchSource> RequirePostgresBenchSource(const std::string& attributes) {
    std::string why_not;
    std::unique_ptr<BenchSource> source = MakePostgresBenchSource(why_not, attributes);
    if (source == nullptr) {
        throw std::runtime_error("PostgreSQL cannot run here: " + why_not);
    }
    return source;
}

std::string LoadConditions() {
    std::ifstream in("/proc/loadavg");
    // Read as text to be printed unchanged; if the file cannot be read, these stay empty and the
    // line is still returned.
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return "load average " + one + " " + five + " " + fifteen + " on " +
           std::to_string(std::thread::hardware_concurrency()) + " processors";
}

void MatchServerSqliteSettings(bool keep_defaults) {
    if (keep_defaults) {
        std::printf("direct reads: SQLite's default settings (memory statistics on)\n");
        return;
    }
    // A failed setup does not stop the run; it only shows in the printed line.
    const bool set_up = Brovane::ConfigureEmbeddedSqlite(nullptr) == Brovane::SqliteSetup::kConfigured;
    std::printf("direct reads: SQLite %s\n", set_up ? "set up as in the server (counted allocator, memory "
                                                       "statistics off)"
                                                     : "could not be set up as the server's is");
}

}  // namespace Tavrin::Bench
