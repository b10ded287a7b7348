/*
 * Drives the server and the command-line SQL program as child processes and checks what they
 * answer, print and log. A RunningServer starts the server on a port the system picks, and its
 * port can be used only after WaitUntilListening has returned true. Clients then log in through
 * LoggedInHandle, and the request helpers build the messages they exchange. Replies are reduced to
 * plain values: a handle, type ids or error texts. A missing reply comes out as 0 or as something
 * empty, so callers test the value and not a pointer.
 */
#include "ServerProgramSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <utility>

#include "Protocol/RKPCreate.h"
#include "Protocol/RKPError.h"
#include "Protocol/RKPExecute.h"
#include "Protocol/RKPHandle.h"
#include "Protocol/RKPLogin.h"
#include "Protocol/RKPTranslate.h"

namespace Tavrin::Server::Testing {

std::string PortLine(std::uint16_t port) {
    return "-ListenPort 0: listening on port " + std::to_string(port) + ".\n";
}

std::string MessagesPath() {
    const char* source = std::getenv("TAVRIN_SOURCE_DIR");
    return std::string(source != nullptr ? source : ".") + "/messages";
}

std::string LogFile(const Tavrin::Testing::TempDirectory& logs) { return logs.PathOf("bvn_driver.log"); }

// Reads the log file anew on each call, so a test can poll it while the server is still writing.
std::vector<std::string> LogLines(const Tavrin::Testing::TempDirectory& logs) {
    std::vector<std::string> lines;
    for (const std::string& line : ReadLines(LogFile(logs))) {
        lines.push_back(WithoutTimeAndThread(line));
    }
    return lines;
}

// Matches a whole line, where CountOfLinesWith accepts a part of one.
bool Contains(const std::vector<std::string>& lines, const std::string& wanted) {
    for (const std::string& line : lines) {
        if (line == wanted) {
            return true;
        }
    }
    return false;
}

// The handle is 0 because the connection's handle only comes back with the reply to this login.
std::vector<std::unique_ptr<Protocol::RequestDispatchable>> LoginRequest() {
    auto login = std::make_unique<Protocol::RKPLogin>();
    login->SetHandle(0);
    login->SetConnectFlag(true);
    std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests;
    requests.push_back(std::move(login));
    return requests;
}

// Returns 0 when there is no reply, when it holds other than one response, or when that response
// is not a handle.
std::uint32_t LoggedInHandle(Protocol::Client::ClientConnection& client) {
    std::unique_ptr<Protocol::BKPMessage> reply = client.Exchange(LoginRequest());
    if (reply == nullptr) {
        return 0;
    }
    const std::vector<const Protocol::IResponse*> responses =
        Protocol::Client::ClientConnection::Responses(*reply);
    if (responses.size() != 1 || responses[0]->GetTypeId() != Protocol::kResponseHandle) {
        return 0;
    }
    // The type id checked above is what makes this static_cast valid.
    return static_cast<const Protocol::RKPHandle*>(responses[0])->GetHandle();
}

std::vector<std::unique_ptr<Protocol::RequestDispatchable>> LongTranslation(std::uint32_t connection,
                                                                            std::size_t length) {
    auto translate = std::make_unique<Protocol::RKPTranslate>();
    translate->SetHandle(connection);
    // The filler sits in an SQL comment, so the statement stays well formed at whatever length.
    // The text has 12 characters more than length: 100 gives 112.
    translate->SetText(Support::tavrin_wstring("SELECT 1 -- " + std::string(length, 'x')));
    std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests;
    requests.push_back(std::move(translate));
    return requests;
}

// Sends all the creates in one message and returns the type ids of the responses, not the handles
// made. The result is empty when no reply comes.
std::vector<std::uint32_t> CreateStatements(Protocol::Client::ClientConnection& client,
                                            std::uint32_t connection, int count) {
    std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests;
    for (int index = 0; index < count; ++index) {
        auto create = std::make_unique<Protocol::RKPCreate>();
        create->SetHandle(connection);
        create->SetHandleType(Protocol::kHandleTypeStatement);
        requests.push_back(std::move(create));
    }
    std::vector<std::uint32_t> types;
    std::unique_ptr<Protocol::BKPMessage> reply = client.Exchange(std::move(requests));
    if (reply != nullptr) {
        for (const Protocol::IResponse* response : Protocol::Client::ClientConnection::Responses(*reply)) {
            types.push_back(response->GetTypeId());
        }
    }
    return types;
}

void ExpectTavrinSql(const std::vector<SqlCase>& cases) {
    for (const SqlCase& c : cases) {
        std::string line;
        for (const std::string& argument : c.arguments) {
            // Takes at most 80 characters of each argument, so that a huge statement does not
            // flood the failure trace.
            line.append(" ").append(argument, 0, 80);
        }
        SCOPED_TRACE(line);
        ServerProcess sql(TAVRIN_SQL_PROGRAM, c.arguments);
        EXPECT_EQ(sql.Wait(), c.status);
        EXPECT_EQ(sql.StandardOutput(), c.standard_output);
        // Only a part of standard error has to match, so an empty expectation accepts whatever was
        // printed there. Standard output above must match exactly.
        EXPECT_NE(sql.StandardError().find(c.standard_error), std::string::npos) << sql.StandardError();
        // Whatever the data source stored or said, no control character but the line feed reaches the
        // terminal on either stream: not a C0 one, DEL, nor a C1 one in UTF-8.
        for (const std::string& stream : {sql.StandardOutput(), sql.StandardError()}) {
            // In UTF-8 the C1 controls are 0xC2 followed by 0x80 to 0x9F. The mask tells them from
            // printable characters: 0x85 & 0xE0 is 0x80, a control, while 0xA9 & 0xE0 is 0xA0 and
            // passes. Tab and carriage return count as controls too.
            const auto control = [&](std::size_t i) {
                const auto byte = static_cast<unsigned char>(stream[i]);
                return (byte < 0x20 && byte != '\n') || byte == 0x7F ||
                       (byte == 0xC2 && i + 1 < stream.size() &&
                        (static_cast<unsigned char>(stream[i + 1]) & 0xE0) == 0x80);
            };
            std::size_t at = 0;
            while (at < stream.size() && !control(at)) {
                ++at;
            }
            EXPECT_EQ(at, stream.size()) << "a control character in: " << stream;
        }
    }
}

// Counts the bytes that are not UTF-8 continuation bytes, hence code points: "é", two bytes,
// counts 1. This equals the width only for characters that take one column each.
std::size_t NarrowWidth(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The rule is as wide as the widest of header and cells, and nothing is padded: header "n" with
// the cell "42" gives "n\n--\n42\n(1 row)\n".
std::string OneColumnTable(const std::string& header, const std::vector<std::string>& cells) {
    std::size_t width = NarrowWidth(header);
    for (const std::string& cell : cells) {
        width = std::max(width, NarrowWidth(cell));
    }
    std::string table = header + "\n" + std::string(width, '-') + "\n";
    for (const std::string& cell : cells) {
        table += cell + "\n";
    }
    return table + "(" + std::to_string(cells.size()) + (cells.size() == 1 ? " row)\n" : " rows)\n");
}

// The caller keeps ownership of the reply and must keep it alive while using the pointer returned.
const Protocol::IResponse* OnlyResponse(Protocol::BKPMessage* reply) {
    if (reply == nullptr) {
        return nullptr;
    }
    const std::vector<const Protocol::IResponse*> responses =
        Protocol::Client::ClientConnection::Responses(*reply);
    return responses.size() == 1 ? responses[0] : nullptr;
}

// A dynamic_cast of null is null, so a missing reply, several responses and a response of another
// type all end in 0.
std::uint32_t HandleOf(Protocol::BKPMessage* reply) {
    const auto* handle = dynamic_cast<const Protocol::RKPHandle*>(OnlyResponse(reply));
    return handle != nullptr ? handle->GetHandle() : 0;
}

std::size_t CountOfLinesWith(const std::vector<std::string>& lines, const std::string& part) {
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(part) != std::string::npos;
    }));
}

