#pragma once

#include <cstdint>
#include <memory>

namespace Tavrin::Lumo {
class IDriver;
}  // namespace Tavrin::Lumo

namespace Tavrin::Brovane {

/// The bridge's entry point, called once by the server's platform set-up on the start-up thread: stores
/// the driver context word (always 0), points the setting reader at the bridge's branch ("Tavrin\Bvn"),
/// sets the service identity ("BvnService") and makes the driver in server mode. Null only when the
/// driver cannot be allocated; the driver's own failures propagate (see BvnDriver).
std::unique_ptr<Lumo::IDriver> BvnDriverFactory(std::uint32_t& context_word);

}  // namespace Tavrin::Brovane
