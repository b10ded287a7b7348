// Large values through cellmarks, from a SQLite data source: reads the same values straight through
// unixODBC and through the server program on loopback, alternately for a few rounds, checks that both
// reads returned the same bytes, and prints the times and ratios of the fastest rounds.
//
// Bulk: count values of bulk-mib MiB each (text of hex digits, then random bytes), in MB/s against a direct
// SQLGetData loop in 64 KiB pieces. Sizes: one value of each size, text and binary, in seconds against the
// fastest direct read (pieces of 64 KiB, or one SQLGetData into a buffer of the whole length).
//
// Written: one blob of written-mb MB (300 by default; 0 leaves it out) pushed through the server under its
// default bounds in pieces of 64 MiB as data at execution, then read back through the server and directly:
// both must give the bytes sent. Prints the seconds of the write, the execution and the reads, and the
// server's peak resident memory.
//
//   LargeValueBench [--count N] [--bulk-mib N] [--bulk-text 0|1] [--bulk-blob 0|1] [--sizes 1,2,4,10]
//                   [--rounds N] [--written-mb N]

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchDataSource.h"
#include "BenchReport.h"
#include "BenchTables.h"
#include "BenchWire.h"
#include "ClientCodec/ParameterBlock.h"
#include "DirectOdbcReader.h"
#include "Protocol/RKPCreate.h"
#include "Protocol/RKPError.h"
#include "Protocol/RKPExecute.h"
#include "Protocol/RKPPrepareSQL.h"
#include "Protocol/RKPWriteData.h"
#include "ServerReader.h"

namespace {

using namespace Tavrin::Bench;

// A double, so that dividing a byte count by it keeps the fraction: 1572864 bytes give 1.5.
constexpr double kMiB = 1024.0 * 1024.0;

// Runs the text values and then the random bytes, each from a table of its own loaded just before
// its rounds. Every round reads the table directly and then through the server, so a change in the
// machine's load during the run touches both sides and not only one.
void Bulk(SqliteBenchSource& source, BenchClient& client, std::uint64_t count, std::uint64_t mib, int rounds,
          bool texts, bool blobs) {
    for (const bool binary : {false, true}) {
        // Each kind has its own switch, so either can be left out, or both, in which case nothing
        // is loaded.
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
            // Compared before the times of the round are stored, with the direct read as the
            // reference.
            RequireSameValues(through, direct, name);
            // The same table is read in every round, so the total of the last one also serves the
            // summary after the loop.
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
        // The ratio divides direct time by server time, which makes it the server's speed as a
        // share of the direct speed. With 2.0 s direct and 2.5 s through the server it is 0.8, and
        // above 1 the server was faster.
        std::printf("bulk %-5s best: direct %8.1f MB/s, server %8.1f MB/s, ratio %.3f best, %.3f median\n",
                    binary ? "blob" : "text", static_cast<double>(bytes) / kMiB / Best(direct_seconds),
                    static_cast<double>(bytes) / kMiB / Best(server_seconds),
                    Best(direct_seconds) / Best(server_seconds),
                    Median(direct_seconds) / Median(server_seconds));
    }
}

// Loads one value of each size and times three reads of it per round. The two direct ways are kept
// apart because either can be the faster one, and the server is measured against the better.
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
                // The two direct reads are compared with each other first, so a difference between
                // them is reported under its own name and not put down to the server.
                RequireSameValues(whole, pieces, name + " (the direct reads)");
                RequireSameValues(through, pieces, name);
                pieces_seconds.push_back(pieces.seconds);
                whole_seconds.push_back(whole.seconds);
                server_seconds.push_back(through.seconds);
            }
            // Takes the best round of each way and then the smaller of the two. The ratio here is
            // server time over direct time, the other way round from Bulk: 2.5 s against 2.0 s
            // gives 1.25, and lower is better.
            const double fastest_direct = std::min(Best(pieces_seconds), Best(whole_seconds));
            std::printf("%-5s %8llu %12.3f s %12.3f s %10.3f s %8.2f (server / fastest direct, time)\n",
                        binary ? "blob" : "text", static_cast<unsigned long long>(mib), Best(pieces_seconds),
                        Best(whole_seconds), Best(server_seconds), Best(server_seconds) / fastest_direct);
        }
    }
}

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sends one request and throws unless it is answered without an error.
void Answered(Tavrin::Protocol::Client::ClientConnection& client,
              std::unique_ptr<Tavrin::Protocol::RequestDispatchable> request, const std::string& what) {
    const std::unique_ptr<Tavrin::Protocol::BKPMessage> reply = client.Exchange(One(std::move(request)));
    const std::uint32_t type = OnlyType(reply);
    // Three cases count as failure: no reply, a reply for which OnlyType gives 0, and an error
    // response. Any other type passes, whatever the request was.
    if (reply == nullptr || type == 0 || type == Tavrin::Protocol::kResponseError) {
        std::string texts;
        // The cast below is unchecked, so it may be made only once the type is known to be an
        // error. The pointer leads into the reply, which has to stay alive while the texts are
        // read.
        if (reply != nullptr && type == Tavrin::Protocol::kResponseError) {
            const auto* error = static_cast<const Tavrin::Protocol::RKPError*>(
                Tavrin::Protocol::Client::ClientConnection::Responses(*reply)[0]);
            for (const auto& text : error->GetDiagnostics()) {
                // Each diagnostic gets a space in front, so the texts can follow the colon of the
                // message directly.
                texts.append(1, ' ').append(text.GetAsUTF8());
            }
        }
        throw std::runtime_error(what + " failed:" + (texts.empty() ? std::string(" no answer") : texts));
    }
}

