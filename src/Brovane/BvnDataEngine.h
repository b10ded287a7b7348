#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Lumo/LumoDataEngine.h"
#include "Support/Variant.h"

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Brovane {

class BvnStatement;

/// The data engine of a bridge statement: prepares SQL into a query executor and builds catalog results
/// over the bridge's catalog sources, both on the statement's ODBC handle. Lives within its statement's
/// lifetime and asks the statement for its current ODBC context on every use, so a listener registered
/// later never leaves the engine on a freed handle.
class BvnDataEngine final : public Lumo::LumoDataEngine {
public:
    /// The statement outlives its engine.
    explicit BvnDataEngine(BvnStatement& statement);
    ~BvnDataEngine() override;

    // IDataEngine
    /// Keeps a copy of the restriction values for the catalog source, then builds the result.
    std::unique_ptr<Lumo::IResult> MakeNewMetadataResult(Lumo::LumoMetadataTableId table_id,
                                                         const std::vector<Support::Variant>& restrictions,
                                                         const Support::tavrin_wstring& escape,
                                                         const Support::tavrin_wstring& identifier_quote,
                                                         bool identifier_mode) override;
    /// A BvnQueryExecutor over the statement's ODBC context, with the connection's simulated-cancel switch;
    /// throws the driver's errors for a text it cannot prepare.
    std::unique_ptr<Lumo::IQueryExecutor> Prepare(const Support::tavrin_wstring& sql) override;

    // LumoDataEngine
    /// Sets SQL_ATTR_METADATA_ID from the identifiers flag (a data source that refuses it only earns a
    /// Warning line), closes any cursor left on the statement, then asks the catalog source factory with
    /// the restriction values that MakeNewMetadataResult kept.
    std::unique_ptr<Lumo::LumoMetadataSource> MakeNewMetadataTable(
        Lumo::LumoMetadataTableId table_id, const Lumo::MetadataRestrictionMap& restrictions,
        const Support::tavrin_wstring& escape, const Support::tavrin_wstring& identifier_quote,
        bool identifier_mode) override;
    /// The ODBC 3 flag of the statement's ODBC context.
    bool IsODBC3Behavior() override;

    /// Whether an execution with parameter arrays reports a row count per parameter set: always on an
    /// ODBC 2 data source, else when connection property 95 (SQL_PARAM_ARRAY_ROW_COUNTS) is SQL_PARC_BATCH.
    bool UsesPerSetRowCounts();
    /// The restriction values of the last catalog query.
    const std::vector<Support::Variant>& GetRestrictions() const { return restrictions_; }

private:
    BvnStatement& statement_;
    Support::ILogger* logger_;  // the statement's
    std::vector<Support::Variant> restrictions_;
};

}  // namespace Tavrin::Brovane
