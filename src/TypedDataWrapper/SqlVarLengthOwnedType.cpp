#include "TypedDataWrapper/SqlVarLengthOwnedType.h"

#include <algorithm>
#include <utility>

#include "TypedDataWrapper/TypedDataParameters.h"

namespace Tavrin::TypedDataWrapper {
namespace {

// Zero-filled, so that bytes a writer leaves alone never carry an earlier value's content.
std::unique_ptr<std::byte[]> NewBuffer(std::uint32_t capacity) {
    return capacity == 0 ? nullptr : std::make_unique<std::byte[]>(capacity);
}

}  // namespace

SqlVarLengthOwnedType::SqlVarLengthOwnedType(const SqlTypeMetadata& metadata)
    : SqlData(metadata, 0),
      capacity_(std::min(metadata.GetLengthOrIntervalPrecision(), kInitialCapacityLimit)),
      buffer_(NewBuffer(capacity_)) {}

SqlVarLengthOwnedType::~SqlVarLengthOwnedType() = default;

void SqlVarLengthOwnedType::SetLength(std::uint32_t length) {
    if (length > capacity_) {
        std::uint32_t capacity = length;
        if (length < kExactGrowthThreshold) {
            // Doubling cannot wrap: it stops at the first power-of-two multiple at or above a
            // length below 65536.
            capacity = std::max<std::uint32_t>(capacity_, 1);
            while (capacity < length) {
                capacity *= 2;
            }
        }
        // The new buffer is made before anything changes, so a failure leaves the value whole.
        buffer_ = NewBuffer(capacity);
        capacity_ = capacity;
    }
    StoreLength(length);
}

void SqlVarLengthOwnedType::AttachBuffer(void* /*buffer*/, std::uint32_t /*length*/) {
    ThrowInvalidOperation(kOperationAttachBuffer, kSourceSqlVarLengthOwnedType, __LINE__);
}

}  // namespace Tavrin::TypedDataWrapper
