#pragma once

#include <cstdint>
#include <memory>

#include "Lumo/IParameterSetIter.h"

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Server {

class InputParameterDataCache;
class ParameterManager;
class ParameterSet;

/// Walks the input parameter sets of one execution: each Next fills the input and input/output
/// parameters of the next set from the values the client kept in the statement's input cache. Lives for
/// one execution; one worker at a time.
class InputParameterSetIter final : public Lumo::IParameterSetIter {
public:
    /// Builds the set over parameters 1 to parameter_count and makes a value for each input parameter.
    /// The manager, the cache (may be null) and the logger outlive the iterator. Throws ServerException
    /// "ParamSourceNotFound" when a parameter is not described.
    InputParameterSetIter(Support::ILogger* logger, const ParameterManager& manager,
                          InputParameterDataCache* cache, std::uint16_t parameter_count,
                          std::uint32_t set_count);
    /// Frees the values of the set.
    ~InputParameterSetIter() override;
    InputParameterSetIter(const InputParameterSetIter&) = delete;
    InputParameterSetIter& operator=(const InputParameterSetIter&) = delete;

    // IParameterSetIter
    /// False past the last set. Throws ServerException "InvalidParameterCache" when the set has input
    /// parameters and there is no cache, and what the cache throws for data that does not fit.
    bool Next() override;
    Lumo::IParameterSet& GetParameterSet() override;
    std::uint32_t GetParameterSetIndex() override { return index_; }
    std::uint32_t GetParameterSetCount() override { return set_count_; }
    /// True when the execution has no parameter set or the set no input parameter.
    bool IsEmpty() override;

    /// The number of input and input/output parameters.
    std::size_t GetInputCount() const;

private:
    Support::ILogger* logger_;
    std::unique_ptr<ParameterSet> set_;
    std::uint32_t set_count_;
    std::uint32_t index_ = 0;
    InputParameterDataCache* cache_;
};

}  // namespace Tavrin::Server
