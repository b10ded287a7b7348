#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/IRegistry.h"
#include "Support/Variant.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Support {

/// Reads registry keys into Variants: a key is a configuration, each subkey a section (named in lower
/// case), each value a setting (named in upper case unless keep_case). Only text, 32-bit and 64-bit
/// values are read; "DRIVER", the names that begin it and the unnamed value are skipped.
///
/// Hive names: "HKEY_LOCAL_MACHINE" reads the local machine; the empty name reads the current user and,
/// when the current user lacks the key, the local machine; any other name reads the current user only.
/// A key that does not exist leaves the maps unchanged; a key that opens but cannot be queried throws
/// ProductException "RegKeyNotFound".
class ConfigurationReader {
public:
    /// Reads through the given registry, or the process's hive registry when null.
    explicit ConfigurationReader(bool keep_case, ::Tavrin::Platform::IRegistry* registry = nullptr);
    virtual ~ConfigurationReader();

    /// With a section name, fills sections[lower(section)] from the subkey key_path\section. Without
    /// one, fills a section per subkey of key_path and the section "" from key_path's own values.
    void LoadSections(SectionMap& sections, const tavrin_wstring& hive, const tavrin_wstring& key_path,
                      const tavrin_wstring& section = tavrin_wstring());
    /// Fills values from key_path\subkey, or from key_path itself without a subkey name.
    void LoadValues(VariantMap& values, const tavrin_wstring& hive, const tavrin_wstring& key_path,
                    const tavrin_wstring& subkey = tavrin_wstring());

    /// Where the registry says a value that LoadSections read came from, and its name as written there
    /// ("<file> line 3, ListenPort"); empty when it read none of that section and name, or the registry
    /// cannot say.
    std::string GetOrigin(const tavrin_wstring& section, const tavrin_wstring& name) const;
    /// The lines under its key or a subkey of it that could not be read, of the stores the last
    /// LoadSections (without a section) looked at. Lines of other keys are other programs' business.
    const std::vector<::Tavrin::Platform::RegistryProblem>& GetRegistryProblems() const { return problems_; }

    /// Why stores that were named are not read at all, current user first (IRegistry::DescribeUnreadStore).
    std::vector<std::string> DescribeUnreadStores() const;

    /// A value stored under a key or one of its subkeys, at any depth.
    struct StoredValue {
        /// The subkeys below the key, separated by backslashes, as written; empty for the key's own values.
        tavrin_wstring subkey;
        tavrin_wstring name;
        ::Tavrin::Platform::RegistryValueType type = ::Tavrin::Platform::RegistryValueType::Other;
        /// Where the registry says the value came from, and its name ("<file> line 3, ListenPort"); else
        /// the key's path and the name.
        std::string origin;
    };
    /// Every value of the key and of its subkeys at any depth, of the store LoadSections reads the key
    /// from, the names it skips left out.
    std::vector<StoredValue> ListValues(const tavrin_wstring& hive, const tavrin_wstring& key_path) const;

private:
    /// Adds the roots it read to roots, when given.
    std::unique_ptr<::Tavrin::Platform::IRegistryKey> OpenKey(
        const tavrin_wstring& hive, const tavrin_wstring& path,
        std::vector<::Tavrin::Platform::RegistryRoot>* roots = nullptr) const;
    void ReadValues(const ::Tavrin::Platform::IRegistryKey& key, VariantMap& values,
                    const tavrin_wstring& section);

    bool keep_case_;
    ::Tavrin::Platform::IRegistry& registry_;
    std::map<tavrin_wstring, std::map<tavrin_wstring, std::string, CaseInsensitiveLess>, CaseInsensitiveLess>
        origins_;
    std::vector<::Tavrin::Platform::RegistryProblem> problems_;
};

}  // namespace Tavrin::Support
