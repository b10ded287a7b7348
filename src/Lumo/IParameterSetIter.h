#pragma once

#include <cstdint>

namespace Tavrin::Lumo {

class IParameterSet;

/// Walks the parameter sets of one execution; implemented by the server.
class IParameterSetIter {
public:
    virtual ~IParameterSetIter() = default;

    /// Advances to the next set; false past the last.
    virtual bool Next() = 0;
    /// The current set, owned by the iterator.
    virtual IParameterSet& GetParameterSet() = 0;
    /// The number of the current set, from 1 after the first Next.
    virtual std::uint32_t GetParameterSetIndex() = 0;
    virtual std::uint32_t GetParameterSetCount() = 0;
    virtual bool IsEmpty() = 0;
};

}  // namespace Tavrin::Lumo
