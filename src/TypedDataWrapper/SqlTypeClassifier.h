#pragma once

#include <cstdint>
#include <memory>

#include "Support/TypedObjectRegistry.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::TypedDataWrapper {

/// Questions about ODBC SQL type codes. Stateless: every answer is a function of the code, and
/// any thread may ask. A driver may supply a subclass; the composite predicates (IsCharacter,
/// IsCharacterOrBinary, IsDatetime, IsNumeric) ask the basic ones, so an override carries through.
/// Codes are 16-bit values passed as 32-bit; a code outside every set is simply false.
class SqlTypeClassifier : public Support::ITypedObject {
public:
    SqlTypeClassifier() = default;
    ~SqlTypeClassifier() override = default;

    /// Narrow or wide character.
    virtual bool IsCharacter(std::int32_t code) const;
    virtual bool IsApproximateNumeric(std::int32_t code) const;
    virtual bool IsBinary(std::int32_t code) const;
    virtual bool IsNarrowCharacter(std::int32_t code) const;
    /// Binary, narrow or wide character.
    virtual bool IsCharacterOrBinary(std::int32_t code) const;
    /// Date (9, 91) or time-bearing.
    virtual bool IsDatetime(std::int32_t code) const;
    virtual bool IsExactNumeric(std::int32_t code) const;
    virtual bool IsInteger(std::int32_t code) const;
    virtual bool IsInterval(std::int32_t code) const;
    /// LONGVARCHAR, LONGVARBINARY, WLONGVARCHAR.
    virtual bool IsLong(std::int32_t code) const;
    /// Approximate, exact or integer.
    virtual bool IsNumeric(std::int32_t code) const;
    /// TIME and TIMESTAMP in their ODBC 2 and 3 codes.
    virtual bool IsTimeBearing(std::int32_t code) const;
    virtual bool IsWideCharacter(std::int32_t code) const;
    /// The classifier's own column size of a type; 0 for the types it gives none (see the table).
    virtual std::uint32_t GetDefaultColumnSize(std::int32_t code, bool is_unsigned) const;
    /// "SQL_CHAR" and so on; "UNKNOWN" for a code it does not know.
    virtual Support::tavrin_wstring GetTypeName(std::int32_t code) const;

    /// 1, 2, 3 for date, time, timestamp; 1..13 for the intervals 101..113; 0 otherwise.
    static std::int16_t GetDatetimeIntervalCode(std::int32_t code);
    /// 9 for the date, time and timestamp codes, 10 for the intervals, the code itself otherwise.
    static std::int16_t GetVerboseType(std::int32_t code);

    /// The process-wide classifier (a built-in one while none is installed).
    static const SqlTypeClassifier& GetInstance();
    /// Installs the process-wide classifier, deleting the earlier one. Start-up and shutdown only.
    static void SetInstance(std::unique_ptr<SqlTypeClassifier> classifier);
};

}  // namespace Tavrin::TypedDataWrapper