void Written(SqliteBenchSource& source, const BenchServer& server, BenchClient& reader, std::uint64_t mb) {
    using Tavrin::Protocol::Client::ClientConnection;
    using Tavrin::Protocol::Client::ParameterBlock;
    namespace Protocol = Tavrin::Protocol;
    // 67108864 bytes. The default of 300 MB is 300000000 bytes, so it goes out as four full pieces
    // and a fifth of 31564544.
    constexpr std::size_t kPiece = std::size_t{64} << 20;
    std::string value(mb * 1000 * 1000, '\0');
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Gives bytes from 1 to 251 in a pattern that repeats every 251 bytes: index 0 gives 1,
        // index 1 gives 14, index 20 gives 10. The piece size is no multiple of 251, so pieces
        // start at different points of the pattern, the first with 1 and the second with 226, and
        // swapped pieces would show in the comparison.
        value[i] = static_cast<char>(i * 13 % 251 + 1);
    }
    ClientConnection client("127.0.0.1", server.Port(), 600);
    // Each step yields 0 when the one before it failed: no connection gives no login, and no login
    // sends no create. One check of the statement handle therefore covers all three.
    const std::uint32_t connection = client.IsConnected() ? LogIn(client) : 0;
    auto create = std::make_unique<Protocol::RKPCreate>();
    create->SetHandle(connection);
    create->SetHandleType(Protocol::kHandleTypeStatement);
    const std::uint32_t statement = connection != 0 ? HandleOf(client.Exchange(One(std::move(create)))) : 0;
    if (statement == 0) {
        throw std::runtime_error("the writing client could not log in");
    }
    // The three helpers work on the one statement made above, so their order is the order of the
    // protocol. The SQL text doubles as the name of the step if the request fails.
    const auto prepare = [&](const std::string& sql) {
        auto request = std::make_unique<Protocol::RKPPrepareSQL>();
        request->SetHandle(statement);
        request->SetStatementText(Tavrin::Support::tavrin_wstring(sql));
        Answered(client, std::move(request), sql);
    };
    const auto execute = [&](const std::string& what) {
        auto request = std::make_unique<Protocol::RKPExecute>();
        request->SetHandle(statement);
        Answered(client, std::move(request), what);
    };
    const auto write = [&](bool keep, Protocol::UInt32List triples, const ParameterBlock& block,
                           const std::string& what) {
        auto request = std::make_unique<Protocol::RKPWriteData>();
        request->SetHandle(statement);
        request->SetWriteType(Protocol::kWriteParameterData);
        request->SetFlag(keep);
        request->SetDataDescriptors(std::move(triples));
        request->SetDataBuffer(client.Codec().WriteBlock(block.GetBytes()));
        Answered(client, std::move(request), what);
    };
    prepare("CREATE TABLE bench_written (b BLOB)");
    execute("the table's creation");
    prepare("INSERT INTO bench_written VALUES (?)");
    // Says that one set of parameters follows. It is sent after the INSERT is prepared and before
    // the parameter is announced.
    auto count = std::make_unique<Protocol::RKPWriteData>();
    count->SetHandle(statement);
    count->SetWriteType(Protocol::kWriteValue);
    count->SetDataBuffer(client.Codec().WriteBlock(ParameterBlock().U32(1).GetBytes()));
    Answered(client, std::move(count), "the parameter set count");
    // Announces that set 1, parameter 1 gets its value by pushing, so no data goes with it and the
    // block is empty. This is the only parameter write here with the keep flag set.
    write(true, {1, 1, 7}, ParameterBlock(), "the announcement of the pushed value");
    const auto start = std::chrono::steady_clock::now();
    // The timing covers cutting the pieces, sending them and waiting for each answer, as write
    // returns only after the reply.
    for (std::size_t at = 0; at < value.size(); at += kPiece) {
        ParameterBlock block;
        if (at == 0) {
            // Only the first piece carries the length of the whole value, ahead of its own bytes.
            // It travels as a 32-bit number, so the value has to stay below 4 GiB.
            block.U32(static_cast<std::uint32_t>(value.size()));
        }
        // substr stops at the end of the string, so the last piece comes out shorter without a
        // separate case.
        block.Sized(value.substr(at, kPiece));
        // The third number tells the first piece, 5, from the later ones, 6. A value of one piece
        // sends only the 5.
        write(false, {1, 1, at == 0 ? 5u : 6u}, block, "a piece at " + std::to_string(at));
    }
    const double written = Since(start);
    const auto executed_at = std::chrono::steady_clock::now();
    execute("the insert");
    const double executed = Since(executed_at);
    // Describes the one row as it was sent, built from memory, so both reads are held against the
    // original bytes and not merely against each other.
    ReadSummary sent;
    sent.rows = 1;
    sent.AddBytes(value.data(), value.size());
    sent.EndCell(value.size());
    // Gives up the large buffer before the reads, which bring the same amount back. It has to come
    // after the summary has taken the bytes, and from here on only mb still tells the size.
    value = std::string();
    std::uint64_t replies = 0;
    const ReadSummary through = reader.Read("SELECT b FROM bench_written", 256, replies);
    RequireSameValues(through, sent, "the written blob read through the server");
    const ReadSummary direct =
        ReadDirect(source.ConnectionString(), "SELECT b FROM bench_written", LongValueRead::kWhole);
    RequireSameValues(direct, sent, "the written blob read directly");
    // The peak belongs to the server process that also served the earlier reads of this run, so it
    // is the highest over all of them. Running with --bulk-text 0, --bulk-blob 0 and --sizes 0
    // leaves the write and its read-back.
    std::printf(
        "written %llu MB in pieces of 64 MiB under the default bounds: pushed in %.2f s, executed in %.2f "
        "s, read back through the server in %.2f s and directly in %.2f s, byte-equal; server peak "
        "resident %.1f MiB\n",
        static_cast<unsigned long long>(mb), written, executed, through.seconds, direct.seconds,
        static_cast<double>(server.PeakResident()) / kMiB);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options(argc, argv);
        MatchServerSqliteSettings(options.Number("--direct-sqlite-defaults", 0) != 0);
        const CompanionThread companion(options.Number("--direct-multithreaded", 0) != 0);
        // Count, size and rounds are raised to at least 1, so the loops run and there is a time to
        // take the best and the median of.
        const std::uint64_t count = std::max<std::uint64_t>(options.Number("--count", 100), 1);
        const std::uint64_t bulk_mib = std::max<std::uint64_t>(options.Number("--bulk-mib", 1), 1);
        const std::vector<std::uint64_t> sizes = options.Numbers("--sizes", {1, 2, 4, 10});
        const int rounds = static_cast<int>(std::max<std::uint64_t>(options.Number("--rounds", 3), 1));
        SqliteBenchSource source;
        std::printf("start: %s\n", LoadConditions().c_str());
        // Gets the directory and name of the same data source that the direct reads use. Being
        // declared after the source and before the client, it is destroyed after the client and
        // before the source.
        BenchServer server(options.Text("--server", TAVRIN_BENCH_SERVER_PROGRAM), TAVRIN_BENCH_MESSAGES,
                           source.Directory(), source.DsnName());
        BenchClient client(server);
        if (count > 0 && bulk_mib > 0) {
            Bulk(source, client, count, bulk_mib, rounds, options.Number("--bulk-text", 1) != 0,
                 options.Number("--bulk-blob", 1) != 0);
        }
        // An empty list or a first size of 0 leaves this part out, so --sizes 0 skips it.
        if (!sizes.empty() && sizes.front() > 0) {
            Sizes(source, client, sizes, rounds);
        }
        if (const std::uint64_t written_mb = options.Number("--written-mb", 300); written_mb > 0) {
            Written(source, server, client, written_mb);
        }
        PrintEnd(server);
        return 0;
    } catch (const std::exception& error) {
        // Whatever any step throws ends up here, so a failed comparison or request stops the parts
        // that remain and the exit code is 1.
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        return 1;
    }
}
