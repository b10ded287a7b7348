// The singleton's run and stop in this process, on the SQLite data source.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Server/ServerProcess.h"
#include "Server/TavrinServerSingleton.h"
#include "Support/ResourceBounds.h"
#include "Support/SecurityProvider.h"
#include "Support/TavrinSettingReader.h"
#include "Support/tavrin_wstring.h"
#include "TestSupport/ChildProcess.h"
#include "TestSupport/SqliteDataSource.h"
#include "TestSupport/TempDirectory.h"

namespace Tavrin::Server {
namespace {

using Tavrin::Testing::SqliteDataSource;
using Tavrin::Testing::TempDirectory;
using Testing::IsListening;
using Testing::ReadLines;

// The loopback port this process listens on, 0 while it listens on none.
std::uint16_t OwnListeningPort() {
    // Looked up by process id because the server is told port 0, so the number the system picked
    // is known only from the listening socket itself.
    return static_cast<std::uint16_t>(Tavrin::Testing::LoopbackListeningPort(getpid()));
}

// A started-up singleton on a port the system picks, destroyed with the fixture. Signals are left to the
// test process.
class StartedServer {
public:
    // The data source and the log directory are members, so both exist before this body names them
    // on the command line. The extra arguments go behind the defaults.
    explicit StartedServer(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> arguments{"-ServerDSN",     data_source_.DsnName(),
                                           "-ListenAddress", "127.0.0.1",
                                           "-ListenPort",    "0",
                                           "-UseSignaling",  "0",
                                           "-LogLevel",      "Info",
                                           "-LogPath",       logs_.Path()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        // Filled only after the insert above: adding to arguments can move its strings, which
        // would leave these pointers dangling.
        std::vector<const char*> argv;
        for (const std::string& argument : arguments) {
            argv.push_back(argument.c_str());
        }
        server_ = &TavrinServerSingleton::GetInstance();
        // A null result means that no argument was left unparsed. The check is an EXPECT because a
        // constructor cannot hold gtest's fatal assertions.
        const char* unparsed = server_->Initialize(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(unparsed, nullptr);
        server_->StartUp();
    }
    // Runs before the members are destroyed, so the singleton goes while its data source and log
    // directory are still there.
    ~StartedServer() { TavrinServerSingleton::Destroy(); }

    TavrinServerSingleton& Server() { return *server_; }
    // Reads the file anew at each call, so a test calls it once the lines it looks for have been
    // written.
    std::vector<std::string> LogLines() const { return ReadLines(logs_.PathOf("bvn_driver.log")); }

private:
    SqliteDataSource data_source_;
    TempDirectory logs_;
    TavrinServerSingleton* server_ = nullptr;
};

// The encodings are set before the command line is read; the command line's must still take effect, so
// that the settings line shows the encoding the server uses.
TEST(TavrinServerSingleton, TheCommandLinesDriverManagerEncodingTakesEffect) {
    TavrinServerSingleton& server = TavrinServerSingleton::GetInstance();
    const std::vector<const char*> argv{"-DriverManagerEncoding", "utf-32"};
    EXPECT_EQ(server.Initialize(static_cast<int>(argv.size()), argv.data()), nullptr);
    EXPECT_EQ(Support::tavrin_wstring::GetDriverManagerEncoding(), Support::kEncodingUtf32Le);
    // Spelt as the reader compares it, whatever letter case was given.
    EXPECT_EQ(Support::TavrinSettingReader::GetSetting("DriverManagerEncoding"), "UTF-32");
    // Setting and encoding belong to the process, not to this test. The singleton goes first, then
    // the encoding is put back to UTF-16LE for the tests that follow.
    TavrinServerSingleton::Destroy();
    Support::tavrin_wstring::SetDriverManagerEncoding(Support::kEncodingUtf16Le);
}

TEST(TavrinServerSingleton, AStopDuringStartUpIsKeptAndTheRunDoesNotServe) {
    StartedServer started;
    TavrinServerSingleton& server = started.Server();
    // Both calls are on this thread: were the early stop forgotten, Run would serve and the test
    // would hang in it.
    server.Stop();
    server.Run();
    EXPECT_FALSE(server.HasError());
    EXPECT_FALSE(server.IsRunning());
    // The wait must end with false, as the run is over without having served.
    EXPECT_FALSE(server.WaitForStart());
    EXPECT_TRUE(server.WaitForStop());
    EXPECT_EQ(OwnListeningPort(), 0);
}

TEST(TavrinServerSingleton, StopFromAnotherThreadEndsTheRunAndEveryWaiterPasses) {
    StartedServer started;
    TavrinServerSingleton& server = started.Server();
    // Run returns only once the server is stopped, so it needs a thread of its own while the test
    // watches and stops it.
    std::thread runner([&server] { server.Run(); });
    // The port can be looked up only after this wait, since the server may not be listening before
    // it.
    ASSERT_TRUE(server.WaitForStart());
    EXPECT_TRUE(server.IsRunning());
    const std::uint16_t port = OwnListeningPort();
    ASSERT_NE(port, 0);
    EXPECT_TRUE(IsListening(port));
    server.Stop();
    server.Stop();  // a second stop changes nothing
    // Waiting twice shows that a stop stays signalled: the first waiter does not use it up.
    EXPECT_TRUE(server.WaitForStop());
    EXPECT_TRUE(server.WaitForStop());
    runner.join();
    EXPECT_FALSE(server.HasError());
    EXPECT_FALSE(server.IsRunning());
    EXPECT_EQ(OwnListeningPort(), 0);
}

TEST(TavrinServerSingleton, TheRunBoundsStoredRowsAsItsSettingsSay) {
    // The bound itself is seen enforced by the loopback tests of texts of several statements.
    struct RestoreLimits {
        // Declared before any server is started, so the process-wide limits are reset last, also
        // when an exception leaves the loop.
        ~RestoreLimits() { Support::ResourceBounds::Process().ResetLimits(); }
    } restore;
    // Each pair is the setting's text and the server bound it must give: "0" becomes kNoBound, "7"
    // becomes 7.
    for (const auto& [setting, bound] :
         {std::pair{"0", Support::kNoBound}, std::pair{"7", std::uint64_t{7}}}) {
        SCOPED_TRACE(setting);
        // 5000000000 is above 4294967295, so a limit cut to 32 bits on its way would show below.
        StartedServer started({"-MaxStoredResultBytesPerConnection", "300000", "-MaxStoredResultBytes",
                               "5000000000", "-MaxSeveralStatementExecutions", setting});
        TavrinServerSingleton& server = started.Server();
        // Stopped beforehand, Run comes back without serving, and the limits are read while the
        // singleton still lives.
        server.Stop();
        server.Run();
        const Support::ResourceLimits limits =
            Support::ResourceBounds::Process().GetLimits(Support::Resource::kStoredResultBytes);
        EXPECT_EQ(limits.connection, 300000u);
        EXPECT_EQ(limits.server, 5000000000u);
        const Support::ResourceLimits executions =
            Support::ResourceBounds::Process().GetLimits(Support::Resource::kSeveralStatementExecutions);
        EXPECT_EQ(executions.connection, Support::kNoBound);
        EXPECT_EQ(executions.client, 1u) << "a client connection runs one at a time";
        EXPECT_EQ(executions.server, bound) << "0 is no limit";
    }
}

TEST(TavrinServerSingleton, FinishInitializationsRunsOnce) {
    StartedServer started;
    TavrinServerSingleton& server = started.Server();
    // Called directly ahead of Run, so that a further call during the run would write a second
    // settings line.
    server.FinishInitializations();
    server.Stop();
    server.Run();
    std::size_t dumps = 0;
    for (const std::string& line : started.LogLines()) {
        // The comparison adds 1 for a line holding the text and 0 for another.
        dumps += line.find("TavrinServerSingleton::FinishInitializations: admin.USESIGNALING=") !=
                 std::string::npos;
    }
    EXPECT_EQ(dumps, 1u);
}

TEST(TavrinServerSingleton, ProvidesIntegratedSecurityForItsLife) {
    {
        // The inner scope destroys the singleton at its end, so the check behind it sees the
        // provider withdrawn.
        StartedServer started;
        EXPECT_NE(Support::SecurityProvider::GetInstance(), nullptr);
    }
    EXPECT_EQ(Support::SecurityProvider::GetInstance(), nullptr);
}

}  // namespace
}  // namespace Tavrin::Server
