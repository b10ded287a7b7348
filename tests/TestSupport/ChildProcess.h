#pragma once

// Child programs that tests start (servers, administration tools) and the loopback ports they use.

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

/// Starts a program (arguments.front() is its full path) with exactly the environment given, stdin from
/// /dev/null and stdout and stderr appended to the output file, under the account, as a child that the
/// kernel kills should this process die first. Throws std::runtime_error when it cannot fork.
pid_t SpawnChild(const std::vector<std::string>& arguments, const ChildAccount& account,
                 const std::string& output, const std::vector<std::string>& environment);
/// The exit status of the child, or -1 when it did not exit normally.
int WaitForChild(pid_t pid);
/// Spawns the program and waits for it: its exit status.
int RunChild(const std::vector<std::string>& arguments, const ChildAccount& account,
             const std::string& output, const std::vector<std::string>& environment);
/// A loopback TCP port that nothing listens on at this moment.
int FreeLoopbackPort();
/// True when something accepts TCP connections on 127.0.0.1 at the port.
bool AcceptsOnLoopback(int port);

}  // namespace Tavrin::Testing
