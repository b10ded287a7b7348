/*
 * Manages services by editing unit files in one directory and running systemctl as a child process
 * for the rest. CreateService checks its input, writes a temporary file, renames it into place,
 * then reloads and enables; DeleteService disables before it removes. The systemctl calls go
 * through RunSystemctl, and errno values, exit statuses and signals all end up as a ServiceResult.
 * The settings are the object's only state, and where run_systemctl is false the methods do the
 * file work alone.
 */
#include "Platform/ServiceControlManager.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <vector>

#include "Platform/PosixFile.h"
#include "Platform/SystemInfo.h"

extern char** environ;

namespace Tavrin::Platform {

namespace {

constexpr const char* kDefaultUnitDirectory = "/etc/systemd/system";
constexpr const char* kDefaultSystemctl = "systemctl";
// Where the service manager makes a system service's StateDirectory=.
constexpr const char* kStateDirectoryRoot = "/var/lib";
constexpr std::uint32_t kErrorPathNotFound = 3;

// Folds errno into three Windows numbers: a read-only file system counts as access denied (5),
// while a value without its own case, such as ENOSPC, gives 1067. The exact cause survives only in
// the text that Failure adds.
std::uint32_t ErrorNumberOf(int error_number) {
    switch (error_number) {
        case EACCES:
        case EPERM:
        case EROFS:
            return kErrorAccessDenied;
        case ENOENT:
        case ENOTDIR:
            return kErrorPathNotFound;
        default:
            return kErrorProcessAborted;
    }
}

ServiceResult Failure(int error_number, const std::string& path) {
    return {ErrorNumberOf(error_number), ErrorText(error_number) + ": " + path};
}

// Refuses control bytes, tabs included, since a line break would end the directive and start
// another. The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative
// there, compare below 0x20 and be refused. An empty text passes.
bool IsSingleLine(const std::string& text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}

// In a unit file "%" starts a specifier and "$" a variable; inside double quotes "\" and '"' are escaped.
std::string QuotedExecPath(const std::string& path) {
    // The quotes keep a path with spaces in one word: /opt/my app/50% comes out as "/opt/my
    // app/50%%".
    std::string quoted = "\"";
    for (const char c : path) {
        switch (c) {
            case '\\':
                quoted += "\\\\";
                break;
            case '"':
                quoted += "\\\"";
                break;
            case '%':
                quoted += "%%";
                break;
            case '$':
                quoted += "$$";
                break;
            default:
                quoted += c;
        }
    }
    return quoted + "\"";
}

// For values written without quotes, where only the specifier sign needs doubling: "100% up"
// becomes "100%% up".
std::string UnitValue(const std::string& text) {
    std::string value;
    for (const char c : text) {
        value += c;
        if (c == '%') {
            value += '%';
        }
    }
    return value;
}

}  // namespace

ServiceManagerSettings ServiceManagerSettings::FromEnvironment() {
    ServiceManagerSettings settings{kDefaultUnitDirectory, kDefaultSystemctl, false};
    if (const char* directory = std::getenv("TAVRIN_SYSTEMD_UNIT_DIR"); directory != nullptr && *directory) {
        settings.unit_directory = directory;
    }
    if (const char* systemctl = std::getenv("TAVRIN_SYSTEMCTL"); systemctl != nullptr && *systemctl) {
        settings.systemctl = systemctl;
        // Naming a command is enough to have it run; the test for a booted systemd below applies
        // only when none is named.
        settings.run_systemctl = true;
    } else {
        // systemd's own test for a booted system.
        struct stat status {};
        settings.run_systemctl = ::lstat("/run/systemd/system", &status) == 0 && S_ISDIR(status.st_mode);
    }
    return settings;
}

ServiceControlManager::ServiceControlManager(ServiceManagerSettings settings)
    : settings_(std::move(settings)) {}

// A missing path and a plain file both give 3 but with different texts; a directory that refuses
// writing gives 5. The answer holds only for the moment of the call, so CreateService still
// handles its own write errors.
ServiceResult ServiceControlManager::Open() const {
    struct stat status {};
    if (::stat(settings_.unit_directory.c_str(), &status) != 0) {
        return Failure(errno, settings_.unit_directory);
    }
    if (!S_ISDIR(status.st_mode)) {
        return Failure(ENOTDIR, settings_.unit_directory);
    }
    if (::access(settings_.unit_directory.c_str(), W_OK) != 0) {
        return Failure(errno, settings_.unit_directory);
    }
    return {};
}

ServiceResult ServiceControlManager::OpenService(const std::string& name) const {
    // Checked before the name becomes part of a path: "/" is not allowed, so UnitPath stays inside
    // the unit directory.
    if (!IsValidName(name)) {
        return {kErrorInvalidName, "not a service name: " + name};
    }
    const std::string path = UnitPath(name);
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        // Saved at once, because building the strings below may change errno.
        const int error = errno;
        if (error == ENOENT) {
            return {kErrorServiceDoesNotExist, "no unit " + path};
        }
        return Failure(error, path);
    }
    return {};
}

