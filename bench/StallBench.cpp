// Stalls: what some clients' comings and goings cost another client, and what they leave in the server, on
// the server program over a SQLite data source.
//
//   StallBench [--mode churn|wave|teardown] [--seconds N] [--clients N] [--statements N] [--server <program>]
//
// churn: a client connects, sends a parameter write of 8 MiB and leaves, once a second for --seconds (60),
// so that the server gives memory back after each; beside them a client runs a prepared one-row query in a
// loop. Prints that client's longest, 99th percentile and median wait.
// wave: --clients (256) clients pipeline requests without reading their replies, each holding a worker until
// the write time-out (2 s) drops it; they leave 10 s after they started. Prints the server's threads before, at the wave's height, once it has
// gone, and --seconds (60) later.
// teardown: --clients (50) connections make --statements (1000) statements each and leave. Prints the time
// the teardown takes and, meanwhile, another client's connect, login and query time; then again with a
// SIGTERM 0.2 s after they left, and the time the stop takes.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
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
#include "BenchTables.h"
#include "ClientCodec/ClientConnection.h"
#include "ClientCodec/HostileClient.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/IResponse.h"
#include "Protocol/RKPCreate.h"
#include "Protocol/RKPExecute.h"
#include "Protocol/RKPHandle.h"
#include "Protocol/RKPLogin.h"
#include "ServerReader.h"

namespace {

using namespace Tavrin::Bench;
namespace Client = Tavrin::Protocol::Client;
namespace Protocol = Tavrin::Protocol;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
const char* const kOneRow = "SELECT id, value, label, stamp FROM bench_rows WHERE id = 7";

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

void PrintWaits(const char* what, std::vector<double> waits) {
    if (waits.empty()) {
        std::printf("%s: no queries\n", what);
        return;
    }
    std::printf("%s: %zu queries, median %.2f ms, p99 %.2f ms, longest %.2f ms\n", what, waits.size(),
                1000 * Percentile(waits, 0.5), 1000 * Percentile(waits, 0.99),
                1000 * *std::max_element(waits.begin(), waits.end()));
}

void Churn(const BenchServer& server, std::uint64_t seconds) {
    BenchClient normal(server);
    normal.Prepare(kOneRow);
    std::atomic<bool> done{false};
    std::uint64_t leavers = 0;
    std::thread churn([&] {
        const Clock::time_point start = Clock::now();
        for (std::uint64_t second = 0; second < seconds; ++second) {
            (void)Client::RunLargeMessageClient(server.Port(), 8 * kMiB + 4096);
            ++leavers;
            std::this_thread::sleep_until(start + std::chrono::seconds(second + 1));
        }
        done = true;
    });
    std::vector<double> waits;
    while (!done) {
        waits.push_back(normal.RunPrepared().seconds);
    }
    churn.join();
    std::printf("churn: %llu clients of 8 MiB came and went, one a second\n",
                static_cast<unsigned long long>(leavers));
    PrintWaits("the other client's one-row query", waits);
}

/// Logs in, then sends messages of requests answered by errors, without reading a byte, until the server
/// takes no more for a second (its worker waits to write the replies), and holds the connection for hold.
/// True when the server ended the connection meanwhile.
bool RunNonReadingClient(std::uint16_t port, std::chrono::milliseconds hold) {
    Client::ClientConnection client(port);
    std::vector<std::unique_ptr<Protocol::RequestDispatchable>> login;
    login.push_back(std::make_unique<Protocol::RKPLogin>());
    if (!client.IsConnected() || client.Exchange(std::move(login)) == nullptr) {
        return false;
    }
    const int fd = client.NativeHandle();
    (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests;
    for (int index = 0; index < 256; ++index) {
        auto execute = std::make_unique<Protocol::RKPExecute>();
        execute->SetHandle(0x7FFFFFF0);
        requests.push_back(std::move(execute));
    }
    Client::Bytes message = client.Encode(std::move(requests));
    std::size_t at = 0;
    for (;;) {
        const ssize_t count = send(fd, message.data() + at, message.size() - at, MSG_NOSIGNAL);
        if (count > 0) {
            at = (at + static_cast<std::size_t>(count)) % message.size();
            continue;
        }
        if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            return true;
        }
        pollfd entry{fd, POLLOUT, 0};
        if (poll(&entry, 1, 1000) == 0) {
            break;
        }
    }
    const Clock::time_point end = Clock::now() + hold;
    bool ended = false;
    while (!ended && Clock::now() < end) {
        pollfd entry{fd, POLLRDHUP, 0};
        ended = poll(&entry, 1, 100) == 1;
    }
    return ended;
}

void Wave(const BenchServer& server, std::uint64_t clients, std::uint64_t seconds) {
    using std::chrono::milliseconds;
    std::printf("threads before the wave: %zu\n", server.Threads());
    std::vector<std::thread> wave;
    std::atomic<std::uint64_t> dropped{0};
    for (std::uint64_t index = 0; index < clients; ++index) {
        wave.emplace_back([&] { dropped += RunNonReadingClient(server.Port(), milliseconds(10000)) ? 1 : 0; });
    }
    std::size_t most = 0;
    std::atomic<bool> gone{false};
    std::thread watch([&] {
        while (!gone) {
            most = std::max(most, server.Threads());
            std::this_thread::sleep_for(milliseconds(50));
        }
    });
    for (std::thread& thread : wave) {
        thread.join();
    }
    gone = true;
    watch.join();
    std::printf("wave of %llu clients that do not read (%llu dropped by the server): threads at most %zu, "
                "once gone %zu\n",
                static_cast<unsigned long long>(clients), static_cast<unsigned long long>(dropped.load()), most,
                server.Threads());
    BenchClient normal(server);
    normal.Prepare(kOneRow);
    for (std::uint64_t second = 1; second <= seconds; ++second) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (second % 10 == 0 || second == seconds) {
            (void)normal.RunPrepared();
            std::printf("  %3llu s after: %zu threads\n", static_cast<unsigned long long>(second),
                        server.Threads());
        }
    }
}

