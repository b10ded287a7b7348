#include "Platform/AllocationWatch.h"

#include <link.h>
#include <malloc.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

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
    // The owner's tag, 0 for a watch without one.
    std::uint64_t tag;
    // A block of the refusable code counted twice, to be told apart at the next call (SettleCandidate).
    void* candidate;
};
constinit thread_local ThreadWatch t_watch{nullptr, 0, 0, nullptr};

// A plain build's count of a notification once (AllocationWatch::CountTwiceFrom); nothing elsewhere.
void SettleCandidate() noexcept;

// Hands what is pending to the sink; what the sink does is not counted.
void Hand(ThreadWatch& watch) noexcept {
    AllocationSink* const sink = watch.sink;
    const std::int64_t bytes = watch.pending;
    const std::uint64_t tag = watch.tag;
    watch.pending = 0;
    watch.sink = nullptr;
    watch.tag = 0;
    sink->Counted(bytes);
    watch.sink = sink;
    watch.tag = tag;
}

inline void Note(ThreadWatch& watch, std::int64_t bytes) noexcept {
    watch.pending += bytes;
    if (watch.pending >= AllocationWatch::kStep || watch.pending <= -AllocationWatch::kStep) {
        Hand(watch);
    }
}

// The owners' slots. A tag is the slot's number plus one, shifted up 32 bits, and the slot's generation
// when the owner took it; a slot's generation moves on when its owner retires, so that the tags of its
// blocks name no owner.
struct OwnerSlot {
    std::atomic<std::uint32_t> generation;
    // Calls of OwnedChanged under way.
    std::atomic<std::uint32_t> pins;
    std::atomic<AllocationOwner*> owner;
    // What the owner's blocks that count twice counted beyond their size and no block took since: a
    // block that does not count twice takes its size from it first (the copy those were counted for), and
    // one that does gives back from it at its free what is left of its part.
    std::atomic<std::int64_t> prepaid;
};
constinit OwnerSlot g_slots[AllocationOwner::kSlots]{};
constinit std::mutex g_slots_lock;
// CountTwiceFrom's range.
constinit std::atomic<std::uintptr_t> g_twice_begin{0};
constinit std::atomic<std::uintptr_t> g_twice_end{0};
constinit std::uint32_t g_next_slot = 0;

// The slot of a tag whose owner is still there; null otherwise.
OwnerSlot* SlotOf(std::uint64_t tag) noexcept {
    const std::uint32_t slot_number = static_cast<std::uint32_t>(tag >> 32) - 1;
    if (slot_number >= AllocationOwner::kSlots) {
        return nullptr;
    }
    OwnerSlot& slot = g_slots[slot_number];
    return slot.generation.load(std::memory_order_relaxed) == static_cast<std::uint32_t>(tag) ? &slot
                                                                                              : nullptr;
}

// Takes up to bytes from the tag's prepaid count; what it took.
[[maybe_unused]] std::int64_t TakePrepaid(std::uint64_t tag, std::int64_t bytes) noexcept {
    OwnerSlot* slot = SlotOf(tag);
    if (slot == nullptr || bytes <= 0) {
        return 0;
    }
    std::int64_t prepaid = slot->prepaid.load(std::memory_order_relaxed);
    std::int64_t taken = 0;
    do {
        taken = std::min(prepaid, bytes);
        if (taken <= 0) {
            return 0;
        }
    } while (!slot->prepaid.compare_exchange_weak(prepaid, prepaid - taken, std::memory_order_relaxed));
    return taken;
}

[[maybe_unused]] void AddPrepaid(std::uint64_t tag, std::int64_t bytes) noexcept {
    if (OwnerSlot* slot = SlotOf(tag)) {
        slot->prepaid.fetch_add(bytes, std::memory_order_relaxed);
    }
}

// A change of a block of the tag's owner. On the thread of a watch of the same owner it counts on the watch;
// elsewhere it goes to the owner, when it is still there. Not counted on any other watch.
void OwnerChange(std::uint64_t tag, std::int64_t bytes) noexcept {
    ThreadWatch& watch = t_watch;
    if (watch.sink != nullptr && watch.tag == tag) {
        Note(watch, bytes);
        return;
    }
    const std::uint32_t slot_number = static_cast<std::uint32_t>(tag >> 32) - 1;
    if (slot_number >= AllocationOwner::kSlots) {
        return;
    }
    OwnerSlot& slot = g_slots[slot_number];
    slot.pins.fetch_add(1);
    if (slot.generation.load() == static_cast<std::uint32_t>(tag)) {
        if (AllocationOwner* owner = slot.owner.load()) {
            // What the owner does is not counted.
            AllocationSink* const sink = watch.sink;
            watch.sink = nullptr;
            owner->OwnedChanged(bytes);
            watch.sink = sink;
        }
    }
    slot.pins.fetch_sub(1);
}