ServiceResult ServiceControlManager::QueryRunning(const std::string& name, bool& running) const {
    // Cleared first, so the early returns leave it false. Success with false means either not
    // active or that systemctl is not run here.
    running = false;
    if (!settings_.run_systemctl) {
        return {};
    }
    std::string detail;
    const int status = RunSystemctl({"is-active", "--quiet", name}, detail);
    if (status < 0) {
        return {kErrorProcessAborted, detail};
    }
    // Any status but 0 means not active (3: inactive or failed, 4: no such unit).
    running = status == 0;
    return {};
}

ServiceResult ServiceControlManager::StopService(const std::string& name) const {
    if (!settings_.run_systemctl) {
        return {};
    }
    // systemctl waits for the stop job, which the unit's stop time-out bounds.
    return Systemctl({"stop", name});
}

ServiceResult ServiceControlManager::DeleteService(const std::string& name) const {
    if (ServiceResult opened = OpenService(name); !opened.Succeeded()) {
        return opened;
    }
    if (settings_.run_systemctl) {
        // Disabled first: a removed unit would leave its enablement links behind.
        if (ServiceResult disabled = Systemctl({"disable", name}); !disabled.Succeeded()) {
            return disabled;
        }
    }
    const std::string path = UnitPath(name);
    if (const int error = RemoveFile(path); error != 0) {
        return Failure(error, path);
    }
    if (settings_.run_systemctl) {
        // The file is gone by now: if this reload fails, the failure is returned, and a second
        // DeleteService answers kErrorServiceDoesNotExist.
        return Systemctl({"daemon-reload"});
    }
    return {};
}

