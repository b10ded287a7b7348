// Logins: clients log in to the server program on a PostgreSQL data source and leave again, 1, 4 and 16
// at once (or the counts given), each on its own thread and connection; prints the logins per second of
// each count, and those of one program connecting straight through unixODBC one after the other. Every
// login through the server is a connect of the driver.
//
// Then the same data source some milliseconds away (a proxy in this program holds every piece of data the
// delay each way, as a data source on another host would): 1, 16 and 90 clients (or the counts given) log
// in once each, all at once, while a client that logged in before runs a one-row query again and again;
// prints the seconds until every login is done and the slowest of that client's queries meanwhile.
//
//   LoginBench [--clients 1,4,16] [--logins N] [--rounds N] [--server PROGRAM]
//              [--far-clients 1,16,90] [--delay-ms 10]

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
#include "TestSupport/DelayProxy.h"
#include "TestSupport/PostgresDataSource.h"

namespace {

using namespace Tavrin::Bench;
using Tavrin::Testing::AddDataSourceThrough;
using Tavrin::Testing::DataSourcePort;
using Tavrin::Testing::DelayProxy;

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

struct BurstFigures {
    double seconds = 0;        // from the common start to the last login's end
    double slowest_query = 0;  // the logged-in client's slowest one-row query meanwhile
    std::uint64_t queries = 0;
};

/// count clients logging in once each, all at once, beside a client logged in before them that runs a
/// one-row query until they are done.
BurstFigures LoginBurst(const BenchServer& server, std::size_t count) {
    BenchClient bystander(server);
    std::uint64_t replies = 0;
    bystander.Read("SELECT 1", 16, replies);
    std::atomic<bool> done{false};
    BurstFigures figures;
    std::thread querying([&] {
        while (!done.load()) {
            const auto start = std::chrono::steady_clock::now();
            std::uint64_t ignored = 0;
            bystander.Read("SELECT 1", 16, ignored);
            figures.slowest_query = std::max(figures.slowest_query, Since(start));
            ++figures.queries;
        }
    });
    try {
        figures.seconds = ServerLogins(server, count, 1);
    } catch (...) {
        done = true;
        querying.join();
        throw;
    }
    done = true;
    querying.join();
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options(argc, argv);
        const std::vector<std::uint64_t> counts = options.Numbers("--clients", {1, 4, 16});
        const std::uint64_t logins = std::max<std::uint64_t>(options.Number("--logins", 25), 1);
        const int rounds = static_cast<int>(std::max<std::uint64_t>(options.Number("--rounds", 3), 1));
        const std::vector<std::uint64_t> far_counts = options.Numbers("--far-clients", {1, 16, 90});
        const auto delay = std::chrono::milliseconds(options.Number("--delay-ms", 10));
        // Every login of a burst holds a connection to PostgreSQL, beside those of the other server.
        std::uint64_t most = 16;
        for (const std::uint64_t count : far_counts) {
            most = std::max(most, count);
        }
        Tavrin::Testing::PostgresDataSource::SetMaxConnections(static_cast<int>(most) * 2 + 20);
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

        const DelayProxy proxy(DataSourcePort(source->DsnName()), delay);
        const std::string far_dsn = AddDataSourceThrough(source->DsnName(), proxy.Port());
        BenchServer far_server(options.Text("--server", TAVRIN_BENCH_SERVER_PROGRAM), TAVRIN_BENCH_MESSAGES,
                               source->Directory(), far_dsn);
        std::printf(
            "the data source %lld ms away each way: every client logs in once, all at once, beside a "
            "logged-in client's one-row queries\n",
            static_cast<long long>(delay.count()));
        std::printf("%8s %18s %24s %10s\n", "clients", "s for all logins", "slowest query beside, s",
                    "queries");
        for (const std::uint64_t count : far_counts) {
            std::vector<double> seconds;
            std::vector<double> slowest;
            std::uint64_t queries = 0;
            for (int round = 1; round <= rounds; ++round) {
                const BurstFigures figures = LoginBurst(far_server, static_cast<std::size_t>(count));
                seconds.push_back(figures.seconds);
                slowest.push_back(figures.slowest_query);
                queries += figures.queries;
            }
            std::printf("%8llu %18.3f %24.3f %10llu (medians of %d rounds; worst round %.3f s and %.3f s)\n",
                        static_cast<unsigned long long>(count), Median(seconds), Median(slowest),
                        static_cast<unsigned long long>(queries), rounds,
                        *std::max_element(seconds.begin(), seconds.end()),
                        *std::max_element(slowest.begin(), slowest.end()));
        }
        PrintEnd(server);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        return 1;
    }
}
