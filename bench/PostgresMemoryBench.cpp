// The server's memory on PostgreSQL's driver: one client reads a long result (generate_series) and then
// one large text value, with the server's RSS peak over its figure before each read; beside the large
// value a second client runs SELECT 1 every quarter second, and the slowest of those answers is printed.
// Fails (exit 1) when the result's peak passes --result-bound-mib over the figure before it, the value's
// peak passes twice the value and --value-slack-mib, or a bystander's answer takes over --bystander-ms.
//
// First, the driver's share: the same long result read by one client beside the bystander, which must be
// read whole within the client's share of the driver's memory ("MaxDriverBytesPerClient", the server's
// default unless --driver-share-mib sets it, with the server's "MaxDriverBytes" at twice that at least) or
// refused with "BvnDriverMemoryTooLarge" naming the share; fails when the server's resident memory passes
// the share and 64 MiB over its figure at idle, when a bystander's answer takes over --bystander-ms or is
// an error, or when the client cannot run a query afterwards. --case share runs this case
// alone, --case blocks the two others alone (their bounds are for a data source that names
// UseDeclareFetch=1: --postgres-declare-fetch 1).
//
// Cases of their own, run only when named, each printing the server's RSS over its idle figure beside what
// was served or refused (the margin over a bound is 64 MiB):
//   --case values    a 100 MB bytea and a 200 MB text read whole, in turn, by one client and then by a fresh
//                    one in the other order (served at the defaults);
//   --case notify    a client LISTENs while another sends --batches batches of 5,000 notifications of some
//                    8 KB, the first running SELECT 1 after each (the listener is told when its connection
//                    holds past its share, and the RSS stays within the server's bound and the margin);
//   --case idle      --listeners (3) clients LISTEN and stay idle while another sends --notifications
//                    (100,000) notifications of some 8 KB, then each runs SELECT 1 at once (each is told, the
//                    RSS stays within the server's bound and the margin, or the listeners' shares and theirs;
//                    a bystander's SELECT 1 is never refused);
//   --case rows      rows of 2 KB in growing numbers (RSS within the share and the margin);
//   --case readers   eight clients (--readers) read --reader-rows (75,000, plus --reader-step for each
//                    further reader) rows of --reader-bytes (1,000) bytes at once, some 300 MiB each in the
//                    driver, beside a ninth's SELECT 1 (the largest past the server's bound are refused, the
//                    rest served, the ninth never); the RSS is printed --after-s (20) s after they left;
//   --case stayers   --stayers (3) clients in turn execute SELECT repeat('x', 300000000), are refused, and
//                    stay logged in with the statement destroyed (the RSS after each and at the end stays
//                    within the server's bound and the margin; the peak during a refusal is printed).
// --driver-server-mib sets "MaxDriverBytes" (else twice the share, at least the default).
//
//   PostgresMemoryBench [--rows N] [--value-mib N] [--result-bound-mib N] [--value-slack-mib N]
//                       [--bystander-ms N] [--driver-share-mib N] [--driver-server-mib N]
//                       [--case all|share|blocks|values|notify|idle|rows|readers|stayers] [--batches N]
//                       [--listeners N] [--notifications N] [--readers N] [--reader-rows N]
//                       [--reader-step N] [--reader-bytes N] [--after-s N] [--stayers N]
//                       [--postgres-declare-fetch 0|1] [--server PATH]
//                       [--server-processor N] [--client-processor N]
//
// --postgres-declare-fetch 0 or 1 names UseDeclareFetch in the data source (1: the driver reads through a
// cursor in blocks); without it the data source names nothing and the driver reads each whole result at
// execution, as with 0. --server-processor runs the server on that processor only, --client-processor the
// benchmark's clients (PostgreSQL runs where the system puts it).

#include <algorithm>
#include <atomic>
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
#include "LoopbackRoundTrip.h"
#include "ServerReader.h"
#include "Support/ResourceBounds.h"

