#include "Brovane/EmbeddedSqlite.h"

#include <dlfcn.h>

#include <cstddef>
#include <mutex>

#include "Support/ILogger.h"
#include "Support/MemoryShare.h"

namespace Tavrin::Brovane {

namespace {

constexpr const char* kLibrary = "libsqlite3.so.0";
// sqlite3_config's options (SQLITE_CONFIG_MALLOC, SQLITE_CONFIG_MEMSTATUS) and its answer SQLITE_OK.
constexpr int kConfigMalloc = 4;
constexpr int kConfigMemStatus = 9;
constexpr int kSqliteOk = 0;

using SqliteConfig = int (*)(int, ...);
using SqliteAutoExtension = int (*)(void (*)());
using SqliteInterrupt = void (*)(void*);
using SqliteGetAutocommit = int (*)(void*);
using SqliteExec = int (*)(void*, const char*, void*, void*, char**);
using SqliteFree = void (*)(void*);

// The calls on a learned handle, found once; they stay null where the process has no SQLite.
struct DatabaseFunctions {
    SqliteInterrupt interrupt = nullptr;
    SqliteGetAutocommit get_autocommit = nullptr;
    SqliteExec exec = nullptr;
    SqliteFree free = nullptr;
};
DatabaseFunctions g_functions;
std::once_flag g_catch_registered;

thread_local SqliteHandleCatch* t_catch = nullptr;

// sqlite3_mem_methods, as sqlite3.h lays it out.
struct SqliteMemMethods {
    void* (*malloc)(int);
    void (*free)(void*);
    void* (*realloc)(void*, int);
    int (*size)(void*);
    int (*roundup)(int);
    int (*init)(void*);
    void (*shutdown)(void*);
    void* app_data;
};

// SQLite asks for positive sizes below 2^31 only.
void* CountedMalloc(int bytes) {
    return bytes > 0 ? Support::CountedMemory::Allocate(static_cast<std::size_t>(bytes)) : nullptr;
}

void CountedFree(void* block) { Support::CountedMemory::Free(block); }

void* CountedRealloc(void* block, int bytes) {
    return bytes > 0 ? Support::CountedMemory::Reallocate(block, static_cast<std::size_t>(bytes)) : nullptr;
}

int CountedSize(void* block) { return static_cast<int>(Support::CountedMemory::SizeOf(block)); }

int RoundUp(int bytes) { return (bytes + 7) & ~7; }

int NoInit(void*) { return kSqliteOk; }

void NoShutdown(void*) {}

// SQLite copies the methods when it is configured.
constexpr SqliteMemMethods kCountedMethods{&CountedMalloc, &CountedFree, &CountedRealloc, &CountedSize,
                                           &RoundUp,       &NoInit,      &NoShutdown,     nullptr};

}  // namespace

struct SqliteHandleCatchAccess {
    // SQLite's entry point for a new handle (an extension's signature); it refuses nothing.
    static int Learn(void* database, const char**, const void*) {
        if (t_catch != nullptr) {
            t_catch->database_ = database;
        }
        return kSqliteOk;
    }
};

namespace {

// Registers the entry point and finds the calls on a handle, once. The registration starts SQLite, so
// ConfigureEmbeddedSqlite makes it only after its settings.
void RegisterHandleCatch(void* library) {
    std::call_once(g_catch_registered, [library] {
        void* loaded = library != nullptr ? library : dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (loaded == nullptr) {
            return;
        }
        const auto auto_extension = reinterpret_cast<SqliteAutoExtension>(dlsym(loaded, "sqlite3_auto_extension"));
        DatabaseFunctions functions;
        functions.interrupt = reinterpret_cast<SqliteInterrupt>(dlsym(loaded, "sqlite3_interrupt"));
        functions.get_autocommit = reinterpret_cast<SqliteGetAutocommit>(dlsym(loaded, "sqlite3_get_autocommit"));
        functions.exec = reinterpret_cast<SqliteExec>(dlsym(loaded, "sqlite3_exec"));
        functions.free = reinterpret_cast<SqliteFree>(dlsym(loaded, "sqlite3_free"));
        using Entry = int (*)(void*, const char**, const void*);
        const Entry entry = &SqliteHandleCatchAccess::Learn;
        if (auto_extension != nullptr && functions.interrupt != nullptr && functions.get_autocommit != nullptr &&
            functions.exec != nullptr && functions.free != nullptr &&
            auto_extension(reinterpret_cast<void (*)()>(entry)) == kSqliteOk) {
            g_functions = functions;
        }
        if (loaded != library) {
            dlclose(loaded);
        }
    });
}

}  // namespace

SqliteHandleCatch::SqliteHandleCatch() noexcept : previous_(t_catch) {
    RegisterHandleCatch(nullptr);
    t_catch = this;
}

SqliteHandleCatch::~SqliteHandleCatch() { t_catch = previous_; }

namespace SqliteDatabaseCalls {

void Interrupt(SqliteDatabase database) noexcept {
    if (database != nullptr && g_functions.interrupt != nullptr) {
        g_functions.interrupt(database);
    }
}

bool HasNoTransaction(SqliteDatabase database) noexcept {
    return database == nullptr || g_functions.get_autocommit == nullptr || g_functions.get_autocommit(database) != 0;
}

bool Run(SqliteDatabase database, const char* sql) noexcept {
    if (database == nullptr || g_functions.exec == nullptr) {
        return false;
    }
    char* message = nullptr;
    const int result = g_functions.exec(database, sql, nullptr, nullptr, &message);
    g_functions.free(message);
    return result == kSqliteOk;
}

}  // namespace SqliteDatabaseCalls

SqliteSetup ConfigureEmbeddedSqlite(Support::ILogger* logger) {
    // Never unloaded: a fresh load of the library would start again with SQLite's own settings.
    void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (library == nullptr) {
        return SqliteSetup::kNoLibrary;
    }
    const auto config = reinterpret_cast<SqliteConfig>(dlsym(library, "sqlite3_config"));
    // The allocator first: once a configuration call succeeds, the other is sure to as well.
    int result = config != nullptr ? config(kConfigMalloc, &kCountedMethods) : -1;
    if (result == kSqliteOk) {
        result = config(kConfigMemStatus, 0);
    }
    // After the settings: the registration starts SQLite.
    RegisterHandleCatch(library);
    // The reference is dropped; the library stays loaded for the driver.
    dlclose(library);
    if (result != kSqliteOk) {
        if (logger != nullptr) {
            logger->LogWarning("Tavrin::Brovane", "EmbeddedSqlite", "ConfigureEmbeddedSqlite",
                               "SQLite was started before it could be set up (%d): its memory counts on no "
                               "bound (MaxSqliteBytesPerClient and MaxSqliteBytes do not hold)",
                               result);
        }
        return SqliteSetup::kAlreadyStarted;
    }
    if (logger != nullptr) {
        logger->LogDebug("Tavrin::Brovane", "EmbeddedSqlite", "ConfigureEmbeddedSqlite",
                         "SQLite allocates through the server's counted allocator, its memory statistics off");
    }
    return SqliteSetup::kConfigured;
}

}  // namespace Tavrin::Brovane
