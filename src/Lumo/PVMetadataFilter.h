#pragma once

#include <string>

#include "Lumo/StringMetadataFilter.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Lumo {

/// A pattern-value argument: the cell must match the search pattern (MatchSearchPattern).
class PVMetadataFilter final : public StringMetadataFilter {
public:
    /// A null value makes a NULL filter, which passes every row.
    PVMetadataFilter(const Support::tavrin_wstring& value, const Support::tavrin_wstring& escape,
                     LumoMetadataColumnTag tag, bool wide);

    // IMetadataFilter
    /// A NULL cell reads as the empty text, which "%" matches.
    bool Filter() override;
    void LogFilter(Support::ILogger& logger) override;
    void Accept(MetadataRestrictionGenerator& generator) override;

    bool IsNull() const { return null_; }
    /// The pattern, or the null string for a NULL filter.
    Support::tavrin_wstring GetFilterValue() const;
    /// Whether the pattern holds "_", "%" or the escape text; an empty escape text counts as found in
    /// every pattern. False for a NULL filter.
    bool HasWildcard() const;

private:
    std::string pattern_;  // UTF-8
    std::string escape_;   // UTF-8
    bool null_;
};

}  // namespace Tavrin::Lumo
