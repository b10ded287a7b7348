#pragma once

#include <string>
#include <vector>

#include "Lumo/StringMetadataFilter.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Lumo {

/// A value list (the table types of a tables query): the cell must equal one of the items, compared
/// without letter case of ASCII letters.
class VLMetadataFilter final : public StringMetadataFilter {
public:
    /// Each item is upper-cased, unquoted (by the identifier quote, else by single quotes) and trimmed.
    /// A null piece throws LumoException "InvalidFilterVal".
    VLMetadataFilter(const Support::tavrin_wstring& value, const Support::tavrin_wstring& identifier_quote,
                     LumoMetadataColumnTag tag, bool wide);

    // IMetadataFilter
    /// No items passes every row; a NULL cell reads as the empty text.
    bool Filter() override;
    void LogFilter(Support::ILogger& logger) override;
    void Accept(MetadataRestrictionGenerator& generator) override;

    /// The list as the client gave it (null for NULL).
    const Support::tavrin_wstring& GetListText() const { return list_; }
    const std::vector<std::string>& GetItems() const { return items_; }

    /// The pieces between the commas of the trimmed list; none for a NULL list and for the list "%".
    static std::vector<Support::tavrin_wstring> SplitValueList(const Support::tavrin_wstring& list);

private:
    std::vector<std::string> items_;  // UTF-8
    Support::tavrin_wstring list_;
};

}  // namespace Tavrin::Lumo
