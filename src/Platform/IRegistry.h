#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Tavrin::Platform {

/// The two registry roots the server reads: the current user's, then the local machine's.
enum class RegistryRoot { CurrentUser, LocalMachine };

/// The kinds of registry value. Readers use the first three and skip Other.
enum class RegistryValueType { String, Dword, Qword, Other };

/// What QueryInfo reports of an open key. Lengths of names are UTF-16 code units, of data bytes.
struct RegistryKeyInfo {
    std::uint32_t subkey_count = 0;
    std::uint32_t max_subkey_name_length = 0;
    std::uint32_t value_count = 0;
    std::uint32_t max_value_name_length = 0;
    std::uint32_t max_value_data_length = 0;
};

/// One enumerated value. String data is UTF-16LE code units ending in a zero code unit, Dword four and
/// Qword eight little-endian bytes; Other data is the value's raw bytes. The unnamed default value has
/// an empty name.
struct RegistryValue {
    std::u16string name;
    RegistryValueType type = RegistryValueType::Other;
    std::vector<std::uint8_t> data;
    /// Where the value was read, for messages about it ("/etc/tavrin/registry.ini line 12"); empty when
    /// the registry cannot say.
    std::string origin;
};

/// A line of the registry's store that could not be read as a value, a key or a comment: its value is
/// not there at all, so a reader that relies on the store must not go on as if it were absent.
struct RegistryProblem {
    /// "/etc/tavrin/registry.ini line 12".
    std::string origin;
    /// The line as written, trimmed of blanks ("LISTENPORT=dword:99999999999").
    std::string line;
    /// What is wrong with it ("a dword is a whole number from 0 to 4294967295").
    std::string reason;
    /// The path of the key the line stands under, as written ("SOFTWARE\Tavrin\Bvn\Server\network"); for a
    /// key's line that cannot be read, and the lines under it, the path that line names; empty before the
    /// first key's line.
    std::string key;
};

/// A key opened for reading. Names of subkeys and values are matched without regard to letter case.
class IRegistryKey {
public:
    virtual ~IRegistryKey() = default;

    /// False when the key cannot be queried.
    [[nodiscard]] virtual bool QueryInfo(RegistryKeyInfo& info) const = 0;
    /// The name of subkey index; false past the last subkey or when the name is longer than max_name_length.
    [[nodiscard]] virtual bool EnumSubkey(std::uint32_t index, std::uint32_t max_name_length,
                                          std::u16string& name) const = 0;
    /// Value index; false past the last value or when its name or data exceed the given maxima.
    [[nodiscard]] virtual bool EnumValue(std::uint32_t index, std::uint32_t max_name_length,
                                         std::uint32_t max_data_length, RegistryValue& value) const = 0;
    /// A direct subkey opened for reading, or null when there is none of that name.
    virtual std::unique_ptr<IRegistryKey> OpenSubkey(std::u16string_view name) const = 0;
};

/// The registry as the configuration reader sees it.
class IRegistry {
public:
    virtual ~IRegistry() = default;

    /// Opens a key path ("SOFTWARE\Tavrin\Bvn\Server", parts separated by backslashes) for reading;
    /// null when the key does not exist or the root cannot be read.
    virtual std::unique_ptr<IRegistryKey> OpenKey(RegistryRoot root, std::u16string_view path) = 0;
    /// The lines of the root's store that could not be read, in the store's order.
    virtual std::vector<RegistryProblem> GetProblems(RegistryRoot /*root*/) { return {}; }
    /// Why the root's store, named by the operator, is not read at all ("TAVRIN_REGISTRY_CURRENT_USER names
    /// /x/registry.ini, which does not exist"); empty when it is read, or when no store was named.
    virtual std::string DescribeUnreadStore(RegistryRoot /*root*/) const { return {}; }
};

}  // namespace Tavrin::Platform
