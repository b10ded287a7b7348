#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "Support/DiagState.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Support {

/// One XML message file of a locale, looked for as <dir>/<locale>/<base>.xml, then
/// <dir>/<base>_<locale>.xml, where <dir> is the "ERRORMESSAGESPATH" setting. Opened at its first lookup
/// and kept open; each lookup scans it again from the start for the one message asked for.
///
/// The scan reads "Package" elements (attributes "ID", "DefaultComponent") and, inside the package
/// whose ID is the wanted component, "Error" elements ("Key", "Component", "Params",
/// "NativeErrorCode"); the text is the character data up to the first end tag after the "Error" start.
/// A found text reads "[component] (native code) text" when the component prefix is on.
class ErrorMessageFile {
public:
    ErrorMessageFile(std::string base_name, std::string locale, bool add_component_prefix);
    virtual ~ErrorMessageFile();
    ErrorMessageFile(const ErrorMessageFile&) = delete;
    ErrorMessageFile& operator=(const ErrorMessageFile&) = delete;

    const std::string& GetBaseName() const { return base_name_; }

    /// Locale names become parts of paths, so only 1 to 32 letters, digits, '-' and '_' are taken as
    /// one: no separator, no "..".
    static bool IsPlainLocaleName(const std::string& locale);

    /// Why the file at path is no message file the scan can read through: "cannot be read: <reason>",
    /// or the parser's error and its place ("not well-formed (invalid token) at line 3, column 7");
    /// nothing when the whole file is well-formed XML.
    static std::optional<std::string> FindXmlError(const std::string& path);

    /// False when the file could not be opened; true otherwise, whether or not the key was found.
    /// A miss gives an explaining text with native code -1.
    bool GetMessage(const std::string& locale, const tavrin_wstring& key, ComponentId component,
                    tavrin_wstring& text, std::int32_t& native_error);

private:
    struct StreamClose {
        void operator()(std::FILE* stream) const noexcept { std::fclose(stream); }
    };

    void Scan(const tavrin_wstring& key, ComponentId component, tavrin_wstring& text,
              std::int32_t& native_error);

    std::string path_;
    std::string base_name_;
    std::unique_ptr<std::FILE, StreamClose> stream_;
    std::string locale_;
    bool add_component_prefix_;
};

}  // namespace Tavrin::Support
