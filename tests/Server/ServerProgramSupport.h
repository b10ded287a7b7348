#pragma once

// The built TavrinServer run as a child process on the SQLite data source, and the requests and checks that
// the server program's suites share.

#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ClientCodec/ClientConnection.h"
#include "ClientCodec/HostileClient.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/IResponse.h"
#include "Server/ServerProcess.h"
#include "TestSupport/SqliteDataSource.h"
#include "TestSupport/TempDirectory.h"

namespace Tavrin::Server::Testing {

inline constexpr int kExitFailed = 255;  // the program's -1

// What a server told "-ListenPort 0" says on standard error once it listens.
std::string PortLine(std::uint16_t port);

std::string MessagesPath();

std::string LogFile(const Tavrin::Testing::TempDirectory& logs);

// The log's lines without their time and thread, so that they can be compared whole.
std::vector<std::string> LogLines(const Tavrin::Testing::TempDirectory& logs);

bool Contains(const std::vector<std::string>& lines, const std::string& wanted);

// A server on the SQLite data source, on a loopback port the system picks, logging into its own directory.
// The port is known once the server listens: no other program can take it in between.
struct RunningServer {
    /// descriptor_limits: shell ulimit commands run before the program ("ulimit -Hn 64"), empty for none;
    /// dsn_settings: further lines of the data source ("StepAPI=1\n").
    explicit RunningServer(std::vector<std::string> extra = {}, const std::string& level = "Info",
                           const ServerProcess::Environment& environment = {}, bool name_messages = true,
                           const std::string& descriptor_limits = "", const std::string& dsn_settings = "");

    bool WaitUntilListening();

    Tavrin::Testing::SqliteDataSource data_source;
    Tavrin::Testing::TempDirectory logs;
    std::uint16_t port = 0;
    std::unique_ptr<ServerProcess> process;
};

std::vector<std::unique_ptr<Protocol::RequestDispatchable>> LoginRequest();

// The connection handle that a login's reply carries, or 0 when it carries none.
std::uint32_t LoggedInHandle(Protocol::Client::ClientConnection& client);

// A translation of a text of about length bytes: a message of that size that any logged-in client may send.
std::vector<std::unique_ptr<Protocol::RequestDispatchable>> LongTranslation(std::uint32_t connection,
                                                                            std::size_t length);

// Asks for that many statements of the connection in one message; the types of the responses.
std::vector<std::uint32_t> CreateStatements(Protocol::Client::ClientConnection& client,
                                            std::uint32_t connection, int count);

// A run of tavrin-sql and what it must print.
struct SqlCase {
    std::vector<std::string> arguments;
    int status;
    std::string standard_output;
    std::string standard_error;  // a part of it
};

void ExpectTavrinSql(const std::vector<SqlCase>& cases);

// Terminal columns of a text of characters one column wide.
std::size_t NarrowWidth(const std::string& text);

// What tavrin-sql prints for one column of cells of characters one column wide.
std::string OneColumnTable(const std::string& header, const std::vector<std::string>& cells);

// The responses of a reply to one request.
const Protocol::IResponse* OnlyResponse(Protocol::BKPMessage* reply);

std::uint32_t HandleOf(Protocol::BKPMessage* reply);

template <class Request>
std::vector<std::unique_ptr<Protocol::RequestDispatchable>> One(std::unique_ptr<Request> request) {
    std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests;
    requests.push_back(std::move(request));
    return requests;
}

std::size_t CountOfLinesWith(const std::vector<std::string>& lines, const std::string& part);

// The child's environment: under AddressSanitizer a quarantine of freed blocks of 16 MiB instead of up to
// 256 MiB, which a decode of millions of short-lived objects fills with memory given back, not held: the
// resident size then shows what the server holds.
ServerProcess::Environment SmallQuarantine();

inline constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// A field of the process's status in KiB ("VmRSS:", "VmHWM:").
std::uint64_t StatusKiB(pid_t pid, const std::string& field);

// Starts the process's peak resident size again from its resident size now.
void ResetPeak(pid_t pid);

// The growth of the process's peak resident size over its resident size when made, from a reset peak.
class PeakGrowth {
public:
    explicit PeakGrowth(pid_t pid) : pid_(pid), idle_(StatusKiB(pid, "VmRSS:")) { ResetPeak(pid); }
    std::uint64_t Bytes() const {
        const std::uint64_t peak = StatusKiB(pid_, "VmHWM:");
        return (peak - std::min(idle_, peak)) * 1024;
    }

private:
    pid_t pid_;
    std::uint64_t idle_;
};

// The texts of the error that is the reply's only response, one a line; empty when it is something else.
std::string ErrorTexts(Protocol::BKPMessage* reply);

// A client that asks for the execution of a statement that is not there, over and over, until stopped: it
// counts the answers it gets while another client's large request is served.
class Bystander {
public:
    explicit Bystander(std::uint16_t port);
    ~Bystander();
    Bystander(const Bystander&) = delete;
    Bystander& operator=(const Bystander&) = delete;
    /// Stops asking; the answers got.
    std::uint64_t Stop();
    std::uint64_t Answers() const { return answers_; }

private:
    Protocol::Client::ClientConnection client_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> answers_{0};
    std::thread thread_;
};

// A client that connects and logs in the number of times given (each connection made by connect); fails
// the test at the first that is not connected or not logged in, and stops there.
struct RepeatedLogins {
    int logins = 0;
    // The longest from the start of a connect to the login's reply.
    std::chrono::milliseconds slowest{0};
};
// What a client beside a flood of connections logs in: enough to meet the flood's churn at several
// points, counted rather than timed.
inline constexpr int kLoginsBesideTheFlood = 10;
RepeatedLogins LogInRepeatedly(
    int times,
    const std::function<std::unique_ptr<Protocol::Client::ClientConnection>()>& connect);

}  // namespace Tavrin::Server::Testing
