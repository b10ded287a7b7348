#pragma once

#include <cstddef>
#include <memory>

namespace Tavrin::Bench {

/// The floor under any request and reply over loopback TCP: a child process that answers each request of
/// a fixed size with a reply of a fixed size at once, with no work in between, in the same blocking way as
/// the server (a thread waiting in poll, then receive and send; TCP_NODELAY on both ends).
class LoopbackEcho {
public:
    LoopbackEcho(std::size_t request_size, std::size_t reply_size);
    ~LoopbackEcho();
    LoopbackEcho(const LoopbackEcho&) = delete;
    LoopbackEcho& operator=(const LoopbackEcho&) = delete;

    /// One request and its whole reply: the seconds it took. Throws std::runtime_error when the child
    /// stops answering.
    double RoundTrip();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tavrin::Bench
