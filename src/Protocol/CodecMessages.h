#pragma once

// Message keys of the protocol messages component (5): buffers, primitives, codec and records.
namespace Tavrin::Protocol {

}  // namespace Tavrin::Protocol
