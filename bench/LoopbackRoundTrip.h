#pragma once

#include <cstddef>
#include <memory>

namespace Tavrin::Bench {

/// The floor under any request and reply over loopback TCP: a child process that answers each request of
/// a fixed size with a reply of a fixed size at once, with no work in between, in the same blocking way as
/// the server (a thread waiting in poll, then receive and send; TCP_NODELAY on both ends).
class LoopbackEcho {
public:
    /// The child runs on the processor echo_processor, or where the system puts it when that is negative.
    LoopbackEcho(std::size_t request_size, std::size_t reply_size, int echo_processor = -1);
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

/// Keeps the calling thread on one processor for the life of the object, then lets it run where it
/// could before.
class PinnedThread {
public:
    explicit PinnedThread(int processor);
    ~PinnedThread();
    PinnedThread(const PinnedThread&) = delete;
    PinnedThread& operator=(const PinnedThread&) = delete;

private:
    struct Mask;
    std::unique_ptr<Mask> before_;
};

/// Runs the calling thread (and what it starts or forks from now on) on that processor only; false when
/// the system refuses.
bool PinToProcessor(int processor);
/// The processor the calling thread runs on now, and another one it may run on (-1 when there is none).
int CurrentProcessor();
int OtherProcessor(int processor);

}  // namespace Tavrin::Bench
