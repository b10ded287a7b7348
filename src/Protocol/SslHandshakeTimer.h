#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace Tavrin::Support {
class ILogger;
}

namespace Tavrin::Protocol {

/// Bounds the TLS handshakes of accepted connections. The handshake itself advances on the thread that
/// reads the connection, whenever the client's bytes arrive; a client that never sends them would hold
/// its connection for ever. At a watched connection's deadline this timer shuts its socket down, so
/// that the reader finds the connection ended and drops it. Its own thread starts with the first watch.
class SslHandshakeTimer {
public:
    /// The logger outlives the timer's thread, which Stop ends.
    explicit SslHandshakeTimer(Support::ILogger& logger);
    ~SslHandshakeTimer();
    SslHandshakeTimer(const SslHandshakeTimer&) = delete;
    SslHandshakeTimer& operator=(const SslHandshakeTimer&) = delete;

    /// Watches the descriptor under the key until Forget. The key's owner must call Forget before the
    /// descriptor is closed, so that a reused number is never shut down. The client's address bounds the
    /// lines that its expired handshakes write (Support::ClientLogScope).
    void Watch(const void* key, int descriptor, std::string address,
               std::chrono::steady_clock::time_point deadline);
    void Forget(const void* key);
    /// Ends the thread; later watches are kept but never expire.
    void Stop();
    std::size_t GetWatchCount() const;

private:
    struct Watched {
        int descriptor;
        std::string address;
        std::chrono::steady_clock::time_point deadline;
    };

    void Run();
    /// Ends the handshakes past their deadline and waits for the next deadline or change; true once
    /// the timer stops.
    bool Pass();

    Support::ILogger& logger_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<const void*, Watched> watched_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace Tavrin::Protocol
