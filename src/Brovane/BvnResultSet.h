#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Brovane/BvnReadAhead.h"
#include "Brovane/BvnSpillFile.h"
#include "Brovane/IBvnResult.h"
#include "Brovane/OdbcFunctions.h"
#include "Lumo/LumoResultSetColumns.h"
#include "Lumo/LumoSimpleResultSet.h"
#include "Support/CriticalSection.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Brovane {

class CDataAdaptor;
class ICancelCheck;
class ODBCStmtContext;
struct DescribedColumn;

/// A forward-only cursor over the current result of a bridge statement. Describes its columns from the
/// ODBC column attributes, fetches rows and reads each column value through a CDataAdaptor. A value too
/// long for one read is spilled whole into the result set's spill file, and MarkCell then hands out a
/// BvnCellmark from which it is read back in pieces.
///
/// Columns that are read on every row and whose values cannot fail to convert (integers and floating
/// point numbers) or are short texts are bound (SQLBindCol), so that the fetch delivers them without a
/// SQLGetData per cell; GetData then hands a bound value to the column's adaptor as SQLGetData would have.
/// A bound text longer than its buffer (or than the read's maximum) is read again through SQLGetData.
///
/// Once kRowsBeforeReadAhead rows in a row were fetched and every column is bound (or is a date, time or
/// timestamp, which the thread reads after each fetch), a BvnReadAhead fetches the next rows on a thread
/// of its own while the reader encodes and sends the last ones; the rows come from its copies with the
/// values, statuses, warnings and errors that the calls of the reader's own would have brought, at the
/// same rows and cells. A value of such a row longer than the read's maximum is cut and
/// spilled from the copy as SQLGetData would have cut and delivered it.
///
/// Used by the request that owns the statement, except that the cursor may be closed by another worker
/// while a read runs: every cursor operation, read and close takes the result set's lock, so a close
/// waits for the read in progress (a real cancel goes to the driver without it). The read-ahead's thread
/// never takes that lock; it is stopped and joined before the lock is taken (StopReadAhead), so that no
/// one waits on the lock for a thread that is inside the driver.
class BvnResultSet final : public Lumo::LumoSimpleResultSet, public IBvnResult {
public:
    /// The largest piece that one GetData reads into a value.
    static constexpr std::uint32_t kMaxReadLength = 65536;
    /// The largest buffer of a bound text column, in bytes with the terminator; longer texts are not bound.
    static constexpr std::uint32_t kMaxBoundText = 1024;
    /// The largest piece in which the rest of a value too long for one read goes to the spill file: a
    /// driver may convert the whole rest of a value (wide text) on every call.
    static constexpr std::uint32_t kMaxSpillPiece = 16777216;
    /// The largest piece of the rest of a narrow or binary value from PostgreSQL's driver, which converts
    /// such a value once and copies each piece out of that: a small piece costs no conversion, and the
    /// piece and its re-encoding are all the server holds beside the driver's copy.
    static constexpr std::uint32_t kMaxCopiedSpillPiece = 1048576;
    /// Rows fetched in a row before the next ones are read ahead: a small result never starts a thread.
    static constexpr std::uint32_t kRowsBeforeReadAhead = 256;

    /// The logger (may be null), the statement context and the executor (may be null: no cancel check)
    /// outlive the result set. make_spill_file makes the file of long values; empty, a SwapFile in
    /// "SWAPFILEPATH". Describes the columns (UpdateMetadata) and throws what that throws.
    BvnResultSet(Support::ILogger* logger, ODBCStmtContext& statement, ICancelCheck* executor,
                 const Support::tavrin_wstring& sql, SpillFileMaker make_spill_file = nullptr);
    /// Closes the spill file: cellmarks still held fail from then on.
    ~BvnResultSet() override;
    BvnResultSet(const BvnResultSet&) = delete;
    BvnResultSet& operator=(const BvnResultSet&) = delete;

