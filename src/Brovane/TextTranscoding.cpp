/*
 * Tells whether moving text between a value and an ODBC buffer re-encodes it, and how much room
 * the re-encoded text may need. FetchTranscodes and BindTranscodes have the factory create the
 * converter for their direction and judge by its class, so they follow the factory's own choice.
 * Values that are not text answer false before a converter is created.
 */
#include "Brovane/TextTranscoding.h"

#include "Support/EncodingRegistry.h"
#include "TypedDataWrapper/Conversions/BinaryCvt.h"
#include "TypedDataWrapper/SqlCData.h"
#include "TypedDataWrapper/SqlCTypeMetadata.h"
#include "TypedDataWrapper/SqlConverterFactory.h"
#include "TypedDataWrapper/SqlData.h"
#include "TypedDataWrapper/SqlTypeMetadata.h"

namespace Tavrin::Brovane {
namespace {

using Support::EncodingRegistry;
using TypedDataWrapper::SqlCData;
using TypedDataWrapper::SqlConverterFactory;
using TypedDataWrapper::SqlData;

bool IsText(const SqlData& value) {
    return value.GetMetadata().IsCharacter() || value.GetMetadata().IsWideCharacter();
}

template <class Converter>
bool IsByteCopy(const Converter& converter) {
    // A null converter fails the cast too, so the callers report it as re-encoding.
    return dynamic_cast<const TypedDataWrapper::ByteCopyCvt*>(converter.get()) != nullptr;
}

}  // namespace

bool FetchTranscodes(SQLSMALLINT c_type, const SqlData& value) {
    if (!IsText(value)) {
        return false;
    }
    const SqlCData c_side(c_type);
    return !IsByteCopy(SqlConverterFactory::GetInstance().CreateNewCToSqlConverter(c_side, value, nullptr));
}

bool BindTranscodes(const SqlData& value, SQLSMALLINT c_type) {
    if (!IsText(value)) {
        return false;
    }
    const SqlCData c_side(c_type);
    return !IsByteCopy(SqlConverterFactory::GetInstance().CreateNewSqlToCConverter(value, c_side, nullptr));
}

std::size_t TranscodedRoom(const TypedDataWrapper::SqlTypeMetadata& metadata, SQLSMALLINT c_type,
                           std::size_t octets) {
    const Support::EncodingId to = SqlCData(c_type).GetMetadata().GetEncoding();
    // For example, 10 octets in 2-byte units are 5 units; a target of up to 4 bytes a character
    // and 1-byte units needs 5 * 4 + 1 = 21.
    const std::size_t units = octets / EncodingRegistry::GetCodeUnitSize(metadata.GetEncoding());
    return units * EncodingRegistry::GetMaxBytesPerChar(to) + EncodingRegistry::GetCodeUnitSize(to);
}

}  // namespace Tavrin::Brovane
