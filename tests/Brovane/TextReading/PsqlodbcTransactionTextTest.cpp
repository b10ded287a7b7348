#include <gtest/gtest.h>

#include <string>

#include "Brovane/TextReading/PsqlodbcTransactionText.h"

namespace Tavrin::Brovane {
namespace {

using Kind = PsqlodbcTransactionText::Kind;

struct Case {
    const char16_t* sql;
    Kind kind;
};

std::string Narrow(const char16_t* text) {
    std::string narrow;
    for (const char16_t* c = text; *c != u'\0'; ++c) {
        narrow.push_back(static_cast<char>(*c));
    }
    return narrow;
}

TEST(PsqlodbcTransactionTextTest, ReadsTheFirstWordAsTheDriverAndPostgresqlReadIt) {
    const Case cases[] = {
        // Opening a block.
        {u"BEGIN", Kind::kBegin},
        {u"begin work", Kind::kBegin},
        {u"  \t\nBegin Transaction Isolation Level Serializable", Kind::kBegin},
        {u"START TRANSACTION", Kind::kBegin},
        {u"start transaction read only", Kind::kBegin},
        // Ending one, AND CHAIN and two-phase commit included.
        {u"COMMIT", Kind::kEnd},
        {u"commit work", Kind::kEnd},
        {u"COMMIT AND CHAIN", Kind::kEnd},
        {u"END", Kind::kEnd},
        {u"end transaction", Kind::kEnd},
        {u"ROLLBACK", Kind::kEnd},
        {u"rollback work", Kind::kEnd},
        {u"ROLLBACK TRANSACTION", Kind::kEnd},
        {u"ROLLBACK AND NO CHAIN", Kind::kEnd},
        {u"ABORT", Kind::kEnd},
        {u"PREPARE TRANSACTION 'x'", Kind::kEnd},
        {u"prepare /* two-phase */ transaction 'x'", Kind::kEnd},
        {u"COMMIT PREPARED 'x'", Kind::kEnd},
        {u"ROLLBACK PREPARED 'x'", Kind::kEnd},
        // Savepoints.
        {u"SAVEPOINT s1", Kind::kSavepoint},
        {u"savepoint \"Odd Name\"", Kind::kSavepoint},
        {u"RELEASE SAVEPOINT s1", Kind::kSavepoint},
        {u"release s1", Kind::kSavepoint},
        {u"ROLLBACK TO SAVEPOINT s1", Kind::kSavepoint},
        {u"rollback to s1", Kind::kSavepoint},
        {u"ROLLBACK WORK TO SAVEPOINT s1", Kind::kSavepoint},
        {u"ROLLBACK TRANSACTION TO s1", Kind::kSavepoint},
        {u"ROLLBACK /* back */ TO -- there\n s1", Kind::kSavepoint},
        {u"ROLLBACK\tTO\ns1", Kind::kSavepoint},
        // A name that starts with TO is no TO.
        {u"ROLLBACK TOTAL", Kind::kEnd},
        // Utility commands the driver never puts in its BEGIN.
        {u"VACUUM", Kind::kUtility},
        {u"vacuum analyze t", Kind::kUtility},
        {u"REINDEX TABLE t", Kind::kUtility},
        {u"CLUSTER t USING i", Kind::kUtility},
        {u"CHECKPOINT", Kind::kUtility},
        // What comes before the first word: blanks and '(' as the driver skips them, comments as
        // PostgreSQL does (nested block comments too).
        {u"(BEGIN)", Kind::kBegin},
        {u"-- first\nSAVEPOINT s1", Kind::kSavepoint},
        {u"/* a */ /* b */ COMMIT", Kind::kEnd},
        {u"/* outer /* inner */ still outer */ ROLLBACK", Kind::kEnd},
        {u"--\r\n\f\vRELEASE s1", Kind::kSavepoint},
        // An unclosed comment hides everything.
        {u"/* BEGIN", Kind::kOther},
        {u"/* /* */ BEGIN", Kind::kOther},
        {u"-- BEGIN", Kind::kOther},
        // The driver compares a prefix: what starts with its word is read as that word.
        {u"BEGINX", Kind::kBegin},
        {u"ENDING", Kind::kEnd},
        // Every other statement.
        {u"", Kind::kOther},
        {u"   ", Kind::kOther},
        {u"SELECT 1", Kind::kOther},
        {u"INSERT INTO t VALUES (1)", Kind::kOther},
        {u"SET TRANSACTION ISOLATION LEVEL SERIALIZABLE", Kind::kOther},
        {u"SHOW transaction_isolation", Kind::kOther},
        {u"PREPARE p AS SELECT 1", Kind::kOther},
        {u"PREPARE transactionx AS SELECT 1", Kind::kOther},
        {u"LOCK TABLE t", Kind::kOther},
        {u"DO $$ BEGIN END $$", Kind::kOther},
        {u"SELECT 1; BEGIN", Kind::kOther},
        {u"/ BEGIN", Kind::kOther},
        {u"- BEGIN", Kind::kOther},
        {u"\"BEGIN\"", Kind::kOther},
        {u"'BEGIN'", Kind::kOther},
        {u"BEGI", Kind::kOther},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.sql));
        const PsqlodbcTransactionText text(c.sql);
        EXPECT_EQ(text.GetKind(), c.kind);
        EXPECT_EQ(text.RunsDirect(), c.kind != Kind::kOther);
        EXPECT_EQ(text.ControlsBlock(),
                  c.kind == Kind::kBegin || c.kind == Kind::kEnd || c.kind == Kind::kSavepoint);
    }
}

}  // namespace
}  // namespace Tavrin::Brovane
