/*
 * Relays loopback TCP connections to a server port and delivers the data of both directions late
 * by a fixed delay, so that tests see a slow link. An acceptor thread takes each client and either
 * carries it at once or hands it to a holder thread until the test releases it. A carried
 * connection becomes a link of two directions, each with a reader and a writer thread joined by a
 * queue. One mutex guards the links and the hold flags, which tests wait on. The functions at the
 * end read and extend the ODBC ini file, so that a data source can be pointed at the proxy's port.
 */
#include "TestSupport/DelayProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <list>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Tavrin::Testing {
// Named: the proxy's state holds its links.
namespace delay_proxy {

using Clock = std::chrono::steady_clock;

// One direction of a proxied connection: a reader that stamps each piece with its arrival and a writer that
// sends it on at arrival + delay, so that pieces in flight overlap as on a real link.
class Direction {
public:
    Direction(int from, int to, std::chrono::milliseconds delay) : from_(from), to_(to), delay_(delay) {}

    // The threads capture this, so the object must stay at its address until Join has returned.
    void Start() {
        reader_ = std::thread([this] { Read(); });
        writer_ = std::thread([this] { Write(); });
    }
    void Join() {
        reader_.join();
        writer_.join();
    }
    /// Both its threads have returned.
    bool Ended() const { return ended_.load() == 2; }

private:
    // An empty piece is the end marker, queued after a receive error as well as after a close. It
    // waits out the delay behind the data, so nothing received earlier is cut off.
    struct Piece {
        Clock::time_point due;
        std::vector<char> bytes;  // empty: the other side closed
    };

    void Read() {
        std::vector<char> buffer(65536);
        for (;;) {
            const ssize_t got = recv(from_, buffer.data(), buffer.size(), 0);
            // Stamped on arrival, not when the writer gets to it: with a delay of 50 ms, pieces
            // arriving at 0 and 10 ms leave at 50 and 60 ms. Sleeping 50 ms for each in turn would
            // send the second at 100 ms.
            Piece piece{Clock::now() + delay_, {}};
            if (got > 0) {
                piece.bytes.assign(buffer.begin(), buffer.begin() + got);
            }
            {
                std::lock_guard lock(mutex_);
                pieces_.push_back(std::move(piece));
            }
            changed_.notify_one();
            if (got <= 0) {
                ++ended_;
                return;
            }
        }
    }

    void Write() {
        for (;;) {
            Piece piece;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return !pieces_.empty(); });
                piece = std::move(pieces_.front());
                pieces_.pop_front();
            }
            // Slept without the lock, so the reader can go on stamping and queueing. The delay is
            // the same for all pieces and the clock is steady, so the front of the queue is the
            // one due first.
            std::this_thread::sleep_until(piece.due);
            if (piece.bytes.empty()) {
                // Closes only the sending half: the opposite direction may still have data to
                // deliver.
                shutdown(to_, SHUT_WR);
                ++ended_;
                return;
            }
            std::size_t sent = 0;
            // A send may take only part of the piece, so the rest is offered again from where it
            // stopped.
            while (sent < piece.bytes.size()) {
                const ssize_t put =
                    send(to_, piece.bytes.data() + sent, piece.bytes.size() - sent, MSG_NOSIGNAL);
                if (put <= 0) {
                    // The other side is gone: stop reading this side too.
                    shutdown(from_, SHUT_RDWR);
                    ++ended_;
                    return;
                }
                sent += static_cast<std::size_t>(put);
            }
        }
    }

    int from_;
    int to_;
    std::chrono::milliseconds delay_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Piece> pieces_;
    std::thread reader_;
    std::thread writer_;
    std::atomic<int> ended_{0};
};

// Owns both sockets. The sockets are declared before the directions, whose initializers read them.
// Both directions must be joined before a started link is destroyed: a std::thread that is still
// joinable terminates the program, and the descriptors would be closed under running threads.
struct Link {
    Link(int client_socket, int server_socket, std::chrono::milliseconds delay)
        : client(client_socket),
          server(server_socket),
          up(client, server, delay),
          down(server, client, delay) {}
    ~Link() {
        close(client);
        close(server);
    }
    int client;
    int server;
    Direction up;
    Direction down;
    std::thread joiner;
};

