#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Protocol/PrimitiveCodec.h"
#include "Protocol/RecordTypes.h"
#include "Server/Dispatch/ParameterBytes.h"
#include "Server/Dispatch/ParameterDataCheck.h"

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::TypedDataWrapper {
class SqlData;
}  // namespace Tavrin::TypedDataWrapper

namespace Tavrin::Protocol {
class BufferDescriptorReader;
class RKPWriteData;
}  // namespace Tavrin::Protocol

namespace Tavrin::Server {

class DataParameterSource;
class ParameterManager;

/// Parameter values that a client sent ahead of an execution, kept as it sent them: the (set, parameter,
/// status) triples of each write request and its data block, which stays in the received buffers. The
/// execution's input iterator takes them parameter by parameter, in the order they were written.
///
/// Values in a block, all words big-endian: character, wide character and binary values as a u32 length
/// and their bytes (a first piece as the u32 total, a u32 piece length and the bytes; further pieces as a
/// u32 piece length and the bytes); exact numeric, date, time, timestamp and GUID values as a u32 length
/// and their text; every other type as exactly its fixed length in bytes.
///
/// Nothing a client announces is trusted: a length is checked against the bytes that were received before
/// anything is allocated for it, and pieces must add up to exactly the total their first piece announced.
/// What the kept requests hold (their triples, the received blocks of their data) and what the values
/// pushed to the execution under way cost (their bytes and their entries) are counted against the
/// parameter-byte bounds (ParameterBytes) until they are forgotten, so that NULLs and repeated triples
/// cost as they take. One worker at a time.
class InputParameterDataCache {
public:
    /// Counts its bytes on connection (the statement's connection's tally; null: the server's only).
    /// Throws ServerException "IllegalArgument" for a null logger.
    explicit InputParameterDataCache(Support::ILogger* logger,
                                     std::shared_ptr<Support::ResourceTally> connection = nullptr);
    ~InputParameterDataCache();
    InputParameterDataCache(const InputParameterDataCache&) = delete;
    InputParameterDataCache& operator=(const InputParameterDataCache&) = delete;

    /// Keeps a write request of write type 1 with its flag set; any other throws ServerException
    /// "UnsupportedWriteType". Once everything kept before was taken, the cache starts afresh.
    void AddData(const Protocol::RKPWriteData& request);
    /// Keeps the triples (as many whole triples as the list holds) and the block they describe. Throws
    /// ServerException "ParameterDataTooLarge", keeping nothing, when the block's bytes do not fit the
    /// parameter-byte bounds.
    void AddData(const Protocol::UInt32List& triples, const Protocol::WireBlock& block);
    /// As AddData (request), once every triple has passed the ParameterDataCheck against the statement's
    /// parameters and parameter-set count and the block holds exactly the values they describe, no byte
    /// more; a request that fails keeps nothing. Throws what the check throws, "DataTypeCannotBeSplit",
    /// "InvalidDataStatus" for an unknown status, "UnexpectedBufferEnd" for a value cut short and
    /// "ParameterDataInvalid" for bytes that no triple describes.
    void AddData(const Protocol::RKPWriteData& request, const ParameterManager& parameters,
                 std::uint32_t set_count);
    /// Fills the source's value or flags from the next kept triples, which must name the source's parameter
    /// and all the same set. Throws ServerException "ParameterDataInvalid" (no triple left, another set or
    /// parameter, pieces that do not add up to their total), "InvalidDataStatus", "UnexpectedBufferEnd" (no
    /// block left), "DataTypeCannotBeSplit", "UnknownError", or what the value's parser throws.
    void RetrieveData(DataParameterSource& source);
    /// Forgets everything kept.
    void Clear();
    /// Whole triples not yet taken: a bound on the values an execution can still find here.
    std::size_t GetPendingTripleCount() const;
    /// The value whose pieces the client pushes to the query executor and has not finished yet; it is
    /// forgotten with everything else kept for the execution.
    const std::optional<OpenValue>& GetPushedOpenValue() const { return pushed_open_; }
    void SetPushedOpenValue(const std::optional<OpenValue>& open) { pushed_open_ = open; }
    /// What the executor holds for each pushed value besides its bytes, and for each parameter of a set
    /// that values are pushed to (its list of pieces).
    static constexpr std::uint64_t kPushedEntryCost = 64;
    static constexpr std::uint64_t kPushedListCost = 1024;
    /// Takes room for what pushing the values the triples describe, of bytes in all, costs the execution
    /// under way: their bytes and kPushedEntryCost each, and kPushedListCost whenever a value goes to
    /// another set or parameter than the one before it. Throws ServerException "ParameterDataTooLarge",
    /// taking nothing, when that does not fit the bounds. The room is given back with the reservation
    /// unless CountPushed takes it over.
    ParameterBytes ReservePushed(std::uint64_t bytes, const Protocol::UInt32List& triples) const;
    /// Counts the reservation of the values the triples describe, once they are pushed, until the execution
    /// ends (Clear).
    void CountPushed(ParameterBytes reserved, const Protocol::UInt32List& triples);
    /// Bytes counted for the kept blocks and the pushed values.
    std::uint64_t GetCountedBytes() const { return kept_bytes_.Get() + pushed_bytes_.Get(); }

    /// Reads one whole value of the value's type from the reader (the pushed form). Throws
    /// ServerException "UnexpectedBufferEnd" when the reader holds fewer bytes than a length announces,
    /// "UnknownError" for a value whose kind does not match its type, or what the value's parser throws.
    static void ReadWholeValue(Protocol::BufferDescriptorReader& reader,
                               const Protocol::PrimitiveCodec& codec, TypedDataWrapper::SqlData& value);
    /// Reads a u32 length and skips that many bytes, which must be there; returns the length. Throws
    /// "UnexpectedBufferEnd" for a length beyond the bytes left.
    static std::uint32_t SkipSizedBytes(Protocol::BufferDescriptorReader& reader,
                                        const Protocol::PrimitiveCodec& codec);

private:
    enum class Piece { kWhole, kFirst, kFurther };

    /// Reads one value or piece from the kept blocks into the source's value; offset is where the next
    /// piece goes and total the length the first piece announced.
    void PopulateParameterDataSource(Piece piece, DataParameterSource& source, std::uint32_t& offset,
                                     std::uint32_t& total);
    /// The reader over the current block, made when needed. Throws "UnexpectedBufferEnd" with none left.
    Protocol::BufferDescriptorReader& CurrentReader();
    /// Moves to the next block once the current one is read to its end.
    void AdvanceBlockWhenRead();
    /// Forgets the kept triples and blocks; a pushed value in pieces stays open.
    void ForgetKept();
    /// Bytes of the kept blocks not read yet.
    std::uint64_t RemainingBytes() const;
    void LogEntry(const char* method) const;

    Support::ILogger* logger_;
    Protocol::UInt32List triples_;
    std::size_t triple_position_ = 0;
    std::vector<Protocol::WireBlock> blocks_;
    std::size_t block_position_ = 0;
    Protocol::PrimitiveCodec codec_;
    std::unique_ptr<Protocol::BufferDescriptorReader> reader_;
    // The kept value whose pieces are not all kept yet, and the pushed one.
    std::optional<OpenValue> kept_open_;
    std::optional<OpenValue> pushed_open_;
    // The set and parameter of the last value pushed to the execution under way.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> last_pushed_;
    ParameterBytes kept_bytes_;
    ParameterBytes pushed_bytes_;
};

}  // namespace Tavrin::Server
