#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Lumo/IQueryExecutor.h"
#include "Lumo/IResult.h"
#include "Lumo/LumoColumnInfo.h"
#include "Lumo/LumoResultSetColumn.h"
#include "Lumo/LumoResultSetColumns.h"
#include "Lumo/LumoResults.h"
#include "Support/DiagState.h"
#include "Support/ErrorException.h"
#include "Support/IFile.h"
#include "TypedDataWrapper/SqlData.h"
#include "TypedDataWrapper/SqlTypeMetadata.h"
#include "TypedDataWrapper/SqlTypeMetadataFactory.h"

// Small data-store results, executors and files for the statement context: the bridge's own results are
// not part of this library, and some cases (a result that stops delivering, a full disk) no real
// component produces on demand.
namespace Tavrin::Server::Testing {

using Cell = std::optional<std::string>;
using Row = std::vector<Cell>;

/// A forward-only result set over rows of text cells (nullopt for NULL), with columns of the given SQL
/// types. Values are handed out in pieces as GetData's offset and limit ask; counts what it is asked.
class FakeResult final : public Lumo::IResult {
public:
    FakeResult(const std::vector<std::int16_t>& types, std::vector<Row> rows) : rows_(std::move(rows)) {
        for (std::int16_t type : types) {
            auto metadata =
                TypedDataWrapper::SqlTypeMetadataFactory::GetInstance().CreateNewSqlType(type, false, false);
            metadata->SetLengthOrIntervalPrecision(64);
            columns_.AddColumn(std::make_unique<Lumo::LumoResultSetColumn>(
                std::move(metadata), std::make_unique<Lumo::LumoColumnInfo>()));
        }
    }

    void CloseCursor() override { ++closed; }
    void SetDataNeeded(std::uint16_t column, bool needed) override {
        if (needed) {
            needed_.push_back(column);
        }
    }
    bool IsDataNeeded(std::uint16_t column) override {
        return std::find(needed_.begin(), needed_.end(), column) != needed_.end();
    }
    bool GetData(std::uint16_t column, TypedDataWrapper::SqlData& data, std::uint32_t offset,
                 std::uint32_t limit) override {
        ++reads;
        if (column == fail_column && !driver_error.empty()) {
            // As the bridge raises a failed SQLGetData: the data source's own text and native code.
            throw Support::ErrorException(true, Support::kDiagGeneralError, kDriverNativeError,
                                          Support::tavrin_wstring(driver_error), -1, -1);
        }
        if (column == fail_column) {
            throw Support::ErrorException(Support::kDiagGeneralError, Support::kComponentLumo,
                                          Support::tavrin_wstring("InvalidColumnNum"), -1, -1);
        }
        const Cell& cell = rows_.at(row_ - 1).at(column);
        data.SetNull(!cell.has_value());
        if (!cell) {
            return false;
        }
        const std::size_t rest = offset >= cell->size() ? 0 : cell->size() - offset;
        const std::size_t piece =
            stall_after != 0 && reads > stall_after ? 0 : std::min<std::size_t>(rest, limit);
        data.SetLength(static_cast<std::uint32_t>(piece));
        data.SetDataLength(static_cast<std::uint32_t>(piece));
        if (piece != 0) {
            std::memcpy(data.GetBuffer(), cell->data() + offset, piece);
        }
        return rest > piece || (stall_after != 0 && reads > stall_after);
    }
    std::unique_ptr<Lumo::ICellmark> MarkCell(std::uint16_t) override { return nullptr; }
    std::int32_t GetResultType() override { return Lumo::kResultTypeResultSet; }
    bool HasRowCount() override { return false; }
    std::uint32_t GetRowCount() override { return Lumo::kRowCountUnknown; }
    Lumo::IColumns* GetSelectColumns() override { return &columns_; }
    void SetCursorType(std::int32_t) override {}
    void SetFetchSize(std::uint32_t) override {}
    bool Move(std::int32_t, std::int32_t) override {
        ++moves;
        if (row_ < rows_.size()) {
            ++row_;
            return true;
        }
        return false;
    }

    const std::vector<std::uint16_t>& Needed() const { return needed_; }

    int closed = 0;
    std::uint64_t reads = 0;
    std::uint64_t moves = 0;
    /// After this many reads every read delivers nothing and still reports more (0: never).
    std::uint64_t stall_after = 0;
    /// Reads of this column fail: with the ready text of a driver error when one is given, else keyed.
    std::int32_t fail_column = -1;
    std::string driver_error;
    static constexpr std::int32_t kDriverNativeError = 7001;

private:
    std::vector<Row> rows_;
    std::size_t row_ = 0;
    Lumo::LumoResultSetColumns columns_;
    std::vector<std::uint16_t> needed_;
};

/// A result holding one long value of the given length without keeping it: every piece is zeros except
/// where the value's last bytes (the tail) fall. It stops at the length, so code that fails to stop
/// reading ends with a wrong answer instead of reading for ever. The caller has read the first piece.
class LongValueResult final : public Lumo::IResult {
public:
    LongValueResult(std::uint64_t length, std::string tail, std::uint64_t first_piece)
        : length_(length), tail_(std::move(tail)), delivered_(first_piece) {}
    void CloseCursor() override {}
    void SetDataNeeded(std::uint16_t, bool) override {}
    bool IsDataNeeded(std::uint16_t) override { return true; }
    bool GetData(std::uint16_t, TypedDataWrapper::SqlData& data, std::uint32_t, std::uint32_t limit) override {
        ++reads;
        const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(limit, length_ - delivered_));
        data.SetLength(piece);
        if (piece != 0) {
            std::memset(data.GetBuffer(), 0, piece);
        }
        const std::uint64_t tail_start = length_ - tail_.size();
        for (std::uint64_t at = std::max(delivered_, tail_start); at < delivered_ + piece; ++at) {
            data.GetBuffer()[at - delivered_] = static_cast<std::byte>(tail_[at - tail_start]);
        }
        delivered_ += piece;
        return delivered_ < length_;
    }
    std::unique_ptr<Lumo::ICellmark> MarkCell(std::uint16_t) override { return nullptr; }
    std::int32_t GetResultType() override { return Lumo::kResultTypeResultSet; }
    bool HasRowCount() override { return false; }
    std::uint32_t GetRowCount() override { return 0; }
    Lumo::IColumns* GetSelectColumns() override { return nullptr; }
    void SetCursorType(std::int32_t) override {}
    void SetFetchSize(std::uint32_t) override {}
    bool Move(std::int32_t, std::int32_t) override { return true; }

