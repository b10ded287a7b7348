// Reads a table of a million rows (integer, double, 40-character text, timestamp as text) from a SQLite
// data source set up as the demo's is, once straight through unixODBC and once through the server program
// on loopback with the test client codec, and prints the rows per second of each, their ratio and the
// server's peak resident memory.
//
// The two reads alternate for a few rounds, so that both meet the same load of the machine; the fastest
// round of each counts.
//
//   ReadRowsBench [--rows N] [--chunks N] [--rounds N]

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "BenchDataSource.h"
#include "DirectOdbcReader.h"
#ifdef TAVRIN_BENCH_SERVER_PROGRAM
#include "ServerReader.h"
#endif

namespace {

struct Options {
    std::uint64_t rows = 1000000;
    std::uint32_t chunks = 256;
    int rounds = 3;
};

Options Parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc) {
            options.rows = std::strtoull(argv[++i], nullptr, 10);
        } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            options.rounds = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--chunks") == 0 && i + 1 < argc) {
            options.chunks = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else {
            std::fprintf(stderr, "usage: %s [--rows N] [--chunks N] [--rounds N]\n", argv[0]);
            std::exit(2);
        }
    }
    if (options.rows == 0) {
        options.rows = 1;
    }
    if (options.rounds < 1) {
        options.rounds = 1;
    }
    if (options.chunks == 0) {
        options.chunks = 1;
    }
    return options;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

double Rate(const Tavrin::Bench::ReadSummary& summary) {
    return summary.seconds > 0 ? static_cast<double>(summary.rows) / summary.seconds : 0.0;
}

void PrintRate(const char* name, const Tavrin::Bench::ReadSummary& summary) {
    std::printf("%-8s %10llu rows in %8.3f s: %12.0f rows/s\n", name,
                static_cast<unsigned long long>(summary.rows), summary.seconds, Rate(summary));
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options = Parse(argc, argv);
        std::printf("generating %llu rows ...\n", static_cast<unsigned long long>(options.rows));
        Tavrin::Bench::BenchDataSource source(options.rows);
#ifdef TAVRIN_BENCH_SERVER_PROGRAM
        Tavrin::Bench::BenchServer server(TAVRIN_BENCH_SERVER_PROGRAM, TAVRIN_BENCH_MESSAGES,
                                          source.Directory(), source.DsnName());
#endif
        Tavrin::Bench::ReadSummary best_direct;
        Tavrin::Bench::ReadSummary best_server;
        std::vector<double> direct_seconds;
        std::vector<double> server_seconds;
        for (int round = 1; round <= options.rounds; ++round) {
            const auto direct = Tavrin::Bench::ReadDirect(source.ConnectionString(), source.Query());
            std::printf("round %d ", round);
            PrintRate("direct", direct);
            if (direct.rows != options.rows) {
                std::fprintf(stderr, "the direct read saw %llu rows\n",
                             static_cast<unsigned long long>(direct.rows));
                return 1;
            }
            direct_seconds.push_back(direct.seconds);
            if (round == 1 || direct.seconds < best_direct.seconds) {
                best_direct = direct;
            }
#ifdef TAVRIN_BENCH_SERVER_PROGRAM
            std::uint64_t replies = 0;
            const auto through = server.Read(source.Query(), options.chunks, replies);
            std::printf("round %d ", round);
            PrintRate("server", through);
            if (!through.SameRowsAs(direct)) {
                std::fprintf(stderr, "the server's rows differ from the direct read's\n");
                return 1;
            }
            server_seconds.push_back(through.seconds);
            if (round == 1 || through.seconds < best_server.seconds) {
                best_server = through;
            }
            if (round == 1) {
                std::printf("         %10llu replies (reads of %u chunks)\n",
                            static_cast<unsigned long long>(replies), options.chunks);
            }
#endif
        }
        std::printf("best     ");
        PrintRate("direct", best_direct);
#ifdef TAVRIN_BENCH_SERVER_PROGRAM
        std::printf("best     ");
        PrintRate("server", best_server);
        std::printf("ratio    %10.3f (server / direct, fastest rounds)\n",
                    Rate(best_server) / Rate(best_direct));
        std::printf("ratio    %10.3f (server / direct, median rounds)\n",
                    Median(direct_seconds) / Median(server_seconds));
        std::printf("server peak resident memory: %.1f MiB\n",
                    static_cast<double>(server.PeakResident()) / (1024.0 * 1024.0));
#else
        std::printf("the server program is not part of this build; only the direct read ran\n");
#endif
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        return 1;
    }
}
