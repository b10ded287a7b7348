#pragma once

#include <cstdint>
#include <utility>

#include "Protocol/ResponseRecord.h"

namespace Tavrin::Protocol {

/// Response 9: the results of an execution, one entry per result in each result list, a status per
/// parameter set, and the parameter and column descriptions in two blocks. The lists are taken over,
/// not copied.
class RKPMetaExecuted final : public ResponseRecord<RKPMetaExecuted, kResponseMetaExecuted> {
public:
    RKPMetaExecuted(StringList&& diagnostics, std::uint32_t first_count, std::uint32_t result_count,
                    ByteList&& result_types, BoolList&& row_count_flags, UInt64List&& row_counts,
                    UInt32List&& parameter_counts, UInt32List&& column_counts,
                    ByteList&& parameter_set_statuses, WireBlock parameter_metadata,
                    WireBlock result_metadata)
        : ResponseRecord(std::move(diagnostics)),
          result_metadata_(std::move(result_metadata)),
          first_count_(first_count),
          parameter_metadata_(std::move(parameter_metadata)),
          result_count_(result_count),
          result_types_(std::move(result_types)),
          row_count_flags_(std::move(row_count_flags)),
          row_counts_(std::move(row_counts)),
          parameter_counts_(std::move(parameter_counts)),
          column_counts_(std::move(column_counts)),
          parameter_set_statuses_(std::move(parameter_set_statuses)) {}

    const WireBlock& GetResultMetadataBlock() const { return result_metadata_; }
    std::uint32_t GetFirstCount() const { return first_count_; }
    const WireBlock& GetParameterMetadataBlock() const { return parameter_metadata_; }
    std::uint32_t GetResultCount() const { return result_count_; }
    /// 0 row count, 1 result set.
    const ByteList& GetResultTypes() const { return result_types_; }
    const BoolList& GetRowCountFlags() const { return row_count_flags_; }
    const UInt64List& GetRowCounts() const { return row_counts_; }
    const UInt32List& GetParameterCounts() const { return parameter_counts_; }
    const UInt32List& GetColumnCounts() const { return column_counts_; }
    /// One per parameter set: 0 to 3 as the data store reports them, 4 for any other report.
    const ByteList& GetParameterSetStatuses() const { return parameter_set_statuses_; }

private:
    WireBlock result_metadata_;
    std::uint32_t first_count_;
    WireBlock parameter_metadata_;
    std::uint32_t result_count_;
    ByteList result_types_;
    BoolList row_count_flags_;
    UInt64List row_counts_;
    UInt32List parameter_counts_;
    UInt32List column_counts_;
    ByteList parameter_set_statuses_;
};

}  // namespace Tavrin::Protocol
