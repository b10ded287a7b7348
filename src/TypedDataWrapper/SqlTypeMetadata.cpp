/*
 * Checks and stores the numbers that describe a SQL type, and works out how many characters a
 * value of it takes. The type id and class flags decide which rule applies, so they must be set
 * before the checked setters are called. Those setters test their argument before storing it, so a
 * refused value leaves the old one in place. Both size questions run through one set of rules,
 * which also reads the stored precisions.
 */
#include "TypedDataWrapper/SqlTypeMetadata.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "Platform/OdbcTypes.h"
#include "Support/ErrorException.h"
#include "Support/SupportError.h"
#include "TypedDataWrapper/DecimalText.h"
#include "TypedDataWrapper/SqlTypeMetadataFactory.h"
#include "TypedDataWrapper/TypedDataParameters.h"

namespace Tavrin::TypedDataWrapper {
namespace {

using Support::SupportError;
using Support::SupportErrorId;

[[noreturn]] void ThrowPrecisionBelowZero() {
    throw Support::BadPrecisionException(SupportError(SupportErrorId::PrecLessThanZero));
}

[[noreturn]] void ThrowPrecisionAboveNine(std::int64_t value) {
    throw Support::BadPrecisionException(SupportError(SupportErrorId::MaxPrecisionExceeded),
                                         {DecimalText(value), kMaxIntervalPrecisionText});
}

// Fractional-second and interval leading precisions lie in 0..9.
void CheckSecondsPrecision(std::int16_t precision) {
    if (precision < 0) {
        ThrowPrecisionBelowZero();
    }
    if (precision > kMaxIntervalPrecision) {
        ThrowPrecisionAboveNine(precision);
    }
}

// Sizes are computed wide and clamped, so that no length the caller passes can wrap them.
std::uint32_t ClampSize(std::int64_t size) {
    return static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(size, 0, std::numeric_limits<std::uint32_t>::max()));
}

struct SizePair {
    std::int64_t column;
    std::int64_t display;
};

}  // namespace

SqlTypeMetadata::SqlTypeMetadata()
    : create_params_(u""),
      literal_prefix_(u""),
      literal_suffix_(u""),
      local_type_name_(u""),
      type_name_(u"") {}

// Catches what can get past the setters: SetScale stores any number, and the factory, as a friend,
// can write the precision without its check.
void SqlTypeMetadata::Validate() const {
    if (!IsExactNumeric()) {
        return;
    }
    if (precision_ < 0) {
        ThrowPrecisionBelowZero();
    }
    if (scale_ < 0) {
        throw Support::BadScaleException(SupportError(SupportErrorId::ScaleLessThanZero));
    }
}

void SqlTypeMetadata::SetLengthOrIntervalPrecision(std::uint32_t length) {
    // The limit binds intervals only. For character and binary types the same field is the
    // declared length, where 4000 is as valid as 4.
    if (IsInterval() && length > static_cast<std::uint32_t>(kMaxIntervalPrecision)) {
        ThrowPrecisionAboveNine(length);
    }
    length_ = length;
}

void SqlTypeMetadata::SetPrecision(std::int16_t precision) {
    if (IsInterval()) {
        CheckSecondsPrecision(precision);
    } else if (IsExactNumeric()) {
        if (precision < 0) {
            ThrowPrecisionBelowZero();
        }
        // Two bytes beyond the digits hold a sign and a decimal point: precision 18 gives an octet
        // length of 20.
        SetOctetLength(precision + 2);
    } else if (GetTDWType() == kTdwSqlTypeTimestamp || GetTDWType() == kTdwSqlTypeTime) {
        CheckSecondsPrecision(precision);
    }
    precision_ = precision;
}

void SqlTypeMetadata::SetUnsigned(bool is_unsigned) {
    SqlTypeMetadataFactory::GetInstance().SetUnsigned(*this, is_unsigned);
}

namespace {

// The column and display size rules, tested in this order; nullopt when no rule applies.
std::optional<SizePair> ComputeSizes(const SqlTypeMetadata& m, std::int64_t length) {
    const std::int64_t p = m.GetPrecision();
    const std::int64_t n = m.GetLengthOrIntervalPrecision();
    // Each byte is displayed as two hexadecimal digits, so length 8 gives column size 8 and
    // display size 16.
    if (m.IsBinary()) {
        return SizePair{length, 2 * length};
    }
    if (m.IsCharacter() || m.IsWideCharacter()) {
        return SizePair{length, length};
    }
    // From here on the length argument plays no part; the sizes follow from the stored precision p
    // and leading precision n.
    if (m.IsExactNumeric()) {
        return SizePair{p, p + 2};
    }
    if (m.GetTDWType() == kTdwSqlTypeTimestamp) {
        // yyyy-mm-dd hh:mm:ss takes 19 characters; a fraction adds a point and p digits, so p = 3
        // gives 23.
        const std::int64_t size = p == 0 ? 19 : 20 + p;
        return SizePair{size, size};
    }
    if (m.GetTDWType() == kTdwSqlTypeTime) {
        const std::int64_t size = p == 0 ? 8 : 9 + p;
        return SizePair{size, size};
    }
    // The interval rows go by the SQL type code.
    switch (m.GetSqlType()) {
        // In every interval row the display size is one more than the column size, which leaves
        // room for a minus sign.
        case Platform::kSqlIntervalYear:
        case Platform::kSqlIntervalMonth:
        case Platform::kSqlIntervalDay:
        case Platform::kSqlIntervalHour:
        case Platform::kSqlIntervalMinute:
            return SizePair{n, n + 1};
        case Platform::kSqlIntervalSecond:
            return SizePair{n + p + 1, n + p + 2};
        case Platform::kSqlIntervalYearToMonth:
        case Platform::kSqlIntervalDayToHour:
        case Platform::kSqlIntervalHourToMinute:
            return SizePair{n + 3, n + 4};
        case Platform::kSqlIntervalDayToMinute:
            return SizePair{n + 6, n + 7};
        case Platform::kSqlIntervalDayToSecond:
            return SizePair{n + p + 10, n + p + 11};
        // With n = 2 and p = 3, hh:mm:ss takes 8, the point 1 and the fraction 3: column size 12,
        // display size 13.
        case Platform::kSqlIntervalHourToSecond:
            return SizePair{n + p + 7, n + p + 8};
        case Platform::kSqlIntervalMinuteToSecond:
            return SizePair{n + p + 4, n + p + 5};
        default:
            return std::nullopt;
    }
}

}  // namespace

std::uint32_t SqlTypeMetadata::GetColumnSize(std::uint32_t length) const {
    const auto sizes = ComputeSizes(*this, length);
    // A type without a rule, such as an integer, falls back to the stored size. The overload
    // without an argument returns that stored field for every type, even where a rule exists.
    return sizes ? ClampSize(sizes->column) : column_size_;
}

std::uint32_t SqlTypeMetadata::GetDisplaySize(std::uint32_t length) const {
    const auto sizes = ComputeSizes(*this, length);
    return sizes ? ClampSize(sizes->display) : display_size_;
}

}  // namespace Tavrin::TypedDataWrapper
