/*
 * Walks a list of owned results with a single index that may equal the list's size, which means
 * past the end. Adding appends without moving the index, so a result added while the position is
 * past the end becomes the current one.
 */
#include "Lumo/LumoResults.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "Lumo/IResult.h"

namespace Tavrin::Lumo {

LumoResults::LumoResults() = default;

LumoResults::~LumoResults() = default;

IResult* LumoResults::GetCurrentResult() {
    return index_ < results_.size() ? results_[index_].get() : nullptr;
}

std::uint16_t LumoResults::GetResultCount() {
    return static_cast<std::uint16_t>(
        std::min<std::size_t>(results_.size(), std::numeric_limits<std::uint16_t>::max()));
}

bool LumoResults::MoveToNextResult() {
    if (index_ >= results_.size()) {
        return false;
    }
    // With two results the first call moves to index 1 and returns true; the second moves to 2 and
    // returns false, after which GetCurrentResult gives null.
    ++index_;
    return index_ < results_.size();
}

void LumoResults::AddResult(std::unique_ptr<IResult> result) { results_.push_back(std::move(result)); }

void LumoResults::Truncate(std::size_t count) {
    if (count < results_.size()) {
        results_.resize(count);
    }
    index_ = 0;
}

}  // namespace Tavrin::Lumo
