#include "Server/HeldBytes.h"

#include <utility>

#include "Support/ResourceBounds.h"

namespace Tavrin::Server {

HeldBytes::HeldBytes(std::shared_ptr<ByteCount> connection, std::shared_ptr<ByteCount> server,
                     std::uint64_t bytes, std::shared_ptr<ByteCount> large,
                     std::shared_ptr<ByteCount> before_login, Support::ResourceCharge charge)
    : connection_(std::move(connection)),
      server_(std::move(server)),
      large_(std::move(large)),
      before_login_(std::move(before_login)),
      charge_(std::move(charge)),
      bytes_(bytes) {
    connection_->Add(bytes_);
    server_->Add(bytes_);
    if (large_) {
        large_->Add(bytes_);
    }
    if (before_login_) {
        before_login_->Add(bytes_);
    }
}

HeldBytes::HeldBytes(HeldBytes&& other) noexcept
    : connection_(std::move(other.connection_)),
      server_(std::move(other.server_)),
      large_(std::move(other.large_)),
      before_login_(std::move(other.before_login_)),
      charge_(std::move(other.charge_)),
      bytes_(std::exchange(other.bytes_, 0)) {}

HeldBytes& HeldBytes::operator=(HeldBytes&& other) noexcept {
    if (this != &other) {
        Release();
        connection_ = std::move(other.connection_);
        server_ = std::move(other.server_);
        large_ = std::move(other.large_);
        before_login_ = std::move(other.before_login_);
        charge_ = std::move(other.charge_);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

HeldBytes::~HeldBytes() { Release(); }

void HeldBytes::Release() noexcept {
    if (bytes_ != 0) {
        // The large count first: a reader of the server's count and then this one never sees more large
        // bytes than held ones.
        if (large_) {
            large_->Subtract(bytes_);
            // Small messages live in the pool's buffers, which stay: only large ones give the heap back.
            Support::GivenBackBytes::Add(bytes_);
        }
        if (before_login_) {
            before_login_->Subtract(bytes_);
        }
        connection_->Subtract(bytes_);
        server_->Subtract(bytes_);
        charge_.Release();
        bytes_ = 0;
    }
}

}  // namespace Tavrin::Server
