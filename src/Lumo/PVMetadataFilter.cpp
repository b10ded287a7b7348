/*
 * Passes the rows whose cell matches a search pattern. Pattern, escape text and cell are all
 * brought to UTF-8, the form in which MatchSearchPattern compares them.
 */
#include "Lumo/PVMetadataFilter.h"

#include "Lumo/MetadataRestrictionGenerator.h"
#include "Lumo/SearchPattern.h"
#include "Support/ILogger.h"

namespace Tavrin::Lumo {

PVMetadataFilter::PVMetadataFilter(const Support::tavrin_wstring& value,
                                   const Support::tavrin_wstring& escape, LumoMetadataColumnTag tag,
                                   bool wide)
    : StringMetadataFilter(tag, wide), escape_(escape.GetAsUTF8()), null_(value.IsNull()) {
    // The flag, not an empty pattern_, marks a NULL filter: NULL passes every row, while an empty
    // pattern matches only empty or blank cells.
    if (!null_) {
        pattern_ = value.GetAsUTF8();
    }
}

bool PVMetadataFilter::Filter() {
    if (null_) {
        return true;
    }
    // Trailing blanks of the cell do not count, so pattern "ABC" matches "ABC  ", unlike in
    // OAMetadataFilter. An empty escape text turns escaping off.
    return MatchSearchPattern(ReadCellUtf8(), pattern_, escape_.c_str());
}

void PVMetadataFilter::LogFilter(Support::ILogger& logger) {
    if (logger.GetLogLevel() > Support::kLogDebug) {
        logger.LogFunctionEntry("Tavrin::Lumo", "PVMetadataFilter", "LogFilter");
    }
    const std::string line = "Filter string (in UTF-8) is " + (null_ ? std::string("NULL") : pattern_);
    logger.LogTrace("Tavrin::Lumo", "PVMetadataFilter", "LogFilter", "%s", line.c_str());
}

void PVMetadataFilter::Accept(MetadataRestrictionGenerator& generator) { generator.Visit(this); }

Support::tavrin_wstring PVMetadataFilter::GetFilterValue() const {
    if (null_) {
        return {};
    }
    return Support::tavrin_wstring(pattern_.data(), static_cast<Support::TextLength>(pattern_.size()),
                                   Support::kEncodingUtf8);
}

bool PVMetadataFilter::HasWildcard() const {
    if (null_) {
        return false;
    }
    // With escape "\", the pattern "A\_B" counts too, though it matches only "A_B": its raw text
    // would fail a plain equality test.
    return pattern_.find('_') != std::string::npos || pattern_.find('%') != std::string::npos ||
           pattern_.find(escape_) != std::string::npos;
}

}  // namespace Tavrin::Lumo
