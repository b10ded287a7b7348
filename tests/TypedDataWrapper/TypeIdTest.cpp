/*
 * Checks the numbering of the type ids against a table written out by hand. The loop over that
 * table looks up the name of an id, builds a C data object or SQL metadata from the ODBC code and
 * expects to get the same id back, then compares the default C type. Further tests cover the codes
 * that share an id with another code, ids outside the table, and the fixed distance between the
 * SQL and C ids of intervals and GUIDs. A new or renumbered id has to be entered in the table as
 * well.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <string>

#include "TypedDataTestHelpers.h"
#include "TypedDataWrapper/SqlCData.h"
#include "TypedDataWrapper/SqlTypeMetadataFactory.h"
#include "TypedDataWrapper/TDWType.h"
#include "TypedDataWrapper/TypeConversionInfo.h"

namespace Tavrin::TypedDataWrapper {
namespace {

using Testing::ExpectError;
using Testing::Utf8;

// Neither 0 nor -1 could mark a missing entry, since 0 is the id of SQL_C_CHAR and -1 is the code
// of SQL_LONGVARCHAR.
constexpr int kNone = INT_MIN;

// Every type id, written out independently of the sources: its name, the ODBC code that maps to
// it (kNone when no code does), and its default C type (kNone for ids without one).
struct TypeIdRow {
    TDWType id;
    const char* name;
    // Not unique: C and SQL ids can share a code, as 0 and 38 share 1, and the signed and unsigned
    // ids of one integer type do too, as 50 and 51 share -6.
    int code;
    // Holds a type id from the C range of this table and not an ODBC code, so 16 means
    // SQL_C_FLOAT.
    int default_c_type;
};

// Ids 0 to 36 are the C types, 37 is the unknown type, 38 to 77 are the SQL types and 78 stands
// for no type. The range checks in the tests rely on these borders.
constexpr TypeIdRow kTypeIds[] = {
    {0, "SQL_C_CHAR", 1, kNone},
    {1, "SQL_C_BIT", -7, kNone},
    {2, "SQL_C_WCHAR", -8, kNone},
    {3, "SQL_C_BINARY", -2, kNone},
    {4, "SQL_C_NUMERIC", 2, kNone},
    {5, "SQL_C_STINYINT", -26, kNone},
    {6, "SQL_C_UTINYINT", -28, kNone},
    {7, "SQL_C_TINYINT", kNone, kNone},
    {8, "SQL_C_SBIGINT", -25, kNone},
    {9, "SQL_C_UBIGINT", -27, kNone},
    {10, "SQL_C_SSHORT", -15, kNone},
    {11, "SQL_C_USHORT", -17, kNone},
    {12, "SQL_C_SHORT", kNone, kNone},
    {13, "SQL_C_SLONG", -16, kNone},
    {14, "SQL_C_ULONG", -18, kNone},
    {15, "SQL_C_LONG", kNone, kNone},
    {16, "SQL_C_FLOAT", 7, kNone},
    {17, "SQL_C_DOUBLE", 8, kNone},
    {18, "SQL_C_TYPE_DATE", 91, kNone},
    {19, "SQL_C_TYPE_TIME", 92, kNone},
    {20, "SQL_C_TYPE_TIMESTAMP", 93, kNone},
    {21, "SQL_C_INTERVAL_DAY", 103, kNone},
    {22, "SQL_C_INTERVAL_DAY_TO_HOUR", 108, kNone},
    {23, "SQL_C_INTERVAL_DAY_TO_MINUTE", 109, kNone},
    {24, "SQL_C_INTERVAL_DAY_TO_SECOND", 110, kNone},
    {25, "SQL_C_INTERVAL_HOUR", 104, kNone},
    {26, "SQL_C_INTERVAL_HOUR_TO_MINUTE", 111, kNone},
    {27, "SQL_C_INTERVAL_HOUR_TO_SECOND", 112, kNone},
    {28, "SQL_C_INTERVAL_MINUTE", 105, kNone},
    {29, "SQL_C_INTERVAL_MINUTE_TO_SECOND", 113, kNone},
    {30, "SQL_C_INTERVAL_MONTH", 102, kNone},
    {31, "SQL_C_INTERVAL_SECOND", 106, kNone},
    {32, "SQL_C_INTERVAL_YEAR", 101, kNone},
    {33, "SQL_C_INTERVAL_YEAR_TO_MONTH", 107, kNone},
    {34, "SQL_C_GUID", -11, kNone},
    {35, "SQL_C_DEFAULT", 99, kNone},
    {36, "SQL_C_XML", kNone, kNone},
    {37, "UNKNOWN", kNone, kNone},
    {38, "SQL_CHAR", 1, 0},
    {39, "SQL_VARCHAR", 12, 0},
    {40, "SQL_LONGVARCHAR", -1, 0},
    {41, "SQL_WCHAR", -8, 2},
    {42, "SQL_WVARCHAR", -9, 2},
    {43, "SQL_WLONGVARCHAR", -10, 2},
    {44, "SQL_BIT", -7, 1},
    {45, "SQL_BINARY", -2, 3},
    {46, "SQL_VARBINARY", -3, 3},
    {47, "SQL_LONGVARBINARY", -4, 3},
    {48, "SQL_NUMERIC", 2, 0},
    {49, "SQL_DECIMAL", 3, 0},
    {50, "SQL_TINYINT", -6, 5},
    {51, "SQL_TINYINT", -6, 6},
    {52, "SQL_SMALLINT", 5, 10},
    {53, "SQL_SMALLINT", 5, 11},
    {54, "SQL_INTEGER", 4, 13},
    {55, "SQL_INTEGER", 4, 14},
    {56, "SQL_BIGINT", -5, 8},
    {57, "SQL_BIGINT", -5, 9},
    {58, "SQL_REAL", 7, 16},
    {59, "SQL_FLOAT", 6, 17},
    {60, "SQL_DOUBLE", 8, 17},
    {61, "SQL_TYPE_DATE", 91, 18},
    {62, "SQL_TYPE_TIME", 92, 19},
    {63, "SQL_TYPE_TIMESTAMP", 93, 20},
    {64, "SQL_INTERVAL_DAY", 103, 21},
    {65, "SQL_INTERVAL_DAY_TO_HOUR", 108, 22},
    {66, "SQL_INTERVAL_DAY_TO_MINUTE", 109, 23},
    {67, "SQL_INTERVAL_DAY_TO_SECOND", 110, 24},
    {68, "SQL_INTERVAL_HOUR", 104, 25},
    {69, "SQL_INTERVAL_HOUR_TO_MINUTE", 111, 26},
    {70, "SQL_INTERVAL_HOUR_TO_SECOND", 112, 27},
    {71, "SQL_INTERVAL_MINUTE", 105, 28},
    {72, "SQL_INTERVAL_MINUTE_TO_SECOND", 113, 29},
    {73, "SQL_INTERVAL_MONTH", 102, 30},
    {74, "SQL_INTERVAL_SECOND", 106, 31},
    {75, "SQL_INTERVAL_YEAR", 101, 32},
    {76, "SQL_INTERVAL_YEAR_TO_MONTH", 107, 33},
    {77, "SQL_GUID", -11, 34},
    {78, "SQL_NOTYPE", 0, kNone},
};
// Ids run from 0 to 78 without a gap, which makes 79 rows; a forgotten row stops the build.
static_assert(std::size(kTypeIds) == 79);

// These are the second ids of the integer pairs. The code alone cannot tell 54 from 55, as both
// use 4, so the caller passes this answer to the factory as its unsigned flag.
bool IsUnsignedIntegerId(TDWType id) { return id == 51 || id == 53 || id == 55 || id == 57; }

// An id without a default must raise an exception that names the argument and the class, and must
// not hand back some fallback id.
void ExpectNoDefaultCType(TDWType id) {
    ExpectError<Support::InvalidArgumentException>([id] { (void)TypeConversionInfo::GetDefaultCType(id); },
                                                   "InvalidArgumentParam",
                                                   {"in_srcTDWType", "TypedDataWrapper\\TypeConversionInfo"});
}

TEST(TypeIds, EveryIdHasItsNameCodeAndDefaultCType) {
    for (const auto& row : kTypeIds) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(Utf8(TypeConversionInfo::GetTypeName(row.id)), row.name);
        EXPECT_EQ(IsCTypeId(row.id), row.id <= 36);
        EXPECT_EQ(IsSqlTypeId(row.id), row.id >= 38 && row.id <= 77);

        // The kNone check has to come before the cast: the low 16 bits of INT_MIN are zero, so the
        // marker would narrow to 0, which is the real code of SQL_NOTYPE.
        if (row.code != kNone && row.id <= 36) {
            SqlCData data(static_cast<std::int16_t>(row.code));
            EXPECT_EQ(data.GetTDWType(), row.id);
            EXPECT_EQ(data.GetMetadata().GetCType(), row.code);
        }
        // Starts at 38 with no upper bound, so SQL_NOTYPE with code 0 also goes through the
        // factory and must come back as id 78.
        if (row.code != kNone && row.id >= 38) {
            const auto metadata = SqlTypeMetadataFactory::GetInstance().CreateNewSqlType(
                static_cast<std::int16_t>(row.code), IsUnsignedIntegerId(row.id), false);
            EXPECT_EQ(metadata->GetTDWType(), row.id);
            EXPECT_EQ(metadata->GetSqlType(), row.code);
        }

        if (row.default_c_type == kNone) {
            ExpectNoDefaultCType(row.id);
        } else {
            EXPECT_EQ(TypeConversionInfo::GetDefaultCType(row.id), row.default_c_type);
        }
    }
}

TEST(TypeIds, OdbcTwoCodesShareTheIdsOfTheirOdbcThreeForms) {
    struct Alias {
        std::int16_t code;
        TDWType id;
    };
    // The plain integer codes do not all pick the same signedness: -6 becomes the unsigned id 6,
    // whereas 5 and 4 become the signed ids 10 and 13.
    constexpr Alias kCAliases[] = {{-6, 6}, {5, 10}, {4, 13}, {9, 18}, {10, 19}, {11, 20}};
    for (const auto& alias : kCAliases) {
        SCOPED_TRACE(alias.code);
        SqlCData data(alias.code);
        EXPECT_EQ(data.GetTDWType(), alias.id);
        EXPECT_EQ(data.GetMetadata().GetCType(), alias.code);  // the code itself is kept
    }
    // The same three codes as in the C list, 9 to 11, lead to the SQL ids here, so the id depends
    // on which side interprets the code.
    constexpr Alias kSqlAliases[] = {{9, 61}, {10, 62}, {11, 63}};
    for (const auto& alias : kSqlAliases) {
        SCOPED_TRACE(alias.code);
        EXPECT_EQ(
            SqlTypeMetadataFactory::GetInstance().CreateNewSqlType(alias.code, false, false)->GetTDWType(),
            alias.id);
    }
}

TEST(TypeIds, IdsOutsideTheTableAreUnknownAndHaveNoDefault) {
    // -1 and 79 lie directly beside the table, and the two extremes would expose a lookup that
    // does arithmetic on the id before checking its range.
    for (const TDWType id : {-1, 79, 100, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(Utf8(TypeConversionInfo::GetTypeName(id)), "UNKNOWN");
        EXPECT_FALSE(IsTableTypeId(id));
        ExpectNoDefaultCType(id);
    }
    EXPECT_TRUE(IsTableTypeId(0));
    EXPECT_TRUE(IsTableTypeId(77));
    // 78 has a name of its own but does not count as a table type, so having a name is no proof
    // that IsTableTypeId accepts the id.
    EXPECT_FALSE(IsTableTypeId(78));
}

TEST(TypeIds, IntervalAndGuidIdsLineUpOnBothSides) {
    // The SQL id s and the C id s - 43 name the same interval or GUID type.
    for (TDWType sql_id = kTdwSqlIntervalDay; sql_id <= kTdwSqlGuid; ++sql_id) {
        SCOPED_TRACE(sql_id);
        const std::string sql_name = Utf8(TypeConversionInfo::GetTypeName(sql_id));
        const std::string c_name = Utf8(TypeConversionInfo::GetTypeName(sql_id - 43));
        // Dropping the four characters of "SQL_" leaves the shared part of the name. For id 64,
        // SQL_INTERVAL_DAY becomes SQL_C_INTERVAL_DAY, the name of id 21.
        EXPECT_EQ("SQL_C_" + sql_name.substr(4), c_name);
        // The default C type follows the same distance, so moving one of the two id blocks alone
        // breaks this check: 77 - 43 = 34 for the GUID.
        EXPECT_EQ(TypeConversionInfo::GetDefaultCType(sql_id), sql_id - 43);
    }
}

}  // namespace
}  // namespace Tavrin::TypedDataWrapper