namespace {

using namespace Tavrin::Bench;

// The server's default share of the driver's memory for one client ("MaxDriverBytesPerClient").
constexpr std::uint64_t kDefaultDriverShareMiB =
    Tavrin::Support::Describe(Tavrin::Support::Resource::kDriverBytes).defaults.client >> 20;
// And its default bound for the whole server ("MaxDriverBytes").
constexpr std::uint64_t kDefaultDriverServerMiB =
    Tavrin::Support::Describe(Tavrin::Support::Resource::kDriverBytes).defaults.server >> 20;

/// Runs SELECT 1 on its own client every quarter second until stopped; the slowest answer, in seconds.
class Bystander {
public:
    explicit Bystander(const BenchServer& server)
        : client_(server), thread_([this] {
              while (!stop_.load()) {
                  std::uint64_t replies = 0;
                  const auto started = std::chrono::steady_clock::now();
                  try {
                      (void)client_.Read("SELECT 1 AS one", 1, replies);
                  } catch (const std::exception&) {
                      ++failures_;
                  }
                  const double seconds =
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                  slowest_ = std::max(slowest_.load(), seconds);
                  ++queries_;
                  std::this_thread::sleep_for(std::chrono::milliseconds(250));
              }
          }) {}
    ~Bystander() { Stop(); }
    double Stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        return slowest_.load();
    }
    std::uint64_t Queries() const { return queries_.load(); }
    /// The queries answered with an error.
    std::uint64_t Failures() const { return failures_.load(); }

private:
    BenchClient client_;
    std::atomic<bool> stop_{false};
    std::atomic<double> slowest_{0};
    std::atomic<std::uint64_t> queries_{0};
    std::atomic<std::uint64_t> failures_{0};
    std::thread thread_;
};

// The first line of an error's text, cut to 160 characters.
std::string Brief(const std::string& text) {
    const std::string line = text.substr(0, text.find('\n'));
    return line.size() > 160 ? line.substr(0, 160) + "..." : line;
}

// Reads the query, printing what was served or refused and the RSS peak over idle; true when served.
bool ReadAndReport(BenchClient& client, const BenchServer& server, const std::string& label,
                   const std::string& query, double idle, double& peak_over_idle) {
    PeakSampler sampler(server);
    std::uint64_t replies = 0;
    std::string refusal;
    ReadSummary read;
    try {
        read = client.Read(query, 16, replies);
    } catch (const std::exception& error) {
        refusal = error.what();
    }
    const double peak = Mib(sampler.Stop()) - idle;
    peak_over_idle = std::max(peak_over_idle, peak);
    std::printf("  %s: %s in %.1f s; RSS peak +%.1f MiB over idle, +%.1f after\n", label.c_str(),
                refusal.empty() ? (std::to_string(read.rows) + " rows, " + std::to_string(read.value_bytes) +
                                   " value bytes")
                                      .c_str()
                                : ("refused: " + Brief(refusal)).c_str(),
                read.seconds, peak, Mib(server.Resident()) - idle);
    return refusal.empty();
}

// A 100 MB bytea and a 200 MB text, each read whole, after each other and on a fresh connection.
bool RunValues(const BenchServer& server) {
    const std::string bytea = "SELECT repeat('x', 100000000)::bytea AS v";
    const std::string text = "SELECT repeat('y', 200000000) AS v";
    const double idle = Mib(server.Resident());
    double peak = 0;
    bool served = true;
    {
        BenchClient first(server);
        served = ReadAndReport(first, server, "100 MB bytea, fresh", bytea, idle, peak) && served;
        served = ReadAndReport(first, server, "200 MB text after it", text, idle, peak) && served;
        served = ReadAndReport(first, server, "100 MB bytea again", bytea, idle, peak) && served;
    }
    {
        BenchClient second(server);
        served = ReadAndReport(second, server, "200 MB text, fresh", text, idle, peak) && served;
        served = ReadAndReport(second, server, "100 MB bytea after it", bytea, idle, peak) && served;
        served = ReadAndReport(second, server, "200 MB text again", text, idle, peak) && served;
    }
    std::printf("values: %s; RSS peak +%.1f MiB over idle %.1f MiB\n",
                served ? "all served" : "NOT all served", peak, idle);
    return served;
}

