// The adaptor between a C buffer and a value. The driver's part is played by writing into the buffer and
// setting the length/indicator word, as SQLGetData does; the result set tests drive it with a real driver.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "BridgeTestSupport.h"
#include "Brovane/AdaptorStrategies.h"
#include "Brovane/CDataAdaptor.h"
#include "Lumo/LumoColumnInfo.h"
#include "Lumo/LumoResultSetColumn.h"
#include "Support/ErrorException.h"
#include "Support/Platform.h"
#include "TypedDataWrapper/ConversionStatus.h"
#include "TypedDataWrapper/Registry/ConverterTables.h"
#include "TypedDataWrapper/SqlCData.h"
#include "TypedDataWrapper/SqlConverterFactory.h"
#include "TypedDataWrapper/SqlDataFactory.h"
#include "TypedDataWrapper/SqlFixedLengthType.h"
#include "TypedDataWrapper/SqlTypeMetadataFactory.h"
#include "TypedDataWrapper/TDWExactNumericType.h"
#include "TypedDataWrapper/TDWInterval.h"
#include "TypedDataWrapper/TDWTime.h"

namespace Tavrin::Brovane {
namespace {

using Testing::Catch;
using Testing::RecordingListener;
using TypedDataWrapper::ConversionStatus;
using TypedDataWrapper::OwnedPtr;
using TypedDataWrapper::SqlCData;
using TypedDataWrapper::SqlData;
using TypedDataWrapper::SqlTypeMetadata;
using TypedDataWrapper::TDWExactNumericType;

/// A value with its metadata, made as the server makes the values of its column cache.
struct Value {
    // The initializer makes the metadata first, since Make() builds the value from it.
    Value(SQLSMALLINT sql_type, bool attached, bool is_unsigned = false)
        : metadata(TypedDataWrapper::SqlTypeMetadataFactory::GetInstance().CreateNewSqlType(
              sql_type, is_unsigned, attached)) {
        Make();
    }
    // Replaces the value with one built from the metadata as it stands now. Tests call it again
    // after changing precision or scale; references to the former value's buffer are invalid
    // afterwards.
    void Make() { data = TypedDataWrapper::SqlDataFactory::GetInstance().CreateNewSqlData(*metadata); }
    // Takes the length from the value and not from a terminator, so zero bytes inside the data are
    // kept and can be compared.
    std::string Bytes() const {
        return std::string(reinterpret_cast<const char*>(data->GetBuffer()), data->GetLength());
    }

