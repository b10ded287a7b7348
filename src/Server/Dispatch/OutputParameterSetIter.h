#pragma once

#include <cstdint>
#include <memory>

#include "Lumo/IParameterSetIter.h"

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Server {

class OutputParameterDataCache;
class ParameterManager;
class ParameterSet;

/// Walks the output parameter sets of one execution: each Next adds a set to the output cache with a new
/// value for each output, input/output and return-value parameter, which the data store then writes. The
/// values stay with the cache. Lives for one execution; one worker at a time.
class OutputParameterSetIter final : public Lumo::IParameterSetIter {
public:
    /// Builds the set over parameters 1 to parameter_count; the manager, the cache and the logger outlive
    /// the iterator. Throws ServerException "IllegalArgument" for a null logger or cache and
    /// "ParamSourceNotFound" when a parameter is not described.
    OutputParameterSetIter(Support::ILogger* logger, const ParameterManager& manager,
                           OutputParameterDataCache* cache, std::uint16_t parameter_count,
                           std::uint32_t set_count);
    ~OutputParameterSetIter() override;
    OutputParameterSetIter(const OutputParameterSetIter&) = delete;
    OutputParameterSetIter& operator=(const OutputParameterSetIter&) = delete;

    // IParameterSetIter
    bool Next() override;
    Lumo::IParameterSet& GetParameterSet() override;
    std::uint32_t GetParameterSetIndex() override;
    std::uint32_t GetParameterSetCount() override;
    /// True when the execution has no parameter set or the set no output parameter.
    bool IsEmpty() override;

private:
    Support::ILogger* logger_;
    std::unique_ptr<ParameterSet> set_;
    std::uint32_t set_count_;
    std::uint32_t index_ = 0;
    OutputParameterDataCache* cache_;
};

}  // namespace Tavrin::Server
