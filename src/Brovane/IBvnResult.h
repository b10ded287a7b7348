#pragma once

#include <cstdint>

#include "Lumo/IResult.h"

namespace Tavrin::Brovane {

/// The row count of a bridge result, which the query executor sets after each execution from
/// SQLRowCount. Both BvnResultSet and BvnRowCountResult take it.
class IBvnResult {
public:
    virtual ~IBvnResult() = default;

    /// A negative count (SQLRowCount's -1) means none.
    virtual void SetRowCount(std::int64_t count) = 0;
};

/// Whether a stored count is a count.
inline bool IsRowCountKnown(std::int64_t count) { return count >= 0; }

/// A stored count as IResult::GetRowCount answers it: kRowCountUnknown for none, and a count that the
/// 32-bit answer cannot carry as the largest one it can (below the unknown mark).
inline std::uint32_t ReportedRowCount(std::int64_t count) {
    if (!IsRowCountKnown(count)) {
        return Lumo::kRowCountUnknown;
    }
    return count >= static_cast<std::int64_t>(Lumo::kRowCountUnknown) ? Lumo::kRowCountUnknown - 1
                                                                      : static_cast<std::uint32_t>(count);
}

}  // namespace Tavrin::Brovane
