/*
 * Measures the time of a bare request and reply over loopback TCP, and binds threads to processors
 * for such measurements. The LoopbackEcho constructor listens, forks a child that runs Echo, then
 * connects to it; each RoundTrip sends the whole request and waits for the whole reply. Both ends
 * must agree on the two sizes, as the stream carries no lengths. The affinity functions act on the
 * calling thread, and a forked child inherits its mask.
 */
#include "LoopbackRoundTrip.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <vector>

namespace Tavrin::Bench {
namespace {

void NoDelay(int fd) {
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// TCP may deliver a message in pieces, so this loops until size bytes have arrived; a closed
// connection (recv gives 0) or an error ends it with false.
bool ReceiveAll(int fd, char* buffer, std::size_t size) {
    while (size > 0) {
        const ssize_t got = recv(fd, buffer, size, 0);
        if (got <= 0) {
            return false;
        }
        buffer += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool SendAll(int fd, const char* buffer, std::size_t size) {
    while (size > 0) {
        // With MSG_NOSIGNAL a peer that has gone makes send fail instead of raising SIGPIPE, which
        // would end the process.
        const ssize_t sent = send(fd, buffer, size, MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        buffer += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

[[noreturn]] void Echo(int listener, std::size_t request_size, std::size_t reply_size) {
    const int connection = accept(listener, nullptr, nullptr);
    if (connection < 0) {
        _exit(1);
    }
    NoDelay(connection);
    std::vector<char> request(request_size);
    const std::vector<char> reply(reply_size, 'r');
    for (;;) {
        pollfd ready{connection, POLLIN, 0};
        if (poll(&ready, 1, -1) < 0 || !ReceiveAll(connection, request.data(), request.size()) ||
            !SendAll(connection, reply.data(), reply.size())) {
            // _exit skips the exit handlers and stdio buffers copied from the parent, so its
            // pending output is not written twice.
            _exit(0);
        }
    }
}

}  // namespace

struct LoopbackEcho::Impl {
    pid_t child = -1;
    int connection = -1;
    std::vector<char> request;
    std::vector<char> reply;
};

LoopbackEcho::LoopbackEcho(std::size_t request_size, std::size_t reply_size, int echo_processor)
    : impl_(std::make_unique<Impl>()) {
    impl_->request.assign(request_size, 'q');
    impl_->reply.resize(reply_size);
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is left 0, so the system picks a free one and getsockname writes it into address
    // for the connect below. Listening before the fork lets that connect succeed even if the child
    // has not reached accept.
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot listen on loopback");
    }
    impl_->child = fork();
    if (impl_->child < 0) {
        throw std::runtime_error("cannot fork the echo");
    }
    if (impl_->child == 0) {
        if (echo_processor >= 0 && !PinToProcessor(echo_processor)) {
            _exit(1);
        }
        Echo(listener, request_size, reply_size);
    }
    close(listener);
    impl_->connection = socket(AF_INET, SOCK_STREAM, 0);
    if (impl_->connection < 0 ||
        connect(impl_->connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot connect to the echo");
    }
    NoDelay(impl_->connection);
}

LoopbackEcho::~LoopbackEcho() {
    if (impl_->connection >= 0) {
        close(impl_->connection);
    }
    if (impl_->child > 0) {
        kill(impl_->child, SIGTERM);
        // Waiting reaps the child, which would otherwise stay a zombie while this process runs.
        waitpid(impl_->child, nullptr, 0);
    }
}

double LoopbackEcho::RoundTrip() {
    const auto start = std::chrono::steady_clock::now();
    if (!SendAll(impl_->connection, impl_->request.data(), impl_->request.size()) ||
        !ReceiveAll(impl_->connection, impl_->reply.data(), impl_->reply.size())) {
        throw std::runtime_error("the echo stopped answering");
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct PinnedThread::Mask {
    cpu_set_t set;
};

PinnedThread::PinnedThread(int processor) : before_(std::make_unique<Mask>()) {
    // The old mask must be read before pinning, as the destructor restores it; destroy the object
    // on the thread that made it.
    if (sched_getaffinity(0, sizeof before_->set, &before_->set) != 0 || !PinToProcessor(processor)) {
        throw std::runtime_error("cannot keep the thread on one processor");
    }
}

PinnedThread::~PinnedThread() { (void)sched_setaffinity(0, sizeof before_->set, &before_->set); }

bool PinToProcessor(int processor) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(processor, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

int CurrentProcessor() { return sched_getcpu(); }

// Picks the lowest allowed number: with 0, 2 and 3 allowed, processor 0 gives 2. Call it before
// pinning, since a thread pinned to processor gets -1.
int OtherProcessor(int processor) {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return -1;
    }
    for (int candidate = 0; candidate < CPU_SETSIZE; ++candidate) {
        if (candidate != processor && CPU_ISSET(candidate, &set)) {
            return candidate;
        }
    }
    return -1;
}

}  // namespace Tavrin::Bench
