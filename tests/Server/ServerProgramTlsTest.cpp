// The server program under TLS: the built TavrinServer run as a child process with a certificate, its
// start-up errors and clients reading through TLS beside plain ones.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ClientCodec/ClientConnection.h"
#include "ClientCodec/HostileClient.h"
#include "ClientCodec/TestCertificates.h"
#include "DirectOdbcRead.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/MessageHeader.h"
#include "Protocol/RKPCreate.h"
#include "Protocol/RKPData.h"
#include "Protocol/RKPExecute.h"
#include "Protocol/RKPMetaExecuted.h"
#include "Protocol/RKPPrepareSQL.h"
#include "Protocol/RKPReadData.h"
#include "Server/ServerProcess.h"
#include "Server/TavrinServerSingleton.h"
#include "ServerProgramSupport.h"
#include "TestSupport/TempDirectory.h"

namespace Tavrin::Server {
namespace {

using Protocol::Client::ClientConnection;
using Tavrin::Testing::TempDirectory;
using Testing::Contains;
using Testing::CountOfLinesWith;
using Testing::ExpectTavrinSql;
using Testing::HandleOf;
using Testing::kExitFailed;
using Testing::LogFile;
using Testing::LoggedInHandle;
using Testing::LoginRequest;
using Testing::LogLines;
using Testing::LongTranslation;
using Testing::One;
using Testing::OneColumnTable;
using Testing::OnlyResponse;
using Testing::PortLine;
using Testing::ReadLines;
using Testing::RunningServer;

// Logs in, makes a statement, runs the query and reads all its rows of integer and text columns.
Testing::Table ReadRowsThrough(ClientConnection& client, const std::string& query) {
    Testing::Table table;
    EXPECT_NE(LoggedInHandle(client), 0u);
    auto create = std::make_unique<Protocol::RKPCreate>();
    create->SetHandle(1);
    create->SetHandleType(Protocol::kHandleTypeStatement);
    const std::uint32_t statement = HandleOf(client.Exchange(One(std::move(create))).get());
    EXPECT_NE(statement, 0u);
    auto prepare = std::make_unique<Protocol::RKPPrepareSQL>();
    prepare->SetHandle(statement);
    prepare->SetStatementText(Support::tavrin_wstring(query));
    EXPECT_NE(client.Exchange(One(std::move(prepare))), nullptr);
    auto execute = std::make_unique<Protocol::RKPExecute>();
    execute->SetHandle(statement);
    std::unique_ptr<Protocol::BKPMessage> executed_reply = client.Exchange(One(std::move(execute)));
    const auto* executed = dynamic_cast<const Protocol::RKPMetaExecuted*>(OnlyResponse(executed_reply.get()));
    if (executed == nullptr || executed->GetColumnCounts().empty()) {
        ADD_FAILURE() << "no result set";
        return table;
    }
    table.types =
        Testing::ColumnTypes(executed->GetResultMetadataBlock(), executed->GetColumnCounts().front());
    for (bool ended = false; !ended;) {
        auto read = std::make_unique<Protocol::RKPReadData>();
        read->SetHandle(statement);
        read->SetReadType(3);
        read->SetOptions({{1, 100}});
        std::unique_ptr<Protocol::BKPMessage> reply = client.Exchange(One(std::move(read)));
        const auto* data = dynamic_cast<const Protocol::RKPData*>(OnlyResponse(reply.get()));
        if (data == nullptr) {
            ADD_FAILURE() << "no data";
            return table;
        }
        const Protocol::Client::Bytes block =
            Protocol::Client::BytesAt(data->GetDataBlock().position, data->GetDataBlock().length);
        std::vector<Testing::CellmarkCell> cellmarks;
        ended =
            Testing::AppendRows(data->GetCodes(), std::string(block.begin(), block.end()), table, cellmarks);
        EXPECT_TRUE(cellmarks.empty());
    }
    return table;
}

// The process's open sockets; the data source's files do not count.
std::size_t OpenSockets(pid_t pid) {
    std::size_t count = 0;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        count += target.rfind("socket:", 0) == 0 ? 1 : 0;
    }
    return count;
}

// A server under TLS on the SQLite data source, with certificates of the test's own authority.
struct TlsFixture {
    explicit TlsFixture(std::vector<std::string> extra = {}) : certificates(files.Path()) {
        std::vector<std::string> arguments{"-UseSsl",      "1",
                                           "-SslCertFile", certificates.CertificateFile(),
                                           "-SslKeyFile",  certificates.KeyFile()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        server = std::make_unique<RunningServer>(arguments);
    }
    Protocol::Client::TlsOptions Options() const {
        Protocol::Client::TlsOptions options;
        options.trusted_certificates = certificates.CaFile();
        return options;
    }

    TempDirectory files;
    Protocol::Client::TestCertificates certificates;
    std::unique_ptr<RunningServer> server;
};

TEST(ServerProgramTls, TlsStartUpErrorsEndTheStartNamingTheFileAndTheCause) {
    TempDirectory files;
    Protocol::Client::TestCertificates certificates(files.Path());
    const std::string not_pem = certificates.WriteFile("not.pem", "neither a certificate nor a key\n");
    const std::string missing = files.PathOf("missing.pem");
    const Protocol::Client::TestCertificates::Issued other = certificates.Issue("other", {});
    const std::string certificate = certificates.CertificateFile();
    const std::string key = certificates.KeyFile();
    const std::string bad_certificate = "(6026) The TLS certificate file could not be loaded: ";
    const std::string bad_key =
        "(6027) The TLS private key file could not be loaded or does not match the certificate: ";
    struct Case {
        std::vector<std::string> arguments;
        std::string line;
    };
    const std::vector<Case> kCases = {
        {{"-UseSsl", "1", "-SslKeyFile", key},
         "(6023) No TLS certificate file is configured: give one with -SslCertFile (SSLCERTFILE under the "
         "network "
         "key of the registry)."},
        {{"-UseSsl", "1", "-SslCertFile", certificate},
         "(6024) No TLS private key file is configured: give one with -SslKeyFile (SSLKEYFILE under the "
         "network "
         "key of the registry)."},
        {{"-UseSsl", "1", "-SslCertFile", missing, "-SslKeyFile", key},
         bad_certificate + missing + ": the file does not exist."},
        {{"-UseSsl", "1", "-SslCertFile", not_pem, "-SslKeyFile", key},
         bad_certificate + not_pem + ": the file holds no PEM certificate."},
        {{"-UseSsl", "1", "-SslCertFile", certificate, "-SslKeyFile", missing},
         bad_key + missing + ": the file does not exist."},
        {{"-UseSsl", "1", "-SslCertFile", certificate, "-SslKeyFile", not_pem},
         bad_key + not_pem + ": the file holds no PEM private key without a passphrase."},
        // A certificate file is no key file either.
        {{"-UseSsl", "1", "-SslCertFile", certificate, "-SslKeyFile", certificate},
         bad_key + certificate + ": the file holds no PEM private key without a passphrase."},
        {{"-UseSsl", "1", "-SslCertFile", certificate, "-SslKeyFile", other.key_file},
         bad_key + other.key_file + ": the key does not belong to the certificate in " + certificate + "."},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.line);
        RunningServer server(c.arguments, "Error");
        // It never listens: the certificate and key are loaded before the port is bound.
        EXPECT_FALSE(server.WaitUntilListening());
        EXPECT_EQ(server.process->Wait(), kExitFailed);
        const std::vector<std::string> lines = LogLines(server.logs);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "FATAL TavrinServerSingleton::Run: [Tavrin][Communications] " + c.line);
    }
}

