#pragma once

#include <cstdint>
#include <utility>

#include "Protocol/RKPPrepare.h"
#include "Protocol/RecordTypes.h"
#include "Protocol/RequestRecord.h"

namespace Tavrin::Protocol {

/// Request 6: prepare a catalog query on a statement.
class RKPPrepareMeta final : public RequestRecord<RKPPrepareMeta, kRequestPrepareMeta, RKPPrepare> {
public:
    /// The statement; 0 names the statement created earlier in the action.
    std::uint32_t GetHandle() const { return handle_; }
    /// Key 1 the catalog table id as text; 2 and 3 two further texts; 4 a flag.
    const MetadataMap& GetMetadataMap() const { return metadata_map_; }
    /// The catalog query's arguments in order.
    const StringList& GetRestrictions() const { return restrictions_; }

    // Used while the request is read, and by writers of requests.
    void SetHandle(std::uint32_t value) { handle_ = value; }
    void SetMetadataMap(MetadataMap value) { metadata_map_ = std::move(value); }
    void SetRestrictions(StringList value) { restrictions_ = std::move(value); }

private:
    std::uint32_t handle_ = 0;
    MetadataMap metadata_map_;
    StringList restrictions_;
};

}  // namespace Tavrin::Protocol
