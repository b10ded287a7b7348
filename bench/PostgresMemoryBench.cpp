// The server's memory on PostgreSQL's driver: one client reads a long result (generate_series) and then
// one large text value, with the server's RSS peak over its figure before each read; beside the large
// value a second client runs SELECT 1 every quarter second, and the slowest of those answers is printed.
// Fails (exit 1) when the result's peak passes --result-bound-mib over the figure before it, the value's
// peak passes twice the value and --value-slack-mib, or a bystander's answer takes over --bystander-ms.
//
//   PostgresMemoryBench [--rows N] [--value-mib N] [--result-bound-mib N] [--value-slack-mib N]
//                       [--bystander-ms N] [--postgres-declare-fetch 0|1] [--server PATH]
//
// --postgres-declare-fetch 0 or 1 names UseDeclareFetch in the data source (0: the driver reads each whole
// result at execution, as before the server chose blocks); without it the server chooses.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "BenchDataSource.h"
#include "BenchReport.h"
#include "ServerReader.h"

namespace {

using namespace Tavrin::Bench;

/// Runs SELECT 1 on its own client every quarter second until stopped; the slowest answer, in seconds.
class Bystander {
public:
    explicit Bystander(const BenchServer& server)
        : client_(server), thread_([this] {
              while (!stop_.load()) {
                  std::uint64_t replies = 0;
                  const auto started = std::chrono::steady_clock::now();
                  (void)client_.Read("SELECT 1 AS one", 1, replies);
                  const double seconds =
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                  slowest_ = std::max(slowest_.load(), seconds);
                  ++queries_;
                  std::this_thread::sleep_for(std::chrono::milliseconds(250));
              }
          }) {}
    ~Bystander() { Stop(); }
    double Stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        return slowest_.load();
    }
    std::uint64_t Queries() const { return queries_.load(); }

private:
    BenchClient client_;
    std::atomic<bool> stop_{false};
    std::atomic<double> slowest_{0};
    std::atomic<std::uint64_t> queries_{0};
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options(argc, argv);
        const std::uint64_t rows = std::max<std::uint64_t>(options.Number("--rows", 30000000), 1);
        const std::uint64_t value_mib = std::max<std::uint64_t>(options.Number("--value-mib", 900), 1);
        const double result_bound = static_cast<double>(options.Number("--result-bound-mib", 256));
        const double value_slack = static_cast<double>(options.Number("--value-slack-mib", 64));
        const double bystander_bound = static_cast<double>(options.Number("--bystander-ms", 1000)) / 1000.0;
        const std::unique_ptr<BenchSource> source =
            RequirePostgresBenchSource(DeclareFetchLines(options.Text("--postgres-declare-fetch", "")));
        std::printf("start: %s\n", LoadConditions().c_str());
        std::printf("data source: %s\n", source->Name().c_str());
        BenchServer server(options.Text("--server", TAVRIN_BENCH_SERVER_PROGRAM), TAVRIN_BENCH_MESSAGES,
                           source->Directory(), source->DsnName());
        bool failed = false;
        BenchClient client(server);
        std::uint64_t replies = 0;
        (void)client.Read("SELECT 1 AS one", 1, replies);

        {
            const std::string query = "SELECT g FROM generate_series(1, " + std::to_string(rows) + ") g";
            const double before = Mib(server.Resident());
            PeakSampler sampler(server);
            const ReadSummary read = client.Read(query, 256, replies);
            const double peak = Mib(sampler.Stop()) - before;
            std::printf("%s: %llu rows in %.1f s; RSS before %.1f MiB, peak +%.1f MiB (bound %.0f)\n",
                        query.c_str(), static_cast<unsigned long long>(read.rows), read.seconds, before, peak,
                        result_bound);
            if (read.rows != rows || peak > result_bound) {
                std::printf("  FAIL\n");
                failed = true;
            }
        }
        {
            const std::uint64_t bytes = value_mib * 1000 * 1000;
            const std::string query = "SELECT repeat('x', " + std::to_string(bytes) + ") AS v";
            const double before = Mib(server.Resident());
            Bystander bystander(server);
            PeakSampler sampler(server);
            const ReadSummary read = client.Read(query, 1, replies);
            const double peak = Mib(sampler.Stop()) - before;
            const double slowest = bystander.Stop();
            const double bound = 2.0 * Mib(bytes) + value_slack;
            std::printf(
                "%s: %llu bytes in %.1f s; RSS before %.1f MiB, peak +%.1f MiB (bound %.0f); bystander: %llu "
                "queries, slowest %.3f s (bound %.3f)\n",
                query.c_str(), static_cast<unsigned long long>(read.value_bytes), read.seconds, before, peak,
                bound, static_cast<unsigned long long>(bystander.Queries()), slowest, bystander_bound);
            if (read.value_bytes < bytes || peak > bound || slowest > bystander_bound) {
                std::printf("  FAIL\n");
                failed = true;
            }
        }
        std::printf("end: %s\n", LoadConditions().c_str());
        return failed ? 1 : 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "PostgresMemoryBench: %s\n", error.what());
        return 1;
    }
}
