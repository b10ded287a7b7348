#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Lumo/ICellmark.h"

namespace Tavrin::Support {
class IFile;
}  // namespace Tavrin::Support

namespace Tavrin::Server {

/// One buffer that a statement's cellmarks lend to values over caller memory (attached buffers): the
/// bytes of the last read stay valid until the next read through any cellmark of the statement.
class ScratchBuffer {
public:
    /// At least count bytes; a larger buffer replaces a smaller one (its bytes are not kept).
    std::byte* Reserve(std::uint32_t count);
    std::uint32_t GetCapacity() const { return capacity_; }

private:
    std::unique_ptr<std::byte[]> bytes_;
    std::uint32_t capacity_ = 0;
};

/// A large value that the server keeps itself because the data store keeps none: the value was written
/// into a chain of spill files (segments) from start on, and is read back in pieces. Positions in the
/// chain are 64-bit, so a value may lie across the end of one segment into the next at any offset.
class DefaultCellmark final : public Lumo::ICellmark {
public:
    /// segment_size: the bytes each segment holds (every segment but the last is full). The scratch buffer
    /// belongs to the statement, which outlives its cellmarks.
    DefaultCellmark(std::uint16_t column, std::uint32_t row,
                    std::vector<std::shared_ptr<Support::IFile>> segments, std::uint64_t start,
                    std::uint32_t length, std::uint64_t segment_size, ScratchBuffer& scratch);
    ~DefaultCellmark() override;
    DefaultCellmark(const DefaultCellmark&) = delete;
    DefaultCellmark& operator=(const DefaultCellmark&) = delete;

    // ICellmark
    std::uint16_t GetColumn() override { return column_; }
    std::uint32_t GetRow() override { return row_; }
    std::uint32_t GetLength() override { return length_; }
    /// Delivers the bytes from offset on, at most maximum (Lumo::kNoByteLimit: all); true when bytes remain
    /// after them. Values over caller memory get the statement's scratch buffer. Throws ServerException
    /// "UnknownReadError" when a spill file cannot be read back or the value cannot hold the bytes.
    bool RetrieveData(TypedDataWrapper::SqlData& data, std::uint32_t offset, std::uint32_t maximum) override;
    std::optional<std::uint32_t> GetRemainingLength(std::uint32_t offset) override {
        return offset < length_ ? length_ - offset : 0;
    }

    std::uint64_t GetStart() const { return start_; }
    const std::vector<std::shared_ptr<Support::IFile>>& GetSegments() const { return segments_; }

private:
    std::uint16_t column_;
    std::uint32_t row_;
    std::vector<std::shared_ptr<Support::IFile>> segments_;
    std::uint64_t start_;
    std::uint32_t length_;
    std::uint64_t segment_size_;
    ScratchBuffer& scratch_;
};

}  // namespace Tavrin::Server
