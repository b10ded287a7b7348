#pragma once

#include <cstdint>
#include <utility>

#include "Protocol/RecordTypes.h"
#include "Protocol/RequestRecord.h"

namespace Tavrin::Protocol {

/// Request 12: send parameter data (write type 1) or a value (2) for a statement. The data block
/// stays in the received buffers.
class RKPWriteData final : public RequestRecord<RKPWriteData, kRequestWriteData> {
public:
    bool GetFlag() const { return flag_; }
    const WireBlock& GetDataBuffer() const { return data_buffer_; }
    /// For write type 1, three values per parameter value.
    const UInt32List& GetDataDescriptors() const { return data_descriptors_; }
    /// 1 to 4.
    std::int32_t GetWriteType() const { return write_type_; }
    /// The statement.
    std::uint32_t GetHandle() const { return handle_; }

    // Used while the request is read, and by writers of requests.
    void SetFlag(bool value) { flag_ = value; }
    void SetDataBuffer(WireBlock value) { data_buffer_ = std::move(value); }
    void SetDataDescriptors(UInt32List value) { data_descriptors_ = std::move(value); }
    void SetWriteType(std::int32_t value) { write_type_ = value; }
    void SetHandle(std::uint32_t value) { handle_ = value; }

private:
    bool flag_ = false;
    WireBlock data_buffer_;
    UInt32List data_descriptors_;
    std::int32_t write_type_ = 0;
    std::uint32_t handle_ = 0;
};

}  // namespace Tavrin::Protocol
