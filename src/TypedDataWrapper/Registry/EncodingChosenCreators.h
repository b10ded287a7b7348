#pragma once

#include "Support/EncodingRegistry.h"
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

/// The encoding of the C side of a character cell: the driver-manager encoding for SQL_C_WCHAR, and
/// for SQL_C_DEFAULT standing for a wide SQL type; the application ANSI encoding otherwise.
Support::EncodingId CSideEncoding(const SqlCTypeMetadata& c_side, const SqlTypeMetadata& sql_side);

/// Factory functions of the cells between character types: the byte copy when the two sides'
/// encodings are the same, whether the types are narrow or wide, else the transcoding converter.
OwnedPtr<ISqlToCConverter> CreateSqlCharToCCharConverter(const SqlTypeMetadata& source,
                                                         const SqlCTypeMetadata& target);
OwnedPtr<ICToSqlConverter> CreateCCharToSqlCharConverter(const SqlCTypeMetadata& source,
                                                         const SqlTypeMetadata& target);
OwnedPtr<ISqlToSqlConverter> CreateSqlCharToSqlCharConverter(const SqlTypeMetadata& source,
                                                             const SqlTypeMetadata& target);

/// Factory function of the cells of a C source other than text and binary into an SQL character
/// type: the Char variant when the target's encoding is ASCII-compatible, else the WChar variant,
/// whether the SQL type is narrow or wide. A source without variants is refused with
/// InvalidTypeConversionException (the tables never hold this function for one).
OwnedPtr<ICToSqlConverter> CreateCToSqlCharConverter(const SqlCTypeMetadata& source,
                                                     const SqlTypeMetadata& target);

}  // namespace Tavrin::TypedDataWrapper