// Whether bytes more would take the tag's owner past its bound (AllocationOwner::WouldPass); false when
// it has gone.
bool OwnerWouldPass(std::uint64_t tag, std::int64_t bytes, bool large) noexcept {
    const std::uint32_t slot_number = static_cast<std::uint32_t>(tag >> 32) - 1;
    if (slot_number >= AllocationOwner::kSlots) {
        return false;
    }
    OwnerSlot& slot = g_slots[slot_number];
    bool passes = false;
    slot.pins.fetch_add(1);
    if (slot.generation.load() == static_cast<std::uint32_t>(tag)) {
        if (const AllocationOwner* owner = slot.owner.load()) {
            // What the owner does is not counted.
            ThreadWatch& watch = t_watch;
            AllocationSink* const sink = watch.sink;
            watch.sink = nullptr;
            passes = owner->WouldPass(bytes, large);
            watch.sink = sink;
        }
    }
    slot.pins.fetch_sub(1);
    return passes;
}

// FailRefusable's failure to come (0: none) and the asks counted since it was armed.
constinit std::atomic<std::uint64_t> g_fail_nth{0};
constinit std::atomic<std::uint64_t> g_asked{0};

// Whether a block or growth of bytes that the refusable code asks for under the thread's watch, of the
// tag's owner, fails: past the owner's bound, or the failure a test armed. The sink is told.
bool RefuseAsked(std::uint64_t tag, std::int64_t bytes) noexcept {
    if (tag == 0 || bytes <= 0) {
        return false;
    }
    bool refuse = false;
    if (g_fail_nth.load(std::memory_order_relaxed) != 0) {
        refuse =
            g_asked.fetch_add(1, std::memory_order_relaxed) + 1 == g_fail_nth.load(std::memory_order_relaxed);
    }
    if (!refuse && !OwnerWouldPass(tag, bytes, bytes >= AllocationWatch::kRefuseFrom)) {
        return false;
    }
    ThreadWatch& watch = t_watch;
    if (watch.sink != nullptr && watch.tag == tag) {
        // What the sink does is not counted.
        AllocationSink* const sink = watch.sink;
        watch.sink = nullptr;
        sink->Refused(bytes);
        watch.sink = sink;
    }
    errno = ENOMEM;
    return true;
}

#if defined(TAVRIN_ALLOCATION_HOOKS)

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer finishes a thread among its keys' destructors, then still runs the free hook for what
// glibc frees last (the thread's dlerror message, say). On a finished thread a pthread lock, or an atomic
// it has not seen before, crashes its runtime (the thread's processor is gone): the table's code is not
// instrumented and locks on a flag of its own, and an owner's block freed once the thread is ending goes
// back to no owner.
#define TAVRIN_TABLE_CODE __attribute__((no_sanitize_thread))
// Set once the thread's thread_local objects are being destroyed, which comes before its keys'; registered
// by the thread's first watch.
constinit thread_local bool t_ending = false;
struct EndOfThread {
    ~EndOfThread() { t_ending = true; }
};
thread_local EndOfThread t_end_of_thread;
#else
#define TAVRIN_TABLE_CODE
#endif

// The tags of the blocks allocated under a watch with an owner, by address: open addressing on memory
// mapped apart from the allocator, under a lock that no allocating thread holds. Constant-initialised, never
// destroyed: the hooks reach it on any thread from the start, and after the program's destructors.
class TagTable {
public:
    TAVRIN_TABLE_CODE void Put(const void* block, std::uint64_t tag) noexcept {
        Lock();
        if (2 * (count_ + 1) <= capacity_ || Grow()) {
            Insert(reinterpret_cast<std::uintptr_t>(block), tag);
            ++count_;
            __atomic_store_n(&any_, true, __ATOMIC_RELAXED);
        }
        Unlock();
    }

