// What SQLite, running inside the server's process, takes for one client's statement and for many at once,
// on the server program over SQLite (StepAPI=1) with its default settings unless --server-args says
// otherwise:
//   - a text of --levels levels (21: 895 characters) that each join the level below with itself, whose
//     prepare doubles its time and memory with every level: its answer (refused with SQLite's out-of-memory
//     error once it has taken the client's share), its time, and the server's RSS peak over idle; beside it
//     a bystander client running a one-row query in a loop, with its longest answer;
//   - the same text on --clients clients (8) at once, past the server's bound ("MaxSqliteBytes"): each
//     answer, the time to the last, and the server's RSS peak over idle beside the bound;
//   - a value of 900,000,000 bytes (randomblob): answer, time, peak;
//   - a sort of --rows rows (1,000,000), read whole: rows read, time, peak;
//   - a stored blob of --blob bytes (300,000,000; 0: none) read back: answer, time, peak;
//   - then every client leaves, and 15 s later the server's RSS beside its RSS at the start (once a first
//     client came and left): what the server keeps of SQLite's memory once idle.
// --rounds N (1) runs all of that N times on the same server, new clients each round, printing the RSS after
// each round's clients left: whether what the server keeps grows from round to round.
// Fails (exit 1) when the text takes over 10 s or its peak is more than 1 GiB + 64 MiB over idle, when the
// bystander waits over 1 s, when the clients at once take the server's RSS more than 5 % past the server's
// bound over idle, or when the sort is not answered whole.
//
//   SqliteMemoryBench [--levels N] [--clients N] [--rows N] [--blob N] [--rounds N] [--server PATH]
//                     [--server-args "-Name value ..."]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchDataSource.h"
#include "BenchReport.h"
#include "BenchTables.h"
#include "ServerReader.h"
#include "Support/ResourceBounds.h"
#include "TestSupport/DoublingJoinText.h"

