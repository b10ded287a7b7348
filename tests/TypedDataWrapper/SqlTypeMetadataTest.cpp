/*
 * Exercises the operations that alter SqlTypeMetadata after its creation: switching the sign,
 * changing the SQL type, setting precision, length and scale, validating, and computing sizes from
 * a length. Objects come from the process-wide SqlTypeMetadataFactory through two small helpers,
 * so an installed driver factory would affect them too. Refused operations are mostly checked by
 * copying the metadata first and comparing it field by field afterwards. The last test installs a
 * driver's factory to check its hooks and then removes it, so that the built-in rules apply again.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "TypedDataTestHelpers.h"
#include "TypedDataWrapper/SqlTypeMetadata.h"
#include "TypedDataWrapper/SqlTypeMetadataFactory.h"

namespace Tavrin::TypedDataWrapper {
namespace {

using Testing::ExpectError;
using Testing::Utf8;

// Uses whichever factory is installed at the moment of the call and never asks for an attached
// buffer. The sign matters for integer codes alone.
std::unique_ptr<SqlTypeMetadata> Make(std::int16_t code, bool is_unsigned = false) {
    return SqlTypeMetadataFactory::GetInstance().CreateNewSqlType(code, is_unsigned, false);
}

// Changes m in place; a refused code surfaces as the factory's exception.
void Change(std::int16_t code, SqlTypeMetadata& m) {
    SqlTypeMetadataFactory::GetInstance().ChangeSqlType(code, m);
}

// Every field, for comparing a metadata before and after an operation.
void ExpectSame(const SqlTypeMetadata& a, const SqlTypeMetadata& b) {
    EXPECT_EQ(a.GetTDWType(), b.GetTDWType());
    EXPECT_EQ(a.GetRadix(), b.GetRadix());
    EXPECT_EQ(a.GetOctetLength(), b.GetOctetLength());
    EXPECT_EQ(a.GetEncoding(), b.GetEncoding());
    EXPECT_EQ(a.GetClassFlags(), b.GetClassFlags());
    // The overloads without an argument, as opposed to those that compute a size from a given
    // length.
    EXPECT_EQ(a.GetColumnSize(), b.GetColumnSize());
    EXPECT_EQ(a.GetDisplaySize(), b.GetDisplaySize());
    EXPECT_EQ(a.GetSqlType(), b.GetSqlType());
    EXPECT_EQ(a.GetVerboseType(), b.GetVerboseType());
    EXPECT_EQ(a.GetIntervalCode(), b.GetIntervalCode());
    EXPECT_EQ(a.GetLengthOrIntervalPrecision(), b.GetLengthOrIntervalPrecision());
    EXPECT_EQ(a.GetScale(), b.GetScale());
    EXPECT_EQ(a.GetPrecision(), b.GetPrecision());
    EXPECT_EQ(Utf8(a.GetCreateParams()), Utf8(b.GetCreateParams()));
    EXPECT_EQ(Utf8(a.GetLiteralPrefix()), Utf8(b.GetLiteralPrefix()));
    EXPECT_EQ(Utf8(a.GetLiteralSuffix()), Utf8(b.GetLiteralSuffix()));
    EXPECT_EQ(Utf8(a.GetLocalTypeName()), Utf8(b.GetLocalTypeName()));
    EXPECT_EQ(Utf8(a.GetTypeName()), Utf8(b.GetTypeName()));
    EXPECT_EQ(a.IsAttachedBuffer(), b.IsAttachedBuffer());
    EXPECT_EQ(a.IsUnsigned(), b.IsUnsigned());
    EXPECT_EQ(a.IsWideStorage(), b.IsWideStorage());
}

TEST(SqlTypeMetadataSign, SwitchMovesIntegerTypesBetweenTheirSignedAndUnsignedForms) {
    struct Case {
        std::int16_t code;
        // The unsigned id is not listed because it is the signed one plus 1, as 54 and 55 for
        // INTEGER.
        TDWType signed_id;
        // The sign takes one position, so TINYINT goes from 4 to 3 when unsigned. BIGINT stays at
        // 20, since its unsigned form has one digit more in place of the sign.
        std::uint32_t signed_display;
        std::uint32_t unsigned_display;
        const char* signed_name;
        const char* unsigned_name;
    };
    constexpr Case kCases[] = {
        {-6, 50, 4, 3, "STINYINT", "UTINYINT"},
        {5, 52, 6, 5, "SSMALLINT", "USMALLINT"},
        {4, 54, 11, 10, "SINTEGER", "UINTEGER"},
        {-5, 56, 20, 20, "SBIGINT", "UBIGINT"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.code);
        auto m = Make(c.code, false);
        m->SetUnsigned(true);
        EXPECT_TRUE(m->IsUnsigned());
        EXPECT_EQ(m->GetTDWType(), c.signed_id + 1);
        EXPECT_EQ(m->GetDisplaySize(), c.unsigned_display);
        EXPECT_EQ(Utf8(m->GetLocalTypeName()), c.unsigned_name);
        // Switching the same object back shows that the signed id, size and name are set again and
        // not left in their unsigned form.
        m->SetUnsigned(false);
        EXPECT_FALSE(m->IsUnsigned());
        EXPECT_EQ(m->GetTDWType(), c.signed_id);
        EXPECT_EQ(m->GetDisplaySize(), c.signed_display);
        EXPECT_EQ(Utf8(m->GetLocalTypeName()), c.signed_name);
    }
}

// The length stays at 19 in both directions, which agrees with the default rows: both BIGINT forms
// have length 19 although the unsigned precision is 20.
TEST(SqlTypeMetadataSign, BigIntSwitchAlsoMovesColumnSizeAndPrecisionButNotLength) {
    auto m = Make(-5, true);
    m->SetUnsigned(false);
    EXPECT_EQ(m->GetTDWType(), 56);
    EXPECT_EQ(m->GetColumnSize(), 19u);
    EXPECT_EQ(m->GetPrecision(), 19);
    EXPECT_EQ(m->GetDisplaySize(), 20u);
    EXPECT_EQ(m->GetLengthOrIntervalPrecision(), 19u);
    m->SetUnsigned(true);
    EXPECT_EQ(m->GetColumnSize(), 20u);
    EXPECT_EQ(m->GetPrecision(), 20);
    EXPECT_EQ(m->GetLengthOrIntervalPrecision(), 19u);
}

TEST(SqlTypeMetadataSign, OtherTypesOnlyChangeTheFlag) {
    // The list mixes types that start signed, such as NUMERIC and REAL, with types that start
    // unsigned, such as VARCHAR, so the flag is flipped both ways.
    for (const std::int16_t code : {2, 7, 12, -11, 93}) {
        SCOPED_TRACE(code);
        auto m = Make(code);
        SqlTypeMetadata before(*m);
        m->SetUnsigned(!before.IsUnsigned());
        EXPECT_EQ(m->IsUnsigned(), !before.IsUnsigned());
        // The flag has to be put back first, because ExpectSame compares it along with the other
        // fields.
        m->SetUnsigned(before.IsUnsigned());
        ExpectSame(*m, before);
    }
}

TEST(SqlTypeMetadataChange, KeepsLengthPrecisionAndScaleWhereTheNewTypeTakesThem) {
    // Bits naming the values that survive a change; a value without its bit must fall back to the
    // default of the new type.
    enum Keeps { kNothing = 0, kLength = 1, kPrecision = 2, kScale = 4 };
    struct Case {
        std::int16_t code;
        int keeps;
    };
    // Wide text, LONGVARCHAR, BIT and the integers keep all three values. CHAR, VARCHAR, binary,
    // approximate, interval and GUID types keep the scale, datetime types keep the length, and
    // exact numerics keep nothing.
    constexpr Case kCases[] = {
        {-1, kLength | kPrecision | kScale},
        {-8, kLength | kPrecision | kScale},
        {-9, kLength | kPrecision | kScale},
        {-10, kLength | kPrecision | kScale},
        {-7, kLength | kPrecision | kScale},
        {-6, kLength | kPrecision | kScale},
        {-5, kLength | kPrecision | kScale},
        {4, kLength | kPrecision | kScale},
        {5, kLength | kPrecision | kScale},
        {1, kScale},
        {12, kScale},
        {-2, kScale},
        {-3, kScale},
        {-4, kScale},
        {7, kScale},
        {6, kScale},
        {8, kScale},
        {101, kScale},
        {102, kScale},
        {103, kScale},
        {104, kScale},
        {105, kScale},
        {106, kScale},
        {107, kScale},
        {108, kScale},
        {109, kScale},
        {110, kScale},
        {111, kScale},
        {112, kScale},
        {113, kScale},
        {-11, kScale},
        {9, kLength},
        {10, kLength},
        {11, kLength},
        {91, kLength},
        {92, kLength},
        {93, kLength},
        {2, kNothing},
        {3, kNothing},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.code);
        // A VARCHAR carries no rules on length, precision or scale, so any values can be set.
        auto m = Make(12);
        // Three different values, so that a field copied into the wrong place would be noticed.
        m->SetLengthOrIntervalPrecision(5);
        m->SetPrecision(4);
        m->SetScale(3);
        const auto defaults = Make(c.code, true);  // a VARCHAR is unsigned, and keeps its flag
        Change(c.code, *m);
        EXPECT_EQ(m->GetSqlType(), c.code);
        // Because the flag is kept, a change to TINYINT must give 51, the unsigned id, and not 50.
        EXPECT_EQ(m->GetTDWType(), defaults->GetTDWType());
        // Traced for two codes: 91 keeps length 5 but returns to precision 0 and scale 0, while
        // 101 returns to length 2 and precision 0 but keeps scale 3.
        EXPECT_EQ(m->GetLengthOrIntervalPrecision(),
                  (c.keeps & kLength) ? 5u : defaults->GetLengthOrIntervalPrecision());
        EXPECT_EQ(m->GetPrecision(), (c.keeps & kPrecision) ? 4 : defaults->GetPrecision());
        // 0 is the default scale of every type, so it needs no lookup in defaults.
        EXPECT_EQ(m->GetScale(), (c.keeps & kScale) ? 3 : 0);
        EXPECT_EQ(Utf8(m->GetTypeName()), Utf8(defaults->GetTypeName()));
    }
}

TEST(SqlTypeMetadataChange, VarCharAndWideVarChar) {
    auto varchar = Make(12);
    // 200 survives the change to WVARCHAR but not the one back, so a round trip between the two
    // types loses the length.
    varchar->SetLengthOrIntervalPrecision(200);
    Change(-9, *varchar);
    EXPECT_EQ(varchar->GetLengthOrIntervalPrecision(), 200u);
    EXPECT_TRUE(varchar->IsWideStorage());

    // CHAR and VARCHAR take their default length 1 on a change.
    Change(12, *varchar);
    EXPECT_EQ(varchar->GetLengthOrIntervalPrecision(), 1u);
    EXPECT_FALSE(varchar->IsWideStorage());
}

TEST(SqlTypeMetadataChange, SignIsKeptExceptFromNoTypeToTinyInt) {
    auto none = Make(0);
    ASSERT_TRUE(none->IsUnsigned());
    auto signed_none = Make(0);
    // The flag is set to the opposite of the expected result, here and for SMALLINT below, so
    // simply keeping it would fail the test.
    signed_none->SetUnsigned(false);
    Change(-6, *signed_none);
    EXPECT_EQ(signed_none->GetTDWType(), 51);  // a no-type metadata becomes an unsigned TINYINT

    Change(5, *none);
    EXPECT_EQ(none->GetTDWType(), 52);  // and a signed SMALLINT, whatever its flag was
    EXPECT_FALSE(none->IsUnsigned());

    auto integer = Make(4, true);
    // Between real types the sign carries over: unsigned INTEGER gives unsigned BIGINT, 57, and
    // signed INTEGER gives signed TINYINT, 50.
    Change(-5, *integer);
    EXPECT_EQ(integer->GetTDWType(), 57);
    auto signed_integer = Make(4, false);
    Change(-6, *signed_integer);
    EXPECT_EQ(signed_integer->GetTDWType(), 50);
}

TEST(SqlTypeMetadataChange, AttachedBufferFlagIsTheMetadatasOwn) {
    auto m = SqlTypeMetadataFactory::GetInstance().CreateNewSqlType(12, false, true);
    // A change takes no attached argument, so the answer has to come from the flag the metadata
    // was created with. It survives the move from character to binary.
    Change(-4, *m);
    EXPECT_TRUE(m->IsAttachedBuffer());
    Change(4, *m);
    EXPECT_FALSE(m->IsAttachedBuffer());  // not a character or binary type
}

TEST(SqlTypeMetadataChange, RefusedCodeLeavesTheMetadataExactlyAsItWas) {
    for (const std::int16_t from : {12, 0, -5, 110, 93}) {
        // 0 is refused as a target here, although CreateNewSqlType accepts it.
        for (const std::int16_t to : {0, 99, 13, -12, 114, -80}) {
            SCOPED_TRACE(testing::Message() << from << " -> " << to);
            auto m = Make(from, true);
            // Scale 2 and column size 77 are not defaults of the listed types, so a change that
            // resets fields before it rejects the code is caught.
            m->SetScale(2);
            m->SetColumnSize(77);
            const SqlTypeMetadata before(*m);
            ExpectError<Support::SupportException>([&] { Change(to, *m); }, "SQLTypeNotSupported",
                                                   {"UNKNOWN", std::to_string(to)});
            ExpectSame(*m, before);
        }
    }
}

TEST(SqlTypeMetadataPrecision, RulesPerType) {
    struct Case {
        std::int16_t code;
        std::int16_t precision;
        const char* error;  // null when accepted
        // Expected octet length after an accepted call. It is left empty for refused rows, where
        // the metadata must be unchanged instead.
        std::optional<std::int32_t> octet_length;
    };
    // For NUMERIC and DECIMAL the octet length is the precision plus 2: 40 gives 42 and 0 gives 2.
    // The largest 16-bit precision, 32767, gives 32769, which needs the wider octet length type.
    // Other types keep their octet length.
    const Case kCases[] = {
        {103, 9, nullptr, 34},
        {103, 0, nullptr, 34},
        {103, 10, "MaxPrecisionExceeded", {}},
        {110, -1, "PrecLessThanZero", {}},
        {93, 10, "MaxPrecisionExceeded", {}},
        {93, 9, nullptr, 16},
        {11, -1, "PrecLessThanZero", {}},
        {92, 10, "MaxPrecisionExceeded", {}},
        {10, 0, nullptr, 6},
        {2, 40, nullptr, 42},
        {3, 0, nullptr, 2},
        {2, -1, "PrecLessThanZero", {}},
        {2, std::numeric_limits<std::int16_t>::max(), nullptr, 32769},
        {91, 10, nullptr, 6},  // a date takes any precision
        {12, -5, nullptr, 0},
        {4, 100, nullptr, 4},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.code << " precision " << c.precision);
        auto m = Make(c.code);
        // Copied before the call, so the refused branches can show that the check comes before any
        // field is written.
        const SqlTypeMetadata before(*m);
        if (c.error == nullptr) {
            m->SetPrecision(c.precision);
            EXPECT_EQ(m->GetPrecision(), c.precision);
            EXPECT_EQ(m->GetOctetLength(), *c.octet_length);
        } else if (std::string(c.error) == "MaxPrecisionExceeded") {
            // The error carries the refused value and the limit, for example "10" and "9".
            ExpectError<Support::BadPrecisionException>([&] { m->SetPrecision(c.precision); }, c.error,
                                                        {std::to_string(c.precision), "9"});
            ExpectSame(*m, before);
        } else {
            ExpectError<Support::BadPrecisionException>([&] { m->SetPrecision(c.precision); }, c.error);
            ExpectSame(*m, before);
        }
    }
}

// The precision, leading-precision and scale rules of every SQL type code.
enum class PrecisionRule {
    kAny,      // stored without a test
    kSeconds,  // 0..9 (time, timestamp, intervals)
    kExact,    // at least 0, and the octet length follows it
};

// Says which tests each setter applies to a code. EveryTypeFollowsItsRules turns a row into the
// values that must be accepted or refused.
struct RuleRow {
    std::int16_t code;
    PrecisionRule precision;
    bool leading_precision_limited;  // the length is an interval leading precision, 0..9
};

// Both numberings of a type have the same rules: 10 and 92 for time, 11 and 93 for timestamp, 9
// and 91 for date. Dates take any precision, unlike the other datetime types.
constexpr RuleRow kRules[] = {
    {1, PrecisionRule::kAny, false},      {12, PrecisionRule::kAny, false},
    {-1, PrecisionRule::kAny, false},     {-8, PrecisionRule::kAny, false},
    {-9, PrecisionRule::kAny, false},     {-10, PrecisionRule::kAny, false},
    {-7, PrecisionRule::kAny, false},     {-2, PrecisionRule::kAny, false},
    {-3, PrecisionRule::kAny, false},     {-4, PrecisionRule::kAny, false},
    {2, PrecisionRule::kExact, false},    {3, PrecisionRule::kExact, false},
    {-6, PrecisionRule::kAny, false},     {5, PrecisionRule::kAny, false},
    {4, PrecisionRule::kAny, false},      {-5, PrecisionRule::kAny, false},
    {7, PrecisionRule::kAny, false},      {6, PrecisionRule::kAny, false},
    {8, PrecisionRule::kAny, false},      {9, PrecisionRule::kAny, false},
    {91, PrecisionRule::kAny, false},     {10, PrecisionRule::kSeconds, false},
    {92, PrecisionRule::kSeconds, false}, {11, PrecisionRule::kSeconds, false},
    {93, PrecisionRule::kSeconds, false}, {101, PrecisionRule::kSeconds, true},
    {102, PrecisionRule::kSeconds, true}, {103, PrecisionRule::kSeconds, true},
    {104, PrecisionRule::kSeconds, true}, {105, PrecisionRule::kSeconds, true},
    {106, PrecisionRule::kSeconds, true}, {107, PrecisionRule::kSeconds, true},
    {108, PrecisionRule::kSeconds, true}, {109, PrecisionRule::kSeconds, true},
    {110, PrecisionRule::kSeconds, true}, {111, PrecisionRule::kSeconds, true},
    {112, PrecisionRule::kSeconds, true}, {113, PrecisionRule::kSeconds, true},
    {-11, PrecisionRule::kAny, false},    {0, PrecisionRule::kAny, false},
};

TEST(SqlTypeMetadataPrecision, EveryTypeFollowsItsRules) {
    for (const auto& row : kRules) {
        // The values lie on both sides of the limits 0 and 9, and 40 shows that exact numerics are
        // not held to their default precision of 38.
        for (const std::int16_t p :
             {std::int16_t{-1}, std::int16_t{0}, std::int16_t{9}, std::int16_t{10}, std::int16_t{40}}) {
            SCOPED_TRACE(testing::Message() << "code " << row.code << " precision " << p);
            auto m = Make(row.code);
            const SqlTypeMetadata before(*m);
            // -1 is refused under kSeconds and kExact, 10 and 40 under kSeconds alone, and kAny
            // accepts all five.
            const bool refused = (row.precision == PrecisionRule::kSeconds && (p < 0 || p > 9)) ||
                                 (row.precision == PrecisionRule::kExact && p < 0);
            if (!refused) {
                m->SetPrecision(p);
                EXPECT_EQ(m->GetPrecision(), p);
                // Under kExact a precision of 9 gives 11 octets; for the other rules the octet
                // length must not move.
                EXPECT_EQ(m->GetOctetLength(),
                          row.precision == PrecisionRule::kExact ? p + 2 : before.GetOctetLength());
            } else {
                EXPECT_THROW(m->SetPrecision(p), Support::BadPrecisionException);
                ExpectSame(*m, before);
            }
        }
        for (const std::uint32_t n : {0u, 9u, 10u, 1000u}) {
            SCOPED_TRACE(testing::Message() << "code " << row.code << " length " << n);
            auto m = Make(row.code);
            if (row.leading_precision_limited && n > 9) {
                EXPECT_THROW(m->SetLengthOrIntervalPrecision(n), Support::BadPrecisionException);
                // 2 is the default leading precision of every interval type, so a refused value
                // has left it alone.
                EXPECT_EQ(m->GetLengthOrIntervalPrecision(), 2u);
            } else {
                m->SetLengthOrIntervalPrecision(n);
                EXPECT_EQ(m->GetLengthOrIntervalPrecision(), n);
            }
        }
        {
            // Scale is stored as given; only Validate of an exact numeric type refuses a negative one.
            SCOPED_TRACE(testing::Message() << "code " << row.code << " scale -1");
            // A new object, so the precision is still its default and Validate can fail on the
            // scale alone.
            auto m = Make(row.code);
            m->SetScale(-1);
            EXPECT_EQ(m->GetScale(), -1);
            if (row.precision == PrecisionRule::kExact) {
                EXPECT_THROW(m->Validate(), Support::BadScaleException);
            } else {
                EXPECT_NO_THROW(m->Validate());
            }
        }
    }
}

TEST(SqlTypeMetadataPrecision, IntervalLeadingPrecisionIsAtMostNine) {
    auto interval = Make(104);
    interval->SetLengthOrIntervalPrecision(9);
    EXPECT_EQ(interval->GetLengthOrIntervalPrecision(), 9u);
    ExpectError<Support::BadPrecisionException>([&] { interval->SetLengthOrIntervalPrecision(10); },
                                                "MaxPrecisionExceeded", {"10", "9"});
    // The largest 32-bit value must be compared and reported as unsigned; read as signed it would
    // be -1 and pass a test for more than 9.
    ExpectError<Support::BadPrecisionException>(
        [&] { interval->SetLengthOrIntervalPrecision(std::numeric_limits<std::uint32_t>::max()); },
        "MaxPrecisionExceeded", {"4294967295", "9"});
    // Still 9 after two refused calls: the limit is tested before the value is stored.
    EXPECT_EQ(interval->GetLengthOrIntervalPrecision(), 9u);

    auto text = Make(12);
    text->SetLengthOrIntervalPrecision(100000);
    EXPECT_EQ(text->GetLengthOrIntervalPrecision(), 100000u);
}

TEST(SqlTypeMetadataPrecision, ValidateChecksExactNumericPrecisionThenScale) {
    auto numeric = Make(2);
    // The defaults of NUMERIC, precision 38 and scale 0, pass.
    numeric->Validate();
    numeric->SetScale(-1);
    ExpectError<Support::BadScaleException>([&] { numeric->Validate(); }, "ScaleLessThanZero");

    // A negative precision can only be stored while the metadata is of another type.
    auto m = Make(12);
    m->SetPrecision(-1);
    m->SetScale(-1);
    // Passes with both values negative, because the metadata is still a VARCHAR and the exact
    // numeric rules do not apply.
    m->Validate();
    SqlTypeMetadata exact(*m);
    // The SQL code stays 12 and just the class flags change, which shows that Validate goes by the
    // flags and not by the code.
    exact.SetClassFlags(numeric->GetClassFlags());
    // Precision and scale are both -1 here, so the precision error proves which of the two is
    // tested first.
    ExpectError<Support::BadPrecisionException>([&] { exact.Validate(); }, "PrecLessThanZero");
}

TEST(SqlTypeMetadataSizes, ColumnAndDisplaySizePerType) {
    struct Case {
        std::int16_t code;
        // Passed to the size getters. It decides the result for character and binary types and is
        // ignored by the others: DECIMAL with L 100 and p 38 still gives 38.
        std::uint32_t length_argument;  // L
        // Stored as the length before the sizes are asked for; for intervals it is the number of
        // digits in the leading field.
        std::uint32_t leading;          // n
        // For types with seconds, the number of fractional digits; a value above 0 adds a decimal
        // point as well.
        std::int16_t precision;         // p
        std::uint32_t column_size;
        std::uint32_t display_size;
    };
    // One row or more for every SQL type code; types without a rule give their stored sizes.
    constexpr Case kCases[] = {
        {1, 50, 1, 1, 50, 50},     {-1, 0, 1, 1, 0, 0},
        {-8, 9, 0, 0, 9, 9},       {-10, 4000, 0, 0, 4000, 4000},
        {-2, 16, 1, 1, 16, 32},    {-4, 3, 1, 1, 3, 6},
        {3, 100, 38, 38, 38, 40},  {-7, 9, 1, 1, 1, 1},
        {-6, 9, 3, 3, 3, 4},       {5, 9, 5, 5, 5, 6},
        {-5, 9, 19, 19, 19, 20},   {7, 9, 24, 24, 7, 14},
        {6, 9, 53, 53, 15, 24},    {9, 9, 10, 0, 10, 10},
        {10, 9, 8, 0, 8, 8},       {11, 9, 26, 9, 29, 29},
        {-3, 100, 1, 1, 100, 200}, {12, 100, 1, 1, 100, 100},
        {-9, 7, 0, 0, 7, 7},       {2, 0, 38, 10, 10, 12},
        {93, 0, 26, 0, 19, 19},    {93, 0, 26, 6, 26, 26},
        {92, 0, 8, 0, 8, 8},       {92, 0, 8, 3, 12, 12},
        {101, 0, 4, 0, 4, 5},      {102, 0, 2, 0, 2, 3},
        {103, 0, 9, 0, 9, 10},     {104, 0, 2, 0, 2, 3},
        {105, 0, 2, 0, 2, 3},      {106, 0, 2, 6, 9, 10},
        {107, 0, 2, 0, 5, 6},      {108, 0, 2, 0, 5, 6},
        {111, 0, 2, 0, 5, 6},      {109, 0, 2, 0, 8, 9},
        {110, 0, 2, 6, 18, 19},    {112, 0, 2, 6, 15, 16},
        {113, 0, 2, 6, 12, 13},    {113, 0, 9, 9, 22, 23},
        {4, 1000, 10, 10, 10, 11}, {-11, 5, 36, 16, 36, 36},
        {8, 5, 53, 53, 15, 24},    {91, 5, 10, 0, 10, 10},
        {0, 5, 1, 1, 0, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message()
                     << c.code << " L " << c.length_argument << " n " << c.leading << " p " << c.precision);
        auto m = Make(c.code);
        m->SetLengthOrIntervalPrecision(c.leading);
        // Both setters must accept the row's values, so leading and precision have to stay within
        // 0 to 9 for the interval rows.
        m->SetPrecision(c.precision);
        EXPECT_EQ(m->GetColumnSize(c.length_argument), c.column_size);
        EXPECT_EQ(m->GetDisplaySize(c.length_argument), c.display_size);
    }
}

TEST(SqlTypeMetadataSizes, LargeLengthsSaturateInsteadOfWrapping) {
    constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
    auto binary = Make(-2);
    EXPECT_EQ(binary->GetColumnSize(kMax), kMax);
    EXPECT_EQ(binary->GetDisplaySize(kMax), kMax);
    // 2147483648 doubled is 2^32, which would wrap to 0 in 32 bits, so the result is held at the
    // maximum.
    EXPECT_EQ(binary->GetDisplaySize(kMax / 2 + 1), kMax);
    // The largest length whose double still fits: 2147483647 * 2 = 4294967294, which is kMax - 1.
    EXPECT_EQ(binary->GetDisplaySize(kMax / 2), kMax - 1);
}

// A driver's factory that makes its own BIT metadata, takes over changes to SQL_GUID and keeps
// DOUBLE signed.
class DriverFactory final : public SqlTypeMetadataFactory {
public:
    // Null means the driver declines, and the built-in creation then runs for that code.
    std::unique_ptr<SqlTypeMetadata> CreateCustomSqlType(std::int16_t code, bool, bool) const override {
        if (code != -7) {
            return nullptr;
        }
        auto m = std::make_unique<SqlTypeMetadata>();
        m->SetTypeName("DRIVER_BIT");
        return m;
    }
    // False hands the change to the built-in code; true means it is done, and nothing further is
    // applied to m.
    bool ChangeCustomSqlType(std::int16_t code, SqlTypeMetadata& m) const override {
        if (code != -11) {
            return false;
        }
        m.SetTypeName("DRIVER_GUID");
        return true;
    }
    // Claims DOUBLE as handled without touching it, so the requested sign is dropped; other types
    // go on to the built-in switch.
    bool SetCustomUnsigned(SqlTypeMetadata& m, bool) const override { return m.GetSqlType() == 8; }
};

TEST(SqlTypeMetadataFactoryHooks, HooksRunFirstAndTheBuiltInWorkWhenTheyDecline) {
    // Installed for the whole process, so until it is removed the hooks also apply to calls made
    // from within SqlTypeMetadata.
    SqlTypeMetadataFactory::SetInstance(std::make_unique<DriverFactory>());
    const SqlTypeMetadataFactory& factory = SqlTypeMetadataFactory::GetInstance();

    EXPECT_EQ(Utf8(factory.CreateNewSqlType(-7, false, false)->GetTypeName()), "DRIVER_BIT");
    EXPECT_EQ(Utf8(factory.CreateNewSqlType(-8, false, false)->GetTypeName()), "SQL_WCHAR");

    auto m = factory.CreateNewSqlType(12, false, false);
    factory.ChangeSqlType(-11, *m);
    EXPECT_EQ(Utf8(m->GetTypeName()), "DRIVER_GUID");
    // Still VARCHAR: the hook changed just the name, and the built-in change, which would have set
    // -11, did not run.
    EXPECT_EQ(m->GetSqlType(), 12);
    // The hook declines 8, so the built-in change runs and turns the same object into a DOUBLE.
    factory.ChangeSqlType(8, *m);
    EXPECT_EQ(m->GetSqlType(), 8);

    // SqlTypeMetadata::SetUnsigned goes through the process-wide factory and its hook.
    m->SetUnsigned(true);
    // DOUBLE is signed by default, and the hook reports the switch as handled, so the flag stays
    // false.
    EXPECT_FALSE(m->IsUnsigned());
    auto integer = factory.CreateNewSqlType(4, false, false);
    integer->SetUnsigned(true);
    // The hook declines INTEGER, so the built-in switch moves the id from 54 to 55.
    EXPECT_EQ(integer->GetTDWType(), 55);

    // Null restores the built-in factory. The check below fetches the instance again, since the
    // earlier reference was taken while the driver's factory was installed.
    SqlTypeMetadataFactory::SetInstance(nullptr);
    EXPECT_EQ(Utf8(SqlTypeMetadataFactory::GetInstance().CreateNewSqlType(-7, false, false)->GetTypeName()),
              "SQL_BIT");
}

}  // namespace
}  // namespace Tavrin::TypedDataWrapper
