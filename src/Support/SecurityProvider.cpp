/*
 * Publishes one process-wide provider that turns its security library into credential factories.
 * SetInstance swaps the owning pointer and the published raw pointer together under the lock,
 * while GetInstance reads the raw pointer alone. The pointer that GetInstance returns carries no
 * ownership, so it is valid only until the next SetInstance call.
 */
#include "Support/SecurityProvider.h"

#include <atomic>
#include <utility>

#include "Support/CriticalSection.h"
#include "Support/DiagState.h"
#include "Support/ErrorException.h"
#include "Support/ICredentialFactory.h"
#include "Support/ISecurityLibrary.h"
#include "Support/SupportError.h"

namespace Tavrin::Support {

namespace {

// The owner changes only under the lock; readers take the published pointer without it.
CriticalSection g_instance_lock;
std::unique_ptr<SecurityProvider> g_instance_owner;
std::atomic<SecurityProvider*> g_instance{nullptr};

}  // namespace

SecurityProvider::SecurityProvider(std::unique_ptr<ISecurityLibrary> library) : library_(std::move(library)) {
    if (!library_) {
        throw InvalidArgumentException(kDiagGeneralError, kComponentSupport,
                                       SupportError(SupportErrorId::InvalidArgument),
                                       {tavrin_wstring("SecurityProvider"), tavrin_wstring("library")});
    }
}

// Defined here, where ISecurityLibrary is a complete type; the header only forward-declares it,
// and unique_ptr needs the full type to delete it.
SecurityProvider::~SecurityProvider() = default;

std::unique_ptr<ICredentialFactory> SecurityProvider::CreateCredentialFactory(ILogger& logger) const {
    return library_->CreateCredentialFactory(logger);
}

SecurityProvider* SecurityProvider::GetInstance() { return g_instance.load(std::memory_order_acquire); }

void SecurityProvider::SetInstance(std::unique_ptr<SecurityProvider> provider) {
    // Declared outside the locked block so that the old provider is destroyed after the lock is
    // released.
    std::unique_ptr<SecurityProvider> previous;
    {
        CriticalSectionLock lock(g_instance_lock);
        g_instance.store(provider.get(), std::memory_order_release);
        previous = std::exchange(g_instance_owner, std::move(provider));
    }
}

}  // namespace Tavrin::Support