    // Declared before the value that is made from it, so it is destroyed after that value.
    std::unique_ptr<SqlTypeMetadata> metadata;
    std::unique_ptr<SqlData> data;
};

/// An integer of the type from the bytes, in the machine's byte order.
template <typename Integer>
Integer Read(const std::byte* bytes) {
    Integer value{};
    // Copied and not read through a cast pointer, because the bytes need not be aligned for the
    // integer type.
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

/// A result column declaring the length, as UpdateMetadata describes one.
std::unique_ptr<Lumo::LumoResultSetColumn> ColumnOfLength(SQLSMALLINT sql_type, std::uint32_t length) {
    // Only the length is set, as it is what the buffer sizes depend on. It is unsigned, so a
    // declared length of -1 is given as 0xFFFFFFFF.
    auto info = std::make_unique<Lumo::LumoColumnInfo>();
    info->length = length;
    return std::make_unique<Lumo::LumoResultSetColumn>(
        TypedDataWrapper::SqlTypeMetadataFactory::GetInstance().CreateNewSqlType(sql_type, true, true),
        std::move(info));
}

/// What the driver does in SQLGetData: bytes into the buffer (at most its length) and the indicator.
void Deliver(CDataAdaptor& adaptor, const std::string& bytes, SQLLEN indicator) {
    // The copy stops at the buffer's end, while the indicator is stored as given. A test can thus
    // claim 20 bytes for a buffer of 8, as a driver does for a cut value. A terminator is written
    // only if the test includes it in the bytes.
    const auto room = static_cast<std::size_t>(adaptor.GetBufferLength());
    std::memcpy(adaptor.GetBuffer(), bytes.data(), std::min(room, bytes.size()));
    *adaptor.GetLengthIndicator() = indicator;
}

// Collects the two results that MoveData returns through reference parameters.
struct Moved {
    std::int32_t status = -1;
    SQLLEN length = 0;
};

// Runs the second half of a read: Prepare and Deliver must come first. A listener is passed only
// where a test looks at warnings.
Moved Move(CDataAdaptor& adaptor, RecordingListener* listener = nullptr) {
    Moved moved;
    adaptor.MoveData(listener, moved.status, moved.length);
    return moved;
}

/// Installs a converter factory for the scope; the server's comes back after it.
class ScopedConverterFactory {
public:
    // Fillers put converters into the factory's tables, so an empty set gives a factory that finds
    // no converter for any pair.
    explicit ScopedConverterFactory(const TypedDataWrapper::ConverterTableFillers& fillers) {
        TypedDataWrapper::SqlConverterFactory::SetInstance(
            std::make_unique<TypedDataWrapper::SqlConverterFactory>(fillers));
    }
    // Builds a new factory from the registry's fillers and does not bring back the instance that
    // was installed before. Scopes therefore must not be nested with the expectation that the
    // outer one returns.
    ~ScopedConverterFactory() {
        TypedDataWrapper::SqlConverterFactory::SetInstance(
            std::make_unique<TypedDataWrapper::SqlConverterFactory>(
                TypedDataWrapper::RegistryTableFillers()));
    }
};

TEST(CDataAdaptor, ChoosesStrategyCTypeAndBufferByTheValueAndItsColumn) {
    // Get() hands out one shared object per strategy, so the choice can be checked by comparing
    // addresses.
    const IAdaptorStrategy* attach = &AttachStrategy::Get();
    const IAdaptorStrategy* copy = &CopyStrategy::Get();
    const IAdaptorStrategy* conversion = &ConversionStrategy::Get();
    const IAdaptorStrategy* direct = &DirectAccessStrategy::Get();
    // One row describes the value, the column if there is one, the maximum given to Prepare, and
    // the choices expected from it.
    struct Case {
        const char* name;
        SQLSMALLINT sql_type;
        bool attached;
        bool has_column;
        std::uint32_t column_length;
        std::uint32_t maximum;
        const IAdaptorStrategy* strategy;
        SQLSMALLINT c_type;
        SQLLEN buffer_length;
    };
    // Text buffers leave room for a terminator: length 10 gives 10 + 1 = 11 bytes for narrow text
    // and 11 * 2 = 22 for wide. A missing column, a length of 0 or -1, or a result above the
    // maximum gives the maximum itself, so 100000 ends at 65536. Direct buffers have the size of
    // the value's structure and ignore both numbers.
    const Case cases[] = {
        {"VARCHAR(10)", SQL_VARCHAR, true, true, 10, 65536, attach, SQL_C_CHAR, 11},
        {"NVARCHAR(10)", SQL_WVARCHAR, true, true, 10, 65536, attach, SQL_C_WCHAR, 22},
        {"LONGVARCHAR of length -1", SQL_LONGVARCHAR, true, true, 0xFFFFFFFF, 65536, attach, SQL_C_CHAR,
         65536},
        {"VARBINARY(10)", SQL_VARBINARY, true, true, 10, 65536, attach, SQL_C_BINARY, 11},
        {"VARCHAR(10) into an owned value", SQL_VARCHAR, false, true, 10, 65536, copy, SQL_C_CHAR, 11},
        {"VARCHAR of declared length 0", SQL_VARCHAR, true, true, 0, 65536, attach, SQL_C_CHAR, 65536},
        {"VARCHAR without a column", SQL_VARCHAR, true, false, 0, 8188, attach, SQL_C_CHAR, 8188},
        {"VARCHAR longer than the maximum", SQL_VARCHAR, true, true, 100000, 65536, attach, SQL_C_CHAR,
         65536},
        {"NVARCHAR near the 32-bit limit", SQL_WVARCHAR, true, true, 0xFFFFFFFE, 4096, attach, SQL_C_WCHAR,
         4096},
        // A fixed-size value is its own buffer: the driver writes straight into it.
        {"BIT", SQL_BIT, true, true, 1, 65536, direct, SQL_C_BIT, 1},
        {"TINYINT", SQL_TINYINT, true, true, 3, 65536, direct, SQL_C_STINYINT, 1},
        {"SMALLINT", SQL_SMALLINT, true, true, 5, 65536, direct, SQL_C_SSHORT, 2},
        {"INTEGER", SQL_INTEGER, true, true, 10, 65536, direct, SQL_C_SLONG, 4},
        {"BIGINT", SQL_BIGINT, true, true, 19, 65536, direct, SQL_C_SBIGINT, 8},
        {"REAL", SQL_REAL, true, true, 24, 65536, direct, SQL_C_FLOAT, 4},
        {"DOUBLE", SQL_DOUBLE, true, true, 54, 65536, direct, SQL_C_DOUBLE, 8},
        {"DATE", SQL_TYPE_DATE, true, true, 10, 65536, direct, SQL_C_TYPE_DATE, 6},
        {"TIME", SQL_TYPE_TIME, true, true, 8, 65536, direct, SQL_C_TYPE_TIME, 12},
        {"TIMESTAMP", SQL_TYPE_TIMESTAMP, false, true, 26, 65536, direct, SQL_C_TYPE_TIMESTAMP, 16},
        {"GUID", SQL_GUID, false, true, 36, 65536, direct, SQL_C_GUID, 20},
        // Exact numerics and intervals come as text or the interval structure and are converted.
        {"DECIMAL", SQL_DECIMAL, false, true, 10, 100, conversion, SQL_C_CHAR, 100},
        {"INTERVAL DAY", SQL_INTERVAL_DAY, false, false, 0, 100, conversion, SQL_C_INTERVAL_DAY, 28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Value value(c.sql_type, c.attached);
        const auto column = ColumnOfLength(c.sql_type, c.column_length);
        // A null column leaves the adaptor without a declared length, so text falls back to the
        // maximum.
        CDataAdaptor adaptor(c.has_column ? column.get() : nullptr);
        adaptor.Prepare(*value.data, c.maximum);
        EXPECT_EQ(adaptor.GetStrategy(), c.strategy);
        EXPECT_EQ(adaptor.GetCType(), c.c_type);
        EXPECT_EQ(adaptor.GetBufferLength(), c.buffer_length);
        // Right after Prepare only a directly accessed value shares its memory with the adaptor.
        // An attached value is pointed at the adaptor's buffer later, by the move.
        EXPECT_EQ(c.strategy == direct, adaptor.GetBuffer() == value.data->GetBuffer());
    }
}

TEST(CDataAdaptor, MovesWhatTheDriverDeliveredIntoCopiedAndAttachedValues) {
    for (const bool attached : {false, true}) {
        SCOPED_TRACE(attached ? "attached" : "copied");
        Value value(SQL_VARCHAR, attached);
        CDataAdaptor adaptor(nullptr);
        // Without a column the maximum becomes the buffer size, so these eight bytes decide below
        // what counts as cut.
        adaptor.Prepare(*value.data, 8);

        // The explicit size keeps the terminator in the string. The indicator leaves it out, as
        // the driver's does, so 5 bytes become the value.
        Deliver(adaptor, std::string("hello\0", 6), 5);
        Moved moved = Move(adaptor);
        EXPECT_EQ(moved.status, kMoveLengthKnown);
        EXPECT_EQ(moved.length, 5);
        EXPECT_EQ(value.Bytes(), "hello");
        EXPECT_FALSE(value.data->IsNull());
        // After the move an attached value reads the adaptor's own buffer, so the next delivery
        // overwrites it; a copied value has its bytes elsewhere.
        EXPECT_EQ(attached, value.data->GetBuffer() == adaptor.GetBuffer());

        // A cut value fills the buffer: the whole buffer moves, the driver's terminator included.
        Deliver(adaptor, std::string("abcdefg\0", 8), 20);
        moved = Move(adaptor);
        EXPECT_EQ(moved.status, kMoveLengthKnown);
        // The driver announced 20 bytes, but only the 8 that fit in the buffer are reported as
        // moved.
        EXPECT_EQ(moved.length, 8);
        EXPECT_EQ(value.Bytes(), std::string("abcdefg\0", 8));

        // SQL_NO_TOTAL means that the driver cannot say how much data there is. The length falls
        // back to the 8 bytes of the buffer, and the separate status tells the caller that the
        // total is unknown.
        Deliver(adaptor, std::string("1234567\0", 8), SQL_NO_TOTAL);
        moved = Move(adaptor);
        EXPECT_EQ(moved.status, kMoveTotalUnknown);
        EXPECT_EQ(moved.length, 8);

        Deliver(adaptor, "", SQL_NULL_DATA);
        moved = Move(adaptor);
        EXPECT_EQ(moved.status, kMoveNull);
        // The length of a null is reported as -1, the same number as SQL_NULL_DATA, so it cannot
        // be mistaken for an empty text of length 0.
        EXPECT_EQ(moved.length, -1);
        EXPECT_TRUE(value.data->IsNull());

        // The value is reused for the next row, which is not null.
        Deliver(adaptor, std::string("x\0", 2), 1);
        moved = Move(adaptor);
        // The null mark of the row before must be taken back by the move, since the same value
        // object serves each row.
        EXPECT_FALSE(value.data->IsNull());
        EXPECT_EQ(value.Bytes(), "x");
    }
}

// SQLite's narrow text as its driver reads it wide: in the value where that reading fits the maximum, else
// handed over whole for the caller to send behind a cellmark, the value left as delivered.
TEST(CDataAdaptor, MendedTextTakesTheWideReadingOrIsHandedOverWhenItOutgrowsTheMaximum) {
    for (const bool attached : {false, true}) {
        SCOPED_TRACE(attached ? "attached" : "copied");
        Value value(SQL_VARCHAR, attached);
        // The third argument turns the mending of narrow text on; the second, for widened
        // integers, stays off.
        CDataAdaptor adaptor(nullptr, false, true);
        adaptor.Prepare(*value.data, 12);

        // Of the five bytes, E6 and DB each become two in UTF-8 (C3 A6 and C3 9B), while the three
        // ASCII characters stay single: 3 + 4 = 7 bytes, which fits the maximum of 12.
        Deliver(adaptor, std::string("A\xE6\xDB~B\0", 6), 5);
        Moved moved = Move(adaptor);
        EXPECT_EQ(moved.length, 7);
        EXPECT_EQ(value.Bytes(), "A\xC3\xA6\xC3\x9B~B");
        EXPECT_EQ(adaptor.GetOutgrownText(), nullptr);

        // Eight bytes fit the buffer; their reading takes sixteen.
        Deliver(adaptor, std::string(8, '\xE6') + '\0', 8);
        Move(adaptor);
        const std::vector<std::byte>* outgrown = adaptor.GetOutgrownText();
        // The reading takes 8 * 2 = 16 bytes, more than the maximum of 12, so it is handed over
        // separately and complete.
        ASSERT_NE(outgrown, nullptr);
        std::string reading;
        for (int i = 0; i < 8; ++i) {
            reading += "\xC3\xA6";
        }
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(outgrown->data()), outgrown->size()), reading);
        EXPECT_EQ(value.Bytes(), std::string(8, '\xE6'));

        // The next read starts afresh.
        adaptor.Prepare(*value.data, 12);
        // Preparing for the same value keeps the buffer but drops the handed-over text, so a
        // caller has to use that text before the next Prepare.
        EXPECT_EQ(adaptor.GetOutgrownText(), nullptr);
        Deliver(adaptor, std::string("plain\0", 6), 5);
        Move(adaptor);
        EXPECT_EQ(adaptor.GetOutgrownText(), nullptr);
        EXPECT_EQ(value.Bytes(), "plain");
    }
}

TEST(CDataAdaptor, FixedSizeValuesAreFetchedStraightIntoTheValueWithoutAConverter) {
    // No converter at all: a value that needed one would fail.
    ScopedConverterFactory empty({});
    Value value(SQL_INTEGER, true);
    // The third argument makes this value unsigned, which leads to another C type further down.
    Value unsigned_value(SQL_BIGINT, true, true);
    CDataAdaptor adaptor(nullptr);
    adaptor.Prepare(*value.data, 65536);
    const std::int32_t delivered = -42;
    // With direct access this writes into the value's own storage, so the move has no bytes left
    // to carry and only settles length and null state.
    std::memcpy(adaptor.GetBuffer(), &delivered, sizeof delivered);
    *adaptor.GetLengthIndicator() = sizeof delivered;
    Moved moved = Move(adaptor);
    EXPECT_EQ(moved.status, kMoveLengthKnown);
    EXPECT_EQ(moved.length, 4);
    EXPECT_EQ(static_cast<TypedDataWrapper::SqlFixedLengthType<std::int32_t>&>(*value.data).GetValue(), -42);

    // No bytes are delivered for a null, so the indicator alone has to mark the value.
    Deliver(adaptor, "", SQL_NULL_DATA);
    moved = Move(adaptor);
    EXPECT_EQ(moved.status, kMoveNull);
    EXPECT_TRUE(value.data->IsNull());

    // The same adaptor is now bound to a value of another type, so C type and buffer are chosen
    // again.
    adaptor.Prepare(*unsigned_value.data, 65536);
    ASSERT_EQ(adaptor.GetCType(), SQL_C_UBIGINT);
    // The largest 64-bit number, 2^64 - 1; taken for a signed integer it would read as -1.
    const std::uint64_t large = 18446744073709551615ULL;
    std::memcpy(adaptor.GetBuffer(), &large, sizeof large);
    *adaptor.GetLengthIndicator() = sizeof large;
    moved = Move(adaptor);
    EXPECT_EQ(moved.length, 8);
    EXPECT_FALSE(unsigned_value.data->IsNull());
    // The unsigned 64-bit value has a different class template from the 32-bit one above, so the
    // cast differs too.
    EXPECT_EQ(static_cast<TypedDataWrapper::SqlAlignedFixedLengthType<std::uint64_t>&>(*unsigned_value.data)
                  .GetValue(),
              large);
}

// A driver that wraps stored integers beyond a narrow C type without a word gets them asked as 64-bit
// integers: every value that the column's described reading of its width (signed or unsigned) holds
// arrives as stored, any other fails the cell with "numeric value out of range" (22003), never wrapped
// into another number of that reading.
TEST(CDataAdaptor, WidenedIntegersArriveWholeOrFailOutOfRange) {
    ScopedConverterFactory empty({});
    struct Case {
        SQLSMALLINT sql_type;
        bool is_unsigned;
        std::int64_t stored;
        bool fits;
    };
    // The rows sit on both sides of each range's ends: a signed SMALLINT holds -32768 to 32767, so
    // -32769 and 32768 fail. Numbers such as 65536 matter because their low 16 bits are zero; cut
    // to the column's width they would look like a valid 0. The unsigned rows add -1, which would
    // otherwise turn into the largest number of the type.
    const Case kCases[] = {
        {SQL_SMALLINT, false, 70000, false},     {SQL_SMALLINT, false, -32769, false},
        {SQL_SMALLINT, false, -32768, true},     {SQL_SMALLINT, false, 32767, true},
        {SQL_SMALLINT, false, 32768, false},     {SQL_SMALLINT, false, 40000, false},
        {SQL_SMALLINT, false, 65535, false},     {SQL_SMALLINT, false, 65536, false},
        {SQL_SMALLINT, true, 65535, true},       {SQL_SMALLINT, true, 32768, true},
        {SQL_SMALLINT, true, -1, false},         {SQL_TINYINT, true, 300, false},
        {SQL_TINYINT, true, 255, true},          {SQL_TINYINT, true, 0, true},
        {SQL_TINYINT, true, -1, false},          {SQL_TINYINT, false, 255, false},
        {SQL_TINYINT, false, 128, false},        {SQL_TINYINT, false, 127, true},
        {SQL_TINYINT, false, -129, false},       {SQL_TINYINT, false, -128, true},
        {SQL_TINYINT, false, -1, true},          {SQL_INTEGER, false, 5000000000, false},
        {SQL_INTEGER, false, 3000000000, false}, {SQL_INTEGER, false, 2147483648, false},
        {SQL_INTEGER, false, 2147483647, true},  {SQL_INTEGER, false, -2147483648, true},
        {SQL_INTEGER, true, 4294967295, true},   {SQL_INTEGER, true, 4294967296, false},
        {SQL_INTEGER, true, -1, false},          {SQL_INTEGER, false, -2147483649, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.sql_type) + (c.is_unsigned ? " unsigned " : " signed ") +
                     std::to_string(c.stored));
        Value value(c.sql_type, true, c.is_unsigned);
        // The second argument makes the adaptor ask for integers as 64-bit numbers.
        CDataAdaptor adaptor(nullptr, true);
        adaptor.Prepare(*value.data, 65536);
        ASSERT_EQ(adaptor.GetCType(), SQL_C_SBIGINT);
        // The buffer holds the full 64-bit number whatever the column's width, which lets the
        // range be checked before anything is narrowed.
        ASSERT_EQ(adaptor.GetBufferLength(), 8);
        std::memcpy(adaptor.GetBuffer(), &c.stored, sizeof c.stored);
        *adaptor.GetLengthIndicator() = sizeof c.stored;
        Moved moved;
        // Catch keeps the exception as data, so one loop can check both rows that fit and rows
        // that fail.
        const Testing::Raised raised = Catch([&] { moved = Move(adaptor); });
        if (!c.fits) {
            EXPECT_TRUE(raised.has_error);
            EXPECT_EQ(raised.state, 32);
            EXPECT_EQ(raised.text, "NumericValOutOfRange");
            continue;
        }
        ASSERT_FALSE(raised.has_error) << raised.text;
        // The length reported is that of the narrowed value, 2 for a SMALLINT, and not the 8 bytes
        // delivered.
        EXPECT_EQ(moved.length, static_cast<SQLLEN>(value.data->GetLength()));
        // The value's bytes, read as the column is described, are the stored number.
        std::int64_t held = 0;
        const std::byte* bytes = value.data->GetBuffer();
        // The same bytes mean different numbers by signedness: a TINYINT holding FF is 255 when
        // unsigned and -1 when signed. Each branch therefore reads with the column's own type
        // before widening to 64 bits.
        switch (value.data->GetLength()) {
            case 1:
                held = c.is_unsigned ? std::int64_t{Read<std::uint8_t>(bytes)} : Read<std::int8_t>(bytes);
                break;
            case 2:
                held = c.is_unsigned ? std::int64_t{Read<std::uint16_t>(bytes)} : Read<std::int16_t>(bytes);
                break;
            // Four bytes is the width left over, since the cases use only TINYINT, SMALLINT and
            // INTEGER.
            default:
                held = c.is_unsigned ? std::int64_t{Read<std::uint32_t>(bytes)} : Read<std::int32_t>(bytes);
                break;
        }
        EXPECT_EQ(held, c.stored);
    }
    // Without the flag the driver writes straight into the value, as before.
    Value value(SQL_SMALLINT, true);
    CDataAdaptor adaptor(nullptr);
    adaptor.Prepare(*value.data, 65536);
    EXPECT_EQ(adaptor.GetCType(), SQL_C_SSHORT);
    EXPECT_EQ(adaptor.GetStrategy(), &DirectAccessStrategy::Get());
}

// A time described with a fraction of a second is asked as a timestamp structure, whose fraction (in
// nanoseconds) lands in the time value's fraction; a time without one is read straight as before.
TEST(CDataAdaptor, ATimeWithAFractionIsReadThroughTheTimestampStructure) {
    ScopedConverterFactory empty({});
    Value fractional(SQL_TYPE_TIME, true);
    // The precision has to be set before the value is made again, so that the new value is built
    // with room for a fraction described.
    fractional.metadata->SetPrecision(6);
    fractional.Make();
    CDataAdaptor adaptor(nullptr);
    adaptor.Prepare(*fractional.data, 65536);
    ASSERT_EQ(adaptor.GetCType(), SQL_C_TYPE_TIMESTAMP);
    // The fields run from year to fraction. The date is filled in as a driver would, but a time
    // value has no place for it, so only the last four fields are checked.
    SQL_TIMESTAMP_STRUCT delivered{2024, 1, 2, 12, 34, 56, 789123000};
    std::memcpy(adaptor.GetBuffer(), &delivered, sizeof delivered);
    *adaptor.GetLengthIndicator() = sizeof delivered;
    Move(adaptor);
    const auto& time = *reinterpret_cast<const TypedDataWrapper::TDWTime*>(fractional.data->GetBuffer());
    EXPECT_EQ(time.hour, 12);
    EXPECT_EQ(time.minute, 34);
    EXPECT_EQ(time.second, 56);
    // 789123000 nanoseconds are 0.789123 seconds, so the six digits of the precision arrive
    // without loss.
    EXPECT_EQ(time.fraction, 789123000u);

    Value whole(SQL_TYPE_TIME, true);
    // The widening flag is on here to show that it concerns integers only: a time without a
    // fraction is still read directly.
    CDataAdaptor plain(nullptr, true);
    plain.Prepare(*whole.data, 65536);
    EXPECT_EQ(plain.GetCType(), SQL_C_TYPE_TIME);
    EXPECT_EQ(plain.GetStrategy(), &DirectAccessStrategy::Get());
}

// Counts the values its hook is asked about and lets the tables answer.
class CountingConverterFactory final : public TypedDataWrapper::SqlConverterFactory {
public:
    // Filled from the full registry, so conversions still succeed after the hook has declined.
    explicit CountingConverterFactory(int& asked)
        : SqlConverterFactory(TypedDataWrapper::RegistryTableFillers()), asked_(asked) {}
    OwnedPtr<TypedDataWrapper::ICToSqlConverter> CreateCustomCToSqlConverter(
        const SqlCData&, const SqlData&, Support::IWarningListener*) const override {
        ++asked_;
        // Null says that there is no custom converter for this pair, and the factory goes on to
        // its tables.
        return nullptr;
    }

private:
    // Refers to the test's counter, which has to outlive the installed factory.
    int& asked_;
};

TEST(CDataAdaptor, EachValueIsConvertedByTheConverterOfThePairItWasPreparedFor) {
    // Decimal text is read through the platform's string converter.
    const Support::Platform platform(false);
    // Delivers with a terminator but leaves it out of the indicator, then moves at once, so one
    // call stands for one row.
    const auto deliver_text = [](CDataAdaptor& adaptor, const std::string& text) {
        Deliver(adaptor, text + '\0', static_cast<SQLLEN>(text.size()));
        Move(adaptor);
    };
    const auto decimal = [](const Value& value) {
        return static_cast<TypedDataWrapper::SqlFixedLengthType<TDWExactNumericType>&>(*value.data)
            .GetValue()
            .ToString(true);
    };
    // Precision and scale are set before Make(), so the value is built for two fractional digits.
    Value number(SQL_DECIMAL, false);
    number.metadata->SetPrecision(10);
    number.metadata->SetScale(2);
    number.Make();
    Value years(SQL_INTERVAL_YEAR, false);
    CDataAdaptor adaptor(nullptr);
    adaptor.Prepare(*number.data, 64);
    deliver_text(adaptor, "-42.50");
    EXPECT_EQ(decimal(number), "-42.50");
    // A second row goes through the same binding without another Prepare and must replace the
    // first number completely.
    deliver_text(adaptor, "7.25");
    EXPECT_EQ(decimal(number), "7.25");
    // Prepared for another pair, the adaptor converts with that pair's converter.
    adaptor.Prepare(*years.data, 64);
    ASSERT_EQ(adaptor.GetCType(), SQL_C_INTERVAL_YEAR);
    // Zeroed first, so fields that a year interval does not use hold no stray bytes when the
    // structure is copied.
    SQL_INTERVAL_STRUCT interval{};
    interval.interval_type = SQL_IS_YEAR;
    interval.intval.year_month.year = 12;
    // Deliver takes text, so the structure is copied by hand and its size is stored as the
    // indicator.
    std::memcpy(adaptor.GetBuffer(), &interval, sizeof interval);
    *adaptor.GetLengthIndicator() = sizeof interval;
    Move(adaptor);
    EXPECT_EQ(static_cast<TypedDataWrapper::SqlFixedLengthType<TypedDataWrapper::TDWSingleFieldInterval>&>(
                  *years.data)
                  .GetValue()
                  .value,
              12u);
    // Drops the binding to the interval value, after which the decimal value has to be bound from
    // the beginning.
    adaptor.Release();
    adaptor.Prepare(*number.data, 64);
    deliver_text(adaptor, "9.00");
    EXPECT_EQ(decimal(number), "9.00");

    // A factory with hooks of its own is asked about every value.
    int asked = 0;
    TypedDataWrapper::SqlConverterFactory::SetInstance(std::make_unique<CountingConverterFactory>(asked));
    // Preparing again for the value already bound would keep the earlier binding. Releasing first
    // makes the adaptor choose anew under the counting factory.
    adaptor.Release();
    adaptor.Prepare(*number.data, 64);
    for (const char* text : {"1.00", "2.00", "3.00"}) {
        deliver_text(adaptor, text);
        EXPECT_EQ(decimal(number), text);
    }
    // Three rows lead to three questions: with such a factory the converter found for one row is
    // not simply used again for the next.
    EXPECT_EQ(asked, 3);
    // The counting factory refers to the local counter, so it is replaced before the test ends and
    // the counter goes away.
    TypedDataWrapper::SqlConverterFactory::SetInstance(
        std::make_unique<TypedDataWrapper::SqlConverterFactory>(TypedDataWrapper::RegistryTableFillers()));
}

TEST(CDataAdaptor, PreparingTheSameValueAgainKeepsItsBuffer) {
    Value value(SQL_VARCHAR, true);
    CDataAdaptor adaptor(nullptr);
    adaptor.Prepare(*value.data, 65536);
    const SQLPOINTER buffer = adaptor.GetBuffer();
    // The value is unchanged, so the new maximum of 10 is ignored and the buffer keeps its 65536
    // bytes.
    adaptor.Prepare(*value.data, 10);
    EXPECT_EQ(adaptor.GetBuffer(), buffer);
    EXPECT_EQ(adaptor.GetBufferLength(), 65536);

    // Another value is bound anew.
    Value other(SQL_INTEGER, true);
    adaptor.Prepare(*other.data, 65536);
    EXPECT_EQ(adaptor.GetBufferLength(), 4);
    // Release leaves the adaptor with neither value nor strategy, so Prepare must be called before
    // the next read.
    adaptor.Release();
    EXPECT_EQ(adaptor.GetValue(), nullptr);
    EXPECT_EQ(adaptor.GetStrategy(), nullptr);
}

// Decimal text into a DECIMAL value, as the converter registry will bind it: digits beyond the value's scale
// are cut with a fractional-truncation status, text that is no number is refused.
class DecimalTextConverter final : public TypedDataWrapper::ICToSqlConverter {
public:
    // A null status means that the conversion went through with nothing to report; otherwise the
    // status describes truncation or failure.
    OwnedPtr<ConversionStatus> Convert(const SqlCData& source, SqlData& target) const override {
        std::string text(static_cast<const char*>(source.GetBuffer()), source.GetTotalLength());
        OwnedPtr<ConversionStatus> status;
        const std::size_t point = text.find('.');
        const auto scale = static_cast<std::size_t>(target.GetMetadata().GetScale());
        // For "12.345" the point is at 2 and 6 - 2 - 1 = 3 digits follow it, more than the scale
        // of 2. The text is cut to 2 + 1 + 2 = 5 characters, "12.34", so digits are dropped and
        // not rounded.
        if (point != std::string::npos && text.size() - point - 1 > scale) {
            text.resize(point + 1 + scale);
            status =
                ConversionStatus::MakeFractionalTrunc(TypedDataWrapper::TruncationDirection::kNonNegative);
        }
        // A reference into the target, so Parse writes the number straight into the value.
        auto& value =
            static_cast<TypedDataWrapper::SqlFixedLengthType<TDWExactNumericType>&>(target).GetValue();
        if (!value.Parse(text.data(), text.size(), false)) {
            // This failure takes the place of a truncation status set above, because the number as
            // a whole could not be read.
            return ConversionStatus::MakeInvalidCharValForCast();
        }
        // The length is the value's own fixed size and has nothing to do with the length of the
        // text.
        target.SetDataLength(target.GetLength());
        return status;
    }
};

// Has the signature that the converter table expects of a creator; the metadata is not needed, as
// the converter takes the scale from the target it is given.
OwnedPtr<TypedDataWrapper::ICToSqlConverter> MakeDecimalTextConverter(
    const TypedDataWrapper::SqlCTypeMetadata&, const SqlTypeMetadata&) {
    return std::make_unique<DecimalTextConverter>();
}

// Fills a single cell, narrow text to DECIMAL, so any other pair has no converter while this
// filler is installed alone.
void FillDecimalText(
    std::span<TypedDataWrapper::CToSqlConverterCreator, TypedDataWrapper::kConverterTableCells> table) {
    table[TypedDataWrapper::ConverterTableCell(TypedDataWrapper::kTdwCChar,
                                               TypedDataWrapper::kTdwSqlDecimal)] = &MakeDecimalTextConverter;
}

TEST(CDataAdaptor, ConvertsDecimalTextAndWarnsOfCutFractionalDigits) {
    ScopedConverterFactory factory({.fill_c_to_sql = &FillDecimalText});
    Value value(SQL_DECIMAL, false);
    // The converter reads the scale from the value's metadata, so the 2 set below decides where
    // the text is cut.
    value.metadata->SetPrecision(10);
    value.metadata->SetScale(2);
    CDataAdaptor adaptor(nullptr);
    adaptor.Prepare(*value.data, 64);
    // The installed table has a converter for narrow text only, so with another C type the rest of
    // the test would make no sense.
    ASSERT_EQ(adaptor.GetCType(), SQL_C_CHAR);
    const auto number = [&] {
        return static_cast<TypedDataWrapper::SqlFixedLengthType<TDWExactNumericType>&>(*value.data)
            .GetValue()
            .ToString(true);
    };

    RecordingListener listener;
    // One fractional digit is within the scale of 2, so the text is kept as it is and no warning
    // follows.
    Deliver(adaptor, std::string("7.5\0", 4), 3);
    Moved moved = Move(adaptor, &listener);
    EXPECT_EQ(number(), "7.5");
    // A converted value reports its own size, not the 3 bytes of text that the driver delivered.
    EXPECT_EQ(moved.length, static_cast<SQLLEN>(value.data->GetLength()));
    EXPECT_TRUE(listener.posted.empty());

    Deliver(adaptor, std::string("12.345\0", 7), 6);
    Move(adaptor, &listener);
    // The value is stored although digits were lost: truncation is a warning to the listener and
    // not an error.
    EXPECT_EQ(number(), "12.34");
    ASSERT_EQ(listener.Warnings().size(), 1u);
    EXPECT_EQ(listener.Warnings()[0].text, "BvnFracTruncation");
    EXPECT_EQ(listener.Warnings()[0].state, 12);

    Deliver(adaptor, std::string("abc\0", 4), 3);
    // The converter only returns a status for text that is no number; the adaptor turns it into
    // the bridge's own error.
    const Testing::Raised raised = Catch([&] { Move(adaptor, &listener); });
    EXPECT_EQ(raised.text, "BvnCannotConvertCTypeToSQLType");
    EXPECT_EQ(raised.state, Support::kDiagGeneralError);
    EXPECT_EQ(raised.component, Support::kComponentBridge);
}

TEST(CDataAdaptor, APairWithoutAConverterIsAnInvalidTypeConversion) {
    ScopedConverterFactory empty({});
    Value value(SQL_DECIMAL, false);
    CDataAdaptor adaptor(nullptr);
    // Prepare succeeds even though no converter exists; the missing pair is reported by the move.
    adaptor.Prepare(*value.data, 64);
    Deliver(adaptor, std::string("1.5\0", 4), 3);
    // A pair without a converter has an exception type of its own, apart from the error raised
    // when a converter exists but rejects the text.
    EXPECT_THROW(Move(adaptor), Support::InvalidTypeConversionException);
}

TEST(CDataAdaptor, AValueThatAttachesMemoryCannotTakeAConversion) {
    Value value(SQL_VARCHAR, true);
    AdaptorBuffer buffer;
    std::unique_ptr<TypedDataWrapper::SqlCData> c_data;
    // The strategy is called directly, because Prepare would choose attaching for this value and
    // not reach the conversion.
    EXPECT_EQ(Catch([&] { ConversionStrategy::Get().PrepareBuffer(*value.data, 64, buffer, SQL_C_CHAR, c_data); })
                  .text,
              "BvnCannotConvertCTypeToSQLType");
    // The refusal comes before any C data is made, so the caller's pointer is left empty.
    EXPECT_EQ(c_data, nullptr);
}

}  // namespace
}  // namespace Tavrin::Brovane
