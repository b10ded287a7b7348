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
    }
    g_driver.store(driver, std::memory_order_release);
    Support::DriverServices::Set(driver);
}

}  // namespace Tavrin::Lumo
