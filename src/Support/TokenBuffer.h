#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Tavrin::Support {

/// One security token of an integrated-security exchange. The wire carries its byte count as a u32;
/// whoever puts a token on the wire checks that it fits.
struct TokenBuffer {
    std::vector<std::byte> bytes;

    bool IsEmpty() const { return bytes.empty(); }
};

}  // namespace Tavrin::Support
