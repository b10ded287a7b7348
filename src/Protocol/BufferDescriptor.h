#pragma once

// The blocks that hold every message, and the counting pointer to them.
//
// A message lives in a chain of fixed-size blocks linked through their next pointers. Blocks are
// reference counted without locks: a chain belongs to one thread at a time. When the last reference
// goes, a pooled block returns to its pool and any other block is destroyed; releasing a chain walks
// it in a loop, never by recursion, so chains of any length are safe.
//
// A view block aliases bytes of another block instead of owning any: splicing links views, so a
// chain can take in another chain's bytes without copying them and without changing that chain.
// Views are read-only; a writer never writes into them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace Tavrin::Protocol {

class AbstractBufferDescriptorManager;
class BufferDescriptor;

/// A counting pointer to a block. Copies raise the count; the last one to go disposes the block.
class BufferDescriptorPtr {
public:
    BufferDescriptorPtr() noexcept = default;
    /// Takes a new reference on the block (null gives an empty pointer).
    explicit BufferDescriptorPtr(BufferDescriptor* block) noexcept;
    BufferDescriptorPtr(const BufferDescriptorPtr& other) noexcept : BufferDescriptorPtr(other.block_) {}
    BufferDescriptorPtr(BufferDescriptorPtr&& other) noexcept
        : block_(std::exchange(other.block_, nullptr)) {}
    BufferDescriptorPtr& operator=(const BufferDescriptorPtr& other) noexcept;
    BufferDescriptorPtr& operator=(BufferDescriptorPtr&& other) noexcept;
    ~BufferDescriptorPtr() { Release(std::exchange(block_, nullptr)); }

    BufferDescriptor* Get() const noexcept { return block_; }
    BufferDescriptor* operator->() const noexcept { return block_; }
    BufferDescriptor& operator*() const noexcept { return *block_; }
    explicit operator bool() const noexcept { return block_ != nullptr; }
    bool operator==(const BufferDescriptorPtr& other) const noexcept { return block_ == other.block_; }

    /// Drops the reference; the pointer becomes empty.
    void Reset() noexcept { Release(std::exchange(block_, nullptr)); }

private:
    friend class BufferDescriptor;

    /// Gives up the pointer without dropping its reference; the caller now holds that reference.
    BufferDescriptor* Detach() noexcept { return std::exchange(block_, nullptr); }
    /// Drops one reference on the block and disposes every block of the chain whose count falls to 0.
    static void Release(BufferDescriptor* block) noexcept;

    BufferDescriptor* block_ = nullptr;
};

/// One block of a chain.
class BufferDescriptor {
public:
    /// A block of capacity bytes; the manager takes it back when its count falls to 0 (null: destroyed).
    BufferDescriptor(std::uint32_t capacity, AbstractBufferDescriptorManager* manager);
    ~BufferDescriptor();
    BufferDescriptor(const BufferDescriptor&) = delete;
    BufferDescriptor& operator=(const BufferDescriptor&) = delete;

    /// A read-only view of length bytes of another block from offset on, holding that block alive.
    /// A view of a view refers to the block that owns the bytes. The view has no owner: it is
    /// destroyed when released, and a writer that runs off its end asks allocator for the next block.
    static BufferDescriptorPtr CreateView(const BufferDescriptorPtr& backing, std::uint32_t offset,
                                          std::uint32_t length, AbstractBufferDescriptorManager* allocator);
    /// Destroys a block that no pointer refers to (nothing for null).
    static void Delete(BufferDescriptor* block) noexcept { delete block; }

    std::byte* GetData() noexcept { return data_; }
    const std::byte* GetData() const noexcept { return data_; }
    std::uint32_t GetCapacity() const noexcept { return capacity_; }
    /// The bytes of the block that belong to the stream.
    std::uint32_t GetLength() const noexcept { return length_; }
    /// Cuts the block's part of the stream; never beyond the capacity.
    void SetLength(std::uint32_t length) noexcept { length_ = length < capacity_ ? length : capacity_; }
    bool IsReadOnly() const noexcept { return static_cast<bool>(backing_); }

    const BufferDescriptorPtr& GetNext() const noexcept { return next_; }
    /// Links a chain behind this block, releasing the chain that followed before.
    void SetNext(BufferDescriptorPtr next) noexcept { next_ = std::move(next); }

    AbstractBufferDescriptorManager* GetOwner() const noexcept { return owner_; }
    AbstractBufferDescriptorManager* GetAllocator() const noexcept { return allocator_; }
    void SetAllocator(AbstractBufferDescriptorManager* allocator) noexcept { allocator_ = allocator; }
    /// Forgets the owner and the allocator: the block is destroyed when released, and a writer that
    /// runs off it gets no further block. For a pool that goes away while its blocks are still in use.
    void Orphan() noexcept { owner_ = allocator_ = nullptr; }
    std::int32_t GetReferenceCount() const noexcept { return reference_count_; }

    /// Prepares a pooled block for reuse: no next block, full length, allocator = owner.
    void Reset() noexcept;
    /// The next block, or a new block of the allocator's size linked as next; empty when the
    /// allocator gives none.
    BufferDescriptorPtr GetOrCreateNext();
    /// Makes the chain from this block hold at least byte_count bytes, counted from this block's first
    /// byte, by asking the last block's allocator for the rest. Returns whether it now does.
    bool EnsureCapacity(std::uint64_t byte_count);

private:
    friend class BufferDescriptorPtr;

    // The view constructor: data belongs to backing.
    BufferDescriptor(std::byte* data, std::uint32_t length, BufferDescriptorPtr backing,
                     AbstractBufferDescriptorManager* allocator);

    /// Hands the block, whose count reached 0 and whose next link is already taken, to its owner or
    /// destroys it.
    void Dispose() noexcept;

    std::unique_ptr<std::byte[]> storage_;
    std::byte* data_;
    std::uint32_t capacity_;
    std::uint32_t length_;
    BufferDescriptorPtr next_;
    // Set for views only: the block whose bytes data_ points into.
    BufferDescriptorPtr backing_;
    AbstractBufferDescriptorManager* owner_;
    AbstractBufferDescriptorManager* allocator_;
    std::int32_t reference_count_ = 0;
};

}  // namespace Tavrin::Protocol
