/*
 * Checks the life of the single ODBC environment handle that the process shares: allocation,
 * repeated initialisation, release, and what is kept when a step is refused. The refusals come
 * either from the real driver manager, while a connection still lives, or from a substituted
 * function table. Because the handle is shared state, each test body ends with it allocated again.
 */
#include <gtest/gtest.h>

#include "BridgeTestSupport.h"
#include "Brovane/BvnMessages.h"
#include "Brovane/ODBCConnContext.h"
#include "Brovane/ODBCEnvironment.h"
#include "Support/RecordingLogger.h"

namespace Tavrin::Brovane {
namespace {

using Testing::Catch;
using Testing::ScopedOdbcFunctions;

TEST(ODBCEnvironment, IsAllocatedOnceAndCanBeMadeAgainAfterItWasFreed) {
    Testing::OdbcTestEnvironment environment;
    const ODBCHandle first = GetODBCEnvironment();
    ASSERT_TRUE(first.IsValid());
    EXPECT_EQ(first.type, SQL_HANDLE_ENV);
    // A second initialisation must keep the existing handle, because connections may already have
    // been allocated under it.
    InitializeODBCEnvironment(nullptr);
    EXPECT_EQ(GetODBCEnvironment().handle, first.handle);

    SQLINTEGER version = 0;
    EXPECT_EQ(SQLGetEnvAttr(first.handle, SQL_ATTR_ODBC_VERSION, &version, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(version, SQL_OV_ODBC3);

    FreeODBCEnvironment(nullptr);
    EXPECT_FALSE(GetODBCEnvironment().IsValid());
    FreeODBCEnvironment(nullptr);
    InitializeODBCEnvironment(nullptr);
    EXPECT_TRUE(GetODBCEnvironment().IsValid());
}

TEST(ODBCEnvironment, AFreeThatTheDriverManagerRefusesIsLoggedAndKeepsTheHandle) {
    Testing::OdbcTestEnvironment environment;
    Testing::RecordingListener listener;
    // This connection's handle lives under the environment, which is what makes the driver manager
    // refuse the free below.
    auto connection = std::make_unique<ODBCConnContext>(&listener, nullptr, 0);
    Support::Fakes::RecordingLogger logger;
    EXPECT_NO_THROW(FreeODBCEnvironment(&logger));
    EXPECT_TRUE(GetODBCEnvironment().IsValid());
    ASSERT_EQ(logger.entries.size(), 1u);
    EXPECT_EQ(logger.entries[0].level, Support::kLogError);
    EXPECT_EQ(logger.entries[0].method, "FreeODBCEnvironment");
    EXPECT_EQ(logger.entries[0].message, "[unixODBC][Driver Manager]Function sequence error");

    // The connection has to go first; the same free then succeeds.
    connection.reset();
    FreeODBCEnvironment(&logger);
    EXPECT_FALSE(GetODBCEnvironment().IsValid());
    InitializeODBCEnvironment(nullptr);
}

// A driver manager that allocates the environment but refuses its version; frees are counted.
struct RefusedVersion {
    static inline int frees = 0;
    static SQLRETURN SQL_API SetEnvAttr(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER) { return SQL_ERROR; }
    static SQLRETURN SQL_API FreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
        // Counts, then forwards to the real function, so the handle is really released.
        ++frees;
        return DriverManagerFunctions().SQLFreeHandle(type, handle);
    }
    static const OdbcFunctions& Table() {
        static const OdbcFunctions table = [] {
            OdbcFunctions functions = DriverManagerFunctions();
            functions.SQLSetEnvAttr = &SetEnvAttr;
            functions.SQLFreeHandle = &FreeHandle;
            return functions;
        }();
        return table;
    }
};

TEST(ODBCEnvironment, AHandleWhoseVersionCannotBeSetIsNotKept) {
    Testing::OdbcTestEnvironment environment;
    // With a handle in place InitializeODBCEnvironment would keep it and never reach the refusing
    // SQLSetEnvAttr.
    FreeODBCEnvironment(nullptr);
    {
        const ScopedOdbcFunctions fake(RefusedVersion::Table());
        RefusedVersion::frees = 0;
        const auto raised = Catch([] { InitializeODBCEnvironment(nullptr); });
        EXPECT_EQ(raised.text, kBvnUnknownODBCError);
        EXPECT_FALSE(GetODBCEnvironment().IsValid());
        // One free means the handle that was allocated before the refusal was given back, and only
        // once.
        EXPECT_EQ(RefusedVersion::frees, 1);
    }
    InitializeODBCEnvironment(nullptr);
    EXPECT_TRUE(GetODBCEnvironment().IsValid());
}

}  // namespace
}  // namespace Tavrin::Brovane
