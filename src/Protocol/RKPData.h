#pragma once

#include <utility>

#include "Protocol/ResponseRecord.h"

namespace Tavrin::Protocol {

/// Response 6: data that a read or an attribute read produced: status codes (run-length coded on the
/// wire) and a data block. The block is not copied: the response holds the buffers it lies in, and the
/// writer splices large blocks into the outgoing message.
class RKPData final : public ResponseRecord<RKPData, kResponseData> {
public:
    RKPData(StringList diagnostics, ByteList codes, WireBlock data)
        : ResponseRecord(std::move(diagnostics)), data_(std::move(data)), codes_(std::move(codes)) {}

    const ByteList& GetCodes() const { return codes_; }
    const WireBlock& GetDataBlock() const { return data_; }

private:
    WireBlock data_;
    ByteList codes_;
};

}  // namespace Tavrin::Protocol