TEST(ServerProgramTls, ACertificateThatClientsWillRefuseIsAWarningAtStartUp) {
    TempDirectory files;
    Protocol::Client::TestCertificates certificates(files.Path());
    Protocol::Client::TestCertificates::Subject expired;
    expired.not_before_seconds = -7200;
    expired.not_after_seconds = -3600;
    Protocol::Client::TestCertificates::Subject early;
    early.not_before_seconds = 3600;
    early.not_after_seconds = 7200;
    const auto expired_files = certificates.Issue("expired", expired);
    const auto early_files = certificates.Issue("early", early);
    // The server's certificate followed by one that did not issue it: the chain cannot be sent as it is.
    const std::string broken_chain =
        certificates.WriteFile("broken.pem", files.ReadFile("server.pem") + files.ReadFile("early.pem"));
    struct Case {
        std::string certificate;
        std::string key;
        std::string warning;
    };
    // A key that its group and others may read.
    const std::string shared_key = certificates.WriteFile("shared.key", files.ReadFile("server.key"));
    chmod(shared_key.c_str(), 0644);
    const std::vector<Case> kCases = {
        {certificates.CertificateFile(), shared_key,
         "WARN  SocketProtocolSsl::InitializeProtocol: The private key file " + shared_key +
             " can be read by users other than its owner."},
        {expired_files.certificate_file, expired_files.key_file,
         "WARN  SocketProtocolSsl::InitializeProtocol: The TLS certificate in " +
             expired_files.certificate_file + " has expired: clients will refuse it."},
        {early_files.certificate_file, early_files.key_file,
         "WARN  SocketProtocolSsl::InitializeProtocol: The TLS certificate in " +
             early_files.certificate_file + " is not valid yet: clients will refuse it."},
        {broken_chain, certificates.KeyFile(),
         "WARN  SocketProtocolSsl::InitializeProtocol: The TLS certificate file " + broken_chain +
             ": certificate 2 of the chain did not issue the one before it, so the chain cannot be sent as "
             "clients need it."},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.warning);
        RunningServer server({"-UseSsl", "1", "-SslCertFile", c.certificate, "-SslKeyFile", c.key},
                             "Warning");
        // The server still starts, as it always did.
        ASSERT_TRUE(server.WaitUntilListening());
        server.process->Signal(SIGTERM);
        EXPECT_EQ(server.process->Wait(), 0);
        EXPECT_TRUE(Contains(LogLines(server.logs), c.warning));
        // The log is off by default: standard error has the warning too.
        const std::string prefix = "WARN  SocketProtocolSsl::InitializeProtocol: ";
        const std::string standard_error = server.process->StandardError();
        EXPECT_NE(standard_error.find(c.warning.substr(prefix.size()) + "\n"), std::string::npos)
            << standard_error;
    }
    // A sound certificate is no warning.
    TlsFixture sound;
    ASSERT_TRUE(sound.server->WaitUntilListening());
    sound.server->process->Signal(SIGTERM);
    EXPECT_EQ(sound.server->process->Wait(), 0);
    for (const std::string& line : LogLines(sound.server->logs)) {
        EXPECT_EQ(line.find("SocketProtocolSsl::InitializeProtocol"), std::string::npos) << line;
    }
    EXPECT_EQ(sound.server->process->StandardError(), PortLine(sound.server->port));
}