    // The block's tag, forgotten; 0 when it has none.
    TAVRIN_TABLE_CODE std::uint64_t Take(const void* block) noexcept {
        if (!__atomic_load_n(&any_, __ATOMIC_RELAXED)) {
            return 0;
        }
        Lock();
        std::uint64_t tag = 0;
        if (capacity_ != 0) {
            const auto key = reinterpret_cast<std::uintptr_t>(block);
            for (std::size_t at = Home(key); keys_[at] != 0; at = (at + 1) & (capacity_ - 1)) {
                if (keys_[at] == key) {
                    tag = tags_[at];
                    Erase(at);
                    --count_;
                    break;
                }
            }
        }
        Unlock();
        return tag;
    }

private:
    // Held for a few probes, or for a growth's copy.
    TAVRIN_TABLE_CODE void Lock() noexcept {
        while (__atomic_exchange_n(&locked_, true, __ATOMIC_ACQUIRE)) {
            while (__atomic_load_n(&locked_, __ATOMIC_RELAXED)) {
                sched_yield();
            }
        }
    }

    TAVRIN_TABLE_CODE void Unlock() noexcept { __atomic_store_n(&locked_, false, __ATOMIC_RELEASE); }

    TAVRIN_TABLE_CODE std::size_t Home(std::uintptr_t key) const noexcept {
        return static_cast<std::size_t>(((key >> 4) * 0x9E3779B97F4A7C15ULL) >> 20) & (capacity_ - 1);
    }

    TAVRIN_TABLE_CODE void Insert(std::uintptr_t key, std::uint64_t tag) noexcept {
        std::size_t at = Home(key);
        while (keys_[at] != 0 && keys_[at] != key) {
            at = (at + 1) & (capacity_ - 1);
        }
        keys_[at] = key;
        tags_[at] = tag;
    }

    // Linear probing's deletion: the entries after the gap that may not stay past it move into it.
    TAVRIN_TABLE_CODE void Erase(std::size_t gap) noexcept {
        const std::size_t mask = capacity_ - 1;
        std::size_t at = gap;
        for (;;) {
            at = (at + 1) & mask;
            if (keys_[at] == 0) {
                break;
            }
            const std::size_t home = Home(keys_[at]);
            const bool stays = gap <= at ? (gap < home && home <= at) : (gap < home || home <= at);
            if (!stays) {
                keys_[gap] = keys_[at];
                tags_[gap] = tags_[at];
                gap = at;
            }
        }
        keys_[gap] = 0;
        tags_[gap] = 0;
    }

    TAVRIN_TABLE_CODE bool Grow() noexcept {
        const std::size_t capacity = capacity_ == 0 ? (std::size_t{1} << 16) : 2 * capacity_;
        void* memory =
            mmap(nullptr, capacity * 16, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) {
            return false;
        }
        std::uintptr_t* const old_keys = keys_;
        std::uint64_t* const old_tags = tags_;
        const std::size_t old_capacity = capacity_;
        keys_ = static_cast<std::uintptr_t*>(memory);
        tags_ = reinterpret_cast<std::uint64_t*>(keys_ + capacity);
        capacity_ = capacity;
        for (std::size_t i = 0; i < old_capacity; ++i) {
            if (old_keys[i] != 0) {
                Insert(old_keys[i], old_tags[i]);
            }
        }
        if (old_keys != nullptr) {
            munmap(old_keys, old_capacity * 16);
        }
        return true;
    }

    bool locked_ = false;
    bool any_ = false;
    std::uintptr_t* keys_ = nullptr;
    std::uint64_t* tags_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t count_ = 0;
};
constinit TagTable g_tags;

void AllocatedHook(const volatile void* block, std::size_t) {
    ThreadWatch& watch = t_watch;
    if (watch.sink != nullptr && block != nullptr) {
        const void* plain = const_cast<const void*>(block);
        if (watch.tag != 0) {
            g_tags.Put(plain, watch.tag);
        }
        Note(watch, static_cast<std::int64_t>(__sanitizer_get_allocated_size(plain)));
    }
}

// Called before the block is given back, while its size can still be asked.
void FreedHook(const volatile void* block) {
    const void* plain = const_cast<const void*>(block);
    if (plain == nullptr || __sanitizer_get_ownership(plain) == 0) {
        return;
    }
    const std::uint64_t tag = g_tags.Take(plain);
    if (tag != 0) {
#if defined(__SANITIZE_THREAD__)
        if (t_ending) {
            return;
        }
#endif
        OwnerChange(tag, -static_cast<std::int64_t>(__sanitizer_get_allocated_size(plain)));
        return;
    }
    ThreadWatch& watch = t_watch;
    if (watch.sink != nullptr && watch.tag == 0) {
        Note(watch, -static_cast<std::int64_t>(__sanitizer_get_allocated_size(plain)));
    }
}

