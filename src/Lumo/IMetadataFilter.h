#pragma once

#include "Lumo/LumoMetadataTypes.h"

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::TypedDataWrapper {
class SqlData;
}  // namespace Tavrin::TypedDataWrapper

namespace Tavrin::Lumo {

class MetadataRestrictionGenerator;

/// One restriction of a catalog query on one output column. For each row, the catalog result has the
/// metadata source write the column's value into the filter's own buffer and then asks Filter.
class IMetadataFilter {
public:
    explicit IMetadataFilter(LumoMetadataColumnTag tag) : tag_(tag) {}
    virtual ~IMetadataFilter() = default;
    IMetadataFilter(const IMetadataFilter&) = delete;
    IMetadataFilter& operator=(const IMetadataFilter&) = delete;

    LumoMetadataColumnTag GetColumnTag() const { return tag_; }

    /// True when the row's value now in the buffer passes. A buffer whose null flag is set holds a NULL
    /// cell, whatever bytes it still has.
    virtual bool Filter() = 0;
    /// The buffer into which the row's value is written; owned by the filter.
    virtual TypedDataWrapper::SqlData& GetSqlData() = 0;
    /// Writes the filter's value at level Trace.
    virtual void LogFilter(Support::ILogger& logger) = 0;
    /// Calls the generator's Visit for the filter's own class.
    virtual void Accept(MetadataRestrictionGenerator& generator) = 0;

private:
    LumoMetadataColumnTag tag_;
};

}  // namespace Tavrin::Lumo