    // IResult
    void CloseCursor() override;
    /// Throws BadColumnException "InvalidColumnNum" for a column the result does not have.
    void SetDataNeeded(std::uint16_t column, bool needed) override;
    /// Reads the column of the current row into the value, at most maximum bytes (kNoByteLimit and
    /// anything above kMaxReadLength read kMaxReadLength); the offset is not used. True when the value
    /// did not fit: it was spilled whole and MarkCell(column) gives its cellmark. Throws
    /// BadColumnException "InvalidColumnNum", the driver's errors, "BvnSpillFileFull", "BvnIOError".
    bool GetData(std::uint16_t column, TypedDataWrapper::SqlData& value, std::uint32_t offset,
                 std::uint32_t maximum) override;
    /// The cellmark of the value that the last GetData spilled; the caller owns it.
    std::unique_ptr<Lumo::ICellmark> MarkCell(std::uint16_t column) override;
    bool HasRowCount() override;
    std::uint32_t GetRowCount() override;
    Lumo::IColumns* GetSelectColumns() override;
    bool Move(std::int32_t direction, std::int32_t offset) override;

    // IBvnResult
    void SetRowCount(std::int64_t count) override;

    /// Describes the columns of the statement's current result (after each execution). When
    /// SQLDescribeColW reports every column as at the last execution, the description stays, and so do
    /// the adaptors and bindings if they serve just the columns marked as needed. Otherwise the columns
    /// are described afresh: every adaptor goes with the old columns, and the columns marked as needed
    /// get new ones before the next fetch.
    void UpdateMetadata();
    /// Marks the cursor open again after an execution; without_cursor: the execution opened none (it
    /// matched no row and returned SQL_NO_DATA), so the result has no row and nothing is fetched.
    void Reopen(bool without_cursor = false);

    bool IsOpen();
    const Support::tavrin_wstring& GetSqlText() const { return sql_; }
    /// Lets go of the statement's current result without closing the cursor, so that the statement can
    /// move on to its next result: the read-ahead stops, the columns are unbound, the adaptors and the
    /// spill file go. The columns stay described; no row can be read from then on.
    void LeaveCursor();

protected:
    // LumoSimpleResultSet
    /// Closes the spill file (its cellmarks fail from then on) and, when open, the ODBC cursor.
    void DoCloseCursor() override;
    /// Renews the adaptors of the marked columns, lets the executor raise a pending simulated cancel, and
    /// fetches.
    bool MoveToNextRow() override;

private:
    /// The buffer and indicator that the driver fills for a bound column on each fetch.
    struct BoundColumn {
        SQLSMALLINT c_type = 0;
        bool text = false;
        SQLLEN length = 0;
        SQLLEN indicator = 0;
        std::unique_ptr<std::byte[]> bytes;
    };

    void LogEntry(const char* method) const;
    /// Describes the columns afresh; after_execution also asks SQLDescribeColW first, and keeps the
    /// description when it reports what it reported at the last execution.
    void DescribeColumns(bool after_execution);
    /// Asks SQLDescribeColW about every column of the current result into asked_; false when the driver
    /// refuses one of the calls.
    bool AskColumns();
    /// Keeps the columns of the last execution for this one.
    void KeepColumns();
    /// Marks the needed columns that have no adaptor: they get one before the next fetch.
    void MarkNewAdaptors();
    /// Binds the columns whose adaptors were just made and that can be bound.
    void BindNeededColumns();
    /// Forgets every binding; never throws.
    void UnbindColumns() noexcept;
    /// Moves the bound value of the current row into the value through the adaptor, when it fits the
    /// adaptor's buffer whole; false when it must be read through SQLGetData.
    bool MoveBoundValue(std::uint16_t column, CDataAdaptor& adaptor);
    /// Moves a value as a fetch left it in the bound buffer (or a copy of it) into the adaptor, when it
    /// fits the adaptor's buffer whole.
    bool MoveFetchedValue(const BoundColumn& bound, SQLLEN indicator, const std::byte* bytes,
                          CDataAdaptor& adaptor);
    /// Reads the column of a row fetched ahead from its copy, as GetData reads it from the driver.
    bool ReadAheadValue(std::uint16_t column, TypedDataWrapper::SqlData& value, CDataAdaptor& adaptor);
    /// Reads a column that the thread read with SQLGetData: from its copy, or, at the column whose read
    /// ended the run, by finishing that read.
    bool ReadAheadRead(std::uint16_t column, TypedDataWrapper::SqlData& value, CDataAdaptor& adaptor);
    /// Starts reading ahead when every column is bound and read as bound, or is a date, time or timestamp.
    void StartReadAhead();
    /// Stops the read-ahead's thread and joins it, keeping what it fetched; without the lock.
    void StopReadAhead() noexcept;
    /// Stops reading ahead and forgets what was fetched ahead; the lock held. Never throws.
    void EndReadAhead() noexcept;
    BvnSpillFile& Spill();
    /// True for a driver known to wrap a stored integer beyond the range of a narrower C type without a
    /// word (SQLite's, which keeps any integer in any column): its integers are read as 64-bit values and
    /// checked against their column's type.
    bool WidensIntegers();
    /// Whether narrow text is read as the driver reads it wide (CDataAdaptor).
    bool MendsText();
    /// Whether the column is wide text that is never bound and the driver reads such text narrow as UTF-8
    /// (ODBCConnContext::ReadsTextNarrowAsUtf8) in the encoding narrow C buffers are taken to be in: its
    /// adaptor then reads it narrow, so that a long value is not converted whole by the driver.
    bool ReadsNarrow(std::uint16_t column);
    std::unique_ptr<CDataAdaptor> MakeAdaptor(std::uint16_t column);
    CDataAdaptor& AdaptorFor(std::uint16_t column);
    /// Reads the column of the current row into the value; true when it was spilled.
    bool ReadValue(std::uint16_t column, TypedDataWrapper::SqlData& value, CDataAdaptor& adaptor);
    /// Spills a whole value of the given bytes; returns its length.
    std::int32_t SpillWhole(const std::vector<std::byte>& bytes);
    /// Spills the rest of a value whose first piece is in value; returns its length. The rest is read
    /// through SQLGetData, or taken from whole (the value's bytes as a fetch left them) when given.
    std::int32_t SpillValue(std::uint16_t column, TypedDataWrapper::SqlData& value, CDataAdaptor& adaptor,
                            std::int64_t out_length, std::int32_t status, const std::byte* whole = nullptr);
    void CloseSpill();

