/*
 * Tests catalog rows against one identifier argument. The constructor prepares the argument once,
 * and Filter then upper-cases each row's cell the same way before comparing. A null argument is
 * kept apart from an empty identifier, which matches only cells that read as empty.
 */
#include "Lumo/IDMetadataFilter.h"

#include "Lumo/MetadataRestrictionGenerator.h"
#include "Support/ILogger.h"

namespace Tavrin::Lumo {

IDMetadataFilter::IDMetadataFilter(const Support::tavrin_wstring& value,
                                   const Support::tavrin_wstring& identifier_quote, LumoMetadataColumnTag tag,
                                   bool wide)
    : StringMetadataFilter(tag, wide), null_(value.IsNull()) {
    if (null_) {
        return;
    }
    std::string text = value.GetAsUTF8();
    // Runs before the quotes are taken off, so a quoted identifier also loses its letter case:
    // abc, with or without quotes, is held as ABC.
    AsciiToUpper(text);
    // A quoted identifier keeps its blanks; an unquoted one loses those at its end.
    if (!TakeQuoted(text, identifier_quote.GetAsUTF8(), identifier_)) {
        TrimTrailingWhiteSpace(text);
        identifier_ = std::move(text);
    }
}

bool IDMetadataFilter::Filter() {
    if (null_) {
        return true;
    }
    std::string cell = ReadCellUtf8();
    AsciiToUpper(cell);
    // Only the argument was trimmed above; blanks still at the end of the cell's text make the two
    // differ.
    return cell == identifier_;
}

void IDMetadataFilter::LogFilter(Support::ILogger& logger) {
    if (logger.GetLogLevel() > Support::kLogDebug) {
        logger.LogFunctionEntry("Tavrin::Lumo", "IDMetadataFilter", "LogFilter");
    }
    const std::string line = "Filter string (in UTF-8) is " + (null_ ? std::string("NULL") : identifier_);
    // Passed through %s so that a percent sign in the identifier is not read as a format
    // directive.
    logger.LogTrace("Tavrin::Lumo", "IDMetadataFilter", "LogFilter", "%s", line.c_str());
}

void IDMetadataFilter::Accept(MetadataRestrictionGenerator& generator) { generator.Visit(this); }

Support::tavrin_wstring IDMetadataFilter::GetFilterValue() const {
    if (null_) {
        return {};
    }
    return Support::tavrin_wstring(identifier_.data(), static_cast<Support::TextLength>(identifier_.size()),
                                   Support::kEncodingUtf8);
}

}  // namespace Tavrin::Lumo
