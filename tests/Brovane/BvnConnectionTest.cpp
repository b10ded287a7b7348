/*
 * Tests a bridge connection against a real SQLite data source reached through the ODBC driver
 * manager: login, transactions, properties, and which client settings get into the connection
 * string. Connection() gives a connection that has not logged in, and Connected() one that has;
 * bridge settings are made with Set before the connection is created. Where a test has to count,
 * refuse or inspect ODBC calls, it installs a copy of the driver manager's function table with
 * entries replaced. Results are checked through SQL, through the ODBC context, through posts to
 * listener_ and through the log text.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Brovane/BvnStatement.h"
#include "Brovane/ODBCConnContext.h"
#include "Brovane/ODBCStmtContext.h"
#include "BvnTestSupport.h"
#include "Lumo/IStatement.h"
#include "SqliteConnection.h"
#include "Support/AttributeData.h"

namespace Tavrin::Brovane::Testing {
namespace {

using Support::AttributeData;

// The helpers work on connection_, so a test must have logged in before it calls them. Scalar and
// Run use a statement of their own that is gone when they return, so none is left open when the
// test then commits, rolls back or disconnects.
class BvnConnectionTest : public BvnTest {
protected:
    /// Runs SQL on a statement of the connection and returns the first column of the first row as text.
    std::string Scalar(const std::string& sql) {
        std::unique_ptr<Lumo::IStatement> statement = connection_->CreateStatement();
        statement->RegisterWarningListener(&listener_);
        ODBCStmtContext& context = static_cast<BvnStatement&>(*statement).GetStmtContext();
        context.Prepare(tavrin_wstring(sql));
        context.Execute(&listener_);
        if (!context.Fetch()) {
            // A marker text instead of an empty string, so a failed comparison shows that the row
            // was missing rather than blank.
            return "<no row>";
        }
        // Columns count from 1, as in ODBC. The length and status are not looked at; the text
        // moved into the buffer is the whole result.
        TestBuffer buffer(SQL_C_CHAR, 64);
        SQLLEN length = 0;
        std::int32_t status = 0;
        context.GetData(1, &buffer, length, status);
        return buffer.moved;
    }
    // Executes without fetching, for statements such as INSERT that return no rows.
    void Run(const std::string& sql) {
        std::unique_ptr<Lumo::IStatement> statement = connection_->CreateStatement();
        statement->RegisterWarningListener(&listener_);
        ODBCStmtContext& context = static_cast<BvnStatement&>(*statement).GetStmtContext();
        context.Prepare(tavrin_wstring(sql));
        context.Execute(&listener_);
    }
    // Asks the open ODBC context for its database, so a test can tell which file the login really
    // reached, whatever the connection string said.
    std::string DatabaseName() {
        tavrin_wstring name;
        connection_->GetConnContext()->GetInfoString(SQL_DATABASE_NAME, name);
        return name.GetAsUTF8();
    }
};

// Connecting fails while refuse is set, as with a data source that has gone away.
struct RefusingConnect {
    // Static because an ODBC table entry is a plain function pointer with no room for state. A
    // test that sets it must clear it again, or later logins through this table are refused too.
    static inline bool refuse = false;
    static SQLRETURN SQL_API DriverConnectW(SQLHDBC handle, SQLHWND window, SQLWCHAR* in,
                                            SQLSMALLINT in_length, SQLWCHAR* out, SQLSMALLINT out_capacity,
                                            SQLSMALLINT* out_length, SQLUSMALLINT completion) {
        if (refuse) {
            // The driver manager is not called, so it has no diagnostic record for this failure;
            // the bridge then has to report an unknown ODBC error.
            return SQL_ERROR;
        }
        return DriverManagerFunctions().SQLDriverConnectW(handle, window, in, in_length, out, out_capacity,
                                                          out_length, completion);
    }
    static const OdbcFunctions& Table() {
        // Built once, on first use, and valid until the process ends, as ScopedOdbcFunctions
        // needs. Only the connect entry differs; the other calls go straight to the driver
        // manager.
        static const OdbcFunctions table = [] {
            OdbcFunctions functions = DriverManagerFunctions();
            functions.SQLDriverConnectW = &DriverConnectW;
            return functions;
        }();
        return table;
    }
};

TEST_F(BvnConnectionTest, ConnectsToTheConfiguredDataSourceAndDisconnects) {
    BvnConnection& connection = Connected();
    EXPECT_TRUE(connection.IsConnected());
    EXPECT_EQ(DatabaseName(), source_.DatabasePath());
    EXPECT_EQ(Describe(*connection.GetProperty(Lumo::kConnPropConnected)), "uint32:1");
    EXPECT_EQ(Scalar("SELECT name FROM customers WHERE id = 1"), "Ada");

    connection.Disconnect();
    EXPECT_FALSE(connection.IsConnected());
    // The context goes away with the login, so code that holds a pointer to it must fetch a new
    // one after the next Connect.
    EXPECT_EQ(connection.GetConnContext(), nullptr);
    connection.Disconnect();  // nothing left to close

    // The same connection may log in again.
    connection.Connect({});
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM orders"), "3");
    EXPECT_TRUE(listener_.Errors().empty());
}

TEST_F(BvnConnectionTest, CommitsAndRollsBackWhenAutoCommitIsOff) {
    BvnConnection& connection = Connected();
    EXPECT_EQ(Describe(*connection.GetProperty(19)), "uint32:1") << "auto-commit is on by default";
    connection.SetProperty(19, AttributeData::CreateUInt32(SQL_AUTOCOMMIT_OFF));
    EXPECT_EQ(Describe(*connection.GetProperty(19)), "uint32:0");
    // 99 is neither SQL_AUTOCOMMIT_OFF (0) nor SQL_AUTOCOMMIT_ON (1), so a read that leaves the
    // variable untouched cannot pass the check.
    SQLUINTEGER raw = 99;
    connection.GetConnContext()->GetConnectAttr(SQL_ATTR_AUTOCOMMIT, &raw, sizeof raw, nullptr);
    EXPECT_EQ(raw, static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_OFF)) << "set on the data source, not only cached";

    // The table starts with three customers. Eve makes four and is rolled back to three, Mallory
    // is committed as the fourth, and Trent, inserted under auto-commit, makes five.
    Run("INSERT INTO customers (id, name) VALUES (4, 'Eve')");
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM customers"), "4");
    connection.Rollback();
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM customers"), "3");

    Run("INSERT INTO customers (id, name) VALUES (5, 'Mallory')");
    connection.Commit();
    // A rollback right after the commit must find nothing to undo; if the commit had done nothing,
    // Mallory would vanish here.
    connection.Rollback();
    EXPECT_EQ(Scalar("SELECT name FROM customers WHERE id = 5"), "Mallory");

    connection.SetProperty(19, AttributeData::CreateUInt32(SQL_AUTOCOMMIT_ON));
    Run("INSERT INTO customers (id, name) VALUES (6, 'Trent')");
    connection.Rollback();
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM customers"), "5") << "auto-commit kept the insert";
}

TEST_F(BvnConnectionTest, ATransactionBegunOnAutoCommitRunsInManualModeUntilItEnds) {
    BvnConnection& connection = Connected();
    // Reads the mode from the ODBC handle itself, so a change made only in the property cache
    // would show up as a difference from GetProperty(19).
    const auto raw_mode = [&] {
        SQLUINTEGER raw = 99;
        connection.GetConnContext()->GetConnectAttr(SQL_ATTR_AUTOCOMMIT, &raw, sizeof raw, nullptr);
        return raw;
    };
    // Rollback has to come first because it leaves the three starting rows. After a commit Eve
    // would stay, and the rollback round would count 4 instead of 3.
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        connection.BeginTransaction();
        EXPECT_EQ(raw_mode(), static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_OFF));
        EXPECT_EQ(Describe(*connection.GetProperty(19)), "uint32:0");
        Run("INSERT INTO customers (id, name) VALUES (4, 'Eve')");
        commit ? connection.Commit() : connection.Rollback();
        EXPECT_EQ(Scalar("SELECT COUNT(*) FROM customers"), commit ? "4" : "3");
        EXPECT_EQ(raw_mode(), static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_ON)) << "back as the begin found it";
        EXPECT_EQ(Describe(*connection.GetProperty(19)), "uint32:1");
    }
    // A mode the client chose stays when the transaction ends.
    connection.SetProperty(19, AttributeData::CreateUInt32(SQL_AUTOCOMMIT_OFF));
    // Here the begin finds auto-commit already off, so ending the transaction must leave it off.
    // An end that switched it on regardless would pass the loop above and fail here.
    connection.BeginTransaction();
    connection.Commit();
    EXPECT_EQ(raw_mode(), static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_OFF));
}

// The property cache belongs to one login. If the cached 0 outlived Disconnect, the connection
// would report manual commit while the new ODBC handle, which starts with auto-commit on, commits
// each statement.
TEST_F(BvnConnectionTest, ANewLoginForgetsWhatTheOldHandleHeld) {
    BvnConnection& connection = Connected();
    connection.SetProperty(19, AttributeData::CreateUInt32(SQL_AUTOCOMMIT_OFF));
    connection.Disconnect();
    connection.Connect({});
    EXPECT_EQ(Describe(*connection.GetProperty(19)), "uint32:1") << "the new handle commits automatically";
}

TEST_F(BvnConnectionTest, ReadsPropertiesFromTheDataSourceWithTheBaseTypes) {
    BvnConnection& connection = Connected();
    ODBCConnContext& context = *connection.GetConnContext();
    // The expected values are first read from the ODBC context, so the cases check how a property
    // is fetched and typed without fixing what this driver answers.
    tavrin_wstring dbms_name;
    context.GetInfoString(SQL_DBMS_NAME, dbms_name);
    std::uint16_t max_identifier = 0;
    context.GetInfo16(SQL_MAX_IDENTIFIER_LEN, max_identifier);
    std::uint32_t default_isolation = 0;
    context.GetInfo32(SQL_DEFAULT_TXN_ISOLATION, default_isolation);
    // Read as unsigned but expected as int16 under key 91: the number is the same for small
    // values, and the case is about the type the property carries.
    std::uint16_t conformance = 0;
    context.GetInfo16(SQL_ODBC_SQL_CONFORMANCE, conformance);
    tavrin_wstring user_name;
    context.GetInfoString(SQL_USER_NAME, user_name);
    std::uint32_t convert_functions = 0;
    context.GetInfo32(SQL_CONVERT_FUNCTIONS, convert_functions);

    struct Case {
        std::int32_t key;
        std::string expected;
    };
    const Case kCases[] = {
        {41, "text:" + dbms_name.GetAsUTF8()},                // SQLGetInfoW, wide text
        {76, "uint16:" + std::to_string(max_identifier)},     // SQLGetInfo, unsigned 16-bit
        {45, "uint32:" + std::to_string(default_isolation)},  // SQLGetInfo, unsigned 32-bit
        {91, "int16:" + std::to_string(conformance)},         // SQLGetInfo, signed 16-bit
        {27, "uint32:" + std::to_string(convert_functions)},  // SQL_CONVERT_FUNCTIONS
        {19, "uint32:1"},                                     // SQL_ATTR_AUTOCOMMIT
        {139, "text:" + user_name.GetAsUTF8()},               // SQL_USER_NAME
        {3, "uint16:0"},                                      // the base's, no ODBC counterpart
        {165, "uint32:1"},                                    // the base's, set by Connect
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(Describe(*connection.GetProperty(c.key)), c.expected);
    }
    // Guards the first case: if the context had returned an empty name, both sides would agree on
    // "text:" and prove nothing.
    EXPECT_EQ(dbms_name.GetAsUTF8(), "SQLite");
    // rfind with position 0 matches at the start of the text alone, so this checks the type and
    // leaves the isolation level open.
    EXPECT_EQ(Describe(*connection.GetProperty(26)).rfind("uint32:", 0), 0u) << "SQL_ATTR_TXN_ISOLATION";
}

TEST_F(BvnConnectionTest, CachesWhatItReadOrWrote) {
    // The counting table goes in before the login so that the calls made by Connect are counted
    // too; the baselines below then separate them from the calls of the property reads.
    ScopedOdbcFunctions counting(CountingOdbc::Table());
    CountingOdbc::Reset();
    BvnConnection& connection = Connected();
    const int after_connect = CountingOdbc::get_info;
    // Connect sets the login time-out.
    const int set_at_connect = CountingOdbc::set_connect_attr;

    connection.GetProperty(41);
    connection.GetProperty(41);
    // Two reads of key 41 cost one SQLGetInfo call; the second is answered from the cache.
    EXPECT_EQ(CountingOdbc::get_info, after_connect + 1);
    // The two properties that Connect primes are asked no more.
    connection.GetProperty(9);
    connection.GetProperty(76);
    EXPECT_EQ(CountingOdbc::get_info, after_connect + 1);

    connection.GetProperty(26);
    connection.GetProperty(26);
    // An absolute count, not a difference from a baseline: it also shows that the login read no
    // connection attribute through the table.
    EXPECT_EQ(CountingOdbc::get_connect_attr, 1);

    // A write goes to the data source once and also replaces the cached value, so the read that
    // follows returns the new level while the count of attribute reads stays at 1.
    connection.SetProperty(26, AttributeData::CreateUInt32(SQL_TXN_SERIALIZABLE));
    EXPECT_EQ(CountingOdbc::set_connect_attr, set_at_connect + 1);
    EXPECT_EQ(Describe(*connection.GetProperty(26)), "uint32:" + std::to_string(SQL_TXN_SERIALIZABLE));
    EXPECT_EQ(CountingOdbc::get_connect_attr, 1);

    // Key 17 has no ODBC counterpart: only the cache holds it.
    connection.SetProperty(17, AttributeData::CreateInt32(-4));
    EXPECT_EQ(Describe(*connection.GetProperty(17)), "int32:-4");
    EXPECT_EQ(CountingOdbc::set_connect_attr, set_at_connect + 1);
}

TEST_F(BvnConnectionTest, StandsInForPropertiesTheDataSourceRefuses) {
    ScopedOdbcFunctions counting(CountingOdbc::Table());
    CountingOdbc::Reset();
    // Must be set before Connected(), because Connect already reads these two values and caches
    // them; a refusal set up later would never be met.
    CountingOdbc::refused_info_types = {SQL_CATALOG_NAME, SQL_MAX_IDENTIFIER_LEN};
    BvnConnection& connection = Connected();
    // A refused catalog answer is taken as "N", and a refused identifier length as 128, so the
    // login goes through and the properties keep their usual types.
    EXPECT_EQ(Describe(*connection.GetProperty(9)), "text:N");
    EXPECT_EQ(Describe(*connection.GetProperty(76)), "uint16:128");
}

TEST_F(BvnConnectionTest, RefusesPropertiesItCannotSet) {
    BvnConnection& connection = Connected();
    struct Case {
        std::int32_t key;
        // A maker rather than the value itself: SetProperty takes ownership of a unique_ptr, which
        // cannot be moved out of a const array.
        std::function<std::unique_ptr<AttributeData>()> value;
        std::string raised;
    };
    // Keys 1 and 41 are known but read-only. Key 3 can be read through the base class, yet setting
    // it is reported as not found, just like the unknown key 500. Key 26 can be set, so there it
    // is the pointer type that is refused.
    const Case kCases[] = {
        {1, [] { return AttributeData::CreateWString(std::make_unique<tavrin_wstring>(u"Y")); },
         "ODBCPropNotSettable 1"},
        {41, [] { return AttributeData::CreateUInt32(1); }, "ODBCPropNotSettable 41"},
        {3, [] { return AttributeData::CreateUInt16(1); }, "ODBCPropNotFound 3"},
        {500, [] { return AttributeData::CreateUInt32(1); }, "ODBCPropNotFound 500"},
        {26, [] { return AttributeData::CreatePointer(nullptr); }, "AttrTypeNotSupported 0"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(RaisedKey([&] { connection.SetProperty(c.key, c.value()); }), c.raised);
    }
    // A refused value leaves the property as the data source has it.
    EXPECT_EQ(Describe(*connection.GetProperty(41)), "text:SQLite");
}

// The length each text attribute was set with; the call then goes to the driver manager.
struct RecordingSetConnectAttr {
    // Shared by all users of the table, so a test clears it before the call it wants to observe.
    static inline std::vector<SQLINTEGER> text_lengths;
    static SQLRETURN SQL_API SetConnectAttrW(SQLHDBC handle, SQLINTEGER attribute, SQLPOINTER value,
                                             SQLINTEGER length) {
        // Other attributes, such as the numeric ones, pass through without being recorded.
        if (attribute == SQL_ATTR_CURRENT_CATALOG) {
            text_lengths.push_back(length);
        }
        return DriverManagerFunctions().SQLSetConnectAttrW(handle, attribute, value, length);
    }
    static const OdbcFunctions& Table() {
        static const OdbcFunctions table = [] {
            OdbcFunctions functions = DriverManagerFunctions();
            functions.SQLSetConnectAttrW = &SetConnectAttrW;
            return functions;
        }();
        return table;
    }
};

// A text attribute goes to the driver manager ended by its terminator: unixODBC takes a length given for a
// driver without wide functions as characters, and would read twice the text.
TEST_F(BvnConnectionTest, TextAttributesAreSetWithTheirTerminatorNotALength) {
    BvnConnection& connection = Connected();
    // Installed after the login, so the attributes Connect sets do not go through the recorder.
    ScopedOdbcFunctions recording(RecordingSetConnectAttr::Table());
    RecordingSetConnectAttr::text_lengths.clear();
    try {
        connection.SetProperty(22, AttributeData::CreateWString(std::make_unique<tavrin_wstring>(u"main")));
    } catch (const Support::ErrorException&) {
        // Whether the driver takes a catalog is not the point.
    }
    // The length is recorded before the driver answers, so this holds even when the driver refused
    // the catalog and the exception above was swallowed. It also requires exactly one call.
    EXPECT_EQ(RecordingSetConnectAttr::text_lengths, std::vector<SQLINTEGER>{SQL_NTS});
}

TEST_F(BvnConnectionTest, DataSourceOperationsNeedAConnection) {
    // Connection() has not logged in, so there is no ODBC context. The actions must report that by
    // exception instead of following a null context.
    BvnConnection& connection = Connection();
    const std::function<void()> kActions[] = {
        [&] { connection.BeginTransaction(); },
        [&] { connection.Commit(); },
        [&] { connection.Rollback(); },
        [&] {
            Support::tavrin_wstring native;
            connection.ToNativeSQL(Support::tavrin_wstring(u"SELECT 1"), native);
        },
        [&] { connection.CreateStatement(); },
        [&] { connection.GetProperty(41); },
        [&] { connection.GetProperty(19); },
        [&] { connection.SetProperty(19, AttributeData::CreateUInt32(0)); },
    };
    for (const auto& action : kActions) {
        EXPECT_EQ(RaisedKey(action), "BvnNotConnected");
    }
    EXPECT_EQ(Describe(*connection.GetProperty(165)), "uint32:0") << "the base's properties need none";
    // Disconnecting a connection that never logged in must pass quietly.
    connection.Disconnect();
}

TEST_F(BvnConnectionTest, PassesOnlyCredentialsAndListedKeywords) {
    BvnConnection& connection = Connection();
    const std::string evil = log_dir_.PathOf("evil.db");
    // Keyword names come in mixed case on purpose: "pwd" and "dsn" must be recognised like PWD and
    // DSN. Several of the others would, if passed, redirect the login or make the driver load or
    // write a file.
    const auto settings = Settings({
        {"UID", "a}b"},
        {"pwd", "p;w{d"},
        {"Database", evil},
        {"LoadExt", log_dir_.PathOf("evil.so")},
        {"Driver", ::Tavrin::Testing::SqliteDataSource::kDriverPath},
        {"dsn", "elsewhere"},
        {"FILEDSN", log_dir_.PathOf("some.dsn")},
        {"SAVEFILE", log_dir_.PathOf("saved.dsn")},
        {"ServerDSN", "elsewhere"},
        {"Bad=Name", "x"},
        {"LOCALE", "en-US"},
    });
    // A value with a semicolon or brace is wrapped in braces, and a closing brace inside is
    // doubled: a}b becomes {a}}b}, while the opening brace in p;w{d stays single. Keywords keep
    // the client's spelling and are ordered without regard to case, so pwd precedes UID.
    EXPECT_EQ(connection.AssembleSettingString(settings).GetAsUTF8(),
              "DSN=" + source_.DsnName() + ";pwd={p;w{d};UID={a}}b};");
    // LOCALE is neither passed nor reported, because the bridge uses it itself; the client is
    // warned about the settings it would otherwise believe to be in force.
    EXPECT_EQ(NotPassed(), (std::vector<std::string>{"Bad=Name", "Database", "Driver", "dsn", "FILEDSN",
                                                     "LoadExt", "SAVEFILE", "ServerDSN"}));
    for (const auto& warning : listener_.Warnings()) {
        EXPECT_EQ(warning.state, 0) << "01000";
    }
}

TEST_F(BvnConnectionTest, AHostileValueCannotReachAnotherDatabase) {
    // The list mixes spaces, a comma, semicolons, an empty entry and an entry that is no keyword;
    // StepAPI must still be recognised in it.
    Set("ClientConnectionKeywords", " Timeout , StepAPI;;bad=keyword");
    BvnConnection& connection = Connection();
    const std::string evil = log_dir_.PathOf("evil.db");
    // A driver that splits at every semicolon, braces or not, would read a Database keyword in each.
    const auto settings = Settings({
        {"Timeout", "100;LoadExt=" + log_dir_.PathOf("evil.so")},
        {"Cache", "{x;Database=" + evil + "}"},
        {"StepAPI", "0"},
    });
    // Timeout is on the list but is dropped for its value, in which another keyword follows a
    // semicolon; bracing it would not be enough for a driver that ignores braces. Cache is not on
    // the list at all.
    EXPECT_EQ(connection.AssembleSettingString(settings).GetAsUTF8(),
              "DSN=" + source_.DsnName() + ";StepAPI=0;");
    EXPECT_EQ(NotPassed(), (std::vector<std::string>{"Cache", "Timeout"}));

    listener_.posted.clear();
    connection.Connect(settings);
    EXPECT_EQ(DatabaseName(), source_.DatabasePath());
    // SQLite creates a missing database file when it opens one, so the file's absence shows that
    // no login was directed there.
    EXPECT_FALSE(std::filesystem::exists(evil));
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM customers"), "3");
}

// A user or password that cannot be passed as sent (a NUL, at which the driver would cut it, or a
// keyword hidden behind a semicolon) fails the login: left out, it would let the data source choose the
// account. The refusal and its log line name the setting, never its value.
TEST_F(BvnConnectionTest, RefusesALoginWhoseUserOrPasswordCannotBePassedAsSent) {
    Set("ClientConnectionKeywords", "Password");
    BvnConnection& connection = Connection();
    const std::string evil = log_dir_.PathOf("evil.db");
    struct Case {
        const char* name;
        std::string value;
    };
    // The explicit lengths keep the NUL inside the strings; built from the bare literal,
    // "nobody\0x" would end after six characters instead of having eight.
    const Case kCases[] = {
        {"UID", std::string("nobody\0x", 8)},
        {"uid", std::string("\0ada", 4)},
        {"PWD", std::string("wrong\0", 6)},
        {"PWD", "s3cr3t;Database=" + evil},
        {"Password", std::string("s3cr3t\0more", 11)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        listener_.posted.clear();
        std::map<std::string, std::string> values{{c.name, c.value}};
        // The password cases get a usable user name, so the refusal can come from the password
        // alone.
        if (std::string(c.name) == "PWD" || std::string(c.name) == "Password") {
            values.emplace("UID", "ada");
        }
        const auto settings = Settings(values);
        const Testing::Raised raised = Testing::Catch([&] { connection.AssembleSettingString(settings); });
        EXPECT_TRUE(raised.has_error);
        EXPECT_EQ(raised.state, 47) << "28000";
        EXPECT_EQ(raised.text, "BvnCredentialNotPassable");
        // Connect has to fail in the same way as the assembly step, before a login is tried with
        // the setting missing.
        EXPECT_TRUE(Testing::Catch([&] { connection.Connect(settings); }).has_error);
        EXPECT_FALSE(connection.IsConnected());
    }
    const std::string log = Log();
    EXPECT_NE(log.find("login setting PWD cannot be passed to the data source as sent"), std::string::npos)
        << log;
    // Neither the secret nor the refused user name may appear, even in the part before the NUL or
    // the semicolon.
    EXPECT_EQ(log.find("s3cr3t"), std::string::npos) << log;
    EXPECT_EQ(log.find("nobody"), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(evil));
}

// A setting left out is posted to the client and logged, by name only.
TEST_F(BvnConnectionTest, ASettingLeftOutIsPostedAndLogged) {
    BvnConnection& connection = Connection();
    // Assembling the string is enough to post and log; no login is needed. The value is a
    // recognisable text, so its absence from the log can be checked below.
    connection.AssembleSettingString(
        Settings({{"Database", "s3cr3t"}, {"RemoteTavrinClientIP", "127.0.0.1"}}));
    EXPECT_EQ(NotPassed(), (std::vector<std::string>{"Database"}))
        << "the server's own setting is not the client's";
    const std::string log = Log();
    EXPECT_NE(log.find("connection setting Database was not passed"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cr3t"), std::string::npos) << log;
}

TEST_F(BvnConnectionTest, WithoutAListenerTheLogNamesWhatWasLeftOut) {
    BvnConnection& connection = Connection();
    // With no listener there is nobody to post to: the assembly must not follow the null pointer,
    // and the log becomes the one place that tells what was left out.
    connection.RegisterWarningListener(nullptr);
    connection.AssembleSettingString(Settings({{"Database\nFAKE line", "x"}}));
    // The line break in the setting's name is written as a question mark, so a name sent by the
    // client cannot start a log line of its own.
    EXPECT_NE(Log().find("connection setting Database?FAKE line was not passed"), std::string::npos) << Log();
}

TEST_F(BvnConnectionTest, MasksEveryPasswordInTheLog) {
    Support::TavrinSettingReader::SetLogLevel("Info");
    Set("ClientConnectionKeywords", "Password");
    BvnConnection& connection = Connection();
    // The second password holds a semicolon and a brace, so it is quoted in the string. A mask
    // that stopped at the first semicolon would leave its tail, two}}, in the log.
    connection.Connect(Settings({{"PWD", "s3cr3t-one"}, {"uid", "ada"}, {"PassWord", "s3cr3t;two}"}}));
    const std::string log = Log();
    EXPECT_EQ(log.find("s3cr3t"), std::string::npos) << log;
    // The mask is five asterisks whatever the length, so it does not reveal how long a password
    // is. PassWord is masked in the client's spelling, and the user name stays readable.
    EXPECT_NE(log.find("BvnConnection::Connect: connection string: DSN=" + source_.DsnName() +
                       ";PassWord=*****;PWD=*****;uid=ada;"),
              std::string::npos)
        << log;
}

TEST_F(BvnConnectionTest, AsksTheClientForItsDataSourceWhereAllowed) {
    Set("ServerDSN", "");
    Set("AllowClientConfiguredDSN", "true");
    BvnConnection& connection = Connection();
    EXPECT_TRUE(connection.GetDataSourceName().IsNull());

    Lumo::ConnectionSettingMap response;
    // The client has sent no data source name, so the response asks for one. The request is
    // optional, so the client may go on without answering; Connect then refuses, since there is
    // nothing to connect to.
    connection.UpdateConnectionSettings(Settings({{"UID", "ada"}}), response);
    ASSERT_EQ(response.size(), 1u);
    const auto& asked = response.begin()->second;
    EXPECT_EQ(response.begin()->first.GetAsUTF8(), "ServerDSN");
    EXPECT_TRUE(asked->IsOptional());
    EXPECT_EQ(asked->GetValuesText().GetAsUTF8(), "?");
    EXPECT_TRUE(connection.GetDataSourceName().IsNull());
    EXPECT_EQ(RaisedKey([&] { connection.Connect({}); }), "BvnUnusableDSN");

    // Emptied so that the next check sees what the second round adds, not the request left from
    // the first.
    response.clear();
    const auto settings = Settings({{"ServerDSN", source_.DsnName()}, {"UID", "ada"}});
    connection.UpdateConnectionSettings(settings, response);
    EXPECT_TRUE(response.empty());
    EXPECT_EQ(connection.GetDataSourceName().GetAsUTF8(), source_.DsnName());
    // The name becomes the DSN part at the front and does not appear a second time as a ServerDSN
    // keyword.
    EXPECT_EQ(connection.AssembleSettingString(settings).GetAsUTF8(),
              "DSN=" + source_.DsnName() + ";UID=ada;");
    connection.Connect(settings);
    EXPECT_EQ(DatabaseName(), source_.DatabasePath());
    EXPECT_TRUE(NotPassed().empty()) << "ServerDSN is the bridge's own setting here";

    // Once named, the data source stays.
    response.clear();
    connection.UpdateConnectionSettings(Settings({{"ServerDSN", "other"}}), response);
    EXPECT_EQ(connection.GetDataSourceName().GetAsUTF8(), source_.DsnName());
}

TEST_F(BvnConnectionTest, RefusesAClientDataSourceNameThatWouldCarryKeywords) {
    Set("ServerDSN", "");
    Set("AllowClientConfiguredDSN", "True");
    BvnConnection& connection = Connection();
    const std::string evil = log_dir_.PathOf("evil.db");
    // The first name carries a second keyword behind a semicolon, and the DSN part stands unbraced
    // in the connection string; the second name is empty.
    for (const std::string& hostile : {source_.DsnName() + ";Database=" + evil, std::string()}) {
        SCOPED_TRACE(hostile);
        Lumo::ConnectionSettingMap response;
        EXPECT_EQ(RaisedKey([&] {
                      connection.UpdateConnectionSettings(Settings({{"ServerDSN", hostile}}), response);
                  }),
                  "BvnUnusableDSN");
        // A refused name must not be stored: the first usable name is final, so keeping a bad one
        // would block the correction made at the end of this test.
        EXPECT_TRUE(connection.GetDataSourceName().IsNull()) << "not kept";
    }
    EXPECT_EQ(RaisedKey([&] { connection.Connect({}); }), "BvnUnusableDSN");
    EXPECT_FALSE(std::filesystem::exists(evil));

    // The client may still name a usable data source.
    Lumo::ConnectionSettingMap response;
    connection.UpdateConnectionSettings(Settings({{"ServerDSN", source_.DsnName()}}), response);
    connection.Connect({});
    EXPECT_EQ(DatabaseName(), source_.DatabasePath());
}

TEST_F(BvnConnectionTest, AFixedDataSourceAsksTheClientForNothing) {
    BvnConnection& connection = Connection();
    Lumo::ConnectionSettingMap response;
    // The data source comes from the bridge's own settings here, so nothing is missing even though
    // the client sent no settings at all.
    connection.UpdateConnectionSettings({}, response);
    EXPECT_TRUE(response.empty());
    EXPECT_FALSE(connection.IsClientDSNAllowed());
    EXPECT_EQ(connection.GetDataSourceName().GetAsUTF8(), source_.DsnName());
}

TEST_F(BvnConnectionTest, ReadsItsOwnSettings) {
    struct Case {
        const char* simulated_cancel;
        bool expected;
    };
    // One environment serves all the cases, and the setting changes before each CreateConnection.
    // A value read when the environment was created would give the same answer four times.
    std::unique_ptr<Lumo::IEnvironment> environment = Driver().CreateEnvironment();
    // Just the word "true", in any case, switches the option on; "yes" counts as false, not as an
    // error.
    for (const Case& c : {Case{"True", true}, Case{"TRUE", true}, Case{"yes", false}, Case{"", false}}) {
        SCOPED_TRACE(c.simulated_cancel);
        Set("UseSimulatedCancel", c.simulated_cancel);
        std::unique_ptr<Lumo::IConnection> connection = environment->CreateConnection();
        EXPECT_EQ(static_cast<BvnConnection&>(*connection).UseSimulatedCancel(), c.expected);
    }
}

TEST_F(BvnConnectionTest, KeepsTheLoginSettingsButNotThePassword) {
    // The client's DSN is kept for reporting only. The login still goes to the configured data
    // source, and so succeeds although "mine" is not its name.
    BvnConnection& connection =
        Connected(Settings({{"LOCALE", "de-DE"}, {"DSN", "mine"}, {"PWD", "secret"}}));
    EXPECT_EQ(connection.GetLocale(), "de-DE");
    EXPECT_EQ(connection.GetDSN().GetAsUTF8(), "mine");
}

TEST_F(BvnConnectionTest, AFailedReconnectLeavesNothingToDisconnect) {
    // While refuse is false the table passes the login on, so the first connect succeeds; the flag
    // is then raised for the one attempt that has to fail.
    ScopedOdbcFunctions refusing(RefusingConnect::Table());
    BvnConnection& connection = Connected();
    connection.Disconnect();

    RefusingConnect::refuse = true;
    EXPECT_EQ(RaisedKey([&] { connection.Connect({}); }), "BvnUnknownODBCError");
    RefusingConnect::refuse = false;
    ASSERT_NE(connection.GetConnContext(), nullptr) << "the failed attempt keeps its handle";
    EXPECT_FALSE(connection.IsConnected());
    // An earlier login succeeded, but this handle never opened: closing it must not fail.
    EXPECT_EQ(RaisedKey([&] { connection.Disconnect(); }), "none");
    EXPECT_EQ(connection.GetConnContext(), nullptr);

    // A full login after the failed one shows that Disconnect released the unopened handle and
    // left the connection ready for use.
    connection.Connect({});
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM customers"), "3");
}

}  // namespace
}  // namespace Tavrin::Brovane::Testing
