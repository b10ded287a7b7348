/*
 * Charges bytes to the process's count first and then to the connection's, taking the first charge
 * back if the second is refused, and returns both on release.
 */
#include "Support/BoundedBytes.h"

#include <utility>

namespace Tavrin::Support {

bool BoundedByteCount::TryAdd(std::uint64_t bytes, std::uint64_t bound) {
    std::uint64_t held = bytes_.load();
    do {
        // Comparing with the room left avoids an overflow of held + bytes: with a bound of 100 and
        // 90 held, 10 fits and 11 does not. held may exceed a bound lowered meanwhile, and is
        // tested first so that the subtraction cannot wrap. A failed exchange reloads held for the
        // next round.
        if (held > bound || bytes > bound - held) {
            return false;
        }
    } while (!bytes_.compare_exchange_weak(held, held + bytes));
    return true;
}

BoundedBytes::BoundedBytes(ByteBounds& bounds, std::shared_ptr<BoundedByteCount> connection)
    : bounds_(&bounds), connection_(std::move(connection)) {}

BoundedBytes::~BoundedBytes() { Release(); }

BoundedBytes::Over BoundedBytes::TryAdd(std::uint64_t bytes) {
    if (bytes == 0) {
        return Over::kNone;
    }
    BoundedByteCount& server = bounds_->ServerCount();
    if (!server.TryAdd(bytes, bounds_->GetServerLimit())) {
        return Over::kServer;
    }
    if (connection_ && !connection_->TryAdd(bytes, bounds_->GetConnectionLimit())) {
        server.Subtract(bytes);
        return Over::kConnection;
    }
    bytes_ += bytes;
    return Over::kNone;
}

void BoundedBytes::Release() noexcept {
    if (bytes_ == 0) {
        return;
    }
    if (connection_) {
        connection_->Subtract(bytes_);
    }
    bounds_->ServerCount().Subtract(bytes_);
    GivenBackBytes::Add(bytes_);
    bytes_ = 0;
}

std::uint64_t BoundedBytes::LimitOf(Over over) const {
    return over == Over::kServer ? bounds_->GetServerLimit() : bounds_->GetConnectionLimit();
}

}  // namespace Tavrin::Support