bool InstallHooks() noexcept {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(&AllocatedHook, &FreedHook) != 0;
    return installed;
}

// The refusable library's malloc and realloc (RefuseThroughImports): the sanitizer's own, unless refused.
void* ImportedMalloc(std::size_t bytes) noexcept {
    const ThreadWatch& watch = t_watch;
    if (watch.sink != nullptr && watch.tag != 0 &&
        RefuseAsked(watch.tag, static_cast<std::int64_t>(std::min<std::size_t>(bytes, SIZE_MAX / 4)))) {
        return nullptr;
    }
    return std::malloc(bytes);
}

void* ImportedRealloc(void* block, std::size_t bytes) noexcept {
    const ThreadWatch& watch = t_watch;
    if (bytes != 0 && watch.sink != nullptr && watch.tag != 0) {
        const auto before =
            block != nullptr ? static_cast<std::int64_t>(__sanitizer_get_allocated_size(block)) : 0;
        if (RefuseAsked(watch.tag,
                        static_cast<std::int64_t>(std::min<std::size_t>(bytes, SIZE_MAX / 4)) - before)) {
            return nullptr;
        }
    }
    return std::realloc(block, bytes);
}

void SettleCandidate() noexcept {}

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

AllocationOwner::AllocationOwner() noexcept : tag_(0) {
    const std::lock_guard guard(g_slots_lock);
    for (std::uint32_t tried = 0; tried < kSlots; ++tried) {
        const std::uint32_t number = (g_next_slot + tried) % kSlots;
        OwnerSlot& slot = g_slots[number];
        if (slot.owner.load() == nullptr) {
            slot.prepaid.store(0);
            slot.owner.store(this);
            g_next_slot = (number + 1) % kSlots;
            tag_ = (static_cast<std::uint64_t>(number) + 1) << 32 | slot.generation.load();
            return;
        }
    }
}

AllocationOwner::~AllocationOwner() { Retire(); }

bool AllocationOwner::WouldPass(std::int64_t, bool) const noexcept { return false; }

void AllocationSink::Refused(std::int64_t) noexcept {}

void AllocationOwner::Retire() noexcept {
    if (tag_ == 0) {
        return;
    }
    OwnerSlot& slot = g_slots[(tag_ >> 32) - 1];
    slot.generation.fetch_add(1);
    while (slot.pins.load() != 0) {
        std::this_thread::yield();
    }
    tag_ = 0;
    const std::lock_guard guard(g_slots_lock);
    slot.owner.store(nullptr);
}

AllocationWatch::AllocationWatch(AllocationSink& sink, const AllocationOwner* owner) noexcept
    : previous_sink_(t_watch.sink), previous_pending_(t_watch.pending), previous_tag_(t_watch.tag) {
#if defined(TAVRIN_ALLOCATION_HOOKS)
    InstallHooks();
#endif
#if defined(__SANITIZE_THREAD__)
    // The thread's end (t_ending) is registered here, outside the hooks: registering allocates.
    (void)&t_end_of_thread;
#endif
    SettleCandidate();
    // What the outer watch counted so far goes to it now; it goes on counting once this one ends.
    if (previous_sink_ != nullptr && previous_pending_ != 0) {
        Hand(t_watch);
    }
    t_watch.sink = &sink;
    t_watch.pending = 0;
    t_watch.tag = owner != nullptr ? owner->tag_ : 0;
}

AllocationWatch::~AllocationWatch() {
    SettleCandidate();
    if (t_watch.pending != 0) {
        Hand(t_watch);
    }
    t_watch.sink = previous_sink_;
    t_watch.pending = 0;
    t_watch.tag = previous_tag_;
}

void AllocationWatch::CountTwiceFrom(const void* begin, const void* end) noexcept {
    g_twice_begin.store(0, std::memory_order_relaxed);
    g_twice_end.store(reinterpret_cast<std::uintptr_t>(end), std::memory_order_relaxed);
    g_twice_begin.store(reinterpret_cast<std::uintptr_t>(begin), std::memory_order_relaxed);
}

