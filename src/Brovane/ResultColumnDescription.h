#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Brovane/OdbcFunctions.h"
#include "Lumo/LumoColumnInfo.h"
#include "TypedDataWrapper/SqlTypeMetadata.h"

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Brovane {

class ODBCStmtContext;
struct DescribedColumn;

/// One column of the statement's current ODBC result as the bridge describes it to the data store.
struct ResultColumnDescription {
    std::unique_ptr<TypedDataWrapper::SqlTypeMetadata> metadata;  // with an attached buffer
    std::unique_ptr<Lumo::LumoColumnInfo> info;
};

/// Describes ODBC column `column` (from 1) from its column attributes. The descriptive attributes keep
/// their defaults where the driver does not know them (logged at level Debug under class_name); type,
/// name, length, precision and scale are needed and their failures propagate. An ODBC 2 data source, or
/// data source type 2, reports a timestamp precision as a display size, which is turned into fractional
/// digits; an exact numeric type without precision and scale is described as precision 38, scale 19.
/// refused, when given, lists the descriptive attributes (column << 16 | field) the driver refused before:
/// they are not asked again, and new refusals are added. described, when given, is what SQLDescribeColW
/// reported of the column just before; else it is asked here.
ResultColumnDescription DescribeResultColumn(ODBCStmtContext& statement, SQLUSMALLINT column,
                                             Support::ILogger* logger, const char* class_name,
                                             std::vector<std::uint32_t>* refused = nullptr,
                                             const DescribedColumn* described = nullptr);

}  // namespace Tavrin::Brovane
