// What serving one request costs the server program on SQLite when its keys or pieces are each a few bytes
// on the wire: a set-attribute request of 1,000,000 keys without values, ten get-attribute requests of
// 1,024 keys 0 (each the listing of every property), and one write of 2,000,000 one-byte pieces of a value
// pushed at execution (the counts given). Prints for each the bytes on the wire, the seconds to the answer,
// the server's processor seconds, its peak resident memory over its resident memory before, and the answer;
// for the pieces also the resident memory once the value is executed and the heap had time to be trimmed.
//
//   RequestBoundsBench [--keys 1000000] [--listings 10] [--pieces 2000000] [--server PROGRAM]

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "BenchDataSource.h"
#include "BenchReport.h"
#include "BenchTables.h"
#include "BenchWire.h"
#include "ClientCodec/ClientConnection.h"
#include "ClientCodec/ParameterBlock.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/IResponse.h"
#include "Protocol/RKPCreate.h"
#include "Protocol/RKPData.h"
#include "Protocol/RKPError.h"
#include "Protocol/RKPExecute.h"
#include "Protocol/RKPGetAttr.h"
#include "Protocol/RKPHandle.h"
#include "Protocol/RKPLogin.h"
#include "Protocol/RKPOk.h"
#include "Protocol/RKPPrepareSQL.h"
#include "Protocol/RKPSetAttr.h"
#include "Protocol/RKPWriteData.h"
#include "ServerReader.h"

