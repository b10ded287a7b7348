// Connections before login in numbers, against the server program on a SQLite data source with its default
// shares:
//
//   pool   --pool (500) clients of one address connect and log in at once, --repeat (3) times on the same
//          server: how many are logged in, how many were answered without a login (told why), and how many
//          the server closed without an answer.
//   tls    a server under TLS; --sources (600) connections, one from each of as many loopback addresses
//          (127.1.0.1 on), each sends a real ClientHello and then nothing, and connects again at once
//          whenever the server ends it; beside them a client in a process of its own connects under TLS and
//          logs in every --every-ms (250) for --rounds (40) rounds: how many rounds failed, and its times.
//
//   trickle as tls, in the clear, the connections sending a message's header and then one byte of it every
//          --trickle-ms (1000).
//   failing the data source PostgreSQL --delay-ms (20) away each way (DelayProxy: a connect takes some
//          0.2 s); --sources (600) connections, one from each of as many loopback addresses, each sending
//          logins that fail at the data source (UID and PWD of a user that does not exist) one after the
//          other, connecting again whenever the server ends one; beside them a client logged in before runs a
//          one-row query over and over (its slowest), and a client of its own process connects and logs in
//          every --every-ms for --rounds rounds; how many of the flood's connections ended without an answer
//          to a login, and how many were answered that they made room.
//
//   silent  as tls, in the clear, the connections sending nothing; with the server's processor per connection
//          it ended.
//   mixed   as failing, each of the --sources addresses also holding a connection that sends nothing and one
//          that sends a message's header and then a byte of it every --trickle-ms (200), each connecting
//          again whenever the server ends it: a hostile network pulls every lever from every address it
//          has, so each address runs one of each kind (three connections an address).
//
//   slowpool pools of one address (--pools, 50,200) connecting and logging in at once, no flood, on
//          PostgreSQL --delay-ms (20) away each way (some 0.2 s a connect; 100 for some 1 s), --repeat (1)
//          times each: how many logged in, were told why or closed without an answer, the slowest login.
//   keepers --rate (400) connections a second from rotating addresses (--sources, 20000), each sending
//          --messages (8) whole small messages --message-ms (100) apart and then closing; beside them the
//          honest client's rounds (and --pool-beside).
//
//   goodtrickle --bursts (6) bursts of --burst (300) connections of 127.0.0.5, each trickling a message a
//          byte every --trickle-ms (1000) for --burst-ms (5600), the address logging in --logins-before (20)
//          times just before each burst (good standing bought, then spent on trickles); beside them --honest
//          (2) clients of 127.0.0.1 log in every --every-ms: failed rounds, rounds past 2 s, slowest login.
//
//   --reconnect 1: in failing and mixed, each connection of the flood closes once its login failed and
//          connects again at once (as fast as it is closed), rather than sending its next login.
//   --failing-every N (0, none): in slowpool, every Nth member of each pool names a database that does
//          not exist (the server is given "-ClientConnectionKeywords DATABASE"); those are not counted.
//   --missing-database 1: in failing and mixed, the flood's logins name a database that does not exist
//          (DATABASE=no_such_db) rather than a user; the server is given "-ClientConnectionKeywords
//          DATABASE" so that the name reaches the data source.
//   --honest N (1): in failing and mixed, N honest clients of 127.0.0.1 logging in every --every-ms, each
//          in a process of its own: each one's failed rounds, slowest login and slowest TCP connect.
//   --pieces-ms D (0, none): in trickle, silent, failing, mixed and keepers, a client of 127.0.0.1 that
//          every second connects and sends its login in --pieces (3) pieces over D ms; --late-ms L (0,
//          none) one that sends its login whole L ms after its connect: how many were logged in, told why,
//          closed without an answer.
//   --pool-beside N (0, none): in trickle, silent, failing and mixed, a pool of N clients of 127.0.0.1
//          connecting and logging in at once (as in pool) is started while the flood runs, which lasts until
//          the pool is done: how many were logged in, told why, closed without an answer.
//   --series N (1): the flood, with its honest client (and pool), N times one after the other on the same
//          server; after each, once the server's descriptors are back to what they were before the first
//          (20 s at most), the server's resident memory (VmRSS) and its change.
//
//   PreLoginFloodBench [--scenario pool|tls|trickle|silent|failing|mixed|slowpool|keepers|goodtrickle|both]
//   [--per-source N] [--pool-beside N] [--honest N] [--pieces-ms D] [--late-ms L] [--series N]
//   [--server <program>] [--server-args "-Name value ..."]

#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <latch>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BenchDataSource.h"
#include "BenchReport.h"
#include "BenchTables.h"
#include "ClientCodec/ClientConnection.h"
#include "ClientCodec/HostileClient.h"
#include "ClientCodec/TestCertificates.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/IResponse.h"
#include "Protocol/RKPHandle.h"
#include "Protocol/RKPLogin.h"
#include "Protocol/RequestDispatchable.h"
#include "ServerReader.h"
#include "TestSupport/DelayProxy.h"
#include "TestSupport/PostgresDataSource.h"
#include "TestSupport/TempDirectory.h"

