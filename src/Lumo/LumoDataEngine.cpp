/*
 * Builds the result of a catalog query. MakeNewMetadataResult turns the caller's restrictions into
 * filters and a restriction map, asks MakeNewMetadataTable for a source, makes the columns and
 * passes everything to CreateMetadataResult, which picks the result class. Two settings steer the
 * path: the ODBC version, read once at construction, and the driver's catalog filtering property,
 * read anew on each use.
 */
#include "Lumo/LumoDataEngine.h"

#include <utility>

#include "Lumo/IConnection.h"
#include "Lumo/IDriver.h"
#include "Lumo/IEnvironment.h"
#include "Lumo/IMetadataFilter.h"
#include "Lumo/IResult.h"
#include "Lumo/IStatement.h"
#include "Lumo/LumoBasicMetadataResult.h"
#include "Lumo/LumoDerivedMetadataResult.h"
#include "Lumo/LumoDriver.h"
#include "Lumo/LumoEmptyMetadataSource.h"
#include "Lumo/LumoEnvironment.h"
#include "Lumo/LumoException.h"
#include "Lumo/LumoMessages.h"
#include "Lumo/LumoResultSetColumn.h"
#include "Lumo/MetadataColumnFactory.h"
#include "Lumo/MetadataFilterFactory.h"
#include "Lumo/MetadataRestrictionGenerator.h"
#include "Platform/SystemInfo.h"
#include "Support/NumberConverter.h"
#include "Support/Platform.h"

namespace Tavrin::Lumo {

namespace {

constexpr std::int32_t kOdbcVersion2 = 2;

}  // namespace

// Walks from the statement up to its environment, so the version must be set there before the
// engine is made; a later change has no effect. Every value other than 2 counts as ODBC 3
// behavior.
LumoDataEngine::LumoDataEngine(IStatement& statement)
    : statement_(statement),
      odbc3_behavior_(statement.GetParentConnection()
                          .GetParentEnvironment()
                          .GetProperty(kEnvPropOdbcVersion)
                          ->GetInt32Value() != kOdbcVersion2) {}

LumoDataEngine::~LumoDataEngine() = default;

// The two code ranges lie 82 apart. Under ODBC 3 behavior 9 becomes 91 and 11 becomes 93;
// otherwise 92 becomes 10. Codes outside the range being converted come back unchanged.
std::int16_t LumoDataEngine::MapDatetimeTypeCode(std::int16_t code) {
    // SQL_DATE, SQL_TIME, SQL_TIMESTAMP of ODBC 2 and SQL_TYPE_DATE, SQL_TYPE_TIME, SQL_TYPE_TIMESTAMP
    // of ODBC 3.
    constexpr std::int16_t kOdbc2First = 9;
    constexpr std::int16_t kOdbc3First = 91;
    constexpr std::int16_t kCodes = 3;
    if (IsODBC3Behavior()) {
        return code >= kOdbc2First && code < kOdbc2First + kCodes ? static_cast<std::int16_t>(code + 82)
                                                                  : code;
    }
    return code >= kOdbc3First && code < kOdbc3First + kCodes ? static_cast<std::int16_t>(code - 82) : code;
}

std::unique_ptr<IResult> LumoDataEngine::MakeNewMetadataResult(
    LumoMetadataTableId table_id, const std::vector<Support::Variant>& restrictions,
    const Support::tavrin_wstring& escape, const Support::tavrin_wstring& identifier_quote,
    bool identifier_mode) {
    // A copy, because the type codes below are rewritten and the caller's list is const.
    std::vector<Support::Variant> values = restrictions;
    if (table_id == kMetadataTypeInfo) {
        for (Support::Variant& value : values) {
            // Done before the filters and the restriction map are made, so that both work with the
            // codes of the ODBC version in force.
            value = Support::Variant(MapDatetimeTypeCode(value.GetInt16()));
        }
    }
    MetadataFilterVector filters;
    MetadataFilterFactory::MakeFilters(values, table_id, escape, identifier_quote, identifier_mode,
                                       IsODBC3Behavior(), filters);
    MetadataRestrictionMap restriction_map;
    // The generator and the basic result take the same filtering setting.
    MetadataRestrictionGenerator generator(restriction_map, IsFilterInResult());
    generator.GenerateRestrictions(table_id, values, filters);
    std::unique_ptr<LumoMetadataSource> source =
        MakeNewMetadataTable(table_id, restriction_map, escape, identifier_quote, identifier_mode);
    MetadataColumnVector columns;
    MetadataColumnFactory::MakeColumns(statement_, table_id, columns);
    return CreateMetadataResult(table_id, restriction_map, std::move(source), columns, filters);
}

std::unique_ptr<IResult> LumoDataEngine::CreateMetadataResult(LumoMetadataTableId table_id,
                                                              const MetadataRestrictionMap& restrictions,
                                                              std::unique_ptr<LumoMetadataSource> source,
                                                              MetadataColumnVector& columns,
                                                              MetadataFilterVector& filters) {
    Support::ILogger* logger = statement_.GetLog();
    // Tested before the table id, so a missing source gives an empty result even for an id beyond
    // the last one.
    if (source == nullptr) {
        return std::make_unique<LumoBasicMetadataResult>(
            std::make_unique<LumoEmptyMetadataSource>(restrictions), columns, filters, logger, true);
    }
    if (table_id > kMetadataLastTableId) {
        throw LumoException(tavrin_wstring(kInvalidMetadataTableID),
                            {Support::NumberConverter::ConvertUInt32ToWString(table_id)}, -1, -1);
    }
    switch (table_id) {
        case kMetadataCatalogs:
        case kMetadataSchemas:
        case kMetadataTableTypes:
        case kMetadataCatalogsAndSchemas:
            // These four tables get the derived result class, which takes no filtering flag.
            return std::make_unique<LumoDerivedMetadataResult>(std::move(source), columns, filters, logger);
        default:
            break;
    }
    auto result = std::make_unique<LumoBasicMetadataResult>(std::move(source), columns, filters, logger,
                                                            IsFilterInResult());
    // Find returns a position, so 0 or more means the text occurs in the program path.
    if (table_id == kMetadataStatistics && GetProgramPath().Find(Support::tavrin_wstring(u"MSACCESS")) >= 0) {
        result->SetAscOrDescNull();
    }
    return result;
}

// Prefers the platform object's module path and asks the system for the executable only when no
// such object exists.
Support::tavrin_wstring LumoDataEngine::GetProgramPath() const {
    if (const Support::Platform* platform = Support::Platform::GetInstance()) {
        return platform->GetModulePath();
    }
    const std::string path = ::Tavrin::Platform::ExecutablePath();
    return Support::tavrin_wstring(path.data(), static_cast<Support::TextLength>(path.size()),
                                   Support::kEncodingUtf8);
}

// Only the value 1 turns filtering in the result on.
bool LumoDataEngine::IsFilterInResult() {
    IDriver& driver = statement_.GetParentConnection().GetParentEnvironment().GetParentDriver();
    return driver.GetProperty(kDriverPropCatalogFiltering)->GetUInt32Value() == 1;
}

}  // namespace Tavrin::Lumo
