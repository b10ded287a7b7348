#include "TestSupport/PostgresDataSource.h"

#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "TestSupport/ChildProcess.h"
#include "TestSupport/RequiredBackends.h"

namespace Tavrin::Testing {
namespace {

namespace fs = std::filesystem;

std::atomic<int> g_next_database{1};
// The connections the shared server takes, fixed when it starts.
std::atomic<int> g_max_connections{40};

/// The account the server programs run under: our own, or `nobody` when we are root.
using Account = ChildAccount;

std::optional<Account> ServerAccount() {
    if (geteuid() != 0) {
        return Account{};
    }
    const passwd* entry = getpwnam("nobody");
    if (entry == nullptr) {
        return std::nullopt;
    }
    return Account{true, entry->pw_uid, entry->pw_gid};
}

bool HasServerPrograms(const fs::path& directory) {
    std::error_code error;
    return fs::is_regular_file(directory / "initdb", error) &&
           fs::is_regular_file(directory / "postgres", error) &&
           fs::is_regular_file(directory / "psql", error);
}

// Debian keeps each major version under /usr/lib/postgresql/<version>/bin; elsewhere the programs are
// on the PATH. The newest version wins.
std::string FindServerPrograms() {
    std::vector<std::pair<int, fs::path>> versions;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", error)) {
        const fs::path bin = entry.path() / "bin";
        const std::string name = entry.path().filename().string();
        if (!name.empty() && std::all_of(name.begin(), name.end(), ::isdigit) && HasServerPrograms(bin)) {
            versions.emplace_back(std::atoi(name.c_str()), bin);
        }
    }
    if (!versions.empty()) {
        return std::max_element(versions.begin(), versions.end())->second.string();
    }
    const char* path = std::getenv("PATH");
    std::istringstream entries(path == nullptr ? "" : path);
    for (std::string directory; std::getline(entries, directory, ':');) {
        if (!directory.empty() && HasServerPrograms(directory)) {
            return directory;
        }
    }
    return {};
}

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

/// Runs a PostgreSQL program with the plain environment it needs.
std::vector<std::string> ProgramEnvironment(const std::vector<std::string>& arguments) {
    const std::string bin_dir = fs::path(arguments.front()).parent_path().string();
    return {"LC_ALL=C", "LANG=C", "PATH=" + bin_dir + ":/usr/bin:/bin", "PGTZ=UTC"};
}

pid_t Spawn(const std::vector<std::string>& arguments, const Account& account, const std::string& output) {
    return SpawnChild(arguments, account, output, ProgramEnvironment(arguments));
}

int Run(const std::vector<std::string>& arguments, const Account& account, const std::string& output) {
    return RunChild(arguments, account, output, ProgramEnvironment(arguments));
}

/// The cluster of one test program; started on first use, stopped when the program ends.
class PostgresServer {
public:
    /// Throws std::runtime_error when the server cannot be started; a later call fails the same way.
    static PostgresServer& Instance() {
        static std::string failure;
        static std::unique_ptr<PostgresServer> server;
        if (!server && failure.empty()) {
            try {
                server.reset(new PostgresServer());
            } catch (const std::exception& error) {
                failure = error.what();
            }
        }
        if (!server) {
            throw std::runtime_error(failure);
        }
        return *server;
    }

    ~PostgresServer() {
        // A forked child (a death test) that exits must not stop its parent's server.
        if (pid_ > 0 && getpid() == owner_) {
            // Immediate shutdown: the cluster is thrown away, so nothing needs to be written back.
            kill(pid_, SIGQUIT);
            WaitForChild(pid_);
        }
    }

    int Port() const { return port_; }
    const std::string& SocketDirectory() const { return directory_.Path(); }
    const std::string& Programs() const { return programs_; }

