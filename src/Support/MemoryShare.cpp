#include "Support/MemoryShare.h"

#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>

#include "Support/PooledMemory.h"
#include "Support/ResourceBounds.h"

namespace Tavrin::Support {

// The allocator's way into a share's counts, which no one else changes.
struct MemoryShareAccess {
    static void Hold(MemoryShare& share) noexcept { share.Hold(); }
    static void Release(MemoryShare& share) noexcept { share.Release(); }
    static std::atomic<std::uint64_t>& Bytes(MemoryShare& share) noexcept { return share.bytes_; }
};

namespace {

// Trivial values: reading them inside the allocator allocates nothing.
thread_local MemoryShareScope* t_scope = nullptr;
thread_local bool t_preparing = false;

std::atomic<std::uint64_t> g_unshared_bytes{0};

// Past this, a block's cost would not fit the arithmetic below; SQLite asks for less than 2^31.
constexpr std::size_t kMaxBlockBytes = std::size_t{1} << 48;

struct alignas(16) BlockHeader {
    std::uint64_t bytes;
    // Null: charged to the server's tally alone.
    MemoryShare* share;
};
static_assert(sizeof(BlockHeader) == CountedMemory::kHeaderBytes);

BlockHeader* HeaderOf(const void* block) {
    return reinterpret_cast<BlockHeader*>(const_cast<char*>(static_cast<const char*>(block)) -
                                          sizeof(BlockHeader));
}

// A block of bytes and its header, from the pool or the sanitizer's malloc (CountedMemory::kFromSanitizer);
// null when the system has no memory.
BlockHeader* Take(std::size_t bytes) noexcept {
    if constexpr (CountedMemory::kFromSanitizer) {
        return static_cast<BlockHeader*>(std::malloc(bytes + sizeof(BlockHeader)));
    } else {
        return static_cast<BlockHeader*>(PooledMemory::Take(bytes + sizeof(BlockHeader)));
    }
}

void Give(BlockHeader* header, std::size_t bytes) noexcept {
    if constexpr (CountedMemory::kFromSanitizer) {
        std::free(header);
    } else {
        PooledMemory::Give(header, bytes + sizeof(BlockHeader));
    }
}

// The block of old_bytes that the header begins in a block of bytes, or null (the old one unchanged).
BlockHeader* Resize(BlockHeader* old_header, std::size_t old_bytes, std::size_t bytes) noexcept {
    if constexpr (CountedMemory::kFromSanitizer) {
        return static_cast<BlockHeader*>(std::realloc(old_header, bytes + sizeof(BlockHeader)));
    } else {
        return static_cast<BlockHeader*>(
            PooledMemory::Resize(old_header, old_bytes + sizeof(BlockHeader), bytes + sizeof(BlockHeader)));
    }
}

// What a block of bytes costs: what the pool holds for it and its header (CostOf).
bool CostOfBlock(std::size_t bytes, std::uint64_t& cost) {
    if (bytes == 0 || bytes > kMaxBlockBytes) {
        return false;
    }
    cost = CountedMemory::CostOf(bytes);
    return true;
}

// Charges cost for the calling thread: to its scope's share within the bounds, or, serving no client, to the
// server's tally over any bound. The share charged, null for the server's; false when refused.
bool Charge(std::uint64_t cost, MemoryShare*& charged) {
    MemoryShareScope* scope = t_scope;
    MemoryShare* share = scope != nullptr ? scope->GetShare() : nullptr;
    if (share == nullptr) {
        ResourceBounds::Process().GetServerTally()->Charge(Resource::kSqliteBytes, cost);
        g_unshared_bytes.fetch_add(cost, std::memory_order_relaxed);
        charged = nullptr;
        return true;
    }
    if (scope->IsRefused()) {
        return false;
    }
    if (t_preparing) {
        const std::uint64_t ceiling = share->GetTally().GetBounds().GetSqlitePrepareBytes();
        if (cost > ceiling || share->GetBytes() > ceiling - cost) {
            share->NoteBoundRefusal({BoundLevel::kClient, true});
            return false;
        }
    }
    if (const std::optional<BoundLevel> level = share->GetTally().TryCharge(Resource::kSqliteBytes, cost)) {
        share->NoteBoundRefusal({*level, false});
        return false;
    }
    MemoryShareAccess::Bytes(*share).fetch_add(cost, std::memory_order_relaxed);
    MemoryShareAccess::Hold(*share);
    charged = share;
    return true;
}

// Gives back bytes of a block that stays allocated (its share keeps the block's hold).
void GiveBackBytes(MemoryShare* share, std::uint64_t cost) noexcept {
    if (share == nullptr) {
        g_unshared_bytes.fetch_sub(cost, std::memory_order_relaxed);
        ResourceBounds::Process().GetServerTally()->GiveBack(Resource::kSqliteBytes, cost);
        return;
    }
    MemoryShareAccess::Bytes(*share).fetch_sub(cost, std::memory_order_relaxed);
    share->GetTally().GiveBack(Resource::kSqliteBytes, cost);
}

// Gives back a block's whole cost and its hold on the share.
void GiveBack(MemoryShare* share, std::uint64_t cost) noexcept {
    GiveBackBytes(share, cost);
    if (share != nullptr) {
        MemoryShareAccess::Release(*share);
    }
}

}  // namespace

BoundRefusal RefusalOf(SqliteBound bound, const ResourceBounds& bounds) {
    if (!bound.preparing) {
        return bounds.Refusal(Resource::kSqliteBytes, bound.level);
    }
    return {Resource::kSqliteBytes, BoundLevel::kClient, bounds.GetSqlitePrepareBytes(),
            "MaxSqlitePrepareBytesPerClient", nullptr};
}

void MemoryShare::Release() noexcept {
    if (holds_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete this;
    }
}

MemoryShareHolder::MemoryShareHolder(std::shared_ptr<ResourceTally> tally)
    : share_(tally != nullptr ? new MemoryShare(std::move(tally)) : nullptr) {}

MemoryShareHolder MemoryShareHolder::Of(MemoryShare* share) noexcept {
    MemoryShareHolder holder;
    if (share != nullptr) {
        share->Hold();
        holder.share_ = share;
    }
    return holder;
}

MemoryShareHolder::MemoryShareHolder(const MemoryShareHolder& other) noexcept : share_(other.share_) {
    if (share_ != nullptr) {
        share_->Hold();
    }
}

MemoryShareHolder& MemoryShareHolder::operator=(const MemoryShareHolder& other) noexcept {
    MemoryShareHolder copy(other);
    std::swap(share_, copy.share_);
    return *this;
}

MemoryShareHolder::MemoryShareHolder(MemoryShareHolder&& other) noexcept
    : share_(std::exchange(other.share_, nullptr)) {}

MemoryShareHolder& MemoryShareHolder::operator=(MemoryShareHolder&& other) noexcept {
    MemoryShareHolder moved(std::move(other));
    std::swap(share_, moved.share_);
    return *this;
}

MemoryShareHolder::~MemoryShareHolder() {
    if (share_ != nullptr) {
        share_->Release();
    }
}

MemoryShareScope::MemoryShareScope(MemoryShare* share) noexcept : share_(share), previous_(t_scope) {
    t_scope = this;
}

MemoryShareScope::~MemoryShareScope() { t_scope = previous_; }

MemoryShareScope* MemoryShareScope::Current() noexcept { return t_scope; }

MemoryPrepareScope::MemoryPrepareScope() noexcept : previous_(t_preparing) { t_preparing = true; }

MemoryPrepareScope::~MemoryPrepareScope() { t_preparing = previous_; }

namespace CountedMemory {

std::uint64_t CostOf(std::size_t bytes) noexcept {
    return PooledMemory::HeldFor(bytes + sizeof(BlockHeader));
}

void* Allocate(std::size_t bytes) noexcept {
    std::uint64_t cost = 0;
    MemoryShare* share = nullptr;
    if (!CostOfBlock(bytes, cost) || !Charge(cost, share)) {
        return nullptr;
    }
    BlockHeader* header = Take(bytes);
    if (header == nullptr) {
        GiveBack(share, cost);
        return nullptr;
    }
    header->bytes = bytes;
    header->share = share;
    return header + 1;
}

void Free(void* block) noexcept {
    if (block == nullptr) {
        return;
    }
    BlockHeader* header = HeaderOf(block);
    MemoryShare* share = header->share;
    const std::size_t bytes = header->bytes;
    Give(header, bytes);
    const std::uint64_t cost = CostOf(bytes);
    GiveBack(share, cost);
}

void* Reallocate(void* block, std::size_t bytes) noexcept {
    if (block == nullptr) {
        return Allocate(bytes);
    }
    if (bytes == 0) {
        Free(block);
        return nullptr;
    }
    std::uint64_t cost = 0;
    if (!CostOfBlock(bytes, cost)) {
        return nullptr;
    }
    BlockHeader* old_header = HeaderOf(block);
    MemoryShare* const old_share = old_header->share;
    const std::size_t old_bytes = old_header->bytes;
    const std::uint64_t old_cost = CostOf(old_bytes);
    MemoryShareScope* scope = t_scope;
    MemoryShare* const current = scope != nullptr ? scope->GetShare() : nullptr;
    if (old_share != current) {
        // Charged elsewhere: the new block is charged whole to the thread's share, the old one given back to
        // its own once moved.
        MemoryShare* share = nullptr;
        if (!Charge(cost, share)) {
            return nullptr;
        }
        auto* header = Resize(old_header, old_bytes, bytes);
        if (header == nullptr) {
            GiveBack(share, cost);
            return nullptr;
        }
        header->bytes = bytes;
        header->share = share;
        GiveBack(old_share, old_cost);
        return header + 1;
    }
    // The same share: only the growth is charged, and a shrink is given back once done.
    if (cost > old_cost) {
        MemoryShare* share = nullptr;
        if (!Charge(cost - old_cost, share)) {
            return nullptr;
        }
        // The block holds one hold on the share, not one for each charge.
        if (share != nullptr) {
            MemoryShareAccess::Release(*share);
        }
    }
    auto* header = Resize(old_header, old_bytes, bytes);
    if (header == nullptr) {
        if (cost > old_cost) {
            GiveBackBytes(current, cost - old_cost);
        }
        return nullptr;
    }
    header->bytes = bytes;
    if (cost < old_cost) {
        GiveBackBytes(current, old_cost - cost);
    }
    return header + 1;
}

std::size_t SizeOf(const void* block) noexcept {
    return block != nullptr ? static_cast<std::size_t>(HeaderOf(block)->bytes) : 0;
}

std::uint64_t UnsharedBytes() noexcept { return g_unshared_bytes.load(std::memory_order_relaxed); }

}  // namespace CountedMemory

}  // namespace Tavrin::Support
