#include "Brovane/EmbeddedSqlite.h"

#include <dlfcn.h>

#include <cstddef>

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
    // The reference is dropped; the library stays loaded for the driver.
    dlclose(library);
    if (result != kSqliteOk) {
        if (logger != nullptr) {
            logger->LogDebug("Tavrin::Brovane", "EmbeddedSqlite", "ConfigureEmbeddedSqlite",
                             "SQLite was started before it could be set up (%d): its memory is not counted",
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
