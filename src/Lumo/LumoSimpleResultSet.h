#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Lumo/IResult.h"

namespace Tavrin::Lumo {

/// Directions of IResult::Move.
using LumoTraverseDirection = std::int32_t;
inline constexpr LumoTraverseDirection kTraverseNext = 2;

/// The base of a forward-only result set: the row position, the per-column data-needed flags and the
/// cursor operations. An implementation supplies the data reads, the row count, the columns,
/// DoCloseCursor and MoveToNextRow.
class LumoSimpleResultSet : public IResult {
public:
    // IResult
    /// Back before the first row, then DoCloseCursor.
    void CloseCursor() override;
    /// Throws BadColumnException "InvalidColumnNum" for a column that GetSelectColumns does not have,
    /// so that no flag is ever kept beyond the column list.
    void SetDataNeeded(std::uint16_t column, bool needed) override;
    /// False for a column never marked.
    bool IsDataNeeded(std::uint16_t column) override;
    /// Null: the base keeps no cellmarks, so the caller keeps a large value itself (reading the rest
    /// through GetData at later offsets).
    std::unique_ptr<ICellmark> MarkCell(std::uint16_t column) override;
    std::int32_t GetResultType() override { return kResultTypeResultSet; }
    /// Accepts 0 (forward only); any other type throws LumoException "CursorTypeNotSupported".
    void SetCursorType(std::int32_t cursor_type) override;
    void SetFetchSize(std::uint32_t) override {}
    /// Only kTraverseNext; any other direction throws LumoException "ResultSetTraverseDirNotSupported".
    /// The offset is not used.
    bool Move(std::int32_t direction, std::int32_t offset) override;

    /// Whether Move was called since construction or the last CloseCursor.
    bool IsStarted() const { return started_; }
    /// The current row, counting from 0 at the first row.
    std::uint32_t GetCurrentRow() const { return row_; }

protected:
    virtual void DoCloseCursor() = 0;
    /// Fetches the next row; true while there is one.
    virtual bool MoveToNextRow() = 0;

private:
    bool started_ = false;
    std::uint32_t row_ = 0;
    std::vector<std::uint8_t> data_needed_;
};

}  // namespace Tavrin::Lumo