    /// Runs psql on a database as a client (our own account); returns the exit status and fills output.
    int Psql(const std::string& database, const std::vector<std::string>& arguments,
             std::string& output) const {
        static std::atomic<int> next_output{1};
        const std::string output_path = directory_.PathOf("psql-" + std::to_string(next_output.fetch_add(1)));
        std::vector<std::string> command{programs_ + "/psql",
                                         "-X",
                                         "-q",
                                         "-v",
                                         "ON_ERROR_STOP=1",
                                         "-h",
                                         SocketDirectory(),
                                         "-p",
                                         std::to_string(port_),
                                         "-U",
                                         PostgresDataSource::kUser,
                                         "-d",
                                         database};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const int status = Run(command, Account{}, output_path);
        output = ReadWhole(output_path);
        std::error_code ignored;
        fs::remove(output_path, ignored);
        return status;
    }

private:
    PostgresServer() : programs_(FindServerPrograms()) {
        const std::optional<Account> account = ServerAccount();
        if (programs_.empty() || !account) {
            throw std::runtime_error("PostgreSQL is not usable here");
        }
        account_ = *account;
        if (account_.switch_user && chown(directory_.Path().c_str(), account_.uid, account_.gid) != 0) {
            throw std::runtime_error("cannot hand the server directory to nobody");
        }
        const std::string data = directory_.PathOf("data");
        const std::string log = directory_.PathOf("server.log");
        if (!CopyCachedCluster(data, log) && Run(Initdb(data), account_, log) != 0) {
            throw std::runtime_error("initdb failed:\n" + ReadWhole(log));
        }
        // Another program may take the free port before the server binds it; then try another.
        for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
            port_ = FreeLoopbackPort();
            pid_ = Spawn({programs_ + "/postgres",
                          "-D",
                          data,
                          "-p",
                          std::to_string(port_),
                          "-k",
                          directory_.Path(),
                          "-c",
                          "listen_addresses=127.0.0.1",
                          "-c",
                          "fsync=off",
                          "-c",
                          "synchronous_commit=off",
                          "-c",
                          "full_page_writes=off",
                          "-c",
                          "dynamic_shared_memory_type=mmap",
                          "-c",
                          "shared_buffers=16MB",
                          "-c",
                          "max_connections=" + std::to_string(g_max_connections.load()),
                          "-c",
                          "max_prepared_transactions=0"},
                         account_, log);
            if (!WaitUntilReady(data)) {
                const std::string text = ReadWhole(log);
                if (text.find("already in use") == std::string::npos) {
                    throw std::runtime_error("the PostgreSQL server did not start:\n" + text);
                }
            }
        }
        if (pid_ <= 0) {
            throw std::runtime_error("the PostgreSQL server found no free port:\n" + ReadWhole(log));
        }
    }

    std::vector<std::string> Initdb(const std::string& data) const {
        return {programs_ + "/initdb",     "-D", data,   "-A",         "trust",     "-U",
                PostgresDataSource::kUser, "-E", "UTF8", "--locale=C", "--no-sync", "--no-instructions"};
    }

    // Copies into data a cluster that initdb made once in the folder TAVRIN_TEST_CACHE names (CTest points
    // it into the build tree), instead of running initdb for every program. The cluster's name holds the
    // command that made it, so that other programs or arguments make another one; it is made aside and
    // renamed into place, so that programs starting together never copy half of one. False, with nothing
    // left in data, where there is no such folder or it cannot be used.
    bool CopyCachedCluster(const std::string& data, const std::string& log) const {
        const char* cache = std::getenv("TAVRIN_TEST_CACHE");
        if (cache == nullptr || *cache == '\0') {
            return false;
        }
        std::string command;
        for (const std::string& argument : Initdb("")) {
            command += argument + '\n';
        }
        const fs::path folder =
            fs::path(cache) / ("postgres-" + std::to_string(std::hash<std::string>{}(command)));
        const fs::path cluster = folder / "data";
        std::error_code error;
        if (!fs::is_directory(cluster, error)) {
            fs::create_directories(folder, error);
            if (account_.switch_user && chown(folder.c_str(), account_.uid, account_.gid) != 0) {
                return false;
            }
            const fs::path making = folder / ("data." + std::to_string(getpid()));
            const bool made = Run(Initdb(making.string()), account_, log) == 0 &&
                              std::rename(making.c_str(), cluster.c_str()) == 0;
            fs::remove_all(making, error);  // a failed run's, or ours where another program's came first
            if (!made && !fs::is_directory(cluster, error)) {
                return false;
            }
        }
        if (Run({"/bin/cp", "-a", cluster.string(), data}, account_, log) != 0) {
            fs::remove_all(data, error);
            return false;
        }
        return true;
    }

