// Memory of texts of several statements on PostgreSQL, whose results the server keeps until they are read:
// one client executes a text of a 100,000-row result and a one-row result twelve times, reading both results
// each time, with the server's RSS after each execution; then waves of 20 clients at once run a text whose
// first result holds 1,000,000 rows (more than the stored-result bounds let one connection keep), with the
// RSS peak of each wave and the RSS some seconds after its clients left. Fails (exit 1) when the RSS after
// the executions, after the one client or after a wave stays well above where it stood before them, or
// when a wave's peak is over what the server's bounds allow: "MaxSeveralStatementExecutions" (its default,
// or --executions-bound) executions at the one client's peak each, beside "MaxStoredResultBytes" (256 MiB)
// of kept rows.
//
//   SeveralStatementsMemoryBench [--executions N] [--rows N] [--clients N] [--wave-rows N] [--waves N]
//                                [--settle-seconds N] [--postgres-declare-fetch 0|1] [--server PATH]
//                                [--slack-mib N] [--pause-seconds N] [--churn N] [--executions-bound N]
//
// --churn N: after each wave has settled, N connections log in and leave one at a time (64 make the server
// ask the allocator to give its free memory back), and the RSS a few seconds later tells how much of what
// stayed was free memory kept by the allocator rather than memory in use.
// --pause-seconds waits that long after the executions (and after each wave's settling), with the server's
// process id printed, for a look at the server from outside (a debugger's malloc_stats()).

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

