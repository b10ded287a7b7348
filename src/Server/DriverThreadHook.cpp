/*
 * Ties a pair of driver calls to an object's lifetime: the callback is looked up once, at
 * construction, and kept, so the closing call goes to the same function as the opening one.
 */
#include "Server/DriverThreadHook.h"

#include "Server/Dispatch/LumoContextDriver.h"

namespace Tavrin::Server {

namespace {

Lumo::ThreadCallback ProcessCallback() {
    const LumoContextDriver* driver = LumoContextDriver::GetInstance();
    return driver != nullptr ? driver->GetThreadCallback() : nullptr;
}

}  // namespace

DriverThreadHook::DriverThreadHook() : DriverThreadHook(ProcessCallback()) {}

DriverThreadHook::DriverThreadHook(Lumo::ThreadCallback callback) : callback_(callback) {
    if (callback_ != nullptr) {
        callback_(0, 0);
    }
}

DriverThreadHook::~DriverThreadHook() {
    if (callback_ != nullptr) {
        callback_(1, 0);
    }
}

}  // namespace Tavrin::Server
