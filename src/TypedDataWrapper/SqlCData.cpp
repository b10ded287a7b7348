/*
 * Builds a C value's description from its type code and finds the value's first byte in the
 * caller's buffer.
 */
#include "TypedDataWrapper/SqlCData.h"

#include "TypedDataWrapper/SqlCTypeMetadataInitializer.h"

namespace Tavrin::TypedDataWrapper {

SqlCData::SqlCData(std::int16_t c_type) { SqlCTypeMetadataInitializer::Initialize(c_type, metadata_); }

std::byte* SqlCData::GetValue() const {
    // The offset is signed, so a negative one is stopped before it could point ahead of the
    // buffer.
    if (buffer_ == nullptr || offset_ < 0) {
        return nullptr;
    }
    return static_cast<std::byte*>(buffer_) + offset_;
}

}  // namespace Tavrin::TypedDataWrapper
