#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstddef>

#include "Platform/MemoryRelease.h"

namespace {

std::atomic<int> trims{0};

}  // namespace

// Stands in for the C library's, counts the calls and passes them on: the server's memory return must
// reach the allocator, not compile to nothing.
extern "C" int malloc_trim(std::size_t pad) noexcept {
    ++trims;
    using Trim = int (*)(std::size_t);
    static const auto next = reinterpret_cast<Trim>(dlsym(RTLD_NEXT, "malloc_trim"));
    return next != nullptr ? next(pad) : 0;
}

namespace Tavrin::Platform {
namespace {

TEST(MemoryRelease, AsksTheAllocatorToGiveItsFreeMemoryBack) {
    const int before = trims.load();
    ReturnFreeMemory();
    EXPECT_EQ(trims.load(), before + 1);
}

}  // namespace
}  // namespace Tavrin::Platform
