// The singleton's run and stop in this process, on the SQLite data source.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Server/ServerProcess.h"
#include "Server/TavrinServerSingleton.h"
#include "Support/SecurityProvider.h"
#include "TestSupport/SqliteDataSource.h"
#include "TestSupport/TempDirectory.h"

namespace Tavrin::Server {
namespace {

using Tavrin::Testing::SqliteDataSource;
using Tavrin::Testing::TempDirectory;
using Testing::FreeLoopbackPort;
using Testing::IsListening;
using Testing::ReadLines;

// A started-up singleton, destroyed with the fixture. Signals are left to the test process.
class StartedServer {
public:
    StartedServer() : port_(FreeLoopbackPort()) {
        const std::vector<std::string> arguments{"-ServerDSN",     data_source_.DsnName(),
                                                 "-ListenAddress", "127.0.0.1",
                                                 "-ListenPort",    std::to_string(port_),
                                                 "-UseSignaling",  "0",
                                                 "-LogLevel",      "Info",
                                                 "-LogPath",       logs_.Path()};
        std::vector<const char*> argv;
        for (const std::string& argument : arguments) {
            argv.push_back(argument.c_str());
        }
        server_ = &TavrinServerSingleton::GetInstance();
        const char* unparsed = server_->Initialize(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(unparsed, nullptr);
        server_->StartUp();
    }
    ~StartedServer() { TavrinServerSingleton::Destroy(); }

    TavrinServerSingleton& Server() { return *server_; }
    std::uint16_t Port() const { return port_; }
    std::vector<std::string> LogLines() const { return ReadLines(logs_.PathOf("bvn_driver.log")); }

private:
    SqliteDataSource data_source_;
    TempDirectory logs_;
    std::uint16_t port_;
    TavrinServerSingleton* server_ = nullptr;
};

TEST(TavrinServerSingleton, AStopDuringStartUpIsKeptAndTheRunDoesNotServe) {
    StartedServer started;
    TavrinServerSingleton& server = started.Server();
    server.Stop();
    server.Run();
    EXPECT_FALSE(server.HasError());
    EXPECT_FALSE(server.IsRunning());
    EXPECT_FALSE(server.WaitForStart());
    EXPECT_TRUE(server.WaitForStop());
    EXPECT_FALSE(IsListening(started.Port()));
}

TEST(TavrinServerSingleton, StopFromAnotherThreadEndsTheRunAndEveryWaiterPasses) {
    StartedServer started;
    TavrinServerSingleton& server = started.Server();
    std::thread runner([&server] { server.Run(); });
    ASSERT_TRUE(server.WaitForStart());
    EXPECT_TRUE(server.IsRunning());
    EXPECT_TRUE(IsListening(started.Port()));
    server.Stop();
    server.Stop();  // a second stop changes nothing
    EXPECT_TRUE(server.WaitForStop());
    EXPECT_TRUE(server.WaitForStop());
    runner.join();
    EXPECT_FALSE(server.HasError());
    EXPECT_FALSE(server.IsRunning());
    EXPECT_FALSE(IsListening(started.Port()));
}

TEST(TavrinServerSingleton, FinishInitializationsRunsOnce) {
    StartedServer started;
    TavrinServerSingleton& server = started.Server();
    server.FinishInitializations();
    server.Stop();
    server.Run();
    std::size_t dumps = 0;
    for (const std::string& line : started.LogLines()) {
        dumps += line.find("TavrinServerSingleton::FinishInitializations: admin.USESIGNALING=") !=
                 std::string::npos;
    }
    EXPECT_EQ(dumps, 1u);
}

TEST(TavrinServerSingleton, ProvidesIntegratedSecurityForItsLife) {
    {
        StartedServer started;
        EXPECT_NE(Support::SecurityProvider::GetInstance(), nullptr);
    }
    EXPECT_EQ(Support::SecurityProvider::GetInstance(), nullptr);
}

}  // namespace
}  // namespace Tavrin::Server
