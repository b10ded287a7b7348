/*
 * Tests the objects that hold one SQL value each, and the factory that picks their class from a
 * type id. Fixed-size types keep the value inside the object, while character and binary types
 * either own a growing buffer or point at the caller's memory, as a flag in the metadata decides.
 * One table of expected classes and lengths drives the factory tests, and a second one lists the
 * capacities after each change of length. The holders refer to their metadata and do not copy it,
 * so each test keeps the metadata alive longer than the value.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/OdbcTypes.h"
#include "Support/ErrorException.h"
#include "TypedDataTestHelpers.h"
#include "TypedDataWrapper/SqlDataFactory.h"
#include "TypedDataWrapper/SqlFixedLengthType.h"
#include "TypedDataWrapper/SqlTypeMetadataFactory.h"
#include "TypedDataWrapper/SqlVarLengthAttachedType.h"
#include "TypedDataWrapper/SqlVarLengthOwnedType.h"
#include "TypedDataWrapper/TDWDate.h"
#include "TypedDataWrapper/TDWExactNumericType.h"
#include "TypedDataWrapper/TDWGuid.h"
#include "TypedDataWrapper/TDWInterval.h"
#include "TypedDataWrapper/TDWTime.h"
#include "TypedDataWrapper/TDWTimestamp.h"

namespace Tavrin::TypedDataWrapper {
namespace {

using Testing::ExpectError;
using Testing::Utf8;

// The defaults give an owned value with no declared length, so a test spells out only what it is
// about. The result must go into a local variable before a value is built on it.
SqlTypeMetadata MetadataOf(TDWType type, std::uint32_t length = 0, bool attached = false) {
    SqlTypeMetadata metadata;
    metadata.SetTDWType(type);
    metadata.SetLengthOrIntervalPrecision(length);
    metadata.SetAttachedBuffer(attached);
    return metadata;
}

// Matches the exact T and not just the size. SQL_REAL and SQL_INTEGER both report 4 bytes, and
// only this test tells a float holder from a std::int32_t one.
template <class T>
bool IsFixed(const SqlData& value) {
    return dynamic_cast<const SqlFixedLengthType<T>*>(&value) != nullptr;
}

// The 8-byte numbers have a holder template of their own, for which the buffer's address is also
// checked to be a multiple of 8.
template <class T>
bool IsAligned(const SqlData& value) {
    return dynamic_cast<const SqlAlignedFixedLengthType<T>*>(&value) != nullptr;
}

bool IsOwned(const SqlData& value) { return dynamic_cast<const SqlVarLengthOwnedType*>(&value) != nullptr; }

bool IsAttached(const SqlData& value) {
    return dynamic_cast<const SqlVarLengthAttachedType*>(&value) != nullptr;
}

// True for n of zero, and the pointer is then never read. A caller has to make sure that the
// length it passes is the one it means to check.
bool AllZero(const std::byte* bytes, std::size_t n) {
    return std::all_of(bytes, bytes + n, [](std::byte b) { return b == std::byte{0}; });
}

// The line of a refusal travels as decimal text.
bool IsDecimalText(const std::string& text) {
    // The check for empty text is needed because all_of is true for an empty range, so a missing
    // line number would otherwise pass.
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Fails in two ways: a wrong key or parameter is reported inside the handler, and a call that
// throws nothing falls through to the failure at the end. An exception of another type is not
// caught here and fails the test by itself.
void ExpectInvalidOperation(const std::function<void()>& action, const std::string& operation,
                            const std::string& source) {
    try {
        action();
    } catch (const Support::InvalidOperationException& error) {
        EXPECT_EQ(Utf8(error.GetMessageKey()), "InvalidOperation");
        // Fatal, because the next lines index three parameters. It leaves only this helper, and
        // the calling test goes on.
        ASSERT_EQ(error.GetParameters().size(), 3u);
        EXPECT_EQ(Utf8(error.GetParameters()[0]), operation);
        EXPECT_EQ(Utf8(error.GetParameters()[1]), source);
        // Only the form of the third parameter is checked, since its value shifts with every edit
        // of the file that throws.
        EXPECT_TRUE(IsDecimalText(Utf8(error.GetParameters()[2])));
        return;
    }
    ADD_FAILURE() << "no InvalidOperationException for " << operation;
}

struct FixedCase {
    TDWType type;
    std::uint32_t length;
    // Points at one instance of the templates above, so that a plain table row can carry the
    // expected C++ type.
    bool (*is_kind)(const SqlData&);
    bool aligned;
};

// One row per fixed-size SQL type id: the value type held inline and the length it reports.
const std::vector<FixedCase>& FixedCases() {
    // Built on the first call and shared from then on. A new fixed-size type id needs a row here,
    // or the coverage test below fails.
    static const std::vector<FixedCase> cases{
        {kTdwSqlBit, 1, IsFixed<std::uint8_t>, false},
        {kTdwSqlSTinyInt, 1, IsFixed<std::int8_t>, false},
        {kTdwSqlUTinyInt, 1, IsFixed<std::uint8_t>, false},
        {kTdwSqlSSmallInt, 2, IsFixed<std::int16_t>, false},
        {kTdwSqlUSmallInt, 2, IsFixed<std::uint16_t>, false},
        {kTdwSqlSInteger, 4, IsFixed<std::int32_t>, false},
        {kTdwSqlUInteger, 4, IsFixed<std::uint32_t>, false},
        {kTdwSqlReal, 4, IsFixed<float>, false},
        {kTdwSqlSBigInt, 8, IsAligned<std::int64_t>, true},
        {kTdwSqlUBigInt, 8, IsAligned<std::uint64_t>, true},
        {kTdwSqlFloat, 8, IsAligned<double>, true},
        {kTdwSqlDouble, 8, IsAligned<double>, true},
        {kTdwSqlNumeric, 38, IsFixed<TDWExactNumericType>, false},
        {kTdwSqlDecimal, 38, IsFixed<TDWExactNumericType>, false},
        {kTdwSqlTypeDate, 6, IsFixed<TDWDate>, false},
        {kTdwSqlTypeTime, 12, IsFixed<TDWTime>, false},
        {kTdwSqlTypeTimestamp, 16, IsFixed<TDWTimestamp>, false},
        {kTdwSqlIntervalDay, 8, IsFixed<TDWSingleFieldInterval>, false},
        {kTdwSqlIntervalHour, 8, IsFixed<TDWSingleFieldInterval>, false},
        {kTdwSqlIntervalMinute, 8, IsFixed<TDWSingleFieldInterval>, false},
        {kTdwSqlIntervalMonth, 8, IsFixed<TDWSingleFieldInterval>, false},
        {kTdwSqlIntervalYear, 8, IsFixed<TDWSingleFieldInterval>, false},
        {kTdwSqlIntervalYearToMonth, 12, IsFixed<TDWYearMonthInterval>, false},
        {kTdwSqlIntervalDayToHour, 12, IsFixed<TDWDayHourInterval>, false},
        {kTdwSqlIntervalHourToMinute, 12, IsFixed<TDWHourMinuteInterval>, false},
        {kTdwSqlIntervalSecond, 12, IsFixed<TDWSecondInterval>, false},
        {kTdwSqlIntervalDayToMinute, 16, IsFixed<TDWDayMinuteInterval>, false},
        {kTdwSqlIntervalMinuteToSecond, 16, IsFixed<TDWMinuteSecondInterval>, false},
        {kTdwSqlIntervalHourToSecond, 20, IsFixed<TDWHourSecondInterval>, false},
        {kTdwSqlIntervalDayToSecond, 24, IsFixed<TDWDaySecondInterval>, false},
        {kTdwSqlGuid, 20, IsFixed<TDWGuid>, false},
    };
    return cases;
}

// Together with the rows of the fixed table, these nine ids have to cover the whole SQL range
// without overlap.
constexpr std::array kVarLengthTypes{kTdwSqlChar,   kTdwSqlVarChar,   kTdwSqlLongVarChar,
                                     kTdwSqlWChar,  kTdwSqlWVarChar,  kTdwSqlWLongVarChar,
                                     kTdwSqlBinary, kTdwSqlVarBinary, kTdwSqlLongVarBinary};

// Sorts the ids of both lists and compares them with the unbroken run from the first SQL id to the
// last. An id listed twice makes the sorted list too long, and a forgotten one leaves a gap, so
// one comparison finds both mistakes.
TEST(SqlDataFactory, CoversEverySqlTypeIdOnce) {
    std::vector<TDWType> ids;
    for (const auto& c : FixedCases()) {
        ids.push_back(c.type);
    }
    ids.insert(ids.end(), kVarLengthTypes.begin(), kVarLengthTypes.end());
    std::sort(ids.begin(), ids.end());
    std::vector<TDWType> expected;
    for (TDWType id = kTdwSqlChar; id <= kTdwSqlGuid; ++id) {
        expected.push_back(id);
    }
    EXPECT_EQ(ids, expected);
}

TEST(SqlDataFactory, MakesFixedValuesInlineWithTheirLengths) {
    const SqlDataFactory factory;
    for (const auto& c : FixedCases()) {
        SCOPED_TRACE(c.type);
        // A declared length of 1000 and the attached flag would both matter for character data.
        // Here they show that a fixed type ignores them: an integer still reports 4.
        const SqlTypeMetadata metadata = MetadataOf(c.type, 1000, true);  // neither flag matters here
        const auto value = factory.CreateNewSqlData(metadata);
        ASSERT_NE(value, nullptr);
        EXPECT_TRUE(c.is_kind(*value));
        EXPECT_EQ(&value->GetMetadata(), &metadata);
        EXPECT_EQ(value->GetLength(), c.length);
        // The data length starts at zero even though the length is already fixed, because nothing
        // has been written yet and the writer is the one who sets it.
        EXPECT_EQ(value->GetDataLength(), 0u);
        EXPECT_FALSE(value->IsNull());
        ASSERT_NE(value->GetBuffer(), nullptr);
        if (c.aligned) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(value->GetBuffer()) % 8, 0u);
        }
        // The inline value lies inside the object, so one object serves every row.
        const auto* object = reinterpret_cast<const std::byte*>(dynamic_cast<const void*>(value.get()));
        EXPECT_GE(value->GetBuffer(), object);
        // A fixed value ignores a new length without an exception, whereas attaching a buffer is
        // refused with one. Code that handles values of any kind can thus call SetLength on fixed
        // types freely.
        value->SetLength(500);
        EXPECT_EQ(value->GetLength(), c.length);
        // The source named in the error is the base class, so the refusal comes from the shared
        // default and not from each fixed type.
        ExpectInvalidOperation([&] { value->AttachBuffer(nullptr, 0); }, "AttachBuffer",
                               "TypedDataWrapper\\SqlData");
    }
}

TEST(SqlDataFactory, FixedValuesStartAtTheirDocumentedValues) {
    const SqlDataFactory factory;
    for (const auto& c : FixedCases()) {
        SCOPED_TRACE(c.type);
        const SqlTypeMetadata metadata = MetadataOf(c.type);
        const auto value = factory.CreateNewSqlData(metadata);
        switch (c.type) {
            case kTdwSqlTypeDate: {
                // The unchecked cast relies on the class that the previous test proves for this
                // id; a changed row there would make this read invalid.
                const auto& date = static_cast<SqlFixedLengthType<TDWDate>&>(*value).GetValue();
                EXPECT_EQ(date.year, 1900);
                EXPECT_EQ(date.month, 1);
                EXPECT_EQ(date.day, 1);
                break;
            }
            case kTdwSqlTypeTimestamp: {
                const auto& ts = static_cast<SqlFixedLengthType<TDWTimestamp>&>(*value).GetValue();
                EXPECT_EQ(ts.year, 1900);
                EXPECT_EQ(ts.month, 1);
                EXPECT_EQ(ts.day, 1);
                EXPECT_EQ(ts.hour + ts.minute + ts.second, 0);
                EXPECT_EQ(ts.fraction, 0u);
                break;
            }
            case kTdwSqlNumeric:
            case kTdwSqlDecimal: {
                const auto& number = static_cast<SqlFixedLengthType<TDWExactNumericType>&>(*value).GetValue();
                // Asked through the number's own methods and not by comparing bytes, so the test
                // does not depend on how a zero is stored.
                EXPECT_TRUE(number.IsValid());
                EXPECT_TRUE(number.IsZero());
                EXPECT_EQ(number.GetExponent(), 0);
                break;
            }
            default:
                // Numbers, times, intervals and the GUID start as all zero bytes.
                EXPECT_TRUE(AllZero(value->GetBuffer(), value->GetLength()));
        }
    }
}

TEST(SqlDataFactory, WritesThroughTheBufferReachTheTypedValue) {
    const SqlTypeMetadata metadata = MetadataOf(kTdwSqlSBigInt);
    // The factory is a temporary that is gone after this statement. The value does not need it any
    // more, but it does need metadata, which is why that is a local.
    const auto value = SqlDataFactory().CreateNewSqlData(metadata);
    const std::int64_t written = -1234567890123;
    // Copies the bytes as a reader of raw column data would, without treating the buffer as a
    // std::int64_t. Reading the number back through GetValue shows that both views share the same
    // memory.
    std::memcpy(value->GetBuffer(), &written, sizeof(written));
    EXPECT_EQ(static_cast<SqlAlignedFixedLengthType<std::int64_t>&>(*value).GetValue(), written);
}

TEST(SqlDataFactory, CharacterAndBinaryValuesAreAttachedOrOwnedByTheMetadataFlag) {
    const SqlDataFactory factory;
    for (const TDWType type : kVarLengthTypes) {
        SCOPED_TRACE(type);
        for (const bool attached : {false, true}) {
            const SqlTypeMetadata metadata = MetadataOf(type, 20, attached);
            const auto value = factory.CreateNewSqlData(metadata);
            // This check and the next are exact opposites, so a value that counted as both kinds
            // or as neither would fail one of them.
            EXPECT_EQ(IsAttached(*value), attached);
            EXPECT_EQ(IsOwned(*value), !attached);
            // The declared length of 20 does not become the length. An owned value may use it to
            // reserve memory, but the length stays zero until SetLength or AttachBuffer is called.
            EXPECT_EQ(value->GetLength(), 0u);
            EXPECT_EQ(value->GetDataLength(), 0u);
            EXPECT_FALSE(value->IsNull());
        }
    }
}

TEST(SqlDataFactory, MetadataFromTheTypeFactoryPicksTheKind) {
    const auto attached =
        SqlTypeMetadataFactory::GetInstance().CreateNewSqlType(Platform::kSqlVarChar, false, true);
    // The last argument of CreateNewSqlType is what ends up as the attached flag. The value is a
    // temporary that lives until the check has finished.
    EXPECT_TRUE(IsAttached(*SqlDataFactory().CreateNewSqlData(*attached)));
    const auto date =
        SqlTypeMetadataFactory::GetInstance().CreateNewSqlType(Platform::kSqlTypeDate, false, false);
    EXPECT_TRUE(IsFixed<TDWDate>(*SqlDataFactory().CreateNewSqlData(*date)));
}

TEST(SqlDataFactory, RefusesIdsOutsideTheSqlTypes) {
    // Covers both sides of the SQL range: the ids for no type and unknown type, two C types, a
    // negative id and one beyond them all. The id travels in the error as decimal text, so -1
    // appears as "-1".
    for (const TDWType type : {kTdwSqlNoType, kTdwUnknown, kTdwCChar, kTdwCDefault, -1, 1000}) {
        SCOPED_TRACE(type);
        const SqlTypeMetadata metadata = MetadataOf(type);
        ExpectError<Support::SupportException>([&] { (void)SqlDataFactory().CreateNewSqlData(metadata); },
                                               "SQLTDWTypeNotSupported", {std::to_string(type)});
    }
}

class HookedDataFactory final : public SqlDataFactory {
public:
    std::unique_ptr<SqlData> CreateCustomSqlData(const SqlTypeMetadata& metadata) const override {
        // Takes over every type, the ones the built-in kinds refuse included.
        return std::make_unique<SqlFixedLengthType<std::int32_t>>(metadata);
    }
};

TEST(SqlDataFactory, HookTakesOverBeforeTheBuiltInKinds) {
    // Without the hook this id is refused with an exception, so getting a value at all proves that
    // the hook is asked first.
    const SqlTypeMetadata metadata = MetadataOf(kTdwSqlNoType);
    EXPECT_TRUE(IsFixed<std::int32_t>(*HookedDataFactory().CreateNewSqlData(metadata)));
}

// Ends by installing null, which brings back the fallback, so that later tests get the built-in
// kinds and not a factory that makes an integer of everything.
TEST(SqlDataFactory, ProcessWideInstanceIsTheInstalledOne) {
    const SqlDataFactory& fallback = SqlDataFactory::GetInstance();
    auto hooked = std::make_unique<HookedDataFactory>();
    const SqlDataFactory* installed = hooked.get();
    SqlDataFactory::SetInstance(std::move(hooked));
    EXPECT_EQ(&SqlDataFactory::GetInstance(), installed);
    SqlDataFactory::SetInstance(nullptr);
    EXPECT_EQ(&SqlDataFactory::GetInstance(), &fallback);
}

// Capacity after each SetLength, starting from the metadata's declared length.
struct GrowthCase {
    // The steps of a case run on the same value, so each expected capacity depends on the ones
    // before it.
    std::uint32_t declared;
    std::uint32_t initial_capacity;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> steps;  // length set, capacity after
};

// The first capacity is the declared length, but at most 256. A length that does not fit and is
// below 65536 doubles the capacity until it does, starting from 1 if there was none: 0 grows to 8
// for a length of 5, and 200 grows to 102400 for 65535. From 65536 on the capacity becomes the
// exact length, so 3 goes straight to 65536 where doubling would reach 98304. The capacity never
// shrinks in these cases: after 70000, a length of 10 leaves it alone.
TEST(SqlVarLengthOwnedType, GrowsByDoublingThenToTheExactSize) {
    const std::vector<GrowthCase> cases{
        {1000, 256, {{300, 512}, {70000, 70000}, {10, 70000}, {70001, 70001}}},
        {0, 0, {{5, 8}, {8, 8}, {9, 16}}},
        {0, 0, {{0, 0}, {1, 1}, {2, 2}, {3, 4}}},
        {100, 100, {{100, 100}, {101, 200}, {65535, 102400}}},
        {256, 256, {{65535, 65536}, {65537, 65537}}},
        {256, 256, {{65536, 65536}}},
        {3, 3, {{65536, 65536}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.declared);
        const SqlTypeMetadata metadata = MetadataOf(kTdwSqlVarChar, c.declared);
        SqlVarLengthOwnedType value(metadata);
        EXPECT_EQ(value.GetCapacity(), c.initial_capacity);
        // A capacity of zero must go with a null buffer, so a type declared without a length
        // allocates nothing up front.
        EXPECT_EQ(value.GetBuffer() == nullptr, c.initial_capacity == 0);
        for (const auto& [length, capacity] : c.steps) {
            SCOPED_TRACE(length);
            value.SetLength(length);
            EXPECT_EQ(value.GetLength(), length);
            EXPECT_EQ(value.GetCapacity(), capacity);
        }
    }
}

TEST(SqlVarLengthOwnedType, KeepsItsBufferWhileTheLengthFits) {
    const SqlTypeMetadata metadata = MetadataOf(kTdwSqlVarBinary, 1000);
    SqlVarLengthOwnedType value(metadata);
    value.SetLength(70000);
    // Holding on to this pointer is allowed only while later lengths fit into the capacity of
    // 70000; a larger one would move the buffer.
    std::byte* buffer = value.GetBuffer();
    std::fill(buffer, buffer + 70000, std::byte{0x5A});
    value.SetLength(10);
    value.SetLength(70000);
    // The same memory with the bytes written before: shrinking and regrowing within the capacity
    // reallocates nothing.
    EXPECT_EQ(value.GetBuffer(), buffer);
    EXPECT_EQ(value.GetBuffer()[69999], std::byte{0x5A});
}

// Growing does not carry the old content over. Four bytes of 'x' are written, the length of 1000
// raises the capacity from 4 to 1024, and the new buffer reads as zero from its first byte. A
// writer therefore sets the length first and fills in the bytes afterwards.
TEST(SqlVarLengthOwnedType, GrownBufferHoldsNoEarlierValue) {
    const SqlTypeMetadata metadata = MetadataOf(kTdwSqlVarChar, 4);
    SqlVarLengthOwnedType value(metadata);
    EXPECT_TRUE(AllZero(value.GetBuffer(), 4));
    value.SetLength(4);
    std::fill(value.GetBuffer(), value.GetBuffer() + 4, std::byte{'x'});
    value.SetLength(1000);
    EXPECT_TRUE(AllZero(value.GetBuffer(), 1000));
}

TEST(SqlVarLengthOwnedType, RefusesToAttach) {
    const SqlTypeMetadata metadata = MetadataOf(kTdwSqlVarChar, 10);
    SqlVarLengthOwnedType value(metadata);
    std::array<std::byte, 4> memory{};
    ExpectInvalidOperation([&] { value.AttachBuffer(memory.data(), 4); }, "AttachBuffer",
                           "TypedDataWrapper\\SqlVarLengthOwnedType");
    // A refused call must leave the value as it was, still with its own buffer and not with the
    // caller's.
    EXPECT_NE(value.GetBuffer(), memory.data());
}

TEST(SqlVarLengthAttachedType, PointsAtCallerMemoryAndRefusesToResize) {
    const SqlTypeMetadata metadata = MetadataOf(kTdwSqlWVarChar, 10, true);
    // Starts with no memory at all, in spite of the declared length of 10: an attached value has a
    // buffer only once the caller provides one.
    SqlVarLengthAttachedType value(metadata);
    EXPECT_EQ(value.GetBuffer(), nullptr);
    EXPECT_EQ(value.GetLength(), 0u);

    std::array<std::byte, 16> memory{};
    // Attaches 12 of the 16 bytes, which shows that the length is what the caller states. The
    // array has to live as long as the value points at it.
    value.AttachBuffer(memory.data(), 12);
    EXPECT_EQ(value.GetBuffer(), memory.data());
    EXPECT_EQ(value.GetLength(), 12u);

    // The size of the caller's memory is not the value's to change, so even a shorter length is
    // refused. The way to another length is to attach again.
    ExpectInvalidOperation([&] { value.SetLength(4); }, "SetLength",
                           "TypedDataWrapper\\SqlVarLengthAttachedType");
    EXPECT_EQ(value.GetLength(), 12u);

    // No memory, no bytes: a reader must not follow a null buffer for a length.
    value.AttachBuffer(nullptr, 8);
    EXPECT_EQ(value.GetBuffer(), nullptr);
    EXPECT_EQ(value.GetLength(), 0u);
}

TEST(SqlData, NullFlagAndDataLengthAreTheWritersToSet) {
    const SqlTypeMetadata metadata = MetadataOf(kTdwSqlChar, 8);
    SqlVarLengthOwnedType value(metadata);
    value.SetNull(true);
    // Accepted although the length is still zero: the data length is stored as given and not
    // compared with the length or the capacity.
    value.SetDataLength(7);
    EXPECT_TRUE(value.IsNull());
    EXPECT_EQ(value.GetDataLength(), 7u);
    // Afterwards the data length of 7 is larger than the length of 3. Nothing brings the two in
    // line, so code that shortens a value has to update the data length itself.
    value.SetLength(3);
    EXPECT_EQ(value.GetDataLength(), 7u);  // SetLength leaves the data length alone
}

}  // namespace
}  // namespace Tavrin::TypedDataWrapper
