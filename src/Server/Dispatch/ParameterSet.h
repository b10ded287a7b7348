#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Lumo/IParameterSet.h"

namespace Tavrin::Server {

class DataParameterSource;
class ParameterManager;

/// The parameters of one direction (input or output) of one execution, as data sources in parameter
/// order, with the number of the parameter set they currently stand for. Owned by its iterator.
class ParameterSet final : public Lumo::IParameterSet {
public:
    /// Which parameters a set takes: input takes input and input/output parameters, output takes
    /// input/output, output and return-value parameters.
    enum class Direction { kInput, kOutput };

    explicit ParameterSet(std::uint16_t parameter_count);
    ~ParameterSet() override;
    ParameterSet(const ParameterSet&) = delete;
    ParameterSet& operator=(const ParameterSet&) = delete;

    /// The set of the direction over parameters 1 to parameter_count of the manager. Throws
    /// ServerException "ParamSourceNotFound" when one of them is not described.
    static std::unique_ptr<ParameterSet> Build(const ParameterManager& manager, std::uint16_t parameter_count,
                                               Direction direction);

    // IParameterSet
    void GetParameters(std::vector<Lumo::IParameterSource*>& parameters) override;
    std::uint16_t GetParameterCount() override { return parameter_count_; }

    const std::vector<std::unique_ptr<DataParameterSource>>& GetSources() const { return sources_; }
    void AddSource(std::unique_ptr<DataParameterSource> source);
    std::uint32_t GetIndex() const { return index_; }
    void IncrementIndex() { ++index_; }

private:
    std::vector<std::unique_ptr<DataParameterSource>> sources_;
    std::uint16_t parameter_count_;
    std::uint32_t index_ = 0;
};

}  // namespace Tavrin::Server