TEST(ServerProgramTls, UnderTlsAClientReadsRowsAsDirectOdbcDoesBesidePlainAndSilentClients) {
    TlsFixture tls({"-ConnectionIdleTimeout", "2"});
    RunningServer& server = *tls.server;
    ASSERT_TRUE(server.WaitUntilListening());
    const pid_t pid = server.process->Pid();
    const std::size_t idle_sockets = OpenSockets(pid);

    // One client that never starts the handshake, one that speaks in the clear.
    ClientConnection silent(server.port);
    ClientConnection plain(server.port);
    ASSERT_TRUE(silent.IsConnected());
    ASSERT_TRUE(plain.IsConnected());
    EXPECT_EQ(plain.Exchange(LoginRequest()), nullptr);

    ClientConnection client("127.0.0.1", server.port, tls.Options());
    ASSERT_TRUE(client.IsConnected()) << client.GetTls()->GetFailureKey();
    const std::string query = "SELECT id, name, city FROM customers ORDER BY id";
    const Testing::Table rows = ReadRowsThrough(client, query);
    const Testing::Table direct =
        Testing::ReadDirect(server.data_source.ConnectionString(), query, rows.types);
    ASSERT_EQ(rows.rows.size(), 3u);
    EXPECT_EQ(rows.rows, direct.rows);

    // The silent client is let go once the handshake's time is up, and with it its socket.
    EXPECT_TRUE(silent.WaitForClose());
    EXPECT_TRUE(server.process->WaitUntil([&] { return OpenSockets(pid) == idle_sockets + 1; }));
    EXPECT_NE(HandleOf(client.Exchange(LoginRequest()).get()), 0u);

    server.process->Signal(SIGTERM);
    EXPECT_TRUE(client.WaitForClose());
    EXPECT_EQ(server.process->Wait(), 0);
    const std::vector<std::string> lines = ReadLines(LogFile(server.logs));
    const auto logged = [&lines](const std::string& text) {
        return std::count_if(lines.begin(), lines.end(), [&text](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    };
    EXPECT_EQ(logged("The TLS handshake failed (key: SSLConnFailed)"), 1);
    EXPECT_EQ(logged("The TLS handshake did not finish in time"), 1);
    EXPECT_EQ(logged("-----BEGIN"), 0);
}

// Under TLS, 600 connections that never begin the handshake, and connect again at once whenever the server
// ends one, leave a client of the same address that does begin it logging in served: the server drops the
// connections that sent nothing first, and writes no line for each connection it ends during a handshake.
TEST(ServerProgramTls, UnderTlsAFloodOfConnectionsThatSendNothingLeavesAClientLoggingInServed) {
    TlsFixture tls({"-MaxConnections", "256", "-MaxConnectionsBeforeLogin", "128",
                    "-MaxConnectionsBeforeLoginPerAddress", "64", "-LogLevel", "Warning"});
    ASSERT_TRUE(tls.server->WaitUntilListening());
    const std::uint16_t port = tls.server->port;
    Testing::RepeatedLogins logins;
    std::uint64_t ended = 0;
    {
        Protocol::Client::SilentFlood flood(port, 600, "127.0.0.1");
        ASSERT_TRUE(flood.WaitForEnded(600)) << "the server made room by ending connections of the flood";
        logins = Testing::LogInRepeatedly(Testing::kLoginsBesideTheFlood, [&] {
            return std::make_unique<ClientConnection>("127.0.0.1", port, tls.Options(), 5);
        });
        ended = flood.Ended();
    }
    std::printf(
        "TLS, flood from 127.0.0.1: %d logins beside it, the slowest %lld ms from connect to its "
        "reply; the server ended %llu connections of the flood\n",
        logins.logins, static_cast<long long>(logins.slowest.count()),
        static_cast<unsigned long long>(ended));
    EXPECT_EQ(logins.logins, Testing::kLoginsBesideTheFlood);
    const std::vector<std::string> lines = LogLines(tls.server->logs);
    EXPECT_EQ(Testing::CountOfLinesWith(lines, "which has not logged in, to make room for a new one"), 1u);
    std::string handshake_lines;
    for (const std::string& line : lines) {
        if (line.find("TLS handshake") != std::string::npos) {
            handshake_lines += line + "\n";
        }
    }
    // The connections the server ended say nothing of their handshakes; those it held when the flood left
    // are logged as clients that left during theirs: at most the share of connections before login.
    EXPECT_LE(Testing::CountOfLinesWith(lines, "TLS handshake"), 128u)
        << "not one line per connection ended:\n"
        << handshake_lines;
}

// Sends the bytes from the source address and resets the connection (no orderly close), as a client that
// crashes or a scanner does; false when the connection cannot be made.
bool SendAndReset(const std::string& source, std::uint16_t port, const std::string& bytes,
                  std::chrono::milliseconds wait = std::chrono::milliseconds(1)) {
    const int descriptor = Protocol::Client::ConnectFrom(source, port);
    if (descriptor < 0) {
        return false;
    }
    const bool sent =
        ::send(descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    // Time for the server to read the bytes before the reset: the line is about a connection it heard from.
    std::this_thread::sleep_for(wait);
    const linger reset{1, 0};
    ::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(descriptor);
    return sent;
}

std::size_t InFull(const std::vector<std::string>& lines) {
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find(" such lines ") == std::string::npos;
    }));
}

