#pragma once

#include <string>

#include "Lumo/StringMetadataFilter.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Lumo {

/// An ordinary argument: the cell must hold exactly the value, letter case and blanks included.
class OAMetadataFilter final : public StringMetadataFilter {
public:
    /// A null value makes a NULL filter, which passes every row.
    OAMetadataFilter(const Support::tavrin_wstring& value, LumoMetadataColumnTag tag, bool wide);

    // IMetadataFilter
    /// The cell's bytes equal the value's bytes in the buffer's encoding; a NULL cell reads as the
    /// empty text.
    bool Filter() override;
    void LogFilter(Support::ILogger& logger) override;
    void Accept(MetadataRestrictionGenerator& generator) override;

    bool IsNull() const { return value_.IsNull(); }
    /// The value as the client gave it (null for NULL).
    const Support::tavrin_wstring& GetFilterValue() const { return value_; }

private:
    Support::tavrin_wstring value_;
    std::string encoded_;  // the value in the buffer's encoding
};

}  // namespace Tavrin::Lumo
