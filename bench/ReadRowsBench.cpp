// Bulk reads: reads a whole table from a data source once straight through unixODBC and once through the
// server program on loopback with the test client codec, alternately for a few rounds so that both meet
// the same load of the machine, checks that both reads returned the same values, and prints the rows per
// second of each, their ratio (fastest rounds and median rounds) and the server's peak resident memory.
//
//   ReadRowsBench [--table rows4|mixed20] [--source sqlite|postgres] [--rows N] [--chunks N] [--rounds N]
//                 [--max-chunk-size BYTES] [--server PROGRAM] [--postgres-declare-fetch 0|1]
//
// rows4: integer, double, 40-character text, timestamp as text. mixed20: 20 columns of integers, doubles,
// short and 200-character texts and timestamps, NULL in a tenth of the cells.

#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "BenchDataSource.h"
#include "BenchReport.h"
#include "BenchTables.h"
#include "DirectOdbcReader.h"
#include "ServerReader.h"

namespace {

using namespace Tavrin::Bench;

double Rate(const ReadSummary& summary) {
    return summary.seconds > 0 ? static_cast<double>(summary.rows) / summary.seconds : 0.0;
}

void PrintRate(const char* name, const ReadSummary& summary) {
    std::printf("%-8s %10llu rows in %8.3f s: %12.0f rows/s\n", name,
                static_cast<unsigned long long>(summary.rows), summary.seconds, Rate(summary));
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options(argc, argv);
        MatchServerSqliteSettings(options.Number("--direct-sqlite-defaults", 0) != 0);
        const CompanionThread companion(options.Number("--direct-multithreaded", 0) != 0);
        const std::string table_name = options.Text("--table", "rows4");
        const std::string source_name = options.Text("--source", "sqlite");
        const std::uint64_t rows = std::max<std::uint64_t>(options.Number("--rows", 1000000), 1);
        const auto chunks =
            static_cast<std::uint32_t>(std::max<std::uint64_t>(options.Number("--chunks", 256), 1));
        const int rounds = static_cast<int>(std::max<std::uint64_t>(options.Number("--rounds", 5), 1));
        if (table_name != "rows4" && table_name != "mixed20") {
            std::fprintf(stderr,
                         "usage: %s [--table rows4|mixed20] [--source sqlite|postgres] [--rows N] "
                         "[--chunks N] [--rounds N] [--postgres-declare-fetch 0|1]\n",
                         argv[0]);
            return 2;
        }
        const BenchTable table = table_name == "rows4" ? Rows4Table(rows) : Mixed20Table(rows);

        std::unique_ptr<BenchSource> source;
        if (source_name == "postgres") {
            std::string why_not;
            source = MakePostgresBenchSource(why_not, DeclareFetchLines(options.Text("--postgres-declare-fetch", "")));
            if (source == nullptr) {
                std::fprintf(stderr, "PostgreSQL cannot run here: %s\n", why_not.c_str());
                return 1;
            }
        } else {
            source = std::make_unique<SqliteBenchSource>();
        }
        std::printf("generating %s: %llu rows in %s ...\n", table.name.c_str(),
                    static_cast<unsigned long long>(rows), source->Name().c_str());
        source->Load(table);
        std::printf("start: %s\n", LoadConditions().c_str());
        // The server's data chunk size (-MaxDataChunkSize) is its own default unless given.
        std::vector<std::string> server_arguments;
        if (const std::string chunk_size = options.Text("--max-chunk-size", ""); !chunk_size.empty()) {
            server_arguments = {"-MaxDataChunkSize", chunk_size};
        }
        BenchServer server(options.Text("--server", TAVRIN_BENCH_SERVER_PROGRAM), TAVRIN_BENCH_MESSAGES,
                           source->Directory(), source->DsnName(), server_arguments);
        BenchClient client(server);

        ReadSummary best_direct;
        ReadSummary best_server;
        std::vector<double> direct_seconds;
        std::vector<double> server_seconds;
        for (int round = 1; round <= rounds; ++round) {
            const ReadSummary direct = ReadDirect(source->ConnectionString(), table.query);
            std::printf("round %d ", round);
            PrintRate("direct", direct);
            if (direct.rows != rows) {
                std::fprintf(stderr, "the direct read saw %llu rows\n",
                             static_cast<unsigned long long>(direct.rows));
                return 1;
            }
            direct_seconds.push_back(direct.seconds);
            if (round == 1 || direct.seconds < best_direct.seconds) {
                best_direct = direct;
            }
            std::uint64_t replies = 0;
            const ReadSummary through = client.Read(table.query, chunks, replies);
            std::printf("round %d ", round);
            PrintRate("server", through);
            RequireSameValues(through, direct, table.name);
            server_seconds.push_back(through.seconds);
            if (round == 1 || through.seconds < best_server.seconds) {
                best_server = through;
            }
            if (round == 1) {
                std::printf("         %10llu replies (reads of %u chunks), %llu cells, %llu NULL\n",
                            static_cast<unsigned long long>(replies), chunks,
                            static_cast<unsigned long long>(through.cells),
                            static_cast<unsigned long long>(through.nulls));
            }
        }
        std::printf("table    %s, %s, %d alternating rounds\n", table.name.c_str(), source->Name().c_str(),
                    rounds);
        std::printf("best     ");
        PrintRate("direct", best_direct);
        std::printf("best     ");
        PrintRate("server", best_server);
        std::printf("ratio    %10.3f (server / direct, fastest rounds)\n",
                    Rate(best_server) / Rate(best_direct));
        std::printf("ratio    %10.3f (server / direct, median rounds)\n",
                    Median(direct_seconds) / Median(server_seconds));
        PrintEnd(server);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        return 1;
    }
}