// AddressSanitizer holds freed blocks in a quarantine, which counts towards resident memory. The
// cap comes after the inherited options because a later setting overrides an earlier one.
ServerProcess::Environment SmallQuarantine() {
    const char* options = std::getenv("ASAN_OPTIONS");
    return {{"ASAN_OPTIONS", std::string(options != nullptr ? options : "") + ":quarantine_size_mb=16"}};
}

// The field must include its colon: with "VmHWM:" the line "VmHWM:   2048 kB" gives 2048, but
// without it the number fails to parse and the result is 0. A process that is gone also gives 0.
std::uint64_t StatusKiB(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            std::istringstream fields(line.substr(field.size()));
            std::uint64_t kib = 0;
            fields >> kib;
            return kib;
        }
    }
    return 0;
}

// On Linux, writing 5 to clear_refs sets the peak resident size back to the current one. The
// temporary stream closes, and so flushes, at the end of the statement.
void ResetPeak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

// An empty result means either no error or no reply at all.
std::string ErrorTexts(Protocol::BKPMessage* reply) {
    const auto* error = dynamic_cast<const Protocol::RKPError*>(OnlyResponse(reply));
    std::string texts;
    for (const auto& text : error != nullptr ? error->GetDiagnostics() : Protocol::StringList{}) {
        texts += text.GetAsUTF8() + "\n";
    }
    return texts;
}

