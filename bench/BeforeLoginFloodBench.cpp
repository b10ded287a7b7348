// Floods of clients that never log in, against the server program on SQLite, each from one address
// (127.0.0.2) while the figures are taken:
//
//   logins  --flag0 (600) connections each send a login without the connect flag (answered with the
//           settings it lacks) and --failed (600) connections each a login whose connect fails (a data
//           source unixODBC does not know, named by the client), and hold their connections for --hold
//           (25) seconds under "LoginTimeout" --login-timeout (20). Meanwhile a client from 127.0.0.1
//           connects, logs in and translates a text every 0.25 s. Prints that client's rounds (each must be
//           served within 1 s) and when the server closed the flood's connections (all by the time-out).
//   resets  --resets (5000) connections each send one byte and reset the connection: the log's growth.
//   tls     a server under TLS; --tls-seconds (20) of connections that send clear bytes to it, four at a
//           time: the log's growth.
//
// The log is written at --log-level (Warning); its growth may be at most 64 KiB a case.
//
//   BeforeLoginFloodBench [--part logins|resets|tls|all] [--server PROGRAM] [--log-level Warning]

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchDataSource.h"
#include "BenchReport.h"
#include "BenchTables.h"
#include "BenchWire.h"
#include "ClientCodec/ClientConnection.h"
#include "ClientCodec/HostileClient.h"
#include "ClientCodec/TestCertificates.h"
#include "Protocol/RKPLogin.h"
#include "Protocol/RKPTranslate.h"
#include "ServerReader.h"
#include "TestSupport/TempDirectory.h"

namespace {

using namespace Tavrin;
using namespace Tavrin::Bench;
using Protocol::Client::Bytes;
using Protocol::Client::ClientConnection;
using Protocol::Client::ConnectFrom;
using Clock = std::chrono::steady_clock;

constexpr const char* kFloodSource = "127.0.0.2";
constexpr std::uint64_t kLogBound = 64 * 1024;

double Seconds(Clock::duration took) { return std::chrono::duration<double>(took).count(); }

/// A login request naming the data source.
std::unique_ptr<Protocol::RKPLogin> LoginTo(const std::string& dsn) {
    auto login = std::make_unique<Protocol::RKPLogin>();
    Protocol::SettingsMap settings;
    settings[Support::tavrin_wstring(u"ServerDSN")] = Support::tavrin_wstring(dsn);
    login->SetSettings(std::move(settings));
    return login;
}

/// Connects from 127.0.0.1, logs in to the data source and translates a text; false when a step failed.
bool LogInAndTranslate(std::uint16_t port, const std::string& dsn) {
    ClientConnection client("127.0.0.1", port, 5);
    auto login = LoginTo(dsn);
    const std::uint32_t connection = LogIn(client, std::move(login));
    if (connection == 0) {
        return false;
    }
    auto translate = std::make_unique<Protocol::RKPTranslate>();
    translate->SetHandle(connection);
    translate->SetText(Support::tavrin_wstring("SELECT 1"));
    return OnlyType(client.Exchange(One(std::move(translate)))) == Protocol::kResponseTranslated;
}

/// The bytes of the server's log file (bvn_driver.log in the directory).
std::uint64_t LogBytes(const std::string& directory) {
    std::error_code error;
    const auto size = std::filesystem::file_size(std::filesystem::path(directory) / "bvn_driver.log", error);
    return error ? 0 : size;
}

void PrintLogGrowth(const std::string& what, std::uint64_t before, std::uint64_t after) {
    const std::uint64_t grown = after > before ? after - before : 0;
    std::printf("%s: the log grew by %.1f KiB (bound 64 KiB: %s)\n", what.c_str(),
                static_cast<double>(grown) / 1024.0, grown <= kLogBound ? "within" : "OVER");
    std::fflush(stdout);
}

/// The server program on a SQLite data source of one small table, with the settings; serving (a client
/// from 127.0.0.1 logged in and translated a text) when it returns.
struct FloodServer {
    FloodServer(const Options& options, const std::vector<std::string>& settings) {
        source.Load(KeyedTable(1));
        server = std::make_unique<BenchServer>(options.Text("--server", TAVRIN_BENCH_SERVER_PROGRAM),
                                               TAVRIN_BENCH_MESSAGES, source.Directory(), source.DsnName(),
                                               settings);
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (LogInAndTranslate(server->Port(), source.DsnName())) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        throw std::runtime_error("the server does not serve");
    }

