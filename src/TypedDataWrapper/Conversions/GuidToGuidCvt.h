#pragma once

#include <algorithm>
#include <iterator>
#include <optional>

#include "Platform/OdbcTypes.h"
#include "TypedDataWrapper/Conversions/FixedValue.h"
#include "TypedDataWrapper/Conversions/ThreeWayConverter.h"
#include "TypedDataWrapper/TDWGuid.h"

namespace Tavrin::TypedDataWrapper {

/// The GUID of a holder: an SQL_GUID value as it is, an SQL_C_GUID structure as a valid value;
/// none when a C buffer is too small for the structure.
inline std::optional<TDWGuid> ReadGuid(const SqlData& source) {
    TDWGuid guid{};
    return ReadFixed(source, guid) ? std::optional<TDWGuid>(guid) : std::nullopt;
}
inline std::optional<TDWGuid> ReadGuid(const SqlCData& source) {
    Platform::OdbcGuid fields{};
    if (!ReadFixed(source, fields)) {
        return std::nullopt;
    }
    TDWGuid guid{};
    guid.data1 = fields.data1;
    guid.data2 = fields.data2;
    guid.data3 = fields.data3;
    std::copy(std::begin(fields.data4), std::end(fields.data4), guid.data4.begin());
    guid.is_valid = true;
    return guid;
}

/// The data length of a GUID target: 20 for an SQL_GUID, 16 for the C structure.
inline void SetGuidLength(SqlData& target) { SetValueLength(target, sizeof(TDWGuid)); }
inline void SetGuidLength(SqlCData& target) { SetValueLength(target, sizeof(Platform::OdbcGuid)); }

/// Stores a GUID: the whole value in an SQL_GUID (data length 20), the four fields in an
/// SQL_C_GUID structure (data length 16). False, with only the data length set, when a C buffer
/// is too small.
inline bool WriteGuid(const TDWGuid& guid, SqlData& target) {
    SetGuidLength(target);
    return WriteFixed(target, guid);
}
inline bool WriteGuid(const TDWGuid& guid, SqlCData& target) {
    SetGuidLength(target);
    Platform::OdbcGuid fields{guid.data1, guid.data2, guid.data3, {}};
    std::copy(guid.data4.begin(), guid.data4.end(), std::begin(fields.data4));
    return WriteFixed(target, fields);
}

/// WriteGuid as a status: null, or NumericValOutOfRange 2 for a C buffer too small.
template <class Target>
OwnedPtr<ConversionStatus> StoreGuid(const TDWGuid& guid, Target& target) {
    return WriteGuid(guid, target)
               ? nullptr
               : ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kNotApplicable);
}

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
        const std::optional<TDWGuid> guid = ReadGuid(source);
        if (!guid.has_value()) {
            SetGuidLength(target);
            return ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kNotApplicable);
        }
        return StoreGuid(*guid, target);
    }
};

}  // namespace Tavrin::TypedDataWrapper
