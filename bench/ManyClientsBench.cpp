// Many clients: 1, 2, 4 and 8 clients (or the counts given) read the rows4 table of a SQLite data source at
// once through the server program, each on its own connection and thread; prints the aggregate rows per
// second for each count, the same for as many direct unixODBC readers at once, and the processors online.
// Each client's values are checked against a direct read.
//
//   ManyClientsBench [--clients 1,2,4,8] [--rows N] [--rounds N]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchDataSource.h"
#include "BenchReport.h"
#include "BenchTables.h"
#include "DirectOdbcReader.h"
#include "ServerReader.h"

namespace {

using namespace Tavrin::Bench;

/// Runs read on count threads at once; the seconds from the common start to the last one's end.
template <class Read>
double RunTogether(std::size_t count, const Read& read, std::atomic<bool>& failed) {
    std::vector<std::thread> threads;
    std::atomic<std::size_t> ready{0};
    std::atomic<bool> go{false};
    for (std::size_t i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            while (!go.load()) {
                std::this_thread::yield();
            }
            try {
                read(i);
            } catch (const std::exception& error) {
                std::fprintf(stderr, "reader %zu failed: %s\n", i, error.what());
                failed = true;
            }
        });
    }
    while (ready.load() < count) {
        std::this_thread::yield();
    }
    const auto start = std::chrono::steady_clock::now();
    go = true;
    for (auto& thread : threads) {
        thread.join();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options(argc, argv);
        MatchServerSqliteSettings(options.Number("--direct-sqlite-defaults", 0) != 0);
        const std::vector<std::uint64_t> counts = options.Numbers("--clients", {1, 2, 4, 8});
        const std::uint64_t rows = std::max<std::uint64_t>(options.Number("--rows", 500000), 1);
        const int rounds = static_cast<int>(std::max<std::uint64_t>(options.Number("--rounds", 3), 1));
        const BenchTable table = Rows4Table(rows);
        SqliteBenchSource source;
        source.Load(table);
        std::printf("start: %s\n", LoadConditions().c_str());
        const ReadSummary reference = ReadDirect(source.ConnectionString(), table.query);
        BenchServer server(options.Text("--server", TAVRIN_BENCH_SERVER_PROGRAM), TAVRIN_BENCH_MESSAGES,
                           source.Directory(), source.DsnName());
        const std::size_t most = static_cast<std::size_t>(*std::max_element(counts.begin(), counts.end()));
        std::vector<std::unique_ptr<BenchClient>> clients;
        for (std::size_t i = 0; i < most; ++i) {
            clients.push_back(std::make_unique<BenchClient>(server));
        }
        std::atomic<bool> failed{false};
        std::printf("%8s %16s %16s %10s\n", "clients", "server rows/s", "direct rows/s", "ratio");
        for (const std::uint64_t count : counts) {
            std::vector<double> server_seconds;
            std::vector<double> direct_seconds;
            for (int round = 1; round <= rounds; ++round) {
                direct_seconds.push_back(RunTogether(
                    count,
                    [&](std::size_t) {
                        if (!ReadDirect(source.ConnectionString(), table.query).SameValuesAs(reference)) {
                            throw std::runtime_error("a direct read saw other values");
                        }
                    },
                    failed));
                server_seconds.push_back(RunTogether(
                    count,
                    [&](std::size_t i) {
                        std::uint64_t replies = 0;
                        if (!clients[i]->Read(table.query, 256, replies).SameValuesAs(reference)) {
                            throw std::runtime_error("the server's values differ from the direct read's");
                        }
                    },
                    failed));
            }
            if (failed) {
                return 1;
            }
            const double total = static_cast<double>(rows * count);
            std::printf("%8llu %16.0f %16.0f %10.3f (aggregate, fastest of %d rounds)\n",
                        static_cast<unsigned long long>(count), total / Best(server_seconds),
                        total / Best(direct_seconds), Best(direct_seconds) / Best(server_seconds), rounds);
        }
        PrintEnd(server);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        return 1;
    }
}