// Notifications sent in batches to a listening client, which runs SELECT 1 after each.
bool RunNotify(const BenchServer& server, std::uint64_t batches, double bound) {
    const double idle = Mib(server.Resident());
    BenchClient listener(server);
    BenchClient sender(server);
    std::uint64_t replies = 0;
    const BenchClient::Results listening = listener.ReadEveryResult("LISTEN hpg; SELECT 1 AS one", 1);
    if (!listening.error.empty()) {
        std::printf("  LISTEN failed: %s\n", Brief(listening.error).c_str());
        return false;
    }
    PeakSampler sampler(server);
    std::string told;
    std::uint64_t batch = 0;
    for (; batch < batches && told.empty(); ++batch) {
        (void)sender.Read(
            "SELECT count(*) AS sent FROM (SELECT pg_notify('hpg', repeat('n', 8000 - 12) || g) "
            "FROM generate_series(1, 5000) g) s",
            16, replies);
        try {
            (void)listener.Read("SELECT 1 AS one", 1, replies);
        } catch (const std::exception& error) {
            told = error.what();
        }
        std::printf("  batch %llu: RSS +%.1f MiB over idle\n", static_cast<unsigned long long>(batch + 1),
                    Mib(server.Resident()) - idle);
    }
    const double peak = Mib(sampler.Stop()) - idle;
    std::printf(
        "notify: %llu batches, listener %s; RSS peak +%.1f MiB over idle %.1f MiB (bound %.0f), +%.1f "
        "after\n",
        static_cast<unsigned long long>(batch), told.empty() ? "served every SELECT 1" : "told", peak, idle,
        bound, Mib(server.Resident()) - idle);
    if (!told.empty()) {
        std::printf("  %s\n", Brief(told).c_str());
    }
    return peak <= bound && !told.empty();
}

// Rows of 2 KB in growing numbers.
bool RunRows(const BenchServer& server, double bound) {
    BenchClient client(server);
    const double idle = Mib(server.Resident());
    double peak = 0;
    for (const std::uint64_t rows : {50000, 100000, 150000, 200000, 250000, 300000, 400000}) {
        (void)ReadAndReport(
            client, server, std::to_string(rows) + " rows of 2 KB",
            "SELECT g, repeat('y', 2000) AS v FROM generate_series(1, " + std::to_string(rows) + ") g", idle,
            peak);
    }
    std::printf("rows: RSS peak +%.1f MiB over idle %.1f MiB (bound %.0f)\n", peak, idle, bound);
    return peak <= bound;
}

