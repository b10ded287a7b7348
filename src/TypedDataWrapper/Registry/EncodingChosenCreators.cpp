#include "TypedDataWrapper/Registry/EncodingChosenCreators.h"

#include "Support/EncodingRegistry.h"
#include "Support/ErrorException.h"
#include "Support/SupportError.h"
#include "TypedDataWrapper/Registry/DateTimeCreators.h"
#include "TypedDataWrapper/Registry/ExactNumericCreators.h"
#include "TypedDataWrapper/Registry/IntervalCreators.h"
#include "TypedDataWrapper/SqlCTypeMetadata.h"
#include "TypedDataWrapper/SqlTypeMetadata.h"
#include "TypedDataWrapper/TypeConversionInfo.h"

namespace Tavrin::TypedDataWrapper {

TextVariants CToTextVariants(TDWType c_source) {
    switch (c_source) {
        case kTdwCNumeric: {
            // One class writes the numeric structure in any encoding.
            const CToSqlConverterCreator numeric = NumericToCharCreators().c_to_sql;
            return {numeric, numeric};
        }
        case kTdwCTypeDate:
            return {CreateDateToCharCToSqlConverter, CreateDateToWCharCToSqlConverter};
        case kTdwCTypeTime:
            return {CreateTimeToCharCToSqlConverter, CreateTimeToWCharCToSqlConverter};
        case kTdwCTypeTimestamp:
            return {CreateTimestampToCharCToSqlConverter, CreateTimestampToWCharCToSqlConverter};
        default:
            if (c_source >= kTdwCIntervalDay && c_source <= kTdwCIntervalYearToMonth) {
                return {CreateIntervalToCharCToSqlConverter, CreateIntervalToWCharCToSqlConverter};
            }
            return {};
    }
}

OwnedPtr<ICToSqlConverter> CreateCToSqlCharConverter(const SqlCTypeMetadata& source,
                                                     const SqlTypeMetadata& target) {
    const TextVariants variants = CToTextVariants(source.GetTDWType());
    if (!variants.IsComplete()) {
        throw Support::InvalidTypeConversionException(
            Support::SupportError(Support::SupportErrorId::DataConvAlgorithmNotSupported),
            {TypeConversionInfo::GetTypeName(source.GetTDWType()),
             TypeConversionInfo::GetTypeName(target.GetTDWType())});
    }
    const CToSqlConverterCreator chosen = Support::EncodingRegistry::IsAsciiCompatible(target.GetEncoding())
                                              ? variants.char_variant
                                              : variants.wchar_variant;
    return chosen(source, target);
}

}  // namespace Tavrin::TypedDataWrapper
