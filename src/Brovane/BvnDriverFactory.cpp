/*
 * Sets the process-wide identity of the bridge and then builds its driver in server mode, turning
 * only a failed allocation into null.
 */
#include "Brovane/BvnDriverFactory.h"

#include <new>

#include "Brovane/BvnDriver.h"
#include "Brovane/BvnSettings.h"
#include "Platform/ServiceIdentity.h"
#include "Support/TavrinSettingReader.h"

namespace Tavrin::Brovane {

void BvnPrepareHost() {
    Support::TavrinSettingReader::SetBranding(Support::tavrin_wstring(kSettingsBranding));
    Platform::SetServiceInfo(kServiceName, kServiceName, kServiceDescription);
}

std::unique_ptr<Lumo::IDriver> BvnDriverFactory(std::uint32_t& context_word) {
    context_word = 0;
    // Comes before the driver, whose constructor already reads settings through the branding set
    // here.
    BvnPrepareHost();
    try {
        return std::make_unique<BvnDriver>(true);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace Tavrin::Brovane
