/*
 * Drives the converters between text, integers, bits, approximate and exact numbers, and compares
 * status, bytes and reported lengths with expectations worked out in the test. A creators function
 * supplies factories named by direction: sql_to_c, sql_to_sql and c_to_sql. A test calls one with
 * the source and target metadata, then calls Convert on the two values; a null result means
 * success without a warning. Encoding, precision and scale are set on the metadata before the
 * factory sees it. Where nothing may be written, the target is compared with the fill byte
 * kUntouched, so a partial write is noticed too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Platform/OdbcTypes.h"
#include "Support/EncodingRegistry.h"
#include "Support/Platform.h"
#include "TypedDataWrapper/Conversions/ConversionTestHolders.h"
#include "TypedDataWrapper/Registry/ExactNumericCreators.h"
#include "TypedDataWrapper/Registry/FixedNumericCreators.h"
#include "TypedDataWrapper/Registry/IntegerKinds.h"
#include "TypedDataWrapper/Registry/NumberTextCreators.h"
#include "TypedDataWrapper/TDWExactNumericType.h"

namespace Tavrin::TypedDataWrapper {
namespace {

using namespace Testing;
using Support::EncodingId;

// Together these encodings cover code units of one, two and four bytes and both byte orders.
constexpr EncodingId kUtf8 = Support::kEncodingUtf8;
constexpr EncodingId kUtf16Le = Support::kEncodingUtf16Le;
constexpr EncodingId kUtf32Be = Support::kEncodingUtf32Be;
constexpr EncodingId kEbcdic037 = 41;  // IBM037: its text is still read and written as ASCII bytes

// Bytes of ASCII text in an encoding as the conversions write and read it: each character the
// low-order byte of one code unit (the last byte of a big-endian one), no code page consulted, so
// text in IBM037 keeps the ASCII bytes.
std::string Encode(const std::string& text, EncodingId encoding) {
    // The unit size turns character positions into byte positions: "42" becomes '4' 0 '2' 0 in
    // UTF-16LE and 0 0 0 '4' 0 0 0 '2' in UTF-32BE.
    const std::size_t unit = Support::EncodingRegistry::GetCodeUnitSize(encoding);
    const bool big_endian = encoding == Support::kEncodingUtf16Be || encoding == Support::kEncodingUtf32Be;
    // Starting from zero bytes lets the loop write one byte per character, since the rest of a
    // wide unit is already right. Empty text gives an empty string.
    std::string out(text.size() * unit, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        out[i * unit + (big_endian ? unit - 1 : 0)] = text[i];
    }
    return out;
}

// Lets the tests turn character counts into byte counts, which is how capacities and lengths are
// given.
std::size_t UnitOf(EncodingId encoding) { return Support::EncodingRegistry::GetCodeUnitSize(encoding); }

// Binding by reference keeps the array type, which range-for needs; a plain auto would decay to a
// pointer.
constexpr const auto& kIntegers = kIntegerKinds;

class NumberTextConversion : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so this object exists before a test body
    // starts and is destroyed after it ends.
    Support::Platform platform_{false};
};

// One table of texts, each read into every integer target in every direction, from narrow,
// UTF-16 and IBM037-tagged text. The expectation is worked out from what the text means: its integer
// part (cut toward zero), its sign and whether a fraction is dropped.
TEST_F(NumberTextConversion, TextIntoEveryIntegerTarget) {
    // Rows with kNumber are judged against the range of the target; the other meanings give the
    // same status for every target. kNoDirection is for a value that lies neither above nor below
    // a range, as with "NAN".
    enum class Meaning { kNumber, kInvalid, kAbove, kBelow, kNoDirection };
    struct Case {
        std::string text;
        Meaning meaning;
        Int128 integer = 0;  // the integer part of a number
        // Matters when fraction is set, where it picks the truncation direction, so "-0" can leave
        // it false. It can't be derived from integer, because "-0.5" has the integer part 0.
        bool negative = false;
        bool fraction = false;
    };
    // Built in 128 bits because 2^64 and -2^63 - 1 fit no 64-bit type, and the rows need values
    // just outside those ranges as well as on their edges.
    const Int128 two63 = Int128{1} << 63;
    const Int128 two64 = Int128{1} << 64;
    const std::vector<Case> cases{
        {"42", Meaning::kNumber, 42},
        {"  42  ", Meaning::kNumber, 42},
        {"+42", Meaning::kNumber, 42},
        {"-42", Meaning::kNumber, -42, true},
        {"0", Meaning::kNumber, 0},
        {"-0", Meaning::kNumber, 0},
        {"007", Meaning::kNumber, 7},
        {"2.5", Meaning::kNumber, 2, false, true},
        {"-2.5", Meaning::kNumber, -2, true, true},
        {"2.0", Meaning::kNumber, 2},
        {"-0.5", Meaning::kNumber, 0, true, true},
        {"0.999", Meaning::kNumber, 0, false, true},
        {"1e2", Meaning::kNumber, 100},
        {"1.5E1", Meaning::kNumber, 15},
        {"-25e-1", Meaning::kNumber, -2, true, true},
        {"1e-5", Meaning::kNumber, 0, false, true},
        {"127", Meaning::kNumber, 127},
        {"127.9", Meaning::kNumber, 127, false, true},
        {"128", Meaning::kNumber, 128},
        {"-128", Meaning::kNumber, -128, true},
        {"-128.9", Meaning::kNumber, -128, true, true},
        {"-129", Meaning::kNumber, -129, true},
        {"255", Meaning::kNumber, 255},
        {"256", Meaning::kNumber, 256},
        {"-1", Meaning::kNumber, -1, true},
        {"32767", Meaning::kNumber, 32767},
        {"32768", Meaning::kNumber, 32768},
        {"-32768", Meaning::kNumber, -32768, true},
        {"-32769", Meaning::kNumber, -32769, true},
        {"65535", Meaning::kNumber, 65535},
        {"65536", Meaning::kNumber, 65536},
        {"2147483647", Meaning::kNumber, 2147483647},
        {"2147483648", Meaning::kNumber, 2147483648LL},
        {"-2147483648", Meaning::kNumber, -2147483648LL, true},
        {"-2147483649", Meaning::kNumber, -2147483649LL, true},
        {"4294967295", Meaning::kNumber, 4294967295LL},
        {"4294967296", Meaning::kNumber, 4294967296LL},
        {"9223372036854775807", Meaning::kNumber, two63 - 1},
        {"9223372036854775808", Meaning::kNumber, two63},
        {"-9223372036854775808", Meaning::kNumber, -two63, true},
        {"-9223372036854775809", Meaning::kNumber, -two63 - 1, true},
        {"18446744073709551615", Meaning::kNumber, two64 - 1},
        {"18446744073709551615.5", Meaning::kNumber, two64 - 1, false, true},
        {"18446744073709551616", Meaning::kNumber, two64},
        {"1e30", Meaning::kNumber, Int128{1000000000000000LL} * 1000000000000000LL},
        {"abc", Meaning::kInvalid},
        {"12abc", Meaning::kInvalid},
        {"1 2", Meaning::kInvalid},
        {"--1", Meaning::kInvalid},
        {"1e", Meaning::kInvalid},
        {".", Meaning::kInvalid},
        {"0x10", Meaning::kInvalid},
        {"", Meaning::kInvalid},
        {"   ", Meaning::kInvalid},
        {"in", Meaning::kInvalid},
        {"inf", Meaning::kAbove},
        {"INFINITY", Meaning::kAbove},
        {"-Inf", Meaning::kBelow},
        {"NAN", Meaning::kNoDirection},
    };
    // The type codes go with the width of the code unit, so the two encodings with one-byte units
    // share the narrow types.
    const struct {
        EncodingId encoding;
        std::int16_t sql_code;
        std::int16_t c_code;
    } encodings[] = {{kUtf8, Platform::kSqlVarChar, Platform::kSqlCChar},
                     {kUtf16Le, Platform::kSqlWVarChar, Platform::kSqlCWChar},
                     {kEbcdic037, Platform::kSqlVarChar, Platform::kSqlCChar}};
    for (const auto& enc : encodings) {
        for (const IntegerKind& k : kIntegers) {
            const DirectionCreators creators = CharToFixedNumberCreators(k.kind);
            for (const Case& c : cases) {
                SCOPED_TRACE("'" + c.text + "' into " + k.name + " encoding " + std::to_string(enc.encoding));
                const std::string bytes = Encode(c.text, enc.encoding);
                // Keeps its default state, which stands for no status, when a number fits and
                // loses no fraction.
                ExpectedStatus want;
                bool written = false;
                switch (c.meaning) {
                    case Meaning::kInvalid:
                        want = Status("InvalidCharValForCast");
                        break;
                    case Meaning::kAbove:
                        want = OutOfRange(RangeDirection::kAboveMaximum);
                        break;
                    case Meaning::kBelow:
                        want = OutOfRange(RangeDirection::kBelowMinimum);
                        break;
                    case Meaning::kNoDirection:
                        want = OutOfRange(RangeDirection::kNotApplicable);
                        break;
                    case Meaning::kNumber:
                        // The integer part is compared with the fraction already cut, so "127.9"
                        // fits a signed byte as 127 and "-0.5" fits an unsigned type as 0. The
                        // range comes before the fraction: "-128.9" into an unsigned byte is below
                        // the minimum, and no truncation is reported.
                        if (c.integer > k.hi) {
                            want = OutOfRange(RangeDirection::kAboveMaximum);
                        } else if (c.integer < k.lo) {
                            want = OutOfRange(RangeDirection::kBelowMinimum);
                        } else {
                            written = true;
                            // A dropped fraction still leaves a written value: "-2.5" into a
                            // signed kind stores -2 with the negative direction, and "2.5" stores
                            // 2 with the non-negative one.
                            if (c.fraction)
                                want = Fraction(c.negative ? TruncationDirection::kNegative
                                                           : TruncationDirection::kNonNegative);
                        }
                        break;
                }
                // Without a write the expected value is the fill byte throughout, so the
                // comparisons below also prove that a refused text left the target alone.
                Bytes value(k.width, kUntouched);
                // Takes the low-order bytes of the 128-bit integer, which relies on a
                // little-endian host. Two's complement makes this right for negatives too: -2 in
                // two bytes is FE FF.
                if (written) std::memcpy(value.data(), &c.integer, k.width);

                SqlValue sql_text(enc.sql_code, false);
                sql_text.metadata->SetEncoding(enc.encoding);
                sql_text.Set(BytesOf(bytes));
                CValue c_target(k.c, k.width);
                ExpectStatus(creators.sql_to_c(*sql_text.metadata, c_target.data.GetMetadata())
                                 ->Convert(*sql_text.value, c_target.data),
                             want);
                EXPECT_EQ(c_target.Value(k.width), value);
                // The length is the width of the target type even when the text was refused.
                EXPECT_EQ(c_target.data.GetDataLength(), static_cast<std::int32_t>(k.width));

                SqlValue sql_target(k.sql, k.is_unsigned);
                ExpectStatus(creators.sql_to_sql(*sql_text.metadata, *sql_target.metadata)
                                 ->Convert(*sql_text.value, *sql_target.value),
                             want);
                EXPECT_EQ(sql_target.Value(k.width), value);

                // From the application's buffer a dropped fraction is an error (22001).
                CValue c_text(enc.c_code, BytesOf(bytes));
                c_text.data.GetMetadata().SetEncoding(enc.encoding);
                SqlValue from_c(k.sql, k.is_unsigned);
                // Other outcomes keep their status, and the cut integer is still expected in the
                // target despite the error: "2.5" leaves 2 there.
                ExpectStatus(creators.c_to_sql(c_text.data.GetMetadata(), *from_c.metadata)
                                 ->Convert(c_text.data, *from_c.value),
                             want.key == "FractionalTrunc" ? Status("StrRightTruncErr") : want);
                EXPECT_EQ(from_c.Value(k.width), value);
            }
        }
    }
}

// Integers at every width's extremes into C buffers that fit exactly, that are one character
// short, and wide ones, and into SQL values of several encodings.
TEST_F(NumberTextConversion, IntegersIntoText) {
    for (const IntegerKind& k : kIntegers) {
        const DirectionCreators creators = FixedNumberToCharCreators(k.kind);
        // For the unsigned kinds lo is 0, so 0 is run twice; -1 is added just for the signed
        // kinds, which can hold it.
        std::vector<Int128> values{k.lo, k.hi, 0, 7};
        if (k.lo < 0) values.push_back(-1);
        for (const Int128 v : values) {
            const std::string text = DecimalOf(v);
            Bytes source_bytes(k.width);
            // These values all lie within the range of the kind, so its low-order bytes hold them
            // whole.
            std::memcpy(source_bytes.data(), &v, k.width);
            SqlValue source(k.sql, k.is_unsigned, source_bytes);
            for (const EncodingId encoding : {kUtf8, kUtf16Le, kUtf32Be, kEbcdic037}) {
                const std::size_t unit = UnitOf(encoding);
                const std::string encoded = Encode(text, encoding);
                // The three sizes have room for the text and its terminator, for the text alone,
                // and for no character. For "-128" in UTF-16LE the capacities tried are 10, 11, 8,
                // 9, 0 and 1 bytes, and 10 is the least that works.
                for (const std::size_t room_chars : {text.size() + 1, text.size(), std::size_t{0}}) {
                    // The room in bytes; the short wide buffer has one byte less than a whole unit more.
                    for (const std::size_t extra : {std::size_t{0}, unit - 1}) {
                        // With one-byte units extra is 0 both times, so the same capacity is run
                        // twice. With wide units the extra bytes show that part of a unit is not
                        // taken as room for the terminator.
                        const std::size_t capacity = room_chars * unit + extra;
                        SCOPED_TRACE(text + " " + k.name + " encoding " + std::to_string(encoding) +
                                     " capacity " + std::to_string(capacity));
                        CValue target(unit == 1 ? Platform::kSqlCChar : Platform::kSqlCWChar, capacity);
                        target.data.GetMetadata().SetEncoding(encoding);
                        const auto status = creators.sql_to_c(*source.metadata, target.data.GetMetadata())
                                                ->Convert(*source.value, target.data);
                        // Stands ahead of the split into success and failure because it holds for
                        // both: the length of the text without its terminator is reported even
                        // when nothing was written.
                        EXPECT_EQ(target.data.GetDataLength(), static_cast<std::int32_t>(text.size() * unit));
                        if (room_chars > text.size()) {
                            EXPECT_EQ(status, nullptr);
                            EXPECT_EQ(TextOf(target.memory.get(), encoded.size()), encoded);
                            // The terminator is a whole code unit of zeros. The total length
                            // counts it while the data length does not: "-128" in UTF-16LE reports
                            // 10 and 8.
                            EXPECT_EQ(target.Value(encoded.size() + unit),
                                      BytesOf(encoded + std::string(unit, '\0')));
                            EXPECT_EQ(target.data.GetTotalLength(), encoded.size() + unit);
                        } else {
                            // A buffer that is too small gets no shortened text, which would read
                            // as a different number; the value is refused and the fill bytes stay.
                            ExpectStatus(status, OutOfRange(RangeDirection::kNotApplicable));
                            EXPECT_EQ(target.Value(capacity), Bytes(capacity, kUntouched));
                        }
                    }
                }
                SqlValue sql_target(unit == 1 ? Platform::kSqlVarChar : Platform::kSqlWVarChar);
                sql_target.metadata->SetEncoding(encoding);
                EXPECT_EQ(creators.sql_to_sql(*source.metadata, *sql_target.metadata)
                              ->Convert(*source.value, *sql_target.value),
                          nullptr);
                EXPECT_EQ(sql_target.Text(), encoded);
                // The length of an SQL value counts the terminator, although Text() gives the text
                // without it.
                EXPECT_EQ(sql_target.value->GetLength(), encoded.size() + unit);
                CValue c_source(k.c, source_bytes);
                // The SQL type stays narrow for the wide encodings as well, so this direction
                // shows that the encoding in the metadata decides which bytes are written.
                SqlValue from_c(Platform::kSqlVarChar);
                from_c.metadata->SetEncoding(encoding);
                EXPECT_EQ(creators.c_to_sql(c_source.data.GetMetadata(), *from_c.metadata)
                              ->Convert(c_source.data, *from_c.value),
                          nullptr);
                EXPECT_EQ(from_c.Text(), encoded);
            }
        }
    }
}

// Bits to text and back, numbers to bits, bits to exact numbers.
TEST_F(NumberTextConversion, BitsAsTextAndNumbers) {
    const auto to_text = FixedNumberToCharCreators(FixedNumericKind::kBit);
    const auto from_text = CharToFixedNumberCreators(FixedNumericKind::kBit);
    // A nonzero byte counts as one, so 7 and 255 become "1" and read back as 1. The round trip
    // therefore normalizes the byte and does not preserve it.
    for (const std::uint8_t byte : {0, 1, 2, 7, 255}) {
        for (const EncodingId encoding : {kUtf8, kUtf16Le, kEbcdic037}) {
            SCOPED_TRACE(std::to_string(byte) + " encoding " + std::to_string(encoding));
            SqlValue bit(Platform::kSqlBit, false, BytesOf(byte));
            const std::size_t unit = UnitOf(encoding);
            // One byte less than the digit and its terminator need: 1 byte for narrow text and 3
            // for UTF-16. The digit itself would fit, so the refusal is due to the terminator.
            CValue small(unit == 1 ? Platform::kSqlCChar : Platform::kSqlCWChar, 2 * unit - 1);
            small.data.GetMetadata().SetEncoding(encoding);
            ExpectStatus(
                to_text.sql_to_c(*bit.metadata, small.data.GetMetadata())->Convert(*bit.value, small.data),
                OutOfRange(RangeDirection::kNotApplicable));
            CValue text(unit == 1 ? Platform::kSqlCChar : Platform::kSqlCWChar, 2 * unit);
            text.data.GetMetadata().SetEncoding(encoding);
            EXPECT_EQ(
                to_text.sql_to_c(*bit.metadata, text.data.GetMetadata())->Convert(*bit.value, text.data),
                nullptr);
            EXPECT_EQ(text.data.GetDataLength(), static_cast<std::int32_t>(unit));
            EXPECT_EQ(TextOf(text.memory.get(), 2 * unit),
                      Encode(byte != 0 ? "1" : "0", encoding) + std::string(unit, '\0'));
            // Cuts the total length down to the digit, so that the terminator is not part of the
            // text handed back to the converter.
            text.data.SetTotalLength(static_cast<std::uint32_t>(unit));
            SqlValue back(Platform::kSqlBit);
            EXPECT_EQ(
                from_text.c_to_sql(text.data.GetMetadata(), *back.metadata)->Convert(text.data, *back.value),
                nullptr);
            EXPECT_EQ(back.Value(1), BytesOf(static_cast<std::uint8_t>(byte != 0 ? 1 : 0)));
        }
    }
    struct TextCase {
        std::string text;
        ExpectedStatus status;
        int bit;  // -1: not written
    };
    // For bits the truncation direction follows the digit that is kept, not the sign: "0.5" keeps
    // 0 and is negative, "1.5" keeps 1 and is non-negative. Three more results differ from the
    // integer table: blank text is out of range and not invalid, infinities carry no direction,
    // and "-0.1" is below the minimum and not cut to 0.
    const TextCase texts[] = {
        {"0", NoStatus(), 0},
        {" 1 ", NoStatus(), 1},
        {"1.000", NoStatus(), 1},
        {"0.5", Fraction(TruncationDirection::kNegative), 0},
        {"1.5", Fraction(TruncationDirection::kNonNegative), 1},
        {"2", OutOfRange(RangeDirection::kAboveMaximum), -1},
        {"-0.1", OutOfRange(RangeDirection::kBelowMinimum), -1},
        {"", OutOfRange(RangeDirection::kNotApplicable), -1},
        {"  ", OutOfRange(RangeDirection::kNotApplicable), -1},
        {"inf", OutOfRange(RangeDirection::kNotApplicable), -1},
        {"-inf", OutOfRange(RangeDirection::kNotApplicable), -1},
        {"abc", Status("InvalidCharValForCast"), -1},
    };
    for (const auto& c : texts) {
        SCOPED_TRACE("'" + c.text + "'");
        // No encoding is set here, so the source is read in whatever encoding its metadata starts
        // with.
        SqlValue source(Platform::kSqlVarChar, false, BytesOf(c.text));
        CValue target(Platform::kSqlCBit, 1);
        ExpectStatus(from_text.sql_to_c(*source.metadata, target.data.GetMetadata())
                         ->Convert(*source.value, target.data),
                     c.status);
        EXPECT_EQ(target.Value(1),
                  c.bit < 0 ? Bytes(1, kUntouched) : BytesOf(static_cast<std::uint8_t>(c.bit)));
        // As with the integer targets, the length is set whatever the status.
        EXPECT_EQ(target.data.GetDataLength(), 1);
    }
}

// Integers, floating-point and exact numbers follow one rule on the way to a bit. Values below 0
// or from 2 upwards are refused with a direction, 0 and 1 pass without a status, and what lies
// between 0 and 1 or between 1 and 2 is cut to the lower digit with a truncation status. NaN is
// refused without a direction.
TEST_F(NumberTextConversion, NumbersIntoBits) {
    // Integers of every kind: -1, 0, 1, 2 and the kind's extremes.
    for (const IntegerKind& k : kIntegers) {
        const auto creators = FixedNumberToBitCreators(k.kind);
        for (const Int128 v : {Int128{-1}, Int128{0}, Int128{1}, Int128{2}, k.lo, k.hi}) {
            // Skips what the kind can't hold, which is -1 for the unsigned kinds.
            if (v < k.lo || v > k.hi) continue;
            SCOPED_TRACE(DecimalOf(v) + " " + k.name);
            Bytes bytes(k.width);
            std::memcpy(bytes.data(), &v, k.width);
            CValue source(k.c, bytes);
            SqlValue target(Platform::kSqlBit);
            // Integers have no fraction, so three outcomes are enough. Comparing in 128 bits
            // matters for the largest UBigInt, which would look like -1 in a signed 64-bit type
            // and get the wrong direction.
            const ExpectedStatus want = v > 1   ? OutOfRange(RangeDirection::kAboveMaximum)
                                        : v < 0 ? OutOfRange(RangeDirection::kBelowMinimum)
                                                : NoStatus();
            ExpectStatus(creators.c_to_sql(source.data.GetMetadata(), *target.metadata)
                             ->Convert(source.data, *target.value),
                         want);
            // An empty key means that no status is expected, and that is when the bit is written;
            // v is then 0 or 1.
            EXPECT_EQ(target.Value(1),
                      want.key.empty() ? BytesOf(static_cast<std::uint8_t>(v)) : Bytes(1, kUntouched));
        }
    }
    struct Case {
        double value;
        ExpectedStatus status;
        int bit;
    };
    // Negative zero counts as zero and not as below the minimum. Infinity is above the maximum
    // here, unlike the text "inf", which is refused without a direction.
    const Case doubles[] = {
        {0, NoStatus(), 0},
        {-0.0, NoStatus(), 0},
        {1, NoStatus(), 1},
        {0.5, Fraction(TruncationDirection::kNegative), 0},
        {1.9999, Fraction(TruncationDirection::kNonNegative), 1},
        {2, OutOfRange(RangeDirection::kAboveMaximum), -1},
        {-0.1, OutOfRange(RangeDirection::kBelowMinimum), -1},
        {std::nan(""), OutOfRange(RangeDirection::kNotApplicable), -1},
        {std::numeric_limits<double>::infinity(), OutOfRange(RangeDirection::kAboveMaximum), -1},
    };
    for (const auto& c : doubles) {
        for (const bool real : {false, true}) {
            SCOPED_TRACE(std::to_string(c.value) + (real ? " REAL" : " DOUBLE"));
            // The same rows serve for REAL because narrowing to float moves none of them onto or
            // across 0, 1 or 2: 1.9999 stays below 2.
            SqlValue source(real ? Platform::kSqlReal : Platform::kSqlDouble, false,
                            real ? BytesOf(static_cast<float>(c.value)) : BytesOf(c.value));
            CValue target(Platform::kSqlCBit, 1);
            ExpectStatus(FixedNumberToBitCreators(real ? FixedNumericKind::kReal : FixedNumericKind::kDouble)
                             .sql_to_c(*source.metadata, target.data.GetMetadata())
                             ->Convert(*source.value, target.data),
                         c.status);
            EXPECT_EQ(target.Value(1),
                      c.bit < 0 ? Bytes(1, kUntouched) : BytesOf(static_cast<std::uint8_t>(c.bit)));
        }
    }
    // Zeros after the point are no lost fraction, so "1.000" passes without a status and "2.0" is
    // simply too large.
    const struct {
        std::string text;
        ExpectedStatus status;
        int bit;
    } exacts[] = {{"0.5", Fraction(TruncationDirection::kNegative), 0},
                  {"1.5", Fraction(TruncationDirection::kNonNegative), 1},
                  {"1.000", NoStatus(), 1},
                  {"2.0", OutOfRange(RangeDirection::kAboveMaximum), -1},
                  {"-0.1", OutOfRange(RangeDirection::kBelowMinimum), -1},
                  {"0", NoStatus(), 0}};
    for (const auto& c : exacts) {
        SCOPED_TRACE(c.text);
        // The buffer of an SQL numeric holds a TDWExactNumericType, so the parsed number is put
        // straight into it and the conversion to a bit is the one under test.
        SqlValue source(Platform::kSqlNumeric);
        *reinterpret_cast<TDWExactNumericType*>(source.value->GetBuffer()) =
            TDWExactNumericType::FromText(c.text.data(), c.text.size());
        SqlValue target(Platform::kSqlBit);
        ExpectStatus(NumericToBitCreators()
                         .sql_to_sql(*source.metadata, *target.metadata)
                         ->Convert(*source.value, *target.value),
                     c.status);
        EXPECT_EQ(target.Value(1),
                  c.bit < 0 ? Bytes(1, kUntouched) : BytesOf(static_cast<std::uint8_t>(c.bit)));
    }
    // SQL_C_NUMERIC magnitude 5 at the descriptor's scale 1 is 0.5.
    Platform::OdbcNumeric numeric{};
    // In the ODBC numeric structure sign 1 means positive, and val holds the magnitude with its
    // lowest byte first.
    numeric.sign = 1;
    numeric.val[0] = 5;
    CValue c_numeric(Platform::kSqlCNumeric, BytesOf(numeric));
    // The scale field inside the structure stays 0. Read by that field the number would be 5 and
    // above the maximum, so the expected truncation shows that the metadata's scale is the one
    // applied.
    c_numeric.data.GetMetadata().SetScale(1);
    SqlValue bit(Platform::kSqlBit);
    ExpectStatus(NumericToBitCreators()
                     .c_to_sql(c_numeric.data.GetMetadata(), *bit.metadata)
                     ->Convert(c_numeric.data, *bit.value),
                 Fraction(TruncationDirection::kNegative));
    EXPECT_EQ(bit.Value(1), BytesOf(std::uint8_t{0}));
}

// The source byte is reduced to 0 or 1 before it becomes a number, so 7 has to give the same
// results as 1 in both directions.
TEST_F(NumberTextConversion, BitsIntoExactNumbers) {
    for (const std::uint8_t byte : {0, 1, 7}) {
        SCOPED_TRACE(static_cast<int>(byte));
        SqlValue source(Platform::kSqlBit, false, BytesOf(byte));
        SqlValue target(Platform::kSqlNumeric);
        // The scale of 2 is why one is printed as "1.00"; zero is expected as a bare "0" in spite
        // of it.
        target.metadata->SetPrecision(5);
        target.metadata->SetScale(2);
        EXPECT_EQ(BitToNumericCreators()
                      .sql_to_sql(*source.metadata, *target.metadata)
                      ->Convert(*source.value, *target.value),
                  nullptr);
        EXPECT_EQ(reinterpret_cast<const TDWExactNumericType*>(target.value->GetBuffer())->ToString(true),
                  byte ? "1.00" : "0");
        // No scale is set on the C target, so one is expected as magnitude 1; at scale 2 it would
        // be stored as 100.
        CValue c_target(Platform::kSqlCNumeric, sizeof(Platform::OdbcNumeric));
        EXPECT_EQ(BitToNumericCreators()
                      .sql_to_c(*source.metadata, c_target.data.GetMetadata())
                      ->Convert(*source.value, c_target.data),
                  nullptr);
        Platform::OdbcNumeric written{};
        // Copying the bytes into a real structure avoids reading raw memory through a cast
        // pointer.
        std::memcpy(&written, c_target.memory.get(), sizeof written);
        // Zero carries the positive sign as well.
        EXPECT_EQ(written.sign, 1);
        EXPECT_EQ(written.val[0], byte ? 1 : 0);
        // This is the size of the ODBC numeric structure: one byte each for precision, scale and
        // sign, and sixteen for the magnitude.
        EXPECT_EQ(c_target.data.GetDataLength(), 19);
    }
}

}  // namespace
}  // namespace Tavrin::TypedDataWrapper
