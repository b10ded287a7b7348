#pragma once

#include <string_view>

#include "TypedDataWrapper/ConversionStatus.h"
#include "TypedDataWrapper/Conversions/ConversionText.h"
#include "TypedDataWrapper/Conversions/IntervalValue.h"
#include "TypedDataWrapper/OwnedPtr.h"

// Interval literals: reading one for a target kind, and writing a value as one.
namespace Tavrin::TypedDataWrapper {

/// Reads the literal of an interval whose target is of the given kind. The text has no blanks at
/// its ends; an optional '-' starts it. Year-month targets read Y or Y-M (M at most 11); day-time
/// targets read D, D H, D H:M, D H:M:S[.F], H:M, H:M:S[.F], M:S.F or S[.F]: D, H, M, S the
/// leading field of 1 to 9 digits and later fields of 1 or 2, F up to nine digits, and a
/// separator at the end closing the text. A lone number is the target's leading field; H:M is
/// read as minutes and seconds for MINUTE TO SECOND and SECOND targets. The result is the value
/// as written, with its own kind and its fraction in nanoseconds. Statuses: InvalidCharValForCast
/// for text that is no such literal, IntervalFieldOverflow for a leading field of more than nine
/// digits (direction by sign) or more than nine fraction digits (no direction).
[[nodiscard]] OwnedPtr<ConversionStatus> ParseIntervalText(std::string_view text, IntervalKind target,
                                                           IntervalValue& value);

/// The literal of a value: the leading field without leading zeros after a '-' when negative,
/// the other fields in two digits, and for kinds with seconds a '.' and exactly `precision`
/// fraction digits when the precision is above 0. The text may be cut only inside the fraction.
/// The value must be valid for the precision (AreIntervalFieldsValid).
TextLayout FormatIntervalText(const IntervalValue& value, int precision);

}  // namespace Tavrin::TypedDataWrapper
