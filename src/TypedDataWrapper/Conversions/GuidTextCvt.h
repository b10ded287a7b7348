#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "TypedDataWrapper/Conversions/AsciiText.h"
#include "TypedDataWrapper/Conversions/GuidToGuidCvt.h"
#include "TypedDataWrapper/Conversions/IntegerToCharCvt.h"
#include "TypedDataWrapper/Conversions/ThreeWayConverter.h"

namespace Tavrin::TypedDataWrapper {

/// Reads GUID text: blanks around it; the 36 characters in groups 8-4-4-4-12, hexadecimal digits of
/// either case, optionally in braces; or the ODBC escape {guid '...'} (its keyword in lower case)
/// around them. None for anything else.
std::optional<TDWGuid> ParseGuidText(std::string_view text);

/// A GUID (SQL_GUID, or SQL_C_GUID C-to-SQL) as its 36 upper-case characters in character text,
/// SQL or C, in the target's encoding; a C target without room for all of them and the terminator
/// is NumericValOutOfRange 2.
class GuidToCharCvt final : public ThreeWayConverter<GuidToCharCvt> {
public:
    template <ConverterDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target) {
        if (PassNullSource(source, target)) {
            return nullptr;
        }
        const std::optional<TDWGuid> guid = ReadGuid(source);
        if (!guid.has_value()) {
            return ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kNotApplicable);
        }
        std::string text(TDWGuid::kTextLength, '\0');
        guid->ToCharArray(text.data(), false);
        return PutWholeText(text, target);
    }
};

using GuidCvt = GuidToCharCvt;

/// Character text (SQL or C, any encoding) into an SQL_GUID (data length 20) or an SQL_C_GUID
/// structure (16). Text that is not a GUID, blank text included, is InvalidCharValForCast (ODBC's
/// 22018) in every direction and the target keeps what it held.
class CharToGuidCvt final : public ThreeWayConverter<CharToGuidCvt> {
public:
    template <ConverterDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target) {
        if (PassNullSource(source, target)) {
            return nullptr;
        }
        const std::optional<std::string> text = ReadAsciiText(source);
        const std::optional<TDWGuid> guid = text.has_value() ? ParseGuidText(*text) : std::nullopt;
        if (!guid.has_value()) {
            SetGuidLength(target);
            return ConversionStatus::MakeInvalidCharValForCast();
        }
        return StoreGuid(*guid, target);
    }
};

}  // namespace Tavrin::TypedDataWrapper
