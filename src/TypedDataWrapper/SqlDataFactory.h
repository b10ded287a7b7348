#pragma once

#include <memory>

#include "Support/TypedObjectRegistry.h"
#include "TypedDataWrapper/SqlData.h"
#include "TypedDataWrapper/SqlTypeMetadata.h"

namespace Tavrin::TypedDataWrapper {

/// Makes the SqlData that fits a type description: inline values for the fixed-size types, an
/// attached or owned buffer for character and binary types. A driver may supply a subclass whose
/// hook makes values of its own; the built-in kinds are made when the hook declines. Holds no
/// state; one process-wide instance.
class SqlDataFactory : public Support::ITypedObject {
public:
    SqlDataFactory() = default;
    ~SqlDataFactory() override = default;

    /// Hook of CreateNewSqlData: a value for the metadata, or null to let the built-in kinds apply.
    virtual std::unique_ptr<SqlData> CreateCustomSqlData(const SqlTypeMetadata& metadata) const;

    /// A new value for the metadata, which must outlive it; the caller owns the value. A type id
    /// outside 38..77 throws SupportException "SQLTDWTypeNotSupported" with the id.
    std::unique_ptr<SqlData> CreateNewSqlData(const SqlTypeMetadata& metadata) const;

    /// The process-wide factory (a built-in one while none is installed).
    static const SqlDataFactory& GetInstance();
    /// Installs the process-wide factory, deleting the earlier one. Start-up and shutdown only.
    static void SetInstance(std::unique_ptr<SqlDataFactory> factory);
};

}  // namespace Tavrin::TypedDataWrapper
