#pragma once

#include <cstdint>

namespace Tavrin::Server {

/// Names one client connection (one workspace session) as the owner of the handles it creates. Every
/// handle lookup names the client that asks, so no client reaches another client's contexts.
using ClientId = std::uint64_t;

/// Owns nothing; no context may be filed for it.
inline constexpr ClientId kNoClient = 0;

/// A client id not handed out before in this process: a workspace takes a new one for each connection it
/// serves, so that a reused workspace never inherits the handles of its previous client.
ClientId NewClientId();

}  // namespace Tavrin::Server
