#pragma once

#include <cstdint>

#include "Lumo/LumoMetadataSource.h"

namespace Tavrin::Lumo {

/// A metadata source without rows, for a catalog query that the data store cannot answer: the query
/// then still reports its column list.
class LumoEmptyMetadataSource final : public LumoMetadataSource {
public:
    using LumoMetadataSource::LumoMetadataSource;

    // LumoMetadataSource
    void CloseCursor() override {}
    /// Sets the null flag.
    bool GetMetadata(LumoMetadataColumnTag tag, TypedDataWrapper::SqlData& data, std::uint32_t offset,
                     std::uint32_t byte_limit) override;
    bool Move(std::int32_t, std::int32_t) override { return false; }
};

}  // namespace Tavrin::Lumo