// The login finishes before the thread starts, and from then on the loop is what uses the
// connection. Any reply counts as an answer, an error included; a missing one ends the loop, and
// the count stays where it was.
Bystander::Bystander(std::uint16_t port) : client_(port) {
    EXPECT_NE(LoggedInHandle(client_), 0u);
    thread_ = std::thread([this] {
        while (!stop_) {
            auto execute = std::make_unique<Protocol::RKPExecute>();
            execute->SetHandle(99);
            if (client_.Exchange(One(std::move(execute))) == nullptr) {
                return;
            }
            ++answers_;
        }
    });
}

// Destroying a std::thread that is still joinable would terminate the test program.
Bystander::~Bystander() { Stop(); }

// May be called again, since the join happens once. The count is read after the join, so it is
// final.
std::uint64_t Bystander::Stop() {
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    return answers_;
}

RunningServer::RunningServer(std::vector<std::string> extra, const std::string& level,
                             const ServerProcess::Environment& environment, bool name_messages,
                             const std::string& descriptor_limits, const std::string& dsn_settings)
    : data_source(dsn_settings) {
    std::vector<std::string> arguments{"-ServerDSN",     data_source.DsnName(),
                                       "-ListenAddress", "127.0.0.1",
                                       "-ListenPort",    "0",
                                       "-LogLevel",      level,
                                       "-LogPath",       logs.Path()};
    if (name_messages) {
        arguments.insert(arguments.end(), {"-ErrorMessagesPath", MessagesPath()});
    }
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    if (descriptor_limits.empty()) {
        process = std::make_unique<ServerProcess>(arguments, environment);
    } else {
        // The shell takes the program path as $0 and the server's arguments as "$@", quoted so
        // that they arrive unsplit. The exec keeps the process id, so the child watched is the
        // server itself, under the limits just set. If setting them fails, the server is not
        // started.
        arguments.insert(arguments.begin(),
                         {"-c", descriptor_limits + " && exec \"$0\" \"$@\"", ServerProcess::ProgramPath()});
        process = std::make_unique<ServerProcess>("/bin/sh", arguments, environment);
    }
}

bool RunningServer::WaitUntilListening() {
    return process->WaitUntil([this] {
        port = ListeningPort(*process);
        return port != 0;
    });
}

// Each client is destroyed before the next connects, so the connections follow one another. The
// first failure ends the loop, leaving logins below times.
RepeatedLogins LogInRepeatedly(
    int times, const std::function<std::unique_ptr<Protocol::Client::ClientConnection>()>& connect) {
    RepeatedLogins result;
    while (result.logins < times) {
        const auto start = std::chrono::steady_clock::now();
        const std::unique_ptr<Protocol::Client::ClientConnection> client = connect();
        if (!client->IsConnected()) {
            ADD_FAILURE() << "connection " << result.logins + 1 << " was not made: "
                          << (client->GetTls() != nullptr ? client->GetTls()->GetFailureKey()
                                                          : client->GetConnectFailure());
            break;
        }
        if (LoggedInHandle(*client) == 0) {
            ADD_FAILURE() << "login " << result.logins + 1 << " was not answered with a connection handle"
                          << (client->TimedOut() ? " within its read limit" : "");
            break;
        }
        // The time covers connecting and logging in, but not closing the connection.
        result.slowest = std::max(result.slowest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      std::chrono::steady_clock::now() - start));
        ++result.logins;
    }
    return result;
}

}  // namespace Tavrin::Server::Testing
