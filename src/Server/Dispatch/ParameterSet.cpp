/*
 * Builds the list of data sources that one execution has for one direction. Build looks up each
 * parameter by number in the manager, lets Takes decide on its type and wraps the accepted ones,
 * and AddSource appends them in number order. GetParameters hands out raw pointers into that list,
 * so they hold only while the set lives.
 */
#include "Server/Dispatch/ParameterSet.h"

#include <utility>

#include "Lumo/IParameterMetadata.h"
#include "Server/Dispatch/DataParameterSource.h"
#include "Server/Dispatch/MetadataParameterSource.h"
#include "Server/Dispatch/ParameterManager.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"

namespace Tavrin::Server {
namespace {

// An input/output parameter passes for both directions, so it gets a source in the input set and
// another in the output set.
bool Takes(ParameterSet::Direction direction, std::uint32_t io_type) {
    if (direction == ParameterSet::Direction::kInput) {
        return io_type == Lumo::kParamInput || io_type == Lumo::kParamInputOutput;
    }
    return io_type == Lumo::kParamInputOutput || io_type == Lumo::kParamOutput ||
           io_type == Lumo::kParamReturnValue;
}

}  // namespace

ParameterSet::ParameterSet(std::uint16_t parameter_count) : parameter_count_(parameter_count) {
    // An upper bound: with 3 parameters of which 1 is output, the output set holds 1 source while
    // GetParameterCount still gives 3.
    sources_.reserve(parameter_count);
}

// Defined here because destroying the sources needs the complete DataParameterSource, which the
// header only declares.
ParameterSet::~ParameterSet() = default;

std::unique_ptr<ParameterSet> ParameterSet::Build(const ParameterManager& manager,
                                                  std::uint16_t parameter_count, Direction direction) {
    auto set = std::make_unique<ParameterSet>(parameter_count);
    // The counter is wider than the count: at 65535 parameters a 16-bit one would wrap to 0 and
    // the loop would not end.
    for (std::uint32_t number = 1; number <= parameter_count; ++number) {
        MetadataParameterSource* metadata = manager.FindParameter(static_cast<std::uint16_t>(number));
        if (metadata == nullptr) {
            throw ServerException(kParamSourceNotFound);
        }
        if (Takes(direction, metadata->GetInputOutputType())) {
            set->AddSource(std::make_unique<DataParameterSource>(*metadata));
        }
    }
    return set;
}

void ParameterSet::GetParameters(std::vector<Lumo::IParameterSource*>& parameters) {
    parameters.clear();
    for (const auto& source : sources_) {
        parameters.push_back(source.get());
    }
}

void ParameterSet::AddSource(std::unique_ptr<DataParameterSource> source) {
    sources_.push_back(std::move(source));
}

}  // namespace Tavrin::Server
