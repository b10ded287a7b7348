#pragma once

#include <cstdint>
#include <memory>

namespace Tavrin::Lumo {
class IDriver;
}  // namespace Tavrin::Lumo

namespace Tavrin::Brovane {

/// The part of the bridge's entry that needs no data source: points the setting reader at the bridge's
/// branch ("Tavrin\Bvn") and sets the service identity ("BvnService"). The server runs it before it
/// reads its configuration and command line, so that the service can be installed, and the usage
/// shown, where no data source is configured yet. BvnDriverFactory runs it again.
void BvnPrepareHost();

/// The bridge's entry point, called once by the server's platform set-up on the start-up thread: stores
/// the driver context word (always 0), points the setting reader at the bridge's branch ("Tavrin\Bvn"),
/// sets the service identity ("BvnService") and makes the driver in server mode. Null only when the
/// driver cannot be allocated; the driver's own failures propagate (see BvnDriver).
std::unique_ptr<Lumo::IDriver> BvnDriverFactory(std::uint32_t& context_word);

}  // namespace Tavrin::Brovane
