#include "Brovane/EmbeddedSqlite.h"

#include <dlfcn.h>

#include "Support/ILogger.h"

namespace Tavrin::Brovane {

namespace {

constexpr const char* kLibrary = "libsqlite3.so.0";
// sqlite3_config's option for the memory statistics, and its answers.
constexpr int kConfigMemStatus = 9;
constexpr int kSqliteOk = 0;

using SqliteConfig = int (*)(int, ...);

}  // namespace

SqliteStatistics TurnOffSqliteMemoryStatistics(Support::ILogger* logger) {
    // Never unloaded: a fresh load of the library would start again with the statistics on.
    void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (library == nullptr) {
        return SqliteStatistics::kNoLibrary;
    }
    const auto config = reinterpret_cast<SqliteConfig>(dlsym(library, "sqlite3_config"));
    const int result = config != nullptr ? config(kConfigMemStatus, 0) : -1;
    // The reference is dropped; the library stays loaded for the driver.
    dlclose(library);
    if (result != kSqliteOk) {
        if (logger != nullptr) {
            logger->LogDebug("Tavrin::Brovane", "EmbeddedSqlite", "TurnOffSqliteMemoryStatistics",
                             "SQLite was started before its memory statistics could be turned off (%d)",
                             result);
        }
        return SqliteStatistics::kAlreadyStarted;
    }
    if (logger != nullptr) {
        logger->LogDebug("Tavrin::Brovane", "EmbeddedSqlite", "TurnOffSqliteMemoryStatistics",
                         "SQLite's memory statistics are off");
    }
    return SqliteStatistics::kTurnedOff;
}

}  // namespace Tavrin::Brovane
