#pragma once

// What the bridge makes of a status that a converter returns. The decision follows ODBC's rules
// for the two roads a value takes:
//
//   status              parameter value (SQL to C)      fetched value (C to SQL)
//   FractionalTrunc     warning 01S07                   warning 01S07
//   StrRightTrunc       error (ODBC's 22001)            warning 01004
//   NumericValOutOfRange error                          error 22003
//   any other           error                           error
//
// ODBC cuts data it returns with a warning, but refuses an input value that does not fit; a lost
// fraction is a warning on both.

#include <optional>

#include "Support/DiagState.h"
#include "TypedDataWrapper/ConversionStatus.h"

namespace Tavrin::Support {
class IWarningListener;
}  // namespace Tavrin::Support

namespace Tavrin::Brovane {

enum class ConversionRoad {
    kParameterValue,
    kFetchedValue,
};

struct ConversionWarning {
    Support::DiagState state;
    const char* key;
};

/// The warning that a status stands for on the road, or none when the status is an error.
std::optional<ConversionWarning> WarningOf(TypedDataWrapper::ConversionStatusCode code, ConversionRoad road);

/// Nothing for a clean conversion; posts the warning of a warning status to the listener (when
/// there is one); throws the road's ErrorException for an error status ("BvnCannotConvertSQLTypeToCType"
/// for a parameter value, "BvnCannotConvertCTypeToSQLType" for a fetched one, "BvnFetchedNumberOutOfRange"
/// with 22003 for a fetched number out of range).
void ApplyConversionStatus(const TypedDataWrapper::ConversionStatus* status, ConversionRoad road,
                           Support::IWarningListener* listener);

}  // namespace Tavrin::Brovane
