#pragma once

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Protocol/AbstractBufferDescriptorManager.h"
#include "Protocol/BufferDescriptor.h"
#include "Protocol/BufferDescriptorReader.h"
#include "Protocol/BufferDescriptorWriter.h"
#include "Support/ErrorException.h"

namespace Tavrin::Protocol::Testing {

using Bytes = std::vector<std::uint8_t>;

/// A pool that makes a block per request and destroys it on release, counting both, and that can be
/// told to give out no more than a number of blocks. It checks at the end that no block outlived it.
class TestBufferManager final : public AbstractBufferDescriptorManager {
public:
    explicit TestBufferManager(std::uint32_t block_size,
                               std::size_t max_blocks = std::numeric_limits<std::size_t>::max())
        : AbstractBufferDescriptorManager(block_size), max_blocks_(max_blocks) {}
    ~TestBufferManager() override { EXPECT_EQ(live_, 0u) << "blocks outlived their pool"; }

    void AllocateBuffer(BufferDescriptorPtr& out, std::uint32_t byte_count) override {
        out.Reset();
        const std::uint64_t size = GetAllocationSize();
        const std::uint64_t blocks = std::max<std::uint64_t>(1, (byte_count + size - 1) / size);
        if (size == 0 || blocks > max_blocks_ - std::min(max_blocks_, live_)) {
            return;
        }
        BufferDescriptorPtr first(Make());
        BufferDescriptor* last = first.Get();
        for (std::uint64_t i = 1; i < blocks; ++i) {
            BufferDescriptorPtr next(Make());
            BufferDescriptor* added = next.Get();
            last->SetNext(std::move(next));
            last = added;
        }
        out = std::move(first);
    }
    void ReleaseBuffer(BufferDescriptor* block) noexcept override {
        --live_;
        ++released_;
        EXPECT_EQ(block->GetNext().Get(), nullptr) << "a released block still holds its followers";
        BufferDescriptor::Delete(block);
    }

    std::size_t Live() const { return live_; }
    std::size_t Made() const { return made_; }
    std::size_t Released() const { return released_; }

private:
    BufferDescriptor* Make() {
        ++live_;
        ++made_;
        return new BufferDescriptor(GetAllocationSize(), this);
    }

    std::size_t max_blocks_;
    std::size_t live_ = 0;
    std::size_t made_ = 0;
    std::size_t released_ = 0;
};

/// A chain holding the bytes, in unpooled blocks of block_size bytes each (the last one shorter), every
/// block exactly as large as its bytes so that AddressSanitizer sees any read past them. No bytes give
/// one block of capacity 0.
inline BufferDescriptorPtr ChainOf(const Bytes& bytes, std::size_t block_size = 4096) {
    BufferDescriptorPtr first;
    BufferDescriptor* last = nullptr;
    std::size_t offset = 0;
    do {
        const std::size_t size = std::min(block_size, bytes.size() - offset);
        BufferDescriptorPtr block(new BufferDescriptor(static_cast<std::uint32_t>(size), nullptr));
        if (size > 0) {
            std::memcpy(block->GetData(), bytes.data() + offset, size);
        }
        offset += size;
        BufferDescriptor* added = block.Get();
        if (last == nullptr) {
            first = std::move(block);
        } else {
            last->SetNext(std::move(block));
        }
        last = added;
    } while (offset < bytes.size());
    return first;
}

/// Up to count bytes of the stream from the position on.
inline Bytes BytesAt(const BufferPosition& position, std::uint32_t count) {
    BufferDescriptorReader reader(position);
    Bytes bytes(count);
    bytes.resize(reader.ReadBytes(reinterpret_cast<std::byte*>(bytes.data()), count));
    return bytes;
}

inline Bytes BytesOf(const BufferDescriptorPtr& first, std::uint32_t count) {
    return BytesAt(BufferPosition(first, 0), count);
}

inline Bytes Sequence(std::size_t count, std::uint8_t start = 0) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<std::uint8_t>(start + i);
    }
    return bytes;
}

inline std::size_t ChainLength(const BufferDescriptorPtr& first) {
    std::size_t blocks = 0;
    for (const BufferDescriptor* block = first.Get(); block != nullptr; block = block->GetNext().Get()) {
        ++blocks;
    }
    return blocks;
}

/// Runs the action on a thread with a stack of 256 KiB and waits for it. A walk over thousands of blocks
/// that recursed once per block would overflow that stack and crash the test.
inline void RunOnSmallStack(const std::function<void()>& action) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
    pthread_t thread;
    auto body = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, body, const_cast<std::function<void()>*>(&action)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

/// Runs action on a thread of its own whose stack is painted first, and returns how many bytes of that
/// stack were written, the thread's start and thread-local storage included: work whose stack does not
/// grow with its input uses as much on a long input as on a short one.
inline std::size_t StackBytesUsedBy(const std::function<void()>& action) {
    constexpr std::size_t kStackSize = std::size_t{32} << 20;
    constexpr unsigned char kPaint = 0xA5;
    void* stack =
        mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) {
        ADD_FAILURE() << "no memory for a stack";
        return 0;
    }
    std::memset(stack, kPaint, kStackSize);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, stack, kStackSize);
    auto body = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    pthread_t thread;
    if (pthread_create(&thread, &attributes, body, const_cast<std::function<void()>*>(&action)) == 0) {
        pthread_join(thread, nullptr);
    } else {
        ADD_FAILURE() << "no thread";
    }
    pthread_attr_destroy(&attributes);
    // The stack grows down from the top: the painted bytes left at the bottom were never reached. Whole
    // pages are compared first, then the bytes of the first page that was reached.
    const auto* bytes = static_cast<const unsigned char*>(stack);
    constexpr std::size_t kPage = 4096;
    std::vector<unsigned char> painted(kPage, kPaint);
    std::size_t untouched = 0;
    while (untouched < kStackSize && std::memcmp(bytes + untouched, painted.data(), kPage) == 0) {
        untouched += kPage;
    }
    while (untouched < kStackSize && bytes[untouched] == kPaint) {
        ++untouched;
    }
    munmap(stack, kStackSize);
    return kStackSize - untouched;
}

/// The message key of the ErrorException that action throws, or "" when it throws none.
inline std::string KeyOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Support::ErrorException& e) {
        return e.GetMessageKey().GetAsUTF8();
    }
    return "";
}

}  // namespace Tavrin::Protocol::Testing
