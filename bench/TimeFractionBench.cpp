// Cut time fractions: reads rows of '10:11:12.5'::time from PostgreSQL through the server program at
// protocol version 5, which carries no fraction of a time, so that every cell is cut; prints the seconds
// of each read, the data bytes, and the warnings that came with the rows and the bytes of their texts.
// At version 6 the same rows travel whole, with no warning, for comparison.
//
//   TimeFractionBench [--rows N] [--rounds N] [--chunks N] [--server PROGRAM]

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "BenchDataSource.h"
#include "BenchReport.h"
#include "ServerReader.h"

int main(int argc, char** argv) {
    using namespace Tavrin::Bench;
    try {
        const Options options(argc, argv);
        const std::uint64_t rows = std::max<std::uint64_t>(options.Number("--rows", 1000000), 1);
        const int rounds = static_cast<int>(std::max<std::uint64_t>(options.Number("--rounds", 3), 1));
        const auto chunks =
            static_cast<std::uint32_t>(std::max<std::uint64_t>(options.Number("--chunks", 256), 1));
        const std::unique_ptr<BenchSource> source = RequirePostgresBenchSource();
        std::printf("start: %s\n", LoadConditions().c_str());
        BenchServer server(options.Text("--server", TAVRIN_BENCH_SERVER_PROGRAM), TAVRIN_BENCH_MESSAGES,
                           source->Directory(), source->DsnName());
        const std::string query =
            "SELECT '10:11:12.5'::time AS t FROM generate_series(1, " + std::to_string(rows) + ")";
        for (const std::uint8_t version : {std::uint8_t{5}, std::uint8_t{6}}) {
            BenchClient client(server, version);
            std::vector<double> seconds;
            ReadSummary last;
            std::uint64_t replies = 0;
            for (int round = 1; round <= rounds; ++round) {
                last = client.Read(query, chunks, replies);
                if (last.rows != rows) {
                    std::fprintf(stderr, "the read saw %llu rows\n",
                                 static_cast<unsigned long long>(last.rows));
                    return 1;
                }
                seconds.push_back(last.seconds);
            }
            std::printf(
                "version %u: %llu rows in %.3f s (fastest of %d; median %.3f s), %.1f MiB of values, "
                "%llu warnings, %.1f MiB of warning text, %llu replies a read\n",
                unsigned{version}, static_cast<unsigned long long>(rows), Best(seconds), rounds,
                Median(seconds), Mib(last.value_bytes), static_cast<unsigned long long>(last.warnings),
                Mib(last.warning_bytes), static_cast<unsigned long long>(replies / rounds));
        }
        PrintEnd(server);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        return 1;
    }
}
