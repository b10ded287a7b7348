/*
 * Tracks the position of a forward-only cursor and which columns the caller wants, and leaves the
 * fetching to the derived class. Move updates the position first and then calls MoveToNextRow,
 * whose answer it returns.
 */
#include "Lumo/LumoSimpleResultSet.h"

#include "Lumo/ICellmark.h"
#include "Lumo/IColumns.h"
#include "Lumo/LumoException.h"
#include "Lumo/LumoMessages.h"
#include "Support/NumberConverter.h"

namespace Tavrin::Lumo {

using Support::NumberConverter;

void LumoSimpleResultSet::CloseCursor() {
    // The position is reset before the derived class closes, so it is back at the start even if
    // DoCloseCursor throws. The data-needed flags are kept.
    started_ = false;
    row_ = 0;
    DoCloseCursor();
}

void LumoSimpleResultSet::SetDataNeeded(std::uint16_t column, bool needed) {
    IColumns* columns = GetSelectColumns();
    const std::uint16_t count = columns == nullptr ? 0 : columns->GetColumnCount();
    if (column >= count) {
        throw BadColumnException(tavrin_wstring(kInvalidColumnNum),
                                 {NumberConverter::ConvertUInt16ToWString(column)}, -1, -1);
    }
    // Grows to the whole column count at once: marking column 3 of 5 first makes five flags, the
    // other four 0. Flags set earlier keep their values.
    if (column >= data_needed_.size()) {
        data_needed_.resize(count, 0);
    }
    data_needed_[column] = needed ? 1 : 0;
}

bool LumoSimpleResultSet::IsDataNeeded(std::uint16_t column) {
    return column < data_needed_.size() && data_needed_[column] != 0;
}

std::unique_ptr<ICellmark> LumoSimpleResultSet::MarkCell(std::uint16_t) { return nullptr; }

void LumoSimpleResultSet::SetCursorType(std::int32_t cursor_type) {
    if (cursor_type != 0) {
        throw LumoException(tavrin_wstring(kCursorTypeNotSupported),
                            {NumberConverter::ConvertInt32ToWString(cursor_type)}, -1, -1);
    }
}

bool LumoSimpleResultSet::Move(std::int32_t direction, std::int32_t) {
    if (direction != kTraverseNext) {
        throw LumoException(tavrin_wstring(kResultSetTraverseDirNotSupported),
                            {NumberConverter::ConvertInt32ToWString(direction)}, -1, -1);
    }
    // The first Move lands on row 0 instead of counting up, so the second gives row 1.
    if (started_) {
        ++row_;
    } else {
        started_ = true;
        row_ = 0;
    }
    return MoveToNextRow();
}

}  // namespace Tavrin::Lumo
