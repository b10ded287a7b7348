#include "Support/PooledMemory.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

namespace Tavrin::Support::PooledMemory {

namespace {

constexpr std::size_t kSpansPerRegion = kRegionBytes / kSpanBytes;
constexpr std::size_t kPage = 4096;
// Threads are spread over this many shards.
constexpr std::size_t kShards = 16;

// The size classes: every 16 bytes up to 256, eight to each doubling up to 8 KiB, then the sizes that share a
// span between 7, 6, 5, 4, 3 and 2 blocks.
constexpr std::size_t kClassCount = 16 + 5 * 8 + 6;
constexpr std::size_t kMaxLookupBytes = 8192;
// What a thread keeps of the blocks it freed, for each class up to kMaxLookupBytes: at most this many blocks
// and bytes.
constexpr std::uint32_t kMaxCachedBlocks = 16;
constexpr std::uint32_t kCachedBytes = 8192;

struct ClassTable {
    std::array<std::uint32_t, kClassCount> bytes{};
    // What each block of the class holds of its span: the span divided among its blocks.
    std::array<std::uint32_t, kClassCount> held{};
    // The class of a block of up to kMaxLookupBytes, by its size in units of 16 bytes rounded up.
    std::array<std::uint8_t, kMaxLookupBytes / 16 + 1> by_units{};
    // The freed blocks of the class that a thread keeps for its next allocations.
    std::array<std::uint32_t, kClassCount> cached{};
};

constexpr ClassTable MakeClassTable() {
    ClassTable table;
    std::size_t count = 0;
    for (std::uint32_t bytes = 16; bytes <= 256; bytes += 16) {
        table.bytes[count++] = bytes;
    }
    for (std::uint32_t base = 256; base < kMaxLookupBytes; base *= 2) {
        for (std::uint32_t step = 1; step <= 8; ++step) {
            table.bytes[count++] = base + step * (base / 8);
        }
    }
    for (std::uint32_t blocks = 7; blocks >= 2; --blocks) {
        table.bytes[count++] = static_cast<std::uint32_t>(kSpanBytes / blocks) & ~std::uint32_t{15};
    }
    for (std::size_t index = 0; index < kClassCount; ++index) {
        const std::size_t blocks = kSpanBytes / table.bytes[index];
        table.held[index] = static_cast<std::uint32_t>(kSpanBytes / blocks) & ~std::uint32_t{15};
        table.cached[index] =
            table.bytes[index] <= kMaxLookupBytes
                ? std::min<std::uint32_t>(kMaxCachedBlocks, kCachedBytes / table.bytes[index])
                : 0;
    }
    std::size_t index = 0;
    for (std::size_t units = 0; units < table.by_units.size(); ++units) {
        while (table.bytes[index] < units * 16) {
            ++index;
        }
        table.by_units[units] = static_cast<std::uint8_t>(index);
    }
    return table;
}

constexpr ClassTable kClasses = MakeClassTable();
static_assert(kClasses.bytes[kClassCount - 1] == kMaxSpanBlockBytes);
static_assert(kClasses.bytes[kClasses.by_units.back()] == kMaxLookupBytes);

std::size_t ClassOf(std::size_t bytes) {
    if (bytes <= kMaxLookupBytes) {
        return kClasses.by_units[(bytes + 15) / 16];
    }
    std::size_t index = kClasses.by_units.back() + 1;
    while (kClasses.bytes[index] < bytes) {
        ++index;
    }
    return index;
}

std::size_t PagesFor(std::size_t bytes) { return (bytes + kPage - 1) & ~(kPage - 1); }

// A freed block, linked in its span.
struct FreeBlock {
    FreeBlock* next;
};

// A span's record, in its region's first span. Its fields change under its shard's lock while a shard has
// it, under the pool's while the pool has it.
struct alignas(64) Span {
    Span* next;
    Span* prev;
    FreeBlock* free;
    // Blocks allocated now; blocks ever handed out since the span was taken (those past it are untouched).
    std::uint32_t used;
    std::uint32_t bumped;
    std::uint32_t capacity;
    std::uint16_t size_class;
    std::uint16_t shard;
    // In its shard's list of spans with room.
    bool listed;
};

// The first span's record stands for the records' own span, which holds no blocks: its next is the region
// reserved before this one.
struct Region {
    std::array<Span, kSpansPerRegion> spans;
};
static_assert(sizeof(Region) <= kRecordBytes);

Region* PreviousRegion(Region* region) { return reinterpret_cast<Region*>(region->spans[0].next); }

char* BaseOf(Span* span) {
    const auto address = reinterpret_cast<std::uintptr_t>(span);
    const std::uintptr_t region = address & ~(std::uintptr_t{kRegionBytes} - 1);
    const std::size_t index = (address - region - offsetof(Region, spans)) / sizeof(Span);
    return reinterpret_cast<char*>(region + index * kSpanBytes);
}

Span* SpanOf(const void* block) {
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t region = address & ~(std::uintptr_t{kRegionBytes} - 1);
    return &reinterpret_cast<Region*>(region)->spans[(address - region) / kSpanBytes];
}

struct alignas(64) Shard {
    std::mutex lock;
    // The spans of each class with a free block, a doubly linked list.
    std::array<Span*, kClassCount> room{};
};

std::array<Shard, kShards> g_shards;
std::atomic<std::uint32_t> g_next_shard{0};
thread_local std::uint32_t t_shard = kShards;

std::atomic<std::uint64_t> g_reserved_bytes{0};
std::atomic<std::uint64_t> g_span_bytes{0};
std::atomic<std::uint64_t> g_mapped_bytes{0};

// The empty spans: warm ones keep their pages, cold ones have handed them back (or never touched them).
struct Pool {
    std::mutex lock;
    Span* warm = nullptr;
    std::size_t warm_count = 0;
    Span* cold = nullptr;
    // The last region reserved.
    Region* regions = nullptr;
};
Pool g_pool;

// A new region aligned to its size, its spans after the first in the cold list and the first returned.
Span* NewRegion() {
    void* mapped =
        mmap(nullptr, 2 * kRegionBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        return nullptr;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kRegionBytes - 1) & ~(std::uintptr_t{kRegionBytes} - 1);
    if (aligned > start) {
        munmap(mapped, aligned - start);
    }
    if (const std::uintptr_t tail = start + 2 * kRegionBytes - (aligned + kRegionBytes); tail > 0) {
        munmap(reinterpret_cast<void*>(aligned + kRegionBytes), tail);
    }
    g_reserved_bytes.fetch_add(kRegionBytes, std::memory_order_relaxed);
    auto* region = new (reinterpret_cast<void*>(aligned)) Region{};
    {
        const std::lock_guard guard(g_pool.lock);
        region->spans[0].next = reinterpret_cast<Span*>(g_pool.regions);
        g_pool.regions = region;
        // The first span holds the records.
        for (std::size_t index = kSpansPerRegion - 1; index >= 2; --index) {
            region->spans[index].next = g_pool.cold;
            g_pool.cold = &region->spans[index];
        }
    }
    return &region->spans[1];
}

Span* TakeSpan() {
    {
        const std::lock_guard guard(g_pool.lock);
        if (Span* span = g_pool.warm; span != nullptr) {
            g_pool.warm = span->next;
            --g_pool.warm_count;
            return span;
        }
        if (Span* span = g_pool.cold; span != nullptr) {
            g_pool.cold = span->next;
            g_span_bytes.fetch_add(kSpanBytes, std::memory_order_relaxed);
            return span;
        }
    }
    Span* span = NewRegion();
    if (span != nullptr) {
        g_span_bytes.fetch_add(kSpanBytes, std::memory_order_relaxed);
    }
    return span;
}

// An empty span back to the pool: warm while the pool keeps few, else with its pages handed back.
void ReleaseSpan(Span* span) {
    {
        const std::lock_guard guard(g_pool.lock);
        if (g_pool.warm_count < kWarmSpans) {
            span->next = g_pool.warm;
            g_pool.warm = span;
            ++g_pool.warm_count;
            return;
        }
    }
    // Outside the lock; the span is nobody's meanwhile.
    madvise(BaseOf(span), kSpanBytes, MADV_DONTNEED);
    g_span_bytes.fetch_sub(kSpanBytes, std::memory_order_relaxed);
    const std::lock_guard guard(g_pool.lock);
    span->next = g_pool.cold;
    g_pool.cold = span;
}

void Link(Shard& shard, Span* span) {
    Span*& head = shard.room[span->size_class];
    span->prev = nullptr;
    span->next = head;
    if (head != nullptr) {
        head->prev = span;
    }
    head = span;
    span->listed = true;
}

void Unlink(Shard& shard, Span* span) {
    if (span->prev != nullptr) {
        span->prev->next = span->next;
    } else {
        shard.room[span->size_class] = span->next;
    }
    if (span->next != nullptr) {
        span->next->prev = span->prev;
    }
    span->listed = false;
}

std::uint32_t ShardOfThread() {
    if (t_shard == kShards) {
        t_shard = g_next_shard.fetch_add(1, std::memory_order_relaxed) % kShards;
    }
    return t_shard;
}

// Up to count blocks of the class from the thread's shard under one lock (at least one unless the system has
// no memory), linked through list; how many.
std::size_t TakeSmall(std::size_t size_class, std::size_t count, FreeBlock*& list) {
    const std::uint32_t shard_index = ShardOfThread();
    Shard& shard = g_shards[shard_index];
    std::unique_lock guard(shard.lock);
    std::size_t taken = 0;
    for (; taken < count; ++taken) {
        Span* span = shard.room[size_class];
        if (span == nullptr) {
            if (taken > 0) {
                break;
            }
            guard.unlock();
            span = TakeSpan();
            if (span == nullptr) {
                return 0;
            }
            span->free = nullptr;
            span->used = 0;
            span->bumped = 0;
            span->capacity = static_cast<std::uint32_t>(kSpanBytes / kClasses.bytes[size_class]);
            span->size_class = static_cast<std::uint16_t>(size_class);
            span->shard = static_cast<std::uint16_t>(shard_index);
            guard.lock();
            Link(shard, span);
        }
        FreeBlock* block = span->free;
        if (block != nullptr) {
            span->free = block->next;
        } else {
            block = reinterpret_cast<FreeBlock*>(BaseOf(span) +
                                                 std::size_t{span->bumped} * kClasses.bytes[size_class]);
            ++span->bumped;
        }
        if (++span->used == span->capacity) {
            Unlink(shard, span);
        }
        block->next = list;
        list = block;
    }
    return taken;
}

void GiveSmall(void* block) {
    Span* span = SpanOf(block);
    Shard& shard = g_shards[span->shard];
    bool release = false;
    {
        const std::lock_guard guard(shard.lock);
        auto* freed = static_cast<FreeBlock*>(block);
        freed->next = span->free;
        span->free = freed;
        --span->used;
        if (span->used == 0) {
            // Empty: back to the pool, which keeps it warm or hands its pages back.
            if (span->listed) {
                Unlink(shard, span);
            }
            release = true;
        } else if (!span->listed) {
            Link(shard, span);
        }
    }
    if (release) {
        ReleaseSpan(span);
    }
}

// The blocks a thread freed and keeps for its next allocations, given back to their spans when there are too
// many and when the thread ends: a thread that allocates and frees by turns takes no lock.
struct ThreadCache {
    std::array<FreeBlock*, kClassCount> blocks{};
    std::array<std::uint32_t, kClassCount> counts{};

