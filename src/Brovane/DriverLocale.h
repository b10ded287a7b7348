#pragma once

#include <cstdint>

namespace Tavrin::Brovane {

/// The process's setlocale is the program's own (src/Brovane/ProcessLocale), exported so that the drivers
/// that the driver manager loads call it too: every call goes through one lock and returns a copy of the
/// name that stays valid for the life of the process (libc's name is freed by the next change of the
/// category on any thread; a driver that read it after its own call raced with another thread's call).
/// While a DriverLocaleScope is alive on a thread, a call on that thread
/// that would change the locale answers the name the change would have set and leaves the process's
/// locale as it is: a driver's connect that derives its encoding from the environment's locale
/// (`setlocale(LC_CTYPE, "")`) gets that name and the process keeps the locale start-up set.
class DriverLocaleScope {
public:
    DriverLocaleScope();
    ~DriverLocaleScope();
    DriverLocaleScope(const DriverLocaleScope&) = delete;
    DriverLocaleScope& operator=(const DriverLocaleScope&) = delete;
};

/// How many times a call in a DriverLocaleScope has made a locale object to find its answer. Each answer is
/// kept by category, text and the environment the text resolves against (LOCPATH, and for the empty text
/// LC_ALL, the categories' variables and LANG), so that a name is resolved once, not at every connect.
std::uint64_t LocalesResolved();

/// Whether the process's setlocale is the program's own, as the drivers see it (false in a program that
/// neither links it nor exports it).
bool LocaleCallsGuarded();

}  // namespace Tavrin::Brovane
