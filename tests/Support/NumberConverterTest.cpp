/*
 * Tests conversion between numbers and text in both directions: integers parsed from counted
 * buffers, C strings, standard strings and wide strings, and integers and floating-point values
 * written out again. Most cases sit in constant tables; a test walks the rows, a small switch
 * function sends each row to the converter it names, and the result or the thrown exception is
 * compared with the row. Two tests change the process-wide character encodings and put the saved
 * ones back before they end, because later tests run in the same process. The last test checks
 * formatting by reading the text back and comparing it with an error bound.
 */
#include "Support/NumberConverter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "Support/ErrorException.h"
#include "Support/SupportMessages.h"

namespace Tavrin::Support {
namespace {

// Turns keys and parameters into plain byte strings, so that comparisons with the table's char
// text go by content and a failure prints readable text.
std::string Utf8Text(const tavrin_wstring& text) { return text.GetAsUTF8(); }

// ---- text to integer ----

enum class Parser {
    // A new entry needs a case in Name and in RunParser as well as rows in kParseCases; without
    // the RunParser case it would fall through to the final return and yield 0.
    CharBufferToInt16,
    CharBufferToUInt16,
    CharBufferToUInt32,
    StringToInt32,
    CStringToInt32,
    StringToUInt16,
    CStringToUInt16,
    StringToUInt32,
    WStringToInt16,
    WStringToInt32,
    WStringToUInt16,
    WStringToUInt32,
};

// Used just for the trace of a failing row. The two overload pairs share one function name each,
// so their argument type is spelled out to tell them apart.
const char* Name(Parser parser) {
    switch (parser) {
        case Parser::CharBufferToInt16:
            return "ConvertCharBufferToInt16";
        case Parser::CharBufferToUInt16:
            return "ConvertCharBufferToUInt16";
        case Parser::CharBufferToUInt32:
            return "ConvertCharBufferToUInt32";
        case Parser::StringToInt32:
            return "ConvertStringToInt32(std::string)";
        case Parser::CStringToInt32:
            return "ConvertStringToInt32(const char*)";
        case Parser::StringToUInt16:
            return "ConvertStringToUInt16(std::string)";
        case Parser::CStringToUInt16:
            return "ConvertStringToUInt16(const char*)";
        case Parser::StringToUInt32:
            return "ConvertStringToUInt32";
        case Parser::WStringToInt16:
            return "ConvertWStringToInt16";
        case Parser::WStringToInt32:
            return "ConvertWStringToInt32";
        case Parser::WStringToUInt16:
            return "ConvertWStringToUInt16";
        case Parser::WStringToUInt32:
            return "ConvertWStringToUInt32";
    }
    return "?";
}

// Runs one text through the chosen converter. A 64-bit signed result holds the whole range from
// the smallest Int32, -2147483648, to the largest UInt32, 4294967295, so one return type serves
// each width without changing a value. Exceptions pass through to the caller, which checks them.
std::int64_t RunParser(Parser parser, std::string_view text, bool strict) {
    // The length-counted forms get a heap copy of exactly the text, without a terminator, so that a read
    // past the length is caught by AddressSanitizer.
    const std::vector<char> exact(text.begin(), text.end());
    const std::string standard(text);
    // Built from the same bytes as the narrow forms. The row with C3 A9 expects those two bytes
    // back as the UTF-8 parameter, so it holds only while this constructor reads them as UTF-8.
    const tavrin_wstring wide(standard);
    switch (parser) {
        case Parser::CharBufferToInt16:
            // For empty text the vector's data() may be a null pointer, passed with length 0. The
            // rows for "" expect the ordinary kStrToNumConvFailed there, in strict mode and
            // without it.
            return NumberConverter::ConvertCharBufferToInt16(exact.data(),
                                                             static_cast<TextLength>(text.size()), strict);
        case Parser::CharBufferToUInt16:
            return NumberConverter::ConvertCharBufferToUInt16(exact.data(),
                                                              static_cast<TextLength>(text.size()), strict);
        case Parser::CharBufferToUInt32:
            return NumberConverter::ConvertCharBufferToUInt32(exact.data(),
                                                              static_cast<TextLength>(text.size()), strict);
        case Parser::StringToInt32:
            return NumberConverter::ConvertStringToInt32(standard, strict);
        case Parser::CStringToInt32:
            // c_str() picks the const char* overload and supplies the terminator that marks the
            // end of the text, since no length is passed.
            return NumberConverter::ConvertStringToInt32(standard.c_str(), strict);
        case Parser::StringToUInt16:
            return NumberConverter::ConvertStringToUInt16(standard, strict);
        case Parser::CStringToUInt16:
            return NumberConverter::ConvertStringToUInt16(standard.c_str(), strict);
        case Parser::StringToUInt32:
            return NumberConverter::ConvertStringToUInt32(standard, strict);
        case Parser::WStringToInt16:
            return NumberConverter::ConvertWStringToInt16(wide, strict);
        case Parser::WStringToInt32:
            return NumberConverter::ConvertWStringToInt32(wide, strict);
        case Parser::WStringToUInt16:
            return NumberConverter::ConvertWStringToUInt16(wide, strict);
        case Parser::WStringToUInt32:
            return NumberConverter::ConvertWStringToUInt32(wide, strict);
    }
    // Reached only with a value outside the enumeration, as each enumerator returns above.
    return 0;
}

// One text with the outcome expected from one converter. Strictness decides about unread
// characters: "12a" gives 12 when lenient and fails when strict. It does not soften a range error,
// so "40000a" overflows Int16 even when lenient. Empty lenient text depends on the form: the
// counted ones fail, while StringToInt32 gives 0.
struct ParseCase {
    Parser parser;
    std::string_view text;
    bool strict;
    // An optional is needed because 0 is a real result, for example for a lenient "-" read as
    // Int32, and so cannot stand for failure.
    std::optional<std::int64_t> value;  // set when the parse succeeds
    const char* key;                    // the failure's key otherwise
    std::string_view parameter;         // and its one parameter
};

// Fills the value column of failing rows, leaving the optional empty.
constexpr std::nullopt_t kFails = std::nullopt;

// Every form, every width's limits, signs, empty text, invalid characters, overflow and underflow,
// with the exact key and parameter text of each failure.
const ParseCase kParseCases[] = {
    // Length-counted forms: the parameter is always the whole text.
    {Parser::CharBufferToInt16, "-32768", false, -32768, nullptr, ""},
    {Parser::CharBufferToInt16, "32767", true, 32767, nullptr, ""},
    {Parser::CharBufferToInt16, "32768", false, kFails, kStrToNumConvFailedOverflow, "32768"},
    {Parser::CharBufferToInt16, "-32769", false, kFails, kStrToNumConvFailedUnderflow, "-32769"},
    {Parser::CharBufferToInt16, "99999999999999999999999", false, kFails, kStrToNumConvFailedOverflow,
     "99999999999999999999999"},
    {Parser::CharBufferToInt16, "12a", false, 12, nullptr, ""},
    {Parser::CharBufferToInt16, "12a", true, kFails, kStrToNumConvFailed, "12a"},
    {Parser::CharBufferToInt16, "40000a", false, kFails, kStrToNumConvFailedOverflow, "40000a"},
    {Parser::CharBufferToInt16, "", false, kFails, kStrToNumConvFailed, ""},
    {Parser::CharBufferToInt16, "", true, kFails, kStrToNumConvFailed, ""},
    {Parser::CharBufferToInt16, "-", true, kFails, kStrToNumConvFailed, "-"},
    {Parser::CharBufferToInt16, "-", false, 0, nullptr, ""},
    {Parser::CharBufferToInt16, "+", false, 0, nullptr, ""},
    {Parser::CharBufferToInt16, "+", true, kFails, kStrToNumConvFailed, "+"},
    {Parser::CharBufferToInt16, "+17", true, 17, nullptr, ""},
    {Parser::CharBufferToInt16, "-0", true, 0, nullptr, ""},
    {Parser::CharBufferToInt16, " 5", false, 0, nullptr, ""},
    {Parser::CharBufferToInt16, " 5", true, kFails, kStrToNumConvFailed, " 5"},
    {Parser::CharBufferToUInt16, "65535", true, 65535, nullptr, ""},
    {Parser::CharBufferToUInt16, "65536", true, kFails, kStrToNumConvFailedOverflow, "65536"},
    {Parser::CharBufferToUInt16, "-0", true, kFails, kStrToNumConvFailedUnsigned, "-0"},
    {Parser::CharBufferToUInt16, "-70000", false, kFails, kStrToNumConvFailedUnsigned, "-70000"},
    {Parser::CharBufferToUInt16, "-", false, kFails, kStrToNumConvFailedUnsigned, "-"},
    {Parser::CharBufferToUInt16, "-", true, kFails, kStrToNumConvFailed, "-"},
    {Parser::CharBufferToUInt16, "+", false, 0, nullptr, ""},
    {Parser::CharBufferToUInt16, "0", true, 0, nullptr, ""},
    {Parser::CharBufferToUInt32, "4294967295", true, 4294967295LL, nullptr, ""},
    {Parser::CharBufferToUInt32, "4294967296", true, kFails, kStrToNumConvFailedOverflow, "4294967296"},
    {Parser::CharBufferToUInt32, "", false, kFails, kStrToNumConvFailed, ""},
    {Parser::CharBufferToUInt32, "7x", true, kFails, kStrToNumConvFailed, "7x"},
    // NUL-terminated forms: the parameter is the text from where reading stopped.
    {Parser::StringToInt32, "", false, 0, nullptr, ""},
    {Parser::StringToInt32, "", true, kFails, kStrToNumConvFailed, ""},
    {Parser::StringToInt32, "2147483647", true, 2147483647, nullptr, ""},
    {Parser::StringToInt32, "2147483648", true, kFails, kStrToNumConvFailedOverflow, ""},
    {Parser::StringToInt32, "-2147483648", true, -2147483648LL, nullptr, ""},
    {Parser::StringToInt32, "-2147483649", true, kFails, kStrToNumConvFailedUnderflow, ""},
    {Parser::StringToInt32, "99999999999xy", false, kFails, kStrToNumConvFailedOverflow, "xy"},
    {Parser::StringToInt32, "12xy", false, 12, nullptr, ""},
    {Parser::StringToInt32, "12xy", true, kFails, kStrToNumConvFailed, "xy"},
    {Parser::StringToInt32, "-", true, kFails, kStrToNumConvFailed, ""},
    {Parser::StringToInt32, "-", false, 0, nullptr, ""},
    {Parser::StringToInt32, "+12", true, 12, nullptr, ""},
    {Parser::StringToInt32, "-+1", true, kFails, kStrToNumConvFailed, "+1"},
    {Parser::StringToInt32, "1 2", true, kFails, kStrToNumConvFailed, " 2"},
    {Parser::CStringToInt32, "-2147483648", true, -2147483648LL, nullptr, ""},
    {Parser::CStringToInt32, "3000000000", false, kFails, kStrToNumConvFailedOverflow, ""},
    {Parser::CStringToInt32, "x", false, 0, nullptr, ""},
    {Parser::StringToUInt16, "-5", true, kFails, kStrToNumConvFailedUnsigned, "-5"},
    {Parser::StringToUInt16, "-5", false, kFails, kStrToNumConvFailedUnsigned, "-5"},
    {Parser::StringToUInt16, "65535", true, 65535, nullptr, ""},
    {Parser::StringToUInt16, "65536", true, kFails, kStrToNumConvFailedOverflow, ""},
    {Parser::StringToUInt16, "+", true, kFails, kStrToNumConvFailed, ""},
    {Parser::CStringToUInt16, "70000!", false, kFails, kStrToNumConvFailedOverflow, "!"},
    {Parser::CStringToUInt16, "+65535", true, 65535, nullptr, ""},
    {Parser::StringToUInt32, "4294967295", true, 4294967295LL, nullptr, ""},
    {Parser::StringToUInt32, "4294967296", true, kFails, kStrToNumConvFailedOverflow, ""},
    {Parser::StringToUInt32, "-", true, kFails, kStrToNumConvFailedUnsigned, "-"},
    {Parser::WStringToInt16, "-32768", true, -32768, nullptr, ""},
    {Parser::WStringToInt16, "32768x", false, kFails, kStrToNumConvFailedOverflow, "x"},
    {Parser::WStringToInt16, "-32769", false, kFails, kStrToNumConvFailedUnderflow, ""},
    {Parser::WStringToInt32, "12\xC3\xA9", true, kFails, kStrToNumConvFailed, "\xC3\xA9"},
    {Parser::WStringToInt32, "-2147483648", true, -2147483648LL, nullptr, ""},
    {Parser::WStringToUInt16, "-1", true, kFails, kStrToNumConvFailedUnsigned, "-1"},
    {Parser::WStringToUInt16, "65536", true, kFails, kStrToNumConvFailedOverflow, ""},
    {Parser::WStringToUInt32, "4294967295", true, 4294967295LL, nullptr, ""},
    {Parser::WStringToUInt32, "", true, kFails, kStrToNumConvFailed, ""},
};

// The parameter shows how far reading went. For "99999999999xy" as Int32 the expected "xy" means
// the digits are consumed to their end even after the value has overflowed. For "-5" as UInt16 it
// is the whole "-5", because reading stops at the sign. A lone "-" is a case to keep apart: strict
// counted UInt16 reports it as bad text, strict StringToUInt32 as a sign on an unsigned type.
TEST(NumberConverterText, ParsesIntegersWithExactKeysAndParameters) {
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(std::string(Name(c.parser)) + " \"" + std::string(c.text) +
                     "\" strict=" + (c.strict ? "true" : "false"));
        // Tests whether a value is present, not whether it is nonzero, so rows expecting 0 take
        // this branch too.
        if (c.value) {
            EXPECT_EQ(RunParser(c.parser, c.text, c.strict), *c.value);
            continue;
        }
        try {
            RunParser(c.parser, c.text, c.strict);
            // Reached when the parser returned normally. ADD_FAILURE records the failure and goes
            // on, so the remaining rows still run.
            ADD_FAILURE() << "no failure";
        } catch (const NumberConversionException& e) {
            EXPECT_EQ(Utf8Text(e.GetMessageKey()), c.key);
            EXPECT_EQ(e.GetComponentId(), kComponentSupport);
            EXPECT_EQ(e.GetDiagState(), kDiagGeneralError);
            // ASSERT leaves the whole test at once, which is needed here because the checks below
            // index element 0 and would read outside an empty list.
            ASSERT_EQ(e.GetParameters().size(), 1u);
            EXPECT_FALSE(e.GetParameters()[0].IsNull());
            EXPECT_EQ(Utf8Text(e.GetParameters()[0]), c.parameter);
            // Bad text is invalid data; a number out of range or a sign on an unsigned type is out of range.
            const bool invalid_data = std::string_view(c.key) == kStrToNumConvFailed;
            // Catching by reference to the base keeps the thrown object's real type, so
            // dynamic_cast can tell the two kinds apart. The pair of checks demands exactly one of
            // them: "12a" in strict mode must be invalid data and not out of range, "65536" as
            // UInt16 the reverse.
            EXPECT_EQ(dynamic_cast<const NumberConversionInvalidDataException*>(&e) != nullptr, invalid_data);
            EXPECT_EQ(dynamic_cast<const NumberConversionOutOfRangeException*>(&e) != nullptr, !invalid_data);
        }
    }
}

TEST(NumberConverterText, CountedFormsTakeTerminatedTextButNoOtherNegativeLength) {
    // kNullTerminated in place of a length makes the converter find the end of the text by its
    // NUL.
    EXPECT_EQ(NumberConverter::ConvertCharBufferToUInt32("123", kNullTerminated, true), 123u);
    for (const TextLength length : {TextLength{-1}, TextLength{-2}, TextLength{-4}}) {
        try {
            // "12" is valid and the mode is lenient, so only the length can cause the failure.
            NumberConverter::ConvertCharBufferToInt16("12", length, false);
            ADD_FAILURE() << "no failure for length " << length;
        } catch (const NumberConversionInvalidDataException& e) {
            EXPECT_EQ(Utf8Text(e.GetMessageKey()), kStrToNumConvFailed);
        }
    }
}

TEST(NumberConverterText, StandardStringsEndAtTheirFirstNul) {
    // The literal is split because "\034" in one piece would be read as a single octal escape. The
    // explicit size 5 keeps the NUL and the "34" behind it in the string; without it the
    // constructor would stop after "12".
    const std::string text(
        "12\0"
        "34",
        5);
    // Strict mode makes this telling: if the characters behind the NUL were looked at, they would
    // count as unread text and the parse would fail.
    EXPECT_EQ(NumberConverter::ConvertStringToInt32(text, true), 12);
    // The cast names the const char* overload. A null pointer is treated like empty text, which
    // gives 0 in lenient mode.
    EXPECT_EQ(NumberConverter::ConvertStringToInt32(static_cast<const char*>(nullptr), false), 0);
    EXPECT_EQ(NumberConverter::ConvertWStringToUInt16(tavrin_wstring(), false), 0);
}

TEST(NumberConverterText, WideFormsReadDigitsWhateverTheApplicationEncoding) {
    // EBCDIC has its digits elsewhere; the text's own code units still say 1234.
    const EncodingId saved = tavrin_wstring::GetAppCharEncoding();
    // In IBM037 the digit 1 is byte F1 and the minus sign 60, while ASCII has 31 and 2D. A parser
    // that turned the text into application bytes and looked for ASCII digits would find none.
    tavrin_wstring::InitializeAnsiEncoding(EncodingRegistry::FindEncodingId("IBM037"));
    const tavrin_wstring text(u"-1234");
    EXPECT_EQ(NumberConverter::ConvertWStringToInt32(text, true), -1234);
    EXPECT_EQ(NumberConverter::ConvertWStringToInt16(text, true), -1234);
    // A failed EXPECT does not leave the test, so this line is still reached after a mismatch; an
    // ASSERT above would return with the EBCDIC encoding in place.
    tavrin_wstring::InitializeAnsiEncoding(saved);
}

// ---- integer to text ----

enum class Writer { Int16, UInt16, Int32, UInt32 };

// The text is right-aligned with its NUL in the last byte, so offset is buffer_size minus the text
// length minus 1. For 32767 in 8 bytes that is 8 - 5 - 1 = 2. The size counts the terminator:
// -32768 needs 7 bytes and fails with 6.
struct WriteCase {
    Writer writer;
    std::int64_t value;
    std::uint16_t buffer_size;
    std::string_view text;  // empty when it must fail
    std::size_t offset;     // of the first character in the buffer
};

const WriteCase kWriteCases[] = {
    {Writer::Int16, -32768, 7, "-32768", 0},
    {Writer::Int16, -32768, 6, "", 0},
    {Writer::Int16, 32767, 8, "32767", 2},
    {Writer::Int16, 0, 2, "0", 0},
    {Writer::Int16, 0, 1, "", 0},
    {Writer::Int16, 0, 0, "", 0},
    {Writer::Int16, -1, 3, "-1", 0},
    {Writer::Int16, -1, 2, "", 0},
    {Writer::UInt16, 65535, 6, "65535", 0},
    {Writer::UInt16, 65535, 5, "", 0},
    {Writer::UInt16, 7, 4, "7", 2},
    {Writer::Int32, -2147483648LL, 12, "-2147483648", 0},
    {Writer::Int32, -2147483648LL, 11, "", 0},
    {Writer::Int32, 2147483647, 11, "2147483647", 0},
    {Writer::Int32, 12345, 6, "12345", 0},
    {Writer::Int32, 100, 10, "100", 6},
    {Writer::UInt32, 4294967295LL, 11, "4294967295", 0},
    {Writer::UInt32, 4294967295LL, 20, "4294967295", 9},
    {Writer::UInt32, 4294967295LL, 10, "", 0},
    {Writer::UInt32, 0, 5, "0", 3},
};

// Returns the converter's pointer to the first character, which may lie inside the buffer and not
// at its start. The casts lose nothing as long as each row's value fits the type of its writer.
char* Write(const WriteCase& c, char* buffer) {
    switch (c.writer) {
        case Writer::Int16:
            return NumberConverter::ConvertInt16ToCharBuffer(static_cast<std::int16_t>(c.value),
                                                             c.buffer_size, buffer);
        case Writer::UInt16:
            return NumberConverter::ConvertUInt16ToCharBuffer(static_cast<std::uint16_t>(c.value),
                                                              c.buffer_size, buffer);
        case Writer::Int32:
            return NumberConverter::ConvertInt32ToCharBuffer(static_cast<std::int32_t>(c.value),
                                                             c.buffer_size, buffer);
        case Writer::UInt32:
            return NumberConverter::ConvertUInt32ToCharBuffer(static_cast<std::uint32_t>(c.value),
                                                              c.buffer_size, buffer);
    }
    return nullptr;
}

TEST(NumberConverterText, WritesIntegersRightAlignedInExactlySizedBuffers) {
    for (const WriteCase& c : kWriteCases) {
        SCOPED_TRACE(std::to_string(c.value) + " into " + std::to_string(c.buffer_size));
        // Exactly the stated size on the heap, prefilled so untouched bytes are visible.
        auto buffer = std::make_unique<char[]>(c.buffer_size);
        // With a size of 0 this writes nothing, and the row that uses it expects the converter to
        // fail.
        std::memset(buffer.get(), '#', c.buffer_size);
        // Empty text can mark failure because even 0 is written as one digit, so no successful
        // conversion gives an empty result.
        if (c.text.empty()) {
            try {
                Write(c, buffer.get());
                ADD_FAILURE() << "no failure";
            } catch (const NumberConversionInvalidDataException& e) {
                EXPECT_EQ(Utf8Text(e.GetMessageKey()), kNumToStrConvFailed);
                // Unlike the parse failures, which carry the offending text, a write failure has
                // no parameters.
                EXPECT_TRUE(e.GetParameters().empty());
            }
            continue;
        }
        const char* first = Write(c, buffer.get());
        EXPECT_EQ(static_cast<std::size_t>(first - buffer.get()), c.offset);
        EXPECT_EQ(std::string_view(first), c.text);
        // Successful rows have at least 2 bytes, so the index is valid. Together with the offset
        // and the text this fixes the place of each byte written.
        EXPECT_EQ(buffer[c.buffer_size - 1], '\0');
        for (std::size_t i = 0; i < c.offset; ++i) {
            EXPECT_EQ(buffer[i], '#') << "byte " << i << " in front of the digits changed";
        }
    }
}

// The minimums matter most: the magnitude of -32768 does not fit in Int16, nor that of -2147483648
// in Int32, so negating within the same type before taking digits would not work.
TEST(NumberConverterText, IntegerTextAtEveryWidthsLimits) {
    EXPECT_EQ(NumberConverter::ConvertInt16ToString(-32768), "-32768");
    EXPECT_EQ(NumberConverter::ConvertInt16ToString(32767), "32767");
    EXPECT_EQ(NumberConverter::ConvertUInt16ToString(65535), "65535");
    EXPECT_EQ(NumberConverter::ConvertInt32ToString(std::numeric_limits<std::int32_t>::min()), "-2147483648");
    EXPECT_EQ(NumberConverter::ConvertUInt32ToString(4294967295u), "4294967295");
    EXPECT_EQ(NumberConverter::ConvertUInt32ToString(0), "0");
    EXPECT_EQ(NumberConverter::ConvertInt16ToWString(-32768), tavrin_wstring(u"-32768"));
    EXPECT_EQ(NumberConverter::ConvertUInt16ToWString(0), tavrin_wstring(u"0"));
    EXPECT_EQ(NumberConverter::ConvertInt32ToWString(2147483647), tavrin_wstring(u"2147483647"));
    EXPECT_EQ(NumberConverter::ConvertUInt32ToWString(4294967295u), tavrin_wstring(u"4294967295"));
    // The two expected texts are the limits of a signed 64-bit integer, so this holds only where
    // IntNative is that wide.
    EXPECT_EQ(NumberConverter::ConvertIntNativeToWString(std::numeric_limits<IntNative>::min()),
              tavrin_wstring(u"-9223372036854775808"));
    EXPECT_EQ(NumberConverter::ConvertIntNativeToWString(std::numeric_limits<IntNative>::max()),
              tavrin_wstring(u"9223372036854775807"));
}

TEST(NumberConverterText, WideDigitsDoNotDependOnTheProcessEncodings) {
    // With UTF-16 data and an EBCDIC application encoding, decoding ASCII digits through either would
    // give other characters.
    const EncodingId saved_data = tavrin_wstring::GetDataCharEncoding();
    const EncodingId saved_app = tavrin_wstring::GetAppCharEncoding();
    // Read as UTF-16LE, the ASCII bytes 34 32 of "42" would become the single code unit 3234, so
    // the digits have to be widened one by one.
    tavrin_wstring::SetDataCharEncoding(kEncodingUtf16Le);
    tavrin_wstring::InitializeAnsiEncoding(EncodingRegistry::FindEncodingId("IBM037"));
    EXPECT_EQ(NumberConverter::ConvertUInt64ToWString(18446744073709551615ull),
              tavrin_wstring(u"18446744073709551615"));
    EXPECT_EQ(NumberConverter::ConvertUInt64ToWString(0), tavrin_wstring(u"0"));
    EXPECT_EQ(NumberConverter::ConvertInt32ToWString(-42), tavrin_wstring(u"-42"));
    EXPECT_EQ(NumberConverter::ConvertDoubleToWString(-0.5), tavrin_wstring(u"-0.5"));
    // Both encodings are restored, as they are separate settings and either one left changed would
    // affect later tests.
    tavrin_wstring::InitializeAnsiEncoding(saved_app);
    tavrin_wstring::SetDataCharEncoding(saved_data);
}

TEST(NumberConverterText, CountsDigitsAtEveryPowerOfTen) {
    std::uint64_t power = 1;
    // Each pass checks the smallest and largest number with that many digits, such as 100 and 999
    // for 3. The loop stops at 19 because power * 10 is then 10^19, which still fits in 64
    // unsigned bits; 10^20 would wrap. Twenty digits are covered below by the largest value.
    for (std::int32_t digits = 1; digits <= 19; ++digits) {
        SCOPED_TRACE(digits);
        EXPECT_EQ(NumberConverter::GetNumberOfDigits(power), digits);
        EXPECT_EQ(NumberConverter::GetNumberOfDigits(power * 10 - 1), digits);
        power *= 10;
    }
    // Zero counts as one digit, matching its text "0".
    EXPECT_EQ(NumberConverter::GetNumberOfDigits(std::uint64_t{0}), 1);
    EXPECT_EQ(NumberConverter::GetNumberOfDigits(std::numeric_limits<std::uint64_t>::max()), 20);
    // The sign is not counted: 9223372036854775808 has 19 digits. As with the other signed
    // minimums below, the magnitude does not fit in the argument's own type.
    EXPECT_EQ(NumberConverter::GetNumberOfDigits(std::numeric_limits<std::int64_t>::min()), 19);
    EXPECT_EQ(NumberConverter::GetNumberOfDigits(std::int8_t{-128}), 3);
    EXPECT_EQ(NumberConverter::GetNumberOfDigits(std::uint8_t{255}), 3);
    EXPECT_EQ(NumberConverter::GetNumberOfDigits(std::int8_t{0}), 1);
    EXPECT_EQ(NumberConverter::GetNumberOfDigits(std::int16_t{-32768}), 5);
    EXPECT_EQ(NumberConverter::GetNumberOfDigits(std::uint16_t{9999}), 4);
    EXPECT_EQ(NumberConverter::GetNumberOfDigits(std::numeric_limits<std::int32_t>::min()), 10);
    EXPECT_EQ(NumberConverter::GetNumberOfDigits(std::uint32_t{4294967295u}), 10);
}

// ---- floating point to text ----

struct DoubleCase {
    // Precision counts significant digits, so 1234.5678 at 7 gives "1234.568", but whole digits
    // are kept even beyond it: 123456 at 3 stays as it is. It also affects the notation: 1.5e-5 at
    // 15 is written fixed, while 1e-5 at 4 becomes "1e-005". The double nearest 0.95 lies slightly
    // below it, yet at precision 1 the row expects "1", so a formatter rounding the exact binary
    // value would not pass.
    double value;
    std::int32_t precision;
    std::string_view text;
};

const DoubleCase kDoubleCases[] = {
    {2.5, 15, "2.5"},
    {1234.5678, 7, "1234.568"},
    {0.1, 15, "0.1"},
    {0.0, 15, "0"},
    {-0.0, 15, "-0"},
    {3.0e9, 15, "3000000000"},
    {1e-16, 15, "1e-016"},
    {-0.5, 15, "-0.5"},
    {0.125, 2, "0.12"},  // a tie keeps an even last digit
    {0.375, 2, "0.38"},
    {0.95, 1, "1"},  // a tie that carries into the whole part
    {0.995, 2, "1"},
    {9.96, 2, "10"},
    {2.5, 1, "2"},
    {3.5, 1, "4"},
    {2.7, 1, "3"},
    {123456.0, 3, "123456"},
    {1.5e-5, 15, "0.000015"},
    {2147483647.0, 15, "2147483647"},
    {2147483648.0, 15, "2147483648"},
    {1e300, 15, "1e+300"},
    {-1.23456789012345e-308, 15, "-1.23456789012345e-308"},
    {4.9406564584124654e-324, 15, "4.94065645841247e-324"},
    {0.1, 17, "0.1"},  // precision is capped at 15
    {1e-5, 4, "1e-005"},
    {-7.0, 0, "-7"},
};

TEST(NumberConverterDouble, FormatsFixedOrWithAThreeDigitExponent) {
    for (const DoubleCase& c : kDoubleCases) {
        // std::to_string prints six decimals, so tiny values such as 1e-16 show as 0.000000 here;
        // the expected text in the failure message tells those rows apart.
        SCOPED_TRACE(std::to_string(c.value) + " precision " + std::to_string(c.precision));
        char buffer[NumberConverter::kDoubleBufferSize];
        const std::size_t length = NumberConverter::ConvertDoubleToCharBuffer(c.value, buffer, c.precision);
        // Using the returned length, not the NUL, checks the count and the characters at once. The
        // length leaves out the terminator, which the next line looks for separately.
        EXPECT_EQ(std::string_view(buffer, length), c.text);
        EXPECT_EQ(buffer[length], '\0');
        EXPECT_LT(length, NumberConverter::kDoubleBufferSize);
    }
}

TEST(NumberConverterDouble, SpecialValues) {
    char buffer[NumberConverter::kDoubleBufferSize];
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // FormatDouble takes the precision before the buffer, whereas ConvertDoubleToCharBuffer takes
    // it after.
    EXPECT_EQ(NumberConverter::FormatDouble(nan, 15, buffer), 3u);
    EXPECT_EQ(std::string_view(buffer, 3), "NaN");
    EXPECT_EQ(NumberConverter::FormatDouble(inf, 15, buffer), 8u);
    EXPECT_EQ(std::string_view(buffer, 8), "INFINITY");
    EXPECT_EQ(NumberConverter::FormatFloat(-std::numeric_limits<float>::infinity(), 7, buffer), 9u);
    EXPECT_EQ(std::string_view(buffer, 9), "-INFINITY");
    EXPECT_EQ(NumberConverter::ConvertFloatToWString(std::numeric_limits<float>::quiet_NaN()),
              tavrin_wstring(u"NaN"));
    EXPECT_EQ(NumberConverter::ConvertDoubleToWString(-inf), tavrin_wstring(u"-INFINITY"));
    // Called directly, a NaN must not reach the integer arithmetic of the fixed notation.
    EXPECT_EQ(NumberConverter::ConvertDoubleToCharBuffer(nan, buffer, 15), 3u);
    // EXPECT_STREQ reads up to a NUL, so this also requires the direct call to terminate its text.
    EXPECT_STREQ(buffer, "NaN");
    // Widened to double, 0.1f is about 0.100000001490116, which fifteen digits would show in full.
    // The short "0.1" requires a precision suited to float.
    EXPECT_EQ(NumberConverter::ConvertFloatToWString(0.1f), tavrin_wstring(u"0.1"));
    EXPECT_EQ(NumberConverter::ConvertDoubleToWString(1e-16), tavrin_wstring(u"1e-016"));

    EXPECT_TRUE(NumberConverter::IsNaN(nan));
    EXPECT_TRUE(NumberConverter::IsNaN(std::numeric_limits<float>::quiet_NaN()));
    EXPECT_FALSE(NumberConverter::IsNaN(inf));
    EXPECT_FALSE(NumberConverter::IsNaN(std::numeric_limits<float>::infinity()));
    EXPECT_FALSE(NumberConverter::IsNaN(0.0));
}

TEST(NumberConverterDouble, FifteenDigitTextStaysWithinHalfALastDigit) {
    // The fixed seed makes the engine give the same sequence on each run, so a failure can be
    // repeated with the same standard library.
    std::mt19937_64 random(20240601);
    // Drawing the exponent evenly gives each power of ten a like share of the values. The
    // magnitudes run from 0.1 to about 2.0e9, just below the largest Int32.
    std::uniform_real_distribution<double> exponent(-1.0, 9.3);
    for (int i = 0; i < 20000; ++i) {
        const double value = std::pow(10.0, exponent(random)) * ((i % 2) ? -1 : 1);
        char buffer[NumberConverter::kDoubleBufferSize];
        NumberConverter::ConvertDoubleToCharBuffer(value, buffer, 15);
        const double back = NumberConverter::ConvertStringToDouble(buffer, nullptr);
        // Fifteen significant digits from the first one: the last kept digit weighs 10^(e - 14). The text
        // is off by at most half of it; reading it back adds half a unit in the last place of a double.
        const double last_digit = std::pow(10.0, std::floor(std::log10(std::fabs(value))) - 14);
        // The step from the magnitude to the next larger double is one unit in the last place;
        // taking the absolute value first makes it right for negative values too.
        const double ulp = std::nextafter(std::fabs(value), 1e300) - std::fabs(value);
        // For 1234.5 the last digit weighs 10^(3 - 14) = 1e-11, so half of it allows 5e-12. One
        // ulp there is about 2.3e-13, and two of them leave room for the rounding on reading back.
        // ASSERT stops at the first miss, which keeps one defect from being reported thousands of
        // times.
        ASSERT_LE(std::fabs(back - value), 0.5 * last_digit + 2 * ulp) << buffer;
    }
}

}  // namespace
}  // namespace Tavrin::Support
