#include <gtest/gtest.h>

#include <string>

#include "BridgeTestSupport.h"
#include "Brovane/BvnMessages.h"
#include "Brovane/ODBCContext.h"
#include "Brovane/Result.h"
#include "Brovane/SqlStateTables.h"
#include "FakeDiagnostics.h"
#include "Support/RecordingLogger.h"

namespace Tavrin::Brovane {
namespace {

using Testing::Catch;
using Testing::FakeDiagnostics;
using Testing::Raised;
using Testing::RecordingListener;
using Kind = RecordingListener::Kind;

// A context whose ODBC 3 flag the test sets, as a connection sets it from the driver's version.
class VersionedContext final : public ODBCContext {
public:
    explicit VersionedContext(bool odbc3) : ODBCContext(nullptr, nullptr) { SetODBC3(odbc3); }
};

// Any non-null handle: the fake serves the records whatever the handle.
const ODBCHandle kStatement{SQL_HANDLE_STMT, reinterpret_cast<SQLHANDLE>(0x5eed)};

class ResultTest : public ::testing::Test {
protected:
    ResultTest() { FakeDiagnostics::Reset(); }
    ~ResultTest() override { FakeDiagnostics::Reset(); }

    static void Records(std::vector<FakeDiagnostics::Record> records) {
        FakeDiagnostics::records = std::move(records);
    }

    Raised Check(SQLRETURN code, const ODBCContext* context = nullptr, bool post_truncation = true,
                 Support::ILogger* logger = nullptr, bool with_listener = true) {
        last_ = std::make_unique<Result>(context, with_listener ? &listener_ : nullptr, kStatement,
                                         post_truncation, logger);
        return Catch([&] { last_->Check(code); });
    }

