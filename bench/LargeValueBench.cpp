// Large values through cellmarks, from a SQLite data source: reads the same values straight through
// unixODBC and through the server program on loopback, alternately for a few rounds, checks that both
// reads returned the same bytes, and prints the times and ratios of the fastest rounds.
//
// Bulk: count values of bulk-mib MiB each (text of hex digits, then random bytes), in MB/s against a direct
// SQLGetData loop in 64 KiB pieces. Sizes: one value of each size, text and binary, in seconds against the
// fastest direct read (pieces of 64 KiB, or one SQLGetData into a buffer of the whole length).
//
//   LargeValueBench [--count N] [--bulk-mib N] [--bulk-text 0|1] [--bulk-blob 0|1] [--sizes 1,2,4,10]
//                   [--rounds N]

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "BenchDataSource.h"
#include "BenchReport.h"
#include "BenchTables.h"
#include "DirectOdbcReader.h"
#include "ServerReader.h"

namespace {

using namespace Tavrin::Bench;

constexpr double kMiB = 1024.0 * 1024.0;

void Bulk(SqliteBenchSource& source, BenchClient& client, std::uint64_t count, std::uint64_t mib, int rounds,
          bool texts, bool blobs) {
    for (const bool binary : {false, true}) {
        if (binary ? !blobs : !texts) {
            continue;
        }
        const std::string name = binary ? "bench_bulk_blob" : "bench_bulk_text";
        const BenchTable table = LargeValueTable(name, count, mib << 20, binary);
        source.Load(table);
        std::vector<double> direct_seconds;
        std::vector<double> server_seconds;
        std::uint64_t bytes = 0;
        for (int round = 1; round <= rounds; ++round) {
            const ReadSummary direct =
                ReadDirect(source.ConnectionString(), table.query, LongValueRead::kPieces);
            std::uint64_t replies = 0;
            const ReadSummary through = client.Read(table.query, 256, replies);
            RequireSameValues(through, direct, name);
            bytes = direct.value_bytes;
            direct_seconds.push_back(direct.seconds);
            server_seconds.push_back(through.seconds);
            std::printf(
                "round %d %-5s %llu x %llu MiB: direct %8.1f MB/s, server %8.1f MB/s (%.3f s: rows %.3f s, "
                "cellmark reads %.3f s of which %.3f s waiting for first replies)\n",
                round, binary ? "blob" : "text", static_cast<unsigned long long>(count),
                static_cast<unsigned long long>(mib), static_cast<double>(bytes) / kMiB / direct.seconds,
                static_cast<double>(bytes) / kMiB / through.seconds, through.seconds, through.rows_seconds,
                through.seconds - through.rows_seconds, through.cellmark_wait_seconds);
        }
        std::printf("bulk %-5s best: direct %8.1f MB/s, server %8.1f MB/s, ratio %.3f best, %.3f median\n",
                    binary ? "blob" : "text", static_cast<double>(bytes) / kMiB / Best(direct_seconds),
                    static_cast<double>(bytes) / kMiB / Best(server_seconds),
                    Best(direct_seconds) / Best(server_seconds),
                    Median(direct_seconds) / Median(server_seconds));
    }
}

void Sizes(SqliteBenchSource& source, BenchClient& client, const std::vector<std::uint64_t>& sizes,
           int rounds) {
    std::printf("%-5s %8s %14s %14s %12s %8s\n", "kind", "MiB", "direct pieces", "direct whole", "server",
                "ratio");
    for (const bool binary : {false, true}) {
        for (const std::uint64_t mib : sizes) {
            const std::string name =
                std::string(binary ? "bench_blob_" : "bench_text_") + std::to_string(mib);
            const BenchTable table = LargeValueTable(name, 1, mib << 20, binary);
            source.Load(table);
            std::vector<double> pieces_seconds;
            std::vector<double> whole_seconds;
            std::vector<double> server_seconds;
            for (int round = 1; round <= rounds; ++round) {
                const ReadSummary pieces =
                    ReadDirect(source.ConnectionString(), table.query, LongValueRead::kPieces);
                const ReadSummary whole =
                    ReadDirect(source.ConnectionString(), table.query, LongValueRead::kWhole);
                std::uint64_t replies = 0;
                const ReadSummary through = client.Read(table.query, 256, replies);
                RequireSameValues(whole, pieces, name + " (the direct reads)");
                RequireSameValues(through, pieces, name);
                pieces_seconds.push_back(pieces.seconds);
                whole_seconds.push_back(whole.seconds);
                server_seconds.push_back(through.seconds);
            }
            const double fastest_direct = std::min(Best(pieces_seconds), Best(whole_seconds));
            std::printf("%-5s %8llu %12.3f s %12.3f s %10.3f s %8.2f (server / fastest direct, time)\n",
                        binary ? "blob" : "text", static_cast<unsigned long long>(mib), Best(pieces_seconds),
                        Best(whole_seconds), Best(server_seconds), Best(server_seconds) / fastest_direct);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options(argc, argv);
        MatchServerSqliteSettings(options.Number("--direct-sqlite-defaults", 0) != 0);
        const CompanionThread companion(options.Number("--direct-multithreaded", 0) != 0);
        const std::uint64_t count = std::max<std::uint64_t>(options.Number("--count", 100), 1);
        const std::uint64_t bulk_mib = std::max<std::uint64_t>(options.Number("--bulk-mib", 1), 1);
        const std::vector<std::uint64_t> sizes = options.Numbers("--sizes", {1, 2, 4, 10});
        const int rounds = static_cast<int>(std::max<std::uint64_t>(options.Number("--rounds", 3), 1));
        SqliteBenchSource source;
        std::printf("start: %s\n", LoadConditions().c_str());
        BenchServer server(options.Text("--server", TAVRIN_BENCH_SERVER_PROGRAM), TAVRIN_BENCH_MESSAGES,
                           source.Directory(), source.DsnName());
        BenchClient client(server);
        if (count > 0 && bulk_mib > 0) {
            Bulk(source, client, count, bulk_mib, rounds, options.Number("--bulk-text", 1) != 0,
                 options.Number("--bulk-blob", 1) != 0);
        }
        if (!sizes.empty() && sizes.front() > 0) {
            Sizes(source, client, sizes, rounds);
        }
        PrintEnd(server);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        return 1;
    }
}
