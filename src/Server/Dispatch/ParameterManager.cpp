/*
 * Files parameter descriptions by number. Only GetParameter adds to the map; FindParameter and
 * CreateDataSource just look up, so asking them for an unknown number leaves it unchanged.
 */
#include "Server/Dispatch/ParameterManager.h"

#include "Server/Dispatch/DataParameterSource.h"
#include "Server/Dispatch/MetadataParameterSource.h"

namespace Tavrin::Server {

ParameterManager::ParameterManager() = default;

ParameterManager::~ParameterManager() = default;

Lumo::IParameterMetadata& ParameterManager::GetParameter(std::uint16_t number) {
    // Indexing adds a null entry for a new number, which is filled through this reference before
    // it is returned.
    auto& parameter = parameters_[number];
    if (parameter == nullptr) {
        parameter = std::make_unique<MetadataParameterSource>(number);
    }
    return *parameter;
}

MetadataParameterSource* ParameterManager::FindParameter(std::uint16_t number) const {
    const auto it = parameters_.find(number);
    return it == parameters_.end() ? nullptr : it->second.get();
}

std::unique_ptr<DataParameterSource> ParameterManager::CreateDataSource(std::uint16_t number) const {
    MetadataParameterSource* metadata = FindParameter(number);
    return metadata == nullptr ? nullptr : std::make_unique<DataParameterSource>(*metadata);
}

}  // namespace Tavrin::Server
