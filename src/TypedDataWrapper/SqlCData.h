#pragma once

#include <cstddef>
#include <cstdint>

#include "TypedDataWrapper/SqlCTypeMetadata.h"

namespace Tavrin::TypedDataWrapper {

/// One ODBC C buffer as a conversion sees it: its C type description together with caller-owned
/// memory, the offset of the value in it, lengths and a null flag. The source of every C-to-SQL
/// conversion and the target of every SQL-to-C one. It never frees the buffer.
class SqlCData {
public:
    /// A description for the C type code with its defaults, no buffer, zero lengths. An unknown
    /// code throws InvalidArgumentException "InvalidArgumentParam" with "in_sqlCType".
    explicit SqlCData(std::int16_t c_type);
    ~SqlCData() = default;
    SqlCData(const SqlCData&) = default;
    SqlCData& operator=(const SqlCData&) = default;

    const SqlCTypeMetadata& GetMetadata() const { return metadata_; }
    SqlCTypeMetadata& GetMetadata() { return metadata_; }
    TDWType GetTDWType() const { return metadata_.GetTDWType(); }

    /// Where in the buffer the value starts.
    std::int32_t GetOffset() const { return offset_; }
    void SetOffset(std::int32_t offset) { offset_ = offset; }
    /// Bytes that the whole value needs (for text, the terminator included).
    std::uint32_t GetTotalLength() const { return total_length_; }
    void SetTotalLength(std::uint32_t length) { total_length_ = length; }
    /// Caller-owned memory, or null.
    void* GetBuffer() const { return buffer_; }
    void SetBuffer(void* buffer) { buffer_ = buffer; }
    /// The caller's buffer length, kept as the octet length of the C description.
    std::int32_t GetBufferLength() const { return metadata_.GetOctetLength(); }
    void SetBufferLength(std::int32_t length) { metadata_.SetOctetLength(length); }
    /// The value's length as an ODBC length indicator gives it (text without its terminator).
    std::int32_t GetDataLength() const { return data_length_; }
    void SetDataLength(std::int32_t length) { data_length_ = length; }
    bool IsNull() const { return null_; }
    void SetNull(bool is_null) { null_ = is_null; }

    /// The value's first byte (buffer plus offset), or null without a buffer or with a negative
    /// offset.
    std::byte* GetValue() const;
    /// The bytes from the value's start that a conversion may write: the C size when
    /// fixed-length, else the buffer length.
    std::uint32_t GetCapacity() const { return metadata_.GetCapacity(); }

private:
    SqlCTypeMetadata metadata_;
    std::int32_t offset_ = 0;
    std::uint32_t total_length_ = 0;
    void* buffer_ = nullptr;
    std::int32_t data_length_ = 0;
    bool null_ = false;
};

}  // namespace Tavrin::TypedDataWrapper
