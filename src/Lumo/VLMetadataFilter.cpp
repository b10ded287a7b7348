/*
 * Matches a text cell against a comma-separated list. The constructor splits the list once and
 * normalises each piece into items_; Filter then upper-cases the cell in the same way and looks
 * for an exact match. The original list is kept beside the items for GetListText. For example, the
 * list table, 'view' gives the items TABLE and VIEW, and a cell "View" passes.
 */
#include "Lumo/VLMetadataFilter.h"

#include <algorithm>

#include "Lumo/LumoException.h"
#include "Lumo/LumoMessages.h"
#include "Lumo/MetadataRestrictionGenerator.h"
#include "Support/ILogger.h"

namespace Tavrin::Lumo {

VLMetadataFilter::VLMetadataFilter(const Support::tavrin_wstring& value,
                                   const Support::tavrin_wstring& identifier_quote, LumoMetadataColumnTag tag,
                                   bool wide)
    : StringMetadataFilter(tag, wide), list_(value) {
    const std::string quote = identifier_quote.GetAsUTF8();
    for (const Support::tavrin_wstring& piece : SplitValueList(value)) {
        if (piece.IsNull()) {
            throw LumoException(tavrin_wstring(kInvalidFilterVal), -1, -1);
        }
        std::string item = piece.GetAsUTF8();
        AsciiToUpper(item);
        std::string inner;
        // The identifier quote is tried first, single quotes only if it does not occur twice. An
        // item without a quoted part stays whole.
        if (TakeQuoted(item, quote, inner) || TakeQuoted(item, "'", inner)) {
            item = std::move(inner);
        }
        // Trimming comes after unquoting, so blanks just inside the quotes go too.
        TrimLeadingWhiteSpace(item);
        TrimTrailingWhiteSpace(item);
        items_.push_back(std::move(item));
    }
}

std::vector<Support::tavrin_wstring> VLMetadataFilter::SplitValueList(const Support::tavrin_wstring& list) {
    std::vector<Support::tavrin_wstring> pieces;
    // Compared before trimming, so only the exact text "%" counts here. The empty result leaves
    // items_ empty, which makes Filter pass every row.
    if (list.IsNull() || list == Support::tavrin_wstring(u"%")) {
        return pieces;
    }
    std::string text = list.GetAsUTF8();
    TrimLeadingWhiteSpace(text);
    TrimTrailingWhiteSpace(text);
    std::size_t start = 0;
    for (;;) {
        // Each round takes the text up to the next comma, or to the end for the last piece. Empty
        // pieces are kept: "A,,B" gives three and "A," gives two, while a list of blanks gives a
        // single empty one.
        const std::size_t comma = text.find(',', start);
        const std::size_t end = comma == std::string::npos ? text.size() : comma;
        pieces.emplace_back(text.data() + start, static_cast<Support::TextLength>(end - start),
                            Support::kEncodingUtf8);
        if (comma == std::string::npos) {
            return pieces;
        }
        start = comma + 1;
    }
}

bool VLMetadataFilter::Filter() {
    if (items_.empty()) {
        return true;
    }
    std::string cell = ReadCellUtf8();
    AsciiToUpper(cell);
    // The whole cell must match, and it is not trimmed as the items are: a cell with trailing
    // blanks does not equal the item without them.
    return std::find(items_.begin(), items_.end(), cell) != items_.end();
}

void VLMetadataFilter::LogFilter(Support::ILogger& logger) {
    if (logger.GetLogLevel() > Support::kLogDebug) {
        logger.LogFunctionEntry("Tavrin::Lumo", "VLMetadataFilter", "LogFilter");
    }
    std::string line = "Filter strings are (in UTF-8): ";
    for (const std::string& item : items_) {
        line += item;
        line += ", ";
    }
    // The line goes in as an argument and not as the format, so a percent sign in an item is
    // printed as it is.
    logger.LogTrace("Tavrin::Lumo", "VLMetadataFilter", "LogFilter", "%s", line.c_str());
}

void VLMetadataFilter::Accept(MetadataRestrictionGenerator& generator) { generator.Visit(this); }

}  // namespace Tavrin::Lumo
