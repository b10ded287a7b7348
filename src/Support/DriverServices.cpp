/*
 * Keeps one process-wide driver pointer; its release store and acquire load let a reader see
 * everything written before it was set.
 */
#include "Support/DriverServices.h"

#include <atomic>

namespace Tavrin::Support {

namespace {
std::atomic<IDriverServices*> g_driver{nullptr};
}  // namespace

IDriverServices* DriverServices::Get() { return g_driver.load(std::memory_order_acquire); }

void DriverServices::Set(IDriverServices* driver) { g_driver.store(driver, std::memory_order_release); }

}  // namespace Tavrin::Support
