#include "Support/ResourceBounds.h"

#include <algorithm>
#include <utility>

namespace Tavrin::Support {
namespace {

std::size_t Index(Resource resource) { return static_cast<std::size_t>(resource); }

std::size_t Index(BoundLevel level) { return static_cast<std::size_t>(level); }

// Adds amount unless the count would go over bound.
bool TryAdd(std::atomic<std::uint64_t>& count, std::uint64_t amount, std::uint64_t bound) {
    std::uint64_t held = count.load();
    do {
        if (held > bound || amount > bound - held) {
            return false;
        }
    } while (!count.compare_exchange_weak(held, held + amount));
    return true;
}

}  // namespace

ResourceBounds::ResourceBounds()
    : server_(std::make_shared<ResourceTally>(*this, BoundLevel::kServer, nullptr)) {
    ResetLimits();
}

ResourceBounds& ResourceBounds::Process() {
    // Never destroyed: tallies held by objects that outlive the process's statics still reach it.
    static ResourceBounds* const bounds = new ResourceBounds();
    return *bounds;
}

void ResourceBounds::SetLimits(Resource resource, const ResourceLimits& limits) {
    auto& bounds = limits_[Index(resource)];
    for (const BoundLevel level : {BoundLevel::kConnection, BoundLevel::kClient, BoundLevel::kServer}) {
        bounds[Index(level)] = limits.At(level);
    }
}

ResourceLimits ResourceBounds::GetLimits(Resource resource) const {
    const auto& bounds = limits_[Index(resource)];
    return {bounds[Index(BoundLevel::kConnection)].load(), bounds[Index(BoundLevel::kClient)].load(),
            bounds[Index(BoundLevel::kServer)].load()};
}

void ResourceBounds::ResetLimits() {
    for (const ResourceDescription& description : kResourceDescriptions) {
        SetLimits(description.resource, description.defaults);
    }
    results_per_execution_ = kNoBound;
    sqlite_prepare_bytes_ = kDefaultSqlitePrepareBytes;
}

std::uint64_t ResourceBounds::GetLimit(Resource resource, BoundLevel level) const {
    return limits_[Index(resource)][Index(level)].load();
}

std::uint64_t ResourceBounds::GetClientSum(Resource resource) const {
    const ResourceLimits limits = GetLimits(resource);
    const std::uint64_t connections = GetLimit(Resource::kDataSourceConnections, BoundLevel::kClient);
    std::uint64_t through_connections = kNoBound;
    if (limits.connection != kNoBound && connections != kNoBound) {
        through_connections = connections != 0 && limits.connection > kNoBound / connections
                                  ? kNoBound
                                  : limits.connection * connections;
    }
    return std::min(limits.client, through_connections);
}

BoundRefusal ResourceBounds::Refusal(Resource resource, BoundLevel level) const {
    const ResourceDescription& description = Describe(resource);
    return {resource, level, GetLimit(resource, level), description.SettingAt(level),
            description.RefusalAt(level)};
}

std::uint64_t ResourceBounds::GetServerCount(Resource resource) const { return server_->Get(resource); }

std::shared_ptr<ResourceTally> ResourceBounds::NewClient() {
    return std::make_shared<ResourceTally>(*this, BoundLevel::kClient, server_);
}

ResourceTally::ResourceTally(ResourceBounds& bounds, BoundLevel level, std::shared_ptr<ResourceTally> above)
    : bounds_(bounds), level_(level), above_(std::move(above)) {}

std::shared_ptr<ResourceTally> ResourceTally::NewConnection() {
    return std::make_shared<ResourceTally>(bounds_, BoundLevel::kConnection, shared_from_this());
}

std::optional<BoundLevel> ResourceTally::TryCharge(Resource resource, std::uint64_t amount) {
    if (amount == 0) {
        return std::nullopt;
    }
    // From this tally up, so that a refusal names the narrowest bound that is full: the one the client
    // can make room under itself.
    if (!TryAdd(counts_[Index(resource)], amount, bounds_.GetLimit(resource, level_))) {
        return level_;
    }
    if (above_ != nullptr) {
        if (const std::optional<BoundLevel> refused = above_->TryCharge(resource, amount)) {
            counts_[Index(resource)] -= amount;
            return refused;
        }
    }
    return std::nullopt;
}

std::optional<BoundRefusal> ResourceTally::Refuses(Resource resource, std::uint64_t amount,
                                                   std::uint64_t margin) const {
    if (const std::optional<BoundLevel> level = RefusingLevel(resource, amount, margin)) {
        return bounds_.Refusal(resource, *level);
    }
    return std::nullopt;
}

std::optional<BoundLevel> ResourceTally::RefusingLevel(Resource resource, std::uint64_t amount,
                                                       std::uint64_t margin) const {
    const std::uint64_t held = Get(resource);
    const std::uint64_t limit = bounds_.GetLimit(resource, level_);
    const std::uint64_t bound = limit > kNoBound - margin ? kNoBound : limit + margin;
    if (held > bound || amount > bound - held) {
        return level_;
    }
    return above_ != nullptr ? above_->RefusingLevel(resource, amount, margin) : std::nullopt;
}

void ResourceTally::Charge(Resource resource, std::uint64_t amount) noexcept {
    for (ResourceTally* tally = this; tally != nullptr; tally = tally->above_.get()) {
        tally->counts_[Index(resource)] += amount;
    }
}

void ResourceTally::GiveBack(Resource resource, std::uint64_t amount) noexcept {
    for (ResourceTally* tally = this; tally != nullptr; tally = tally->above_.get()) {
        tally->counts_[Index(resource)] -= amount;
    }
}

ResourceCharge::ResourceCharge(std::shared_ptr<ResourceTally> tally, Resource resource)
    : tally_(tally != nullptr ? std::move(tally) : ResourceBounds::Process().GetServerTally()),
      resource_(resource) {}

ResourceCharge::ResourceCharge(ResourceCharge&& other) noexcept
    : tally_(std::move(other.tally_)), resource_(other.resource_), amount_(std::exchange(other.amount_, 0)) {}

ResourceCharge& ResourceCharge::operator=(ResourceCharge&& other) noexcept {
    if (this != &other) {
        Release();
        tally_ = std::move(other.tally_);
        resource_ = other.resource_;
        amount_ = std::exchange(other.amount_, 0);
    }
    return *this;
}

ResourceCharge::~ResourceCharge() { Release(); }

std::optional<BoundRefusal> ResourceCharge::TryAdd(std::uint64_t amount) {
    const std::optional<BoundLevel> refused = tally_->TryCharge(resource_, amount);
    if (refused) {
        return tally_->GetBounds().Refusal(resource_, *refused);
    }
    amount_ += amount;
    return std::nullopt;
}

void ResourceCharge::Add(std::uint64_t amount) noexcept {
    tally_->Charge(resource_, amount);
    amount_ += amount;
}

void ResourceCharge::Release() noexcept {
    if (amount_ != 0) {
        tally_->GiveBack(resource_, amount_);
        // Received messages are told by the message reader, which knows which came from the heap.
        if (resource_ == Resource::kParameterBytes || resource_ == Resource::kStoredResultBytes) {
            GivenBackBytes::Add(amount_);
        }
        amount_ = 0;
    }
}

void ResourceCharge::Absorb(ResourceCharge&& other) noexcept {
    if (&other == this) {
        return;
    }
    if (other.tally_ == tally_ && other.resource_ == resource_) {
        amount_ += std::exchange(other.amount_, 0);
        return;
    }
    Add(other.amount_);
    other.Release();
}

}  // namespace Tavrin::Support
