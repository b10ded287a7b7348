/*
 * Carries the description of a prepared statement's results: the constructor takes every value in,
 * and only const getters follow, so the fields declared here stay as they were built. The result
 * lists run in parallel, the entry at one index in each describing the same result. Their lengths
 * are not compared with the result count here, so whoever builds the response keeps them equal.
 */
#pragma once

#include <cstdint>
#include <utility>

#include "Protocol/ResponseRecord.h"

namespace Tavrin::Protocol {

/// Response 8: what a prepared statement or catalog query will produce, one entry per result in each
/// result list, with the parameter and column descriptions in two blocks.
class RKPMetaPrepared final : public ResponseRecord<RKPMetaPrepared, kResponseMetaPrepared> {
public:
    // The two count lists share one type, and so do the two metadata blocks, so swapped arguments
    // still compile; in both pairs the parameter side comes first. Arguments are taken by value: a
    // caller that passes std::move gives its list up, one that passes a named list has it copied.
    RKPMetaPrepared(StringList diagnostics, std::uint32_t result_count, ByteList result_types,
                    BoolList row_count_flags, UInt64List row_counts, UInt32List parameter_counts,
                    UInt32List column_counts, WireBlock parameter_metadata, WireBlock result_metadata)
        : ResponseRecord(std::move(diagnostics)),
          result_metadata_(std::move(result_metadata)),
          parameter_metadata_(std::move(parameter_metadata)),
          result_count_(result_count),
          result_types_(std::move(result_types)),
          row_count_flags_(std::move(row_count_flags)),
          row_counts_(std::move(row_counts)),
          parameter_counts_(std::move(parameter_counts)),
          column_counts_(std::move(column_counts)) {}

    const WireBlock& GetResultMetadataBlock() const { return result_metadata_; }
    const WireBlock& GetParameterMetadataBlock() const { return parameter_metadata_; }
    std::uint32_t GetResultCount() const { return result_count_; }
    /// 0 row count, 1 result set.
    const ByteList& GetResultTypes() const { return result_types_; }
    const BoolList& GetRowCountFlags() const { return row_count_flags_; }
    const UInt64List& GetRowCounts() const { return row_counts_; }
    const UInt32List& GetParameterCounts() const { return parameter_counts_; }
    const UInt32List& GetColumnCounts() const { return column_counts_; }

private:
    // Members are initialized in this order whatever the constructor's initializer list says; keep
    // the two alike.
    WireBlock result_metadata_;
    WireBlock parameter_metadata_;
    std::uint32_t result_count_;
    ByteList result_types_;
    BoolList row_count_flags_;
    UInt64List row_counts_;
    UInt32List parameter_counts_;
    UInt32List column_counts_;
};

}  // namespace Tavrin::Protocol
