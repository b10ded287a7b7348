#pragma once

// Lays the cells of a read into data responses (RKPData): a status byte per cell (or per piece of a large
// value) and the cells' bytes in a block, within a byte budget per response. When a cell does not fit the
// budget left, the response ends with a chunk break (status 12), the reply built so far is sent, and the
// read goes on in a new response of a new reply. One response therefore never holds more than the
// maximum chunk size of data, and a read never holds more than one chunk.
//
// Cells: status 1 a whole value (its bytes after a u32 length for a text-like value), 2 no value sent, 3
// NULL, 4 a cellmark handle (u32), 5 the first piece of a value sent in pieces (u32 total, u32 piece
// length, bytes), 6 a further piece (u32 piece length, bytes). Words are big-endian; fixed-length values
// keep the byte order they have in memory.

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "Protocol/BufferDescriptor.h"
#include "Protocol/RecordTypes.h"

namespace Tavrin::Protocol {
class AbstractBufferDescriptorManager;
class BufferDescriptorWriter;
class RKPData;
}  // namespace Tavrin::Protocol

namespace Tavrin::Support {
class ErrorException;
}  // namespace Tavrin::Support

namespace Tavrin::TypedDataWrapper {
class SqlData;
}  // namespace Tavrin::TypedDataWrapper

namespace Tavrin::Server {

class DiagnosticsManager;

/// Cell statuses of data responses.
inline constexpr std::uint8_t kCellValue = 1;
inline constexpr std::uint8_t kCellNoValue = 2;
inline constexpr std::uint8_t kCellNull = 3;
inline constexpr std::uint8_t kCellCellmark = 4;
inline constexpr std::uint8_t kCellFirstPiece = 5;
inline constexpr std::uint8_t kCellFurtherPiece = 6;
inline constexpr std::uint8_t kReadMayContinue = 10;
inline constexpr std::uint8_t kReadComplete = 11;
inline constexpr std::uint8_t kChunkBreak = 12;

/// Where finished data responses go: the reply being built, and the step to the next reply.
class IDataResponseSink {
public:
    virtual ~IDataResponseSink() = default;
    /// Appends the response to the current reply.
    virtual void AddDataResponse(std::unique_ptr<Protocol::RKPData> response) = 0;
    /// Sends the current reply and starts the next one.
    virtual void StartNextReply() = 0;
};

/// How a cell's value travels: the flags of the statement's column value cache.
struct CellKind {
    bool exact_numeric = false;
    bool text_like = false;
};

/// Posts a failure that belongs to one cell (not to the read) as a warning for the cell's row and column:
/// ready text with the given native code, a keyed failure in its form without parameters.
void PostCellWarning(DiagnosticsManager& diagnostics, const Support::ErrorException& error,
                     std::int32_t native_error, std::int32_t row, std::int32_t column);

/// The data responses of one read. Used by the worker that serves the read.
class DataResponseWriter {
public:
    /// The smallest chunk size taken: a first piece needs room for two words and at least one byte.
    static constexpr std::uint32_t kMinChunkSize = 16;

    /// Blocks come from the pool, which outlives the writer, as does the sink. A chunk size below
    /// kMinChunkSize is taken as kMinChunkSize. Throws ServerException "ServerOutOfMemError" when the
    /// pool gives no block.
    DataResponseWriter(IDataResponseSink& sink, Protocol::AbstractBufferDescriptorManager& pool,
                       std::uint32_t max_chunk_size, bool time_fraction);
    ~DataResponseWriter();
    DataResponseWriter(const DataResponseWriter&) = delete;
    DataResponseWriter& operator=(const DataResponseWriter&) = delete;

