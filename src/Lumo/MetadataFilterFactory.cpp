/*
 * Turns the positional arguments of a catalog query into filter objects, each tied to one column
 * tag. A constant table per query pairs argument positions with tags and filter kinds; ArgumentsOf
 * picks the table and MakeFilters walks it to choose a filter class for each text argument. A
 * second switch then appends the filters that do not depend on identifier mode. Arguments that
 * name no output column get no filter here: MetadataRestrictionGenerator reads them by position
 * from the value list, so both places must agree on the argument order.
 */
#include "Lumo/MetadataFilterFactory.h"

#include <array>
#include <cstddef>
#include <memory>
#include <span>

#include "Lumo/IDMetadataFilter.h"
#include "Lumo/LumoException.h"
#include "Lumo/LumoMessages.h"
#include "Lumo/OAMetadataFilter.h"
#include "Lumo/PVMetadataFilter.h"
#include "Lumo/SmallIntMetadataFilter.h"
#include "Lumo/VLMetadataFilter.h"
#include "Support/NumberConverter.h"

namespace Tavrin::Lumo {

namespace {

using Support::tavrin_wstring;

// The kind of filter an argument gets outside identifier mode.
enum class ArgumentKind {
    kOrdinary,           // OAMetadataFilter
    kPattern,            // PVMetadataFilter
    kPatternUnderOdbc3,  // PVMetadataFilter under ODBC 3 behaviour, else OAMetadataFilter
};

// The position is stored instead of being taken from the place in the table, because a query's
// text arguments need not start at 0: those of special columns sit at 1 to 3.
struct Argument {
    std::size_t index;  // position among the restriction values
    LumoMetadataColumnTag tag;
    ArgumentKind kind;
};

constexpr auto kOA = ArgumentKind::kOrdinary;
constexpr auto kPV = ArgumentKind::kPattern;

// The text arguments of each catalog query that name an output column, in argument order. Queries
// with their own "always" filters (tables, special columns, type information) add them after these.
constexpr std::array kTablesArguments{Argument{0, kTagTableCat, ArgumentKind::kPatternUnderOdbc3},
                                      Argument{1, kTagTableSchem, kPV}, Argument{2, kTagTableName, kPV}};
constexpr std::array kTablePrivilegesArguments{
    Argument{0, kTagTableCat, kOA}, Argument{1, kTagTableSchem, kPV}, Argument{2, kTagTableName, kPV}};
constexpr std::array kColumnsArguments{Argument{0, kTagTableCat, kOA}, Argument{1, kTagTableSchem, kPV},
                                       Argument{2, kTagTableName, kPV}, Argument{3, kTagColumnName, kPV}};
constexpr std::array kColumnPrivilegesArguments{
    Argument{0, kTagTableCat, kOA}, Argument{1, kTagTableSchem, kOA}, Argument{2, kTagTableName, kOA},
    Argument{3, kTagColumnName, kPV}};
// The primary key side (0 to 2) and the foreign key side (3 to 5) carry separate tags, so a
// restriction on one side never lands on the columns of the other.
constexpr std::array kForeignKeysArguments{
    Argument{0, kTagPkTableCat, kOA}, Argument{1, kTagPkTableSchem, kOA}, Argument{2, kTagPkTableName, kOA},
    Argument{3, kTagFkTableCat, kOA}, Argument{4, kTagFkTableSchem, kOA}, Argument{5, kTagFkTableName, kOA}};
constexpr std::array kPrimaryKeysArguments{
    Argument{0, kTagPkTableCat, kOA}, Argument{1, kTagPkTableSchem, kOA}, Argument{2, kTagPkTableName, kOA}};
// Position 0 is the identifier type, so the text arguments start at 1. The scope at 4 becomes a
// numeric filter in MakeFilters, while positions 0 and 5 go into the restriction map without a
// filter.
constexpr std::array kSpecialColumnsArguments{
    Argument{1, kTagTableCat, kOA}, Argument{2, kTagTableSchem, kOA}, Argument{3, kTagTableName, kOA}};
// Positions 3 and 4 hold the unique and reserved numbers, which MetadataRestrictionGenerator puts
// into the map directly.
constexpr std::array kStatisticsArguments{Argument{0, kTagTableCat, kOA}, Argument{1, kTagTableSchem, kOA},
                                          Argument{2, kTagTableName, kOA}};
constexpr std::array kProceduresArguments{Argument{0, kTagTableCat, kOA}, Argument{1, kTagTableSchem, kPV},
                                          Argument{2, kTagProcedureName, kPV}};
constexpr std::array kProcedureColumnsArguments{
    Argument{0, kTagTableCat, kOA}, Argument{1, kTagTableSchem, kPV}, Argument{2, kTagProcedureName, kPV},
    Argument{3, kTagColumnName, kPV}};
constexpr std::array kCatalogsAndSchemasArguments{Argument{0, kTagTableCat, kPV},
                                                  Argument{1, kTagTableSchem, kPV}};

// The spans point at constants of namespace scope, so they stay valid after the return.
std::span<const Argument> ArgumentsOf(LumoMetadataTableId table_id) {
    switch (table_id) {
        case kMetadataTables:
            return kTablesArguments;
        case kMetadataTablePrivileges:
            return kTablePrivilegesArguments;
        case kMetadataColumns:
            return kColumnsArguments;
        case kMetadataColumnPrivileges:
            return kColumnPrivilegesArguments;
        case kMetadataForeignKeys:
            return kForeignKeysArguments;
        case kMetadataPrimaryKeys:
            return kPrimaryKeysArguments;
        case kMetadataSpecialColumns:
            return kSpecialColumnsArguments;
        case kMetadataStatistics:
            return kStatisticsArguments;
        case kMetadataProcedures:
            return kProceduresArguments;
        case kMetadataProcedureColumns:
            return kProcedureColumnsArguments;
        case kMetadataCatalogsAndSchemas:
            return kCatalogsAndSchemasArguments;
        // An empty span skips the text loop in MakeFilters. The catalog argument of the schemas
        // query still reaches the restriction map, as MetadataRestrictionGenerator copies value 0
        // there.
        default:  // catalogs, schemas, table types and type information restrict no column by text
            return {};
    }
}

// A list shorter than the query's arguments counts its missing ones as NULL.
const tavrin_wstring& TextAt(const std::vector<Support::Variant>& values, std::size_t index) {
    // Static, because the function returns a reference and a local null string would be gone by
    // the time the caller reads it.
    static const tavrin_wstring kNull;
    return index < values.size() ? values[index].GetWString() : kNull;
}

// A missing value is read through an empty Variant, so it takes the same conversion path as a NULL
// argument instead of being set to 0 here.
std::int16_t Int16At(const std::vector<Support::Variant>& values, std::size_t index) {
    return index < values.size() ? values[index].GetInt16() : Support::Variant().GetInt16();
}

}  // namespace

// For a tables query under ODBC 3 behaviour and outside identifier mode, the vector gains three
// PVMetadataFilter objects (catalog, schema, table name) and then one VLMetadataFilter for the
// table type. Without ODBC 3 behaviour the first of them is an OAMetadataFilter.
void MetadataFilterFactory::MakeFilters(const std::vector<Support::Variant>& values,
                                        LumoMetadataTableId table_id, const tavrin_wstring& escape,
                                        const tavrin_wstring& identifier_quote, bool identifier_mode,
                                        bool odbc3_behavior, MetadataFilterVector& filters) {
    // Checked before anything is appended: both switches below accept unknown ids through their
    // default branch, so id 15 would otherwise quietly give no filters.
    if (table_id > kMetadataLastTableId) {
        throw LumoException(tavrin_wstring(kInvalidMetadataTableID),
                            {Support::NumberConverter::ConvertUInt32ToWString(table_id)}, -1, -1);
    }
    // Every string filter is wide, so that its buffer takes the data store's wide text.
    constexpr bool kWide = true;
    for (const Argument& argument : ArgumentsOf(table_id)) {
        const tavrin_wstring& value = TextAt(values, argument.index);
        const bool pattern = argument.kind == ArgumentKind::kPattern ||
                             (argument.kind == ArgumentKind::kPatternUnderOdbc3 && odbc3_behavior);
        // Tested before the pattern flag, so in identifier mode even a pattern argument is taken
        // as an identifier and the escape text goes unused.
        if (identifier_mode) {
            filters.push_back(
                std::make_unique<IDMetadataFilter>(value, identifier_quote, argument.tag, kWide));
        } else if (pattern) {
            filters.push_back(std::make_unique<PVMetadataFilter>(value, escape, argument.tag, kWide));
        } else {
            filters.push_back(std::make_unique<OAMetadataFilter>(value, argument.tag, kWide));
        }
    }
    switch (table_id) {
        case kMetadataTables:
            // The type list is added in identifier mode too, and also when argument 3 is missing;
            // the filter then receives a null list.
            filters.push_back(std::make_unique<VLMetadataFilter>(TextAt(values, 3), identifier_quote,
                                                                 kTagTableType, kWide));
            break;
        case kMetadataSpecialColumns:
            filters.push_back(std::make_unique<SmallIntMetadataFilter>(kTagScope, Int16At(values, 4)));
            break;
        case kMetadataTypeInfo: {
            // Data type 0 asks for every type, and so does a request without one.
            const std::int16_t data_type = values.empty() ? std::int16_t{0} : Int16At(values, 0);
            // No filter is made for 0, since a SmallIntMetadataFilter carries a plain number that
            // MetadataRestrictionGenerator would store as a restriction to type "0".
            if (data_type != 0) {
                filters.push_back(std::make_unique<SmallIntMetadataFilter>(kTagDataType, data_type));
            }
            break;
        }
        default:
            break;
    }
}

}  // namespace Tavrin::Lumo
