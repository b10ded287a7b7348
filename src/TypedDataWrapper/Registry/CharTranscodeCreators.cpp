/*
 * Makes a new CharTranscodeCvt for each of the three table directions, through the template that
 * returns that direction's interface. The type descriptions are passed on but do not influence the
 * result, so the choice between transcoding and a plain copy has to be made before one of these
 * functions is called.
 */
#include "TypedDataWrapper/Registry/CharTranscodeCreators.h"

#include "TypedDataWrapper/Conversions/CharTranscodeCvt.h"
#include "TypedDataWrapper/Registry/ConverterCreators.h"

namespace Tavrin::TypedDataWrapper {

OwnedPtr<ISqlToCConverter> CreateCharTranscodeSqlToCConverter(const SqlTypeMetadata& source,
                                                              const SqlCTypeMetadata& target) {
    return MakeSqlToCConverter<CharTranscodeCvt>(source, target);
}

OwnedPtr<ISqlToSqlConverter> CreateCharTranscodeSqlToSqlConverter(const SqlTypeMetadata& source,
                                                                  const SqlTypeMetadata& target) {
    return MakeSqlToSqlConverter<CharTranscodeCvt>(source, target);
}

OwnedPtr<ICToSqlConverter> CreateCharTranscodeCToSqlConverter(const SqlCTypeMetadata& source,
                                                              const SqlTypeMetadata& target) {
    return MakeCToSqlConverter<CharTranscodeCvt>(source, target);
}

}  // namespace Tavrin::TypedDataWrapper
