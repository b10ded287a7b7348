#pragma once

#include <cstdint>
#include <memory>

#include "Support/TypedObjectRegistry.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::TypedDataWrapper {

/// Questions about ODBC C type codes. Stateless, any thread may ask; a driver may supply a
/// subclass. IsDatetime asks IsTimeBearing, so an override of the latter carries through.
class SqlCTypeClassifier : public Support::ITypedObject {
public:
    SqlCTypeClassifier() = default;
    ~SqlCTypeClassifier() override = default;

    /// SQL_C_CHAR, SQL_C_WCHAR, SQL_C_BINARY.
    virtual bool IsCharacterOrBinary(std::int32_t code) const;
    virtual bool IsApproximateNumeric(std::int32_t code) const;
    virtual bool IsExactNumeric(std::int32_t code) const;
    /// 9, 91, 92 and the time-bearing codes.
    virtual bool IsDatetime(std::int32_t code) const;
    /// Every signed, unsigned and sign-less integer code of ODBC 2 and 3.
    virtual bool IsInteger(std::int32_t code) const;
    virtual bool IsInterval(std::int32_t code) const;
    virtual bool IsTimeBearing(std::int32_t code) const;
    /// "SQL_C_CHAR" and so on; the code as signed decimal text for any code without a name,
    /// SQL_C_GUID and SQL_C_DEFAULT included.
    virtual Support::tavrin_wstring GetTypeName(std::int32_t code) const;
    /// The classifier flag of a C type description: true for every code except the character,
    /// binary, integer, date and default codes listed in the source.
    virtual bool IsMarkedCType(std::int32_t code) const;

    /// The process-wide classifier (a built-in one while none is installed).
    static const SqlCTypeClassifier& GetInstance();
    /// Installs the process-wide classifier, deleting the earlier one. Start-up and shutdown only.
    static void SetInstance(std::unique_ptr<SqlCTypeClassifier> classifier);
};

}  // namespace Tavrin::TypedDataWrapper
