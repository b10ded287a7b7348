#include "Platform/AllocationWatch.h"

#include <malloc.h>

#include <cerrno>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TAVRIN_ALLOCATION_HOOKS 1
// The sanitizers' allocator interface (sanitizer/allocator_interface.h, which g++ does not install).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                              void (*free_hook)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* block);
int __sanitizer_get_ownership(const volatile void* block);
}
#endif

namespace Tavrin::Platform {
namespace {

// Trivial and constant-initialised: read inside the allocator without a guard or an allocation.
struct ThreadWatch {
    AllocationSink* sink;
    std::int64_t pending;
};
constinit thread_local ThreadWatch t_watch{nullptr, 0};

// Hands what is pending to the sink; what the sink does is not counted.
void Hand(ThreadWatch& watch) noexcept {
    AllocationSink* const sink = watch.sink;
    const std::int64_t bytes = watch.pending;
    watch.pending = 0;
    watch.sink = nullptr;
    sink->Counted(bytes);
    watch.sink = sink;
}

inline void Note(ThreadWatch& watch, std::int64_t bytes) noexcept {
    watch.pending += bytes;
    if (watch.pending >= AllocationWatch::kStep || watch.pending <= -AllocationWatch::kStep) {
        Hand(watch);
    }
}

#if defined(TAVRIN_ALLOCATION_HOOKS)

void AllocatedHook(const volatile void* block, std::size_t) {
    ThreadWatch& watch = t_watch;
    if (watch.sink != nullptr && block != nullptr) {
        Note(watch,
             static_cast<std::int64_t>(__sanitizer_get_allocated_size(const_cast<const void*>(block))));
    }
}

// Called before the block is given back, while its size can still be asked.
void FreedHook(const volatile void* block) {
    ThreadWatch& watch = t_watch;
    const void* plain = const_cast<const void*>(block);
    if (watch.sink != nullptr && plain != nullptr && __sanitizer_get_ownership(plain) != 0) {
        Note(watch, -static_cast<std::int64_t>(__sanitizer_get_allocated_size(plain)));
    }
}

bool InstallHooks() noexcept {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(&AllocatedHook, &FreedHook) != 0;
    return installed;
}

#endif

// Counts what a watch of its own sees.
class TrialSink final : public AllocationSink {
public:
    void Counted(std::int64_t bytes) noexcept override { counted_ += bytes; }
    std::int64_t Get() const { return counted_; }

private:
    std::int64_t counted_ = 0;
};

}  // namespace

AllocationWatch::AllocationWatch(AllocationSink& sink) noexcept
    : previous_sink_(t_watch.sink), previous_pending_(t_watch.pending) {
#if defined(TAVRIN_ALLOCATION_HOOKS)
    InstallHooks();
#endif
    // What the outer watch counted so far goes to it now; it goes on counting once this one ends.
    if (previous_sink_ != nullptr && previous_pending_ != 0) {
        Hand(t_watch);
    }
    t_watch.sink = &sink;
    t_watch.pending = 0;
}

AllocationWatch::~AllocationWatch() {
    if (t_watch.pending != 0) {
        Hand(t_watch);
    }
    t_watch.sink = previous_sink_;
    t_watch.pending = 0;
}

bool AllocationWatch::IsAvailable() noexcept {
    static const bool available = [] {
        TrialSink sink;
        void* block = nullptr;
        {
            const AllocationWatch watch(sink);
            // Through a volatile pointer, so that the compiler keeps the call.
            void* (*volatile allocate)(std::size_t) = &std::malloc;
            block = allocate(2 * static_cast<std::size_t>(kStep));
        }
        std::free(block);
        return sink.Get() >= 2 * kStep;
    }();
    return available;
}

}  // namespace Tavrin::Platform

#if !defined(TAVRIN_ALLOCATION_HOOKS)

// The program's allocator: glibc's, with what glibc holds for each block counted where the calling thread has
// a watch. glibc's own calls and every library's go through these.
extern "C" {
void* __libc_malloc(std::size_t bytes);
void __libc_free(void* block);
void* __libc_calloc(std::size_t count, std::size_t bytes);
void* __libc_realloc(void* block, std::size_t bytes);
void* __libc_memalign(std::size_t alignment, std::size_t bytes);
void* __libc_valloc(std::size_t bytes);
void* __libc_pvalloc(std::size_t bytes);
}

namespace {

using Tavrin::Platform::t_watch;

// What glibc holds for a block: its usable size and the chunk's size word.
inline std::int64_t Held(void* block) noexcept {
    return static_cast<std::int64_t>(malloc_usable_size(block) + sizeof(std::size_t));
}

inline void* Allocated(void* block) noexcept {
    Tavrin::Platform::ThreadWatch& watch = t_watch;
    if (watch.sink != nullptr && block != nullptr) {
        Tavrin::Platform::Note(watch, Held(block));
    }
    return block;
}

}  // namespace

extern "C" {

void* malloc(std::size_t bytes) noexcept { return Allocated(__libc_malloc(bytes)); }

void free(void* block) noexcept {
    Tavrin::Platform::ThreadWatch& watch = t_watch;
    if (watch.sink != nullptr && block != nullptr) {
        Tavrin::Platform::Note(watch, -Held(block));
    }
    __libc_free(block);
}

void* calloc(std::size_t count, std::size_t bytes) noexcept { return Allocated(__libc_calloc(count, bytes)); }

void* realloc(void* block, std::size_t bytes) noexcept {
    Tavrin::Platform::ThreadWatch& watch = t_watch;
    if (watch.sink == nullptr) {
        return __libc_realloc(block, bytes);
    }
    const std::int64_t before = block != nullptr ? Held(block) : 0;
    void* moved = __libc_realloc(block, bytes);
    if (moved != nullptr) {
        Tavrin::Platform::Note(watch, Held(moved) - before);
    } else if (bytes == 0 && block != nullptr) {
        // glibc frees the block for a size of 0.
        Tavrin::Platform::Note(watch, -before);
    }
    return moved;
}

void* memalign(std::size_t alignment, std::size_t bytes) noexcept {
    return Allocated(__libc_memalign(alignment, bytes));
}

void* aligned_alloc(std::size_t alignment, std::size_t bytes) noexcept {
    return Allocated(__libc_memalign(alignment, bytes));
}

int posix_memalign(void** block, std::size_t alignment, std::size_t bytes) noexcept {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0 || alignment == 0) {
        return EINVAL;
    }
    void* aligned = Allocated(__libc_memalign(alignment, bytes));
    if (aligned == nullptr) {
        return ENOMEM;
    }
    *block = aligned;
    return 0;
}

void* valloc(std::size_t bytes) noexcept { return Allocated(__libc_valloc(bytes)); }

void* pvalloc(std::size_t bytes) noexcept { return Allocated(__libc_pvalloc(bytes)); }

}  // extern "C"

#endif
