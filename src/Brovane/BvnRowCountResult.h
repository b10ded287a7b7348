#pragma once

#include <cstdint>

#include "Brovane/IBvnResult.h"
#include "Lumo/LumoRowCountResult.h"

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Brovane {

class ODBCStmtContext;

/// The result of a bridge statement that produces no columns: only the row count that the executor
/// sets. Its cursor and data operations refuse, as LumoRowCountResult's do.
class BvnRowCountResult final : public Lumo::LumoRowCountResult, public IBvnResult {
public:
    /// The logger (may be null) and the statement context outlive the result.
    BvnRowCountResult(Support::ILogger* logger, ODBCStmtContext& statement);
    ~BvnRowCountResult() override;

    // IResult
    /// True once a count of 0 or more was set.
    bool HasRowCount() override;
    /// Lumo::kRowCountUnknown without a count.
    std::uint32_t GetRowCount() override;

    // IBvnResult
    void SetRowCount(std::int64_t count) override;

private:
    void LogEntry(const char* method) const;

    Support::ILogger* logger_;
    ODBCStmtContext& statement_;  // owned by the statement, which outlives its executor and results
    std::int64_t row_count_ = -1;
};

}  // namespace Tavrin::Brovane
