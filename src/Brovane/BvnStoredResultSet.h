#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "Brovane/IBvnResult.h"
#include "Lumo/IResults.h"
#include "Lumo/LumoSimpleResultSet.h"
#include "Support/ErrorException.h"
#include "Support/ResourceBounds.h"

namespace Tavrin::TypedDataWrapper {
class SqlData;
}  // namespace Tavrin::TypedDataWrapper

namespace Tavrin::Brovane {

class BvnResultSet;

/// One result set of a statement text that runs several statements, read whole when the execution walks
/// the statement's results and kept in memory, so that the data source can move on to the next result
/// while the client reads this one. Its columns are those of the result set that read it, and its values
/// are the bytes that result set's reads gave, long values whole.
///
/// The rows end early at a failure of the read (the rows before it stay) or where the bytes held would go
/// over a bound of Support::Resource::kStoredResultBytes ("BvnStoredResultsTooLarge"): the Move after the
/// last stored row raises that failure once.
/// A value that cannot be read is kept as its failure, which a read of that cell raises, as a read of it
/// from the statement would. The bytes held, with a fixed cost for the result's reader and columns, count
/// against the bounds until the result set is closed or destroyed. Used by the worker that serves the
/// statement.
class BvnStoredResultSet final : public Lumo::LumoSimpleResultSet, public IBvnResult {
public:
    /// Values are kept in blocks of this size; a longer value takes a block of its own.
    static constexpr std::size_t kBlockSize = 65536;
    /// The largest piece in which a long value is read from the result set that spilled it.
    static constexpr std::uint32_t kLongValuePiece = 1048576;
    /// What a result holds besides its values, counted against the bounds: its reader with its read-ahead
    /// object, and each column's description and value buffer.
    static constexpr std::uint64_t kResultBytes = 3072;
    static constexpr std::uint64_t kColumnBytes = 1024;
    /// What a row count of a text of several statements holds, counted against the bounds.
    static constexpr std::uint64_t kRowCountBytes = 128;
    /// What a value that cannot be read holds while its failure is kept.
    static constexpr std::uint64_t kCellFailureBytes = 512;

    /// Takes over the result set that reads the statement's current result; its bytes count on the
    /// connection's tally (null: on the process's server tally only) and the tallies above it.
    BvnStoredResultSet(std::unique_ptr<BvnResultSet> reader,
                       std::shared_ptr<Support::ResourceTally> connection);
    /// Keeps the columns of a result set that another owns and that outlives this one: the result set
    /// described at preparation, for a first result that opened no cursor to describe.
    BvnStoredResultSet(BvnResultSet& described, std::shared_ptr<Support::ResourceTally> connection);
    ~BvnStoredResultSet() override;
    BvnStoredResultSet(const BvnStoredResultSet&) = delete;
    BvnStoredResultSet& operator=(const BvnStoredResultSet&) = delete;

    /// Counts the result's fixed cost, reads every row of the statement's current result (none when
    /// without_cursor) and lets go of the cursor. False when the rows ended early with a failure, which is
    /// kept for the Move after them.
    bool StoreRows(bool without_cursor);
    /// Whether the rows ended at a bound, so that the results after this one are not kept either.
    bool EndedAtBound() const { return bound_.has_value(); }
    /// After rows that ended at a bound: the failure after them also says that the statements after this
    /// result ran in the data source and their results were not kept.
    void MarkLaterResultsUnkept();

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

    /// A charge under the same bounds, on the connection's tally (null: the process's server tally only),
    /// for what else the results of a text of several statements hold.
    static std::unique_ptr<Support::ResourceCharge> NewCharge(
        std::shared_ptr<Support::ResourceTally> connection);
    /// The error that answers a count under these bounds that a bound refused, where the statements after it
    /// ran and their results were not kept: "BvnStoredResultsCutShort", naming the bound and its setting.
    /// (A result set's own rows that meet it end in "BvnStoredResultsTooLarge".)
    static Support::ErrorException CutShortError(const Support::BoundRefusal& refusal);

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
        // 1 + the index of the failure kept for a value that could not be read; 0 for a value.
        std::uint32_t failure = 0;
        bool null = false;
    };
    struct Block {
        std::unique_ptr<std::byte[]> bytes;
        std::size_t size = 0;
        std::size_t used = 0;
    };

    /// The error named key that answers a count under these bounds that a bound refused.
    static Support::ErrorException BoundError(const char* key, const Support::BoundRefusal& refusal);
    /// Reads the current row of the reader into new cells; throws what the reads throw and the bound.
    void StoreRow(std::vector<std::unique_ptr<TypedDataWrapper::SqlData>>& values);
    /// Keeps the failure of the value being read as the row's next cell.
    void KeepCellFailure(std::exception_ptr failure);
    /// Room for count bytes in a block; counted when a block is made.
    Cell Reserve(std::size_t count);
    void Count(std::uint64_t bytes);
    const std::byte* BytesOf(const Cell& cell) const;
    const Cell& CellAt(std::uint16_t column);

    std::unique_ptr<BvnResultSet> owned_reader_;
    BvnResultSet* reader_;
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
    std::vector<std::exception_ptr> cell_failures_;
    // The bound that ended the rows, if one did.
    std::optional<Support::BoundRefusal> bound_;
    std::int64_t row_count_ = -1;
};

}  // namespace Tavrin::Brovane
