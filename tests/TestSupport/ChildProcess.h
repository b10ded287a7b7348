#pragma once

// Child programs that tests start (servers, administration tools) and the loopback ports they use.

#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace Tavrin::Testing {

/// The account a child program runs under: our own, or another one that a root test switches to.
struct ChildAccount {
    bool switch_user = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

/// Initializes spawn attributes under which a child starts as from a shell: default handling of every
/// signal, nothing blocked, whatever the spawning thread handles or blocks.
void StartAsFromAShell(posix_spawnattr_t& attributes);

/// Starts a program (arguments.front() is its full path) with exactly the environment given, stdin from
/// /dev/null and stdout and stderr appended to the output file, under the account, as a child that the
/// kernel kills should this process die first. Throws std::runtime_error when it cannot fork.
pid_t SpawnChild(const std::vector<std::string>& arguments, const ChildAccount& account,
                 const std::string& output, const std::vector<std::string>& environment);
/// The exit status of the child, or -1 when it did not exit normally.
int WaitForChild(pid_t pid);
/// Spawns the program and waits for it: its exit status. Under our own account the child is started
/// without a copy of this process and without the death signal.
int RunChild(const std::vector<std::string>& arguments, const ChildAccount& account,
             const std::string& output, const std::vector<std::string>& environment);
/// A loopback TCP port that nothing listens on at this moment. Another program may take it before the
/// caller does: a caller binding it must retry, or better let its server bind port 0 and find the port
/// with LoopbackListeningPort.
int FreeLoopbackPort();
/// The port of a TCP socket listening on 127.0.0.1 (or on every IPv4 address) that the process holds,
/// 0 while it holds none. Read from /proc, so it names the process's own socket, never another
/// program's on the same port.
int LoopbackListeningPort(pid_t pid);

/// A loopback port bound but not listening, held until destroyed: a connection to it is refused, and
/// no other program can start listening on it meanwhile.
class RefusingLoopbackPort {
public:
    RefusingLoopbackPort();
    ~RefusingLoopbackPort();
    RefusingLoopbackPort(const RefusingLoopbackPort&) = delete;
    RefusingLoopbackPort& operator=(const RefusingLoopbackPort&) = delete;

    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};
/// True when something accepts TCP connections on 127.0.0.1 at the port.
bool AcceptsOnLoopback(int port);

}  // namespace Tavrin::Testing
