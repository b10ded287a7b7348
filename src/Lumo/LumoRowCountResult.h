#pragma once

#include <cstdint>
#include <memory>

#include "Lumo/IResult.h"

namespace Tavrin::Lumo {

/// The base of a result that carries only a row count: every cursor and data operation throws
/// LumoException "CannotPerformCursorOrDataRetrievalOperationOnRowCountResult". An implementation
/// supplies the row count.
class LumoRowCountResult : public IResult {
public:
    // IResult
    void CloseCursor() override;
    void SetDataNeeded(std::uint16_t column, bool needed) override;
    bool IsDataNeeded(std::uint16_t column) override;
    bool GetData(std::uint16_t column, TypedDataWrapper::SqlData& data, std::uint32_t offset,
                 std::uint32_t byte_limit) override;
    /// Throws LumoException "CellmarkingNotSupported": a row count has no cell to mark.
    std::unique_ptr<ICellmark> MarkCell(std::uint16_t column) override;
    std::int32_t GetResultType() override { return kResultTypeRowCount; }
    IColumns* GetSelectColumns() override { return nullptr; }
    void SetCursorType(std::int32_t cursor_type) override;
    void SetFetchSize(std::uint32_t rows) override;
    bool Move(std::int32_t direction, std::int32_t offset) override;
};

}  // namespace Tavrin::Lumo
