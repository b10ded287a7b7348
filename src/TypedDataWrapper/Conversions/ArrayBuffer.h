#pragma once

#include <cstdint>
#include <memory>

namespace Tavrin::TypedDataWrapper {

/// A scratch or narrowed text owned by one conversion: length bytes in block, or length 0 and no
/// block when there is nothing. The block goes with the holder on every path, exceptions included.
struct ArrayBuffer {
    std::uint32_t length = 0;
    std::unique_ptr<char[]> block;
};

}  // namespace Tavrin::TypedDataWrapper