    Support::ILogger* logger_;
    ODBCStmtContext& statement_;  // the executor's, which outlives its results
    Lumo::LumoResultSetColumns columns_;
    std::vector<std::uint8_t> new_adaptor_marks_;
    // Descriptive column attributes (column << 16 | field) that the driver refused on this statement.
    std::vector<std::uint32_t> refused_attributes_;
    // What SQLDescribeColW reported of each column when they were last described after an execution (valid
    // while described_after_execution_), and what it reports now; the names keep their storage.
    std::vector<DescribedColumn> described_;
    std::vector<DescribedColumn> asked_;
    bool described_after_execution_ = false;
    // Per column; null where the column is not bound. The driver writes into them on every fetch.
    std::vector<std::unique_ptr<BoundColumn>> bound_;
    bool any_bound_ = false;
    // The bound buffers hold the values of the current row.
    bool bound_row_ = false;
    // SQL_GETDATA_EXTENSIONS of the connection, asked once; -1 before.
    std::int64_t getdata_extensions_ = -1;
    // Whether the driver's integers are read wider and checked (WidensIntegers), asked once; -1 before.
    std::int8_t widen_integers_ = -1;
    std::vector<std::unique_ptr<CDataAdaptor>> adaptors_;
    std::int64_t row_count_ = -1;
    // Recursive: the base's cursor operations reach DoCloseCursor and MoveToNextRow with it held. Held
    // across the reader's SQLFetch, SQLGetData and SQLFreeStmt on purpose: a close from another worker
    // frees the bound buffers that a fetch writes into and closes the cursor that a read runs on, so it
    // waits for the read in progress; a cancel reaches the driver without it.
    Support::CriticalSection lock_;
    bool refresh_pending_ = false;
    SpillFileMaker make_spill_file_;
    // Shared with the cellmarks; made on first need and dropped (closed) with the cursor.
    std::shared_ptr<BvnSpillFile> spill_;
    std::int32_t spilled_start_ = 0;
    std::int32_t spilled_length_ = 0;
    bool open_ = true;
    bool without_cursor_ = false;
    // Registered with the statement on the first run, for the result set's life. Its own locks make it
    // safe to stop from any thread; the rest is used under lock_.
    BvnReadAhead read_ahead_;
    bool read_ahead_registered_ = false;
    // The values of the current row when it was fetched ahead (ahead_row_).
    std::vector<BvnReadAhead::Cell> ahead_cells_;
    bool ahead_row_ = false;
    // Rows fetched by the reader itself since the cursor opened or a run ended.
    std::uint32_t rows_in_a_row_ = 0;
    // The statement's cursor serial when the run started: another cursor on the statement ends it.
    std::uint64_t ahead_serial_ = 0;
    ICancelCheck* executor_;
    Support::tavrin_wstring sql_;
};

}  // namespace Tavrin::Brovane