bool HasLineWith(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&text](const std::string& line) { return line.find(text) != std::string::npos; });
}

// Each reset or failed TLS handshake is a new connection: the lines they cause before login are bounded
// per address for the whole run, the first in full and then each doubling with its count, while the first
// line of another address is still written in full.
TEST(ServerProgramTls, LinesOfConnectionsBeforeLoginGrowTheLogByTheDoublingsOfTheirCount) {
    constexpr int kConnections = 300;
    struct Case {
        const char* name;
        bool tls;
        std::string bytes;
        std::string line;  // what each connection of the flood may write
    };
    const std::vector<Case> kCases = {
        {"a reset after the first byte of a message", false, std::string(1, '\x01'),
         "Error (key: ReadFailed): 104: Connection reset by peer"},
        {"a reset during a TLS handshake", true, std::string("\x16\x03\x01\x00\x80\x01", 6),
         "The connection ended before the TLS handshake finished."},
        {"clear bytes on the TLS port", true, std::string(64, 'x'),
         "The TLS handshake failed (key: SSLConnFailed)"},
    };
    const std::string counted =
        " such lines for the client at \"127.0.0.2\" before login since start-up; only the first and each "
        "doubling are logged)";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TlsFixture> tls;
        std::unique_ptr<RunningServer> plain;
        if (c.tls) {
            tls = std::make_unique<TlsFixture>(std::vector<std::string>{"-LogLevel", "Warning"});
        } else {
            plain = std::make_unique<RunningServer>(std::vector<std::string>{}, "Warning");
        }
        RunningServer& server = c.tls ? *tls->server : *plain;
        ASSERT_TRUE(server.WaitUntilListening());
        const auto log_bytes = [&server] {
            std::error_code error;
            const std::uintmax_t size = std::filesystem::file_size(LogFile(server.logs), error);
            return error ? std::uintmax_t{0} : size;
        };
        const std::uintmax_t before = log_bytes();
        std::vector<std::string> of_kind;
        std::string text;
        const auto read_log = [&] {
            of_kind.clear();
            text.clear();
            for (const std::string& line : LogLines(server.logs)) {
                text += line + "\n";
                if (line.find(c.line) != std::string::npos) {
                    of_kind.push_back(line);
                }
            }
        };
        // A connection reset before the server reads it (or even accepts it, on a loaded machine) causes no
        // line: each step sends again, waiting longer before the reset, until the server has written the
        // line it looks for.
        const auto send_until = [&](const std::string& source, const std::function<bool()>& written) {
            std::chrono::milliseconds wait(10);
            for (int attempt = 0; attempt < 12; ++attempt) {
                read_log();
                if (written()) {
                    return true;
                }
                if (!SendAndReset(source, server.port, c.bytes, wait)) {
                    return false;
                }
                if (server.process->WaitUntil(
                        [&] {
                            read_log();
                            return written();
                        },
                        std::chrono::milliseconds(2000))) {
                    return true;
                }
                wait = std::min(wait * 2, std::chrono::milliseconds(1000));
            }
            return false;
        };
        ASSERT_TRUE(send_until("127.0.0.2", [&] { return InFull(of_kind) >= 1; })) << text;
        for (int index = 0; index < kConnections; ++index) {
            ASSERT_TRUE(SendAndReset("127.0.0.2", server.port, c.bytes)) << index;
        }
        // The flood's second line carries its count.
        ASSERT_TRUE(send_until("127.0.0.2", [&] { return HasLineWith(of_kind, " (2" + counted); })) << text;
        // Another address's first line is written in full.
        ASSERT_TRUE(send_until("127.0.0.3", [&] { return InFull(of_kind) == 2; })) << text;
        const auto client = c.tls
                                ? std::make_unique<ClientConnection>("127.0.0.1", server.port, tls->Options())
                                : std::make_unique<ClientConnection>("127.0.0.1", server.port);
        EXPECT_NE(LoggedInHandle(*client), 0u) << "a client logging in is served beside them";
        read_log();
        // At most the first and eight doublings of 300 from the flood (each connection wrote a line of some
        // 130 bytes before), and the other address's one.
        EXPECT_LE(of_kind.size(), 10u) << text;
        EXPECT_LT(log_bytes() - before, 8192u) << text;
        EXPECT_EQ(of_kind.front().find(" such lines "), std::string::npos) << "the first in full\n" << text;
    }
}

