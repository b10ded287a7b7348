#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "Server/Dispatch/HandleNumberPool.h"
#include "Support/ErrorException.h"
#include "Support/SupportError.h"

namespace Tavrin::Server {

/// Files contexts of one kind under numbered handles. The contexts are shared: a lookup hands out a
/// reference that keeps the context alive while its holder works with it, even when the handle is
/// removed meanwhile, so a removal only unfiles and the last holder destroys the context.
///
/// Not locked: the HandleRegistry that holds the managers serialises every call (the number pool has
/// its own lock).
template <typename Context>
class UInt32HandleManager {
public:
    using ContextPtr = std::shared_ptr<Context>;

    explicit UInt32HandleManager(std::uint32_t limit = HandleNumberPool::kMaxHandle) : pool_(limit) {}
    UInt32HandleManager(const UInt32HandleManager&) = delete;
    UInt32HandleManager& operator=(const UInt32HandleManager&) = delete;

    /// The context, or null for a handle that is not filed.
    ContextPtr Find(std::uint32_t handle) const {
        const auto it = contexts_.find(handle);
        return it == contexts_.end() ? nullptr : it->second;
    }

    /// Files the context under a new number. Throws SupportException "CannotGenerateHandle" when no
    /// number is free, "HandleInsertionFailed" when the pool gives a number still filed (that number is
    /// not given back, since its holder still owns it).
    std::uint32_t Add(ContextPtr context) {
        const std::uint32_t handle = pool_.Acquire();
        if (!contexts_.emplace(handle, std::move(context)).second) {
            throw Support::SupportException(
                Support::SupportError(Support::SupportErrorId::HandleInsertionFailed));
        }
        return handle;
    }

    /// Unfiles the handle and frees its number; returns the context (null when it was not filed), which
    /// the caller releases where no lock is held.
    ContextPtr Remove(std::uint32_t handle) {
        const auto it = contexts_.find(handle);
        if (it == contexts_.end()) {
            return nullptr;
        }
        ContextPtr context = std::move(it->second);
        contexts_.erase(it);
        pool_.Release(handle);
        return context;
    }

    /// Unfiles every context, in handle order, and frees their numbers.
    std::vector<ContextPtr> RemoveAll() {
        std::vector<ContextPtr> removed;
        removed.reserve(contexts_.size());
        for (auto& [handle, context] : contexts_) {
            pool_.Release(handle);
            removed.push_back(std::move(context));
        }
        contexts_.clear();
        return removed;
    }

    std::size_t GetCount() const { return contexts_.size(); }

    /// Visits each filed (handle, context) in handle order.
    template <typename Visitor>
    void ForEach(Visitor&& visit) const {
        for (const auto& [handle, context] : contexts_) {
            visit(handle, context);
        }
    }

private:
    std::map<std::uint32_t, ContextPtr> contexts_;
    HandleNumberPool pool_;
};

}  // namespace Tavrin::Server
