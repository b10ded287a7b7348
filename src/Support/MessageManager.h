#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Support/CriticalSection.h"
#include "Support/DiagState.h"
#include "Support/MessageCache.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Support {

class ErrorMessageFile;

/// The message catalog: turns a message key of a component into "[vendor][component] (native code) text"
/// and the native code, in a locale. Four built-in files serve the components 1 to 7; any other
/// component is served by the file registered for it. A built-in component's key missing in a locale
/// is looked up again in "en-US"; a registered component's is not. Texts found are cached; misses
/// (native code -1, with a text saying why) are not, so they are tried again.
///
/// Locale names come from clients: only names of letters, digits, '-' and '_' (at most 32) are attached,
/// and at most kMaxLocales of them; any other locale is served from "en-US" without caching.
class MessageManager {
public:
    static constexpr const char* kCoreMessages = "CoreMessages";            // components 1, 2, 3
    static constexpr const char* kExtensionMessages = "ExtensionMessages";  // component 4
    static constexpr const char* kProtocolMessages = "ProtocolMessages";    // components 5, 6
    static constexpr const char* kServerMessages = "ServerMessages";        // component 7
    static constexpr const char* kDefaultLocale = "en-US";
    static constexpr std::size_t kMaxLocales = 32;

    explicit MessageManager(bool use_vendor_prefix);
    ~MessageManager();
    MessageManager(const MessageManager&) = delete;
    MessageManager& operator=(const MessageManager&) = delete;

    /// Safe from any thread; files are scanned one at a time.
    void GetMessage(const std::string& locale, const tavrin_wstring& key, ComponentId component,
                    tavrin_wstring& text, std::int32_t& native_error);
    /// Serves the components from the file of that base name; a component that has a file keeps it.
    void RegisterMessages(const std::string& base_name, const std::vector<ComponentId>& components);
    /// Found texts begin with "[" + vendor + "]" when the vendor prefix is in use.
    void SetVendorName(const tavrin_wstring& vendor);

private:
    // The rest run under lock_.
    void FindInLocale(const std::string& locale, const tavrin_wstring& key, ComponentId component,
                      tavrin_wstring& text, std::int32_t& native_error, std::string& file_name);
    bool AttachLocale(const std::string& locale);

    std::map<std::string, std::vector<std::unique_ptr<ErrorMessageFile>>> files_by_locale_;
    std::map<ComponentId, std::string> file_by_component_;
    MessageCache cache_;
    std::set<std::string> attached_locales_;
    CriticalSection lock_;
    tavrin_wstring vendor_prefix_;
    bool use_vendor_prefix_;
};

}  // namespace Tavrin::Support