ServiceResult ServiceControlManager::CreateService(const ServiceUnit& unit) const {
    if (!IsValidName(unit.name)) {
        return {kErrorInvalidName, "not a service name: " + unit.name};
    }
    // Checked before any file is touched, because UnitText escapes but never refuses. Bad texts
    // share kErrorInvalidName with bad names.
    if (unit.program_path.empty() || unit.program_path[0] != '/' || !IsSingleLine(unit.program_path) ||
        !IsSingleLine(unit.display_name) || !IsSingleLine(unit.description)) {
        return {kErrorInvalidName, "the program path or a service text cannot be written into a unit"};
    }
    const std::string path = UnitPath(unit.name);
    struct stat status {};
    // lstat does not follow links, so a symbolic link under the unit's name counts as an existing
    // unit even when its target is missing; the rename below would replace it.
    if (::lstat(path.c_str(), &status) == 0) {
        return {kErrorServiceExists, "unit exists: " + path};
    }
    // Written aside and renamed into place, so the service manager never reads half a unit.
    TempFileResult temp = MakeTempFile(settings_.unit_directory, "." + unit.name);
    if (temp.error != 0) {
        return Failure(temp.error, settings_.unit_directory);
    }
    const std::string text = UnitText(unit);
    const TransferResult written = WriteFully(temp.fd.Get(), text.data(), text.size());
    // Holds the first failure; the steps after it are skipped, so a file that was not completed
    // never gets the unit's name.
    int error = written.error;
    // fchmod ignores the umask, and running it before the rename means the unit appears with its
    // final mode.
    if (error == 0 && ::fchmod(temp.fd.Get(), 0644) != 0) {
        error = errno;
    }
    if (error == 0) {
        error = temp.fd.Reset();
    }
    if (error == 0 && ::rename(temp.path.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        (void)RemoveFile(temp.path);
        return Failure(error, path);
    }
    if (!settings_.run_systemctl) {
        return {};
    }
    ServiceResult failed = Systemctl({"daemon-reload"});
    // Tells the clean-up how far the install came: when enable failed after a good reload, the
    // manager already knows the unit and needs another reload once the file is gone.
    const bool reloaded = failed.Succeeded();
    if (reloaded) {
        failed = Systemctl({"enable", unit.name});
        if (failed.Succeeded()) {
            return {};
        }
    }
    // A failed install leaves nothing behind: a unit that the manager may start, or that a later install
    // finds and takes for a service to stop and remove.
    if (const int removed = RemoveFile(path); removed != 0) {
        failed.detail += "; the unit " + path + " stays: " + ErrorText(removed);
        return failed;
    }
    if (reloaded) {
        // The manager read the unit: it forgets it again (a failure here changes nothing that was said).
        std::string detail;
        (void)RunSystemctl({"daemon-reload"}, detail);
    }
    failed.detail += "; the unit " + path + " was removed again";
    return failed;
}

std::string ServiceControlManager::StateDirectoryOf(const std::string& name) {
    return std::string(kStateDirectoryRoot) + "/" + name;
}

std::string ServiceControlManager::UnitPath(const std::string& name) const {
    return settings_.unit_directory + "/" + name + ".service";
}

// Type=notify makes systemd wait for READY=1 from the main process before it counts the service as
// started. The network target is named twice because After only orders and Wants pulls it in.
// WantedBy gives "systemctl enable" its link to make. The input is not checked here; CreateService
// does that.
std::string ServiceControlManager::UnitText(const ServiceUnit& unit) {
    std::string description = unit.display_name;
    if (!unit.description.empty()) {
        description += ": " + unit.description;
    }
    return "[Unit]\n"
           "Description=" +
           UnitValue(description) +
           "\n"
           "After=network-online.target\n"
           "Wants=network-online.target\n"
           "\n"
           "[Service]\n"
           "Type=notify\n"
           "NotifyAccess=main\n"
           "ExecStart=" +
           QuotedExecPath(unit.program_path) +
           "\n"
           // A crash or a failed run starts it again, a few seconds later; a stop does not.
           "Restart=on-failure\n"
           "RestartSec=5\n"
           // The defaults of the log (./) and of the spill files (.) are relative: they go to a directory
           // of the service's own, which the manager makes, rather than to /.
           "StateDirectory=" +
           UnitValue(unit.name) +
           "\n"
           "WorkingDirectory=" +
           UnitValue(StateDirectoryOf(unit.name)) +
           "\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

// Compares explicit ASCII ranges, so the locale has no say. "%" is refused too, so UnitValue
// leaves a valid name unchanged in StateDirectory.
bool ServiceControlManager::IsValidName(const std::string& name) {
    if (name.empty() || name.size() > 255) {
        return false;
    }
    for (const char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == ':' || c == '-' || c == '_' || c == '.' || c == '\\' || c == '@';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

int ServiceControlManager::RunSystemctl(std::initializer_list<std::string> arguments,
                                        std::string& detail) const {
    // argv will point into these strings, so the vector must be complete before the first pointer
    // is taken and must outlive the spawn; growing it later could move them.
    std::vector<std::string> words{settings_.systemctl};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    // Standard output belongs to the usage text alone: systemctl's chatter goes to standard error. The
    // child starts with default signal handling and nothing blocked, whatever the server set up.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigset_t none;
    sigfillset(&defaults);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Without these flags the two signal sets above would be stored but not applied.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t child = -1;
    // Returns the error number itself instead of setting errno, and searches PATH when the command
    // has no slash, as the default one does.
    const int spawned = ::posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        detail = ErrorText(spawned) + ": " + settings_.systemctl;
        return -1;
    }
    int status = 0;
    // A signal can interrupt the wait; giving up on EINTR would leave the child unreaped and its
    // status unknown.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            detail = ErrorText(errno) + ": waiting for " + settings_.systemctl;
            return -1;
        }
    }
    // An exit status lies between 0 and 255, which keeps -1 free for failures. No stopped children
    // are asked for, so a child that did not exit was ended by a signal.
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    detail = settings_.systemctl + " ended by signal " + std::to_string(WTERMSIG(status));
    return -1;
}

ServiceResult ServiceControlManager::Systemctl(std::initializer_list<std::string> arguments) const {
    std::string detail;
    const int status = RunSystemctl(arguments, detail);
    if (status == 0) {
        return {};
    }
    // A negative status comes with its reason in detail; a positive one does not, so the command
    // is spelled out: "systemctl stop BvnService exited with status 5".
    if (status > 0) {
        detail = "systemctl";
        for (const std::string& argument : arguments) {
            detail += " " + argument;
        }
        detail += " exited with status " + std::to_string(status);
    }
    return {kErrorProcessAborted, detail};
}

}  // namespace Tavrin::Platform
