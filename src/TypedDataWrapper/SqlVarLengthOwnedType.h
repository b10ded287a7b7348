#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "TypedDataWrapper/SqlData.h"

namespace Tavrin::TypedDataWrapper {

/// A character or binary value in a heap buffer of its own. The buffer starts at the metadata's
/// declared length, at most kInitialCapacityLimit bytes, so that columns declared very long cost
/// little until a long value arrives; SetLength grows it by doubling below kExactGrowthThreshold
/// bytes and to the exact size from there on. Growing does not keep the old bytes: values are
/// rewritten after SetLength.
class SqlVarLengthOwnedType final : public SqlData {
public:
    static constexpr std::uint32_t kInitialCapacityLimit = 256;
    static constexpr std::uint32_t kExactGrowthThreshold = 65536;

    explicit SqlVarLengthOwnedType(const SqlTypeMetadata& metadata);
    ~SqlVarLengthOwnedType() override;

    /// Grows the buffer when it is smaller than length, then records the length. An allocation
    /// failure propagates with buffer, capacity and length as they were.
    void SetLength(std::uint32_t length) override;
    /// Throws InvalidOperationException: an owned value never points at caller memory.
    void AttachBuffer(void* buffer, std::uint32_t length) override;

    std::uint32_t GetCapacity() const { return capacity_; }

protected:
    // SqlData
    std::byte* BufferAddress() const override { return buffer_.get(); }

private:
    std::uint32_t capacity_ = 0;
    std::unique_ptr<std::byte[]> buffer_;
};

}  // namespace Tavrin::TypedDataWrapper
