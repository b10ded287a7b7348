// Reads a table of a million rows (integer, double, 40-character text, timestamp as text) from a SQLite
// data source set up as the demo's is, once straight through unixODBC and once through the server program
// on loopback with the test client codec, and prints the rows per second of each, their ratio and the
// server's peak resident memory.
//
//   ReadRowsBench [--rows N] [--chunks N]

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "BenchDataSource.h"
#include "DirectOdbcReader.h"
#ifdef TAVRIN_BENCH_SERVER_PROGRAM
#include "ServerReader.h"
#endif

namespace {

struct Options {
    std::uint64_t rows = 1000000;
    std::uint32_t chunks = 256;
};

Options Parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc) {
            options.rows = std::strtoull(argv[++i], nullptr, 10);
        } else if (std::strcmp(argv[i], "--chunks") == 0 && i + 1 < argc) {
            options.chunks = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else {
            std::fprintf(stderr, "usage: %s [--rows N] [--chunks N]\n", argv[0]);
            std::exit(2);
        }
    }
    if (options.rows == 0) {
        options.rows = 1;
    }
    if (options.chunks == 0) {
        options.chunks = 1;
    }
    return options;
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
        const auto direct = Tavrin::Bench::ReadDirect(source.ConnectionString(), source.Query());
        PrintRate("direct", direct);
        if (direct.rows != options.rows) {
            std::fprintf(stderr, "the direct read saw %llu rows\n",
                         static_cast<unsigned long long>(direct.rows));
            return 1;
        }
#ifdef TAVRIN_BENCH_SERVER_PROGRAM
        const auto server = Tavrin::Bench::ReadThroughServer(
            TAVRIN_BENCH_SERVER_PROGRAM, TAVRIN_BENCH_MESSAGES, source.Directory(), source.DsnName(),
            source.Query(), options.chunks);
        PrintRate("server", server.summary);
        std::printf("replies  %10llu (reads of %u chunks)\n", static_cast<unsigned long long>(server.replies),
                    options.chunks);
        std::printf("ratio    %10.3f (server / direct)\n", Rate(server.summary) / Rate(direct));
        std::printf("server peak resident memory: %.1f MiB\n",
                    static_cast<double>(server.peak_resident_bytes) / (1024.0 * 1024.0));
        if (!server.summary.SameRowsAs(direct)) {
            std::fprintf(stderr, "the server's rows differ from the direct read's\n");
            return 1;
        }
#else
        std::printf("the server program is not part of this build; only the direct read ran\n");
#endif
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        return 1;
    }
}
