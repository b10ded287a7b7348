#include "TestSupport/ChildProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace Tavrin::Testing {

void StartAsFromAShell(posix_spawnattr_t& attributes) {
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

namespace {

// A NULL-terminated array of pointers into the strings, which must outlive it.
std::vector<char*> PointersTo(const std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (const std::string& text : strings) {
        pointers.push_back(const_cast<char*>(text.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Starts a program under our own account without copying this process: a test program under the
// sanitizers maps gigabytes, and a fork copies its page tables and then faults on every page it writes
// until the child has exec'd. No death signal is set: the caller waits for the child at once. -1 when
// the program cannot be started.
pid_t SpawnOwnChild(const std::vector<std::string>& arguments, const std::string& output,
                    const std::vector<std::string>& environment) {
    std::vector<char*> argv = PointersTo(arguments);
    std::vector<char*> envp = PointersTo(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attributes;
    StartAsFromAShell(attributes);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return error == 0 ? pid : -1;
}

}  // namespace

pid_t SpawnChild(const std::vector<std::string>& arguments, const ChildAccount& account,
                 const std::string& output, const std::vector<std::string>& environment) {
    // Everything the child needs is prepared here: between fork and exec only system calls are safe.
    std::vector<char*> argv = PointersTo(arguments);
    std::vector<char*> envp = PointersTo(environment);
    const pid_t parent = getpid();

    const pid_t pid = fork();
    if (pid != 0) {
        if (pid < 0) {
            throw std::runtime_error("cannot fork for " + arguments.front());
        }
        return pid;
    }
    // The output file is opened before the user is switched, so that it may live in a directory of ours.
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) {
        _exit(126);
    }
    if (account.switch_user &&
        (setgroups(0, nullptr) != 0 || setgid(account.gid) != 0 || setuid(account.uid) != 0)) {
        _exit(126);
    }
    // Set after the user switch, which clears it.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
        _exit(126);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
}

int WaitForChild(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunChild(const std::vector<std::string>& arguments, const ChildAccount& account,
             const std::string& output, const std::vector<std::string>& environment) {
    if (!account.switch_user) {
        // 127, as from a forked child whose exec failed.
        const pid_t pid = SpawnOwnChild(arguments, output, environment);
        return pid < 0 ? 127 : WaitForChild(pid);
    }
    return WaitForChild(SpawnChild(arguments, account, output, environment));
}

namespace {

// A socket bound to a free loopback port: its descriptor and the port.
std::pair<int, int> BindLoopbackPortZero() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("cannot open a socket to find a free port");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        throw std::runtime_error("cannot find a free port");
    }
    return {fd, ntohs(address.sin_port)};
}

}  // namespace

int FreeLoopbackPort() {
    const auto [fd, port] = BindLoopbackPortZero();
    close(fd);
    return port;
}

int LoopbackListeningPort(pid_t pid) {
    // Listening IPv4 sockets by inode, from lines "sl local_address rem_address st ... inode".
    constexpr const char* kListen = "0A";
    std::map<std::string, int> listening;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode)) {
            continue;
        }
        const std::size_t colon = local.find(':');
        const std::string host = local.substr(0, colon);
        if (state != kListen || colon == std::string::npos || (host != "0100007F" && host != "00000000")) {
            continue;
        }
        listening[inode] = std::stoi(local.substr(colon + 1), nullptr, 16);
    }
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (error || target.rfind("socket:[", 0) != 0) {
            continue;
        }
        const auto found = listening.find(target.substr(8, target.size() - 9));
        if (found != listening.end()) {
            return found->second;
        }
    }
    return 0;
}

RefusingLoopbackPort::RefusingLoopbackPort() { std::tie(fd_, port_) = BindLoopbackPortZero(); }

RefusingLoopbackPort::~RefusingLoopbackPort() { close(fd_); }

bool AcceptsOnLoopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

}  // namespace Tavrin::Testing
