#include "Server/Dispatch/StatementDataReads.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "Lumo/ICellmark.h"
#include "Lumo/IColumns.h"
#include "Lumo/IParameterSetStatusSet.h"
#include "Lumo/IResult.h"
#include "Server/Dispatch/DataResponseWriter.h"
#include "Server/Dispatch/DiagnosticsManager.h"
#include "Server/Dispatch/LumoContextStatement.h"
#include "Server/Dispatch/OutputParameterDataCache.h"
#include "Server/Dispatch/ParameterSetStatusCache.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Support/ErrorBoundary.h"
#include "Support/ErrorException.h"
#include "Support/MemoryShare.h"
#include "Support/ResourceBounds.h"
#include "TypedDataWrapper/SqlData.h"
#include "TypedDataWrapper/SqlTypeMetadata.h"

namespace Tavrin::Server {
namespace {

// Directions of IResult::Move.
constexpr std::int32_t kMoveNext = 2;
// Cells of result rows and large values report no row to warnings; output parameters report none at all.
constexpr std::int32_t kRowOfResultCells = -2;
constexpr std::int32_t kNoPosition = -1;

Lumo::IResult& RequireResult(LumoContextStatement& statement) {
    Lumo::IResult* result = statement.GetCurrentResult();
    if (result == nullptr) {
        throw ServerException(kLumoResultSetNotFound);
    }
    return *result;
}

Lumo::IColumns& RequireColumns(Lumo::IResult& result) {
    Lumo::IColumns* columns = result.GetSelectColumns();
    if (columns == nullptr) {
        throw ServerException(kNoColumnsInResult);
    }
    return *columns;
}

// SQLite's refusals of allocations under the calling thread's share from the making on.
class SqliteRefusals {
public:
    SqliteRefusals() : share_(CurrentShare()), before_(share_ != nullptr ? share_->GetBoundRefusals() : 0) {}

    // After a failed call: the record naming the bound of SQLite's memory that refused an allocation of
    // it, which the driver words as its own out-of-memory error; none when no bound refused one.
    std::optional<ServerException> Record() const {
        if (share_ == nullptr || share_->GetBoundRefusals() == before_) {
            return std::nullopt;
        }
        // Told here, with the cell: not again with the client's next failure.
        share_->TakeUntoldRefusals();
        return SqliteOutOfMemory(Support::RefusalOf(share_->GetLastRefusingBound()));
    }

private:
    static Support::MemoryShare* CurrentShare() {
        const Support::MemoryShareScope* scope = Support::MemoryShareScope::Current();
        return scope != nullptr ? scope->GetShare() : nullptr;
    }

