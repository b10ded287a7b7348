/*
 * Stands for one cell whose bytes lie in a shared spill file, remembering only its column, row,
 * start and length there. Reads go through to the file with that position, so nothing is cached
 * here. The shared pointer keeps the file object alive as long as the cellmark, yet the file may
 * be closed meanwhile.
 */
#include "Brovane/BvnCellmark.h"

#include <algorithm>
#include <utility>

#include "Brovane/BvnMessages.h"
#include "Brovane/BvnSpillFile.h"
#include "Support/DiagState.h"
#include "Support/ErrorException.h"
#include "Support/ILogger.h"

namespace Tavrin::Brovane {
namespace {

constexpr const char* kNamespace = "Tavrin::Brovane";
constexpr const char* kClass = "BvnCellmark";

}  // namespace

BvnCellmark::BvnCellmark(std::shared_ptr<BvnSpillFile> spill_file, Support::ILogger* logger,
                         std::uint16_t column, std::uint32_t row, std::int32_t start, std::int32_t length)
    : logger_(logger),
      spill_file_(std::move(spill_file)),
      column_(column),
      row_(row),
      start_(start),
      length_(length) {
    LogEntry("BvnCellmark");
}

BvnCellmark::~BvnCellmark() { LogEntry("~BvnCellmark"); }

void BvnCellmark::LogEntry(const char* method) const {
    if (logger_ != nullptr) {
        logger_->LogFunctionEntry(kNamespace, kClass, method);
    }
}

std::uint16_t BvnCellmark::GetColumn() {
    LogEntry("GetColumn");
    return column_;
}

std::uint32_t BvnCellmark::GetRow() {
    LogEntry("GetRow");
    return row_;
}

std::uint32_t BvnCellmark::GetCachedSize() {
    LogEntry("GetCachedSize");
    return 0;
}

bool BvnCellmark::RetrieveData(TypedDataWrapper::SqlData& value, std::uint32_t offset,
                               std::uint32_t maximum) {
    LogEntry("RetrieveData");
    if (!spill_file_) {
        throw Support::ErrorException(Support::kDiagGeneralError, Support::kComponentBridge,
                                      Support::tavrin_wstring(kBvnResultSetClosed), -1, -1);
    }
    return spill_file_->Read(start_, length_, offset, maximum, value);
}

// Answers without throwing: a missing or closed file gives nullopt, which is distinct from 0,
// nothing left.
std::optional<std::uint32_t> BvnCellmark::GetRemainingLength(std::uint32_t offset) {
    if (!spill_file_ || spill_file_->IsClosed()) {
        return std::nullopt;
    }
    // A negative length counts as empty; cast directly, -1 would become 4294967295.
    const auto length = static_cast<std::uint32_t>(std::max(length_, 0));
    // With length 10, offset 4 leaves 6; offset 10 or more gives 0, where the unsigned subtraction
    // could wrap.
    return offset < length ? length - offset : 0;
}

}  // namespace Tavrin::Brovane
