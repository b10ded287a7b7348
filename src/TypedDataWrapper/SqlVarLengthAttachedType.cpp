#include "TypedDataWrapper/SqlVarLengthAttachedType.h"

#include "TypedDataWrapper/TypedDataParameters.h"

namespace Tavrin::TypedDataWrapper {

void SqlVarLengthAttachedType::SetLength(std::uint32_t /*length*/) {
    ThrowInvalidOperation(kOperationSetLength, kSourceSqlVarLengthAttachedType, __LINE__);
}

void SqlVarLengthAttachedType::AttachBuffer(void* buffer, std::uint32_t length) {
    // Without memory no byte can belong to the value, whatever length came with it.
    buffer_ = static_cast<std::byte*>(buffer);
    StoreLength(buffer_ == nullptr ? 0 : length);
}

}  // namespace Tavrin::TypedDataWrapper
