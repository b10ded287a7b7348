// The process's setlocale: linked as an object into every program that links the bridge and exported from
// it (--export-dynamic-symbol), so that it comes before libc's for every library the program loads,
// drivers included. See DriverLocale.h.

#include <dlfcn.h>
#include <langinfo.h>
#include <locale.h>

#include <array>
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

// What setlocale(category, locale) would answer, without changing the process's locale: the name of the
// category in a locale object made from the same text (the environment's when it is empty); false when the
// text names no locale, as setlocale would refuse it.
bool WouldSet(int category, const char* locale, std::string& name) {
    const int mask = category == LC_ALL ? LC_ALL_MASK : 1 << category;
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
            std::string name;
            return WouldSet(category, locale, name) ? const_cast<char*>(Kept(name)) : nullptr;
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

bool LocaleCallsGuarded() {
    using Self = char* (*)(int, const char*) noexcept;
    const Self self = &::setlocale;
    return dlsym(RTLD_DEFAULT, "setlocale") == reinterpret_cast<void*>(self);
}

}  // namespace Tavrin::Brovane