    ~ThreadCache();
    // Gives back all but keep of the class's blocks.
    void Trim(std::size_t size_class, std::uint32_t keep) {
        while (counts[size_class] > keep) {
            FreeBlock* block = blocks[size_class];
            blocks[size_class] = block->next;
            --counts[size_class];
            GiveSmall(block);
        }
    }
};

// Set once the thread's cache is gone (a block freed later in the thread's end goes straight back).
thread_local bool t_cache_gone = false;
// Set while the thread's cache may hold blocks; a trivial value, so that an idle thread that never used the
// pool creates no cache to find that out.
thread_local bool t_cache_holds = false;
thread_local ThreadCache t_cache;

void EmptyCache(ThreadCache& cache) {
    for (std::size_t size_class = 0; size_class < kClassCount; ++size_class) {
        cache.Trim(size_class, 0);
    }
    t_cache_holds = false;
}

ThreadCache::~ThreadCache() {
    t_cache_gone = true;
    EmptyCache(*this);
}

void* TakeCached(std::size_t size_class) {
    const std::uint32_t limit = kClasses.cached[size_class];
    if (limit == 0 || t_cache_gone) {
        FreeBlock* list = nullptr;
        return TakeSmall(size_class, 1, list) == 1 ? list : nullptr;
    }
    ThreadCache& cache = t_cache;
    FreeBlock* block = cache.blocks[size_class];
    if (block == nullptr) {
        // Half the cache's room at once, under one lock.
        const std::size_t taken = TakeSmall(size_class, std::max<std::uint32_t>(1, limit / 2), block);
        if (taken == 0) {
            return nullptr;
        }
        cache.counts[size_class] = static_cast<std::uint32_t>(taken);
        t_cache_holds = true;
    }
    cache.blocks[size_class] = block->next;
    --cache.counts[size_class];
    return block;
}

void GiveCached(void* block, std::size_t size_class) {
    const std::uint32_t limit = kClasses.cached[size_class];
    if (limit == 0 || t_cache_gone) {
        GiveSmall(block);
        return;
    }
    ThreadCache& cache = t_cache;
    t_cache_holds = true;
    auto* freed = static_cast<FreeBlock*>(block);
    freed->next = cache.blocks[size_class];
    cache.blocks[size_class] = freed;
    if (++cache.counts[size_class] > limit) {
        cache.Trim(size_class, limit / 2);
    }
}

}  // namespace

std::uint64_t HeldFor(std::size_t bytes) noexcept {
    if (bytes <= kMaxSpanBlockBytes) {
        return kClasses.held[ClassOf(bytes)];
    }
    return PagesFor(bytes);
}

void* Take(std::size_t bytes) noexcept {
    if (bytes == 0) {
        return nullptr;
    }
    if (bytes <= kMaxSpanBlockBytes) {
        return TakeCached(ClassOf(bytes));
    }
    const std::size_t mapped_bytes = PagesFor(bytes);
    void* mapped = mmap(nullptr, mapped_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        return nullptr;
    }
    g_mapped_bytes.fetch_add(mapped_bytes, std::memory_order_relaxed);
    return mapped;
}

void Give(void* block, std::size_t bytes) noexcept {
    if (block == nullptr) {
        return;
    }
    if (bytes <= kMaxSpanBlockBytes) {
        GiveCached(block, ClassOf(bytes));
        return;
    }
    munmap(block, PagesFor(bytes));
    g_mapped_bytes.fetch_sub(PagesFor(bytes), std::memory_order_relaxed);
}

void* Resize(void* block, std::size_t old_bytes, std::size_t bytes) noexcept {
    if (bytes == 0) {
        return nullptr;
    }
    if (old_bytes <= kMaxSpanBlockBytes && bytes <= kMaxSpanBlockBytes &&
        ClassOf(old_bytes) == ClassOf(bytes)) {
        return block;
    }
    if (old_bytes > kMaxSpanBlockBytes && bytes > kMaxSpanBlockBytes) {
        const std::size_t old_pages = PagesFor(old_bytes);
        const std::size_t pages = PagesFor(bytes);
        if (pages == old_pages) {
            return block;
        }
        void* moved = mremap(block, old_pages, pages, MREMAP_MAYMOVE);
        if (moved == MAP_FAILED) {
            return nullptr;
        }
        if (pages > old_pages) {
            g_mapped_bytes.fetch_add(pages - old_pages, std::memory_order_relaxed);
        } else {
            g_mapped_bytes.fetch_sub(old_pages - pages, std::memory_order_relaxed);
        }
        return moved;
    }
    void* moved = Take(bytes);
    if (moved == nullptr) {
        return nullptr;
    }
    std::memcpy(moved, block, std::min(old_bytes, bytes));
    Give(block, old_bytes);
    return moved;
}

void GiveBackIdleMemory() noexcept {
    if (t_cache_holds && !t_cache_gone) {
        EmptyCache(t_cache);
    }
}

std::uint64_t ResidentBytes() noexcept {
    std::uint64_t resident = g_mapped_bytes.load(std::memory_order_relaxed);
    Region* region = nullptr;
    {
        const std::lock_guard guard(g_pool.lock);
        region = g_pool.regions;
    }
    // Regions are never unmapped, and each one's link is set before it is published.
    std::array<unsigned char, kRegionBytes / kPage> pages{};
    for (; region != nullptr; region = PreviousRegion(region)) {
        if (mincore(region, kRegionBytes, pages.data()) != 0) {
            continue;
        }
        for (unsigned char page : pages) {
            resident += (page & 1) != 0 ? kPage : 0;
        }
    }
    return resident;
}

Figures GetFigures() noexcept {
    std::uint64_t warm = 0;
    {
        const std::lock_guard guard(g_pool.lock);
        warm = g_pool.warm_count * kSpanBytes;
    }
    return {.reserved_bytes = g_reserved_bytes.load(std::memory_order_relaxed),
            .span_bytes = g_span_bytes.load(std::memory_order_relaxed),
            .warm_bytes = warm,
            .mapped_bytes = g_mapped_bytes.load(std::memory_order_relaxed)};
}

}  // namespace Tavrin::Support::PooledMemory
