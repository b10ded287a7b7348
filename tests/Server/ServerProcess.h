#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "TestSupport/TempDirectory.h"

namespace Tavrin::Server::Testing {

/// The built TavrinServer program (or another), run as a child process with its standard output and error in
/// files of a temporary directory. The child's environment is this process's with the registry hives off and
/// the given variables set (an empty value removes one). Waiting is bounded only to keep a hung child
/// from hanging the suite: no test depends on how long anything takes.
class ServerProcess {
public:
    using Environment = std::map<std::string, std::string>;

    /// Path of the program, from the build.
    static std::string ProgramPath();

    ServerProcess(const std::vector<std::string>& arguments, const Environment& environment = {});
    /// Another program, run the same way.
    ServerProcess(const std::string& program, const std::vector<std::string>& arguments,
                  const Environment& environment = {});
    /// Kills a child that is still running.
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    pid_t Pid() const { return pid_; }
    void Signal(int signal_number) const;
    /// Waits until the child ended; its exit status (0 to 255), or 1000 + the signal that ended it.
    int Wait();
    /// The same, but a child still running after the time given is killed (status 1009): a test that
    /// expects an end within a bound fails at the bound.
    int Wait(std::chrono::milliseconds within);
    bool HasEnded();
    /// Polls until the condition holds or the child ended; the condition's last answer.
    bool WaitUntil(const std::function<bool()>& condition);
    /// The same, giving up after the time given.
    bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds within);

    std::string StandardOutput() const { return directory_.ReadFile("stdout"); }
    std::string StandardError() const { return directory_.ReadFile("stderr"); }

private:
    Tavrin::Testing::TempDirectory directory_;
    pid_t pid_ = -1;
    int status_ = -1;
};

/// The loopback port the child listens on, 0 while it does not: a server started with "-ListenPort 0"
/// tells its port this way.
std::uint16_t ListeningPort(const ServerProcess& process);
/// True when something accepts connections on 127.0.0.1 at the port.
bool IsListening(std::uint16_t port);
/// The file's lines.
std::vector<std::string> ReadLines(const std::string& path);
/// The part of a log line after its time, level and thread id: "LEVEL Class::method: message".
std::string WithoutTimeAndThread(const std::string& log_line);

}  // namespace Tavrin::Server::Testing
