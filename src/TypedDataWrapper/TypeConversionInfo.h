#pragma once

#include "Support/tavrin_wstring.h"
#include "TypedDataWrapper/TDWType.h"

namespace Tavrin::TypedDataWrapper {

/// What the converter lookups need besides the tables: the default C type of each SQL type id
/// (for SQL_C_DEFAULT) and the printable name of each id (for the invalid-conversion message).
/// Constant tables only, so it needs no instance and is safe from any thread.
class TypeConversionInfo {
public:
    TypeConversionInfo() = delete;

    /// The default C type id of an SQL type id (38..77). Any other id throws
    /// InvalidArgumentException "InvalidArgumentParam" with "in_srcTDWType".
    static TDWType GetDefaultCType(TDWType sql_type);
    /// The name of any id; "UNKNOWN" for 37 and for every value outside 0..78.
    static Support::tavrin_wstring GetTypeName(TDWType type);
    /// The same name as narrow ASCII text; never null.
    static const char* GetTypeNameText(TDWType type);
};

}  // namespace Tavrin::TypedDataWrapper
