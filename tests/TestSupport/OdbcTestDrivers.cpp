#include "TestSupport/OdbcTestDrivers.h"

#include <dlfcn.h>

#include <array>
#include <cstdlib>
#include <filesystem>

#include "TestSupport/TempDirectory.h"

namespace Tavrin::Testing {
namespace {

// Where Debian and other distributions install ODBC driver libraries.
constexpr std::array kDriverDirectories{
    "/usr/lib/x86_64-linux-gnu/odbc",
    "/usr/lib/aarch64-linux-gnu/odbc",
    "/usr/lib64",
    "/usr/lib/odbc",
    "/usr/lib64/odbc",
    "/usr/local/lib",
    "/usr/lib/psqlodbc",
};

std::string FindPostgresDriver() {
    for (const char* directory : kDriverDirectories) {
        const std::filesystem::path candidate = std::filesystem::path(directory) / "psqlodbcw.so";
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error)) {
            return candidate.string();
        }
    }
    return {};
}

const TempDirectory& DeclareDrivers() {
    static const TempDirectory directory;
    static const bool declared = [] {
        std::string ini = std::string("[")
                              .append(OdbcTestDrivers::kSqliteDriverName)
                              .append("]\nDescription=SQLite 3 ODBC driver\nDriver=")
                              .append(OdbcTestDrivers::kSqliteDriverPath)
                              .append("\nThreading=2\nDontDLClose=1\n");
        if (const std::string& postgres = OdbcTestDrivers::PostgresDriverPath(); !postgres.empty()) {
            ini.append("\n[")
                .append(OdbcTestDrivers::kPostgresDriverName)
                .append("]\nDescription=PostgreSQL Unicode ODBC driver\nDriver=")
                .append(postgres)
                .append("\nThreading=0\nDontDLClose=1\n");
        }
        directory.WriteFile("odbcinst.ini", ini);
        directory.WriteFile("odbc.ini", "");
        setenv("ODBCSYSINI", directory.Path().c_str(), 1);
        // The driver manager loads its ini reader at run time and unloads it at exit, orphaning the ini
        // cache that the reader keeps for the process; kept loaded, the cache stays reachable and
        // LeakSanitizer does not report it as our leak.
        dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NODELETE);
        return true;
    }();
    (void)declared;
    return directory;
}

// Declared before main, ahead of any ODBC call of the program.
[[maybe_unused]] const TempDirectory& g_declared = DeclareDrivers();

}  // namespace

const std::string& OdbcTestDrivers::Directory() { return DeclareDrivers().Path(); }

const std::string& OdbcTestDrivers::PostgresDriverPath() {
    static const std::string path = FindPostgresDriver();
    return path;
}

}  // namespace Tavrin::Testing
