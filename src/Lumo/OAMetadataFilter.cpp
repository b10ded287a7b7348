/*
 * Passes the rows whose cell equals one value byte for byte. The constructor encodes the value
 * once, in the encoding the base class reports, so Filter can compare raw cell bytes without
 * converting each row.
 */
#include "Lumo/OAMetadataFilter.h"

#include <cstring>

#include "Lumo/MetadataRestrictionGenerator.h"
#include "Support/ILogger.h"

namespace Tavrin::Lumo {

OAMetadataFilter::OAMetadataFilter(const Support::tavrin_wstring& value, LumoMetadataColumnTag tag, bool wide)
    : StringMetadataFilter(tag, wide), value_(value) {
    if (!value_.IsNull()) {
        encoded_ = value_.GetAsString(GetEncoding());
    }
}

bool OAMetadataFilter::Filter() {
    if (value_.IsNull()) {
        return true;
    }
    // Sizes are compared first, so "ABC" rejects "ABC " and memcmp stays within both buffers. An
    // empty cell skips memcmp, since the data pointer of an empty span may be null.
    const std::span<const std::byte> cell = CellBytes();
    return cell.size() == encoded_.size() &&
           (cell.empty() || std::memcmp(cell.data(), encoded_.data(), cell.size()) == 0);
}

void OAMetadataFilter::LogFilter(Support::ILogger& logger) {
    if (logger.GetLogLevel() > Support::kLogDebug) {
        logger.LogFunctionEntry("Tavrin::Lumo", "OAMetadataFilter", "LogFilter");
    }
    const std::string line = "Filter string (in platform encoding) is " +
                             (value_.IsNull() ? std::string("NULL") : value_.GetAsAnsiString());
    logger.LogTrace("Tavrin::Lumo", "OAMetadataFilter", "LogFilter", "%s", line.c_str());
}

void OAMetadataFilter::Accept(MetadataRestrictionGenerator& generator) { generator.Visit(this); }

}  // namespace Tavrin::Lumo
