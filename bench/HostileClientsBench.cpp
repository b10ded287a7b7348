// Hostile clients: rounds of one kind of hostile client against the server program on a SQLite data source,
// beside a client that reads a small table each round; after each round, once the server has let the
// hostile client go, prints the server's resident memory and open descriptors. Fails when the last round
// ends more than the margin above the resident memory at the start, or with more descriptors open.
//
//   HostileClientsBench [--client trickling|stalled|large] [--rounds N] [--write-timeout S]
//                       [--read-timeout S] [--margin-mib N]
//
// trickling: pipelines requests answered by errors until the server stops reading it, then reads a few
// bytes now and then until the server drops it at the write time-out. stalled: announces a message of
// 257 MiB, sends 64 MiB of it and then nothing, until the server drops it at the read time-out. large:
// sends one parameter write of 200 MiB and leaves.
//
// --client logins|nulls|pushed-nulls|wave|statements|refusals|silent runs one group of HostileGroups.h
// instead of the rounds; --server-args "-Name value ..." gives the server program further settings.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchDataSource.h"
#include "BenchReport.h"
#include "BenchTables.h"
#include "HostileGroups.h"
#include "ClientCodec/HostileClient.h"
#include "DirectOdbcReader.h"
#include "ServerReader.h"

namespace {

using namespace Tavrin::Bench;
namespace Client = Tavrin::Protocol::Client;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

Client::HostileOutcome RunHostileClient(const std::string& kind, std::uint16_t port,
                                        std::chrono::seconds write_timeout,
                                        std::chrono::seconds read_timeout) {
    using std::chrono::milliseconds;
    if (kind == "trickling") {
        return Client::RunTricklingClient(port, milliseconds(1000), milliseconds(500),
                                          3 * write_timeout + std::chrono::seconds(2),
                                          4 * write_timeout + std::chrono::seconds(60));
    }
    if (kind == "stalled") {
        return Client::RunStalledClient(port, 257 * kMiB, 64 * kMiB,
                                        4 * read_timeout + std::chrono::seconds(60));
    }
    if (kind == "large") {
        return Client::RunLargeMessageClient(port, 200 * kMiB);
    }
    throw std::runtime_error("unknown client " + kind + " (trickling, stalled or large)");
}

/// Waits until the server holds no more descriptors than at the start (or a while has passed), then
/// a little longer for it to give memory back.
void LetServerSettle(const BenchServer& server, std::size_t start_descriptors) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server.OpenDescriptors() > start_descriptors && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options(argc, argv);
        const std::string kind = options.Text("--client", "trickling");
        const std::uint64_t rounds = options.Number("--rounds", 6);
        const std::chrono::seconds write_timeout(options.Number("--write-timeout", 2));
        const std::chrono::seconds read_timeout(options.Number("--read-timeout", 2));
        const std::uint64_t margin = options.Number("--margin-mib", 64) * kMiB;
        const BenchTable table = Rows4Table(1000);
        SqliteBenchSource source;
        source.Load(table);
        std::printf("start: %s\n", LoadConditions().c_str());
        const ReadSummary reference = ReadDirect(source.ConnectionString(), table.query);
        std::vector<std::string> arguments{"-WriteTimeout", std::to_string(write_timeout.count()),
                                           "-ReadTimeout", std::to_string(read_timeout.count())};
        std::istringstream extra(options.Text("--server-args", ""));
        for (std::string word; extra >> word;) {
            arguments.push_back(word);
        }
        BenchServer server(options.Text("--server", TAVRIN_BENCH_SERVER_PROGRAM), TAVRIN_BENCH_MESSAGES,
                           source.Directory(), source.DsnName(), arguments);
        BenchClient normal(server);
        const auto read_normally = [&] {
            std::uint64_t replies = 0;
            RequireSameValues(normal.Read(table.query, 256, replies), reference, "the small table");
        };
        read_normally();
        // The server is up and serving.
        if (RunHostileGroup(kind, options, server, table.query)) {
            return 0;
        }
        const std::uint64_t start_resident = server.Resident();
        const std::size_t start_descriptors = server.OpenDescriptors();
        std::printf("%s client, %llu rounds, write time-out %lld s, read time-out %lld s\n", kind.c_str(),
                    static_cast<unsigned long long>(rounds), static_cast<long long>(write_timeout.count()),
                    static_cast<long long>(read_timeout.count()));
        std::printf("%6s %10s %10s %10s %12s %12s %12s\n", "round", "dropped", "seconds", "sent MiB",
                    "RSS MiB", "vs start", "descriptors");
        std::printf("%6s %10s %10s %10s %12.1f %12s %12zu\n", "start", "", "", "", Mib(start_resident), "",
                    start_descriptors);
        std::uint64_t resident = start_resident;
        std::size_t descriptors = start_descriptors;
        for (std::uint64_t round = 1; round <= rounds; ++round) {
            const Client::HostileOutcome outcome =
                RunHostileClient(kind, server.Port(), write_timeout, read_timeout);
            if (!outcome.logged_in) {
                throw std::runtime_error("the hostile client could not log in");
            }
            LetServerSettle(server, start_descriptors);
            read_normally();
            resident = server.Resident();
            descriptors = server.OpenDescriptors();
            std::printf("%6llu %10s %10.1f %10.1f %12.1f %+12.1f %12zu\n",
                        static_cast<unsigned long long>(round), outcome.dropped ? "yes" : "no",
                        static_cast<double>(outcome.took.count()) / 1000.0, Mib(outcome.bytes_sent),
                        Mib(resident), Mib(resident) - Mib(start_resident), descriptors);
        }
        PrintEnd(server);
        const bool within = resident <= start_resident + margin && descriptors <= start_descriptors;
        std::printf(
            "end: %.1f MiB resident, %+.1f MiB and %+lld descriptors against the start: %s the margin "
            "of %.0f MiB\n",
            Mib(resident), Mib(resident) - Mib(start_resident),
            static_cast<long long>(descriptors) - static_cast<long long>(start_descriptors),
            within ? "within" : "NOT within", Mib(margin));
        return within ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        return 1;
    }
}
