#pragma once

#include "TypedDataWrapper/ConverterTable.h"

// Factory functions of the interval converters: one per class and table.
namespace Tavrin::TypedDataWrapper {

// Text to any interval kind.
OwnedPtr<ICToSqlConverter> CreateCharToIntervalCToSqlConverter(const SqlCTypeMetadata& source,
                                                               const SqlTypeMetadata& target);
OwnedPtr<ISqlToCConverter> CreateCharToIntervalSqlToCConverter(const SqlTypeMetadata& source,
                                                               const SqlCTypeMetadata& target);
OwnedPtr<ISqlToSqlConverter> CreateCharToIntervalSqlToSqlConverter(const SqlTypeMetadata& source,
                                                                   const SqlTypeMetadata& target);

// Any interval kind to narrow text.
OwnedPtr<ICToSqlConverter> CreateIntervalToCharCToSqlConverter(const SqlCTypeMetadata& source,
                                                               const SqlTypeMetadata& target);
OwnedPtr<ISqlToCConverter> CreateIntervalToCharSqlToCConverter(const SqlTypeMetadata& source,
                                                               const SqlCTypeMetadata& target);
OwnedPtr<ISqlToSqlConverter> CreateIntervalToCharSqlToSqlConverter(const SqlTypeMetadata& source,
                                                                   const SqlTypeMetadata& target);

// Any interval kind to wide text.
OwnedPtr<ICToSqlConverter> CreateIntervalToWCharCToSqlConverter(const SqlCTypeMetadata& source,
                                                                const SqlTypeMetadata& target);
OwnedPtr<ISqlToCConverter> CreateIntervalToWCharSqlToCConverter(const SqlTypeMetadata& source,
                                                                const SqlCTypeMetadata& target);
OwnedPtr<ISqlToSqlConverter> CreateIntervalToWCharSqlToSqlConverter(const SqlTypeMetadata& source,
                                                                    const SqlTypeMetadata& target);

// An interval kind into another of its class.
OwnedPtr<ICToSqlConverter> CreateIntervalToIntervalCToSqlConverter(const SqlCTypeMetadata& source,
                                                                   const SqlTypeMetadata& target);
OwnedPtr<ISqlToCConverter> CreateIntervalToIntervalSqlToCConverter(const SqlTypeMetadata& source,
                                                                   const SqlCTypeMetadata& target);
OwnedPtr<ISqlToSqlConverter> CreateIntervalToIntervalSqlToSqlConverter(const SqlTypeMetadata& source,
                                                                       const SqlTypeMetadata& target);

}  // namespace Tavrin::TypedDataWrapper