    Testing::OdbcTestEnvironment environment_;
    Testing::ScopedOdbcFunctions fake_{FakeDiagnostics::Table()};
    RecordingListener listener_;
    std::unique_ptr<Result> last_;
};

void ExpectUnknownError(const Raised& raised) {
    EXPECT_TRUE(raised.has_error);
    EXPECT_EQ(raised.state, Support::kDiagGeneralError);
    EXPECT_EQ(raised.component, Support::kComponentBridge);
    EXPECT_FALSE(raised.preformatted);
    EXPECT_EQ(raised.text, kBvnUnknownODBCError);
}

// One record of each SQLSTATE of the table: an error record is raised with its diagnostic state and the
// data source's text; a warning record is posted, and with no error left the call fails as unknown.
TEST_F(ResultTest, EveryODBC3RowIsRaisedOrPostedUnderItsDiagnosticState) {
    for (const ODBC3SqlStateRow& row : ODBC3SqlStateRows()) {
        const std::string sql_state(row.sql_state);
        SCOPED_TRACE(sql_state);
        Records({{sql_state, 17, u"[Driver]text of " + Testing::U16(sql_state)}});
        listener_.posted.clear();
        const Raised raised = Check(SQL_ERROR);
        if (row.is_error) {
            EXPECT_TRUE(raised.has_error);
            EXPECT_EQ(raised.state, row.state);
            EXPECT_TRUE(raised.preformatted);
            EXPECT_EQ(raised.native_error, 17);
            EXPECT_EQ(raised.text, "[Driver]text of " + sql_state);
            EXPECT_TRUE(listener_.posted.empty());
        } else {
            ExpectUnknownError(raised);
            ASSERT_EQ(listener_.posted.size(), 1u);
            EXPECT_EQ(listener_.posted[0].kind, Kind::kWarning);
            EXPECT_EQ(listener_.posted[0].state, row.state);
            EXPECT_EQ(listener_.posted[0].native_error, 17);
            EXPECT_EQ(listener_.posted[0].text, "[Driver]text of " + sql_state);
            EXPECT_TRUE(last_->HasWarningState(row.state));
        }

        // With information every mapped record is a warning, whatever its class.
        listener_.posted.clear();
        EXPECT_FALSE(Check(SQL_SUCCESS_WITH_INFO).has_error);
        ASSERT_EQ(listener_.posted.size(), 1u);
        EXPECT_EQ(listener_.posted[0].kind, Kind::kWarning);
        EXPECT_EQ(listener_.posted[0].state, row.state);
        EXPECT_TRUE(last_->HasWarningState(row.state));
        EXPECT_TRUE(last_->IsSuccess());
    }
}

TEST_F(ResultTest, AnODBC2DataSourcesStatesAreTranslatedFirst) {
    const VersionedContext odbc2(false);
    for (const ODBC2SqlStateRow& row : ODBC2SqlStateRows()) {
        const std::string sql_state(row.odbc2);
        SCOPED_TRACE(sql_state);
        Records({{sql_state, 3, u"message"}});
        listener_.posted.clear();
        const Raised raised = Check(SQL_ERROR, &odbc2);
        const auto target = FindODBC3SqlState(row.odbc3);
        if (!target) {
            // 42S23 and HY108 have no row: the record's own SQLSTATE leads the text of a general error.
            EXPECT_EQ(raised.state, Support::kDiagGeneralError);
            EXPECT_EQ(raised.text, sql_state + ": message");
        } else if (target->is_error) {
            EXPECT_EQ(raised.state, target->state);
            EXPECT_EQ(raised.text, "message");
        } else {
            ExpectUnknownError(raised);
            ASSERT_EQ(listener_.posted.size(), 1u);
            EXPECT_EQ(listener_.posted[0].state, target->state);
        }
    }
}

TEST_F(ResultTest, ODBC2EdgeCases) {
    const VersionedContext odbc2(false);
    const VersionedContext odbc3(true);

    Records({{"S1000", 0, u"general"}});
    Raised raised = Check(SQL_ERROR, &odbc2);
    EXPECT_EQ(raised.state, 63);
    EXPECT_EQ(raised.text, "general");
    // The same state from an ODBC 3 data source is not an SQLSTATE of the table.
    raised = Check(SQL_ERROR, &odbc3);
    EXPECT_EQ(raised.text, "S1000: general");

    Records({{"01S03", 0, u"no rows updated"}});
    ExpectUnknownError(Check(SQL_ERROR, &odbc2));
    ASSERT_EQ(listener_.Warnings().size(), 1u);
    EXPECT_EQ(listener_.Warnings()[0].state, 1);

    Records({{"S1T00", 0, u"timeout"}});
    EXPECT_EQ(Check(SQL_ERROR, &odbc2).state, 102);
}

TEST_F(ResultTest, EarlierErrorsArePostedInOrderAndTheLastIsRaised) {
    Records({
        {"42S02", 1, u"first"},
        {"01004", 2, u"a warning between"},
        {"XY999", 3, u"second"},
        {"23000", 4, u"third"},
    });
    const Raised raised = Check(SQL_ERROR);
    EXPECT_EQ(raised.state, 41);
    EXPECT_EQ(raised.native_error, 4);
    EXPECT_EQ(raised.text, "third");
    ASSERT_EQ(listener_.posted.size(), 3u);
    // Warnings are posted as they are read; errors once all records are read.
    EXPECT_EQ(listener_.posted[0].kind, Kind::kWarning);
    EXPECT_EQ(listener_.posted[0].state, 4);
    EXPECT_EQ(listener_.posted[1].kind, Kind::kError);
    EXPECT_EQ(listener_.posted[1].state, 57);
    EXPECT_EQ(listener_.posted[1].native_error, 1);
    EXPECT_EQ(listener_.posted[1].text, "first");
    EXPECT_EQ(listener_.posted[2].kind, Kind::kError);
    EXPECT_EQ(listener_.posted[2].state, 63);
    EXPECT_EQ(listener_.posted[2].native_error, 3);
    EXPECT_EQ(listener_.posted[2].text, "XY999: second");
    EXPECT_TRUE(last_->HasWarningState(4));
    EXPECT_FALSE(last_->HasWarningState(57));
}

TEST_F(ResultTest, AnErrorWithoutErrorRecordsFailsAsUnknown) {
    ExpectUnknownError(Check(SQL_ERROR));
    EXPECT_TRUE(listener_.posted.empty());

    Records({{"01000", 5, u"one"}, {"01S02", 6, u"two"}});
    ExpectUnknownError(Check(SQL_ERROR));
    ASSERT_EQ(listener_.Warnings().size(), 2u);
    EXPECT_EQ(listener_.Warnings()[0].state, 0);
    EXPECT_EQ(listener_.Warnings()[1].state, 9);
    EXPECT_TRUE(listener_.Errors().empty());

    // A null handle has no records to read.
    FakeDiagnostics::calls = 0;
    Result result(nullptr, &listener_, ODBCHandle{}, true, nullptr);
    ExpectUnknownError(Catch([&] { result.Check(SQL_ERROR); }));
    EXPECT_EQ(FakeDiagnostics::calls, 0);
}

// Every record, raised or posted, keeps the data source's SQLSTATE (in its ODBC 3 form) next to its state, so
// that a client that keys by SQLSTATE gets the data source's own.
TEST_F(ResultTest, ErrorsAndWarningsKeepTheDataSourcesSqlState) {
    const auto raised_sql_state = [&](SQLRETURN code, const ODBCContext* context) {
        std::string sql_state = "none";
        try {
            Result(context, &listener_, kStatement, true, nullptr).Check(code);
        } catch (const Support::ErrorException& error) {
            EXPECT_TRUE(error.HasSqlState());
            sql_state = std::string(error.GetSqlState().Text());
        }
        return sql_state;
    };
    Records({{"22012", 1, u"division by zero"}, {"01004", 2, u"cut"}, {"42P01", 3, u"no such table"}});
    EXPECT_EQ(raised_sql_state(SQL_ERROR, nullptr), "42P01");
    ASSERT_EQ(listener_.posted.size(), 2u);
    EXPECT_EQ(listener_.posted[0].kind, Kind::kWarning);
    EXPECT_EQ(listener_.posted[0].state, 4);
    EXPECT_EQ(listener_.posted[0].native_error, 2);
    EXPECT_EQ(listener_.posted[0].sql_state, "01004");
    EXPECT_EQ(listener_.posted[1].kind, Kind::kError);
    EXPECT_EQ(listener_.posted[1].state, 35);
    EXPECT_EQ(listener_.posted[1].native_error, 1);
    EXPECT_EQ(listener_.posted[1].sql_state, "22012");

    listener_.posted.clear();
    // With information every record is a warning; an unmapped one is the general warning with its own state.
    EXPECT_EQ(raised_sql_state(SQL_SUCCESS_WITH_INFO, nullptr), "none");
    ASSERT_EQ(listener_.posted.size(), 3u);
    EXPECT_EQ(listener_.posted[0].sql_state, "22012");
    EXPECT_EQ(listener_.posted[1].sql_state, "01004");
    EXPECT_EQ(listener_.posted[2].kind, Kind::kWarning);
    EXPECT_EQ(listener_.posted[2].state, Support::kDiagGeneralWarning);
    EXPECT_EQ(listener_.posted[2].sql_state, "42P01");

    // An ODBC 2 data source's SQLSTATE in the form that a client of ODBC 3 knows.
    const VersionedContext odbc2(false);
    Records({{"S1000", 0, u"general"}});
    EXPECT_EQ(raised_sql_state(SQL_ERROR, &odbc2), "HY000");
}

TEST_F(ResultTest, AnUnmappedStateIsAGeneralErrorLedByItsSqlState) {
    Records({{"IM001", 0, u"[unixODBC][Driver Manager]Driver does not support this function"}});
    const Raised raised = Check(SQL_ERROR);
    EXPECT_EQ(raised.state, 63);
    EXPECT_TRUE(raised.preformatted);
    EXPECT_EQ(raised.text, "IM001: [unixODBC][Driver Manager]Driver does not support this function");
}

TEST_F(ResultTest, AnInvalidHandleFailsWithoutReadingRecords) {
    Records({{"HY000", 0, u"never read"}});
    const Raised raised = Check(SQL_INVALID_HANDLE);
    EXPECT_EQ(raised.state, 63);
    EXPECT_EQ(raised.component, Support::kComponentBridge);
    EXPECT_FALSE(raised.preformatted);
    EXPECT_EQ(raised.text, kBvnInvalidHandle);
    EXPECT_EQ(FakeDiagnostics::calls, 0);
}

TEST_F(ResultTest, OtherCodesReadNothing) {
    Records({{"HY000", 0, u"never read"}});
    for (SQLRETURN code : {SQL_SUCCESS, SQL_NEED_DATA, SQL_NO_DATA, SQL_STILL_EXECUTING}) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(Check(code).has_error);
        EXPECT_EQ(last_->GetReturnCode(), code);
        EXPECT_EQ(last_->IsSuccess(), code == SQL_SUCCESS);
    }
    EXPECT_EQ(FakeDiagnostics::calls, 0);
    EXPECT_TRUE(listener_.posted.empty());
}

TEST_F(ResultTest, WarningsCollectTheirStatesAndCanKeepTruncationQuiet) {
    Records({{"01004", 0, u"truncated"}, {"01S02", 0, u"option value changed"}, {"XY000", 0, u"unmapped"}});
    EXPECT_FALSE(Check(SQL_SUCCESS_WITH_INFO, nullptr, false).has_error);
    ASSERT_EQ(listener_.posted.size(), 2u);
    EXPECT_EQ(listener_.posted[0].state, 9);
    EXPECT_EQ(listener_.posted[1].state, Support::kDiagGeneralWarning);
    EXPECT_EQ(listener_.posted[1].sql_state, "XY000");
    EXPECT_TRUE(last_->HasWarningState(4));
    EXPECT_TRUE(last_->HasWarningState(9));

    listener_.posted.clear();
    EXPECT_FALSE(Check(SQL_SUCCESS_WITH_INFO, nullptr, true).has_error);
    ASSERT_EQ(listener_.posted.size(), 3u);
    EXPECT_EQ(listener_.posted[0].state, 4);

    // Each check starts with no states.
    Records({});
    Check(SQL_SUCCESS_WITH_INFO);
    EXPECT_FALSE(last_->HasWarningState(4));
}

TEST_F(ResultTest, WithoutAListenerTheRecordsGoToTheLogger) {
    Support::Fakes::RecordingLogger logger;
    Records({{"01000", 0, u"%s%n warning"}, {"42000", 0, u"syntax"}, {"HY000", 0, u"last"}});
    const Raised raised = Check(SQL_ERROR, nullptr, true, &logger, false);
    EXPECT_EQ(raised.text, "last");
    ASSERT_EQ(logger.entries.size(), 2u);
    EXPECT_EQ(logger.entries[0].level, Support::kLogWarning);
    EXPECT_EQ(logger.entries[0].message, "%s%n warning");
    EXPECT_EQ(logger.entries[0].ns, "Tavrin::Brovane");
    EXPECT_EQ(logger.entries[0].cls, "Result");
    EXPECT_EQ(logger.entries[1].level, Support::kLogError);
    EXPECT_EQ(logger.entries[1].message, "syntax");

    // With information every mapped record is logged as a warning.
    logger.entries.clear();
    Check(SQL_SUCCESS_WITH_INFO, nullptr, true, &logger, false);
    ASSERT_EQ(logger.entries.size(), 3u);
    for (const auto& entry : logger.entries) {
        EXPECT_EQ(entry.level, Support::kLogWarning);
    }

    // With neither, warnings are dropped and the error is still raised.
    EXPECT_EQ(Check(SQL_ERROR, nullptr, true, nullptr, false).text, "last");
}

TEST_F(ResultTest, TheMessageNeverReadsPastItsBuffer) {
    // A driver that reports more text than it wrote, and one whose text is longer than the buffer.
    Records({{"HY000", 0, u"short", 2000}});
    EXPECT_EQ(Check(SQL_ERROR).text.size(), 1023u);
    Records({{"HY000", 0, std::u16string(3000, u'x')}});
    EXPECT_EQ(Check(SQL_ERROR).text, std::string(1023, 'x'));
    // A negative length reads no text at all.
    Records({{"HY000", 0, u"negative", -5}});
    EXPECT_EQ(Check(SQL_ERROR).text, "");
}

TEST_F(ResultTest, ADriverManagerThatNeverRunsOutOfRecordsIsCutOff) {
    Records({{"01000", 0, u"again"}});
    FakeDiagnostics::endless = true;
    ExpectUnknownError(Check(SQL_ERROR));
    EXPECT_EQ(listener_.posted.size(), 32767u);
}

}  // namespace
}  // namespace Tavrin::Brovane