void AllocationWatch::RefuseThroughImports([[maybe_unused]] const dl_phdr_info& library) noexcept {
#if defined(TAVRIN_ALLOCATION_HOOKS)
    const ElfW(Addr) base = library.dlpi_addr;
    // The dynamic section's addresses, relocated by the loader where it does so, else not yet.
    const auto at = [base](ElfW(Addr) address) { return address < base ? base + address : address; };
    const ElfW(Dyn)* dynamic = nullptr;
    const ElfW(Phdr)* relro = nullptr;
    for (ElfW(Half) i = 0; i < library.dlpi_phnum; ++i) {
        if (library.dlpi_phdr[i].p_type == PT_DYNAMIC) {
            dynamic = reinterpret_cast<const ElfW(Dyn)*>(base + library.dlpi_phdr[i].p_vaddr);
        } else if (library.dlpi_phdr[i].p_type == PT_GNU_RELRO) {
            relro = &library.dlpi_phdr[i];
        }
    }
    if (dynamic == nullptr) {
        return;
    }
    const ElfW(Rela)* relocations = nullptr;
    std::size_t relocations_size = 0;
    const ElfW(Sym)* symbols = nullptr;
    const char* names = nullptr;
    for (const ElfW(Dyn)* entry = dynamic; entry->d_tag != DT_NULL; ++entry) {
        switch (entry->d_tag) {
            case DT_JMPREL:
                relocations = reinterpret_cast<const ElfW(Rela)*>(at(entry->d_un.d_ptr));
                break;
            case DT_PLTRELSZ:
                relocations_size = entry->d_un.d_val;
                break;
            case DT_SYMTAB:
                symbols = reinterpret_cast<const ElfW(Sym)*>(at(entry->d_un.d_ptr));
                break;
            case DT_STRTAB:
                names = reinterpret_cast<const char*>(at(entry->d_un.d_ptr));
                break;
            default:
                break;
        }
    }
    if (relocations == nullptr || symbols == nullptr || names == nullptr) {
        return;
    }
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    for (std::size_t i = 0; i < relocations_size / sizeof(ElfW(Rela)); ++i) {
        const char* name = names + symbols[ELF64_R_SYM(relocations[i].r_info)].st_name;
        void* replacement = std::strcmp(name, "malloc") == 0    ? reinterpret_cast<void*>(&ImportedMalloc)
                            : std::strcmp(name, "realloc") == 0 ? reinterpret_cast<void*>(&ImportedRealloc)
                                                                : nullptr;
        if (replacement == nullptr) {
            continue;
        }
        const std::uintptr_t slot = base + relocations[i].r_offset;
        void* const start = reinterpret_cast<void*>(slot & ~(page - 1));
        const bool read_only = relro != nullptr && slot >= base + relro->p_vaddr &&
                               slot < base + relro->p_vaddr + relro->p_memsz;
        if (mprotect(start, page, PROT_READ | PROT_WRITE) != 0) {
            continue;
        }
        __atomic_store_n(reinterpret_cast<void**>(slot), replacement, __ATOMIC_RELEASE);
        if (read_only) {
            (void)mprotect(start, page, PROT_READ);
        }
    }
#endif
}

void AllocationWatch::FailRefusable(std::uint64_t nth) noexcept {
    g_fail_nth.store(0, std::memory_order_relaxed);
    g_asked.store(0, std::memory_order_relaxed);
    g_fail_nth.store(nth, std::memory_order_relaxed);
}

std::uint64_t AllocationWatch::RefusableAsked() noexcept { return g_asked.load(std::memory_order_relaxed); }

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
// a watch. glibc's own calls and every library's go through these (glibc's documented way to replace its
// allocator, malloc_usable_size included).
//
// A block allocated under a watch with an owner has a header of two words before it: the owner's tag, and a
// mark whose bit 3 is set, above it the distance back to the start of glibc's block, and whose bit 0 says
// that the block counts twice (AllocationWatch::CountTwiceFrom). Before every block of
// glibc's own lies its chunk's size word, a multiple of 16 with flags in bits 0-2: bit 3 tells the two
// apart at the free.
extern "C" {
void* __libc_malloc(std::size_t bytes);
void __libc_free(void* block);
void* __libc_calloc(std::size_t count, std::size_t bytes);
void* __libc_realloc(void* block, std::size_t bytes);
void* __libc_memalign(std::size_t alignment, std::size_t bytes);
}

