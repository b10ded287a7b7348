// Logins: clients log in to the server program on a PostgreSQL data source and leave again, 1, 4 and 16
// at once (or the counts given), each on its own thread and connection; prints the logins per second of
// each count, and those of one program connecting straight through unixODBC one after the other. Every
// login through the server is a connect of the driver, and those take turns in the server.
//
//   LoginBench [--clients 1,4,16] [--logins N] [--rounds N] [--server PROGRAM]

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchDataSource.h"
#include "BenchReport.h"
#include "ServerReader.h"

namespace {

using namespace Tavrin::Bench;

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// Connects and disconnects straight through unixODBC, count times one after the other; the seconds.
double DirectLogins(const std::string& connection_string, std::uint64_t count) {
    SQLHENV env = SQL_NULL_HENV;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t i = 0; i < count; ++i) {
        SQLHDBC dbc = SQL_NULL_HDBC;
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        std::string text = connection_string;
        const SQLRETURN code = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()),
                                                SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        if (!SQL_SUCCEEDED(code)) {
            throw std::runtime_error("a direct connect failed");
        }
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    const double seconds = Since(start);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return seconds;
}

/// count clients at once, each logging in and out logins times; the seconds from the common start to the
/// last one's end.
double ServerLogins(const BenchServer& server, std::size_t count, std::uint64_t logins) {
    std::vector<std::thread> threads;
    std::atomic<bool> go{false};
    std::atomic<bool> failed{false};
    for (std::size_t i = 0; i < count; ++i) {
        threads.emplace_back([&] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            try {
                for (std::uint64_t login = 0; login < logins; ++login) {
                    const BenchClient client(server);
                }
            } catch (const std::exception& error) {
                std::fprintf(stderr, "a client failed: %s\n", error.what());
                failed = true;
            }
        });
    }
    const auto start = std::chrono::steady_clock::now();
    go = true;
    for (auto& thread : threads) {
        thread.join();
    }
    if (failed) {
        throw std::runtime_error("logins failed");
    }
    return Since(start);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options(argc, argv);
        const std::vector<std::uint64_t> counts = options.Numbers("--clients", {1, 4, 16});
        const std::uint64_t logins = std::max<std::uint64_t>(options.Number("--logins", 25), 1);
        const int rounds = static_cast<int>(std::max<std::uint64_t>(options.Number("--rounds", 3), 1));
        const std::unique_ptr<BenchSource> source = RequirePostgresBenchSource();
        std::printf("start: %s\n", LoadConditions().c_str());
        BenchServer server(options.Text("--server", TAVRIN_BENCH_SERVER_PROGRAM), TAVRIN_BENCH_MESSAGES,
                           source->Directory(), source->DsnName());
        std::vector<double> direct;
        for (int round = 1; round <= rounds; ++round) {
            direct.push_back(DirectLogins(source->ConnectionString(), logins));
        }
        std::printf("direct, one after the other: %8.1f logins/s (fastest of %d rounds)\n",
                    static_cast<double>(logins) / Best(direct), rounds);
        std::printf("%8s %16s %18s\n", "clients", "logins/s", "median s/login");
        for (const std::uint64_t count : counts) {
            std::vector<double> seconds;
            for (int round = 1; round <= rounds; ++round) {
                seconds.push_back(ServerLogins(server, static_cast<std::size_t>(count), logins));
            }
            const double total = static_cast<double>(count * logins);
            std::printf("%8llu %16.1f %18.4f (fastest of %d rounds; median round %.1f logins/s)\n",
                        static_cast<unsigned long long>(count), total / Best(seconds),
                        Median(seconds) / static_cast<double>(logins), rounds, total / Median(seconds));
        }
        PrintEnd(server);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        return 1;
    }
}
