#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Lumo/IResults.h"

namespace Tavrin::Lumo {

/// The results of one execution in the order the data store added them; owns them.
class LumoResults : public IResults {
public:
    LumoResults();
    ~LumoResults() override;
    LumoResults(const LumoResults&) = delete;
    LumoResults& operator=(const LumoResults&) = delete;

    // IResults
    IResult* GetCurrentResult() override;
    /// The count saturates at 65535.
    std::uint16_t GetResultCount() override;
    /// Past the last result the position stays where it is.
    bool MoveToNextResult() override;
    void Reset() override { index_ = 0; }

    void AddResult(std::unique_ptr<IResult> result);
    /// Keeps the first count results, deletes the others and goes back to the first.
    void Truncate(std::size_t count);

private:
    std::vector<std::unique_ptr<IResult>> results_;
    std::size_t index_ = 0;
};

}  // namespace Tavrin::Lumo
