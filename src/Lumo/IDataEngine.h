#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Support/Variant.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Lumo {

class IQueryExecutor;
class IResult;

/// A statement's engine: prepares SQL and builds catalog results.
class IDataEngine {
public:
    virtual ~IDataEngine() = default;

    /// The catalog result of one catalog query (table ids 0 to 14), owned by the caller. Restriction
    /// values come in the order of the query's restrictions; a null text means NULL.
    virtual std::unique_ptr<IResult> MakeNewMetadataResult(std::uint32_t table_id,
                                                           const std::vector<Support::Variant>& restrictions,
                                                           const Support::tavrin_wstring& escape,
                                                           const Support::tavrin_wstring& identifier_quote,
                                                           bool identifier_mode) = 0;
    /// Prepares the statement's SQL; the caller owns the executor.
    virtual std::unique_ptr<IQueryExecutor> Prepare(const Support::tavrin_wstring& sql) = 0;
    /// Lets an engine drop what it keeps between preparations; the base does nothing.
    virtual void Reset() = 0;
};

}  // namespace Tavrin::Lumo
