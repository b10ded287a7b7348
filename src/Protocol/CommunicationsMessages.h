#pragma once

// Message keys of the communications component (6): sockets, the selector, TCP and TLS.
namespace Tavrin::Protocol {}  // namespace Tavrin::Protocol
