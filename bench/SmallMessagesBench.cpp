// What small messages cost the server program on SQLite, each answered on its own: a connection that has
// not logged in sends messages of one status payload, of one payload of a type the server does not serve,
// or of one action with a request that needs a login; a logged-in client sends messages of one
// get-attribute request of key 0 (the listing of every connection property) or of one status payload.
// The messages of a case, `--megabytes` (1) of them, go out back to back while another thread reads the
// answers. Prints per case the bytes sent, the messages answered, the answer bytes and the server's
// processor seconds, in all and per MB sent (beside the bound of 0.05 s a MB). With `--hive-lines N` the
// server reads a local-machine registry hive of N values under another program's key, as a machine may
// hold one: without a key of the server's the hive has none of its settings.
//
//   SmallMessagesBench [--megabytes 1] [--hive-lines 0] [--server PROGRAM]

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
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
#include "Protocol/RKPGetAttr.h"
#include "ServerReader.h"

namespace {

using namespace Tavrin;
using namespace Tavrin::Bench;
using Protocol::Client::Bytes;
using Protocol::Client::ClientConnection;

constexpr double kBoundPerMb = 0.05;

/// A message of version 4.3.6 holding the payload bytes, under the message id.
void AppendMessage(Bytes& bytes, std::uint32_t id, const Bytes& payload) {
    bytes.insert(bytes.end(), {4, 3, 6});
    PutBigEndian(bytes, id, 4);
    bytes.insert(bytes.end(), {1, 0, 0, 1, 0});
    PutBigEndian(bytes, payload.size(), 8);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
}

struct Answers {
    std::uint64_t messages = 0;
    std::uint64_t bytes = 0;
    bool closed = false;
};

/// Reads whole messages until `expected` came or the connection ended (or its read limit ran out).
Answers ReadAnswers(int fd, std::uint64_t expected) {
    Answers answers;
    std::vector<std::uint8_t> scratch;
    while (answers.messages < expected) {
        const std::optional<std::uint64_t> length = ReceiveMessage(fd, scratch);
        if (!length) {
            answers.closed = true;
            break;
        }
        ++answers.messages;
        answers.bytes += *length;
    }
    return answers;
}

/// One case: a connection (logged in when asked) sends the messages that `make` appends, `megabytes` of
/// them, while another thread reads the answers.
void Run(const BenchServer& server, const std::string& what, bool log_in, std::uint64_t megabytes,
         const std::function<void(ClientConnection&, std::uint32_t handle, Bytes&)>& make) {
    ClientConnection client("127.0.0.1", server.Port(), 60);
    const std::uint32_t handle = log_in ? LogIn(client) : 0;
    if (log_in && handle == 0) {
        throw std::runtime_error("the login failed");
    }
    Bytes stream;
    std::uint64_t messages = 0;
    while (stream.size() < megabytes * 1'000'000) {
        make(client, handle, stream);
        ++messages;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double processor_before = server.ProcessorSeconds();
    const auto start = std::chrono::steady_clock::now();
    Answers answers;
    std::thread reader([&] { answers = ReadAnswers(client.NativeHandle(), messages); });
    client.Send(stream);
    reader.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double processor = server.ProcessorSeconds() - processor_before;
    const double mb = static_cast<double>(stream.size()) / 1e6;
    std::printf(
        "%s: %llu messages of %.0f bytes (%.2f MB) in %.2f s; %llu answered (%.1f MB, %.1f x the bytes)%s; "
        "%.3f s of processor, %.4f s a MB (bound %.2f: %s)\n",
        what.c_str(), static_cast<unsigned long long>(messages),
        static_cast<double>(stream.size()) / messages, mb, seconds,
        static_cast<unsigned long long>(answers.messages), static_cast<double>(answers.bytes) / 1e6,
        static_cast<double>(answers.bytes) / static_cast<double>(stream.size()),
        answers.closed ? ", then the connection was closed" : "", processor, processor / mb, kBoundPerMb,
        processor / mb <= kBoundPerMb ? "within" : "OVER");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options(argc, argv);
        const std::uint64_t megabytes = options.Number("--megabytes", 1);
        const BenchTable table = KeyedTable(1);
        SqliteBenchSource source;
        source.Load(table);
        if (const std::uint64_t lines = options.Number("--hive-lines", 0); lines > 0) {
            const std::string hive = source.Directory() + "/registry.ini";
            std::ofstream file(hive);
            file << "[SOFTWARE\\Other\\Program]\n";
            for (std::uint64_t line = 0; line < lines; ++line) {
                file << "Value" << line << "=some text of the other program\n";
            }
            setenv("TAVRIN_BENCH_REGISTRY_LOCAL_MACHINE", hive.c_str(), 1);
            std::printf("the server reads a hive of %llu values under another key\n",
                        static_cast<unsigned long long>(lines));
        }
        BenchServer server(options.Text("--server", TAVRIN_BENCH_SERVER_PROGRAM), TAVRIN_BENCH_MESSAGES,
                           source.Directory(), source.DsnName());
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (ClientConnection("127.0.0.1", server.Port(), 60).IsConnected()) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }

        std::uint32_t id = 1;
        const auto payload = [&id](const Bytes& payload) {
            return [&id, payload](ClientConnection&, std::uint32_t, Bytes& stream) {
                AppendMessage(stream, id++, payload);
            };
        };
        const auto get_listing = [](ClientConnection& client, std::uint32_t handle, Bytes& stream) {
            auto get = std::make_unique<Protocol::RKPGetAttr>();
            get->SetHandle(handle);
            get->SetHandleType(Protocol::kHandleTypeConnection);
            get->SetAttributeKeys(Protocol::UInt32List(1, 0));
            const Bytes message = client.Encode(One(std::move(get)));
            stream.insert(stream.end(), message.begin(), message.end());
        };
        const Bytes status = {5, 0, 0, 0, 1};
        Run(server, "before login, one status payload a message", false, megabytes, payload(status));
        Run(server, "before login, one payload of type 10 a message", false, megabytes,
            payload({10, 0, 0, 0, 0}));
        Run(server, "before login, one get-attribute request of key 0 a message", false, megabytes,
            get_listing);
        Run(server, "logged in, one status payload a message", true, megabytes, payload(status));
        Run(server, "logged in, one get-attribute request of key 0 a message", true, megabytes, get_listing);
        PrintEnd(server);
        server.Stop(std::chrono::seconds(30));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "SmallMessagesBench: %s\n", error.what());
        return 1;
    }
    return 0;
}