    SqliteBenchSource source;
    std::unique_ptr<BenchServer> server;
};

/// One connection of the login flood: its descriptor, the answer to its login, and when it ended.
struct FloodConnection {
    int fd = -1;
    bool answered = false;
    double closed_at = -1;  // seconds from the flood's start; -1 while open
};

void RunLogins(const Options& options, const std::string& log_level) {
    const std::uint64_t flag0 = options.Number("--flag0", 600);
    const std::uint64_t failed = options.Number("--failed", 600);
    const std::uint64_t hold = options.Number("--hold", 25);
    const std::uint64_t login_timeout = options.Number("--login-timeout", 20);
    FloodServer started(options, {"-LoginTimeout", std::to_string(login_timeout), "-AllowClientConfiguredDSN",
                                  "true", "-LogLevel", log_level});
    BenchServer& server = *started.server;
    const SqliteBenchSource& source = started.source;
    // The two logins' bytes, made by a client's codec.
    Bytes flag0_login;
    Bytes failed_login;
    {
        ClientConnection encoder("127.0.0.1", server.Port(), 5);
        auto login = std::make_unique<Protocol::RKPLogin>();
        login->SetConnectFlag(false);
        flag0_login = encoder.Encode(One(std::move(login)));
        failed_login = encoder.Encode(One(LoginTo("NoSuchTavrinSource")));
    }

    std::vector<FloodConnection> flood(flag0 + failed);
    const Clock::time_point start = Clock::now();
    std::atomic<std::uint64_t> refused{0};
    {
        std::vector<std::thread> openers;
        constexpr std::size_t kOpeners = 16;
        for (std::size_t opener = 0; opener < kOpeners; ++opener) {
            openers.emplace_back([&, opener] {
                for (std::size_t index = opener; index < flood.size(); index += kOpeners) {
                    FloodConnection& connection = flood[index];
                    connection.fd = ConnectFrom(kFloodSource, server.Port());
                    if (connection.fd < 0) {
                        ++refused;
                        continue;
                    }
                    timeval limit{5, 0};
                    setsockopt(connection.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
                    const Bytes& login = index < flag0 ? flag0_login : failed_login;
                    std::vector<std::uint8_t> answer;
                    connection.answered = send(connection.fd, login.data(), login.size(), MSG_NOSIGNAL) ==
                                              static_cast<ssize_t>(login.size()) &&
                                          ReceiveMessage(connection.fd, answer).has_value();
                }
            });
        }
        for (std::thread& opener : openers) {
            opener.join();
        }
    }
    const double opened = Seconds(Clock::now() - start);
    std::uint64_t answered = 0;
    for (const FloodConnection& connection : flood) {
        answered += connection.answered ? 1 : 0;
    }
    std::printf(
        "logins: %llu flag-0 and %llu failed logins from %s opened in %.2f s, %llu answered, %llu "
        "not connected\n",
        static_cast<unsigned long long>(flag0), static_cast<unsigned long long>(failed), kFloodSource, opened,
        static_cast<unsigned long long>(answered), static_cast<unsigned long long>(refused.load()));

    // Watches the flood's connections for their ends while the other client logs in, round after round.
    std::atomic<bool> stop{false};
    std::thread watcher([&] {
        std::vector<pollfd> entries;
        std::vector<std::size_t> which;
        while (!stop.load()) {
            entries.clear();
            which.clear();
            for (std::size_t index = 0; index < flood.size(); ++index) {
                if (flood[index].fd >= 0 && flood[index].closed_at < 0) {
                    entries.push_back({flood[index].fd, POLLIN, 0});
                    which.push_back(index);
                }
            }
            if (!entries.empty() && ::poll(entries.data(), entries.size(), 20) > 0) {
                for (std::size_t at = 0; at < entries.size(); ++at) {
                    if (entries[at].revents == 0) {
                        continue;
                    }
                    char buffer[4096];
                    const ssize_t got = recv(entries[at].fd, buffer, sizeof buffer, MSG_DONTWAIT);
                    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                        flood[which[at]].closed_at = Seconds(Clock::now() - start);
                    }
                }
            } else if (entries.empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    });
    std::vector<double> rounds;
    std::uint64_t failures = 0;
    const Clock::time_point end = start + std::chrono::seconds(hold);
    while (Clock::now() < end) {
        const Clock::time_point round = Clock::now();
        const bool served = LogInAndTranslate(server.Port(), source.DsnName());
        const double took = Seconds(Clock::now() - round);
        rounds.push_back(took);
        failures += served && took <= 1.0 ? 0 : 1;
        std::this_thread::sleep_until(round + std::chrono::milliseconds(250));
    }
    stop = true;
    watcher.join();
    std::uint64_t early = 0;
    std::uint64_t by_timeout = 0;
    std::uint64_t open = 0;
    double last = 0;
    for (FloodConnection& connection : flood) {
        if (connection.fd < 0) {
            continue;
        }
        if (connection.closed_at < 0) {
            ++open;
        } else if (connection.closed_at < static_cast<double>(login_timeout) - 1.0) {
            ++early;
        } else {
            ++by_timeout;
        }
        last = std::max(last, connection.closed_at);
        ::close(connection.fd);
    }
    std::printf(
        "logins: the other client from 127.0.0.1: %zu rounds, median %.1f ms, slowest %.1f ms, %llu "
        "failed or over 1 s (%s)\n",
        rounds.size(), 1000 * Median(rounds), 1000 * *std::max_element(rounds.begin(), rounds.end()),
        static_cast<unsigned long long>(failures), failures == 0 ? "every round served" : "MISSED");
    std::printf(
        "logins: the flood's connections: %llu closed to make room, %llu closed by the time-out of "
        "%llu s (the last %.1f s after the flood began), %llu still open after %llu s (%s)\n",
        static_cast<unsigned long long>(early), static_cast<unsigned long long>(by_timeout),
        static_cast<unsigned long long>(login_timeout), last, static_cast<unsigned long long>(open),
        static_cast<unsigned long long>(hold), open == 0 ? "all closed" : "NOT all closed");
    std::printf("server peak resident memory: %.1f MiB\n", Mib(server.PeakResident()));
    server.Stop(std::chrono::seconds(30));
}

void RunResets(const Options& options, const std::string& log_level) {
    const std::uint64_t resets = options.Number("--resets", 5000);
    FloodServer started(options, {"-LogLevel", log_level});
    BenchServer& server = *started.server;
    const SqliteBenchSource& source = started.source;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::uint64_t before = LogBytes(source.Directory());
    const Clock::time_point start = Clock::now();
    std::uint64_t made = 0;
    for (std::uint64_t index = 0; index < resets; ++index) {
        const int fd = ConnectFrom(kFloodSource, server.Port());
        if (fd < 0) {
            continue;
        }
        const std::uint8_t first = 4;
        send(fd, &first, 1, MSG_NOSIGNAL);
        // Let the server read the byte, then reset.
        pollfd entry{fd, POLLIN, 0};
        ::poll(&entry, 1, 1);
        const linger reset{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(fd);
        ++made;
    }
    const double took = Seconds(Clock::now() - start);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::printf("resets: %llu connections from %s reset after their first byte in %.1f s\n",
                static_cast<unsigned long long>(made), kFloodSource, took);
    PrintLogGrowth("resets", before, LogBytes(source.Directory()));
    server.Stop(std::chrono::seconds(30));
}

void RunTls(const Options& options, const std::string& log_level) {
    const std::uint64_t seconds = options.Number("--tls-seconds", 20);
    const BenchTable table = KeyedTable(1);
    SqliteBenchSource source;
    source.Load(table);
    Testing::TempDirectory files;
    Protocol::Client::TestCertificates certificates(files.Path());
    BenchServer server(options.Text("--server", TAVRIN_BENCH_SERVER_PROGRAM), TAVRIN_BENCH_MESSAGES,
                       source.Directory(), source.DsnName(),
                       {"-UseSsl", "1", "-SslCertFile", certificates.CertificateFile(), "-SslKeyFile",
                        certificates.KeyFile(), "-LogLevel", log_level});
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int fd = ConnectFrom("127.0.0.1", server.Port());
        if (fd >= 0) {
            ::close(fd);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::uint64_t before = LogBytes(source.Directory());
    std::atomic<std::uint64_t> connections{0};
    std::atomic<std::uint64_t> bytes{0};
    const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> senders;
    for (int sender = 0; sender < 4; ++sender) {
        senders.emplace_back([&] {
            // A message header in the clear, where a ClientHello belongs.
            const std::uint8_t clear[] = {4, 3, 6, 0, 0, 0, 1, 1, 0, 0, 1, 0, 0,
                                          0, 0, 0, 0, 0, 0, 5, 5, 0, 0, 0, 1};
            while (Clock::now() < end) {
                const int fd = ConnectFrom(kFloodSource, server.Port());
                if (fd < 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                if (send(fd, clear, sizeof clear, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof clear)) {
                    bytes += sizeof clear;
                }
                Protocol::Client::WaitForPeerClose(fd, std::chrono::seconds(2));
                ::close(fd);
                ++connections;
            }
        });
    }
    for (std::thread& sender : senders) {
        sender.join();
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::printf("tls: %llu connections from %s sent %.1f KiB of clear bytes to the TLS port in %llu s\n",
                static_cast<unsigned long long>(connections.load()), kFloodSource,
                static_cast<double>(bytes.load()) / 1024.0, static_cast<unsigned long long>(seconds));
    PrintLogGrowth("tls", before, LogBytes(source.Directory()));
    server.Stop(std::chrono::seconds(30));
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options(argc, argv);
        const std::string part = options.Text("--part", "all");
        const std::string log_level = options.Text("--log-level", "Warning");
        std::printf("start: %s\n", LoadConditions().c_str());
        if (part == "logins" || part == "all") {
            RunLogins(options, log_level);
        }
        if (part == "resets" || part == "all") {
            RunResets(options, log_level);
        }
        if (part == "tls" || part == "all") {
            RunTls(options, log_level);
        }
        std::printf("end: %s\n", LoadConditions().c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "BeforeLoginFloodBench: %s\n", error.what());
        return 1;
    }
    return 0;
}
