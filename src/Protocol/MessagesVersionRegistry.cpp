/*
 * Keeps one context per protocol version in a map keyed by the packed version bytes, behind a
 * process-wide instance. Contexts are registered first and looked up later; a lookup hands out a
 * reference that lasts only while the registry and that entry do.
 */
#include "Protocol/MessagesVersionRegistry.h"

#include <string>

#include "Protocol/CodecMessages.h"
#include "Protocol/MessagesVersionContext.h"
#include "Protocol/ProtocolExceptions.h"

namespace Tavrin::Protocol {

MessagesVersionRegistry::MessagesVersionRegistry(const MessageHeader::VersionBytes& current)
    : current_(current) {}

MessagesVersionRegistry::~MessagesVersionRegistry() = default;

// Null uninstalls the current registry. References obtained from the replaced registry's contexts
// dangle afterwards.
void MessagesVersionRegistry::SetInstance(std::unique_ptr<MessagesVersionRegistry> registry) {
    if (registry.get() == Instance().get()) {
        // Installing the installed registry again changes nothing; it must not end up owned twice.
        (void)registry.release();
        return;
    }
    Instance() = std::move(registry);
}

std::unique_ptr<MessagesVersionRegistry>& MessagesVersionRegistry::Instance() {
    static std::unique_ptr<MessagesVersionRegistry> instance;
    return instance;
}

void MessagesVersionRegistry::RegisterVersionContext(std::unique_ptr<MessagesVersionContext> context) {
    // This reference points into the context object, not the unique_ptr, so it stays valid when
    // ownership moves into the map.
    const MessageHeader::VersionBytes& version = context->GetVersionBytes();
    contexts_[Key(version[0], version[1], version[2])] = std::move(context);
}

const MessagesVersionContext& MessagesVersionRegistry::GetVersionContext(std::uint8_t first,
                                                                         std::uint8_t second,
                                                                         std::uint8_t third) const {
    // The bytes pack into one integer: 3, 1, 2 gives 0x030102, or 196866. Using find keeps an
    // unknown version from adding a null entry.
    const auto found = contexts_.find(Key(first, second, third));
    if (found == contexts_.end()) {
        throw MessagesException(kUnsupportedVersion, VersionParameters({first, second, third}));
    }
    return *found->second;
}

Support::MessageParameters MessagesVersionRegistry::VersionParameters(
    const MessageHeader::VersionBytes& version) {
    Support::MessageParameters params;
    for (const std::uint8_t byte : version) {
        // The byte is promoted to int, so 3 becomes the text "3" and not the character with code
        // 3.
        params.emplace_back(std::to_string(byte));
    }
    return params;
}

}  // namespace Tavrin::Protocol