// Under TLS a message counts as arrived only once its bytes are decrypted. Clients that announce messages
// and send the rest as records of one byte each (some twenty bytes of record per byte carried) have
// socket bytes enough to look arrived while they send a tenth of the message: they must take no more than
// the room for messages still arriving, so that another client's whole messages are served at once, long
// before the read time-out would let the wave go.
TEST(ServerProgramTls, UnderTlsOnlyDecryptedBytesCountAsArrived) {
    constexpr std::uint64_t kBound = 65536;
    // Each an eighth of the bound: seven fill the room for messages still arriving.
    constexpr std::uint64_t kAnnounced = kBound / 8 - Protocol::MessageHeader::kWireLength;
    TlsFixture tls({"-MaxHeldBytes", std::to_string(kBound), "-ReadTimeout", "120"});
    ASSERT_TRUE(tls.server->WaitUntilListening());
    const std::uint16_t port = tls.server->port;
    std::vector<std::unique_ptr<ClientConnection>> wave;
    for (int index = 0; index < 10; ++index) {
        auto client = std::make_unique<ClientConnection>("127.0.0.1", port, tls.Options());
        ASSERT_TRUE(client->IsConnected()) << client->GetTls()->GetFailureKey();
        ASSERT_NE(LoggedInHandle(*client), 0u);
        ASSERT_TRUE(client->Send(AnnouncedHeader(*client, kAnnounced)));
        for (std::uint64_t sent = 0; sent < kAnnounced / 10; ++sent) {
            ASSERT_TRUE(client->Send({0}));
        }
        wave.push_back(std::move(client));
    }
    // Time for the server to look at the paused messages again.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ClientConnection other("127.0.0.1", port, tls.Options(), 10);
    ASSERT_TRUE(other.IsConnected()) << other.GetTls()->GetFailureKey();
    const std::uint32_t connection = LoggedInHandle(other);
    EXPECT_NE(connection, 0u) << "locked out by messages that never finish";
    std::unique_ptr<Protocol::BKPMessage> reply = other.Exchange(LongTranslation(connection, 1000));
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ClientConnection::Responses(*reply).size(), 1u);
}

