#pragma once

#include <cstdint>
#include <memory>

namespace Tavrin::TypedDataWrapper {
class SqlData;
}  // namespace Tavrin::TypedDataWrapper

namespace Tavrin::Lumo {

class ICellmark;
class IColumns;

/// What GetResultType answers.
inline constexpr std::int32_t kResultTypeRowCount = 0;
inline constexpr std::int32_t kResultTypeResultSet = 1;
/// A row count that is not known.
inline constexpr std::uint32_t kRowCountUnknown = 0xFFFFFFFF;
/// A byte limit of a data read that sets no limit.
inline constexpr std::uint32_t kNoByteLimit = 0xFFFFFFFF;

/// One result of an execution or a catalog query: a row count or a result set.
class IResult {
public:
    virtual ~IResult() = default;

    virtual void CloseCursor() = 0;
    /// Marks whether the caller will read the column.
    virtual void SetDataNeeded(std::uint16_t column, bool needed) = 0;
    virtual bool IsDataNeeded(std::uint16_t column) = 0;
    /// Copies the column's value of the current row, from the byte offset and at most byte_limit bytes
    /// (kNoByteLimit: all), into the buffer, null flag included. True when more data remains.
    virtual bool GetData(std::uint16_t column, TypedDataWrapper::SqlData& data, std::uint32_t offset,
                         std::uint32_t byte_limit) = 0;
    /// A handle on a large value of the current row, read later in pieces; the caller owns it. Null when
    /// the result keeps no cellmarks of its own: the caller then keeps the value itself, reading the rest
    /// through GetData at later offsets. A row count has no cell and throws "CellmarkingNotSupported".
    virtual std::unique_ptr<ICellmark> MarkCell(std::uint16_t column) = 0;
    /// kResultTypeRowCount or kResultTypeResultSet.
    virtual std::int32_t GetResultType() = 0;
    virtual bool HasRowCount() = 0;
    /// kRowCountUnknown when not known.
    virtual std::uint32_t GetRowCount() = 0;
    /// Owned by the result; null for a row count.
    virtual IColumns* GetSelectColumns() = 0;
    /// Result sets accept only 0 (forward only).
    virtual void SetCursorType(std::int32_t cursor_type) = 0;
    /// A rows-per-fetch hint; result sets ignore it, row counts refuse it like every cursor operation.
    virtual void SetFetchSize(std::uint32_t rows) = 0;
    /// Moves the cursor (direction 2: next row); true while positioned on a row.
    virtual bool Move(std::int32_t direction, std::int32_t offset) = 0;
};

}  // namespace Tavrin::Lumo
