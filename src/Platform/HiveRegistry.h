#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/IRegistry.h"

namespace Tavrin::Platform {

/// The registry over one INI-style hive file per root.
///
/// A section names a full key path, parts separated by backslashes and matched without regard to
/// ASCII letter case: [SOFTWARE\Tavrin\Bvn\Server\network]. A key exists when its section or a section
/// below it does; sections of the same path merge, a later value replacing an earlier one of the same
/// name. Under a section, one value a line, the name trimmed of blanks ("@" is the unnamed value):
///   Name=text            a string (trimmed of blanks; "quoted text" keeps everything between the quotes)
///   Name=dword:<decimal> a 32-bit number
///   Name=qword:<decimal> a 64-bit number
///   Name=hex:..., hex(N):..., expand:..., multi:...   other kinds, which readers skip
/// Lines starting with ';' or '#' are comments; text is UTF-8. A line that fits none of these (or a
/// number that is not one of its kind) gives no value: GetProblems reports it, with the file and line, so
/// that a reader can refuse to go on without it. Every value carries its file and line as its origin. A file
/// larger than kMaxHiveBytes is not read.
///
/// Each OpenKey reads the hive file afresh and the key keeps that snapshot.
class HiveRegistry final : public IRegistry {
public:
    static constexpr std::size_t kMaxHiveBytes = 16 * 1024 * 1024;

    /// Hive paths from the environment variables TAVRIN_REGISTRY_CURRENT_USER and
    /// TAVRIN_REGISTRY_LOCAL_MACHINE when set (an empty value means no hive), else
    /// ${XDG_CONFIG_HOME:-$HOME/.config}/tavrin/registry.ini and /etc/tavrin/registry.ini.
    HiveRegistry();
    HiveRegistry(std::string current_user_path, std::string local_machine_path);

    /// The process's registry, which the configuration reader uses unless given another.
    static HiveRegistry& Default();

    /// Points a root at a hive file; an empty path means the root has no hive.
    void SetHivePath(RegistryRoot root, std::string path);
    std::string GetHivePath(RegistryRoot root) const;

    /// Why the root's hive file is not read ("does not exist", "is a directory", "cannot be read:
    /// Permission denied"); nothing when it is read or there is none. A file that does not exist is a
    /// problem only where an environment variable named it: the default places may well hold none.
    std::optional<std::string> GetHiveFileProblem(RegistryRoot root) const;

    // IRegistry
    std::unique_ptr<IRegistryKey> OpenKey(RegistryRoot root, std::u16string_view path) override;
    std::vector<RegistryProblem> GetProblems(RegistryRoot root) override;
    /// "<variable> names <file>, which <problem>", or "The registry hive file <file> <problem>".
    std::string DescribeUnreadStore(RegistryRoot root) const override;

private:
    mutable std::mutex lock_;
    std::string current_user_path_;
    std::string local_machine_path_;
    /// The environment variable that gave each path; empty for a default or a path set by the program.
    std::string current_user_variable_;
    std::string local_machine_variable_;
};

}  // namespace Tavrin::Platform
