#pragma once

#include <cstddef>
#include <cstdint>

#include "TypedDataWrapper/SqlTypeMetadata.h"

namespace Tavrin::TypedDataWrapper {

/// The buffer of one SQL value of the type its metadata describes: the value's bytes, their
/// length and a null flag. Result columns, parameters and catalog rows read and write values
/// through it, and it is the SQL side of every conversion. A value is reused row after row by one
/// thread at a time; the SqlDataFactory makes the kind that fits the metadata's type id.
class SqlData {
public:
    virtual ~SqlData() = default;
    SqlData(const SqlData&) = delete;
    SqlData& operator=(const SqlData&) = delete;

    /// The address of the value's bytes: the inline value of a fixed-length type, or the text or
    /// binary bytes (null while a variable-length value has no buffer).
    std::byte* GetBuffer() { return BufferAddress(); }
    const std::byte* GetBuffer() const { return BufferAddress(); }
    /// Makes the value length bytes long. The base and fixed-length values ignore it; an owned
    /// buffer grows without keeping its bytes; an attached value throws InvalidOperationException.
    virtual void SetLength(std::uint32_t length);
    /// Points the value at caller memory of the given length. Only attached values take it; every
    /// other kind throws InvalidOperationException "InvalidOperation".
    virtual void AttachBuffer(void* buffer, std::uint32_t length);

    /// The description of the value's type; it outlives the value.
    const SqlTypeMetadata& GetMetadata() const { return *metadata_; }
    /// Bytes of the buffer that belong to the value (for text, the terminator included).
    std::uint32_t GetLength() const { return length_; }
    /// The value's own bytes (for text, without the terminator), as its writer set them.
    std::uint32_t GetDataLength() const { return data_length_; }
    void SetDataLength(std::uint32_t length) { data_length_ = length; }
    bool IsNull() const { return null_; }
    void SetNull(bool is_null) { null_ = is_null; }

protected:
    /// metadata is not owned and must outlive the value.
    SqlData(const SqlTypeMetadata& metadata, std::uint32_t length) : metadata_(&metadata), length_(length) {}

    /// The address behind GetBuffer.
    virtual std::byte* BufferAddress() const = 0;
    void StoreLength(std::uint32_t length) { length_ = length; }
    /// Throws InvalidOperationException "InvalidOperation" with the operation, the source name
    /// and the line of the refusing statement.
    [[noreturn]] static void ThrowInvalidOperation(const char* operation, const char* source, int line);

private:
    const SqlTypeMetadata* metadata_;
    std::uint32_t length_;
    std::uint32_t data_length_ = 0;
    bool null_ = false;
};

}  // namespace Tavrin::TypedDataWrapper
