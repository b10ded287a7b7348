/*
 * Owns one cellmark for as long as this context lives and lends it out by reference; the
 * constructor refuses null, so the getter needs no check.
 */
#include "Server/Dispatch/LumoContextCellmark.h"

#include <utility>

#include "Lumo/ICellmark.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"

namespace Tavrin::Server {

LumoContextCellmark::LumoContextCellmark(Support::ILogger* logger, std::unique_ptr<Lumo::ICellmark> cellmark)
    : LumoContext(logger), cellmark_(std::move(cellmark)) {
    if (cellmark_ == nullptr) {
        throw ServerException(kIllegalArgument);
    }
    LogEntry("LumoContextCellmark", "LumoContextCellmark");
}

// Defined here because the header only forward-declares ICellmark, and deleting it needs the
// complete type.
LumoContextCellmark::~LumoContextCellmark() = default;

Lumo::ICellmark& LumoContextCellmark::GetLumoCellmark() const {
    LogEntry("LumoContextCellmark", "GetLumoCellmark");
    return *cellmark_;
}

}  // namespace Tavrin::Server
