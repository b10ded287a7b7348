/*
 * Refuses the cursor and data operations of a result that has only a row count. They all end in an
 * exception without touching any state, most through one shared helper, while marking a cell has
 * its own message.
 */
#include "Lumo/LumoRowCountResult.h"

#include "Lumo/ICellmark.h"
#include "Lumo/LumoException.h"
#include "Lumo/LumoMessages.h"

namespace Tavrin::Lumo {

namespace {

// The noreturn attribute lets the functions that return bool end in this call without a return
// statement; a version that could return would leave them without a value.
[[noreturn]] void ThrowNoCursor() {
    throw LumoException(tavrin_wstring(kCannotPerformCursorOrDataRetrievalOperationOnRowCountResult), -1, -1);
}

}  // namespace

void LumoRowCountResult::CloseCursor() { ThrowNoCursor(); }
void LumoRowCountResult::SetDataNeeded(std::uint16_t, bool) { ThrowNoCursor(); }
bool LumoRowCountResult::IsDataNeeded(std::uint16_t) { ThrowNoCursor(); }
bool LumoRowCountResult::GetData(std::uint16_t, TypedDataWrapper::SqlData&, std::uint32_t, std::uint32_t) {
    ThrowNoCursor();
}
std::unique_ptr<ICellmark> LumoRowCountResult::MarkCell(std::uint16_t) {
    throw LumoException(tavrin_wstring(kCellmarkingNotSupported), -1, -1);
}
void LumoRowCountResult::SetCursorType(std::int32_t) { ThrowNoCursor(); }
void LumoRowCountResult::SetFetchSize(std::uint32_t) { ThrowNoCursor(); }
bool LumoRowCountResult::Move(std::int32_t, std::int32_t) { ThrowNoCursor(); }

}  // namespace Tavrin::Lumo