// Listeners idle while notifications pile up, then one call each at once, beside a bystander's SELECT 1.
bool RunIdleListeners(const BenchServer& server, std::uint64_t count, std::uint64_t notifications,
                      double bound) {
    const double idle = Mib(server.Resident());
    std::vector<std::unique_ptr<BenchClient>> listeners;
    for (std::uint64_t i = 0; i < count; ++i) {
        listeners.push_back(std::make_unique<BenchClient>(server));
        const BenchClient::Results listening =
            listeners.back()->ReadEveryResult("LISTEN idle; SELECT 1 AS one", 1);
        if (!listening.error.empty()) {
            std::printf("  LISTEN failed: %s\n", Brief(listening.error).c_str());
            return false;
        }
    }
    BenchClient sender(server);
    std::uint64_t replies = 0;
    for (std::uint64_t sent = 0; sent < notifications; sent += 5000) {
        (void)sender.Read(
            "SELECT count(*) AS sent FROM (SELECT pg_notify('idle', repeat('n', 8000 - 12) || g) "
            "FROM generate_series(" +
                std::to_string(sent + 1) + ", " + std::to_string(sent + 5000) + ") g) s",
            16, replies);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Bystander bystander(server);
    PeakSampler sampler(server);
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::string> outcomes(listeners.size());
    std::vector<std::thread> calls;
    for (std::size_t i = 0; i < listeners.size(); ++i) {
        calls.emplace_back([&, i] {
            std::uint64_t own_replies = 0;
            try {
                (void)listeners[i]->Read("SELECT 1 AS one", 1, own_replies);
                outcomes[i] = "served";
            } catch (const std::exception& error) {
                outcomes[i] = "told: " + Brief(error.what());
            }
        });
    }
    for (std::thread& call : calls) {
        call.join();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double peak = Mib(sampler.Stop()) - idle;
    bystander.Stop();
    std::size_t told = 0;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        told += outcomes[i].starts_with("told") ? 1 : 0;
        std::printf("  listener %zu: %s\n", i + 1, outcomes[i].c_str());
    }
    std::printf(
        "idle: %zu of %zu listeners told after %llu notifications, in %.1f s; RSS peak +%.1f MiB over idle "
        "%.1f "
        "MiB (bound %.0f), +%.1f after; bystander: %llu SELECT 1, %llu refused\n",
        told, listeners.size(), static_cast<unsigned long long>(notifications), seconds, peak, idle, bound,
        Mib(server.Resident()) - idle, static_cast<unsigned long long>(bystander.Queries()),
        static_cast<unsigned long long>(bystander.Failures()));
    return peak <= bound && bystander.Failures() == 0;
}

// Eight readers at once beside a ninth client's SELECT 1.
bool RunReaders(const BenchServer& server, std::uint64_t count, std::uint64_t rows, std::uint64_t step,
                std::uint64_t bytes, std::uint64_t after_seconds, double bound) {
    const double idle = Mib(server.Resident());
    std::vector<std::unique_ptr<BenchClient>> clients;
    for (std::uint64_t i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<BenchClient>(server));
    }
    Bystander bystander(server);
    PeakSampler sampler(server);
    std::vector<std::string> outcomes(clients.size());
    std::vector<std::thread> readers;
    const auto started = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < clients.size(); ++i) {
        readers.emplace_back([&, i] {
            std::uint64_t replies = 0;
            try {
                const ReadSummary read = clients[i]->Read("SELECT g, repeat('z', " + std::to_string(bytes) +
                                                              ") AS v FROM generate_series(1, " +
                                                              std::to_string(rows + step * i) + ") g",
                                                          16, replies);
                outcomes[i] = "served " + std::to_string(read.rows) + " rows";
            } catch (const std::exception& error) {
                outcomes[i] = "refused: " + Brief(error.what());
            }
        });
    }
    for (std::thread& reader : readers) {
        reader.join();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double peak = Mib(sampler.Stop()) - idle;
    bystander.Stop();
    std::size_t served = 0;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        served += outcomes[i].starts_with("served") ? 1 : 0;
        std::printf("  reader %zu: %s\n", i + 1, outcomes[i].c_str());
    }
    std::printf(
        "readers: %zu of %zu served in %.1f s; RSS peak +%.1f MiB over idle %.1f MiB (bound %.0f); ninth "
        "client: %llu SELECT 1, %llu refused\n",
        served, clients.size(), seconds, peak, idle, bound,
        static_cast<unsigned long long>(bystander.Queries()),
        static_cast<unsigned long long>(bystander.Failures()));
    clients.clear();
    std::this_thread::sleep_for(std::chrono::seconds(after_seconds));
    std::printf("readers: RSS +%.1f MiB over idle %llu s after they left\n", Mib(server.Resident()) - idle,
                static_cast<unsigned long long>(after_seconds));
    return bystander.Failures() == 0 && peak <= bound;
}

