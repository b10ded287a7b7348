/*
 * Checks the messages a service sends to its service manager by playing the manager's side. The
 * listener binds a datagram socket and names it in NOTIFY_SOCKET; the code under test reads that
 * variable, sends to the socket and returns 0 or an errno value. The variable belongs to the whole
 * process, so each test here leaves it unset at its end.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Platform/ServiceNotify.h"
#include "TestSupport/TempDirectory.h"

namespace Tavrin::Platform {
namespace {

using Testing::TempDirectory;

// The service manager's end: a datagram socket, bound to a path or to an abstract name ("@...").
class NotifyListener {
public:
    // The name must not be empty and must fit in sun_path, as it is copied in whole.
    explicit NotifyListener(const std::string& name) : fd_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.data(), name.size());
        // The length tells the kernel where the name ends. In an abstract name every counted byte
        // belongs to the name, so "@ab" is three bytes, a zero, a and b, with no terminator. A
        // path counts its terminating zero as one more.
        socklen_t length = offsetof(sockaddr_un, sun_path) + name.size();
        if (name[0] == '@') {
            address.sun_path[0] = '\0';
        } else {
            length += 1;
        }
        // The outcome is kept for IsBound because a fatal gtest assertion cannot be used in a
        // constructor.
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0;
        setenv("NOTIFY_SOCKET", name.c_str(), 1);
    }
    ~NotifyListener() {
        // Closing does not remove a path socket's file; that stays in the directory the test made.
        close(fd_);
        unsetenv("NOTIFY_SOCKET");
    }
    bool IsBound() const { return bound_; }
    std::string Receive() const {
        char buffer[512];
        // Does not wait: a missing message gives "<nothing>" at once instead of hanging the test,
        // and stays distinct from an empty datagram.
        const ssize_t length = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        return length < 0 ? "<nothing>" : std::string(buffer, static_cast<std::size_t>(length));
    }

private:
    int fd_;
    bool bound_ = false;
};

TEST(ServiceNotify, SendsTheStateToThePathOrAbstractSocketNamed) {
    TempDirectory directory;
    // Abstract names are not files and are shared by other processes on the host, so the process
    // number keeps test runs at the same time apart.
    const std::string names[] = {directory.PathOf("notify"), "@tavrin-notify-" + std::to_string(getpid())};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        NotifyListener listener(name);
        ASSERT_TRUE(listener.IsBound());
        EXPECT_TRUE(IsStartedByServiceManager());
        EXPECT_EQ(NotifyServiceManager("READY=1\nSTATUS=Running"), 0);
        // A local datagram is queued by the time the send returns, so the receive that does not
        // wait finds it. Both lines arrive as one message.
        EXPECT_EQ(listener.Receive(), "READY=1\nSTATUS=Running");
    }
}

TEST(ServiceNotify, RefusesWithoutAUsableSocketName) {
    struct Case {
        const char* value;  // null: unset
        int error;
    };
    // With its slash this makes 201 characters, while sun_path holds 108 bytes on Linux.
    const std::string too_long = "/" + std::string(200, 'x');
    // An unset variable, an empty one, a relative path and an abstract name with nothing after the
    // "@" all count as no socket. A well-formed path that is too long has its own error.
    const Case kCases[] = {
        {nullptr, ENOTCONN},
        {"", ENOTCONN},
        {"relative/name", ENOTCONN},
        {"@", ENOTCONN},
        {too_long.c_str(), ENAMETOOLONG},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
        if (c.value == nullptr) {
            unsetenv("NOTIFY_SOCKET");
        } else {
            setenv("NOTIFY_SOCKET", c.value, 1);
        }
        // The question is answered from the form of the name alone. The overlong path therefore
        // counts as started by a service manager, although sending to it fails.
        EXPECT_EQ(IsStartedByServiceManager(), c.error == ENAMETOOLONG);
        EXPECT_EQ(NotifyServiceManager("READY=1"), c.error);
    }
    unsetenv("NOTIFY_SOCKET");
}

TEST(ServiceNotify, ReportsANamedSocketThatNobodyListensOn) {
    TempDirectory directory;
    setenv("NOTIFY_SOCKET", directory.PathOf("nobody").c_str(), 1);
    // The path is well formed but no file is there, so the system's own error comes back
    // unchanged, not the ENOTCONN of an unusable name.
    EXPECT_EQ(NotifyServiceManager("READY=1"), ENOENT);
    unsetenv("NOTIFY_SOCKET");
}

}  // namespace
}  // namespace Tavrin::Platform
