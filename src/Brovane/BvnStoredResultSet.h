#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "Brovane/IBvnResult.h"
#include "Lumo/LumoSimpleResultSet.h"
#include "Support/ResourceBounds.h"

namespace Tavrin::TypedDataWrapper {
class SqlData;
}  // namespace Tavrin::TypedDataWrapper

namespace Tavrin::Brovane {

class BvnResultSet;

/// The bounds on the bytes that stored result sets hold: the process's bounds of
/// Support::Resource::kStoredResultBytes.
struct StoredResultLimits {
    /// Of one data-source connection's statements together.
    std::uint64_t connection = Support::Describe(Support::Resource::kStoredResultBytes).defaults.connection;
    /// Of one client's data-source connections together.
    std::uint64_t client = Support::Describe(Support::Resource::kStoredResultBytes).defaults.client;
    /// Of every connection together.
    std::uint64_t server = Support::Describe(Support::Resource::kStoredResultBytes).defaults.server;
};

/// One result set of a statement text that runs several statements, read whole when the execution walks
/// the statement's results and kept in memory, so that the data source can move on to the next result
/// while the client reads this one. Its columns are those of the result set that read it, and its values
/// are the bytes that result set's reads gave, long values whole.
///
/// The rows end early at a failure of the read (the rows before it stay) or where the bytes held would go
/// over a bound ("BvnStoredResultsTooLarge"): the Move after the last stored row raises that failure once.
/// The bytes held count against the bounds until the result set is closed or destroyed. Used by the
/// worker that serves the statement.
class BvnStoredResultSet final : public Lumo::LumoSimpleResultSet, public IBvnResult {
public:
    /// Values are kept in blocks of this size; a longer value takes a block of its own.
    static constexpr std::size_t kBlockSize = 65536;
    /// The largest piece in which a long value is read from the result set that spilled it.
    static constexpr std::uint32_t kLongValuePiece = 1048576;

    /// Takes over the result set that reads the statement's current result; its bytes count on the
    /// connection's share (null: on the process's share only) and the shares above it.
    BvnStoredResultSet(std::unique_ptr<BvnResultSet> reader,
                       std::shared_ptr<Support::ResourceShare> connection);
    ~BvnStoredResultSet() override;
    BvnStoredResultSet(const BvnStoredResultSet&) = delete;
    BvnStoredResultSet& operator=(const BvnStoredResultSet&) = delete;

    /// Reads every row of the statement's current result (none when without_cursor) and lets go of the
    /// cursor. False when the rows ended early with a failure, which is kept for the Move after them.
    bool StoreRows(bool without_cursor);

    // IResult
    /// Copies the value from offset, at most maximum bytes (kNoByteLimit: the rest); true when more remains.
    /// A fixed-length value comes whole. Throws BadColumnException "InvalidColumnNum".
    bool GetData(std::uint16_t column, TypedDataWrapper::SqlData& data, std::uint32_t offset,
                 std::uint32_t maximum) override;
    bool HasRowCount() override;
    std::uint32_t GetRowCount() override;
    Lumo::IColumns* GetSelectColumns() override;

    // IBvnResult
    void SetRowCount(std::int64_t count) override;

    /// Bytes held now.
    std::uint64_t GetHeldBytes() const { return bytes_.Get(); }

    /// The bounds in effect for the whole process; set at start-up.
    static void SetLimits(const StoredResultLimits& limits);
    static StoredResultLimits GetLimits();
    /// Bytes held by every stored result set of the process.
    static std::uint64_t GetServerBytes();

protected:
    // LumoSimpleResultSet
    /// Lets go of the rows and gives their bytes back.
    void DoCloseCursor() override;
    bool MoveToNextRow() override;

private:
    struct Cell {
        std::uint32_t block = 0;
        std::uint32_t offset = 0;
        std::uint32_t length = 0;
        std::uint32_t data_length = 0;
        bool null = false;
    };
    struct Block {
        std::unique_ptr<std::byte[]> bytes;
        std::size_t size = 0;
        std::size_t used = 0;
    };

    /// Reads the current row of the reader into new cells; throws what the reads throw and the bound.
    void StoreRow(std::vector<std::unique_ptr<TypedDataWrapper::SqlData>>& values);
    /// Room for count bytes in a block; counted when a block is made.
    Cell Reserve(std::size_t count);
    void Count(std::uint64_t bytes);
    const std::byte* BytesOf(const Cell& cell) const;
    const Cell& CellAt(std::uint16_t column);

    std::unique_ptr<BvnResultSet> reader_;
    Support::ResourceCharge bytes_;
    std::vector<Cell> cells_;
    std::vector<Block> blocks_;
    std::uint16_t columns_ = 0;
    std::size_t rows_ = 0;
    // The row that the next move reaches.
    std::size_t next_row_ = 0;
    std::size_t current_row_ = 0;
    bool on_row_ = false;
    std::exception_ptr failure_;
    std::int64_t row_count_ = -1;
};

}  // namespace Tavrin::Brovane
