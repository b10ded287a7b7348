#pragma once

#include <vector>

#include "Lumo/LumoMetadataTypes.h"
#include "Support/Variant.h"

namespace Tavrin::Lumo {

class IDMetadataFilter;
class OAMetadataFilter;
class PVMetadataFilter;
class SmallIntMetadataFilter;
class VLMetadataFilter;

/// Fills the restriction map that a data store receives with a catalog query. When catalog results
/// filter their rows themselves (filter in result), only restrictions that the data store can apply by
/// plain equality reach the map; otherwise every restriction does.
class MetadataRestrictionGenerator {
public:
    /// The map (not owned) outlives the generator.
    MetadataRestrictionGenerator(MetadataRestrictionMap& restrictions, bool filter_in_result);

    /// Visits every filter, then adds the arguments of the table id that name no output column. The
    /// numeric arguments must be unsigned 16-bit numbers, else the number-conversion error propagates;
    /// a value missing from the list counts as NULL. A null filter throws LumoException
    /// "InvalidFilterInMetadataRestrictionGenerator".
    void GenerateRestrictions(LumoMetadataTableId table_id, const std::vector<Support::Variant>& values,
                              const MetadataFilterVector& filters);

    /// Each throws LumoException "InvalidFilterInMetadataRestrictionGenerator" for a null filter.
    void Visit(const IDMetadataFilter* filter);
    void Visit(const OAMetadataFilter* filter);
    void Visit(const PVMetadataFilter* filter);
    void Visit(const SmallIntMetadataFilter* filter);
    void Visit(const VLMetadataFilter* filter);

private:
    MetadataRestrictionMap& restrictions_;
    bool filter_in_result_;
};

}  // namespace Tavrin::Lumo
