#pragma once

#include <string>

#include "Lumo/StringMetadataFilter.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Lumo {

/// An argument taken as an identifier: compared without letter case of ASCII letters, unquoted, and
/// without trailing white space when it was not quoted.
class IDMetadataFilter final : public StringMetadataFilter {
public:
    /// A null value makes a NULL filter, which passes every row.
    IDMetadataFilter(const Support::tavrin_wstring& value, const Support::tavrin_wstring& identifier_quote,
                     LumoMetadataColumnTag tag, bool wide);

    // IMetadataFilter
    /// The upper-cased cell equals the identifier byte for byte; a NULL cell reads as the empty text.
    bool Filter() override;
    void LogFilter(Support::ILogger& logger) override;
    void Accept(MetadataRestrictionGenerator& generator) override;

    bool IsNull() const { return null_; }
    /// The prepared identifier, or the null string for a NULL filter.
    Support::tavrin_wstring GetFilterValue() const;

private:
    std::string identifier_;  // UTF-8, upper-cased
    bool null_;
};

}  // namespace Tavrin::Lumo
