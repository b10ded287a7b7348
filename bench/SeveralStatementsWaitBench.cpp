// Texts of several statements waiting for their turns, and what that costs another client, on the server
// program over PostgreSQL: --texts (90) clients at once each execute `SELECT pg_sleep(2) AS s; SELECT 1 AS
// one` and read both results, while another client connects, logs in and runs `SELECT 1 AS one`, round
// after round, until the texts are done. Prints that client's median and slowest round, the time the texts
// took and the server's RSS peak over its figure before them; then the same with the text of one statement
// `SELECT pg_sleep(2) AS s`, which waits for no turn.
//
//   SeveralStatementsWaitBench [--texts N] [--sleep-seconds N] [--executions-bound N] [--server PATH]
//
// --executions-bound sets "MaxSeveralStatementExecutions" (default: the server's).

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
#include "ServerReader.h"
#include "Support/ResourceBounds.h"
#include "TestSupport/PostgresDataSource.h"

namespace {

using namespace Tavrin::Bench;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

/// Every text executed at once, each on a client of its own, with another client's rounds beside them.
void Burst(const BenchServer& server, const std::string& text, std::uint64_t texts) {
    std::vector<std::unique_ptr<BenchClient>> clients;
    for (std::uint64_t i = 0; i < texts; ++i) {
        clients.push_back(std::make_unique<BenchClient>(server));
    }
    const double before = Mib(server.Resident());
    PeakSampler sampler(server);
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> failed{0};
    std::vector<std::thread> threads;
    const Clock::time_point start = Clock::now();
    for (std::uint64_t i = 0; i < texts; ++i) {
        threads.emplace_back([&, i] {
            try {
                const BenchClient::Results walk = clients[i]->ReadEveryResult(text, 16);
                failed += walk.error.empty() ? 0 : 1;
            } catch (const std::exception& error) {
                std::fprintf(stderr, "text %llu failed: %s\n", static_cast<unsigned long long>(i), error.what());
                ++failed;
            }
            ++done;
        });
    }
    std::vector<double> rounds;
    while (done.load() < texts) {
        const Clock::time_point round = Clock::now();
        try {
            BenchClient other(server);
            std::uint64_t replies = 0;
            (void)other.Read("SELECT 1 AS one", 1, replies);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "the other client's round failed: %s\n", error.what());
        }
        rounds.push_back(Seconds(Clock::now() - round));
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const double seconds = Seconds(Clock::now() - start);
    const double peak = Mib(sampler.Stop());
    std::printf("%llu texts \"%s\": all done in %.1f s (%llu failed); RSS before %.1f MiB, peak %.1f MiB "
                "(+%.1f, %.0f KiB a text)\n",
                static_cast<unsigned long long>(texts), text.c_str(), seconds,
                static_cast<unsigned long long>(failed.load()), before, peak, peak - before,
                1024 * (peak - before) / static_cast<double>(texts));
    std::printf("  another client's connect, login and SELECT meanwhile: %zu rounds, median %.0f ms, "
                "slowest %.0f ms\n",
                rounds.size(), 1000 * Median(rounds), 1000 * *std::max_element(rounds.begin(), rounds.end()));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options(argc, argv);
        const std::uint64_t texts = std::max<std::uint64_t>(options.Number("--texts", 90), 1);
        const std::string sleep = std::to_string(options.Number("--sleep-seconds", 2));
        const std::uint64_t bound = options.Number(
            "--executions-bound",
            Tavrin::Support::Describe(Tavrin::Support::Resource::kSeveralStatementExecutions).defaults.server);
        // Every text's client and the other client log in to the data source at once.
        Tavrin::Testing::PostgresDataSource::SetMaxConnections(static_cast<int>(texts) + 16);
        std::string why_not;
        const std::unique_ptr<BenchSource> source = MakePostgresBenchSource(why_not);
        if (source == nullptr) {
            std::fprintf(stderr, "PostgreSQL cannot run here: %s\n", why_not.c_str());
            return 1;
        }
        std::printf("start: %s\n\"MaxSeveralStatementExecutions\" %llu\n", LoadConditions().c_str(),
                    static_cast<unsigned long long>(bound));
        BenchServer server(options.Text("--server", TAVRIN_BENCH_SERVER_PROGRAM), TAVRIN_BENCH_MESSAGES,
                           source->Directory(), source->DsnName(),
                           {"-MaxSeveralStatementExecutions", std::to_string(bound)});
        Burst(server, "SELECT pg_sleep(" + sleep + ") AS s; SELECT 1 AS one", texts);
        Burst(server, "SELECT pg_sleep(" + sleep + ") AS s", texts);
        std::printf("end: %s\n", LoadConditions().c_str());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
