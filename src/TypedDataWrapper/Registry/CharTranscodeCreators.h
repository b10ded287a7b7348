#pragma once

#include "TypedDataWrapper/ConverterTable.h"

namespace Tavrin::TypedDataWrapper {

// Factory functions of the transcoding converter, one per table, for cells of character pairs
// whose encodings differ.

OwnedPtr<ISqlToCConverter> CreateCharTranscodeSqlToCConverter(const SqlTypeMetadata& source,
                                                              const SqlCTypeMetadata& target);
OwnedPtr<ISqlToSqlConverter> CreateCharTranscodeSqlToSqlConverter(const SqlTypeMetadata& source,
                                                                  const SqlTypeMetadata& target);
OwnedPtr<ICToSqlConverter> CreateCharTranscodeCToSqlConverter(const SqlCTypeMetadata& source,
                                                              const SqlTypeMetadata& target);

}  // namespace Tavrin::TypedDataWrapper
