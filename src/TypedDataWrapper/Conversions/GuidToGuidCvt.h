#pragma once

#include <cstring>

#include "Platform/OdbcTypes.h"
#include "TypedDataWrapper/Conversions/FixedValue.h"
#include "TypedDataWrapper/Conversions/ThreeWayConverter.h"
#include "TypedDataWrapper/TDWGuid.h"

namespace Tavrin::TypedDataWrapper {

/// SQL_GUID to SQL_C_GUID (the four fields, data length 16) and back (the fields with the valid
/// flag set, data length 20); SQL-to-SQL copies the whole value. A C buffer smaller than the
/// structure is NumericValOutOfRange 2 and is not read or written.
class GuidToGuidCvt final : public ThreeWayConverter<GuidToGuidCvt> {
public:
    template <ConverterDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target) {
        if (PassNullSource(source, target)) {
            return nullptr;
        }
        constexpr bool kCTarget = std::is_same_v<Target, SqlCData>;
        SetValueLength(target, kCTarget ? sizeof(Platform::OdbcGuid) : sizeof(TDWGuid));
        TDWGuid guid{};
        if constexpr (std::is_same_v<Source, SqlCData>) {
            Platform::OdbcGuid fields{};
            if (!ReadFixed(source, fields)) {
                return ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kNotApplicable);
            }
            std::memcpy(&guid, &fields, sizeof(fields));
            guid.is_valid = true;
        } else if (!ReadFixed(source, guid)) {
            return ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kNotApplicable);
        }
        bool written = false;
        if constexpr (kCTarget) {
            Platform::OdbcGuid fields{};
            std::memcpy(&fields, &guid, sizeof(fields));
            written = WriteFixed(target, fields);
        } else {
            written = WriteFixed(target, guid);
        }
        return written ? nullptr : ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kNotApplicable);
    }
};

}  // namespace Tavrin::TypedDataWrapper