TEST(ServerProgramTls, UnderTlsMessagesAcrossRecordsOrSharingOneAreServed) {
    TlsFixture tls;
    ASSERT_TRUE(tls.server->WaitUntilListening());
    ClientConnection client("127.0.0.1", tls.server->port, tls.Options());
    ASSERT_TRUE(client.IsConnected()) << client.GetTls()->GetFailureKey();

    // One message in three records: the header split, then the rest.
    const Protocol::Client::Bytes login = client.Encode(LoginRequest());
    ASSERT_TRUE(client.Send({login.begin(), login.begin() + 7}));
    ASSERT_TRUE(client.Send({login.begin() + 7, login.begin() + 25}));
    ASSERT_TRUE(client.Send({login.begin() + 25, login.end()}));
    EXPECT_EQ(HandleOf(client.ReadReply().get()), 1u);

    // Two messages in one record: the second waits in the library, not on the socket.
    Protocol::Client::Bytes two = client.Encode(LoginRequest());
    const Protocol::Client::Bytes second = client.Encode(LoginRequest());
    two.insert(two.end(), second.begin(), second.end());
    ASSERT_TRUE(client.Send(two));
    EXPECT_EQ(HandleOf(client.ReadReply().get()), 2u);
    EXPECT_EQ(HandleOf(client.ReadReply().get()), 3u);
}

