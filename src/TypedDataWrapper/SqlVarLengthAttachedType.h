#pragma once

#include <cstddef>
#include <cstdint>

#include "TypedDataWrapper/SqlData.h"

namespace Tavrin::TypedDataWrapper {

/// A character or binary value over memory that its caller owns (the bridge's bound buffers),
/// for metadata that asks for attached storage. The caller keeps the memory alive while the value
/// points at it; the value never frees it. The length comes only with AttachBuffer.
class SqlVarLengthAttachedType final : public SqlData {
public:
    explicit SqlVarLengthAttachedType(const SqlTypeMetadata& metadata) : SqlData(metadata, 0) {}
    ~SqlVarLengthAttachedType() override = default;

    /// Throws InvalidOperationException: the attached memory cannot be resized from here.
    void SetLength(std::uint32_t length) override;
    /// Points the value at the buffer; length is how many of its bytes belong to the value (0 for
    /// a null buffer).
    void AttachBuffer(void* buffer, std::uint32_t length) override;

protected:
    // SqlData
    std::byte* BufferAddress() const override { return buffer_; }

private:
    std::byte* buffer_ = nullptr;
};

}  // namespace Tavrin::TypedDataWrapper
