// The server program's stop while many connections are torn down: the built TavrinServer run as a child
// process.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ClientCodec/ClientConnection.h"
#include "ClientCodec/HostileClient.h"
#include "Protocol/IResponse.h"
#include "Protocol/RKPHandle.h"
#include "Server/TavrinServerSingleton.h"
#include "ServerProgramSupport.h"

namespace Tavrin::Server {
namespace {

using Protocol::Client::ClientConnection;
using Testing::CreateStatements;
using Testing::LogLines;
using Testing::LoggedInHandle;
using Testing::RunningServer;

// Thirty connections of a thousand statements each: freeing them one by one walks the driver's lists of all
// the process's statements, about 40 seconds on a fast machine. Half of the clients leave 0.2 s before the
// stop, so their connections are being torn down already when it comes. A stop does not wait for that past
// its limit of 10 s: it says how many connections it cut off and ends with status 0, the connections still
// open in the driver going with the process.
TEST(ServerStop, EndsWithinItsLimitWhileManyConnectionsOfManyStatementsAreTornDown) {
    constexpr int kConnections = 30;
    constexpr int kStatementsPerMessage = 100;
    // The stop's limit and a margin for a loaded machine; a server still running then is killed.
    constexpr auto kStopBound = std::chrono::seconds(20);
    static_assert(TavrinServerSingleton::kStopTimeLimit == std::chrono::seconds(10));
    // More statements than the server allows by default.
    RunningServer server({"-MaxStatements", "0"}, "Warning");
    ASSERT_TRUE(server.WaitUntilListening());
    std::vector<std::unique_ptr<ClientConnection>> clients;
    int created = 0;
    for (int index = 0; index < kConnections; ++index) {
        auto client = std::make_unique<ClientConnection>(server.port);
        const std::uint32_t connection = LoggedInHandle(*client);
        ASSERT_NE(connection, 0u);
        for (int message = 0; message < 10; ++message) {
            for (const std::uint32_t type : CreateStatements(*client, connection, kStatementsPerMessage)) {
                created += type == Protocol::kResponseHandle ? 1 : 0;
            }
        }
        clients.push_back(std::move(client));
    }
    ASSERT_EQ(created, kConnections * 1000);

    clients.resize(kConnections / 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto stop = std::chrono::steady_clock::now();
    server.process->Signal(SIGTERM);
    EXPECT_EQ(server.process->Wait(kStopBound), 0) << "the stop did not end within " << kStopBound.count() << " s";
    const auto took = std::chrono::steady_clock::now() - stop;
    if (took > TavrinServerSingleton::kStopTimeLimit) {
        bool warned = false;
        for (const std::string& line : LogLines(server.logs)) {
            warned = warned || line.find("cut off while still being torn down") != std::string::npos;
        }
        EXPECT_TRUE(warned);
    }
    for (const auto& client : clients) {
        EXPECT_TRUE(client->WaitForClose());
    }
}

}  // namespace
}  // namespace Tavrin::Server
