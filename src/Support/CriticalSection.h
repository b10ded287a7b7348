#pragma once

#include <mutex>

namespace Tavrin::Support {

/// The lock of every shared structure. Recursive: the thread that holds it may enter again.
class CriticalSection {
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter() { mutex_.lock(); }
    /// Enters when no other thread holds it; never waits.
    bool TryEnter() { return mutex_.try_lock(); }
    void Leave() { mutex_.unlock(); }

private:
    std::recursive_mutex mutex_;
};

/// Enters a critical section for the lifetime of the scope.
class CriticalSectionLock {
public:
    explicit CriticalSectionLock(CriticalSection& section) : section_(&section) { section_->Enter(); }
    explicit CriticalSectionLock(CriticalSection* section) : section_(section) { section_->Enter(); }
    /// Takes over a critical section the caller has entered.
    CriticalSectionLock(CriticalSection& section, std::adopt_lock_t) : section_(&section) {}
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;
    ~CriticalSectionLock() { section_->Leave(); }

private:
    CriticalSection* section_;
};

}  // namespace Tavrin::Support
