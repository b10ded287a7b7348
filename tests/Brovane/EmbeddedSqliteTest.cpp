#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>

#include "Brovane/EmbeddedSqlite.h"
#include "SqliteConnection.h"

namespace Tavrin::Brovane {
namespace {

// SQLite keeps its memory counters only while its memory statistics are on.
std::int64_t SqliteMemoryHighwater() {
    void* library = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) {
        return -1;
    }
    using Highwater = std::int64_t (*)(int);
    const auto highwater = reinterpret_cast<Highwater>(dlsym(library, "sqlite3_memory_highwater"));
    const std::int64_t value = highwater != nullptr ? highwater(0) : -1;
    dlclose(library);
    return value;
}

// The suite runs in a process of its own (ctest runs every suite alone), where nothing has started
// SQLite before it: the statistics are turned off before the fixture's connection starts SQLite.
class EmbeddedSqliteTest : public Testing::SqliteConnectionTest {
protected:
    static void SetUpTestSuite() { first_result_ = TurnOffSqliteMemoryStatistics(nullptr); }
    static SqliteStatistics first_result_;
};
SqliteStatistics EmbeddedSqliteTest::first_result_ = SqliteStatistics::kNoLibrary;

TEST_F(EmbeddedSqliteTest, ConnectionsStartedAfterwardsKeepNoMemoryCountersAndTheSettingIsThenFixed) {
    if (first_result_ == SqliteStatistics::kAlreadyStarted) {
        GTEST_SKIP() << "an earlier test of this process started SQLite; run the suite alone";
    }
    ASSERT_EQ(first_result_, SqliteStatistics::kTurnedOff);
    // Statements allocate plenty: with the statistics on, the high-water mark would be far above zero.
    EXPECT_EQ(Query("SELECT 'a' || 'b', 42"), (std::vector<std::vector<std::string>>{{"ab", "42"}}));
    EXPECT_EQ(SqliteMemoryHighwater(), 0);
    EXPECT_EQ(TurnOffSqliteMemoryStatistics(nullptr), SqliteStatistics::kAlreadyStarted);
}

}  // namespace
}  // namespace Tavrin::Brovane
