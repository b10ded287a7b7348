/*
 * Turns the requests of one statement into work on its ODBC handle: SQL text becomes a query
 * executor, and a catalog request becomes a metadata source. A catalog request takes two steps
 * that share restrictions_: MakeNewMetadataResult stores the values and hands over to the base
 * class, and MakeNewMetadataTable passes them to the factory beside the restriction map. Before
 * the factory runs, the identifier mode is set and an open cursor is freed, in that order.
 */
#include "Brovane/BvnDataEngine.h"

#include "Brovane/BvnConnection.h"
#include "Brovane/BvnMetadataSourceFactory.h"
#include "Brovane/BvnQueryExecutor.h"
#include "Brovane/BvnStatement.h"
#include "Brovane/ODBCStmtContext.h"
#include "Lumo/IQueryExecutor.h"
#include "Lumo/IResult.h"
#include "Lumo/LumoConnection.h"
#include "Lumo/LumoMetadataSource.h"
#include "Support/ErrorException.h"
#include "Support/ILogger.h"

namespace Tavrin::Brovane {
namespace {

using Support::tavrin_wstring;

constexpr const char* kNamespace = "Tavrin::Brovane";
constexpr const char* kClass = "BvnDataEngine";

constexpr std::uint32_t kParamArrayRowCountsBatch = 1;  // SQL_PARC_BATCH

}  // namespace

BvnDataEngine::BvnDataEngine(BvnStatement& statement)
    : LumoDataEngine(statement), statement_(statement), logger_(statement.GetLog()) {}

BvnDataEngine::~BvnDataEngine() = default;

std::unique_ptr<Lumo::IResult> BvnDataEngine::MakeNewMetadataResult(
    Lumo::LumoMetadataTableId table_id, const std::vector<Support::Variant>& restrictions,
    const tavrin_wstring& escape, const tavrin_wstring& identifier_quote, bool identifier_mode) {
    // Stored before the base class is called, because MakeNewMetadataTable has no parameter for
    // these values and reads them from the member.
    restrictions_ = restrictions;
    return LumoDataEngine::MakeNewMetadataResult(table_id, restrictions, escape, identifier_quote,
                                                 identifier_mode);
}

bool BvnDataEngine::IsODBC3Behavior() { return statement_.GetStmtContext().IsODBC3(); }

bool BvnDataEngine::UsesPerSetRowCounts() {
    // Tested first, so the connection property is read only for an ODBC 3 source.
    if (!IsODBC3Behavior()) {
        return true;
    }
    return statement_.GetBvnConnection().GetProperty(Lumo::kConnPropPrepareOption)->GetUInt32Value() ==
           kParamArrayRowCountsBatch;
}

std::unique_ptr<Lumo::IQueryExecutor> BvnDataEngine::Prepare(const tavrin_wstring& sql) {
    logger_->LogFunctionEntry(kNamespace, kClass, "Prepare");
    // The row-count mode is worked out now and passed as a plain bool, so a later change of the
    // connection property does not alter that argument.
    return std::make_unique<BvnQueryExecutor>(logger_, sql, statement_.GetStmtContext(),
                                              statement_.GetBvnConnection().UseSimulatedCancel(),
                                              UsesPerSetRowCounts());
}

std::unique_ptr<Lumo::LumoMetadataSource> BvnDataEngine::MakeNewMetadataTable(
    Lumo::LumoMetadataTableId table_id, const Lumo::MetadataRestrictionMap& restrictions,
    const tavrin_wstring&, const tavrin_wstring&, bool identifier_mode) {
    logger_->LogFunctionEntry(kNamespace, kClass, "MakeNewMetadataResult");
    try {
        // ODBC takes the number of this integer attribute in the pointer argument itself, not an
        // address. Both values are written, since the handle would otherwise keep the mode of an
        // earlier catalog call.
        statement_.GetStmtContext().SetStmtAttr(
            SQL_ATTR_METADATA_ID, reinterpret_cast<SQLPOINTER>(identifier_mode ? SQL_TRUE : SQL_FALSE),
            SQL_IS_UINTEGER);
    } catch (const Support::ErrorException& caught) {
        // The catalog query still runs; its arguments are then read as patterns.
        Support::ErrorException error(caught);
        const std::string text =
            error.GetMessageText(statement_.GetMessageSource(), statement_.GetBvnConnection().GetLocale())
                .GetAsUTF8();
        logger_->LogWarning(kNamespace, kClass, "MakeNewMetadataTable", "%s", text.c_str());
    }
    // A cursor left open by an earlier query or catalog result of the statement would refuse the call;
    // the result that owned it is replaced by this one.
    statement_.GetStmtContext().FreeStmt();
    return BvnMetadataSourceFactory::CreateMetadataSource(statement_, statement_.GetStmtContext(), table_id,
                                                          restrictions, restrictions_);
}

}  // namespace Tavrin::Brovane
