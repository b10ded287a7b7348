/*
 * Chooses converters for character data by looking at text encodings when the converter is
 * created, because the type ids alone do not settle which class fits. Between two character types,
 * both encodings are resolved and compared, and the result is either a byte copy or a transcoder.
 * For other C sources, CToTextVariants first maps the type id to a pair of creators, then
 * CreateCToSqlCharConverter takes one of them by the target's encoding. The functions keep no
 * state of their own.
 */
#include "TypedDataWrapper/Registry/EncodingChosenCreators.h"

#include <optional>

#include "Platform/OdbcTypes.h"
#include "Support/EncodingRegistry.h"
#include "Support/ErrorException.h"
#include "Support/SupportError.h"
#include "Support/tavrin_wstring.h"
#include "TypedDataWrapper/Registry/BinaryGuidCreators.h"
#include "TypedDataWrapper/Registry/CharTranscodeCreators.h"
#include "TypedDataWrapper/Registry/DateTimeCreators.h"
#include "TypedDataWrapper/Registry/ExactNumericCreators.h"
#include "TypedDataWrapper/Registry/FixedNumericCreators.h"
#include "TypedDataWrapper/Registry/IntervalCreators.h"
#include "TypedDataWrapper/Registry/NumberTextCreators.h"
#include "TypedDataWrapper/SqlCTypeMetadata.h"
#include "TypedDataWrapper/SqlTypeMetadata.h"
#include "TypedDataWrapper/TypeConversionInfo.h"

namespace Tavrin::TypedDataWrapper {

// The C side is the first argument whichever way the data flows, so the SQL-to-C caller passes its
// target first. SQL_C_DEFAULT has no width of its own, which is why the SQL type is consulted for
// it.
Support::EncodingId CSideEncoding(const SqlCTypeMetadata& c_side, const SqlTypeMetadata& sql_side) {
    if (c_side.IsWideCharacter() ||
        (c_side.GetCType() == Platform::kSqlCDefault && sql_side.IsWideCharacter())) {
        return Support::tavrin_wstring::GetDriverManagerEncoding();
    }
    return Support::tavrin_wstring::GetAppCharEncoding();
}

OwnedPtr<ISqlToCConverter> CreateSqlCharToCCharConverter(const SqlTypeMetadata& source,
                                                         const SqlCTypeMetadata& target) {
    const bool same = source.GetEncoding() == CSideEncoding(target, source);
    // Both arms are creators of the same signature: the conditional selects one and the trailing
    // argument list calls it.
    return (same ? ByteCopyCreators().sql_to_c : CreateCharTranscodeSqlToCConverter)(source, target);
}

OwnedPtr<ICToSqlConverter> CreateCCharToSqlCharConverter(const SqlCTypeMetadata& source,
                                                         const SqlTypeMetadata& target) {
    const bool same = CSideEncoding(source, target) == target.GetEncoding();
    return (same ? ByteCopyCreators().c_to_sql : CreateCharTranscodeCToSqlConverter)(source, target);
}

OwnedPtr<ISqlToSqlConverter> CreateSqlCharToSqlCharConverter(const SqlTypeMetadata& source,
                                                             const SqlTypeMetadata& target) {
    // Two SQL types each carry their own encoding, so CSideEncoding plays no part here.
    const bool same = source.GetEncoding() == target.GetEncoding();
    return (same ? ByteCopyCreators().sql_to_sql : CreateCharTranscodeSqlToSqlConverter)(source, target);
}

TextVariants CToTextVariants(TDWType c_source) {
    // Bits, integers and approximate numbers: one class writes their text in any encoding.
    if (const std::optional<FixedNumericKind> kind = FixedNumericKindOf(c_source)) {
        // For example, kTdwCLong gives kSInteger, whose creator makes an
        // IntegerToCharCvt<std::int32_t>. The same pointer fills both slots, so the later choice
        // by encoding makes no difference.
        const CToSqlConverterCreator number = FixedNumberToCharCreators(*kind).c_to_sql;
        return {number, number};
    }
    switch (c_source) {
        case kTdwCGuid: {
            const CToSqlConverterCreator guid = GuidToCharCreators().c_to_sql;
            return {guid, guid};
        }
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
            // The range test relies on the C interval ids being contiguous in TDWType, from
            // kTdwCIntervalDay to kTdwCIntervalYearToMonth. An unrelated id placed between them
            // would be given interval converters.
            if (c_source >= kTdwCIntervalDay && c_source <= kTdwCIntervalYearToMonth) {
                return {CreateIntervalToCharCToSqlConverter, CreateIntervalToWCharCToSqlConverter};
            }
            // Both pointers stay null, which IsComplete reports and CreateCToSqlCharConverter
            // turns into an exception.
            return {};
    }
}

OwnedPtr<ICToSqlConverter> CreateCToSqlCharConverter(const SqlCTypeMetadata& source,
                                                     const SqlTypeMetadata& target) {
    const TextVariants variants = CToTextVariants(source.GetTDWType());
    // This must come before the choice below, since calling a null creator is undefined behaviour.
    if (!variants.IsComplete()) {
        throw Support::InvalidTypeConversionException(
            Support::SupportError(Support::SupportErrorId::DataConvAlgorithmNotSupported),
            {TypeConversionInfo::GetTypeName(source.GetTDWType()),
             TypeConversionInfo::GetTypeName(target.GetTDWType())});
    }
    // The encoding decides, not the width of the SQL type. A timestamp bound for an
    // ASCII-compatible encoding uses CreateTimestampToCharCToSqlConverter, and for another
    // encoding CreateTimestampToWCharCToSqlConverter.
    const CToSqlConverterCreator chosen = Support::EncodingRegistry::IsAsciiCompatible(target.GetEncoding())
                                              ? variants.char_variant
                                              : variants.wchar_variant;
    return chosen(source, target);
}

}  // namespace Tavrin::TypedDataWrapper