    std::uint64_t reads = 0;

private:
    std::uint64_t length_;
    std::string tail_;
    std::uint64_t delivered_;
};

/// An executor whose results hold one fake result; counts cancels, and records its deletion.
class FakeExecutor final : public Lumo::IQueryExecutor {
public:
    explicit FakeExecutor(std::unique_ptr<Lumo::IResult> result = nullptr,
                          std::atomic<int>* deleted = nullptr)
        : deleted_(deleted) {
        if (result != nullptr) {
            results_.AddResult(std::move(result));
        }
    }
    ~FakeExecutor() override {
        alive_ = 0;
        if (deleted_ != nullptr) {
            ++*deleted_;
        }
    }
    void CancelExecute() override {
        // A cancel that reached a deleted executor would read freed memory here (AddressSanitizer).
        if (alive_ != 0x5a5a5a5a) {
            std::abort();
        }
        ++cancels;
        // A copy: a cancel let through to an executor deleted meanwhile must not run a destroyed hook.
        const std::function<void()> hook = on_cancel;
        if (hook) {
            hook();
        }
    }
    void ClearCancel() override { ++clears; }
    void PopulateParameters(Lumo::IParameterManager&) override {}
    void PushParamData(std::uint16_t, Lumo::IParameterSource&) override {}
    void FinalizePushedParamData() override {}
    void Execute(Support::IWarningListener&, Lumo::IParameterSetIter&, Lumo::IParameterSetIter&,
                 Lumo::IParameterSetStatusSet&) override {}
    Lumo::IResults* GetResults() override { return &results_; }
    std::uint16_t GetNumParams() override { return 0; }

    std::atomic<int> cancels{0};
    int clears = 0;
    /// Runs in each cancel once it is counted; a test holds the cancel there.
    std::function<void()> on_cancel;

private:
    Lumo::LumoResults results_;
    std::atomic<int>* deleted_;
    volatile std::uint32_t alive_ = 0x5a5a5a5a;
};

/// A file in memory that can be told to take only so many bytes (a full disk); records its writes.
class VectorFile final : public Support::IFile {
public:
    explicit VectorFile(std::uint64_t capacity = UINT64_MAX, bool keep_bytes = true)
        : capacity_(capacity), keep_bytes_(keep_bytes) {}
    bool IsOpen() const override { return true; }
    void Flush() override {}
    const Support::tavrin_wstring& GetName() const override { return name_; }
    std::int64_t GetPosition() override { return position_; }
    std::int64_t Read(void* buffer, std::int64_t count) override {
        const std::int64_t available =
            std::max<std::int64_t>(0, static_cast<std::int64_t>(bytes_.size()) - position_);
        const std::int64_t n = std::min(count, available);
        std::memcpy(buffer, bytes_.data() + position_, static_cast<std::size_t>(n));
        position_ += n;
        return n;
    }
    bool Reopen(std::int32_t) override { return true; }
    std::int64_t Seek(std::int64_t offset, std::int32_t origin) override {
        if (origin != Support::kSeekFromStart || offset < 0) {
            return -1;
        }
        position_ = offset;
        return position_;
    }
    std::int64_t Write(const void* buffer, std::int64_t count) override {
        const auto room = static_cast<std::int64_t>(std::min<std::uint64_t>(
            capacity_ - std::min<std::uint64_t>(capacity_, static_cast<std::uint64_t>(position_)),
            INT64_MAX));
        const std::int64_t n = std::min(count, room);
        writes.push_back(static_cast<std::uint64_t>(n));
        if (keep_bytes_) {
            if (bytes_.size() < static_cast<std::size_t>(position_ + n)) {
                bytes_.resize(static_cast<std::size_t>(position_ + n));
            }
            std::memcpy(bytes_.data() + position_, buffer, static_cast<std::size_t>(n));
        }
        position_ += n;
        return n;
    }

    std::string Contents() const {
        return std::string(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
    }

    std::vector<std::uint64_t> writes;

private:
    std::uint64_t capacity_;
    bool keep_bytes_;
    std::vector<std::byte> bytes_;
    std::int64_t position_ = 0;
    Support::tavrin_wstring name_;
};

}  // namespace Tavrin::Server::Testing