namespace {

using namespace Tavrin::Bench;

struct Outcome {
    ReadSummary read;
    std::string error;
    double seconds = 0;
    double peak_over_idle_mib = 0;
};

// Reads the query on a new statement of the client while sampling the server's RSS.
Outcome Measure(const BenchServer& server, BenchClient& client, const std::string& query, double idle_mib) {
    Outcome outcome;
    std::printf("(RSS %.1f MiB) ", Mib(server.Resident()));
    PeakSampler sampler(server);
    const auto started = std::chrono::steady_clock::now();
    try {
        std::uint64_t replies = 0;
        outcome.read = client.Read(query, 64, replies);
    } catch (const std::exception& error) {
        outcome.error = error.what();
    }
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    outcome.peak_over_idle_mib = Mib(sampler.Stop()) - idle_mib;
    return outcome;
}

void Print(const char* what, const Outcome& outcome) {
    std::printf("%s: %.2f s, RSS peak +%.1f MiB over idle, %s\n", what, outcome.seconds,
                outcome.peak_over_idle_mib,
                outcome.error.empty() ? (std::to_string(outcome.read.rows) + " rows read").c_str()
                                      : ("refused: " + outcome.error).c_str());
}

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

// The server's bound on SQLite's memory: the value of -MaxSqliteBytes among the server's arguments, else
// its default.
std::uint64_t ServerBound(const std::vector<std::string>& arguments) {
    for (std::size_t index = 0; index + 1 < arguments.size(); ++index) {
        if (arguments[index] == "-MaxSqliteBytes") {
            return std::stoull(arguments[index + 1]);
        }
    }
    return Tavrin::Support::Describe(Tavrin::Support::Resource::kSqliteBytes).defaults.server;
}

// Runs the text on every client at once while sampling the server's RSS; true when the peak over idle stays
// within the server's bound and 5 % more.
bool MeasureCrowd(const BenchServer& server, std::vector<std::unique_ptr<BenchClient>>& clients,
                  const std::string& text, double idle_mib, std::uint64_t bound) {
    std::printf("(RSS %.1f MiB) ", Mib(server.Resident()));
    PeakSampler sampler(server);
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::string> answers(clients.size());
    std::vector<std::thread> threads;
    for (std::size_t index = 0; index < clients.size(); ++index) {
        threads.emplace_back([&, index] {
            try {
                std::uint64_t replies = 0;
                answers[index] = std::to_string(clients[index]->Read(text, 64, replies).rows) + " rows read";
            } catch (const std::exception& error) {
                answers[index] = std::string("refused: ") + error.what();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double peak = Mib(sampler.Stop()) - idle_mib;
    const double bound_mib = Mib(bound);
    std::printf(
        "%zu clients at once: %.2f s, RSS peak +%.1f MiB over idle (MaxSqliteBytes %.0f MiB: %+.1f %%)\n",
        clients.size(), seconds, peak, bound_mib, (peak / bound_mib - 1) * 100);
    for (std::size_t index = 0; index < answers.size(); ++index) {
        std::printf("  client %zu: %s\n", index + 1, answers[index].substr(0, 300).c_str());
    }
    std::printf("RSS after them: %.1f MiB\n", Mib(server.Resident()));
    if (peak > bound_mib * 1.05) {
        std::printf("  FAIL: over MaxSqliteBytes + 5 %% over idle\n");
        return false;
    }
    return true;
}

// One round of the load on new clients, which leave at its end; false when a figure failed its check.
bool RunRound(const BenchServer& server, const std::string& text, std::uint64_t levels, std::uint64_t crowd,
              std::uint64_t rows, std::uint64_t blob, std::uint64_t bound) {
    BenchClient client(server);
    BenchClient bystander(server);
    std::uint64_t replies = 0;
    (void)client.Read("SELECT 1 AS a", 1, replies);
    (void)bystander.Read("SELECT 1 AS a", 1, replies);
    std::vector<std::unique_ptr<BenchClient>> clients;
    for (std::uint64_t index = 0; index < crowd; ++index) {
        clients.push_back(std::make_unique<BenchClient>(server));
        (void)clients.back()->Read("SELECT 1 AS a", 1, replies);
    }
    const double idle = Mib(server.Resident());
    std::printf("idle: RSS %.1f MiB\n", idle);
    bool failed = false;

    std::atomic<bool> done{false};
    double longest = 0;
    std::uint64_t answered = 0;
    std::thread beside([&] {
        while (!done.load()) {
            const auto started = std::chrono::steady_clock::now();
            std::uint64_t count = 0;
            (void)bystander.Read("SELECT 6 * 7 AS n", 1, count);
            longest = std::max(
                longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
            ++answered;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const Outcome doubling = Measure(server, client, text, idle);
    done = true;
    beside.join();
    Print(("text of " + std::to_string(levels) + " levels (" + std::to_string(text.size()) + " characters)")
              .c_str(),
          doubling);
    std::printf("  bystander: %llu one-row queries meanwhile, the longest %.1f ms\n",
                static_cast<unsigned long long>(answered), longest * 1000);
    if (doubling.seconds > 10 || doubling.peak_over_idle_mib > 1024 + 64 || longest > 1) {
        std::printf("  FAIL: over 10 s, over 1 GiB + 64 MiB over idle, or a bystander over 1 s\n");
        failed = true;
    }

    if (!MeasureCrowd(server, clients, text, idle, bound)) {
        failed = true;
    }

    Print("randomblob(900000000)",
          Measure(server, client, "SELECT length(randomblob(900000000)) AS n", idle));

    const Outcome sort = Measure(server, client,
                                 "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < " +
                                     std::to_string(rows) +
                                     ") SELECT i, (i * 7919) % 1000003 AS k, printf('%08d', i) AS t FROM r "
                                     "ORDER BY k",
                                 idle);
    Print(("sort of " + std::to_string(rows) + " rows").c_str(), sort);
    if (!sort.error.empty() || sort.read.rows != rows) {
        std::printf("  FAIL: the sort was not answered whole\n");
        failed = true;
    }
    if (blob > 0) {
        Print(("a stored blob of " + std::to_string(blob) + " bytes").c_str(),
              Measure(server, client, "SELECT v FROM stored_blob", idle));
    }
    std::printf("RSS after them: %.1f MiB\n", Mib(server.Resident()));
    return !failed;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options(argc, argv);
        const std::uint64_t levels = options.Number("--levels", 21);
        const std::uint64_t crowd = std::max<std::uint64_t>(options.Number("--clients", 8), 1);
        const std::uint64_t rows = std::max<std::uint64_t>(options.Number("--rows", 1000000), 1);
        const std::uint64_t blob = options.Number("--blob", 300000000);
        const std::uint64_t rounds = std::max<std::uint64_t>(options.Number("--rounds", 1), 1);
        SqliteBenchSource source;
        if (blob > 0) {
            source.Load(LargeValueTable("stored_blob", 1, blob, true));
        }
        std::printf("start: %s\n", LoadConditions().c_str());
        const std::vector<std::string> arguments = Words(options.Text("--server-args", ""));
        BenchServer server(options.Text("--server", TAVRIN_BENCH_SERVER_PROGRAM), TAVRIN_BENCH_MESSAGES,
                           source.Directory(), source.DsnName(), arguments);
        {
            // The driver and SQLite are loaded by the first connection.
            BenchClient first(server);
            std::uint64_t replies = 0;
            (void)first.Read("SELECT 1 AS a", 1, replies);
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const double start_mib = Mib(server.Resident());
        std::printf("start: RSS %.1f MiB once a first client came and left\n", start_mib);
        const std::string text = Tavrin::Testing::DoublingJoinText(levels);
        bool failed = false;
        for (std::uint64_t round = 1; round <= rounds; ++round) {
            if (rounds > 1) {
                std::printf("round %llu of %llu\n", static_cast<unsigned long long>(round),
                            static_cast<unsigned long long>(rounds));
            }
            if (!RunRound(server, text, levels, crowd, rows, blob, ServerBound(arguments))) {
                failed = true;
            }
            std::this_thread::sleep_for(std::chrono::seconds(15));
            const double left_mib = Mib(server.Resident());
            std::printf("round %llu: every client left 15 s ago: RSS %.1f MiB, %+.1f MiB over the start\n",
                        static_cast<unsigned long long>(round), left_mib, left_mib - start_mib);
        }
        PrintEnd(server);
        return failed ? 1 : 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "SqliteMemoryBench: %s\n", error.what());
        return 1;
    }
}
