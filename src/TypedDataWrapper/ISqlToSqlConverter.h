#pragma once

#include "TypedDataWrapper/ConversionStatus.h"
#include "TypedDataWrapper/OwnedPtr.h"

namespace Tavrin::TypedDataWrapper {

class SqlData;

/// Converts an SQL value into another SQL value (no lookup of the server asks for one).
/// Converters hold no state: one object may convert any number of values, on any thread.
class ISqlToSqlConverter {
public:
    virtual ~ISqlToSqlConverter() = default;

    /// Reads the source, writes the target with its lengths and null flag, and returns null when
    /// the value converted cleanly, or the status of its problem; problems of the data never
    /// throw. A status of truncation comes with the cut value written.
    [[nodiscard]] virtual OwnedPtr<ConversionStatus> Convert(const SqlData& source,
                                                             SqlData& target) const = 0;
};

}  // namespace Tavrin::TypedDataWrapper