namespace {

using Tavrin::Platform::t_watch;

constexpr std::uint64_t kTaggedMark = 8;
constexpr std::uint64_t kTwiceMark = 1;
constexpr std::size_t kHeader = 16;
constexpr std::size_t kPage = 4096;

inline std::uint64_t WordBefore(const void* block, std::size_t words) noexcept {
    std::uint64_t word;
    std::memcpy(&word, static_cast<const char*>(block) - 8 * words, sizeof word);
    return word;
}

inline bool IsTagged(const void* block) noexcept { return (WordBefore(block, 1) & kTaggedMark) != 0; }

// What glibc's malloc_usable_size answers for a block of its own, read from its chunk's size word.
inline std::size_t GlibcUsable(const void* block) noexcept {
    const std::uint64_t size_word = WordBefore(block, 1);
    const std::size_t chunk = static_cast<std::size_t>(size_word & ~std::uint64_t{7});
    return (size_word & 2) != 0 ? chunk - 16 : chunk - 8;
}

// What glibc holds for a block of its own: its usable size and the chunk's size word.
inline std::int64_t Held(const void* block) noexcept {
    return static_cast<std::int64_t>(GlibcUsable(block) + sizeof(std::size_t));
}

struct Tagged {
    void* start;  // glibc's block
    std::size_t offset;
    std::uint64_t tag;
    std::int64_t weight;  // 2 for a block that counts twice
};

inline Tagged Untag(void* block) noexcept {
    const std::uint64_t mark = WordBefore(block, 1);
    const auto offset = static_cast<std::size_t>(mark >> 4);
    return {static_cast<char*>(block) - offset, offset, WordBefore(block, 2),
            (mark & kTwiceMark) != 0 ? 2 : 1};
}

inline void* PutTag(void* start, std::size_t offset, std::uint64_t tag, bool twice) noexcept {
    if (start == nullptr) {
        return nullptr;
    }
    char* const block = static_cast<char*>(start) + offset;
    const std::uint64_t mark =
        static_cast<std::uint64_t>(offset) << 4 | kTaggedMark | (twice ? kTwiceMark : 0);
    std::memcpy(block - 16, &tag, sizeof tag);
    std::memcpy(block - 8, &mark, sizeof mark);
    const std::int64_t held = Held(start);
    if (twice) {
        Tavrin::Platform::AddPrepaid(tag, held);
        Tavrin::Platform::OwnerChange(tag, 2 * held);
    } else {
        Tavrin::Platform::OwnerChange(tag, held - Tavrin::Platform::TakePrepaid(tag, held));
    }
    return block;
}

// Bytes and alignment (at least 16, a power of 2) of a block for the current watch's owner.
void* AllocateTagged(std::size_t bytes, std::size_t alignment, std::uint64_t tag,
                     bool twice = false) noexcept {
    const std::size_t offset = alignment <= kHeader ? kHeader : alignment;
    if (bytes > SIZE_MAX - offset) {
        errno = ENOMEM;
        return nullptr;
    }
    void* start =
        offset == kHeader ? __libc_malloc(bytes + offset) : __libc_memalign(alignment, bytes + offset);
    return PutTag(start, offset, tag, twice);
}

// Whether a block allocated from the code at the address counts twice.
inline bool CountsTwice(const void* caller) noexcept {
    const auto address = reinterpret_cast<std::uintptr_t>(caller);
    const std::uintptr_t begin = Tavrin::Platform::g_twice_begin.load(std::memory_order_relaxed);
    return begin != 0 && address >= begin &&
           address < Tavrin::Platform::g_twice_end.load(std::memory_order_relaxed);
}

// Whether the watch's owner refuses bytes more, counted so, asked for by the code at the address: the
// refusable code's, past the owner's bound (AllocationWatch::CountTwiceFrom).
bool Refuses(std::uint64_t tag, std::int64_t bytes, const void* caller) noexcept {
    return CountsTwice(caller) && Tavrin::Platform::RefuseAsked(tag, bytes);
}

// The least block that can hold a notification: PGnotify's four words and two terminating zeros.
constexpr std::size_t kLeastNotification = 34;

// A notification's block (libpq's getNotify: a PGnotify whose first word points at the channel's name right
// after its four words, and whose third at the payload after the name) counts once: the driver never copies
// it. Told by the contents libpq wrote, at the thread's next call of the allocator.
void SettleNotification(void* block) noexcept {
    const Tagged tagged = Untag(block);
    if (tagged.weight != 2 || GlibcUsable(tagged.start) - tagged.offset < kLeastNotification) {
        return;
    }
    std::uintptr_t words[3];
    std::memcpy(words, block, sizeof words);
    const auto name = reinterpret_cast<std::uintptr_t>(block) + 32;
    const std::uintptr_t end =
        reinterpret_cast<std::uintptr_t>(block) + GlibcUsable(tagged.start) - tagged.offset;
    if (words[0] != name || words[2] <= name || words[2] >= end) {
        return;
    }
    const std::uint64_t mark = static_cast<std::uint64_t>(tagged.offset) << 4 | kTaggedMark;
    std::memcpy(static_cast<char*>(block) - 8, &mark, sizeof mark);
    const std::int64_t taken = Tavrin::Platform::TakePrepaid(tagged.tag, Held(tagged.start));
    if (taken != 0) {
        Tavrin::Platform::OwnerChange(tagged.tag, -taken);
    }
}

// What a block of bytes counts, at most: an upper bound that needs no allocation.
inline std::int64_t Weighed(std::size_t bytes, bool twice) noexcept {
    const std::int64_t held =
        static_cast<std::int64_t>(std::min<std::size_t>(bytes, SIZE_MAX / 8) + kHeader + sizeof(std::size_t));
    return twice ? 2 * held : held;
}

inline void* Allocated(void* block) noexcept {
    Tavrin::Platform::ThreadWatch& watch = t_watch;
    if (watch.sink != nullptr && block != nullptr) {
        Tavrin::Platform::Note(watch, Held(block));
    }
    return block;
}

void* Aligned(std::size_t alignment, std::size_t bytes) noexcept {
    Tavrin::Platform::SettleCandidate();
    if (t_watch.sink != nullptr && t_watch.tag != 0) {
        return AllocateTagged(bytes, alignment, t_watch.tag);
    }
    return Allocated(__libc_memalign(alignment, bytes));
}

void FreeTagged(void* block) noexcept {
    const Tagged tagged = Untag(block);
    const std::int64_t held = Held(tagged.start);
    const std::int64_t prepaid = tagged.weight == 2 ? Tavrin::Platform::TakePrepaid(tagged.tag, held) : 0;
    Tavrin::Platform::OwnerChange(tagged.tag, -held - prepaid);
    __libc_free(tagged.start);
}

void* Malloc(std::size_t bytes, const void* caller) noexcept {
    Tavrin::Platform::SettleCandidate();
    if (t_watch.sink != nullptr && t_watch.tag != 0) {
        const bool twice = CountsTwice(caller);
        if (twice && Tavrin::Platform::RefuseAsked(t_watch.tag, Weighed(bytes, true))) {
            return nullptr;
        }
        void* block = AllocateTagged(bytes, kHeader, t_watch.tag, twice);
        if (twice && bytes >= kLeastNotification) {
            t_watch.candidate = block;
        }
        return block;
    }
    return Allocated(__libc_malloc(bytes));
}

}  // namespace

