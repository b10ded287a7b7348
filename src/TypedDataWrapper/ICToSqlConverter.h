#pragma once

#include "TypedDataWrapper/ConversionStatus.h"
#include "TypedDataWrapper/OwnedPtr.h"

namespace Tavrin::TypedDataWrapper {

class SqlCData;
class SqlData;

/// Converts an ODBC C buffer into an SQL value (fetched values into their column's SQL type).
/// Converters hold no state: one object may convert any number of values, on any thread.
class ICToSqlConverter {
public:
    virtual ~ICToSqlConverter() = default;

    /// Reads the source, writes the target with its lengths and null flag, and returns null when
    /// the value converted cleanly, or the status of its problem; problems of the data never
    /// throw. A status of truncation comes with the cut value written.
    [[nodiscard]] virtual OwnedPtr<ConversionStatus> Convert(const SqlCData& source,
                                                             SqlData& target) const = 0;
};

}  // namespace Tavrin::TypedDataWrapper
