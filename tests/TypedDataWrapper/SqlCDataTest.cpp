/*
 * Pins down what an SqlCData and its metadata hold right after construction from a C type code,
 * and how capacity, value address and validation react to later settings. The expected defaults
 * stand in a table of plain numbers, which a test walks row by row, turning the class bits into
 * flags for the comparison. Default encodings come from process-wide settings, so that test
 * replaces them for its own duration. The remaining tests cover structure sizes, refused codes,
 * buffer lengths, offsets and precision.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "Platform/OdbcTypes.h"
#include "Support/tavrin_wstring.h"
#include "TypedDataTestHelpers.h"
#include "TypedDataWrapper/SqlCData.h"
#include "TypedDataWrapper/SqlCTypeMetadataInitializer.h"

namespace Tavrin::TypedDataWrapper {
namespace {

using Support::tavrin_wstring;
using Testing::ExpectError;

// One bit per type class, so a table row can name several classes in one value, such as kD | kT
// for a type that is both datetime and time-bearing.
enum : unsigned {
    kN = 1u << 0,  // character
    kW = 1u << 1,  // wide character
    kB = 1u << 2,  // binary
    kA = 1u << 3,  // approximate numeric
    kE = 1u << 4,  // exact numeric
    kI = 1u << 5,  // integer
    kT = 1u << 6,  // time-bearing
    kD = 1u << 7,  // datetime
    kV = 1u << 8,  // interval
};

// Builds the same structure that the metadata returns, so that a row can be compared in one step.
// A value of 0 gives flags that are all false.
TypeClassFlags FlagsOf(unsigned sets) {
    TypeClassFlags flags;
    flags.character = (sets & kN) != 0;
    flags.wide_character = (sets & kW) != 0;
    flags.binary = (sets & kB) != 0;
    flags.approximate_numeric = (sets & kA) != 0;
    flags.exact_numeric = (sets & kE) != 0;
    flags.integer = (sets & kI) != 0;
    flags.time_bearing = (sets & kT) != 0;
    flags.datetime = (sets & kD) != 0;
    flags.interval = (sets & kV) != 0;
    return flags;
}

// The defaults of every C type code, written out independently of the source.
struct CRow {
    std::int16_t code;
    TDWType tdw_type;
    std::uint32_t c_size;  // not consulted for the GUID, which is not fixed-length
    std::uint32_t length;
    std::int16_t precision;
    std::int16_t scale;
    std::int32_t radix;
    // Decides what c_size means for the test: when true it is the expected capacity, and when
    // false the capacity is expected to be 0 because no buffer length was given.
    bool fixed_length;
    unsigned sets;
    bool marked;
};

// Several codes can share one internal type, such as -28 and -6 or 91 and 9, so a row is
// identified by its code. A C type without a row here has its defaults unchecked.
constexpr CRow kCTypes[] = {
    {1, 0, 0, 1, 1, 0, 0, false, kN, false},       {-8, 2, 0, 0, 0, 0, 0, false, kW, false},
    {-2, 3, 0, 1, 1, 0, 0, false, kB, false},      {-7, 1, 1, 0, 0, 0, 0, true, 0, true},
    {2, 4, 19, 38, 38, 0, 10, true, kE, true},     {-26, 5, 1, 0, 0, 0, 0, true, kI, false},
    {-28, 6, 1, 0, 0, 0, 0, true, kI, false},      {-6, 6, 1, 0, 0, 0, 0, true, kI, false},
    {-25, 8, 8, 0, 0, 0, 0, true, kI, false},      {-27, 9, 8, 0, 0, 0, 0, true, kI, false},
    {-15, 10, 2, 0, 0, 0, 0, true, kI, false},     {5, 10, 2, 0, 0, 0, 0, true, kI, false},
    {-17, 11, 2, 0, 0, 0, 0, true, kI, false},     {-16, 13, 4, 0, 0, 0, 0, true, kI, false},
    {4, 13, 4, 0, 0, 0, 0, true, kI, false},       {-18, 14, 4, 0, 0, 0, 0, true, kI, false},
    {7, 16, 4, 24, 24, 0, 2, true, kA, true},      {8, 17, 8, 53, 53, 0, 2, true, kA, true},
    {91, 18, 6, 0, 0, 0, 0, true, kD, false},      {9, 18, 6, 0, 0, 0, 0, true, kD, false},
    {92, 19, 6, 0, 0, 0, 0, true, kD | kT, true},  {10, 19, 6, 0, 0, 0, 0, true, kD | kT, true},
    {93, 20, 16, 0, 6, 6, 0, true, kD | kT, true}, {11, 20, 16, 0, 6, 6, 0, true, kD | kT, true},
    {101, 32, 28, 2, 0, 0, 0, true, kV, true},     {102, 30, 28, 2, 0, 0, 0, true, kV, true},
    {103, 21, 28, 2, 0, 0, 0, true, kV, true},     {104, 25, 28, 2, 0, 0, 0, true, kV, true},
    {105, 28, 28, 2, 0, 0, 0, true, kV, true},     {106, 31, 28, 2, 6, 6, 0, true, kV, true},
    {107, 33, 28, 2, 0, 0, 0, true, kV, true},     {108, 22, 28, 2, 0, 0, 0, true, kV, true},
    {109, 23, 28, 2, 0, 0, 0, true, kV, true},     {110, 24, 28, 2, 6, 6, 0, true, kV, true},
    {111, 26, 28, 2, 0, 0, 0, true, kV, true},     {112, 27, 28, 2, 6, 6, 0, true, kV, true},
    {113, 29, 28, 2, 6, 6, 0, true, kV, true},     {-11, 34, 16, 16, 16, 0, 0, false, 0, true},
    {99, 35, 0, 0, 0, 0, 0, false, 0, false},
};

// The application and driver-manager encodings, set to values of the test's own.
class ScopedAppEncodings {
public:
    // The old values are read in the initializer list, before the body replaces them; in the other
    // order the destructor would restore the test's own values.
    ScopedAppEncodings(Support::EncodingId app, Support::EncodingId driver_manager)
        : old_app_(tavrin_wstring::GetAppCharEncoding()),
          old_driver_manager_(tavrin_wstring::GetDriverManagerEncoding()) {
        tavrin_wstring::InitializeAnsiEncoding(app);
        tavrin_wstring::SetDriverManagerEncoding(driver_manager);
    }
    // Runs on every normal or exceptional way out of the scope, so later tests do not inherit
    // these settings.
    ~ScopedAppEncodings() {
        tavrin_wstring::InitializeAnsiEncoding(old_app_);
        tavrin_wstring::SetDriverManagerEncoding(old_driver_manager_);
    }

private:
    Support::EncodingId old_app_;
    Support::EncodingId old_driver_manager_;
};

TEST(SqlCData, EveryCTypeGetsItsDefaults) {
    // Has to stand before the first SqlCData, which picks up its encoding on construction. The two
    // values differ so that the check below can tell them apart: code 1 takes the application's,
    // the other codes the driver manager's.
    const ScopedAppEncodings encodings(Support::kEncodingLatin1, Support::kEncodingUtf16Le);
    for (const auto& row : kCTypes) {
        SCOPED_TRACE(row.code);
        const SqlCData data(row.code);
        const SqlCTypeMetadata& m = data.GetMetadata();
        EXPECT_EQ(m.GetCType(), row.code);
        EXPECT_EQ(m.GetTDWType(), row.tdw_type);
        if (row.fixed_length) {
            EXPECT_EQ(m.GetCSize(), row.c_size);
        }
        EXPECT_EQ(m.GetLength(), row.length);
        EXPECT_EQ(m.GetPrecision(), row.precision);
        EXPECT_EQ(m.GetScale(), row.scale);
        EXPECT_EQ(m.GetRadix(), row.radix);
        EXPECT_EQ(m.IsFixedLength(), row.fixed_length);
        EXPECT_EQ(m.GetClassFlags(), FlagsOf(row.sets));
        EXPECT_EQ(m.GetClassifierFlag(), row.marked);
        EXPECT_EQ(m.GetOctetLength(), 0);
        EXPECT_EQ(m.GetEncoding(), row.code == 1 ? Support::kEncodingLatin1 : Support::kEncodingUtf16Le);
        EXPECT_EQ(data.GetCapacity(), row.fixed_length ? row.c_size : 0u);
        EXPECT_EQ(data.GetOffset(), 0);
        EXPECT_EQ(data.GetTotalLength(), 0u);
        EXPECT_EQ(data.GetBuffer(), nullptr);
        EXPECT_EQ(data.GetDataLength(), 0);
        EXPECT_FALSE(data.IsNull());
        EXPECT_TRUE(SqlCTypeMetadataInitializer::IsKnownCType(row.code));
    }
}

TEST(SqlCData, FixedSizesAreThoseOfTheOdbcStructures) {
    struct Case {
        std::int16_t code;
        std::size_t size;
    };
    // Ties the bare sizes in the table, such as 19 and 28, to the structures themselves, so
    // unexpected padding would show up here. Codes 101 and 113 are the two ends of the interval
    // rows.
    const Case kCases[] = {
        {91, sizeof(Platform::OdbcDate)},      {92, sizeof(Platform::OdbcTime)},
        {93, sizeof(Platform::OdbcTimestamp)}, {2, sizeof(Platform::OdbcNumeric)},
        {101, sizeof(Platform::OdbcInterval)}, {113, sizeof(Platform::OdbcInterval)},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(SqlCData(c.code).GetCapacity(), c.size);
    }
}

TEST(SqlCData, UnknownCodesAreRefused) {
    // Includes 100 and 114, the neighbours of the interval codes 101 to 113, and both limits of
    // the 16-bit type.
    for (const std::int16_t code : {0, 12, -5, 3, 6, -12, 100, 114, -80, 32767, -32768}) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(SqlCTypeMetadataInitializer::IsKnownCType(code));
        // The constructor itself throws, so no object with an unknown code comes into being;
        // IsKnownCType answers the same question without an exception.
        ExpectError<Support::InvalidArgumentException>(
            [code] { SqlCData data(code); }, "InvalidArgumentParam",
            {"in_sqlCType", "TypedDataWrapper\\SqlCTypeMetadataInitializer"});
    }
}

TEST(SqlCData, CapacityOfVariableLengthTypesIsTheBufferLength) {
    for (const std::int16_t code : {1, -8, -2, -11}) {
        SCOPED_TRACE(code);
        SqlCData data(code);
        data.SetBufferLength(64);
        EXPECT_EQ(data.GetCapacity(), 64u);
        EXPECT_EQ(data.GetMetadata().GetOctetLength(), 64);
        data.SetBufferLength(-1);  // never a huge unsigned capacity
        EXPECT_EQ(data.GetCapacity(), 0u);
    }
    // A fixed-length type keeps its own size as capacity: 4 bytes remain 4 although 64 was given.
    SqlCData fixed(-16);
    fixed.SetBufferLength(64);
    EXPECT_EQ(fixed.GetCapacity(), 4u);
}

TEST(SqlCData, ValueLiesAtBufferPlusOffset) {
    std::array<std::byte, 32> buffer{};
    SqlCData data(1);
    // Without a buffer the value is null, not an address computed from the offset alone.
    EXPECT_EQ(data.GetValue(), nullptr);
    data.SetBuffer(buffer.data());
    data.SetOffset(8);
    EXPECT_EQ(data.GetValue(), buffer.data() + 8);
    // A negative offset gives null even though a buffer is set, instead of an address before its
    // start.
    data.SetOffset(-1);
    EXPECT_EQ(data.GetValue(), nullptr);
}

TEST(SqlCData, ValidateChecksOnlyNumericPrecision) {
    SqlCData numeric(2);
    // The default precision of 38 has to pass; an exception here would fail the test.
    numeric.GetMetadata().Validate();
    numeric.GetMetadata().SetPrecision(-1);
    ExpectError<Support::BadPrecisionException>([&] { numeric.GetMetadata().Validate(); },
                                                "PrecLessThanZero");

    SqlCData text(1);
    // The same precision that was refused for the numeric type is accepted for text.
    text.GetMetadata().SetPrecision(-1);
    text.GetMetadata().Validate();
}

}  // namespace
}  // namespace Tavrin::TypedDataWrapper