/// Logs in and makes that many statements on the connection, a hundred to a message.
std::unique_ptr<Client::ClientConnection> ClientOfManyStatements(std::uint16_t port, std::uint64_t statements) {
    auto client = std::make_unique<Client::ClientConnection>(port);
    std::vector<std::unique_ptr<Protocol::RequestDispatchable>> login;
    login.push_back(std::make_unique<Protocol::RKPLogin>());
    std::unique_ptr<Protocol::BKPMessage> reply = client->Exchange(std::move(login));
    const std::vector<const Protocol::IResponse*> responses =
        reply ? Client::ClientConnection::Responses(*reply) : std::vector<const Protocol::IResponse*>{};
    const auto* handle = responses.size() == 1 ? dynamic_cast<const Protocol::RKPHandle*>(responses[0]) : nullptr;
    if (handle == nullptr) {
        throw std::runtime_error("login failed");
    }
    for (std::uint64_t made = 0; made < statements; made += 100) {
        std::vector<std::unique_ptr<Protocol::RequestDispatchable>> creates;
        for (std::uint64_t index = made; index < std::min(statements, made + 100); ++index) {
            auto create = std::make_unique<Protocol::RKPCreate>();
            create->SetHandle(handle->GetHandle());
            create->SetHandleType(Protocol::kHandleTypeStatement);
            creates.push_back(std::move(create));
        }
        if (client->Exchange(std::move(creates)) == nullptr) {
            throw std::runtime_error("the server closed a connection making statements");
        }
    }
    return client;
}

void Teardown(const std::string& program, const SqliteBenchSource& source, std::uint64_t clients,
              std::uint64_t statements) {
    const auto start_server = [&] {
        return std::make_unique<BenchServer>(program, TAVRIN_BENCH_MESSAGES, source.Directory(), source.DsnName());
    };
    const auto make = [&](const BenchServer& server) {
        std::vector<std::unique_ptr<Client::ClientConnection>> made;
        for (std::uint64_t index = 0; index < clients; ++index) {
            made.push_back(ClientOfManyStatements(server.Port(), statements));
        }
        return made;
    };
    {
        std::unique_ptr<BenchServer> server = start_server();
        { BenchClient warm(*server); }
        const std::size_t idle_descriptors = server->OpenDescriptors();
        std::vector<std::unique_ptr<Client::ClientConnection>> many = make(*server);
        std::printf("teardown: %llu connections of %llu statements; %zu descriptors open\n",
                    static_cast<unsigned long long>(clients), static_cast<unsigned long long>(statements),
                    server->OpenDescriptors());
        const Clock::time_point left = Clock::now();
        many.clear();
        std::vector<double> waits;
        while (server->OpenDescriptors() > idle_descriptors && Clock::now() - left < std::chrono::minutes(5)) {
            const Clock::time_point begun = Clock::now();
            BenchClient other(*server);
            other.Prepare(kOneRow);
            (void)other.RunPrepared();
            waits.push_back(Seconds(Clock::now() - begun));
        }
        std::printf("the teardown took %.1f s\n", Seconds(Clock::now() - left));
        PrintWaits("meanwhile another client's connect, login and query", waits);
        std::printf("stop after it: %.2f s\n", server->Stop(std::chrono::seconds(120)));
    }
    for (const int pause_ms : {200, 5000}) {
        std::unique_ptr<BenchServer> server = start_server();
        { BenchClient warm(*server); }
        std::vector<std::unique_ptr<Client::ClientConnection>> many = make(*server);
        many.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
        std::printf("stop %.1f s after they left: %.2f s\n", pause_ms / 1000.0,
                    server->Stop(std::chrono::seconds(120)));
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options(argc, argv);
        const std::string mode = options.Text("--mode", "churn");
        const std::string program = options.Text("--server", TAVRIN_BENCH_SERVER_PROGRAM);
        const BenchTable table = Rows4Table(1000);
        SqliteBenchSource source;
        source.Load(table);
        std::printf("start: %s\n", LoadConditions().c_str());
        if (mode == "teardown") {
            Teardown(program, source, options.Number("--clients", 50), options.Number("--statements", 1000));
            return 0;
        }
        BenchServer server(program, TAVRIN_BENCH_MESSAGES, source.Directory(), source.DsnName(),
                           {"-WriteTimeout", "2", "-MaxConnections", "1024"});
        if (mode == "churn") {
            Churn(server, options.Number("--seconds", 60));
        } else if (mode == "wave") {
            Wave(server, options.Number("--clients", 256), options.Number("--seconds", 60));
        } else {
            throw std::runtime_error("unknown mode " + mode + " (churn, wave or teardown)");
        }
        PrintEnd(server);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        return 1;
    }
}
