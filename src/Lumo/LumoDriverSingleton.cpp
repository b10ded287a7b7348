#include "Lumo/LumoDriverSingleton.h"

#include <atomic>

#include "Lumo/IDriver.h"
#include "Support/DriverServices.h"

namespace Tavrin::Lumo {

namespace {
std::atomic<IDriver*> g_driver{nullptr};
}  // namespace

IDriver* LumoDriverSingleton::GetDriver() { return g_driver.load(std::memory_order_acquire); }

void LumoDriverSingleton::SetDriver(IDriver* driver, std::uint32_t context_word) {
    if (driver != nullptr) {
        driver->SetContextWord(context_word);
        // An installed driver must hold these; one that lacks them fails here and is not installed.
        for (const std::int32_t key : {9, 8, 7}) {
            driver->GetProperty(key);
        }
    }
    g_driver.store(driver, std::memory_order_release);
    Support::DriverServices::Set(driver);
}

}  // namespace Tavrin::Lumo
