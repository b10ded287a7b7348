// The value types travel as their bytes (in buffers, to ODBC structures and on the wire), so every
// byte must be defined: a value made over dirty memory has its padding zeroed.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <new>

#include "Platform/OdbcTypes.h"
#include "TypedDataWrapper/TDWDate.h"
#include "TypedDataWrapper/TDWGuid.h"
#include "TypedDataWrapper/TDWInterval.h"
#include "TypedDataWrapper/TDWTime.h"
#include "TypedDataWrapper/TDWTimestamp.h"

namespace Tavrin::TypedDataWrapper {
namespace {

// Constructs a T over memory full of 0xAA and returns the bytes from offset to the end.
template <typename T>
std::vector<unsigned char> TailBytesOfFreshValue(std::size_t offset) {
    // A plain byte array has no alignment of its own to suit T, and constructing T at a misaligned
    // address would be undefined.
    alignas(T) unsigned char memory[sizeof(T)];
    // The fill must not be zero, or padding that the constructor leaves untouched would look as if
    // it had been cleared.
    std::memset(memory, 0xAA, sizeof(memory));
    T* value = new (memory) T();
    // The bytes are copied while the value is still alive, because its storage may no longer be
    // relied on after the destructor call.
    std::vector<unsigned char> tail(memory + offset, memory + sizeof(T));
    // Placement new has no matching delete here, so the destructor is called by hand.
    value->~T();
    return tail;
}

template <typename T>
void ExpectZeroTail(std::size_t offset) {
    const auto tail = TailBytesOfFreshValue<T>(offset);
    // Comparing whole vectors makes a failure print the stray bytes, and the type name tells which
    // of the many calls it came from.
    EXPECT_EQ(tail, std::vector<unsigned char>(sizeof(T) - offset, 0)) << typeid(T).name();
}

TEST(ValueLayout, PaddingIsZeroed) {
    // TDWTime: bytes 6 and 7 lie between the seconds and the fraction.
    const auto time_bytes = TailBytesOfFreshValue<TDWTime>(6);
    // The tail starts at offset 6, so its indexes 0 and 1 are bytes 6 and 7 of the value.
    EXPECT_EQ(time_bytes[0], 0);
    EXPECT_EQ(time_bytes[1], 0);
    // Starting at the flag itself covers both the flag, which must be false in a new value, and
    // whatever follows it up to the end of the type.
    ExpectZeroTail<TDWGuid>(offsetof(TDWGuid, is_valid));
    ExpectZeroTail<TDWSingleFieldInterval>(offsetof(TDWSingleFieldInterval, is_negative));
    ExpectZeroTail<TDWYearMonthInterval>(offsetof(TDWYearMonthInterval, is_negative));
    ExpectZeroTail<TDWDayHourInterval>(offsetof(TDWDayHourInterval, is_negative));
    ExpectZeroTail<TDWDayMinuteInterval>(offsetof(TDWDayMinuteInterval, is_negative));
    ExpectZeroTail<TDWDaySecondInterval>(offsetof(TDWDaySecondInterval, is_negative));
    ExpectZeroTail<TDWHourMinuteInterval>(offsetof(TDWHourMinuteInterval, is_negative));
    ExpectZeroTail<TDWHourSecondInterval>(offsetof(TDWHourSecondInterval, is_negative));
    ExpectZeroTail<TDWMinuteSecondInterval>(offsetof(TDWMinuteSecondInterval, is_negative));
    ExpectZeroTail<TDWSecondInterval>(offsetof(TDWSecondInterval, is_negative));
}

TEST(ValueLayout, BytesReadAsTheOdbcStructures) {
    TDWTimestamp timestamp;
    // The length is 30: one sign, ten for the date, one space, eight for the time, one point and
    // nine fraction digits. Year -4 is divisible by 4, so February 29 exists in it.
    ASSERT_TRUE(timestamp.Parse("-0004-02-29 23:58:57.123456789", 30, true));
    Platform::OdbcTimestamp odbc_timestamp{};
    // The count is the size of the ODBC structure, so the value must be at least that large and
    // begin with the same fields in the same order.
    std::memcpy(&odbc_timestamp, &timestamp, sizeof(odbc_timestamp));
    EXPECT_EQ(odbc_timestamp.year, -4);
    EXPECT_EQ(odbc_timestamp.month, 2);
    EXPECT_EQ(odbc_timestamp.day, 29);
    EXPECT_EQ(odbc_timestamp.hour, 23);
    EXPECT_EQ(odbc_timestamp.minute, 58);
    EXPECT_EQ(odbc_timestamp.second, 57);
    EXPECT_EQ(odbc_timestamp.fraction, 123456789u);

    TDWTime time;
    ASSERT_TRUE(time.Parse("01:02:03.5", 10, true));
    Platform::OdbcTime odbc_time{};
    std::memcpy(&odbc_time, &time, sizeof(odbc_time));
    EXPECT_EQ(odbc_time.hour, 1);
    EXPECT_EQ(odbc_time.minute, 2);
    EXPECT_EQ(odbc_time.second, 3);

    const Platform::OdbcDate odbc_date{-4713, 1, 1};
    TDWDate date;
    // The opposite direction: the fields arrive as raw bytes without Parse, and IsValid must still
    // accept them. The cast to void pointer tells the compiler that overwriting a class object
    // bytewise is intended.
    std::memcpy(static_cast<void*>(&date), &odbc_date, sizeof(date));
    EXPECT_TRUE(date.IsValid());
    EXPECT_EQ(date.year, -4713);

    TDWGuid guid;
    // The sixteen bytes are all different, so a swapped or shifted field shows up. The first three
    // groups are read as whole numbers, while data4 keeps the order of the text, from 0x09 to
    // 0x10.
    ASSERT_TRUE(guid.Parse("01020304-0506-0708-090A-0B0C0D0E0F10", 36, true));
    Platform::OdbcGuid odbc_guid{};
    std::memcpy(&odbc_guid, &guid, sizeof(odbc_guid));
    EXPECT_EQ(odbc_guid.data1, 0x01020304u);
    EXPECT_EQ(odbc_guid.data2, 0x0506u);
    EXPECT_EQ(odbc_guid.data3, 0x0708u);
    EXPECT_EQ(odbc_guid.data4[0], 0x09);
    EXPECT_EQ(odbc_guid.data4[7], 0x10);
}

}  // namespace
}  // namespace Tavrin::TypedDataWrapper