// Clients in turn refused a value larger than the share, each staying logged in with the statement gone.
bool RunStayers(const BenchServer& server, std::uint64_t count, double bound) {
    const double idle = Mib(server.Resident());
    std::vector<std::unique_ptr<BenchClient>> clients;
    double peak = 0;
    double after = 0;
    bool refused = true;
    for (std::uint64_t i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<BenchClient>(server));
        refused = !ReadAndReport(*clients.back(), server, "client " + std::to_string(i + 1) + ", 300 MB text",
                                 "SELECT repeat('x', 300000000) AS v", idle, peak) &&
                  refused;
        after = std::max(after, Mib(server.Resident()) - idle);
    }
    const double at_end = Mib(server.Resident()) - idle;
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double later = Mib(server.Resident()) - idle;
    std::uint64_t answered = 0;
    for (const std::unique_ptr<BenchClient>& client : clients) {
        std::uint64_t replies = 0;
        try {
            answered += client->Read("SELECT 1 AS one", 1, replies).rows;
        } catch (const std::exception& error) {
            std::printf("  SELECT 1 after: %s\n", Brief(error.what()).c_str());
        }
    }
    std::printf(
        "stayers: %llu clients %s, %llu answered SELECT 1 after; RSS over idle %.1f MiB: +%.1f MiB at most "
        "after a refusal, +%.1f at the end, +%.1f 3 s later (bound %.0f); peak during a refusal +%.1f\n",
        static_cast<unsigned long long>(count), refused ? "all refused" : "NOT all refused",
        static_cast<unsigned long long>(answered), idle, after, at_end, later, bound, peak);
    return refused && after <= bound && at_end <= bound;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options(argc, argv);
        const std::uint64_t rows = std::max<std::uint64_t>(options.Number("--rows", 30000000), 1);
        const std::uint64_t value_mib = std::max<std::uint64_t>(options.Number("--value-mib", 900), 1);
        const double result_bound = static_cast<double>(options.Number("--result-bound-mib", 256));
        const double value_slack = static_cast<double>(options.Number("--value-slack-mib", 64));
        const double bystander_bound = static_cast<double>(options.Number("--bystander-ms", 1000)) / 1000.0;
        const std::uint64_t share_mib = options.Number("--driver-share-mib", 0);
        const std::uint64_t server_bound_mib = options.Number("--driver-server-mib", 0);
        const std::string which = options.Text("--case", "all");
        const std::unique_ptr<BenchSource> source =
            RequirePostgresBenchSource(DeclareFetchLines(options.Text("--postgres-declare-fetch", "")));
        std::printf("start: %s\n", LoadConditions().c_str());
        std::printf("data source: %s\n", source->Name().c_str());
        std::vector<std::string> settings;
        if (share_mib != 0 || server_bound_mib != 0) {
            // The server's bound stays above the share, so that the share is what ends the read.
            const std::uint64_t client_mib = share_mib != 0 ? share_mib : kDefaultDriverShareMiB;
            const std::uint64_t server_mib =
                server_bound_mib != 0 ? server_bound_mib : std::max(kDefaultDriverServerMiB, 2 * share_mib);
            settings = {"-MaxDriverBytesPerClient", std::to_string(client_mib << 20), "-MaxDriverBytes",
                        std::to_string(server_mib << 20)};
        }
        const double share_figure = static_cast<double>(share_mib != 0 ? share_mib : kDefaultDriverShareMiB);
        const double server_figure = static_cast<double>(
            server_bound_mib != 0 ? server_bound_mib
                                  : (share_mib != 0 ? std::max(kDefaultDriverServerMiB, 2 * share_mib)
                                                    : kDefaultDriverServerMiB));
        // The server inherits the processor it is started on; the clients' threads the one set after.
        const std::uint64_t server_processor = options.Number("--server-processor", ~std::uint64_t{0});
        const std::uint64_t client_processor = options.Number("--client-processor", ~std::uint64_t{0});
        if (server_processor != ~std::uint64_t{0} && !PinToProcessor(static_cast<int>(server_processor))) {
            throw std::runtime_error("cannot run the server on processor " +
                                     std::to_string(server_processor));
        }
        BenchServer server(options.Text("--server", TAVRIN_BENCH_SERVER_PROGRAM), TAVRIN_BENCH_MESSAGES,
                           source->Directory(), source->DsnName(), settings);
        if (client_processor != ~std::uint64_t{0} && !PinToProcessor(static_cast<int>(client_processor))) {
            throw std::runtime_error("cannot run the clients on processor " +
                                     std::to_string(client_processor));
        }
        bool failed = false;
        BenchClient client(server);
        std::uint64_t replies = 0;
        (void)client.Read("SELECT 1 AS one", 1, replies);

        if (which == "all" || which == "share") {
            // First, while the process's peak is its idle figure.
            const std::string query = "SELECT g FROM generate_series(1, " + std::to_string(rows) + ") g";
            const double share = static_cast<double>(share_mib != 0 ? share_mib : kDefaultDriverShareMiB);
            const double idle = Mib(server.Resident());
            Bystander bystander(server);
            PeakSampler sampler(server);
            ReadSummary read;
            std::string refusal;
            const auto started = std::chrono::steady_clock::now();
            try {
                read = client.Read(query, 256, replies);
            } catch (const std::exception& error) {
                refusal = error.what();
            }
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            const double sampled = Mib(sampler.Stop()) - idle;
            const double peak = std::max(sampled, Mib(server.PeakResident()) - idle);
            const double slowest = bystander.Stop();
            const double bound = share + 64.0;
            const bool refused = refusal.find("BvnDriverMemoryTooLarge") != std::string::npos ||
                                 refusal.find("MaxDriverBytesPerClient") != std::string::npos;
            std::printf(
                "%s, share %.0f MiB: %s in %.1f s; RSS at idle %.1f MiB, peak +%.1f MiB (sampled +%.1f; "
                "bound %.0f); bystander: %llu queries, %llu failed, slowest %.3f s (bound %.3f)\n",
                query.c_str(), share,
                refused
                    ? "refused"
                    : (std::to_string(read.rows) + " rows" + (refusal.empty() ? "" : ", " + refusal)).c_str(),
                seconds, idle, peak, sampled, bound, static_cast<unsigned long long>(bystander.Queries()),
                static_cast<unsigned long long>(bystander.Failures()), slowest, bystander_bound);
            if (refused) {
                std::printf("  %s\n", refusal.c_str());
            }
            std::uint64_t after_rows = 0;
            try {
                after_rows = client.Read("SELECT 1 AS one", 1, replies).rows;
            } catch (const std::exception& error) {
                std::printf("  the client's next query failed: %s\n", error.what());
            }
            if ((read.rows != rows && !refused) || peak > bound || slowest > bystander_bound ||
                bystander.Failures() != 0 || after_rows != 1) {
                std::printf("  FAIL\n");
                failed = true;
            }
        }
        if (which == "all" || which == "blocks") {
            const std::string query = "SELECT g FROM generate_series(1, " + std::to_string(rows) + ") g";
            const double before = Mib(server.Resident());
            PeakSampler sampler(server);
            const ReadSummary read = client.Read(query, 256, replies);
            const double peak = Mib(sampler.Stop()) - before;
            std::printf("%s: %llu rows in %.1f s; RSS before %.1f MiB, peak +%.1f MiB (bound %.0f)\n",
                        query.c_str(), static_cast<unsigned long long>(read.rows), read.seconds, before, peak,
                        result_bound);
            if (read.rows != rows || peak > result_bound) {
                std::printf("  FAIL\n");
                failed = true;
            }
        }
        if (which == "all" || which == "blocks") {
            const std::uint64_t bytes = value_mib * 1000 * 1000;
            const std::string query = "SELECT repeat('x', " + std::to_string(bytes) + ") AS v";
            const double before = Mib(server.Resident());
            Bystander bystander(server);
            PeakSampler sampler(server);
            const ReadSummary read = client.Read(query, 1, replies);
            const double peak = Mib(sampler.Stop()) - before;
            const double slowest = bystander.Stop();
            const double bound = 2.0 * Mib(bytes) + value_slack;
            std::printf(
                "%s: %llu bytes in %.1f s; RSS before %.1f MiB, peak +%.1f MiB (bound %.0f); bystander: %llu "
                "queries, slowest %.3f s (bound %.3f)\n",
                query.c_str(), static_cast<unsigned long long>(read.value_bytes), read.seconds, before, peak,
                bound, static_cast<unsigned long long>(bystander.Queries()), slowest, bystander_bound);
            if (read.value_bytes < bytes || peak > bound || slowest > bystander_bound) {
                std::printf("  FAIL\n");
                failed = true;
            }
        }
        if (which == "values") {
            failed = !RunValues(server) || failed;
        }
        if (which == "notify") {
            failed = !RunNotify(server, options.Number("--batches", 20), server_figure + 64.0) || failed;
        }
        if (which == "rows") {
            failed = !RunRows(server, share_figure + 64.0) || failed;
        }
        if (which == "readers") {
            failed =
                !RunReaders(server, options.Number("--readers", 8), options.Number("--reader-rows", 75000),
                            options.Number("--reader-step", 0), options.Number("--reader-bytes", 1000),
                            options.Number("--after-s", 20), server_figure + 64.0) ||
                failed;
        }
        if (which == "idle") {
            const std::uint64_t listeners = options.Number("--listeners", 3);
            // Each listener's connection stops at its share and the margin, all together at the server's.
            const double bound =
                std::min(server_figure + 64.0, static_cast<double>(listeners) * (share_figure + 64.0));
            failed = !RunIdleListeners(server, listeners, options.Number("--notifications", 100000), bound) ||
                     failed;
        }
        if (which == "stayers") {
            failed = !RunStayers(server, options.Number("--stayers", 3), server_figure + 64.0) || failed;
        }
        std::printf("end: %s\n", LoadConditions().c_str());
        return failed ? 1 : 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "PostgresMemoryBench: %s\n", error.what());
        return 1;
    }
}
