#pragma once

#include <cstdint>
#include <memory>

#include "Protocol/RecordTypes.h"

namespace Tavrin::Protocol {
class BufferDescriptorReader;
}  // namespace Tavrin::Protocol

namespace Tavrin::Server {

/// Reads the data block of one write request of parameter values, never beyond its length: the values
/// its triples describe, in order, and then no byte more.
class ParameterBlockReader {
public:
    /// The block's buffers outlive the reader.
    explicit ParameterBlockReader(const Protocol::WireBlock& block);
    ~ParameterBlockReader();
    ParameterBlockReader(const ParameterBlockReader&) = delete;
    ParameterBlockReader& operator=(const ParameterBlockReader&) = delete;

    /// The reader at the next value. Throws ServerException "UnexpectedBufferEnd" for an empty block.
    Protocol::BufferDescriptorReader& Values();
    /// Throws ServerException "ParameterDataInvalid" when bytes that no triple described are left.
    void RequireAllRead() const;

private:
    std::unique_ptr<Protocol::BufferDescriptorReader> reader_;  // null for an empty block
    std::uint32_t length_;
};

}  // namespace Tavrin::Server