namespace {

using namespace Tavrin;
using namespace Tavrin::Bench;
using Protocol::Client::ClientConnection;
using Protocol::Client::ParameterBlock;

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// What answered: "ok", "data", a handle, or the error's first text, for each response.
std::string Answer(Protocol::BKPMessage* reply) {
    if (reply == nullptr) {
        return "the connection was closed";
    }
    const std::vector<const Protocol::IResponse*> responses = ClientConnection::Responses(*reply);
    std::string answer;
    std::size_t data = 0;
    for (const Protocol::IResponse* response : responses) {
        if (dynamic_cast<const Protocol::RKPData*>(response) != nullptr) {
            ++data;
            continue;
        }
        if (!answer.empty()) {
            answer += "; ";
        }
        if (dynamic_cast<const Protocol::RKPOk*>(response) != nullptr) {
            answer += "ok";
        } else if (const auto* handle = dynamic_cast<const Protocol::RKPHandle*>(response)) {
            answer += "handle " + std::to_string(handle->GetHandle());
        } else if (const auto* error = dynamic_cast<const Protocol::RKPError*>(response)) {
            answer += error->GetDiagnostics().empty() ? "an error without text"
                                                      : error->GetDiagnostics()[0].GetAsUTF8();
        } else {
            answer += "response type " + std::to_string(response->GetTypeId());
        }
    }
    if (data > 0) {
        answer += (answer.empty() ? "" : "; ") + std::to_string(data) + " data responses";
    }
    return answer;
}

/// Sends the messages one after the other, each answered before the next, and prints the figures.
void SendAndReport(const BenchServer& server, ClientConnection& client,
                   const std::vector<Protocol::Client::Bytes>& messages, const std::string& what) {
    const std::uint64_t idle = server.Resident();
    std::ofstream("/proc/" + std::to_string(server.ProcessId()) + "/clear_refs") << "5";
    const double cpu_before = server.ProcessorSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t bytes = 0;
    std::string answer;
    for (const Protocol::Client::Bytes& message : messages) {
        bytes += message.size();
        if (!client.Send(message)) {
            throw std::runtime_error("the request could not be sent");
        }
        const std::unique_ptr<Protocol::BKPMessage> reply = client.ReadReply();
        answer = Answer(reply.get());
    }
    const double seconds = Since(start);
    const double cpu = server.ProcessorSeconds() - cpu_before;
    const std::uint64_t peak = server.PeakResident();
    const std::uint64_t grown = peak > idle ? peak - idle : 0;
    std::printf(
        "%s: %.1f MiB on the wire, answered in %.2f s, %.2f s of the server's processor (%.3f s a MB), "
        "server peak resident memory %.1f MiB over %.1f MiB before it (%.2f times the bytes sent; bound 8 "
        "times + 64 MiB: %.1f MiB)\n  answer: %s\n",
        what.c_str(), Mib(bytes), seconds, cpu, cpu / (static_cast<double>(bytes) / 1e6), Mib(grown), Mib(idle),
        static_cast<double>(grown) / static_cast<double>(bytes), Mib(8 * bytes + (std::uint64_t{64} << 20)),
        answer.c_str());
}

std::unique_ptr<Protocol::RKPWriteData> Write(ClientConnection& client, std::uint32_t statement, bool keep,
                                              Protocol::UInt32List triples, const ParameterBlock& block) {
    auto write = std::make_unique<Protocol::RKPWriteData>();
    write->SetHandle(statement);
    write->SetWriteType(Protocol::kWriteParameterData);
    write->SetFlag(keep);
    write->SetDataDescriptors(std::move(triples));
    write->SetDataBuffer(client.Codec().WriteBlock(block.GetBytes()));
    return write;
}

std::string Run(ClientConnection& client, std::unique_ptr<Protocol::RequestDispatchable> request) {
    return Answer(client.Exchange(One(std::move(request))).get());
}

std::unique_ptr<Protocol::RKPPrepareSQL> Prepare(std::uint32_t statement, const std::string& sql) {
    auto prepare = std::make_unique<Protocol::RKPPrepareSQL>();
    prepare->SetHandle(statement);
    prepare->SetStatementText(Support::tavrin_wstring(sql));
    return prepare;
}

std::unique_ptr<Protocol::RKPExecute> Execute(std::uint32_t statement) {
    auto execute = std::make_unique<Protocol::RKPExecute>();
    execute->SetHandle(statement);
    return execute;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options(argc, argv);
        const auto keys = static_cast<std::uint32_t>(options.Number("--keys", 1000000));
        const std::uint64_t listings = options.Number("--listings", 10);
        const auto pieces = static_cast<std::uint32_t>(std::max<std::uint64_t>(options.Number("--pieces", 2000000), 1));
        const BenchTable table = KeyedTable(1);
        SqliteBenchSource source;
        source.Load(table);
        BenchServer server(options.Text("--server", TAVRIN_BENCH_SERVER_PROGRAM), TAVRIN_BENCH_MESSAGES,
                           source.Directory(), source.DsnName());
        // The server may still be starting.
        std::unique_ptr<ClientConnection> connected;
        for (int attempt = 0; attempt < 200; ++attempt) {
            connected = std::make_unique<ClientConnection>("127.0.0.1", server.Port(), 300);
            if (connected->IsConnected()) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ClientConnection& client = *connected;
        auto login = std::make_unique<Protocol::RKPLogin>();
        login->SetHandle(0);
        const std::uint32_t connection = HandleOf(client.Exchange(One(std::move(login))));
        if (connection == 0) {
            throw std::runtime_error("the login failed");
        }
        auto create = std::make_unique<Protocol::RKPCreate>();
        create->SetHandle(connection);
        create->SetHandleType(Protocol::kHandleTypeStatement);
        const std::uint32_t statement = HandleOf(client.Exchange(One(std::move(create))));
        if (statement == 0) {
            throw std::runtime_error("the statement could not be made");
        }

        auto set = std::make_unique<Protocol::RKPSetAttr>();
        set->SetHandle(statement);
        set->SetHandleType(Protocol::kHandleTypeStatement);
        set->SetAttributeKeys(Protocol::UInt32List(keys, 2));
        set->SetValueOffsets(Protocol::UInt32List(keys, 0));
        set->SetValueBuffer(client.Codec().WriteBlock({}));
        SendAndReport(server, client, {client.Encode(One(std::move(set)))},
                      "set-attribute request of " + std::to_string(keys) + " keys without values");

        std::vector<Protocol::Client::Bytes> gets;
        for (std::uint64_t i = 0; i < listings; ++i) {
            auto get = std::make_unique<Protocol::RKPGetAttr>();
            get->SetHandle(connection);
            get->SetHandleType(Protocol::kHandleTypeConnection);
            get->SetAttributeKeys(Protocol::UInt32List(1024, 0));
            gets.push_back(client.Encode(One(std::move(get))));
        }
        SendAndReport(server, client, gets,
                      std::to_string(listings) + " get-attribute requests of 1024 keys 0 on the connection");

        const std::string created = Run(client, Prepare(statement, "CREATE TABLE pushed (v TEXT)"));
        const std::string executed = Run(client, Execute(statement));
        const std::string prepared = Run(client, Prepare(statement, "INSERT INTO pushed VALUES (?)"));
        auto count = std::make_unique<Protocol::RKPWriteData>();
        count->SetHandle(statement);
        count->SetWriteType(Protocol::kWriteValue);
        count->SetDataBuffer(client.Codec().WriteBlock(ParameterBlock().U32(1).GetBytes()));
        const std::string counted = Run(client, std::move(count));
        const std::string announced = Run(client, Write(client, statement, true, {1, 1, 7}, ParameterBlock()));
        if (announced != "ok") {
            throw std::runtime_error("the pushed value could not be set up: " + created + " / " + executed +
                                     " / " + prepared + " / " + counted + " / " + announced);
        }
        Protocol::UInt32List triples;
        triples.reserve(std::size_t{3} * pieces);
        ParameterBlock block;
        block.U32(pieces);
        for (std::uint32_t i = 0; i < pieces; ++i) {
            triples.insert(triples.end(), {1, 1, i == 0 ? 5u : 6u});
            block.Sized("p");
        }
        SendAndReport(server, client, {client.Encode(One(Write(client, statement, false, std::move(triples), block)))},
                      "write of " + std::to_string(pieces) + " one-byte pieces pushed at execution");
        const auto start = std::chrono::steady_clock::now();
        const std::string execution = Run(client, Execute(statement));
        std::printf("  its execution: %s in %.2f s, server resident memory %.1f MiB after it", execution.c_str(),
                    Since(start), Mib(server.Resident()));
        std::this_thread::sleep_for(std::chrono::seconds(7));
        std::printf(", %.1f MiB 7 s later\n", Mib(server.Resident()));
        PrintEnd(server);
        server.Stop(std::chrono::seconds(30));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "RequestBoundsBench: %s\n", error.what());
        return 1;
    }
    return 0;
}
