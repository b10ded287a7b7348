#pragma once

#include <memory>

#include "Server/Dispatch/LumoContext.h"

namespace Tavrin::Lumo {
class ICellmark;
}  // namespace Tavrin::Lumo

namespace Tavrin::Server {

/// A large value handed to the client as a cellmark handle, filed in its statement's own registry.
class LumoContextCellmark final : public LumoContext {
public:
    /// Takes the cellmark over. Throws ServerException "IllegalArgument" for a null logger or cellmark.
    LumoContextCellmark(Support::ILogger* logger, std::unique_ptr<Lumo::ICellmark> cellmark);
    ~LumoContextCellmark() override;

    Lumo::ICellmark& GetLumoCellmark() const;

private:
    std::unique_ptr<Lumo::ICellmark> cellmark_;
};

}  // namespace Tavrin::Server
