// What serving messages of many small payloads costs the server program on SQLite: twelve connections that
// have not logged in each send, at once, a mebibyte of security-token payloads (two per state 0 to 5), or of
// status payloads; a logged-in client sends 16 MB of status payloads, and 64 MB of empty actions. Prints,
// per case, the bytes sent, the server's peak resident memory over its resident memory before (beside eight
// times the bytes and 64 MiB), the processor seconds the server spent (beside one a MB), and how the
// connections ended.
//
//   ServedMessagesBench [--status-mb 16] [--actions-mb 64] [--server PROGRAM]

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchDataSource.h"
#include "BenchReport.h"
#include "BenchTables.h"
#include "BenchWire.h"
#include "ClientCodec/ClientConnection.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/RKPHandle.h"
#include "Protocol/RKPLogin.h"
#include "ServerReader.h"

namespace {

using namespace Tavrin;
using namespace Tavrin::Bench;
using Bytes = std::vector<std::uint8_t>;
using Protocol::Client::ClientConnection;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

Bytes MessageOf(const Bytes& payload, std::size_t count) {
    Bytes bytes = {4, 3, 6, 0, 0, 0, 99, 1, 0, 0, 1, 0};
    PutBigEndian(bytes, payload.size() * count, 8);
    bytes.reserve(bytes.size() + payload.size() * count);
    for (std::size_t i = 0; i < count; ++i) {
        bytes.insert(bytes.end(), payload.begin(), payload.end());
    }
    return bytes;
}

/// Sends each connection its message at once; how many were answered and how many dropped.
struct Outcome {
    int answered = 0;
    int dropped = 0;
};

/// One case: the messages, each on a connection of its own (logged in first when asked), sent at once.
void Run(const BenchServer& server, const std::string& what, const std::vector<Bytes>& messages,
         bool log_in) {
    std::vector<std::unique_ptr<ClientConnection>> clients;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        clients.push_back(std::make_unique<ClientConnection>("127.0.0.1", server.Port(), 120));
        if (log_in && LogIn(*clients.back()) == 0) {
            throw std::runtime_error("the login failed");
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::uint64_t idle = server.Resident();
    std::ofstream("/proc/" + std::to_string(server.ProcessId()) + "/clear_refs") << "5";
    const double processor_before = server.ProcessorSeconds();
    std::uint64_t sent = 0;
    std::atomic<int> answered{0};
    std::atomic<int> dropped{0};
    std::vector<std::thread> senders;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        sent += messages[i].size();
        senders.emplace_back([&, i] {
            ClientConnection& client = *clients[i];
            client.Send(messages[i]);
            if (client.ReadReply() != nullptr) {
                ++answered;
            } else {
                ++dropped;
            }
        });
    }
    for (std::thread& sender : senders) {
        sender.join();
    }
    const double processor = server.ProcessorSeconds() - processor_before;
    const std::uint64_t peak = server.PeakResident();
    const std::uint64_t grown = peak > idle ? peak - idle : 0;
    const double mb = static_cast<double>(sent) / 1e6;
    std::printf(
        "%s: %.1f MiB sent; peak resident memory +%.1f MiB over %.1f MiB (bound %.1f MiB: %s); %.2f s of "
        "processor, %.3f s a MB (bound 1: %s); %d answered, %d dropped\n",
        what.c_str(), Mib(sent), Mib(grown), Mib(idle), Mib(8 * sent + 64 * kMiB),
        grown <= 8 * sent + 64 * kMiB ? "within" : "OVER", processor, processor / mb,
        processor <= mb ? "within" : "OVER", answered.load(), dropped.load());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options(argc, argv);
        const std::uint64_t status_mb = options.Number("--status-mb", 16);
        const std::uint64_t actions_mb = options.Number("--actions-mb", 64);
        const BenchTable table = KeyedTable(1);
        SqliteBenchSource source;
        source.Load(table);
        BenchServer server(options.Text("--server", TAVRIN_BENCH_SERVER_PROGRAM), TAVRIN_BENCH_MESSAGES,
                           source.Directory(), source.DsnName());
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (ClientConnection("127.0.0.1", server.Port(), 120).IsConnected()) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }

        std::vector<Bytes> tokens;
        for (const std::uint8_t state : {0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5}) {
            tokens.push_back(MessageOf({9, state, 0, 0, 0, 0}, kMiB / 6));
        }
        Run(server, "12 connections before login, 1 MiB of token payloads each (states 0 to 5)", tokens,
            false);

        const Bytes status = {5, 0, 0, 0, 1};
        Run(server, "12 connections before login, 1 MiB of status payloads each",
            std::vector<Bytes>(12, MessageOf(status, kMiB / status.size())), false);
        Run(server, "a logged-in client, " + std::to_string(status_mb) + " MB of status payloads",
            {MessageOf(status, status_mb * 1'000'000 / status.size())}, true);
        const Bytes empty_action = {1, 0, 0, 0, 0, 0, 0, 0, 0};
        Run(server, "a logged-in client, " + std::to_string(actions_mb) + " MB of empty actions",
            {MessageOf(empty_action, actions_mb * 1'000'000 / empty_action.size())}, true);
        PrintEnd(server);
        server.Stop(std::chrono::seconds(30));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ServedMessagesBench: %s\n", error.what());
        return 1;
    }
    return 0;
}
