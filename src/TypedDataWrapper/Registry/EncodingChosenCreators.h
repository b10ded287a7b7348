#pragma once

#include "TypedDataWrapper/ConverterTable.h"
#include "TypedDataWrapper/TDWType.h"

namespace Tavrin::TypedDataWrapper {

/// The two classes that write a C value of one type as text: the Char variant writes ASCII bytes
/// straight into the target, the WChar variant code units of the target's encoding. Both null
/// for a C type without text converters.
struct TextVariants {
    CToSqlConverterCreator char_variant = nullptr;
    CToSqlConverterCreator wchar_variant = nullptr;

    bool IsComplete() const { return char_variant != nullptr && wchar_variant != nullptr; }
};

/// The text converters of a C source type other than SQL_C_CHAR, SQL_C_WCHAR and SQL_C_BINARY.
TextVariants CToTextVariants(TDWType c_source);

/// Factory function of the cells of a C source other than text and binary into an SQL character
/// type: the Char variant when the target's encoding is ASCII-compatible, else the WChar variant,
/// whether the SQL type is narrow or wide. A source without variants is refused with
/// InvalidTypeConversionException (the tables never hold this function for one).
OwnedPtr<ICToSqlConverter> CreateCToSqlCharConverter(const SqlCTypeMetadata& source,
                                                     const SqlTypeMetadata& target);

}  // namespace Tavrin::TypedDataWrapper
