/*
 * Tests one small-integer cell of a metadata row against the value given at construction.
 * GetSqlData hands out the buffer that Filter reads, so the row's cell must be in it before Filter
 * is called. The column tag picks the test: a lower bound for kTagScope, equality for other tags.
 */
#include "Lumo/SmallIntMetadataFilter.h"

#include <cstring>
#include <string>

#include "Lumo/MetadataRestrictionGenerator.h"
#include "Support/ILogger.h"
#include "TypedDataWrapper/SqlData.h"
#include "TypedDataWrapper/SqlDataFactory.h"
#include "TypedDataWrapper/SqlTypeMetadata.h"
#include "TypedDataWrapper/SqlTypeMetadataFactory.h"

namespace Tavrin::Lumo {

namespace {
constexpr std::int16_t kSqlSmallInt = 5;
}  // namespace

SmallIntMetadataFilter::SmallIntMetadataFilter(LumoMetadataColumnTag tag, std::int16_t value)
    : IMetadataFilter(tag),
      value_(value),
      metadata_(TypedDataWrapper::SqlTypeMetadataFactory::GetInstance().CreateNewSqlType(kSqlSmallInt, false,
                                                                                         false)),
      buffer_(TypedDataWrapper::SqlDataFactory::GetInstance().CreateNewSqlData(*metadata_)) {}

// Defaulted here and not in the header, which only forward-declares SqlTypeMetadata: unique_ptr
// needs the complete type to delete it.
SmallIntMetadataFilter::~SmallIntMetadataFilter() = default;

bool SmallIntMetadataFilter::Filter() {
    if (buffer_->IsNull()) {
        return GetColumnTag() == kTagScope;
    }
    std::int16_t cell = 0;
    const std::byte* bytes = buffer_->GetBuffer();
    // Fewer than two bytes cannot hold the value, so such a cell fails instead of being read past
    // its end.
    if (bytes == nullptr || buffer_->GetLength() < sizeof(cell)) {
        return false;
    }
    std::memcpy(&cell, bytes, sizeof(cell));
    // With value 1, scope cells 1 and 2 pass and 0 fails; under another tag only 1 passes.
    return GetColumnTag() == kTagScope ? cell >= value_ : cell == value_;
}

void SmallIntMetadataFilter::LogFilter(Support::ILogger& logger) {
    if (logger.GetLogLevel() > Support::kLogDebug) {
        logger.LogFunctionEntry("Tavrin::Lumo", "SmallIntMetadataFilter", "LogFilter");
    }
    const std::string line = "Filter value is " + std::to_string(value_);
    logger.LogTrace("Tavrin::Lumo", "SmallIntMetadataFilter", "LogFilter", "%s", line.c_str());
}

void SmallIntMetadataFilter::Accept(MetadataRestrictionGenerator& generator) { generator.Visit(this); }

}  // namespace Tavrin::Lumo