    /// Writes one cell. A NULL gets status 3. Without pieces allowed, or for a value that is not
    /// text-like, a value larger than a chunk gets status 2; otherwise a value that does not fit the rest
    /// of the chunk is sent in pieces (5, 6, ...) across chunk breaks. An exact numeric whose text cannot
    /// be made gets status 2 and a warning (row and column as given) in diagnostics; a time whose fraction
    /// the writer leaves out (before version 6) warns with "BvnFracTruncation", once per column and reply
    /// (the first such cell's row), so that the warnings do not grow with the rows. Throws ServerException
    /// "ServerOutOfMemError" when the block takes fewer bytes than a cell needs.
    void WriteColumnData(const CellKind& kind, TypedDataWrapper::SqlData& value,
                         DiagnosticsManager& diagnostics, bool pieces_allowed, std::int32_t row,
                         std::int32_t column);
    /// Starts a text-like value of total bytes that is sent in pieces as WriteColumnData sends it with
    /// pieces allowed, its bytes following through WriteValueBytes in as many calls as suit the caller: the
    /// pieces, their statuses and their chunk breaks are those of the whole value written at once. Throws
    /// ServerException "ServerOutOfMemError" when the block takes fewer bytes than a piece needs.
    void BeginValueInPieces(std::uint32_t total, DiagnosticsManager& diagnostics);
    /// The next bytes of the value begun last; together no more than its total.
    void WriteValueBytes(const std::byte* bytes, std::uint32_t count, DiagnosticsManager& diagnostics);
    /// Writes a cellmark handle (status 4; status 2 when the block takes fewer than 4 bytes). Its chunk
    /// break is not counted.
    void WriteCellmarkHandle(std::uint32_t handle, DiagnosticsManager& diagnostics);
    void PushStatus(std::uint8_t status) { statuses_.push_back(status); }
    /// Ends the current response: takes the warnings of diagnostics (and empties it) when it has any, and
    /// hands the response to the sink.
    void FinishRKPData(DiagnosticsManager& diagnostics);

    /// The chunk breaks made by WriteColumnData so far.
    std::uint32_t GetChunkBreakCount() const { return chunk_breaks_; }
    /// Replies this writer sent (every chunk break, counted or not).
    std::uint32_t GetRepliesSent() const { return replies_sent_; }
    std::uint32_t GetBudget() const { return budget_; }

private:
    /// Ends the response with status 12, sends the reply and starts a new response in a new reply.
    void ChunkBreak(DiagnosticsManager& diagnostics, bool counted);
    void StartResponse();
    std::uint64_t WriteWord(std::uint32_t value);
    std::uint64_t WriteBytes(const std::byte* bytes, std::uint32_t count);
    /// Sizes the next piece of the value in pieces from the budget left, as a whole value's would be.
    void PlanPiece();
    /// Writes the planned piece (chunk break, total and length words, the held bytes, then count bytes,
    /// which complete it) and pushes its status.
    void PutPiece(const std::byte* bytes, std::uint32_t count, DiagnosticsManager& diagnostics);

    // The value being sent in pieces: its bytes, those written, and the piece planned next.
    struct Pieces {
        std::uint32_t total = 0;
        std::uint32_t sent = 0;
        std::uint32_t piece = 0;
        bool planned = false;
        bool announce_total = false;
        bool continuing = false;
    };

    IDataResponseSink& sink_;
    Protocol::AbstractBufferDescriptorManager& pool_;
    const std::uint32_t max_chunk_size_;
    const bool time_fraction_;
    std::uint32_t budget_ = 0;
    Protocol::ByteList statuses_;
    Protocol::BufferDescriptorPtr chain_;
    std::unique_ptr<Protocol::BufferDescriptorWriter> writer_;
    std::uint32_t chunk_breaks_ = 0;
    std::uint32_t replies_sent_ = 0;
    Pieces pieces_;
    // The columns whose cut time fraction the current reply has warned of.
    std::set<std::int32_t> fraction_cut_columns_;
    // Bytes of the planned piece that came before the rest of it; at most a chunk.
    std::vector<std::byte> carry_;
};

}  // namespace Tavrin::Server
