/*
 * Starts a program with posix_spawn and follows it by polling. The constructor builds the child's
 * environment and argument list and sends its output to files. HasEnded is the one place that
 * reaps the child and stores its decoded status, and both Wait and WaitUntil loop over it. The
 * free functions at the end help tests find the child's port and read its logs.
 */
#include "Server/ServerProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "TestSupport/ChildProcess.h"

extern char** environ;

namespace Tavrin::Server::Testing {

namespace {

// A bound against a hung child only; every wait normally ends long before it.
constexpr auto kHangLimit = std::chrono::seconds(120);
constexpr auto kPollPause = std::chrono::milliseconds(20);

// Keeps exits and signals apart in one number: exit code 3 gives 3, death by SIGKILL (9) gives
// 1009. Both are non-negative, which HasEnded relies on to tell a stored status from the initial
// -1.
int DecodeStatus(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return WIFSIGNALED(status) ? 1000 + WTERMSIG(status) : -1;
}

}  // namespace

std::string ServerProcess::ProgramPath() { return TAVRIN_SERVER_PROGRAM; }

ServerProcess::ServerProcess(const std::vector<std::string>& arguments, const Environment& environment)
    : ServerProcess(ProgramPath(), arguments, environment) {}

ServerProcess::ServerProcess(const std::string& program, const std::vector<std::string>& arguments,
                             const Environment& environment) {
    Environment merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals != std::string::npos) {
            merged[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    // Set before the caller's variables are merged, so a test can still supply its own value for
    // either.
    merged["TAVRIN_REGISTRY_CURRENT_USER"] = "";
    merged["TAVRIN_REGISTRY_LOCAL_MACHINE"] = "";
    // An inherited systemd notification socket would let the child report its state to the service
    // manager of the test run.
    merged.erase("NOTIFY_SOCKET");
    for (const auto& [name, value] : environment) {
        // An empty value removes a variable, except under the TAVRIN_REGISTRY_ prefix, where it is
        // passed on as set but empty.
        if (value.empty() && name.rfind("TAVRIN_REGISTRY_", 0) != 0) {
            merged.erase(name);
        } else {
            merged[name] = value;
        }
    }
    std::vector<std::string> environment_texts;
    for (const auto& [name, value] : merged) {
        environment_texts.push_back(name + "=" + value);
    }
    // The pointers refer into the strings, so they are taken only once environment_texts is
    // complete: a later push_back could reallocate and leave them dangling.
    std::vector<char*> envp;
    for (std::string& text : environment_texts) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);

    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    const std::string out = directory_.PathOf("stdout");
    const std::string err = directory_.PathOf("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawnattr_t attributes;
    ::Tavrin::Testing::StartAsFromAShell(attributes);
    // posix_spawn returns the error number itself, and takes argv[0] as a path without searching
    // PATH.
    const int error = posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        throw std::runtime_error("cannot start " + program);
    }
}

ServerProcess::~ServerProcess() {
    // HasEnded comes first because it reaps a child that has already ended, whose pid must not be
    // signalled; Wait then reaps the killed one, so no zombie stays behind.
    if (pid_ > 0 && !HasEnded()) {
        kill(pid_, SIGKILL);
        Wait();
    }
}

void ServerProcess::Signal(int signal_number) const { kill(pid_, signal_number); }

bool ServerProcess::HasEnded() {
    // A reaped pid may be reused by the system, so the stored status answers from then on.
    if (status_ >= 0) {
        return true;
    }
    int status = 0;
    const pid_t result = waitpid(pid_, &status, WNOHANG);
    if (result == pid_) {
        status_ = DecodeStatus(status);
        return true;
    }
    // Zero means still running. A failed waitpid counts as ended, which stops the polling loops,
    // and status_ stays -1.
    return result < 0;
}

int ServerProcess::Wait() { return Wait(kHangLimit); }

int ServerProcess::Wait(std::chrono::milliseconds within) {
    const auto limit = std::chrono::steady_clock::now() + within;
    while (!HasEnded()) {
        if (std::chrono::steady_clock::now() > limit) {
            // The loop goes on after the kill until HasEnded has reaped the child, so the result
            // is its real status.
            kill(pid_, SIGKILL);
        }
        std::this_thread::sleep_for(kPollPause);
    }
    return status_;
}

bool ServerProcess::WaitUntil(const std::function<bool()>& condition) { return WaitUntil(condition, kHangLimit); }

bool ServerProcess::WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds within) {
    const auto limit = std::chrono::steady_clock::now() + within;
    while (!condition()) {
        if (HasEnded() || std::chrono::steady_clock::now() > limit) {
            // Asked once more, since the child may have fulfilled the condition between the last
            // check and its end.
            return condition();
        }
        std::this_thread::sleep_for(kPollPause);
    }
    return true;
}

std::uint16_t ListeningPort(const ServerProcess& process) {
    return static_cast<std::uint16_t>(::Tavrin::Testing::LoopbackListeningPort(process.Pid()));
}

bool IsListening(std::uint16_t port) { return ::Tavrin::Testing::AcceptsOnLoopback(port); }

std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    // A file that cannot be opened yields no lines.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string WithoutTimeAndThread(const std::string& log_line) {
    // "%b %d %H:%M:%S " is 16 characters, then the level (5), a blank, the thread id and a blank.
    if (log_line.size() < 22) {
        return log_line;
    }
    const std::string level = log_line.substr(16, 5);
    // The thread id starts at 22 (16 + 5 + 1) and varies in length, so its closing blank is
    // searched for: "Jan 02 03:04:05 INFO  140 A::b: x" becomes "INFO  A::b: x". Without that
    // blank the line is returned unchanged.
    const auto after_thread = log_line.find(' ', 22);
    return after_thread == std::string::npos ? log_line : level + " " + log_line.substr(after_thread + 1);
}

}  // namespace Tavrin::Server::Testing