namespace {

using namespace Tavrin::Bench;

// The server's default of "MaxStoredResultBytes" (MiB).
constexpr double kDefaultStoredMib = 256;

std::string Text(std::uint64_t rows) {
    return "SELECT g, repeat('x', 92) AS t FROM generate_series(1, " + std::to_string(rows) +
           ") g; SELECT 1 AS one";
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options(argc, argv);
        const std::uint64_t executions = std::max<std::uint64_t>(options.Number("--executions", 12), 1);
        const std::uint64_t rows = std::max<std::uint64_t>(options.Number("--rows", 100000), 1);
        const std::uint64_t clients = options.Number("--clients", 20);
        const std::uint64_t wave_rows = std::max<std::uint64_t>(options.Number("--wave-rows", 1000000), 1);
        const std::uint64_t waves = options.Number("--waves", 2);
        const auto settle = std::chrono::seconds(options.Number("--settle-seconds", 15));
        const double slack = static_cast<double>(options.Number("--slack-mib", 48));
        const auto pause = std::chrono::seconds(options.Number("--pause-seconds", 0));
        const std::uint64_t churn = options.Number("--churn", 0);
        const std::uint64_t bound = options.Number(
            "--executions-bound",
            Tavrin::Support::Describe(Tavrin::Support::Resource::kSeveralStatementExecutions).defaults.server);
        const std::unique_ptr<BenchSource> source =
            RequirePostgresBenchSource(DeclareFetchLines(options.Text("--postgres-declare-fetch", "")));
        std::printf("start: %s\n", LoadConditions().c_str());
        std::printf("\"MaxSeveralStatementExecutions\" %llu\n", static_cast<unsigned long long>(bound));
        BenchServer server(options.Text("--server", TAVRIN_BENCH_SERVER_PROGRAM), TAVRIN_BENCH_MESSAGES,
                           source->Directory(), source->DsnName(),
                           {"-MaxSeveralStatementExecutions", std::to_string(bound)});
        bool failed = false;
        const auto pause_here = [&](const char* when) {
            if (pause.count() > 0) {
                std::printf("  pausing %lld s %s (server process %ld)\n",
                            static_cast<long long>(pause.count()), when, server.ProcessId());
                std::fflush(stdout);
                std::this_thread::sleep_for(pause);
            }
        };

        {
            BenchClient client(server);
            // One small execution first, so that the figure before counts what any execution sets up.
            (void)client.ReadEveryResult("SELECT 1 AS a; SELECT 2 AS b", 256);
            const double before = Mib(server.Resident());
            std::printf("%llu executions of %s\n", static_cast<unsigned long long>(executions),
                        Text(rows).c_str());
            std::printf("  RSS before: %.1f MiB\n  RSS after each:", before);
            double after = before;
            for (std::uint64_t i = 0; i < executions; ++i) {
                const BenchClient::Results walk = client.ReadEveryResult(Text(rows), 256);
                if (!walk.error.empty() || walk.results.size() != 2 || walk.results[0].rows != rows ||
                    walk.results[1].rows != 1) {
                    std::fprintf(stderr, "\nexecution %llu did not read both results whole: %s\n",
                                 static_cast<unsigned long long>(i + 1), walk.error.c_str());
                    return 1;
                }
                after = Mib(server.Resident());
                std::printf(" %.1f", after);
                std::fflush(stdout);
            }
            std::printf(" MiB\n");
            if (after > before + slack) {
                std::printf("  FAIL: RSS after the last execution is %.1f MiB above the figure before them\n",
                            after - before);
                failed = true;
            }
            pause_here("after the executions");
        }

        double one_peak = 0;
        if (clients > 0) {
            // One client alone: what one execution of the wave's text costs at its peak, the driver's
            // copy of the results and the server's kept rows together.
            BenchClient client(server);
            const double before = Mib(server.Resident());
            PeakSampler sampler(server);
            const BenchClient::Results walk = client.ReadEveryResult(Text(wave_rows), 256);
            const double peak = Mib(sampler.Stop());
            one_peak = peak - before;
            const double after = Mib(server.Resident());
            std::printf(
                "one client of %llu rows: %llu rows read%s; RSS before %.1f MiB, peak %.1f MiB (+%.1f), "
                "after %.1f MiB\n",
                static_cast<unsigned long long>(wave_rows),
                static_cast<unsigned long long>(walk.results.empty() ? 0 : walk.results[0].rows),
                walk.error.empty() ? "" : (", then the error: " + walk.error).c_str(), before, peak, peak - before,
                after);
            if (after > before + slack) {
                std::printf("  FAIL: RSS after it is %.1f MiB above the figure before it\n", after - before);
                failed = true;
            }
        }

        const double start = Mib(server.Resident());
        for (std::uint64_t wave = 1; wave <= waves && clients > 0; ++wave) {
            std::vector<std::unique_ptr<BenchClient>> connected;
            for (std::uint64_t i = 0; i < clients; ++i) {
                connected.push_back(std::make_unique<BenchClient>(server));
            }
            const double before = Mib(server.Resident());
            std::vector<BenchClient::Results> walks(clients);
            std::atomic<int> broken{0};
            PeakSampler sampler(server);
            std::vector<std::thread> threads;
            const auto started = std::chrono::steady_clock::now();
            for (std::uint64_t i = 0; i < clients; ++i) {
                threads.emplace_back([&, i] {
                    try {
                        walks[i] = connected[i]->ReadEveryResult(Text(wave_rows), 256);
                    } catch (const std::exception& error) {
                        std::fprintf(stderr, "client %llu failed: %s\n", static_cast<unsigned long long>(i),
                                     error.what());
                        ++broken;
                    }
                });
            }
            for (std::thread& thread : threads) {
                thread.join();
            }
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            connected.clear();
            const double left = Mib(server.Resident());
            std::this_thread::sleep_for(settle);
            const double peak = Mib(sampler.Stop());
            const double settled = Mib(server.Resident());
            std::uint64_t least = wave_rows;
            std::uint64_t most = 0;
            std::uint64_t refused = 0;
            for (const BenchClient::Results& walk : walks) {
                const std::uint64_t got = walk.results.empty() ? 0 : walk.results[0].rows;
                least = std::min(least, got);
                most = std::max(most, got);
                refused += walk.error.empty() ? 0 : 1;
            }
            std::printf(
                "wave %llu: %llu clients of %llu rows, %.1f s: rows read %llu to %llu, %llu ended by an "
                "error%s\n",
                static_cast<unsigned long long>(wave), static_cast<unsigned long long>(clients),
                static_cast<unsigned long long>(wave_rows), seconds, static_cast<unsigned long long>(least),
                static_cast<unsigned long long>(most), static_cast<unsigned long long>(refused),
                broken.load() != 0 ? " (some clients broke)" : "");
            if (!walks.empty() && !walks[0].error.empty()) {
                std::printf("  error: %s\n", walks[0].error.c_str());
            }
            std::printf(
                "  RSS before %.1f MiB, peak %.1f MiB, as they left %.1f MiB, %lld s later %.1f MiB\n",
                before, peak, left, static_cast<long long>(settle.count()), settled);
            if (broken.load() != 0) {
                failed = true;
            }
            const double allowed =
                static_cast<double>(std::min(bound == 0 ? clients : bound, clients)) * one_peak +
                kDefaultStoredMib + slack;
            if (peak > before + allowed) {
                std::printf("  FAIL: the peak is %.1f MiB over the wave's start, more than the bounds allow "
                            "(%.1f MiB)\n",
                            peak - before, allowed);
                failed = true;
            }
            if (settled > start + slack) {
                std::printf("  FAIL: %.1f MiB more than before the first wave stay after the clients left\n",
                            settled - start);
                failed = true;
            }
            if (churn > 0) {
                for (std::uint64_t i = 0; i < churn; ++i) {
                    BenchClient passing(server);
                }
                std::this_thread::sleep_for(std::chrono::seconds(7));
                std::printf("  after %llu more connections came and went: RSS %.1f MiB\n",
                            static_cast<unsigned long long>(churn), Mib(server.Resident()));
            }
            pause_here("after the wave");
        }
        std::printf("end: %s\n", LoadConditions().c_str());
        return failed ? 1 : 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
