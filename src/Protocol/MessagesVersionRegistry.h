#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "Protocol/MessageHeader.h"
#include "Support/ErrorException.h"

namespace Tavrin::Protocol {

class MessagesVersionContext;

/// The protocol versions the process serves, by their three version bytes. Filled at start-up before
/// any message is read; read by the select thread and every worker without locks.
class MessagesVersionRegistry {
public:
    /// current is the version the server speaks itself.
    explicit MessagesVersionRegistry(const MessageHeader::VersionBytes& current);
    ~MessagesVersionRegistry();
    MessagesVersionRegistry(const MessagesVersionRegistry&) = delete;
    MessagesVersionRegistry& operator=(const MessagesVersionRegistry&) = delete;

    /// The process-wide registry, or null before one is installed.
    static const MessagesVersionRegistry* GetInstance() { return Instance().get(); }
    /// Installs the process-wide registry, destroying an earlier one.
    static void SetInstance(std::unique_ptr<MessagesVersionRegistry> registry);

    const MessageHeader::VersionBytes& GetCurrentVersion() const { return current_; }
    /// Files the context under its version bytes; one filed earlier under the same bytes is destroyed.
    void RegisterVersionContext(std::unique_ptr<MessagesVersionContext> context);
    /// Throws MessagesException "UnsupportedVersion" (the three bytes as parameters) for a triple that
    /// is not registered.
    const MessagesVersionContext& GetVersionContext(std::uint8_t first, std::uint8_t second,
                                                    std::uint8_t third) const;

    /// The parameters of "UnsupportedVersion": the three bytes as decimal text.
    static Support::MessageParameters VersionParameters(const MessageHeader::VersionBytes& version);

private:
    static std::unique_ptr<MessagesVersionRegistry>& Instance();
    static std::uint32_t Key(std::uint8_t first, std::uint8_t second, std::uint8_t third) {
        return std::uint32_t{first} << 16 | std::uint32_t{second} << 8 | third;
    }

    MessageHeader::VersionBytes current_;
    std::map<std::uint32_t, std::unique_ptr<MessagesVersionContext>> contexts_;
};

}  // namespace Tavrin::Protocol