namespace {

using namespace Tavrin;
using namespace Tavrin::Bench;
using Testing::AddDataSourceThrough;
using Testing::DataSourcePort;
using Testing::DelayProxy;
using Clock = std::chrono::steady_clock;
using Protocol::Client::ClientConnection;

double Milliseconds(Clock::duration took) { return std::chrono::duration<double, std::milli>(took).count(); }

// The connection's handle after a login; 0 when the login failed or the connection ended first.
// A login's outcome: the connection's handle (0: none), and whether the server answered at all.
struct LoginOutcome {
    std::uint32_t handle = 0;
    bool answered = false;
};
LoginOutcome TryLogIn(ClientConnection& client) {
    if (!client.IsConnected()) {
        return {};
    }
    auto login = std::make_unique<Protocol::RKPLogin>();
    login->SetHandle(0);
    login->SetConnectFlag(true);
    std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests;
    requests.push_back(std::move(login));
    const std::unique_ptr<Protocol::BKPMessage> reply = client.Exchange(std::move(requests));
    if (reply == nullptr) {
        return {};
    }
    const std::vector<const Protocol::IResponse*> responses = ClientConnection::Responses(*reply);
    if (responses.size() != 1 || responses[0]->GetTypeId() != Protocol::kResponseHandle) {
        return {0, true};
    }
    return {static_cast<const Protocol::RKPHandle*>(responses[0])->GetHandle(), true};
}

std::uint32_t LogIn(ClientConnection& client) { return TryLogIn(client).handle; }

// Waits until one client logs in: the server is up and serving.
void RequireServing(const BenchServer& server) {
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
    for (;;) {
        ClientConnection client("127.0.0.1", server.Port(), 10);
        if (LogIn(client) != 0) {
            return;
        }
        if (Clock::now() > deadline) {
            throw std::runtime_error("the server does not log clients in");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::vector<std::string> ServerArguments(const Options& options, std::vector<std::string> arguments) {
    std::istringstream extra(options.Text("--server-args", ""));
    for (std::string word; extra >> word;) {
        arguments.push_back(word);
    }
    return arguments;
}

// What became of a pool's members: logged in, answered without a login (told why), or closed without an
// answer; and the slowest connect and login.
struct PoolCounts {
    std::size_t logged_in = 0;
    std::size_t told = 0;
    std::size_t closed = 0;
    double slowest = 0;
};

// size clients of 127.0.0.1 connect and log in at once; each stays until the whole pool is in. With
// failing_every N, every Nth member sends failing_login instead (counted apart: not in the counts, nor its
// time in the slowest).
PoolCounts ConnectPool(std::uint16_t port, std::size_t size, std::size_t failing_every = 0,
                       const Protocol::Client::Bytes& failing_login = {}) {
    std::atomic<std::size_t> logged_in{0};
    std::atomic<std::size_t> told{0};
    std::atomic<std::size_t> closed{0};
    std::vector<double> took(size);
    std::latch start(static_cast<std::ptrdiff_t>(size));
    std::latch done(static_cast<std::ptrdiff_t>(size));
    std::vector<std::thread> clients;
    for (std::size_t index = 0; index < size; ++index) {
        clients.emplace_back([&, index] {
            start.arrive_and_wait();
            const Clock::time_point began = Clock::now();
            ClientConnection client("127.0.0.1", port, 60);
            if (failing_every != 0 && index % failing_every == failing_every - 1) {
                if (client.IsConnected() && client.Send(failing_login)) {
                    (void)client.ReadReply();
                }
                done.arrive_and_wait();
                return;
            }
            const LoginOutcome outcome = TryLogIn(client);
            took[index] = Milliseconds(Clock::now() - began);
            (outcome.handle != 0 ? logged_in : outcome.answered ? told : closed).fetch_add(1);
            // Every connection stays until the whole pool is in.
            done.arrive_and_wait();
        });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    return {logged_in.load(), told.load(), closed.load(),
            took.empty() ? 0.0 : *std::max_element(took.begin(), took.end())};
}

// A login that names a database that does not exist (the server must let clients name it:
// "-ClientConnectionKeywords DATABASE"), encoded for the server.
Protocol::Client::Bytes MissingDatabaseLogin(std::uint16_t port) {
    ClientConnection encoder("127.0.0.1", port, 10);
    auto login = std::make_unique<Protocol::RKPLogin>();
    login->SetConnectFlag(true);
    Protocol::SettingsMap settings;
    settings[Support::tavrin_wstring(u"DATABASE")] = Support::tavrin_wstring(u"no_such_db");
    login->SetSettings(std::move(settings));
    std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests;
    requests.push_back(std::move(login));
    return encoder.Encode(std::move(requests));
}

void RunPool(const Options& options, const SqliteBenchSource& source) {
    const std::size_t size = options.Number("--pool", 500);
    const std::uint64_t repeat = options.Number("--repeat", 3);
    BenchServer server(options.Text("--server", TAVRIN_BENCH_SERVER_PROGRAM), TAVRIN_BENCH_MESSAGES,
                       source.Directory(), source.DsnName(), ServerArguments(options, {}));
    RequireServing(server);
    std::printf("pool: %zu clients of 127.0.0.1 connect and log in at once, default shares\n", size);
    std::printf("%6s %10s %10s %10s %12s\n", "round", "logged in", "told why", "closed", "slowest ms");
    for (std::uint64_t round = 1; round <= repeat; ++round) {
        const PoolCounts counts = ConnectPool(server.Port(), size);
        std::printf("%6llu %10zu %10zu %10zu %12.0f\n", static_cast<unsigned long long>(round),
                    counts.logged_in, counts.told, counts.closed, counts.slowest);
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    PrintEnd(server);
}

// --pool-beside N (0: none): a pool of N clients of 127.0.0.1 connecting and logging in at once, started
// after a while on a thread of its own beside a flood, which runs until the pool's end (Finish).
class PoolBeside {
public:
    PoolBeside(const Options& options, std::uint16_t port, std::chrono::milliseconds after)
        : size_(options.Number("--pool-beside", 0)) {
        if (size_ != 0) {
            thread_ = std::thread([this, port, after] {
                std::this_thread::sleep_for(after);
                counts_ = ConnectPool(port, size_);
            });
        }
    }
    ~PoolBeside() { Finish(); }
    PoolBeside(const PoolBeside&) = delete;
    PoolBeside& operator=(const PoolBeside&) = delete;
    void Finish() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    void Print() const {
        if (size_ != 0) {
            std::printf(
                "pool beside: %zu clients of 127.0.0.1: %zu logged in, %zu told why, %zu closed without "
                "an answer, slowest %.0f ms\n",
                size_, counts_.logged_in, counts_.told, counts_.closed, counts_.slowest);
        }
    }

private:
    const std::size_t size_;
    PoolCounts counts_;
    std::thread thread_;
};

// --pieces-ms D / --late-ms L: clients of 127.0.0.1, one a second on a thread of their own beside a flood
// until Finish, each connecting and sending its login in --pieces pieces over D ms, or whole L ms after its
// connect: how many were logged in, told why, or closed without an answer.
class SlowLogins {
public:
    SlowLogins(const Options& options, std::uint16_t port)
        : spread_(options.Number("--pieces-ms", 0)),
          late_(options.Number("--late-ms", 0)),
          pieces_(std::max<std::uint64_t>(options.Number("--pieces", 3), 1)) {
        if (spread_.count() != 0 || late_.count() != 0) {
            thread_ = std::thread([this, port] { Run(port); });
        }
    }
    ~SlowLogins() { Finish(); }
    SlowLogins(const SlowLogins&) = delete;
    SlowLogins& operator=(const SlowLogins&) = delete;
    void Finish() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    void Print() const {
        if (spread_.count() == 0 && late_.count() == 0) {
            return;
        }
        std::printf(
            "slow logins (%llu pieces over %lld ms, first bytes %lld ms after the connect): %llu tries, %llu "
            "logged in, %llu told why, %llu closed without an answer, slowest %.0f ms\n",
            static_cast<unsigned long long>(pieces_), static_cast<long long>(spread_.count()),
            static_cast<long long>(late_.count()), static_cast<unsigned long long>(tries_),
            static_cast<unsigned long long>(counts_.logged_in), static_cast<unsigned long long>(counts_.told),
            static_cast<unsigned long long>(counts_.closed), counts_.slowest);
    }

private:
    void Run(std::uint16_t port) {
        while (!stop_) {
            const Clock::time_point began = Clock::now();
            ClientConnection client("127.0.0.1", port, 20);
            ++tries_;
            auto login = std::make_unique<Protocol::RKPLogin>();
            login->SetHandle(0);
            login->SetConnectFlag(true);
            std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests;
            requests.push_back(std::move(login));
            const Protocol::Client::Bytes bytes = client.Encode(std::move(requests));
            std::this_thread::sleep_for(late_);
            bool sent = client.IsConnected();
            const std::size_t pieces =
                spread_.count() != 0 ? std::min<std::size_t>(pieces_, bytes.size()) : 1;
            for (std::size_t piece = 0; piece < pieces && sent; ++piece) {
                if (piece != 0) {
                    std::this_thread::sleep_for(spread_ /
                                                static_cast<int>(std::max<std::size_t>(pieces - 1, 1)));
                }
                const std::size_t from = bytes.size() * piece / pieces;
                const std::size_t to = bytes.size() * (piece + 1) / pieces;
                sent = ::send(client.NativeHandle(), bytes.data() + from, to - from, MSG_NOSIGNAL) ==
                       static_cast<ssize_t>(to - from);
            }
            std::unique_ptr<Protocol::BKPMessage> reply = sent ? client.ReadReply() : nullptr;
            std::uint32_t handle = 0;
            if (reply != nullptr) {
                const std::vector<const Protocol::IResponse*> responses = ClientConnection::Responses(*reply);
                if (responses.size() == 1 && responses[0]->GetTypeId() == Protocol::kResponseHandle) {
                    handle = static_cast<const Protocol::RKPHandle*>(responses[0])->GetHandle();
                }
            }
            (handle != 0 ? counts_.logged_in : reply != nullptr ? counts_.told : counts_.closed) += 1;
            counts_.slowest = std::max(counts_.slowest, Milliseconds(Clock::now() - began));
            std::this_thread::sleep_until(began + std::chrono::seconds(1));
        }
    }

    const std::chrono::milliseconds spread_;
    const std::chrono::milliseconds late_;
    const std::uint64_t pieces_;
    std::atomic<bool> stop_{false};
    std::uint64_t tries_ = 0;
    PoolCounts counts_;
    std::thread thread_;
};

// The server's resident memory, once the flood's connections are gone (its open descriptors back to at most
// what they were before it, for up to 20 s).
void PrintResidentAfter(const BenchServer& server, std::uint64_t run, std::size_t descriptors_before,
                        std::uint64_t& resident_before) {
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
    std::size_t descriptors = server.OpenDescriptors();
    for (; descriptors > descriptors_before && Clock::now() < deadline;
         descriptors = server.OpenDescriptors()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    // The workers' memory handed back after the last closes.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::uint64_t resident = server.Resident();
    std::printf("after flood %llu: %zu descriptors open (%zu before), resident %.1f MiB (%+.1f MiB)\n",
                static_cast<unsigned long long>(run), descriptors, descriptors_before,
                static_cast<double>(resident) / (1024.0 * 1024.0),
                (static_cast<double>(resident) - static_cast<double>(resident_before)) / (1024.0 * 1024.0));
    resident_before = resident;
}

// The first flight of a TLS client: a ClientHello as OpenSSL's client sends it.
std::string ClientHello() {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL* tls = SSL_new(context);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(tls, in, out);
    SSL_set_connect_state(tls);
    (void)SSL_do_handshake(tls);
    std::string hello(static_cast<std::size_t>(BIO_ctrl_pending(out)), '\0');
    const int read = BIO_read(out, hello.data(), static_cast<int>(hello.size()));
    hello.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
    SSL_free(tls);
    SSL_CTX_free(context);
    if (hello.empty()) {
        throw std::runtime_error("no ClientHello");
    }
    return hello;
}

// The loopback addresses of a flood's sources: 127.1.0.1 to 127.1.0.200, then 127.1.1.1 and on.
std::vector<std::string> FloodAddresses(std::size_t sources) {
    std::vector<std::string> addresses;
    for (std::size_t index = 0; index < sources; ++index) {
        addresses.push_back("127.1." + std::to_string(index / 200) + "." + std::to_string(index % 200 + 1));
    }
    return addresses;
}

// Connections from many addresses, per_source from each, made again as soon as the server ends one: each
// sends its first bytes, then one more byte every trickle_every (0: nothing more). On a thread of its own
// until it goes.
class AddressFlood {
public:
    AddressFlood(std::uint16_t port, std::size_t sources, std::string first,
                 std::chrono::milliseconds trickle_every, std::size_t per_source = 1)
        : port_(port), first_(std::move(first)), trickle_every_(trickle_every) {
        for (std::size_t copy = 0; copy < per_source; ++copy) {
            const std::vector<std::string> addresses = FloodAddresses(sources);
            addresses_.insert(addresses_.end(), addresses.begin(), addresses.end());
        }
        thread_ = std::thread([this] { Run(); });
    }
    ~AddressFlood() {
        stop_ = true;
        thread_.join();
    }
    AddressFlood(const AddressFlood&) = delete;
    AddressFlood& operator=(const AddressFlood&) = delete;
    std::uint64_t Ended() const { return ended_.load(); }

private:
    int Connect(const std::string& source) {
        const int descriptor = Protocol::Client::ConnectFrom(source, port_);
        if (descriptor >= 0) {
            (void)::send(descriptor, first_.data(), first_.size(), MSG_NOSIGNAL);
        }
        return descriptor;
    }
    void Run() {
        std::vector<pollfd> connections;
        for (const std::string& source : addresses_) {
            connections.push_back({Connect(source), POLLIN, 0});
        }
        char bytes[4096];
        Clock::time_point next_byte = Clock::now() + trickle_every_;
        while (!stop_) {
            (void)::poll(connections.data(), connections.size(), 50);
            if (trickle_every_.count() != 0 && Clock::now() >= next_byte) {
                next_byte += trickle_every_;
                for (const pollfd& entry : connections) {
                    if (entry.fd >= 0) {
                        (void)::send(entry.fd, "\0", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                    }
                }
            }
            for (std::size_t index = 0; index < connections.size() && !stop_; ++index) {
                pollfd& entry = connections[index];
                bool ended = entry.fd < 0;
                if (!ended && entry.revents != 0) {
                    // The server's flight is read and left unanswered; an end makes the connection again.
                    const ssize_t read = ::recv(entry.fd, bytes, sizeof bytes, MSG_DONTWAIT);
                    ended = read == 0 || (read < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
                }
                if (ended) {
                    if (entry.fd >= 0) {
                        ::close(entry.fd);
                        ended_.fetch_add(1);
                    }
                    entry.fd = Connect(addresses_[index]);
                }
                entry.revents = 0;
            }
        }
        for (const pollfd& entry : connections) {
            if (entry.fd >= 0) {
                ::close(entry.fd);
            }
        }
    }

    const std::uint16_t port_;
    const std::string first_;
    const std::chrono::milliseconds trickle_every_;
    std::vector<std::string> addresses_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> ended_{0};
    std::thread thread_;
};

// The honest client's rounds, in a child process: a line per round on the pipe, "1 <ms> <connect ms>"
// logged in or "0 <ms> <connect ms>" not (the connect: TCP's, and under TLS its handshake too). Under TLS
// when there is a certificate file to trust.
void HonestRounds(int out, std::uint16_t port, const std::string& ca_file, std::uint64_t rounds,
                  std::chrono::milliseconds every) {
    Protocol::Client::TlsOptions tls;
    tls.trusted_certificates = ca_file;
    Clock::time_point next = Clock::now();
    for (std::uint64_t round = 0; round < rounds; ++round) {
        std::this_thread::sleep_until(next);
        next += every;
        const Clock::time_point began = Clock::now();
        bool in = false;
        double connect = 0;
        {
            const std::unique_ptr<ClientConnection> client =
                ca_file.empty() ? std::make_unique<ClientConnection>("127.0.0.1", port, 10)
                                : std::make_unique<ClientConnection>("127.0.0.1", port, tls, 10);
            connect = Milliseconds(Clock::now() - began);
            in = LogIn(*client) != 0;
        }
        const std::string line = std::to_string(in ? 1 : 0) + " " +
                                 std::to_string(Milliseconds(Clock::now() - began)) + " " +
                                 std::to_string(connect) + "\n";
        (void)::write(out, line.data(), line.size());
    }
}

/// The honest client's rounds, as its process writes them to the pipe's read end until it ends: whether each
/// logged in and its time in milliseconds, sorted (none when it reported none); closes the read end and
/// waits for the process.
struct HonestRoundTimes {
    std::vector<double> took;
    std::uint64_t failed = 0;
    /// The slowest connect of a round.
    double slowest_connect = 0;
};
HonestRoundTimes ReadHonestRounds(int read_end, pid_t child) {
    std::string lines;
    char bytes[4096];
    for (ssize_t read; (read = ::read(read_end, bytes, sizeof bytes)) > 0;) {
        lines.append(bytes, static_cast<std::size_t>(read));
    }
    ::close(read_end);
    int status = 0;
    (void)::waitpid(child, &status, 0);
    HonestRoundTimes times;
    std::istringstream parsed(lines);
    for (int in = 0; parsed >> in;) {
        double milliseconds = 0;
        double connect = 0;
        parsed >> milliseconds >> connect;
        times.slowest_connect = std::max(times.slowest_connect, connect);
        times.failed += in == 0 ? 1 : 0;
        times.took.push_back(milliseconds);
    }
    std::sort(times.took.begin(), times.took.end());
    return times;
}

/// Forks the honest client's process, which waits `delay` and then logs in `rounds` times `every` apart:
/// the read end of its pipe and its process, for ReadHonestRounds.
std::pair<int, pid_t> StartHonestClient(std::uint16_t port, const std::string& ca_file,
                                        std::chrono::milliseconds delay, std::uint64_t rounds,
                                        std::chrono::milliseconds every) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) {
        throw std::runtime_error("no pipe");
    }
    const pid_t child = ::fork();
    if (child < 0) {
        throw std::runtime_error("cannot fork the client");
    }
    if (child == 0) {
        ::close(pipe_ends[0]);
        std::this_thread::sleep_for(delay);
        HonestRounds(pipe_ends[1], port, ca_file, rounds, every);
        ::_exit(0);
    }
    ::close(pipe_ends[1]);
    return {pipe_ends[0], child};
}

// Under TLS, stalled ClientHellos; else connections that send one byte a second. Beside them, the honest
// client's rounds. --series N floods one after the other on the same server.
void RunFlood(const Options& options, const SqliteBenchSource& source, bool under_tls, bool silent = false) {
    const std::size_t sources = options.Number("--sources", 600);
    const std::size_t per_source = options.Number("--per-source", 1);
    const std::uint64_t rounds = options.Number("--rounds", 40);
    const std::chrono::milliseconds every(options.Number("--every-ms", 250));
    const std::uint64_t series = std::max<std::uint64_t>(options.Number("--series", 1), 1);
    Testing::TempDirectory files;
    const Protocol::Client::TestCertificates certificates(files.Path());
    std::vector<std::string> arguments;
    if (under_tls) {
        arguments = {"-UseSsl",      "1",
                     "-SslCertFile", certificates.CertificateFile(),
                     "-SslKeyFile",  certificates.KeyFile()};
    }
    BenchServer server(options.Text("--server", TAVRIN_BENCH_SERVER_PROGRAM), TAVRIN_BENCH_MESSAGES,
                       source.Directory(), source.DsnName(), ServerArguments(options, arguments));
    std::printf(
        "%s: %zu %s from %zu addresses, a client of its own process logging in every %lld ms for "
        "%llu rounds\n",
        under_tls ? "tls"
        : silent  ? "silent"
                  : "trickle",
        sources * per_source,
        under_tls ? "stalled ClientHellos"
        : silent  ? "connections sending nothing"
                  : "connections trickling a message (--trickle-ms apart)",
        sources, static_cast<long long>(every.count()), static_cast<unsigned long long>(rounds));
    std::string first = under_tls ? ClientHello() : std::string();
    if (!under_tls && !silent) {
        // A message's header that announces 1,000 bytes, which then come one at a time.
        ClientConnection probe("127.0.0.1", server.Port(), 10);
        const std::vector<std::uint8_t> header = Protocol::Client::AnnouncedHeader(probe, 1000);
        first.assign(header.begin(), header.end());
    }
    const std::size_t descriptors_before = server.OpenDescriptors();
    std::uint64_t resident_before = server.Resident();
    for (std::uint64_t run = 1; run <= series; ++run) {
        std::uint64_t ended = 0;
        std::vector<double> took;
        std::uint64_t failed = 0;
        double slowest_connect = 0;
        double processor = 0;
        std::unique_ptr<PoolBeside> pool;
        std::unique_ptr<SlowLogins> slow;
        {
            const double processor_before = server.ProcessorSeconds();
            AddressFlood flood(server.Port(), sources, first,
                               under_tls || silent
                                   ? std::chrono::milliseconds(0)
                                   : std::chrono::milliseconds(options.Number("--trickle-ms", 1000)),
                               per_source);
            // The flood holds every slot before the first round.
            std::this_thread::sleep_for(std::chrono::seconds(2));
            const auto [read_end, child] =
                StartHonestClient(server.Port(), under_tls ? certificates.CaFile() : std::string(),
                                  std::chrono::milliseconds(0), rounds, every);
            pool = std::make_unique<PoolBeside>(options, server.Port(), std::chrono::seconds(1));
            slow = std::make_unique<SlowLogins>(options, server.Port());
            HonestRoundTimes times = ReadHonestRounds(read_end, child);
            took = std::move(times.took);
            failed = times.failed;
            slowest_connect = times.slowest_connect;
            pool->Finish();
            slow->Finish();
            ended = flood.Ended();
            processor = server.ProcessorSeconds() - processor_before;
        }
        if (took.empty()) {
            throw std::runtime_error("the client reported no round");
        }
        std::printf(
            "%zu rounds, %llu failed; connect and login: median %.0f ms, 90th %.0f ms, slowest %.0f ms "
            "(slowest connect %.0f ms); the server ended %llu connections of the flood, at %.3f ms of its "
            "processor each\n",
            took.size(), static_cast<unsigned long long>(failed), took[took.size() / 2],
            took[took.size() * 9 / 10], took.back(), slowest_connect, static_cast<unsigned long long>(ended),
            ended != 0 ? processor * 1000.0 / static_cast<double>(ended) : 0.0);
        pool->Print();
        slow->Print();
        if (series > 1) {
            PrintResidentAfter(server, run, descriptors_before, resident_before);
        }
    }
    PrintEnd(server);
}

/// Connections from many addresses, one from each, each sending logins that fail at the data source one
/// after the other (the next once the reply to the last is read whole) and connecting again whenever the
/// server ends it; on a thread of its own until it goes.
class FailingLogins {
public:
    /// reconnect: each connection closes once its login failed and connects again at once, rather than
    /// sending its next login.
    FailingLogins(std::uint16_t port, std::size_t sources, Protocol::Client::Bytes login,
                  bool reconnect = false)
        : port_(port), login_(std::move(login)), reconnect_(reconnect) {
        addresses_ = FloodAddresses(sources);
        thread_ = std::thread([this] { Run(); });
    }
    ~FailingLogins() {
        stop_ = true;
        thread_.join();
    }
    FailingLogins(const FailingLogins&) = delete;
    FailingLogins& operator=(const FailingLogins&) = delete;
    std::uint64_t Failed() const { return failed_.load(); }
    std::uint64_t Ended() const { return ended_.load(); }
    std::uint64_t Unanswered() const { return unanswered_.load(); }
    /// Logins answered that their connection made room for a new one (then closed by the server).
    std::uint64_t MadeRoom() const { return made_room_.load(); }

private:
    struct Reading {
        std::vector<std::uint8_t> header;
        std::uint64_t payload_left = 0;
        bool awaiting = false;
        // The reply's first bytes, for its text.
        std::string payload;
    };
    // Whether the reply's text says the connection made room, in UTF-8 or UTF-16 of either order.
    static bool SaysMadeRoom(const std::string& payload) {
        static const std::string kWords = "make room";
        std::string wide_little;
        std::string wide_big;
        for (const char letter : kWords) {
            wide_little += {letter, '\0'};
            wide_big += {'\0', letter};
        }
        return payload.find(kWords) != std::string::npos || payload.find(wide_little) != std::string::npos ||
               payload.find(wide_big) != std::string::npos;
    }
    int Connect(const std::string& source, Reading& reading) {
        const int descriptor = Protocol::Client::ConnectFrom(source, port_);
        reading = Reading{};
        if (descriptor >= 0 && ::send(descriptor, login_.data(), login_.size(), MSG_NOSIGNAL) ==
                                   static_cast<ssize_t>(login_.size())) {
            reading.awaiting = true;
        }
        return descriptor;
    }
    void Run() {
        std::vector<pollfd> connections;
        std::vector<Reading> readings(addresses_.size());
        for (std::size_t index = 0; index < addresses_.size(); ++index) {
            connections.push_back({Connect(addresses_[index], readings[index]), POLLIN, 0});
        }
        std::uint8_t bytes[4096];
        while (!stop_) {
            (void)::poll(connections.data(), connections.size(), 50);
            for (std::size_t index = 0; index < connections.size() && !stop_; ++index) {
                pollfd& entry = connections[index];
                Reading& reading = readings[index];
                bool ended = entry.fd < 0;
                if (!ended && entry.revents != 0) {
                    const ssize_t read = ::recv(entry.fd, bytes, sizeof bytes, MSG_DONTWAIT);
                    ended = read == 0 || (read < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
                    for (ssize_t at = 0; at < read;) {
                        if (reading.header.size() < 20) {
                            reading.header.push_back(bytes[at++]);
                            if (reading.header.size() == 20) {
                                reading.payload_left = 0;
                                for (std::size_t byte = 12; byte < 20; ++byte) {
                                    reading.payload_left = (reading.payload_left << 8) | reading.header[byte];
                                }
                            }
                        } else {
                            const auto take = std::min<std::uint64_t>(reading.payload_left,
                                                                      static_cast<std::uint64_t>(read - at));
                            if (reading.payload.size() < 4096) {
                                reading.payload.append(reinterpret_cast<const char*>(bytes) + at,
                                                       static_cast<std::size_t>(take));
                            }
                            reading.payload_left -= take;
                            at += static_cast<ssize_t>(take);
                        }
                        if (reading.header.size() == 20 && reading.payload_left == 0 &&
                            SaysMadeRoom(reading.payload)) {
                            // Told why: the server ends the connection next.
                            made_room_.fetch_add(1);
                            reading = Reading{};
                        } else if (reading.header.size() == 20 && reading.payload_left == 0) {
                            // A whole reply: the login failed; the next one goes, on a new connection when
                            // the flood reconnects.
                            failed_.fetch_add(1);
                            reading = Reading{};
                            if (reconnect_) {
                                ended = true;
                                break;
                            }
                            reading.awaiting = ::send(entry.fd, login_.data(), login_.size(), MSG_NOSIGNAL) ==
                                               static_cast<ssize_t>(login_.size());
                        }
                    }
                }
                if (ended) {
                    if (entry.fd >= 0) {
                        ::close(entry.fd);
                        ended_.fetch_add(1);
                        unanswered_.fetch_add(reading.awaiting && reading.header.empty() ? 1 : 0);
                    }
                    entry.fd = Connect(addresses_[index], reading);
                }
                entry.revents = 0;
            }
        }
        for (const pollfd& entry : connections) {
            if (entry.fd >= 0) {
                ::close(entry.fd);
            }
        }
    }

    const std::uint16_t port_;
    const Protocol::Client::Bytes login_;
    const bool reconnect_;
    std::vector<std::string> addresses_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> failed_{0};
    std::atomic<std::uint64_t> ended_{0};
    std::atomic<std::uint64_t> unanswered_{0};
    std::atomic<std::uint64_t> made_room_{0};
    std::thread thread_;
};

// Logins that fail at a data source far away, from many addresses, beside a client logged in before whose
// queries must be answered and a client that logs in again and again. Mixed: each address also holds a
// connection that sends nothing and one that trickles a message. --series N floods one after the other on
// the same server.
void RunDataSourceFlood(const Options& options, bool mixed) {
    const std::size_t sources = options.Number("--sources", 600);
    const std::uint64_t rounds = options.Number("--rounds", 40);
    const std::chrono::milliseconds every(options.Number("--every-ms", 250));
    const std::chrono::milliseconds delay(options.Number("--delay-ms", 20));
    const std::chrono::milliseconds trickle_every(options.Number("--trickle-ms", 200));
    const std::uint64_t series = std::max<std::uint64_t>(options.Number("--series", 1), 1);
    const std::size_t honest = std::max<std::size_t>(options.Number("--honest", 1), 1);
    // Room for the pool beside the flood to log in whole, besides the server's own connections.
    Testing::PostgresDataSource::SetMaxConnections(
        static_cast<int>(200 + std::min<std::uint64_t>(options.Number("--pool-beside", 0), 2000)));
    const std::unique_ptr<BenchSource> source = RequirePostgresBenchSource();
    const DelayProxy proxy(DataSourcePort(source->DsnName()), delay);
    const std::string far_dsn = AddDataSourceThrough(source->DsnName(), proxy.Port());
    // A client's DATABASE reaches the data source only when the server lets clients set it.
    const bool missing_database = options.Number("--missing-database", 0) != 0;
    BenchServer server(
        options.Text("--server", TAVRIN_BENCH_SERVER_PROGRAM), TAVRIN_BENCH_MESSAGES, source->Directory(),
        far_dsn,
        ServerArguments(options, missing_database
                                     ? std::vector<std::string>{"-ClientConnectionKeywords", "DATABASE"}
                                     : std::vector<std::string>{}));
    RequireServing(server);
    const char* const failing_as =
        missing_database ? "naming a database that does not exist" : "as a user that does not exist";
    if (mixed) {
        std::printf(
            "mixed: PostgreSQL %lld ms away each way; from each of %zu addresses a connection sending "
            "nothing, one trickling a message a byte every %lld ms and one sending logins %s; a client "
            "logged in before querying; a client of its own process logging in every %lld ms for %llu "
            "rounds\n",
            static_cast<long long>(delay.count()), sources, static_cast<long long>(trickle_every.count()),
            failing_as, static_cast<long long>(every.count()), static_cast<unsigned long long>(rounds));
    } else {
        std::printf(
            "failing: PostgreSQL %lld ms away each way; %zu connections from as many addresses sending "
            "logins %s%s; a client logged in before querying; %zu clients of 127.0.0.1, each of its own "
            "process, logging in every %lld ms for %llu rounds\n",
            static_cast<long long>(delay.count()), sources, failing_as,
            options.Number("--reconnect", 0) != 0 ? ", each connecting again at once when its login failed"
                                                  : "",
            honest, static_cast<long long>(every.count()), static_cast<unsigned long long>(rounds));
    }
    Protocol::Client::Bytes failing_login;
    std::string trickle_header;
    {
        ClientConnection encoder("127.0.0.1", server.Port(), 10);
        auto login = std::make_unique<Protocol::RKPLogin>();
        login->SetConnectFlag(true);
        Protocol::SettingsMap settings;
        if (missing_database) {
            settings[Support::tavrin_wstring(u"DATABASE")] = Support::tavrin_wstring(u"no_such_db");
        } else {
            settings[Support::tavrin_wstring(u"UID")] = Support::tavrin_wstring(u"no_such_role");
            settings[Support::tavrin_wstring(u"PWD")] = Support::tavrin_wstring(u"wrong");
        }
        login->SetSettings(std::move(settings));
        std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests;
        requests.push_back(std::move(login));
        failing_login = encoder.Encode(std::move(requests));
        // A message's header that announces 1,000 bytes, which then come one at a time.
        const std::vector<std::uint8_t> header = Protocol::Client::AnnouncedHeader(encoder, 1000);
        trickle_header.assign(header.begin(), header.end());
    }
    BenchClient bystander(server);
    const std::size_t descriptors_before = server.OpenDescriptors();
    std::uint64_t resident_before = server.Resident();
    for (std::uint64_t run = 1; run <= series; ++run) {
        // Forked before any thread of the flood runs; they begin once the flood is under way.
        std::vector<std::pair<int, pid_t>> honest_clients;
        for (std::size_t index = 0; index < honest; ++index) {
            honest_clients.push_back(
                StartHonestClient(server.Port(), std::string(), std::chrono::seconds(3), rounds, every));
        }
        std::atomic<bool> done{false};
        double slowest_query = 0;
        std::uint64_t queries = 0;
        std::uint64_t failed = 0;
        std::uint64_t ended = 0;
        std::uint64_t unanswered = 0;
        std::uint64_t made_room = 0;
        std::uint64_t silent_ended = 0;
        std::uint64_t trickle_ended = 0;
        std::vector<double> took;
        std::uint64_t failed_rounds = 0;
        std::vector<std::uint64_t> each_failed;
        std::vector<double> each_slowest;
        std::vector<double> each_slowest_connect;
        std::unique_ptr<PoolBeside> pool;
        std::unique_ptr<SlowLogins> slow;
        {
            std::unique_ptr<AddressFlood> silent;
            std::unique_ptr<AddressFlood> trickle;
            if (mixed) {
                silent = std::make_unique<AddressFlood>(server.Port(), sources, std::string(),
                                                        std::chrono::milliseconds(0));
                trickle =
                    std::make_unique<AddressFlood>(server.Port(), sources, trickle_header, trickle_every);
            }
            FailingLogins flood(server.Port(), sources, failing_login, options.Number("--reconnect", 0) != 0);
            std::thread querying([&] {
                std::this_thread::sleep_for(std::chrono::seconds(2));
                while (!done.load()) {
                    const Clock::time_point began = Clock::now();
                    std::uint64_t ignored = 0;
                    bystander.Read("SELECT 1", 16, ignored);
                    slowest_query = std::max(slowest_query, Milliseconds(Clock::now() - began));
                    ++queries;
                }
            });
            pool = std::make_unique<PoolBeside>(options, server.Port(), std::chrono::seconds(4));
            slow = std::make_unique<SlowLogins>(options, server.Port());
            for (const auto& [read_end, child] : honest_clients) {
                HonestRoundTimes times = ReadHonestRounds(read_end, child);
                each_failed.push_back(times.failed);
                each_slowest.push_back(times.took.empty() ? 0.0 : times.took.back());
                each_slowest_connect.push_back(times.slowest_connect);
                took.insert(took.end(), times.took.begin(), times.took.end());
                failed_rounds += times.failed;
            }
            std::sort(took.begin(), took.end());
            pool->Finish();
            slow->Finish();
            done = true;
            querying.join();
            failed = flood.Failed();
            ended = flood.Ended();
            unanswered = flood.Unanswered();
            made_room = flood.MadeRoom();
            silent_ended = silent != nullptr ? silent->Ended() : 0;
            trickle_ended = trickle != nullptr ? trickle->Ended() : 0;
        }
        if (took.empty()) {
            throw std::runtime_error("the client reported no round");
        }
        std::printf(
            "%zu rounds, %llu failed; connect and login: median %.0f ms, 90th %.0f ms, slowest %.0f ms; the "
            "logged-in "
            "client's %llu queries, slowest %.0f ms; the flood's logins failed %llu times, %llu of its "
            "connections "
            "ended, %llu of them without an answer to a login, %llu answered that they made room\n",
            took.size(), static_cast<unsigned long long>(failed_rounds), took[took.size() / 2],
            took[took.size() * 9 / 10], took.back(), static_cast<unsigned long long>(queries), slowest_query,
            static_cast<unsigned long long>(failed), static_cast<unsigned long long>(ended),
            static_cast<unsigned long long>(unanswered), static_cast<unsigned long long>(made_room));
        if (mixed) {
            std::printf("the server ended %llu silent and %llu trickling connections of the flood\n",
                        static_cast<unsigned long long>(silent_ended),
                        static_cast<unsigned long long>(trickle_ended));
        }
        for (std::size_t index = 0; index < honest; ++index) {
            std::printf(
                "honest client %zu of 127.0.0.1: %llu rounds failed, slowest %.0f ms (slowest connect %.0f "
                "ms)\n",
                index + 1, static_cast<unsigned long long>(each_failed[index]), each_slowest[index],
                each_slowest_connect[index]);
        }
        pool->Print();
        slow->Print();
        if (series > 1) {
            PrintResidentAfter(server, run, descriptors_before, resident_before);
        }
    }
    PrintEnd(server);
}

// Pools of one address on PostgreSQL far away, no flood: how fast the connects of one address go.
void RunSlowPool(const Options& options) {
    const std::chrono::milliseconds delay(options.Number("--delay-ms", 20));
    const std::uint64_t repeat = std::max<std::uint64_t>(options.Number("--repeat", 1), 1);
    std::vector<std::size_t> sizes;
    {
        std::istringstream listed(options.Text("--pools", "50,200"));
        for (std::string size; std::getline(listed, size, ',');) {
            sizes.push_back(static_cast<std::size_t>(std::stoul(size)));
        }
    }
    const std::size_t largest = sizes.empty() ? 0 : *std::max_element(sizes.begin(), sizes.end());
    Testing::PostgresDataSource::SetMaxConnections(
        static_cast<int>(200 + std::min<std::size_t>(largest, 2000)));
    const std::unique_ptr<BenchSource> source = RequirePostgresBenchSource();
    const DelayProxy proxy(DataSourcePort(source->DsnName()), delay);
    const std::string far_dsn = AddDataSourceThrough(source->DsnName(), proxy.Port());
    // Every Nth member of each pool names a database that does not exist.
    const std::size_t failing_every = options.Number("--failing-every", 0);
    BenchServer server(
        options.Text("--server", TAVRIN_BENCH_SERVER_PROGRAM), TAVRIN_BENCH_MESSAGES, source->Directory(),
        far_dsn,
        ServerArguments(options, failing_every != 0
                                     ? std::vector<std::string>{"-ClientConnectionKeywords", "DATABASE"}
                                     : std::vector<std::string>{}));
    RequireServing(server);
    const Protocol::Client::Bytes failing_login =
        failing_every != 0 ? MissingDatabaseLogin(server.Port()) : Protocol::Client::Bytes{};
    {
        // What one connect through the proxy takes.
        const Clock::time_point began = Clock::now();
        ClientConnection client("127.0.0.1", server.Port(), 20);
        (void)LogIn(client);
        std::printf(
            "slowpool: PostgreSQL %lld ms away each way (one login %.0f ms), pools of 127.0.0.1 "
            "connecting and logging in at once, no flood%s\n",
            static_cast<long long>(delay.count()), Milliseconds(Clock::now() - began),
            failing_every != 0 ? (", every " + std::to_string(failing_every) +
                                  "th member naming a database that does not exist (not counted)")
                                     .c_str()
                               : "");
    }
    std::printf("%8s %6s %10s %10s %10s %12s\n", "members", "round", "logged in", "told why", "closed",
                "slowest ms");
    for (const std::size_t size : sizes) {
        for (std::uint64_t round = 1; round <= repeat; ++round) {
            const PoolCounts counts = ConnectPool(server.Port(), size, failing_every, failing_login);
            std::printf("%8zu %6llu %10zu %10zu %10zu %12.0f\n", size, static_cast<unsigned long long>(round),
                        counts.logged_in, counts.told, counts.closed, counts.slowest);
            // The pool's data-source connections closed before the next.
            std::this_thread::sleep_for(std::chrono::seconds(2));
        }
    }
    PrintEnd(server);
}

/// --rate connections a second from --sources rotating addresses, each sending --messages whole small
/// messages --message-ms apart (reading what comes back) and then closing; on a thread of its own until it
/// goes.
class Keepers {
public:
    Keepers(std::uint16_t port, std::vector<std::string> addresses, Protocol::Client::Bytes message,
            std::uint64_t rate, std::uint64_t messages, std::chrono::milliseconds apart)
        : port_(port),
          addresses_(std::move(addresses)),
          message_(std::move(message)),
          every_(std::chrono::microseconds(1000000 / std::max<std::uint64_t>(rate, 1))),
          messages_(messages),
          apart_(apart) {
        thread_ = std::thread([this] { Run(); });
    }
    ~Keepers() {
        stop_ = true;
        thread_.join();
    }
    Keepers(const Keepers&) = delete;
    Keepers& operator=(const Keepers&) = delete;
    std::uint64_t Opened() const { return opened_.load(); }
    std::uint64_t EndedEarly() const { return ended_early_.load(); }

private:
    struct Keeper {
        int fd;
        std::uint64_t sent;
        Clock::time_point next;
    };
    void Run() {
        std::vector<Keeper> keepers;
        std::size_t next_address = 0;
        Clock::time_point next_open = Clock::now();
        char bytes[4096];
        while (!stop_) {
            const Clock::time_point now = Clock::now();
            while (next_open <= now) {
                next_open += every_;
                const int fd = Protocol::Client::ConnectFrom(addresses_[next_address], port_);
                next_address = (next_address + 1) % addresses_.size();
                if (fd >= 0) {
                    opened_.fetch_add(1);
                    keepers.push_back({fd, 0, now});
                }
            }
            for (Keeper& keeper : keepers) {
                if (keeper.fd < 0) {
                    continue;
                }
                const ssize_t read = ::recv(keeper.fd, bytes, sizeof bytes, MSG_DONTWAIT);
                bool ended = read == 0 || (read < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
                if (!ended && keeper.next <= now) {
                    if (keeper.sent == messages_) {
                        ::close(keeper.fd);
                        keeper.fd = -1;
                        continue;
                    }
                    ended = ::send(keeper.fd, message_.data(), message_.size(),
                                   MSG_NOSIGNAL | MSG_DONTWAIT) != static_cast<ssize_t>(message_.size());
                    ++keeper.sent;
                    keeper.next = now + apart_;
                }
                if (ended) {
                    ended_early_.fetch_add(1);
                    ::close(keeper.fd);
                    keeper.fd = -1;
                }
            }
            std::erase_if(keepers, [](const Keeper& keeper) { return keeper.fd < 0; });
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (const Keeper& keeper : keepers) {
            ::close(keeper.fd);
        }
    }

    const std::uint16_t port_;
    const std::vector<std::string> addresses_;
    const Protocol::Client::Bytes message_;
    const std::chrono::microseconds every_;
    const std::uint64_t messages_;
    const std::chrono::milliseconds apart_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> opened_{0};
    std::atomic<std::uint64_t> ended_early_{0};
    std::thread thread_;
};

// Keepers of whole small messages from rotating addresses beside the honest client's rounds.
void RunKeepers(const Options& options, const SqliteBenchSource& source) {
    const std::size_t sources = options.Number("--sources", 20000);
    const std::uint64_t rate = options.Number("--rate", 400);
    const std::uint64_t messages = options.Number("--messages", 8);
    const std::chrono::milliseconds apart(options.Number("--message-ms", 100));
    const std::uint64_t rounds = options.Number("--rounds", 40);
    const std::chrono::milliseconds every(options.Number("--every-ms", 250));
    BenchServer server(options.Text("--server", TAVRIN_BENCH_SERVER_PROGRAM), TAVRIN_BENCH_MESSAGES,
                       source.Directory(), source.DsnName(), ServerArguments(options, {}));
    RequireServing(server);
    Protocol::Client::Bytes message;
    {
        ClientConnection encoder("127.0.0.1", server.Port(), 10);
        message = encoder.Encode({});
    }
    std::printf(
        "keepers: %llu connections a second from %zu rotating addresses, each sending %llu whole "
        "messages of %zu bytes %lld ms apart; a client of its own process logging in every %lld ms "
        "for %llu rounds\n",
        static_cast<unsigned long long>(rate), sources, static_cast<unsigned long long>(messages),
        message.size(), static_cast<long long>(apart.count()), static_cast<long long>(every.count()),
        static_cast<unsigned long long>(rounds));
    const auto [read_end, child] =
        StartHonestClient(server.Port(), std::string(), std::chrono::seconds(2), rounds, every);
    HonestRoundTimes times;
    std::uint64_t opened = 0;
    std::uint64_t ended_early = 0;
    std::unique_ptr<PoolBeside> pool;
    std::unique_ptr<SlowLogins> slow;
    {
        const Keepers keepers(server.Port(), FloodAddresses(sources), message, rate, messages, apart);
        pool = std::make_unique<PoolBeside>(options, server.Port(), std::chrono::seconds(4));
        slow = std::make_unique<SlowLogins>(options, server.Port());
        times = ReadHonestRounds(read_end, child);
        pool->Finish();
        slow->Finish();
        opened = keepers.Opened();
        ended_early = keepers.EndedEarly();
    }
    if (times.took.empty()) {
        throw std::runtime_error("the client reported no round");
    }
    std::printf(
        "%zu rounds, %llu failed; connect and login: median %.0f ms, 90th %.0f ms, slowest %.0f ms (slowest "
        "connect %.0f ms); the flood opened %llu connections, %llu ended by the server before their last "
        "message\n",
        times.took.size(), static_cast<unsigned long long>(times.failed), times.took[times.took.size() / 2],
        times.took[times.took.size() * 9 / 10], times.took.back(), times.slowest_connect,
        static_cast<unsigned long long>(opened), static_cast<unsigned long long>(ended_early));
    pool->Print();
    slow->Print();
    PrintEnd(server);
}

// Bursts of --burst connections trickling a message a byte every --trickle-ms, each burst --burst-ms long,
// from one address (127.0.0.5) that logs in --logins-before times just before each: good standing bought
// with logins and spent on trickles. Beside them --honest clients of 127.0.0.1 log in every --every-ms.
void RunGoodTrickle(const Options& options, const SqliteBenchSource& source) {
    const std::size_t burst = options.Number("--burst", 300);
    const std::uint64_t bursts = std::max<std::uint64_t>(options.Number("--bursts", 6), 1);
    const std::chrono::milliseconds burst_for(options.Number("--burst-ms", 5600));
    const std::uint64_t logins_before = options.Number("--logins-before", 20);
    const std::chrono::milliseconds trickle_every(options.Number("--trickle-ms", 1000));
    const std::chrono::milliseconds every(options.Number("--every-ms", 250));
    const std::size_t honest = std::max<std::size_t>(options.Number("--honest", 2), 1);
    const std::string attacker = "127.0.0.5";
    BenchServer server(options.Text("--server", TAVRIN_BENCH_SERVER_PROGRAM), TAVRIN_BENCH_MESSAGES,
                       source.Directory(), source.DsnName(), ServerArguments(options, {}));
    RequireServing(server);
    std::string header;
    {
        ClientConnection encoder("127.0.0.1", server.Port(), 10);
        const std::vector<std::uint8_t> announced = Protocol::Client::AnnouncedHeader(encoder, 1000);
        header.assign(announced.begin(), announced.end());
    }
    // The honest rounds cover the bursts.
    const std::uint64_t rounds =
        options.Number("--rounds", static_cast<std::uint64_t>(bursts * (burst_for.count() + 500) /
                                                              std::max<std::int64_t>(every.count(), 1)));
    std::printf(
        "goodtrickle: %llu bursts of %zu connections of %s trickling a message a byte every %lld ms for %lld "
        "ms, "
        "the address logging in %llu times before each; %zu clients of 127.0.0.1, each of its own process, "
        "logging in every %lld ms for %llu rounds\n",
        static_cast<unsigned long long>(bursts), burst, attacker.c_str(),
        static_cast<long long>(trickle_every.count()), static_cast<long long>(burst_for.count()),
        static_cast<unsigned long long>(logins_before), honest, static_cast<long long>(every.count()),
        static_cast<unsigned long long>(rounds));
    std::vector<std::pair<int, pid_t>> honest_clients;
    for (std::size_t index = 0; index < honest; ++index) {
        honest_clients.push_back(
            StartHonestClient(server.Port(), std::string(), std::chrono::seconds(1), rounds, every));
    }
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> logged_in{0};
    std::atomic<std::uint64_t> ended{0};
    std::thread attacking([&] {
        for (std::uint64_t round = 0; round < bursts && !stop.load(); ++round) {
            for (std::uint64_t login = 0; login < logins_before; ++login) {
                ClientConnection client("127.0.0.1", server.Port(), 10, ClientConnection::Buffers::kSystem,
                                        attacker);
                logged_in.fetch_add(LogIn(client) != 0 ? 1 : 0);
            }
            std::vector<pollfd> connections;
            for (std::size_t index = 0; index < burst; ++index) {
                const int descriptor = Protocol::Client::ConnectFrom(attacker, server.Port());
                if (descriptor >= 0) {
                    (void)::send(descriptor, header.data(), header.size(), MSG_NOSIGNAL);
                    connections.push_back({descriptor, POLLIN, 0});
                }
            }
            const Clock::time_point until = Clock::now() + burst_for;
            Clock::time_point next_byte = Clock::now() + trickle_every;
            char bytes[4096];
            while (Clock::now() < until && !stop.load()) {
                (void)::poll(connections.data(), connections.size(), 50);
                if (Clock::now() >= next_byte) {
                    next_byte += trickle_every;
                    for (const pollfd& entry : connections) {
                        if (entry.fd >= 0) {
                            (void)::send(entry.fd, "\0", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                        }
                    }
                }
                for (pollfd& entry : connections) {
                    if (entry.fd >= 0 && entry.revents != 0) {
                        const ssize_t read = ::recv(entry.fd, bytes, sizeof bytes, MSG_DONTWAIT);
                        if (read == 0 || (read < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                            ::close(entry.fd);
                            entry.fd = -1;
                            ended.fetch_add(1);
                        }
                    }
                    entry.revents = 0;
                }
            }
            for (const pollfd& entry : connections) {
                if (entry.fd >= 0) {
                    ::close(entry.fd);
                }
            }
        }
    });
    std::vector<double> took;
    std::uint64_t failed_rounds = 0;
    std::uint64_t past_two_seconds = 0;
    std::vector<std::pair<std::uint64_t, double>> each;
    for (const auto& [read_end, child] : honest_clients) {
        const HonestRoundTimes times = ReadHonestRounds(read_end, child);
        each.emplace_back(times.failed, times.took.empty() ? 0.0 : times.took.back());
        failed_rounds += times.failed;
        for (const double milliseconds : times.took) {
            past_two_seconds += milliseconds > 2000 ? 1 : 0;
        }
        took.insert(took.end(), times.took.begin(), times.took.end());
    }
    stop = true;
    attacking.join();
    std::sort(took.begin(), took.end());
    if (took.empty()) {
        throw std::runtime_error("the clients reported no round");
    }
    std::printf(
        "%zu rounds, %llu failed, %llu past 2 s; connect and login: median %.0f ms, 90th %.0f ms, slowest "
        "%.0f "
        "ms; %s logged in %llu times, the server ended %llu of its trickling connections\n",
        took.size(), static_cast<unsigned long long>(failed_rounds),
        static_cast<unsigned long long>(past_two_seconds), took[took.size() / 2], took[took.size() * 9 / 10],
        took.back(), attacker.c_str(), static_cast<unsigned long long>(logged_in.load()),
        static_cast<unsigned long long>(ended.load()));
    for (std::size_t index = 0; index < each.size(); ++index) {
        std::printf("honest client %zu of 127.0.0.1: %llu rounds failed, slowest %.0f ms\n", index + 1,
                    static_cast<unsigned long long>(each[index].first), each[index].second);
    }
    PrintEnd(server);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options(argc, argv);
        const std::string scenario = options.Text("--scenario", "both");
        std::printf("start: %s\n", LoadConditions().c_str());
        if (scenario == "failing" || scenario == "mixed") {
            // PostgreSQL's data sources alone: the SQLite one would name the configuration files first.
            RunDataSourceFlood(options, scenario == "mixed");
            return 0;
        }
        if (scenario == "slowpool") {
            RunSlowPool(options);
            return 0;
        }
        SqliteBenchSource source;
        source.Load(Rows4Table(10));
        if (scenario == "pool" || scenario == "both") {
            RunPool(options, source);
        }
        if (scenario == "tls" || scenario == "both") {
            RunFlood(options, source, true);
        }
        if (scenario == "trickle") {
            RunFlood(options, source, false);
        }
        if (scenario == "silent") {
            RunFlood(options, source, false, true);
        }
        if (scenario == "keepers") {
            RunKeepers(options, source);
        }
        if (scenario == "goodtrickle") {
            RunGoodTrickle(options, source);
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        return 1;
    }
}
