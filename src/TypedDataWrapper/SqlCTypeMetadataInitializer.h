#pragma once

#include <cstdint>

namespace Tavrin::TypedDataWrapper {

class SqlCTypeMetadata;

/// Fills a C type description with the defaults of an ODBC C type code.
class SqlCTypeMetadataInitializer {
public:
    SqlCTypeMetadataInitializer() = delete;

    /// Sets the code, id, sizes, precision, scale, radix, flags and encoding of the code.
    /// An unknown code throws InvalidArgumentException "InvalidArgumentParam" with "in_sqlCType"
    /// and leaves the description untouched.
    static void Initialize(std::int16_t c_type, SqlCTypeMetadata& metadata);
    /// Whether the code is a C type that a description can be made for.
    static bool IsKnownCType(std::int32_t c_type);
};

}  // namespace Tavrin::TypedDataWrapper
