#pragma once

namespace Tavrin::Server {

/// A server object behind a handle: the driver, a connection, a statement or a cellmark.
class ILumoContext {
public:
    virtual ~ILumoContext() = default;
};

}  // namespace Tavrin::Server
