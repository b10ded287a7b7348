#include "Protocol/AbstractBufferDescriptorManager.h"

#include <utility>

namespace Tavrin::Protocol {

void AbstractBufferDescriptorManager::CreateEmptyBuffer(BufferDescriptorPtr& out) {
    auto* block = new BufferDescriptor(0, nullptr);
    out = BufferDescriptorPtr(block);
    // Made without an owner so that it is destroyed, not pooled; this manager still supplies the
    // blocks a writer needs after it.
    block->SetAllocator(this);
}

void AbstractBufferDescriptorManager::SetInstance(std::unique_ptr<AbstractBufferDescriptorManager> manager) {
    if (manager.get() == Instance().get()) {
        // Installing the installed manager again changes nothing; it must not end up owned twice.
        (void)manager.release();
        return;
    }
    Instance() = std::move(manager);
}

std::unique_ptr<AbstractBufferDescriptorManager>& AbstractBufferDescriptorManager::Instance() {
    static std::unique_ptr<AbstractBufferDescriptorManager> instance;
    return instance;
}

}  // namespace Tavrin::Protocol