    Support::MemoryShare* const share_;
    const std::uint64_t before_;
};

// Runs the read of one cell. A failure belongs to the cell, not to the read: the cell gets status 2, the
// failure (the driver's error with its text and native code) reaches the client as a warning for the
// cell's row and column, after the record naming SQLite's bound when one refused its memory, and false
// tells the caller to go on with the next cell. A lost connection still ends the read.
template <typename Read>
bool ReadCell(DataResponseWriter& writer, DiagnosticsManager& diagnostics, std::int32_t column, Read&& read) {
    std::optional<Support::ErrorException> failure;
    const SqliteRefusals refusals;
    try {
        read();
        return true;
    } catch (const std::bad_alloc&) {
        failure.emplace(ServerException(kServerOutOfMemError));
    } catch (...) {
        failure.emplace(Support::CaughtFailure(ServerException(kUnknownReadError)));
    }
    writer.PushStatus(kCellNoValue);
    if (const std::optional<ServerException> bound = refusals.Record()) {
        diagnostics.PostWarning(bound->GetDiagState(), bound->GetComponentId(), bound->GetMessageKey(),
                                bound->GetParameters(), kRowOfResultCells, column);
    }
    const std::int32_t native_error =
        failure->IsPreformatted() ? failure->GetNativeErrorCode(nullptr, diagnostics.GetLocale()) : 0;
    PostCellWarning(diagnostics, *failure, native_error, kRowOfResultCells, column);
    return false;
}

// Reads one slice of a large value into data: exactly count bytes from offset.
void RetrieveSlice(Lumo::ICellmark& cellmark, TypedDataWrapper::SqlData& data, std::uint32_t offset,
                   std::uint32_t count) {
    data.SetNull(false);
    cellmark.RetrieveData(data, offset, count);
    if (data.GetLength() != count || data.GetBuffer() == nullptr) {
        throw ServerException(kUnknownReadError);
    }
}

// Sends total bytes of the value behind the cellmark from offset on in pieces, reading them a slice at a
// time into data as the pieces go out, so the first reply leaves at once and no more than a slice is held.
// A value that cannot be read gets status 2 with a warning and false, as a whole read would; past the first
// slice the pieces sent so far stay sent.
bool ReadLargeValueInSlices(Lumo::ICellmark& cellmark, TypedDataWrapper::SqlData& data,
                            DataResponseWriter& writer, DiagnosticsManager& diagnostics, std::uint16_t column,
                            std::uint32_t offset, std::uint32_t total) {
    std::uint32_t count = kLargeValueSlice;
    if (!ReadCell(writer, diagnostics, column, [&] { RetrieveSlice(cellmark, data, offset, count); })) {
        return false;
    }
    writer.BeginValueInPieces(total, diagnostics);
    for (std::uint32_t sent = 0;;) {
        writer.WriteValueBytes(data.GetBuffer(), count, diagnostics);
        sent += count;
        if (sent == total) {
            return true;
        }
        count = std::min(total - sent, kLargeValueSlice);
        if (!ReadCell(writer, diagnostics, column,
                      [&] { RetrieveSlice(cellmark, data, offset + sent, count); })) {
            return false;
        }
    }
}

}  // namespace

CellKind CellKindOf(const TypedDataWrapper::SqlTypeMetadata& metadata) {
    CellKind kind;
    kind.exact_numeric = metadata.IsExactNumeric();
    kind.text_like =
        kind.exact_numeric || metadata.IsCharacter() || metadata.IsWideCharacter() || metadata.IsBinary();
    return kind;
}

void ReadColumnData(LumoContextStatement& statement, DataResponseWriter& writer,
                    DiagnosticsManager& diagnostics, std::uint32_t chunk_count,
                    std::uint32_t cached_cellmark_limit, std::uint32_t max_chunk_size) {
    Lumo::IResult& result = RequireResult(statement);
    const std::uint16_t column_count = RequireColumns(result).GetColumnCount();
    // A failure the last read met after the rows it sent answers this read.
    statement.RaiseKeptReadFailure();
    std::vector<ColumnCacheEntry>& cache = statement.GetColumnCache();
    // A row value is read up to what fits a chunk with its length word; a longer one goes behind a cellmark.
    const std::uint32_t read_limit = max_chunk_size > 4 ? max_chunk_size - 4 : 0;
    std::uint32_t row_number = statement.GetLastCellmarkRow();
    std::uint64_t cellmark_bytes = 0;
    // Rows this read moved to.
    std::uint32_t rows = 0;
    // The share SQLite's allocations of this thread count on: a refusal it counts during a failed move, or
    // one not told yet (a fetch made ahead on another thread), goes with the failure kept.
    const Support::MemoryShareScope* memory = Support::MemoryShareScope::Current();
    Support::MemoryShare* sqlite_share = memory != nullptr ? memory->GetShare() : nullptr;
    bool result_ended = false;
    for (;;) {
        if (writer.GetChunkBreakCount() >= chunk_count) {
            break;
        }
        if (cached_cellmark_limit != 0 && cellmark_bytes >= cached_cellmark_limit) {
            break;
        }
        bool moved = false;
        const std::uint64_t refusals = sqlite_share != nullptr ? sqlite_share->GetBoundRefusals() : 0;
        try {
            moved = result.Move(kMoveNext, 1);
        } catch (const Support::ThreadInterruptException&) {
            throw;
        } catch (const Support::ErrorException&) {
            if (rows == 0) {
                throw;
            }
            // The rows before the failure go out first, as a direct program fetches them before it meets
            // it; the next read raises it, with the bound on SQLite's memory it met.
            std::optional<Support::SqliteBound> refused;
            if (sqlite_share != nullptr &&
                (sqlite_share->TakeUntoldRefusals() || sqlite_share->GetBoundRefusals() != refusals)) {
                refused = sqlite_share->GetLastRefusingBound();
            }
            statement.KeepReadFailure(std::current_exception(), refused);
            break;
        }
        if (!moved) {
            result_ended = true;
            break;
        }
        ++rows;
        ++row_number;
        for (std::uint16_t i = 0; i < column_count; ++i) {
            TypedDataWrapper::SqlData* data = i < cache.size() ? cache[i].data.get() : nullptr;
            if (data == nullptr) {
                writer.PushStatus(kCellNoValue);
                continue;
            }
            std::uint32_t cellmark = 0;
            const bool read = ReadCell(writer, diagnostics, i, [&] {
                data->SetNull(false);
                if (result.GetData(i, *data, 0, read_limit)) {
                    std::unique_ptr<Lumo::ICellmark> marked = result.MarkCell(i);
                    if (marked == nullptr) {
                        marked = statement.CreateDefaultCellmark(result, i, row_number, *data);
                    }
                    const std::uint32_t kept = marked->GetLength();
                    cellmark = statement.InsertCellmark(std::move(marked));
                    cellmark_bytes += kept;
                }
            });
            if (!read) {
                continue;
            }
            if (cellmark != 0) {
                writer.WriteCellmarkHandle(cellmark, diagnostics);
            } else {
                writer.WriteColumnData(CellKind{cache[i].exact_numeric, cache[i].text_like}, *data,
                                       diagnostics, false, kRowOfResultCells, i);
            }
        }
    }
    writer.PushStatus(result_ended ? kReadComplete : kReadMayContinue);
    writer.FinishRKPData(diagnostics);
}

void ReadLargeColumnData(LumoContextStatement& statement, DataResponseWriter& writer,
                         DiagnosticsManager& diagnostics, std::uint32_t handle, std::uint32_t offset,
                         std::uint32_t maximum) {
    Lumo::IResult& result = RequireResult(statement);
    Lumo::ICellmark& cellmark = statement.GetCellmark(handle);
    RequireColumns(result);
    const std::uint16_t column = cellmark.GetColumn();
    result.SetDataNeeded(column, true);
    std::vector<ColumnCacheEntry>& cache = statement.GetColumnCache();
    // The result changed since the cellmark was made: there is no buffer to read its value into.
    if (column >= cache.size() || cache[column].data == nullptr) {
        writer.PushStatus(kCellNoValue);
        writer.FinishRKPData(diagnostics);
        return;
    }
    TypedDataWrapper::SqlData& data = *cache[column].data;
    const CellKind kind{cache[column].exact_numeric, cache[column].text_like};
    const std::uint32_t limit = std::min(maximum, kMaxLargeValueRead);
    const std::optional<std::uint32_t> remaining = cellmark.GetRemainingLength(offset);
    // Text and binary bytes go out as they are, so a long read of them can be sent while it is read.
    if (remaining && kind.text_like && !kind.exact_numeric &&
        std::min(*remaining, limit) > kLargeValueSlice) {
        if (ReadLargeValueInSlices(cellmark, data, writer, diagnostics, column, offset,
                                   std::min(*remaining, limit))) {
            writer.PushStatus(*remaining > limit ? kReadMayContinue : kReadComplete);
        }
        writer.FinishRKPData(diagnostics);
        return;
    }
    bool more = false;
    if (!ReadCell(writer, diagnostics, column, [&] {
            data.SetNull(false);
            more = cellmark.RetrieveData(data, offset, limit);
        })) {
        writer.FinishRKPData(diagnostics);
        return;
    }
    writer.WriteColumnData(kind, data, diagnostics, true, kRowOfResultCells, column);
    writer.PushStatus(more ? kReadMayContinue : kReadComplete);
    writer.FinishRKPData(diagnostics);
}

void ReadParameterData(DataResponseWriter& writer, DiagnosticsManager& diagnostics,
                       ParameterSetStatusCache& statuses, OutputParameterDataCache& outputs) {
    outputs.Reset();
    for (std::uint32_t set = 1; outputs.NextParameterSet(); ++set) {
        const std::int32_t status = statuses.GetStatus(set);
        if (status != Lumo::kParamSetSuccess && status != Lumo::kParamSetSuccessWithInfo &&
            status != Lumo::kParamSetDiagnosticsUnavailable) {
            continue;
        }
        while (outputs.NextParameter()) {
            TypedDataWrapper::SqlData* value = outputs.GetParameterData();
            if (value == nullptr) {
                writer.PushStatus(kCellNoValue);
                continue;
            }
            writer.WriteColumnData(CellKindOf(value->GetMetadata()), *value, diagnostics, true, kNoPosition,
                                   kNoPosition);
        }
    }
    writer.PushStatus(kReadComplete);
    writer.FinishRKPData(diagnostics);
}

}  // namespace Tavrin::Server
