/*
 * Checks how many bytes the kept name of an INSERT INTO takes and that a statement whose name is
 * too long is refused. One test pins the count over a table of statements. The other finds the
 * edge of the bound with that count, then goes through ReadPsqlodbcText to show that the full
 * reading applies it.
 */
#include "Brovane/TextReading/PsqlodbcInsertedTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Brovane/TextReading/PsqlodbcTextReading.h"
#include "Brovane/TextReading/TextReading.h"

namespace Tavrin::Brovane {
namespace {
namespace psqlodbc_inserted_table {

// Widens char by char, so it holds for ASCII only; other characters need a u"" literal.
std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The names psqlODBC keeps from an INSERT INTO for a later @@identity, and what identifierEscape writes
// for the longer of the table's and the schema's.
TEST(PsqlodbcInsertedTableTest, ReadsTheNamesAsTheDriverKeepsThem) {
    const struct {
        std::string sql;
        // 0 where no name is read; a catalog is left out, and it's gives 5 because its apostrophe
        // counts twice.
        std::uint64_t bytes;
    } cases[] = {
        {"INSERT INTO t VALUES (1)", 1},
        {"  insert  into  abc(x) VALUES (1)", 3},
        {"INSERT INTO s.tab VALUES (1)", 3},
        {"INSERT INTO c.sch.t VALUES (1)", 3},
        {"INSERT INTO catalog_name.s.t VALUES (1)", 1},
        {"INSERT INTO \"a\"\"b\" VALUES (1)", 4},
        {"INSERT INTO \"it's\".t VALUES (1)", 5},
        {"INSERT INTO \"a\\b\" VALUES (1)", 4},
        {"INSERT INTO s .longname VALUES (1)", 1},
        {"INSERT INTO \"open VALUES (1)", 0},
        {"INSERT INTO 1t VALUES (1)", 0},
        {"INSERTINTO t VALUES (1)", 0},
        {"-- a comment\nINSERT INTO t VALUES (1)", 0},
        {"SELECT 1", 0},
        {"UPDATE t SET x = 1", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(PsqlodbcInsertedNameBytes(Wide(c.sql)), c.bytes);
    }
    // Counted in UTF-8: 2 bytes and 3 bytes make 5.
    EXPECT_EQ(PsqlodbcInsertedNameBytes(u"INSERT INTO \u00e9\u4e2d VALUES (1)"), 5u);
}

// A name whose escape fills the driver's 128 bytes with its quotes and NUL is refused, one byte less passes.
TEST(PsqlodbcInsertedTableTest, RefusesANameTheDriverWritesPastItsBuffer) {
    // 121 letters and two apostrophes counted twice: 121 + 4 = 125.
    const std::string at_bound = std::string("INSERT INTO \"").append(121, 'a').append("''\" VALUES (1)");
    EXPECT_EQ(PsqlodbcInsertedNameBytes(Wide(at_bound)), kMaxInsertedTableNameBytes);
    EXPECT_FALSE(ReadPsqlodbcText(Wide(at_bound)).refusal.has_value());
    // Each comes to 126, one past the bound: 122 + 4, 126 plain letters, and a schema of 63
    // doubled apostrophes.
    for (const std::string& sql : {std::string("INSERT INTO \"").append(122, 'a').append("''\" VALUES (1)"),
                                  std::string("INSERT INTO ").append(126, 'a').append(" VALUES (1)"),
                                  std::string("INSERT INTO \"").append(63, '\'').append("\".t VALUES (1)")}) {
        SCOPED_TRACE(sql);
        const DriverTextReading reading = ReadPsqlodbcText(Wide(sql));
        // ASSERT, since the lines below dereference the refusal.
        ASSERT_TRUE(reading.refusal.has_value());
        EXPECT_STREQ(reading.refusal->key, kBvnInsertedTableNameTooLong);
        EXPECT_GT(reading.refusal->count, kMaxInsertedTableNameBytes);
        EXPECT_EQ(reading.refusal->bound, kMaxInsertedTableNameBytes);
    }
}

}  // namespace psqlodbc_inserted_table
}  // namespace
}  // namespace Tavrin::Brovane