// Returns a connected loopback socket that the caller must close, or -1 with nothing left open.
int ConnectTo(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    // Without this, small pieces could wait for earlier ones to be acknowledged, adding a delay
    // beyond the configured one.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

}  // namespace delay_proxy

// The threads keep plain pointers to this state, so it must outlive them. Links live in a
// std::list because they cannot be moved and their threads rely on their addresses.
struct DelayProxy::State {
    int listener = -1;
    int stop_pipe[2] = {-1, -1};
    std::uint16_t port = 0;
    std::uint16_t server_port = 0;
    std::chrono::milliseconds delay{0};
    std::mutex mutex;
    std::list<delay_proxy::Link> links;
    std::thread acceptor;
    // The held connection, under mutex: asked for, arrived, to be let through, let through.
    std::condition_variable hold_changed;
    bool hold_next = false;
    std::chrono::milliseconds hold_at_most{0};
    bool held_arrived = false;
    bool release_held = false;
    bool held_released = false;
    bool stopping = false;
    std::thread holder;

    void Accept() {
        for (;;) {
            // The pipe wakes a poll that has no timeout: one byte written to it ends the loop,
            // even when no client ever connects.
            pollfd fds[2] = {{listener, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) {
                return;
            }
            const int client = accept(listener, nullptr, nullptr);
            if (client < 0) {
                continue;
            }
            const int on = 1;
            setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            {
                std::lock_guard lock(mutex);
                // The flag is cleared and the holder started under one lock, so HoldNextConnection
                // sees either a pending request or a joinable holder. Later clients are carried as
                // usual while this one is held.
                if (hold_next) {
                    hold_next = false;
                    held_arrived = true;
                    hold_changed.notify_all();
                    holder = std::thread([this, client] { Hold(client); });
                    continue;
                }
            }
            Carry(client);
        }
    }

    // Connects the client's connection to the server and carries its data.
    void Carry(int client) {
        // Connected before taking the lock, so a slow connect does not block the test's calls on
        // the hold state. The lock is needed afterwards because both the acceptor and the holder
        // come here.
        const int server = delay_proxy::ConnectTo(server_port);
        if (server < 0) {
            close(client);
            return;
        }
        std::lock_guard lock(mutex);
        // Links whose both sides have ended go, with their threads: many short connections (logins
        // that fail) would otherwise keep thousands of threads.
        for (auto link = links.begin(); link != links.end();) {
            if (link->up.Ended() && link->down.Ended()) {
                link->up.Join();
                link->down.Join();
                link = links.erase(link);
            } else {
                ++link;
            }
        }
        delay_proxy::Link& link = links.emplace_back(client, server, delay);
        link.up.Start();
        link.down.Start();
    }

    void Hold(int client) {
        {
            std::unique_lock lock(mutex);
            // Ends on release, on shutdown or when the time runs out, and the connection counts as
            // released in each case. The block then gives up the lock, since Carry takes the same
            // mutex.
            hold_changed.wait_for(lock, hold_at_most, [this] { return release_held || stopping; });
            held_released = true;
            if (stopping) {
                close(client);
                return;
            }
        }
        Carry(client);
    }
};

DelayProxy::DelayProxy(std::uint16_t server_port, std::chrono::milliseconds delay)
    : state_(std::make_unique<State>()) {
    state_->server_port = server_port;
    state_->delay = delay;
    state_->listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The address leaves the port at 0, so the system picks a free one and getsockname reads it
    // back.
    if (state_->listener < 0 ||
        bind(state_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(state_->listener, 256) != 0 ||
        getsockname(state_->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        pipe(state_->stop_pipe) != 0) {
        // The destructor does not run when the constructor throws, so the listener is closed here.
        if (state_->listener >= 0) {
            close(state_->listener);
        }
        throw std::runtime_error("the delaying proxy cannot listen");
    }
    state_->port = ntohs(address.sin_port);
    // Started last, since the thread uses the listener, the pipe, the server port and the delay
    // without further setup.
    state_->acceptor = std::thread([state = state_.get()] { state->Accept(); });
}

// The order matters: with the acceptor joined no new holder can start, and with the holder joined
// no new link can appear, so the links are walked without the lock. Joining them can take about
// one delay, as writers sleep until their next piece is due.
DelayProxy::~DelayProxy() {
    (void)write(state_->stop_pipe[1], "x", 1);
    state_->acceptor.join();
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->hold_changed.notify_all();
    if (state_->holder.joinable()) {
        state_->holder.join();
    }
    close(state_->listener);
    close(state_->stop_pipe[0]);
    close(state_->stop_pipe[1]);
    // Ending both sides of every link ends its readers, and so its writers.
    for (delay_proxy::Link& link : state_->links) {
        shutdown(link.client, SHUT_RDWR);
        shutdown(link.server, SHUT_RDWR);
    }
    for (delay_proxy::Link& link : state_->links) {
        link.up.Join();
        link.down.Join();
    }
}

// Allows one hold in the proxy's lifetime, because the holder stays joinable until the destructor.
// The time limit runs from the arrival of the connection, not from this call.
void DelayProxy::HoldNextConnection(std::chrono::milliseconds at_most) {
    std::lock_guard lock(state_->mutex);
    if (state_->holder.joinable() || state_->hold_next) {
        throw std::logic_error("the delaying proxy holds one connection");
    }
    state_->hold_next = true;
    state_->hold_at_most = at_most;
}

// Returns true at once if the connection has already arrived, and false when the timeout passes
// first.
bool DelayProxy::WaitForHeld(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    return state_->hold_changed.wait_for(lock, timeout, [this] { return state_->held_arrived; });
}

bool DelayProxy::HeldReleased() const {
    std::lock_guard lock(state_->mutex);
    return state_->held_released;
}

// The flag stays set, so a release made before the connection arrives lets it through without
// waiting.
void DelayProxy::ReleaseHeld() {
    {
        std::lock_guard lock(state_->mutex);
        state_->release_held = true;
    }
    state_->hold_changed.notify_all();
}

std::uint16_t DelayProxy::Port() const { return state_->port; }

// Appends a copy of the section under a new name and returns that name; the original entry stays.
// For "Test" and port 6000, "[Test]" becomes "[TestFar]" and its line "Port=5432" becomes
// "Port=6000".
std::string AddDataSourceThrough(const std::string& dsn, std::uint16_t port) {
    const char* path = std::getenv("ODBCINI");
    if (path == nullptr) {
        throw std::runtime_error("ODBCINI is not set");
    }
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    const std::size_t begin = all.find("[" + dsn + "]");
    if (begin == std::string::npos) {
        throw std::runtime_error("the data source " + dsn + " is not in " + path);
    }
    // A section runs up to the next line that starts with a bracket, or to the end of the file.
    // The newline before that bracket is kept as part of the section.
    const std::size_t end = all.find("\n[", begin + 1);
    std::string section = all.substr(begin, end == std::string::npos ? std::string::npos : end + 1 - begin);
    const std::string far = dsn + "Far";
    section.replace(0, dsn.size() + 2, "[" + far + "]");
    section = std::regex_replace(section, std::regex("\nPort=[0-9]+"), "\nPort=" + std::to_string(port));
    std::ofstream out(path, std::ios::app);
    out << "\n" << section << "\n";
    if (!out) {
        throw std::runtime_error(std::string("cannot write ") + path);
    }
    return far;
}

std::uint16_t DataSourcePort(const std::string& dsn) {
    const char* path = std::getenv("ODBCINI");
    std::ifstream in(path != nullptr ? path : "");
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    const std::size_t begin = all.find("[" + dsn + "]");
    std::smatch port;
    const std::string section = begin == std::string::npos ? std::string() : all.substr(begin);
    // The leading newline ties the match to the start of a line, so a key that merely ends in
    // "Port" is passed over. The group captures the digits alone.
    if (!std::regex_search(section, port, std::regex("\nPort=([0-9]+)"))) {
        throw std::runtime_error("no port of the data source " + dsn);
    }
    return static_cast<std::uint16_t>(std::stoul(port[1].str()));
}

}  // namespace Tavrin::Testing
