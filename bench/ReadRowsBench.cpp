// Reads a table of a million rows (integer, double, 40-character text, timestamp as text) from a SQLite
// data source, once straight through unixODBC and once through the server on loopback with the test
// client codec, and prints the rows per second of each, their ratio and the server's peak resident memory.
//
//   ReadRowsBench [--rows N]

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "BenchDataSource.h"
#include "DirectOdbcReader.h"

namespace {

std::uint64_t ParseRows(int argc, char** argv) {
    std::uint64_t rows = 1000000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc) {
            rows = std::strtoull(argv[++i], nullptr, 10);
        } else {
            std::fprintf(stderr, "usage: %s [--rows N]\n", argv[0]);
            std::exit(2);
        }
    }
    return rows == 0 ? 1 : rows;
}

void PrintRate(const char* name, const Tavrin::Bench::ReadSummary& summary) {
    std::printf("%-8s %10llu rows in %8.3f s: %12.0f rows/s\n", name,
                static_cast<unsigned long long>(summary.rows), summary.seconds,
                summary.seconds > 0 ? static_cast<double>(summary.rows) / summary.seconds : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::uint64_t rows = ParseRows(argc, argv);
        std::printf("generating %llu rows ...\n", static_cast<unsigned long long>(rows));
        Tavrin::Bench::BenchDataSource source(rows);
        const auto direct = Tavrin::Bench::ReadDirect(source.ConnectionString(), source.Query());
        PrintRate("direct", direct);
        if (direct.rows != rows) {
            std::fprintf(stderr, "direct read saw %llu rows\n", static_cast<unsigned long long>(direct.rows));
            return 1;
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        return 1;
    }
}
