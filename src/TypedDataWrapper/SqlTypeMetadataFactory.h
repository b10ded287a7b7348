#pragma once

#include <cstdint>
#include <memory>

#include "Support/TypedObjectRegistry.h"
#include "TypedDataWrapper/SqlTypeMetadata.h"

namespace Tavrin::TypedDataWrapper {

/// Makes SqlTypeMetadata with the defaults of an SQL type code, changes the type of an existing
/// one in place and switches integer types between signed and unsigned. A driver may supply a
/// subclass whose hooks take over any of the three; the built-in work runs when a hook declines.
/// Holds no mutable state; one process-wide instance.
class SqlTypeMetadataFactory : public Support::ITypedObject {
public:
    SqlTypeMetadataFactory() = default;
    ~SqlTypeMetadataFactory() override = default;

    /// Hook of CreateNewSqlType: a metadata, or null to let the defaults apply.
    virtual std::unique_ptr<SqlTypeMetadata> CreateCustomSqlType(std::int16_t code, bool is_unsigned,
                                                                 bool attached_buffer) const;
    /// Hook of ChangeSqlType: true when it changed the type itself.
    virtual bool ChangeCustomSqlType(std::int16_t code, SqlTypeMetadata& metadata) const;
    /// Hook of SetUnsigned: true when it switched the sign itself.
    virtual bool SetCustomUnsigned(SqlTypeMetadata& metadata, bool is_unsigned) const;

    /// A new metadata with the defaults of the code; the caller owns it. A code without defaults
    /// throws SupportException "SQLTypeNotSupported" (type name, code).
    std::unique_ptr<SqlTypeMetadata> CreateNewSqlType(std::int16_t code, bool is_unsigned,
                                                      bool attached_buffer) const;
    /// Applies the defaults of the new code and keeps length, precision and scale where the new
    /// type takes them. A code that is refused (0 and any code without defaults) throws
    /// "SQLTypeNotSupported" and leaves the metadata exactly as it was.
    void ChangeSqlType(std::int16_t code, SqlTypeMetadata& metadata) const;
    /// Nothing when the flag already has that value; otherwise the sign switch.
    void SetUnsigned(SqlTypeMetadata& metadata, bool is_unsigned) const;

    /// Whether the code has defaults (CreateNewSqlType accepts it).
    static bool HasDefaults(std::int32_t code);

    /// The process-wide factory (a built-in one while none is installed).
    static const SqlTypeMetadataFactory& GetInstance();
    /// Installs the process-wide factory, deleting the earlier one. Start-up and shutdown only.
    static void SetInstance(std::unique_ptr<SqlTypeMetadataFactory> factory);

private:
    static void ApplyDefaults(std::int16_t code, bool is_unsigned, bool attached_buffer,
                              SqlTypeMetadata& metadata);
    static void ApplySignSwitch(SqlTypeMetadata& metadata, bool is_unsigned);
};

}  // namespace Tavrin::TypedDataWrapper
