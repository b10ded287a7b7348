/*
 * Resolves a message key to text by trying the cache, then the files of the requested locale, then
 * a fallback that depends on the component. FindInLocale attaches the locale's built-in files on
 * first use and reports a miss through a native code of -1, which GetMessage reads to choose the
 * next step. Found texts get the vendor prefix and go into the cache. The maps and the prefix are
 * shared state, guarded by one lock that public calls take and private helpers expect to be held.
 */
#include "Support/MessageManager.h"

#include <algorithm>
#include <array>

#include <strings.h>

#include "Support/ErrorMessageFile.h"

namespace Tavrin::Support {

namespace {

struct BuiltInFile {
    const char* base_name;
    std::array<ComponentId, 3> components;  // 0 pads
};

// The built-in files in the order of the components they serve; each locale attaches them in this order.
constexpr std::array kBuiltInFiles{
    BuiltInFile{MessageManager::kCoreMessages, {1, 2, 3}},
    BuiltInFile{MessageManager::kExtensionMessages, {4, 0, 0}},
    BuiltInFile{MessageManager::kProtocolMessages, {5, 6, 0}},
    BuiltInFile{MessageManager::kServerMessages, {7, 0, 0}},
};

// Must agree with the components listed in kBuiltInFiles: GetMessage uses it to choose between
// falling back to the default locale and opening a registered file.
bool IsBuiltInComponent(ComponentId component) { return component >= 1 && component <= 7; }

tavrin_wstring FromUtf8(const std::string& text) {
    return tavrin_wstring(text.data(), static_cast<TextLength>(text.size()), kEncodingUtf8);
}

}  // namespace

// The built-in components are entered first, and emplace keeps an existing entry, so a later
// RegisterMessages cannot take over components 1 to 7.
MessageManager::MessageManager(bool use_vendor_prefix) : use_vendor_prefix_(use_vendor_prefix) {
    for (const BuiltInFile& file : kBuiltInFiles) {
        for (const ComponentId component : file.components) {
            if (component != 0) {
                file_by_component_.emplace(component, file.base_name);
            }
        }
    }
    CriticalSectionLock guard(lock_);
    AttachLocale(kDefaultLocale);
}

// Defined here, where ErrorMessageFile is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
MessageManager::~MessageManager() = default;

void MessageManager::RegisterMessages(const std::string& base_name,
                                      const std::vector<ComponentId>& components) {
    CriticalSectionLock guard(lock_);
    for (const ComponentId component : components) {
        file_by_component_.emplace(component, base_name);
    }
}

void MessageManager::SetVendorName(const tavrin_wstring& vendor) {
    CriticalSectionLock guard(lock_);
    vendor_prefix_ = tavrin_wstring(u"[") + vendor + tavrin_wstring(u"]");
}

bool MessageManager::AttachLocale(const std::string& locale) {
    if (attached_locales_.count(locale) != 0) {
        return true;
    }
    // Checked before operator[] below, so a refused name leaves no entry in files_by_locale_;
    // FindInLocale and the caching test rely on that absence. The default locale takes one of the
    // 32 places, which leaves 31 for others.
    if (!ErrorMessageFile::IsPlainLocaleName(locale) || attached_locales_.size() >= kMaxLocales) {
        return false;
    }
    auto& files = files_by_locale_[locale];
    for (const BuiltInFile& file : kBuiltInFiles) {
        files.push_back(std::make_unique<ErrorMessageFile>(file.base_name, locale, true));
    }
    attached_locales_.insert(locale);
    return true;
}

// Sets file_name as soon as the component is known, even if the key is then missed; an empty name
// tells GetMessage that no file serves the component.
void MessageManager::FindInLocale(const std::string& locale, const tavrin_wstring& key, ComponentId component,
                                  tavrin_wstring& text, std::int32_t& native_error, std::string& file_name) {
    const auto named = file_by_component_.find(component);
    if (named == file_by_component_.end()) {
        text = FromUtf8("[LUMO] Invalid source component ID: " + std::to_string(component));
        native_error = -1;
        file_name.clear();
        return;
    }
    file_name = named->second;
    // The result can be ignored, because a refused locale shows up as a missing entry in the next
    // lookup.
    AttachLocale(locale);
    const auto files = files_by_locale_.find(locale);
    if (files == files_by_locale_.end()) {
        text = FromUtf8("[LUMO] The error message " + key.GetAsUTF8() + " could not be found in the " +
                        locale + " locale");
        native_error = -1;
        return;
    }
    for (const auto& file : files->second) {
        if (strcasecmp(file->GetBaseName().c_str(), file_name.c_str()) == 0) {
            file->GetMessage(locale, key, component, text, native_error);
            return;
        }
    }
    native_error = -1;
}

void MessageManager::GetMessage(const std::string& locale, const tavrin_wstring& key, ComponentId component,
                                tavrin_wstring& text, std::int32_t& native_error) {
    CriticalSectionLock guard(lock_);
    // Cached texts already carry their prefix, so a hit is returned as it is.
    if (cache_.Lookup(locale, key, component, text, native_error)) {
        return;
    }
    native_error = -1;
    std::string file_name;
    FindInLocale(locale, key, component, text, native_error, file_name);
    if (native_error == -1) {
        if (!IsBuiltInComponent(component) && !file_name.empty()) {
            // A registered file joins a locale the first time one of its messages is asked for there.
            const auto files = files_by_locale_.find(locale);
            // An attached file was already searched by FindInLocale, so there is no point in
            // opening it again.
            const bool attached =
                files != files_by_locale_.end() &&
                std::any_of(files->second.begin(), files->second.end(), [&](const auto& file) {
                    return strcasecmp(file->GetBaseName().c_str(), file_name.c_str()) == 0;
                });
            if (files != files_by_locale_.end() && !attached) {
                auto file = std::make_unique<ErrorMessageFile>(file_name, locale, true);
                // The file is kept only if it has the message; otherwise it is dropped here and
                // constructed anew on the next request.
                if (file->GetMessage(locale, key, component, text, native_error)) {
                    files->second.push_back(std::move(file));
                }
            }
        } else if (locale != kDefaultLocale || file_name.empty()) {
            FindInLocale(kDefaultLocale, key, component, text, native_error, file_name);
        }
        if (native_error == -1) {
            return;
        }
    }
    if (use_vendor_prefix_) {
        text = vendor_prefix_ + text;
    }
    // A text found through the fallback is cached under the requested locale. Refused locales are
    // left out, so the cache cannot grow with arbitrary names.
    if (files_by_locale_.count(locale) != 0) {
        cache_.Insert(locale, key, component, text, native_error);
    }
}

}  // namespace Tavrin::Support
