#pragma once

// Clients that misuse a server the way an attacker would, for the tests and the benchmark that check what
// the server keeps of them once they are gone. Each logs in first (on the server's data source), then
// misbehaves until the server drops it or its own time runs out, and closes its connection on return; but
// for the connections below that never send a byte.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace Tavrin::Protocol::Client {

class ClientConnection;

/// What a hostile client did.
struct HostileOutcome {
    bool logged_in = false;
    /// The server ended the connection (rather than the client giving up).
    bool dropped = false;
    std::uint64_t bytes_sent = 0;
    std::uint64_t bytes_read = 0;
    /// From the first misbehaving byte to the drop (or to giving up).
    std::chrono::milliseconds took{0};
};

/// Pipelines messages of requests on a statement handle that does not exist, each answered by an error,
/// as fast as the server takes them, without reading; once the server has taken nothing for stall_wait while
/// its socket holds as many unsent reply bytes as it takes (it stopped reading because its replies wait, not
/// merely because it is slow) reads a few bytes every trickle_every for trickle_for, so that the
/// replies' writing makes a little progress now and then. Then it reads all the server sent, to learn
/// whether the end of the connection follows it (an end the server sends queues behind its unsent replies),
/// until give_up passes.
HostileOutcome RunTricklingClient(std::uint16_t port, std::chrono::milliseconds stall_wait,
                                  std::chrono::milliseconds trickle_every,
                                  std::chrono::milliseconds trickle_for, std::chrono::milliseconds give_up);

/// Sends the header of a message announcing announced payload bytes and sent of them, then nothing, until
/// the server drops the connection or give_up passes.
HostileOutcome RunStalledClient(std::uint16_t port, std::uint64_t announced, std::uint64_t sent,
                                std::chrono::milliseconds give_up);

/// Sends one message of a parameter write of value_bytes on a statement handle that does not exist and
/// leaves without reading the reply.
HostileOutcome RunLargeMessageClient(std::uint16_t port, std::uint64_t value_bytes);

/// The header of a message of the client that announces a payload of length bytes, to be sent alone.
std::vector<std::uint8_t> AnnouncedHeader(ClientConnection& client, std::uint64_t length);

// A connection to the loopback port from the source address (127.0.0.1, or another of 127.0.0.0/8, which
// the server sees as another client address) that sends nothing; -1 when it cannot be made.
int ConnectFrom(const std::string& source, std::uint16_t port);

// Whether the server ended the connection (a read finds its end) within the limit.
bool WaitForPeerClose(int descriptor, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Connections from one source address that send nothing and, whenever the server ends one, connect again at
// once: a flood of idle clients, kept up on a thread of its own until it goes. Given first bytes, each
// connection sends them once connected, and then, given byte_every, one byte more each time it passes (a
// message that trickles in).
class SilentFlood {
public:
    SilentFlood(std::uint16_t port, std::size_t connections, std::string source,
                std::vector<std::uint8_t> first = {},
                std::chrono::milliseconds byte_every = std::chrono::milliseconds{0});
    ~SilentFlood();
    SilentFlood(const SilentFlood&) = delete;
    SilentFlood& operator=(const SilentFlood&) = delete;

    // The connections the server has ended so far.
    std::uint64_t Ended() const { return ended_.load(); }
    // Waits until the server has ended at least that many (false when the limit passed first).
    bool WaitForEnded(std::uint64_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

private:
    void Run();

    const std::uint16_t port_;
    const std::size_t connections_;
    const std::string source_;
    const std::vector<std::uint8_t> first_;
    const std::chrono::milliseconds byte_every_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> ended_{0};
    std::thread thread_;
};

}  // namespace Tavrin::Protocol::Client