TEST(ServerProgramTls, UnderTlsAClientLeavingWithoutTheTlsCloseIsDroppedAndOthersServed) {
    TlsFixture tls;
    RunningServer& server = *tls.server;
    ASSERT_TRUE(server.WaitUntilListening());
    const pid_t pid = server.process->Pid();
    const std::size_t idle_sockets = OpenSockets(pid);
    ClientConnection leaving("127.0.0.1", server.port, tls.Options());
    ClientConnection staying("127.0.0.1", server.port, tls.Options());
    ASSERT_TRUE(leaving.IsConnected());
    ASSERT_TRUE(staying.IsConnected());
    EXPECT_EQ(LoggedInHandle(leaving), 1u);
    leaving.GetTls()->Close(false);
    EXPECT_TRUE(server.process->WaitUntil([&] { return OpenSockets(pid) == idle_sockets + 1; }));
    EXPECT_NE(LoggedInHandle(staying), 0u);
    server.process->Signal(SIGTERM);
    EXPECT_EQ(server.process->Wait(), 0);
    bool noted = false;
    for (const std::string& line : LogLines(server.logs)) {
        noted = noted || line.find("closed the connection without a TLS close") != std::string::npos;
    }
    EXPECT_TRUE(noted);
}

// tavrin-sql under TLS: the server's certificate must chain to the trusted authorities and name the host
// unless that check is skipped; a plain client meets the handshake's end.
TEST(ServerProgramTls, TavrinSqlQueriesATlsServerCheckingItsCertificate) {
    TlsFixture tls;
    ASSERT_TRUE(tls.server->WaitUntilListening());
    const std::string port = std::to_string(tls.server->port);
    const std::string ca = tls.certificates.CaFile();
    TempDirectory other_files;
    Protocol::Client::TestCertificates other_authority(other_files.Path(), "Other test CA");
    // A second server, its certificate naming another host.
    Protocol::Client::TestCertificates::Subject elsewhere;
    elsewhere.common_name = "elsewhere.test";
    elsewhere.dns_names = {"elsewhere.test"};
    elsewhere.ip_addresses = {};
    const auto elsewhere_pair = tls.certificates.Issue("elsewhere", elsewhere);
    RunningServer other({"-UseSsl", "1", "-SslCertFile", elsewhere_pair.certificate_file, "-SslKeyFile",
                         elsewhere_pair.key_file});
    ASSERT_TRUE(other.WaitUntilListening());
    const std::string other_port = std::to_string(other.port);
    const std::string query = "SELECT name FROM customers WHERE id = 2";
    const std::string rows = OneColumnTable("name", {"Zoë"});
    const std::string system_authorities = "/etc/ssl/certs/ca-certificates.crt";
    const std::string not_verified =
        "tavrin-sql: the server's certificate was not verified with the trusted "
        "certificates of ";
    ExpectTavrinSql({
        {{"--tls", "--tls-ca", ca, "-h", "localhost", "-p", port, query}, 0, rows, ""},
        {{"-p", port, "--tls-ca", ca, query}, 0, rows, ""},
        {{"-p", port, query},
         1,
         "",
         "tavrin-sql: the server closed the connection at the handshake (the server may want TLS: try "
         "--tls)\n"},
        // The system's authorities did not issue the test certificate (where the system has them).
        {{"-p", port, "--tls", query},
         1,
         "",
         (std::filesystem::exists(system_authorities)
              ? not_verified
              : "tavrin-sql: the trusted certificates could not be loaded from ") +
             system_authorities},
        {{"-p", port, "--tls-ca", other_authority.CaFile(), query}, 1, "", not_verified},
        {{"-p", port, "--tls-ca", tls.files.PathOf("missing.pem"), query},
         1,
         "",
         "tavrin-sql: the trusted certificates could not be loaded from"},
        {{"-h", "localhost", "-p", other_port, "--tls-ca", ca, query},
         1,
         "",
         "tavrin-sql: the server's certificate does not name localhost (--tls-no-host-check accepts it)"},
        {{"-p", other_port, "--tls-ca", ca, query},
         1,
         "",
         not_verified + ca + ", or does not name 127.0.0.1"},
        {{"-h", "localhost", "-p", other_port, "--tls-ca", ca, "--tls-no-host-check", query}, 0, rows, ""},
        {{"-p", other_port, "--tls-ca", ca, "--tls-no-host-check", query}, 0, rows, ""},
        // Skipping the host check trusts no other authority.
        {{"-p", other_port, "--tls-ca", other_authority.CaFile(), "--tls-no-host-check", query},
         1,
         "",
         not_verified},
    });
}

}  // namespace
}  // namespace Tavrin::Server
