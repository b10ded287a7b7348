#include "Server/HeldBytes.h"

#include <utility>

namespace Tavrin::Server {

HeldBytes::HeldBytes(std::shared_ptr<ByteCount> connection, std::shared_ptr<ByteCount> server,
                     std::uint64_t bytes)
    : connection_(std::move(connection)), server_(std::move(server)), bytes_(bytes) {
    connection_->Add(bytes_);
    server_->Add(bytes_);
}

HeldBytes::HeldBytes(HeldBytes&& other) noexcept
    : connection_(std::move(other.connection_)),
      server_(std::move(other.server_)),
      bytes_(std::exchange(other.bytes_, 0)) {}

HeldBytes& HeldBytes::operator=(HeldBytes&& other) noexcept {
    if (this != &other) {
        Release();
        connection_ = std::move(other.connection_);
        server_ = std::move(other.server_);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

HeldBytes::~HeldBytes() { Release(); }

void HeldBytes::Release() noexcept {
    if (bytes_ != 0) {
        connection_->Subtract(bytes_);
        server_->Subtract(bytes_);
        bytes_ = 0;
    }
}

}  // namespace Tavrin::Server
