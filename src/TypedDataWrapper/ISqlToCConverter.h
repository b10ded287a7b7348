#pragma once

#include "TypedDataWrapper/ConversionStatus.h"
#include "TypedDataWrapper/OwnedPtr.h"

namespace Tavrin::TypedDataWrapper {

class SqlCData;
class SqlData;

/// Converts an SQL value into an ODBC C buffer (parameter values on their way to the data source).
/// Converters hold no state: one object may convert any number of values, on any thread.
class ISqlToCConverter {
public:
    virtual ~ISqlToCConverter() = default;

    /// Reads the source, writes the target with its lengths and null flag, and returns null when
    /// the value converted cleanly, or the status of its problem; problems of the data never
    /// throw. A status of truncation comes with the cut value written.
    [[nodiscard]] virtual OwnedPtr<ConversionStatus> Convert(const SqlData& source,
                                                             SqlCData& target) const = 0;
};

}  // namespace Tavrin::TypedDataWrapper
