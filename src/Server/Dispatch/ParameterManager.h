#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "Lumo/IParameterManager.h"

namespace Tavrin::Server {

class DataParameterSource;
class MetadataParameterSource;

/// The parameters of one prepared statement by number, as the data store described them. Lives from the
/// prepare to the next prepare or the statement's end; one worker at a time.
class ParameterManager final : public Lumo::IParameterManager {
public:
    ParameterManager();
    ~ParameterManager() override;
    ParameterManager(const ParameterManager&) = delete;
    ParameterManager& operator=(const ParameterManager&) = delete;

    // IParameterManager
    /// The description filed under the number; a new one is filed on the first request.
    Lumo::IParameterMetadata& GetParameter(std::uint16_t number) override;

    /// The description filed under the number, or null.
    MetadataParameterSource* FindParameter(std::uint16_t number) const;
    /// A new source over the filed description, owned by the caller; null when the number is not filed.
    std::unique_ptr<DataParameterSource> CreateDataSource(std::uint16_t number) const;

private:
    std::map<std::uint16_t, std::unique_ptr<MetadataParameterSource>> parameters_;
};

}  // namespace Tavrin::Server
