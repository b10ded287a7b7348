/*
 * Holds a statement's row count as a signed 64-bit number, starting at -1 for no count, and leaves
 * it to two shared helpers to turn that into the yes/no and unsigned 32-bit answers.
 */
#include "Brovane/BvnRowCountResult.h"

#include "Support/ILogger.h"

namespace Tavrin::Brovane {
namespace {

constexpr const char* kNamespace = "Tavrin::Brovane";
constexpr const char* kClass = "BvnRowCountResult";

}  // namespace

BvnRowCountResult::BvnRowCountResult(Support::ILogger* logger, ODBCStmtContext& statement)
    : logger_(logger), statement_(statement) {
    LogEntry("BvnRowCountResult");
}

BvnRowCountResult::~BvnRowCountResult() { LogEntry("~BvnRowCountResult"); }

void BvnRowCountResult::LogEntry(const char* method) const {
    if (logger_ != nullptr) {
        logger_->LogFunctionEntry(kNamespace, kClass, method);
    }
}

bool BvnRowCountResult::HasRowCount() {
    LogEntry("HasRowCount");
    return IsRowCountKnown(row_count_);
}

std::uint32_t BvnRowCountResult::GetRowCount() {
    LogEntry("GetRowCount");
    return ReportedRowCount(row_count_);
}

void BvnRowCountResult::SetRowCount(std::int64_t count) {
    LogEntry("SetRowCount");
    // The last call wins, and the number is kept as given, negative or not.
    row_count_ = count;
}

}  // namespace Tavrin::Brovane
