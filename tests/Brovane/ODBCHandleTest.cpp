#include <gtest/gtest.h>

#include "BridgeTestSupport.h"
#include "Brovane/ODBCHandle.h"
#include "Support/RecordingLogger.h"

namespace Tavrin::Brovane {
namespace {

// The driver manager refuses to free an environment while a connection handle lives under it; the owner
// logs that with the driver manager's own text, and a later owner frees both in order.
TEST(ODBCHandle, TheOwnerFreesItsHandleAndLogsAFreeTheDriverManagerRefuses) {
    Testing::OdbcTestEnvironment environment;
    Support::Fakes::RecordingLogger logger;
    SQLHANDLE env = SQL_NULL_HANDLE;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
              SQL_SUCCESS);
    SQLHANDLE dbc = SQL_NULL_HANDLE;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);

    { ODBCHandlePtr refused(env, ODBCHandleFree{SQL_HANDLE_ENV, &logger}); }
    ASSERT_EQ(logger.entries.size(), 1u);
    EXPECT_EQ(logger.entries[0].level, Support::kLogError);
    EXPECT_EQ(logger.entries[0].cls, "ODBCHandle");
    EXPECT_EQ(logger.entries[0].method, "Free");
    EXPECT_EQ(logger.entries[0].message, "[unixODBC][Driver Manager]Function sequence error");

    {
        const ODBCHandlePtr environment_owner(env, ODBCHandleFree{SQL_HANDLE_ENV, &logger});
        const ODBCHandlePtr connection_owner(dbc, ODBCHandleFree{SQL_HANDLE_DBC, &logger});
        const ODBCHandle record = RecordOf(connection_owner);
        EXPECT_EQ(record.type, SQL_HANDLE_DBC);
        EXPECT_EQ(record.handle, dbc);
    }
    EXPECT_EQ(logger.entries.size(), 1u) << "the connection goes before its environment, and both are freed";
}

}  // namespace
}  // namespace Tavrin::Brovane
