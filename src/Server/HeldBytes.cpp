#include "Server/HeldBytes.h"

#include <utility>

namespace Tavrin::Server {

HeldBytes::HeldBytes(std::shared_ptr<Support::ResourceTally> client, std::uint64_t bytes,
                     std::shared_ptr<ByteCount> large, std::shared_ptr<ByteCount> before_login,
                     std::shared_ptr<ByteCount> beyond_bound)
    : charge_(std::move(client), Support::Resource::kMessageBytes),
      large_(std::move(large)),
      before_login_(std::move(before_login)),
      beyond_bound_(std::move(beyond_bound)) {
    charge_.Add(bytes);
    if (large_) {
        large_->Add(bytes);
    }
    if (before_login_) {
        before_login_->Add(bytes);
    }
    if (beyond_bound_) {
        beyond_bound_->Add(bytes);
    }
}

HeldBytes::HeldBytes(HeldBytes&& other) noexcept
    : charge_(std::move(other.charge_)),
      large_(std::move(other.large_)),
      before_login_(std::move(other.before_login_)),
      beyond_bound_(std::move(other.beyond_bound_)) {}

HeldBytes& HeldBytes::operator=(HeldBytes&& other) noexcept {
    if (this != &other) {
        Release();
        charge_ = std::move(other.charge_);
        large_ = std::move(other.large_);
        before_login_ = std::move(other.before_login_);
        beyond_bound_ = std::move(other.beyond_bound_);
    }
    return *this;
}

HeldBytes::~HeldBytes() { Release(); }

void HeldBytes::Release() noexcept {
    const std::uint64_t bytes = charge_.Get();
    if (bytes != 0) {
        // The large count first: a reader of the server's count and then this one never sees more large
        // bytes than held ones.
        if (large_) {
            large_->Subtract(bytes);
            // Small messages live in the pool's buffers, which stay: only large ones give the heap back.
            Support::GivenBackBytes::Add(bytes);
        }
        if (before_login_) {
            before_login_->Subtract(bytes);
        }
        if (beyond_bound_) {
            beyond_bound_->Subtract(bytes);
        }
        charge_.Release();
    }
}

}  // namespace Tavrin::Server
