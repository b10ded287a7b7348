#pragma once

#include <cstdint>

#include "Lumo/LumoMetadataTypes.h"

namespace Tavrin::TypedDataWrapper {
class SqlData;
}  // namespace Tavrin::TypedDataWrapper

namespace Tavrin::Lumo {

/// A data store's cursor over the rows of one catalog query, which a catalog result reads by column
/// tag. Keeps a copy of the restriction map; how it uses the map is the data store's choice.
class LumoMetadataSource {
public:
    explicit LumoMetadataSource(const MetadataRestrictionMap& restrictions);
    virtual ~LumoMetadataSource();
    LumoMetadataSource(const LumoMetadataSource&) = delete;
    LumoMetadataSource& operator=(const LumoMetadataSource&) = delete;

    virtual void CloseCursor() = 0;
    /// Appends the source's own output columns, each carrying its column number in the source; the
    /// caller owns what is appended. The base appends none.
    virtual void AddExtraColumns(MetadataColumnVector& columns);
    /// Writes the current row's value of the tagged column into the buffer, or sets its null flag; a
    /// byte limit of kNoByteLimit asks for the whole value. True while more of the value remains.
    virtual bool GetMetadata(LumoMetadataColumnTag tag, TypedDataWrapper::SqlData& data, std::uint32_t offset,
                             std::uint32_t byte_limit) = 0;
    /// As GetMetadata, for an extra column by its number. The base throws LumoException
    /// "FuncNotSupported".
    virtual bool GetExtraColumnData(std::uint16_t number, TypedDataWrapper::SqlData& data,
                                    std::uint32_t offset, std::uint32_t byte_limit);
    /// May move filters out of the vector, to apply them itself; those left stay with the caller. The
    /// base takes none.
    virtual void TakeFilters(MetadataFilterVector& filters);
    /// Moves as the direction asks; false when no row remains.
    virtual bool Move(std::int32_t direction, std::int32_t offset) = 0;

    const MetadataRestrictionMap& GetRestrictions() const { return restrictions_; }

private:
    MetadataRestrictionMap restrictions_;
};

}  // namespace Tavrin::Lumo
