// The server program's shares of its connections for clients that have not logged in: the built
// TavrinServer run as a child process on the SQLite data source, with floods of connections that send
// nothing from loopback addresses (any of 127.0.0.0/8 is another client address to the server).

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ClientCodec/ClientConnection.h"
#include "ClientCodec/HostileClient.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/RKPError.h"
#include "Protocol/RKPHandle.h"
#include "Protocol/RKPLogin.h"
#include "Protocol/RequestDispatchable.h"
#include "ServerProgramSupport.h"

namespace Tavrin::Server {
namespace {

using Protocol::Client::ClientConnection;
using Protocol::Client::ConnectFrom;
using Protocol::Client::SilentFlood;
using Protocol::Client::WaitForPeerClose;
using Testing::CountOfLinesWith;
using Testing::LogLines;
using Testing::RunningServer;

// Shares of a maximum well below the flood's 600 connections, none the default.
const std::vector<std::string> kSmallShares{"-MaxConnections",
                                            "256",
                                            "-MaxConnectionsBeforeLogin",
                                            "128",
                                            "-MaxConnectionsBeforeLoginPerAddress",
                                            "64"};

std::string JoinedLogLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

// Whether the connection is still open: nothing to read, and no end.
bool StillOpen(int descriptor) {
    pollfd entry{descriptor, POLLIN, 0};
    if (::poll(&entry, 1, 0) == 0) {
        return true;
    }
    char byte = 0;
    return ::recv(descriptor, &byte, 1, MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// 600 connections that send nothing, and connect again at once whenever the server ends one, from another
// address than the client's or from the same, or that send a message's header and then a byte of it every
// 0.2 s: a client that connects and logs in is served all along, the flood only ever ending its own
// connections, and the log names the first drop and counts the rest.
TEST(ServerProgramConnectionShares, AFloodOfConnectionsThatSendNothingLeavesAClientLoggingInServed) {
    struct Flood {
        std::string source;
        bool trickles;
    };
    for (const Flood& kind :
         {Flood{"127.0.0.2", false}, Flood{"127.0.0.1", false}, Flood{"127.0.0.2", true}}) {
        const std::string& source = kind.source;
        SCOPED_TRACE("the flood from " + source + (kind.trickles ? ", trickling" : ""));
        RunningServer server(kSmallShares, "Warning");
        ASSERT_TRUE(server.WaitUntilListening());
        Testing::RepeatedLogins logins;
        std::uint64_t ended = 0;
        std::vector<std::uint8_t> header;
        if (kind.trickles) {
            ClientConnection probe("127.0.0.1", server.port, 5);
            ASSERT_TRUE(probe.IsConnected());
            header = Protocol::Client::AnnouncedHeader(probe, 1000);
        }
        {
            SilentFlood flood(server.port, 600, source, header,
                              kind.trickles ? std::chrono::milliseconds(200) : std::chrono::milliseconds(0));
            ASSERT_TRUE(flood.WaitForEnded(600)) << "the server made room by ending connections of the flood";
            logins = Testing::LogInRepeatedly(Testing::kLoginsBesideTheFlood, [&server] {
                return std::make_unique<ClientConnection>("127.0.0.1", server.port, 5);
            });
            ended = flood.Ended();
        }
        std::printf(
            "flood from %s: %d logins beside it, the slowest %lld ms from connect to its reply; the "
            "server ended %llu connections of the flood\n",
            source.c_str(), logins.logins, static_cast<long long>(logins.slowest.count()),
            static_cast<unsigned long long>(ended));
        EXPECT_EQ(logins.logins, Testing::kLoginsBesideTheFlood);
        const std::vector<std::string> lines = LogLines(server.logs);
        EXPECT_EQ(CountOfLinesWith(lines,
                                   "which has not logged in, to make room for a new one "
                                   "(MaxConnectionsBeforeLoginPerAddress 64 reached); further such drops are "
                                   "counted"),
                  1u)
            << JoinedLogLines(lines);
        // Trickling connections the server ended still hold their places until they are closed: on a loaded
        // machine the flood's own reconnects may meet the limit meanwhile. The client's logins, counted
        // above, are what must not be refused.
        if (!kind.trickles) {
            EXPECT_EQ(CountOfLinesWith(lines, "at connection limit"), 0u) << "no client was refused";
        }
        // Thousands of drops, a few lines.
        EXPECT_LT(lines.size(), 20u) << JoinedLogLines(lines);
    }
}

// With room left, connections before login of one address are all served however many they are: a pool
// of one host connecting at once, past its address's share, all log in.
TEST(ServerProgramConnectionShares, APoolOfOneAddressIsServedWhileThereIsRoom) {
    constexpr std::size_t kPool = 40;
    RunningServer server({"-MaxConnections", "64", "-MaxConnectionsBeforeLogin", "48",
                          "-MaxConnectionsBeforeLoginPerAddress", "8"},
                         "Warning");
    ASSERT_TRUE(server.WaitUntilListening());
    std::vector<std::unique_ptr<ClientConnection>> pool;
    for (std::size_t index = 0; index < kPool; ++index) {
        pool.push_back(std::make_unique<ClientConnection>("127.0.0.1", server.port, 10));
        ASSERT_TRUE(pool.back()->IsConnected());
    }
    std::size_t logged_in = 0;
    for (const auto& client : pool) {
        logged_in += Testing::LoggedInHandle(*client) != 0 ? 1 : 0;
    }
    EXPECT_EQ(logged_in, kPool);
    const std::vector<std::string> lines = LogLines(server.logs);
    EXPECT_EQ(CountOfLinesWith(lines, "to make room for a new one"), 0u) << JoinedLogLines(lines);
}

// A pool of one address past the share of all connections before login, connecting and logging in at once,
// alone or beside 600 connections of another address that send nothing and connect again at once: those
// past the share wait in the backlog until logins make room (or take the places of the flood's), and every
// one is logged in; none is dropped to make room or refused. Beside 600 that trickle a message a byte every
// 0.2 s, whose places the pool's address past its share does not take, each is logged in or told why
// ("NoRoomBeforeLogin"): none is closed without an answer.
TEST(ServerProgramConnectionShares, APoolPastTheShareOfAllIsServedInTurn) {
    constexpr std::size_t kPool = 40;
    enum class Beside { kNothing, kSilentFlood, kTricklingFlood };
    for (const Beside beside : {Beside::kNothing, Beside::kSilentFlood, Beside::kTricklingFlood}) {
        SCOPED_TRACE(beside == Beside::kNothing       ? "alone"
                     : beside == Beside::kSilentFlood ? "beside a silent flood"
                                                      : "beside a trickling flood");
        RunningServer server({"-MaxConnectionsBeforeLogin", "8", "-MaxConnectionsBeforeLoginPerAddress", "4"},
                             "Warning");
        ASSERT_TRUE(server.WaitUntilListening());
        std::unique_ptr<SilentFlood> flood;
        if (beside != Beside::kNothing) {
            std::vector<std::uint8_t> header;
            if (beside == Beside::kTricklingFlood) {
                ClientConnection probe("127.0.0.1", server.port, 5);
                ASSERT_TRUE(probe.IsConnected());
                header = Protocol::Client::AnnouncedHeader(probe, 1000);
            }
            flood = std::make_unique<SilentFlood>(
                server.port, 600, "127.0.0.2", header,
                header.empty() ? std::chrono::milliseconds(0) : std::chrono::milliseconds(200));
            ASSERT_TRUE(flood->WaitForEnded(50)) << "the flood turns over";
        }
        std::atomic<std::size_t> logged_in{0};
        std::atomic<std::size_t> told{0};
        std::latch start(kPool);
        std::latch done(kPool);
        std::vector<std::thread> pool;
        for (std::size_t index = 0; index < kPool; ++index) {
            pool.emplace_back([&] {
                start.arrive_and_wait();
                ClientConnection client("127.0.0.1", server.port, 30);
                const std::unique_ptr<Protocol::BKPMessage> reply =
                    client.IsConnected() ? client.Exchange(Testing::LoginRequest()) : nullptr;
                const std::vector<const Protocol::IResponse*> responses =
                    reply != nullptr ? ClientConnection::Responses(*reply)
                                     : std::vector<const Protocol::IResponse*>{};
                const auto* error =
                    responses.size() == 1 ? dynamic_cast<const Protocol::RKPError*>(responses[0]) : nullptr;
                if (responses.size() == 1 && responses[0]->GetTypeId() == Protocol::kResponseHandle) {
                    ++logged_in;
                } else if (error != nullptr && !error->GetDiagnostics().empty() &&
                           error->GetDiagnostics()[0].GetAsUTF8().find(
                               "none of them could make room for this "
                               "one") != std::string::npos) {
                    ++told;
                }
                // Each stays logged in until the whole pool is.
                done.arrive_and_wait();
            });
        }
        for (std::thread& client : pool) {
            client.join();
        }
        flood.reset();
        const std::vector<std::string> lines = LogLines(server.logs);
        if (beside == Beside::kTricklingFlood) {
            EXPECT_EQ(logged_in.load() + told.load(), kPool) << "each logged in or told why";
            EXPECT_GE(logged_in.load(), 4u);
        } else {
            EXPECT_EQ(logged_in.load(), kPool);
            EXPECT_EQ(CountOfLinesWith(lines, "Dropping the connection of the client at \"127.0.0.1\""), 0u)
                << JoinedLogLines(lines);
            EXPECT_EQ(CountOfLinesWith(lines, "Refusing an incoming connection"), 0u)
                << JoinedLogLines(lines);
            EXPECT_EQ(CountOfLinesWith(lines, "at connection limit"), 0u) << JoinedLogLines(lines);
        }
    }
}

// A login that arrives in pieces (a slow link) beside a flood of connections trickling messages from several
// addresses that holds the share of all: from an address that logged in before it is read to its end and
// served, whether its pieces come 0.75 s or 0.3 s apart.
TEST(ServerProgramConnectionShares, ALoginArrivingInPiecesFromAnAddressThatLoggedInIsReadToItsEnd) {
    struct Case {
        const char* name;
        std::string source;
        std::chrono::milliseconds spread;
    };
    const std::vector<Case> cases = {
        {"over 1.5 s", "127.0.0.1", std::chrono::milliseconds(1500)},
        {"in pieces 300 ms apart", "127.0.0.1", std::chrono::milliseconds(600)},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        RunningServer server({"-MaxConnectionsBeforeLogin", "8", "-MaxConnectionsBeforeLoginPerAddress", "4"},
                             "Warning");
        ASSERT_TRUE(server.WaitUntilListening());
        {
            ClientConnection before(test.source, server.port, 10);
            ASSERT_NE(before.Exchange(Testing::LoginRequest()), nullptr);
        }
        std::vector<std::uint8_t> header;
        {
            ClientConnection probe("127.0.0.1", server.port, 5);
            ASSERT_TRUE(probe.IsConnected());
            header = Protocol::Client::AnnouncedHeader(probe, 1000);
        }
        std::vector<std::unique_ptr<SilentFlood>> floods;
        for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
            floods.push_back(std::make_unique<SilentFlood>(server.port, 100, source, header,
                                                           std::chrono::milliseconds(200)));
        }
        ASSERT_TRUE(floods.front()->WaitForEnded(20)) << "the flood turns over";
        ClientConnection client("127.0.0.1", server.port, 20, ClientConnection::Buffers::kSystem,
                                test.source);
        ASSERT_TRUE(client.IsConnected());
        const Protocol::Client::Bytes login = client.Encode(Testing::LoginRequest());
        constexpr std::size_t kPieces = 3;
        bool sent = true;
        for (std::size_t piece = 0; piece < kPieces && sent; ++piece) {
            if (piece != 0) {
                std::this_thread::sleep_for(test.spread / static_cast<int>(kPieces - 1));
            }
            const std::size_t from = login.size() * piece / kPieces;
            const std::size_t to = login.size() * (piece + 1) / kPieces;
            sent = ::send(client.NativeHandle(), login.data() + from, to - from, MSG_NOSIGNAL) ==
                   static_cast<ssize_t>(to - from);
        }
        const std::unique_ptr<Protocol::BKPMessage> reply = sent ? client.ReadReply() : nullptr;
        ASSERT_NE(reply, nullptr) << "answered" << JoinedLogLines(LogLines(server.logs));
        const std::vector<const Protocol::IResponse*> responses = ClientConnection::Responses(*reply);
        ASSERT_EQ(responses.size(), 1u);
        EXPECT_EQ(responses[0]->GetTypeId(), Protocol::kResponseHandle) << "read to its end and served";
        floods.clear();
    }
}

// Each share at a value of its own: once the share of all is reached, the new connection takes the place of
// the oldest connection before login of its address when that holds its share, else of the address that
// holds the most.
TEST(ServerProgramConnectionShares, PastEachShareTheOldestConnectionBeforeLoginMakesRoom) {
    struct Case {
        const char* name;
        std::vector<std::string> settings;
        std::vector<std::string> sources;  // connected in this order
        std::size_t dropped;               // the index of the one that makes room for the last
        std::string line;
    };
    const std::vector<Case> cases = {
        {"per address",
         {"-MaxConnectionsBeforeLogin", "3", "-MaxConnectionsBeforeLoginPerAddress", "2"},
         {"127.0.0.1", "127.0.0.2", "127.0.0.1", "127.0.0.1"},
         0,
         "Dropping the connection of the client at \"127.0.0.1\", which has not logged in, to make room for "
         "a "
         "new one (MaxConnectionsBeforeLoginPerAddress 2 reached)"},
        {"of all",
         {"-MaxConnectionsBeforeLogin", "4"},
         {"127.0.0.2", "127.0.0.3", "127.0.0.3", "127.0.0.3", "127.0.0.4"},
         1,
         "Dropping the connection of the client at \"127.0.0.3\", which has not logged in, to make room for "
         "a "
         "new one (MaxConnectionsBeforeLogin 4 reached)"},
        {"of all, two of an address going no sooner than one of another",
         {"-MaxConnectionsBeforeLogin", "3"},
         {"127.0.0.2", "127.0.0.3", "127.0.0.3", "127.0.0.4"},
         0,
         "Dropping the connection of the client at \"127.0.0.2\", which has not logged in, to make room for "
         "a "
         "new one (MaxConnectionsBeforeLogin 3 reached)"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        RunningServer server(test.settings, "Warning");
        ASSERT_TRUE(server.WaitUntilListening());
        std::vector<int> connections;
        for (const std::string& source : test.sources) {
            // The last comes once the others' time for their first bytes (250 ms) is over: until then one
            // still within it is taken only when no other can be.
            if (connections.size() + 1 == test.sources.size()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
            }
            connections.push_back(ConnectFrom(source, server.port));
            ASSERT_GE(connections.back(), 0) << source;
        }
        EXPECT_TRUE(WaitForPeerClose(connections[test.dropped]));
        for (std::size_t index = 0; index < connections.size(); ++index) {
            if (index != test.dropped) {
                EXPECT_TRUE(StillOpen(connections[index])) << "connection " << index;
            }
        }
        // A client that logs in is served beside them.
        ClientConnection client("127.0.0.1", server.port, 5);
        EXPECT_NE(Testing::LoggedInHandle(client), 0u);
        for (const int descriptor : connections) {
            ::close(descriptor);
        }
        EXPECT_EQ(CountOfLinesWith(LogLines(server.logs), test.line), 1u)
            << JoinedLogLines(LogLines(server.logs));
    }
}

// A login that asks for the missing settings, or one whose connect fails, leaves the connection before
// login for every rule: the bound on a message, the choice of which connection makes room, the time-out.
TEST(ServerProgramConnectionShares, ALoginThatDoesNotConnectLeavesTheConnectionBeforeLogin) {
    struct Case {
        const char* name;
        std::vector<std::string> settings;
        bool connect;
        std::uint32_t answer;  // the type of the login's one response
    };
    const std::vector<Case> cases = {
        {"a login that asks for the settings", {}, false, Protocol::kResponseUnauth},
        // A data source unixODBC does not know: the connect fails.
        {"a login whose connect fails", {"-ServerDSN", "NoSuchTavrinSource"}, true, Protocol::kResponseError},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<std::string> settings = test.settings;
        settings.insert(settings.end(), {"-LoginTimeout", "2", "-MaxConnectionsBeforeLogin", "1",
                                         "-MaxConnectionsBeforeLoginPerAddress", "1"});
        RunningServer server(settings, "Warning");
        ASSERT_TRUE(server.WaitUntilListening());
        const auto login_step = [&](ClientConnection& client) {
            ASSERT_TRUE(client.IsConnected());
            auto login = std::make_unique<Protocol::RKPLogin>();
            login->SetConnectFlag(test.connect);
            std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests;
            requests.push_back(std::move(login));
            const std::unique_ptr<Protocol::BKPMessage> reply = client.Exchange(std::move(requests));
            ASSERT_NE(reply, nullptr);
            const std::vector<const Protocol::IResponse*> responses = ClientConnection::Responses(*reply);
            ASSERT_EQ(responses.size(), 1u);
            EXPECT_EQ(responses[0]->GetTypeId(), test.answer);
        };
        {
            SCOPED_TRACE("a message past the bound before login");
            ClientConnection client("127.0.0.1", server.port, 10);
            login_step(client);
            EXPECT_TRUE(client.Send(Protocol::Client::AnnouncedHeader(client, 2u << 20)));
            EXPECT_TRUE(client.WaitForClose());
        }
        {
            SCOPED_TRACE("room for a new connection");
            ClientConnection client("127.0.0.1", server.port, 10);
            login_step(client);
            // The newcomer waits in the backlog while the client is young or its login's message is
            // still held; then the client makes room for it.
            const int newcomer = ConnectFrom("127.0.0.2", server.port);
            ASSERT_GE(newcomer, 0);
            EXPECT_TRUE(WaitForPeerClose(client.NativeHandle()));
            EXPECT_TRUE(StillOpen(newcomer));
            ::close(newcomer);
        }
        {
            SCOPED_TRACE("the login time-out");
            ClientConnection client("127.0.0.1", server.port, 10);
            login_step(client);
            EXPECT_TRUE(client.WaitForClose());
        }
        const std::vector<std::string> lines = LogLines(server.logs);
        EXPECT_EQ(CountOfLinesWith(lines, "MessageTooLarge"), 1u) << JoinedLogLines(lines);
        EXPECT_GE(CountOfLinesWith(lines, "which has not logged in, to make room for a new one"), 1u)
            << JoinedLogLines(lines);
        EXPECT_GE(CountOfLinesWith(lines, "No login within 2 seconds from the client at \"127.0.0.1\""), 1u)
            << JoinedLogLines(lines);
    }
}

// Sends a login naming the data source, with the connect flag; its reply when that holds one response, else
// null.
std::unique_ptr<Protocol::BKPMessage> SendLogin(ClientConnection& client, const std::string& dsn) {
    auto login = std::make_unique<Protocol::RKPLogin>();
    login->SetConnectFlag(true);
    Protocol::SettingsMap settings;
    settings[Support::tavrin_wstring(u"ServerDSN")] = Support::tavrin_wstring(dsn);
    login->SetSettings(std::move(settings));
    std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests;
    requests.push_back(std::move(login));
    std::unique_ptr<Protocol::BKPMessage> reply = client.Exchange(std::move(requests));
    if (reply == nullptr || ClientConnection::Responses(*reply).size() != 1) {
        return nullptr;
    }
    return reply;
}

// A login's one response: its type (0 without one) and the handle a handle response carries.
std::pair<std::uint32_t, std::uint32_t> LogInTo(ClientConnection& client, const std::string& dsn) {
    const std::unique_ptr<Protocol::BKPMessage> reply = SendLogin(client, dsn);
    if (reply == nullptr) {
        return {0, 0};
    }
    const Protocol::IResponse* response = ClientConnection::Responses(*reply)[0];
    const std::uint32_t type = response->GetTypeId();
    return {type, type == Protocol::kResponseHandle
                      ? static_cast<const Protocol::RKPHandle*>(response)->GetHandle()
                      : 0};
}

// A login's one response: its type (0 without one) and the texts of an error response.
std::pair<std::uint32_t, std::string> LoginAnswer(ClientConnection& client, const std::string& dsn) {
    const std::unique_ptr<Protocol::BKPMessage> reply = SendLogin(client, dsn);
    if (reply == nullptr) {
        return {0, {}};
    }
    const std::vector<const Protocol::IResponse*> responses = ClientConnection::Responses(*reply);
    std::string texts;
    if (const auto* error = dynamic_cast<const Protocol::RKPError*>(responses[0])) {
        for (const Support::tavrin_wstring& text : error->GetDiagnostics()) {
            texts += text.GetAsUTF8() + "\n";
        }
    }
    return {responses[0]->GetTypeId(), texts};
}

// Logins that fail at the data source, from addresses whose failures make their next connects wait, hold
// the whole share before login while they wait in the logins' line: a newcomer takes the place of one of
// them, which is answered that it made room and then closed (not closed without a word), the newcomer logs
// in and a client logged in before has its query answered.
TEST(ServerProgramConnectionShares, LoginsWaitingToConnectMakeRoomAndAreToldWhy) {
    RunningServer server({"-AllowClientConfiguredDSN", "true", "-MaxConnectionsBeforeLogin", "8",
                          "-MaxConnectionsBeforeLoginPerAddress", "4"},
                         "Warning");
    ASSERT_TRUE(server.WaitUntilListening());
    const std::string known = server.data_source.DsnName();
    ClientConnection served("127.0.0.1", server.port, 10);
    const std::uint32_t connection = LogInTo(served, known).second;
    ASSERT_NE(connection, 0u) << JoinedLogLines(LogLines(server.logs));
    const std::vector<std::string> sources{"127.0.0.10", "127.0.0.11", "127.0.0.12", "127.0.0.13"};
    // Two of each address, filed before their addresses fail: the share before login is full. A newcomer of
    // an address that failed would be refused on its accept while such addresses hold their part of it, so
    // the failures come from connections already filed, and no connection leaves whose unfiling the test
    // would have to wait for.
    constexpr std::size_t kWaiting = 8;
    std::vector<std::unique_ptr<ClientConnection>> flood;
    for (std::size_t index = 0; index < kWaiting; ++index) {
        flood.push_back(std::make_unique<ClientConnection>("127.0.0.1", server.port, 10,
                                                           ClientConnection::Buffers::kSystem,
                                                           sources[index % sources.size()]));
        ASSERT_TRUE(flood.back()->IsConnected());
    }
    {
        // Five failures in a row from each address: the next connect of each waits 1.6 s.
        std::vector<std::thread> failing;
        for (std::size_t index = 0; index < sources.size(); ++index) {
            failing.emplace_back([&flood, index] {
                for (int failure = 0; failure < 5; ++failure) {
                    EXPECT_EQ(LogInTo(*flood[index], "NoSuchTavrinSource").first, Protocol::kResponseError);
                }
            });
        }
        for (std::thread& thread : failing) {
            thread.join();
        }
    }
    std::vector<std::pair<std::uint32_t, std::string>> answers(kWaiting);
    std::vector<char> closed(kWaiting, 0);
    std::vector<std::thread> waiting;
    for (std::size_t index = 0; index < kWaiting; ++index) {
        waiting.emplace_back([&, index] {
            answers[index] = LoginAnswer(*flood[index], "NoSuchTavrinSource");
            if (answers[index].second.find("make room") != std::string::npos) {
                closed[index] = flood[index]->WaitForClose() ? 1 : 0;
            }
        });
    }
    // Past the time a young connection is kept: the waiting logins may make room.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ClientConnection newcomer("127.0.0.1", server.port, 10);
    const std::uint32_t logged_in = LogInTo(newcomer, known).second;
    EXPECT_NE(logged_in, 0u) << JoinedLogLines(LogLines(server.logs));
    EXPECT_NE(served.Exchange(Testing::LongTranslation(connection, 100)), nullptr);
    EXPECT_NE(newcomer.Exchange(Testing::LongTranslation(logged_in, 100)), nullptr);
    for (std::thread& thread : waiting) {
        thread.join();
    }
    std::size_t made_room = 0;
    for (std::size_t index = 0; index < kWaiting; ++index) {
        SCOPED_TRACE("waiting login " + std::to_string(index));
        EXPECT_EQ(answers[index].first, Protocol::kResponseError) << "every waiting login is answered";
        if (answers[index].second.find("make room") != std::string::npos) {
            ++made_room;
            EXPECT_TRUE(closed[index]) << "closed once answered";
        }
    }
    EXPECT_EQ(made_room, 1u) << "one newcomer, one made room";
    const std::vector<std::string> lines = LogLines(server.logs);
    EXPECT_EQ(CountOfLinesWith(lines, "answering its login RoomMadeBeforeLogin"), 1u)
        << JoinedLogLines(lines);
    EXPECT_EQ(CountOfLinesWith(lines, "was closed to make room for a new connection"), 1u)
        << JoinedLogLines(lines);
}

// A connect that failed at the data source makes the next connect of its address wait before its turn,
// longer after each failure in a row, holding no worker: a client of the address logged in before has its
// requests answered meanwhile; a connect that succeeds ends the wait for the next.
TEST(ServerProgramConnectionShares, AConnectThatFailedMakesTheNextOfItsAddressWait) {
    RunningServer server({"-AllowClientConfiguredDSN", "true", "-MaxLoginConnectsPerAddress", "2"},
                         "Warning");
    ASSERT_TRUE(server.WaitUntilListening());
    const std::string known = server.data_source.DsnName();
    ClientConnection served("127.0.0.1", server.port, 10);
    const std::uint32_t connection = LogInTo(served, known).second;
    ASSERT_NE(connection, 0u) << JoinedLogLines(LogLines(server.logs));
    ClientConnection failing("127.0.0.1", server.port, 10);
    ASSERT_TRUE(failing.IsConnected());
    // When each failing login was sent and answered: the delay counts from the failure at the server, which
    // comes between the two.
    using Clock = std::chrono::steady_clock;
    const auto fail_once = [&failing] {
        const auto begun = Clock::now();
        EXPECT_EQ(LogInTo(failing, "NoSuchTavrinSource").first, Protocol::kResponseError);
        return std::make_pair(begun, Clock::now());
    };
    const auto first = fail_once();
    const auto second = fail_once();
    EXPECT_GE(second.second - first.first, std::chrono::milliseconds(100)) << "after one failure";
    std::pair<Clock::time_point, Clock::time_point> third;
    std::thread waits([&] { third = fail_once(); });
    // Meanwhile the client logged in before is served.
    EXPECT_NE(served.Exchange(Testing::LongTranslation(connection, 100)), nullptr);
    waits.join();
    EXPECT_GE(third.second - second.first, std::chrono::milliseconds(200)) << "after two in a row";
    ClientConnection newcomer("127.0.0.1", server.port, 10);
    EXPECT_EQ(LogInTo(newcomer, known).first, Protocol::kResponseHandle);
    EXPECT_GE(Clock::now() - third.first, std::chrono::milliseconds(400))
        << "a connect of the address waits too, until one succeeds";
}

}  // namespace
}  // namespace Tavrin::Server
