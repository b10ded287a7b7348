// The process's setlocale: linked as an object into every program that links the bridge and exported from
// it (--export-dynamic-symbol), so that it comes before libc's for every library the program loads,
// drivers included. See DriverLocale.h.

#include <dlfcn.h>
#include <langinfo.h>
#include <locale.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "Brovane/DriverLocale.h"

namespace {

using SetLocaleFunction = char* (*)(int, const char*);

// The categories setlocale takes: 0 to 12, LC_ALL (6) among them.
constexpr int kCategories = 13;

SetLocaleFunction LibcSetLocale() {
    static const auto next = reinterpret_cast<SetLocaleFunction>(dlsym(RTLD_NEXT, "setlocale"));
    return next;
}

std::mutex& LocaleMutex() {
    static std::mutex mutex;
    return mutex;
}

thread_local int t_driver_scopes = 0;

// The names returned so far, each kept for the life of the process: a caller may keep the pointer as long
// as it likes (ICU keeps the one of its default locale), also after its thread has ended. They are the
// locale names the process's own code and libraries ask for, a handful. Under the mutex; never destroyed,
// so that a call during the process's exit still finds them.
const char* Kept(const std::string& name) {
    static auto* const names = new std::set<std::string>();
    return names->insert(name).first->c_str();
}

// The names setlocale gives the categories in a composite LC_ALL name, in its order.
constexpr std::array<const char*, kCategories> kCategoryNames = {
    "LC_CTYPE", "LC_NUMERIC", "LC_TIME",    "LC_COLLATE",   "LC_MONETARY",    "LC_MESSAGES",      "",
    "LC_PAPER", "LC_NAME",    "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"};

std::atomic<std::uint64_t> g_resolved{0};

// What setlocale(category, locale) would answer, without changing the process's locale: the name of the
// category in a locale object made from the same text (the environment's when it is empty); false when the
// text names no locale, as setlocale would refuse it.
bool WouldSet(int category, const char* locale, std::string& name) {
    const int mask = category == LC_ALL ? LC_ALL_MASK : 1 << category;
    g_resolved.fetch_add(1, std::memory_order_relaxed);
    const locale_t made = newlocale(mask, locale, static_cast<locale_t>(nullptr));
    if (made == static_cast<locale_t>(nullptr)) {
        return false;
    }
    if (category != LC_ALL) {
        name = nl_langinfo_l(_NL_LOCALE_NAME(category), made);
    } else {
        // One name when every category has it, else setlocale's composite form.
        std::string composite;
        bool same = true;
        const std::string first = nl_langinfo_l(_NL_LOCALE_NAME(LC_CTYPE), made);
        for (int each = 0; each < kCategories; ++each) {
            if (each == LC_ALL) {
                continue;
            }
            const std::string part = nl_langinfo_l(_NL_LOCALE_NAME(each), made);
            same = same && part == first;
            composite += std::string(composite.empty() ? "" : ";") + kCategoryNames[each] + "=" + part;
        }
        name = same ? first : composite;
    }
    freelocale(made);
    return true;
}

// The environment a text resolves against: the locale files' path, and for the empty text the variables
// it stands for. A variable that is not set differs from one set empty.
std::string EnvironmentOf(const char* locale) {
    std::string environment;
    const auto add = [&](const char* variable) {
        const char* value = getenv(variable);
        if (value == nullptr) {
            environment.append("-");
        } else {
            environment.append("=").append(value);
        }
        environment.push_back('\0');
    };
    add("LOCPATH");
    if (locale[0] == '\0') {
        add("LC_ALL");
        add("LANG");
        for (const char* category : kCategoryNames) {
            if (category[0] != '\0') {
                add(category);
            }
        }
    }
    return environment;
}

// The answer to a call in a driver's scope: kept by category, text and the environment it resolves
// against, so that each is resolved once. A connect's calls then make no locale object each (glibc keeps
// some bytes of every one it makes while LOCPATH is set). Null for a text that names no locale. Under the
// mutex; never destroyed, as the names are not.
const char* Answer(int category, const char* locale) {
    static auto* const answers = new std::map<std::string, const char*>();
    std::string key = std::to_string(category);
    key.append(1, '\0').append(locale).append(1, '\0').append(EnvironmentOf(locale));
    const auto found = answers->find(key);
    if (found != answers->end()) {
        return found->second;
    }
    std::string name;
    errno = 0;
    if (!WouldSet(category, locale, name)) {
        // Kept only when the text names no locale: a lack of memory may pass.
        if (errno == ENOENT || errno == EINVAL) {
            answers->emplace(std::move(key), nullptr);
        }
        return nullptr;
    }
    const char* answer = Kept(name);
    answers->emplace(std::move(key), answer);
    return answer;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) char* setlocale(int category, const char* locale) noexcept {
    const SetLocaleFunction libc = LibcSetLocale();
    if (libc == nullptr) {
        return nullptr;
    }
    if (category < 0 || category >= kCategories) {
        return libc(category, locale);
    }
    std::lock_guard lock(LocaleMutex());
    try {
        if (locale != nullptr && t_driver_scopes > 0) {
            return const_cast<char*>(Answer(category, locale));
        }
        const char* name = libc(category, locale);
        return name != nullptr ? const_cast<char*>(Kept(name)) : nullptr;
    } catch (...) {
        // No memory for the copy: the call is refused as setlocale refuses what it cannot do.
        return nullptr;
    }
}

namespace Tavrin::Brovane {

DriverLocaleScope::DriverLocaleScope() { ++t_driver_scopes; }

DriverLocaleScope::~DriverLocaleScope() { --t_driver_scopes; }

std::uint64_t LocalesResolved() { return g_resolved.load(std::memory_order_relaxed); }

bool LocaleCallsGuarded() {
    using Self = char* (*)(int, const char*) noexcept;
    const Self self = &::setlocale;
    return dlsym(RTLD_DEFAULT, "setlocale") == reinterpret_cast<void*>(self);
}

}  // namespace Tavrin::Brovane
