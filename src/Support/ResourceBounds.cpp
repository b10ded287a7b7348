#include "Support/ResourceBounds.h"

#include <algorithm>
#include <utility>

namespace Tavrin::Support {
namespace {

std::size_t Index(Resource resource) { return static_cast<std::size_t>(resource); }

// Where a share's bound is kept among a resource's three.
std::size_t Level(Share share) { return share == Share::kConnection ? 0 : share == Share::kClient ? 1 : 2; }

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

ResourceBounds::ResourceBounds() : server_(std::make_shared<ResourceShare>(*this, Share::kServer, nullptr)) {
    ResetLimits();
}

ResourceBounds& ResourceBounds::Process() {
    // Never destroyed: shares held by objects that outlive the process's statics still reach it.
    static ResourceBounds* const bounds = new ResourceBounds();
    return *bounds;
}

void ResourceBounds::SetLimits(Resource resource, const ResourceLimits& limits) {
    auto& bounds = limits_[Index(resource)];
    bounds[0] = limits.connection;
    bounds[1] = limits.client;
    bounds[2] = limits.server;
}

ResourceLimits ResourceBounds::GetLimits(Resource resource) const {
    const auto& bounds = limits_[Index(resource)];
    return {bounds[0].load(), bounds[1].load(), bounds[2].load()};
}

void ResourceBounds::ResetLimits() {
    for (const ResourceDescription& description : kResourceDescriptions) {
        SetLimits(description.resource, description.defaults);
    }
}

std::uint64_t ResourceBounds::GetLimit(Resource resource, Share share) const {
    return share == Share::kNone ? kNoBound : limits_[Index(resource)][Level(share)].load();
}

std::uint64_t ResourceBounds::GetClientSum(Resource resource) const {
    const ResourceLimits limits = GetLimits(resource);
    const std::uint64_t connections = GetLimit(Resource::kDataSourceConnections, Share::kClient);
    std::uint64_t through_connections = kNoBound;
    if (limits.connection != kNoBound && connections != kNoBound) {
        through_connections = connections != 0 && limits.connection > kNoBound / connections
                                  ? kNoBound
                                  : limits.connection * connections;
    }
    return std::min(limits.client, through_connections);
}

std::uint64_t ResourceBounds::GetServerCount(Resource resource) const { return server_->Get(resource); }

std::shared_ptr<ResourceShare> ResourceBounds::NewClient() {
    return std::make_shared<ResourceShare>(*this, Share::kClient, server_);
}

ResourceShare::ResourceShare(ResourceBounds& bounds, Share share, std::shared_ptr<ResourceShare> above)
    : bounds_(bounds), share_(share), above_(std::move(above)) {}

std::shared_ptr<ResourceShare> ResourceShare::NewConnection() {
    return std::make_shared<ResourceShare>(bounds_, Share::kConnection, shared_from_this());
}

Share ResourceShare::TryCharge(Resource resource, std::uint64_t amount) {
    if (amount == 0) {
        return Share::kNone;
    }
    // From this share up, so that a refusal names the narrowest bound that is full: the one the client
    // can make room under itself.
    if (!TryAdd(counts_[Index(resource)], amount, bounds_.GetLimit(resource, share_))) {
        return share_;
    }
    if (above_ != nullptr) {
        if (const Share refused = above_->TryCharge(resource, amount); refused != Share::kNone) {
            counts_[Index(resource)] -= amount;
            return refused;
        }
    }
    return Share::kNone;
}

Share ResourceShare::Refuses(Resource resource, std::uint64_t amount) const {
    const std::uint64_t held = Get(resource);
    const std::uint64_t bound = bounds_.GetLimit(resource, share_);
    if (held > bound || amount > bound - held) {
        return share_;
    }
    return above_ != nullptr ? above_->Refuses(resource, amount) : Share::kNone;
}

void ResourceShare::Charge(Resource resource, std::uint64_t amount) noexcept {
    for (ResourceShare* share = this; share != nullptr; share = share->above_.get()) {
        share->counts_[Index(resource)] += amount;
    }
}

void ResourceShare::GiveBack(Resource resource, std::uint64_t amount) noexcept {
    for (ResourceShare* share = this; share != nullptr; share = share->above_.get()) {
        share->counts_[Index(resource)] -= amount;
    }
}

ResourceCharge::ResourceCharge(std::shared_ptr<ResourceShare> share, Resource resource)
    : share_(share != nullptr ? std::move(share) : ResourceBounds::Process().GetServerShare()),
      resource_(resource) {}

ResourceCharge::ResourceCharge(ResourceCharge&& other) noexcept
    : share_(std::move(other.share_)), resource_(other.resource_), amount_(std::exchange(other.amount_, 0)) {}

ResourceCharge& ResourceCharge::operator=(ResourceCharge&& other) noexcept {
    if (this != &other) {
        Release();
        share_ = std::move(other.share_);
        resource_ = other.resource_;
        amount_ = std::exchange(other.amount_, 0);
    }
    return *this;
}

ResourceCharge::~ResourceCharge() { Release(); }

Share ResourceCharge::TryAdd(std::uint64_t amount) {
    const Share refused = share_->TryCharge(resource_, amount);
    if (refused == Share::kNone) {
        amount_ += amount;
    }
    return refused;
}

void ResourceCharge::Add(std::uint64_t amount) noexcept {
    share_->Charge(resource_, amount);
    amount_ += amount;
}

void ResourceCharge::Release() noexcept {
    if (amount_ != 0) {
        share_->GiveBack(resource_, amount_);
        // Received messages are told by the message reader, which knows which came from the heap.
        if (resource_ == Resource::kParameterBytes || resource_ == Resource::kStoredResultBytes) {
            GivenBackBytes::Add(amount_);
        }
        amount_ = 0;
    }
}

std::uint64_t ResourceCharge::LimitOf(Share share) const {
    return share_->GetBounds().GetLimit(resource_, share);
}

const char* ResourceCharge::SettingOf(Share share) const {
    const ResourceDescription& description = Describe(resource_);
    switch (share) {
        case Share::kConnection:
            return description.connection_setting;
        case Share::kClient:
            return description.client_setting;
        case Share::kServer:
            return description.server_setting;
        default:
            return nullptr;
    }
}

}  // namespace Tavrin::Support