    // True once the postmaster reports itself ready in its pid file; false (and no process left) when
    // it exits first.
    bool WaitUntilReady(const std::string& data) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < give_up) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::istringstream lines(ReadWhole(data + "/postmaster.pid"));
            std::string line;
            for (int number = 1; std::getline(lines, line); ++number) {
                if (number == 8 && line.rfind("ready", 0) == 0) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid_, SIGKILL);
        WaitForChild(pid_);
        pid_ = -1;
        throw std::runtime_error("the PostgreSQL server did not become ready");
    }

    TempDirectory directory_;
    std::string programs_;
    Account account_;
    int port_ = 0;
    pid_t pid_ = -1;
    pid_t owner_ = getpid();
};

}  // namespace

std::string PostgresDataSource::Unavailable() {
    std::string why;
    if (FindServerPrograms().empty()) {
        why = "PostgreSQL server programs (initdb, postgres, psql) are not installed";
    } else if (OdbcTestDrivers::PostgresDriverPath().empty()) {
        why = "the PostgreSQL ODBC driver (psqlodbcw.so) is not installed";
    } else if (!ServerAccount()) {
        why = "running as root without a 'nobody' account to run PostgreSQL under";
    }
    return BackendSkipReason("postgres", why);
}

void PostgresDataSource::SetMaxConnections(int connections) { g_max_connections = connections; }

PostgresDataSource::PostgresDataSource(const std::string& attributes) {
    OdbcTestDrivers::Directory();
    const PostgresServer& server = PostgresServer::Instance();
    const std::string suffix = std::to_string(getpid()) + "_" + std::to_string(g_next_database.fetch_add(1));
    database_ = "tavrin_" + suffix;
    dsn_ = "TavrinPg" + suffix;
    std::string output;
    // With fsync off, copying template1's files is a few times faster than writing them through the WAL,
    // PostgreSQL 15's default; an older server takes only the plain form.
    const std::string create = "CREATE DATABASE " + database_;
    if (server.Psql("postgres", {"-c", create + " STRATEGY FILE_COPY"}, output) != 0 &&
        server.Psql("postgres", {"-c", create}, output) != 0) {
        throw std::runtime_error("cannot create the database: " + output);
    }
    const std::string odbc_ini = directory_.WriteFile(
        "odbc.ini", "[" + dsn_ + "]\nDriver=" + kDriverName +
                        "\nServername=127.0.0.1\nPort=" + std::to_string(server.Port()) +
                        "\nDatabase=" + database_ + "\nUsername=" + kUser + "\nPassword=\n" + attributes);
    if (const char* value = std::getenv("ODBCINI"); value != nullptr) {
        saved_ini_ = SavedVariable{true, value};
    }
    setenv("ODBCINI", odbc_ini.c_str(), 1);
}

PostgresDataSource::~PostgresDataSource() {
    if (saved_ini_.was_set) {
        setenv("ODBCINI", saved_ini_.value.c_str(), 1);
    } else {
        unsetenv("ODBCINI");
    }
}

void PostgresDataSource::RunSql(const std::string& sql) const {
    const std::string script = directory_.WriteFile("script.sql", sql);
    std::string output;
    if (PostgresServer::Instance().Psql(database_, {"-f", script}, output) != 0) {
        throw std::runtime_error("psql failed: " + output);
    }
}

std::string PostgresDataSource::Query(const std::string& sql) const {
    std::string output;
    if (PostgresServer::Instance().Psql(database_, {"-A", "-t", "-c", sql}, output) != 0) {
        throw std::runtime_error("psql failed: " + output);
    }
    return output;
}

}  // namespace Tavrin::Testing