namespace Tavrin::Platform {
namespace {

void SettleCandidate() noexcept {
    ThreadWatch& watch = t_watch;
    if (watch.candidate != nullptr) {
        void* const block = watch.candidate;
        watch.candidate = nullptr;
        ::SettleNotification(block);
    }
}

}  // namespace
}  // namespace Tavrin::Platform

extern "C" {

void* malloc(std::size_t bytes) noexcept { return Malloc(bytes, __builtin_return_address(0)); }

void free(void* block) noexcept {
    Tavrin::Platform::SettleCandidate();
    if (block == nullptr) {
        return;
    }
    if (IsTagged(block)) {
        FreeTagged(block);
        return;
    }
    Tavrin::Platform::ThreadWatch& watch = t_watch;
    if (watch.sink != nullptr && watch.tag == 0) {
        Tavrin::Platform::Note(watch, -Held(block));
    }
    __libc_free(block);
}

void* calloc(std::size_t count, std::size_t bytes) noexcept {
    Tavrin::Platform::SettleCandidate();
    if (t_watch.sink != nullptr && t_watch.tag != 0) {
        if (bytes != 0 && count > (SIZE_MAX - kHeader) / bytes) {
            errno = ENOMEM;
            return nullptr;
        }
        void* block = AllocateTagged(count * bytes, kHeader, t_watch.tag);
        if (block != nullptr) {
            std::memset(block, 0, count * bytes);
        }
        return block;
    }
    return Allocated(__libc_calloc(count, bytes));
}

void* realloc(void* block, std::size_t bytes) noexcept {
    const void* const caller = __builtin_return_address(0);
    if (block == nullptr) {
        return Malloc(bytes, caller);
    }
    Tavrin::Platform::SettleCandidate();
    if (bytes == 0) {
        // glibc frees the block for a size of 0.
        free(block);
        return nullptr;
    }
    Tavrin::Platform::ThreadWatch& watch = t_watch;
    if (IsTagged(block)) {
        // The block stays its owner's.
        const Tagged tagged = Untag(block);
        if (watch.sink != nullptr && watch.tag == tagged.tag &&
            Refuses(tagged.tag, Weighed(bytes, false) - Held(tagged.start), caller)) {
            return nullptr;
        }
        if (tagged.offset != kHeader || bytes > SIZE_MAX - kHeader) {
            void* moved = AllocateTagged(bytes, kHeader, tagged.tag);
            if (moved != nullptr) {
                std::memcpy(moved, block, std::min(bytes, GlibcUsable(tagged.start) - tagged.offset));
                FreeTagged(block);
            }
            return moved;
        }
        // A grown block counts once from then on.
        const std::int64_t before = Held(tagged.start);
        const std::int64_t prepaid =
            tagged.weight == 2 ? Tavrin::Platform::TakePrepaid(tagged.tag, before) : 0;
        void* start = __libc_realloc(tagged.start, bytes + kHeader);
        if (start == nullptr) {
            if (prepaid != 0) {
                Tavrin::Platform::AddPrepaid(tagged.tag, prepaid);
            }
            return nullptr;
        }
        char* const moved = static_cast<char*>(start) + kHeader;
        const std::uint64_t mark = kHeader << 4 | kTaggedMark;
        std::memcpy(moved - 16, &tagged.tag, sizeof tagged.tag);
        std::memcpy(moved - 8, &mark, sizeof mark);
        const std::int64_t after = Held(start);
        const std::int64_t taken =
            after > before ? Tavrin::Platform::TakePrepaid(tagged.tag, after - before) : 0;
        Tavrin::Platform::OwnerChange(tagged.tag, after - taken - before - prepaid);
        return moved;
    }
    if (watch.sink == nullptr) {
        return __libc_realloc(block, bytes);
    }
    if (watch.tag != 0) {
        // A block of no owner grown under one becomes the owner's.
        if (Refuses(watch.tag, Weighed(bytes, false), caller)) {
            return nullptr;
        }
        void* moved = AllocateTagged(bytes, kHeader, watch.tag);
        if (moved != nullptr) {
            std::memcpy(moved, block, std::min(bytes, GlibcUsable(block)));
            __libc_free(block);
        }
        return moved;
    }
    const std::int64_t before = Held(block);
    void* moved = __libc_realloc(block, bytes);
    if (moved != nullptr) {
        Tavrin::Platform::Note(watch, Held(moved) - before);
    }
    return moved;
}

void* memalign(std::size_t alignment, std::size_t bytes) noexcept { return Aligned(alignment, bytes); }

void* aligned_alloc(std::size_t alignment, std::size_t bytes) noexcept { return Aligned(alignment, bytes); }

int posix_memalign(void** block, std::size_t alignment, std::size_t bytes) noexcept {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0 || alignment == 0) {
        return EINVAL;
    }
    void* aligned = Aligned(alignment, bytes);
    if (aligned == nullptr) {
        return ENOMEM;
    }
    *block = aligned;
    return 0;
}

void* valloc(std::size_t bytes) noexcept { return Aligned(kPage, bytes); }

void* pvalloc(std::size_t bytes) noexcept {
    if (bytes > SIZE_MAX - kPage) {
        errno = ENOMEM;
        return nullptr;
    }
    return Aligned(kPage, bytes == 0 ? kPage : (bytes + kPage - 1) & ~(kPage - 1));
}

std::size_t malloc_usable_size(void* block) noexcept {
    if (block == nullptr) {
        return 0;
    }
    if (IsTagged(block)) {
        const Tagged tagged = Untag(block);
        return GlibcUsable(tagged.start) - tagged.offset;
    }
    return GlibcUsable(block);
}

}  // extern "C"

#endif
