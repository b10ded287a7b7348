#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "Protocol/AbstractSocket.h"
#include "Support/CriticalSection.h"

namespace Tavrin::Protocol {

/// The socket of one client connection. The select thread reads while workers write: reads and writes
/// each have their own lock, so a worker whose client does not read, and whose write therefore waits,
/// never holds up the reading of this or any other connection.
class ConnectedSocket final : public AbstractSocket {
public:
    ConnectedSocket(Support::ILogger* logger, std::unique_ptr<ISocketContext> context);

    std::int32_t Peek(std::span<std::byte> buffer) override;
    std::int32_t Read(std::span<std::byte> buffer) override;
    /// Writes of several workers to one connection never interleave.
    std::int32_t Write(std::span<const std::byte> data) override;
    /// The write lock: a whole message goes out under it.
    Support::CriticalSection* GetMessageLock() override { return &write_lock_; }

private:
    Support::CriticalSection read_lock_;
    Support::CriticalSection write_lock_;
};

}  // namespace Tavrin::Protocol
