// Small queries: one row by its primary key from a SQLite data source, the statement prepared once and
// then executed and read many times, straight through unixODBC and through the server program on loopback
// (execute and read in one message), in alternating blocks; prints the 50th and 99th percentile of the
// time per query of each and what the server adds at the 50th percentile. A third series times a bare
// request and reply of about the same sizes over loopback TCP to a process that answers at once: the part
// of what the server adds that any server on this machine's loopback pays. That round trip is timed three
// ways: with the echo where the system puts it, on the client's processor, and on another processor (on a
// virtual machine whose idle processors halt, waking a thread on another processor can cost far more than
// the round trip on one). --pin-processor N runs the benchmark and the server it starts on processor N
// only, which times what the server adds without any wake-up across processors.
//
//   SmallQueryBench [--queries N] [--blocks N] [--rows N] [--pin-processor N]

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
#include "LoopbackRoundTrip.h"
#include "ServerReader.h"

int main(int argc, char** argv) {
    using namespace Tavrin::Bench;
    try {
        const Options options(argc, argv);
        MatchServerSqliteSettings(options.Number("--direct-sqlite-defaults", 0) != 0);
        const CompanionThread companion(options.Number("--direct-multithreaded", 0) != 0);
        const std::uint64_t queries = std::max<std::uint64_t>(options.Number("--queries", 20000), 1);
        const std::uint64_t blocks = std::max<std::uint64_t>(options.Number("--blocks", 10), 1);
        const std::uint64_t rows = std::max<std::uint64_t>(options.Number("--rows", 100000), 1);
        const std::uint64_t pin = options.Number("--pin-processor", ~std::uint64_t{0});
        if (pin != ~std::uint64_t{0}) {
            if (!PinToProcessor(static_cast<int>(pin))) {
                std::fprintf(stderr, "cannot run on processor %llu\n", static_cast<unsigned long long>(pin));
                return 1;
            }
            std::printf("benchmark and server on processor %llu only\n", static_cast<unsigned long long>(pin));
        }
        const BenchTable table = KeyedTable(rows);
        SqliteBenchSource source;
        source.Load(table);
        std::printf("start: %s\n", LoadConditions().c_str());
        BenchServer server(options.Text("--server", TAVRIN_BENCH_SERVER_PROGRAM), TAVRIN_BENCH_MESSAGES,
                           source.Directory(), source.DsnName());
        BenchClient client(server);
        // About the sizes of the small query's request and reply.
        LoopbackEcho echo(64, 576);
        const int client_processor = CurrentProcessor();
        const int other_processor = OtherProcessor(client_processor);
        LoopbackEcho echo_same(64, 576, client_processor);
        std::unique_ptr<LoopbackEcho> echo_across;
        if (other_processor >= 0) {
            echo_across = std::make_unique<LoopbackEcho>(64, 576, other_processor);
        }
        client.Prepare(table.query);
        DirectRepeatedQuery direct(source.ConnectionString(), table.query);
        const ReadSummary reference = direct.Run();
        if (reference.rows != 1) {
            std::fprintf(stderr, "the direct read found %llu rows\n",
                         static_cast<unsigned long long>(reference.rows));
            return 1;
        }
        std::vector<double> direct_us;
        std::vector<double> server_us;
        std::vector<double> loopback_us;
        std::vector<double> same_us;
        std::vector<double> across_us;
        const std::uint64_t per_block = (queries + blocks - 1) / blocks;
        for (std::uint64_t block = 0; block < blocks; ++block) {
            for (std::uint64_t i = 0; i < per_block; ++i) {
                direct_us.push_back(direct.Run().seconds * 1e6);
            }
            for (std::uint64_t i = 0; i < per_block; ++i) {
                const ReadSummary row = client.RunPrepared();
                RequireSameValues(row, reference, table.name);
                server_us.push_back(row.seconds * 1e6);
            }
            for (std::uint64_t i = 0; i < per_block; ++i) {
                loopback_us.push_back(echo.RoundTrip() * 1e6);
            }
            const PinnedThread pinned(client_processor);
            for (std::uint64_t i = 0; i < per_block; ++i) {
                same_us.push_back(echo_same.RoundTrip() * 1e6);
            }
            for (std::uint64_t i = 0; echo_across && i < per_block; ++i) {
                across_us.push_back(echo_across->RoundTrip() * 1e6);
            }
        }
        const double direct_p50 = Percentile(direct_us, 0.5);
        const double server_p50 = Percentile(server_us, 0.5);
        std::printf("%llu queries each, in %llu alternating blocks\n",
                    static_cast<unsigned long long>(direct_us.size()),
                    static_cast<unsigned long long>(blocks));
        std::printf("direct  p50 %8.1f us   p99 %8.1f us\n", direct_p50, Percentile(direct_us, 0.99));
        std::printf("server  p50 %8.1f us   p99 %8.1f us\n", server_p50, Percentile(server_us, 0.99));
        std::printf("server adds %.1f us at p50 (%.1f us at p99)\n", server_p50 - direct_p50,
                    Percentile(server_us, 0.99) - Percentile(direct_us, 0.99));
        std::printf("loopback round trip alone (64-byte request, 576-byte reply, answered at once): "
                    "p50 %.1f us   p99 %.1f us\n",
                    Percentile(loopback_us, 0.5), Percentile(loopback_us, 0.99));
        std::printf("  the same with both ends on processor %d: p50 %.1f us   p99 %.1f us\n", client_processor,
                    Percentile(same_us, 0.5), Percentile(same_us, 0.99));
        if (!across_us.empty()) {
            std::printf("  the same with the echo on processor %d, the client on %d: p50 %.1f us   p99 %.1f us\n",
                        other_processor, client_processor, Percentile(across_us, 0.5), Percentile(across_us, 0.99));
        }
        PrintEnd(server);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        return 1;
    }
}
