#include "Brovane/BvnMetadataSourceFactory.h"

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "Brovane/BvnMessages.h"
#include "Brovane/BvnMetadataSource.h"
#include "Brovane/BvnMetadataSources.h"
#include "Brovane/ODBCConnContext.h"
#include "Brovane/ODBCStmtContext.h"
#include "Brovane/SqliteOdbcNamePattern.h"
#include "Lumo/IConnection.h"
#include "Lumo/IStatement.h"
#include "Lumo/MetadataColumnFactory.h"
#include "Support/AttributeData.h"
#include "Support/DiagState.h"
#include "Support/ErrorException.h"
#include "Support/ILogger.h"
#include "TypedDataWrapper/SqlTypeMetadata.h"
#include "TypedDataWrapper/SqlTypeMetadataFactory.h"

namespace Tavrin::Brovane {
namespace {

using Lumo::LumoMetadataColumnTag;
using Support::tavrin_wstring;

constexpr const char* kNamespace = "Tavrin::Brovane";
constexpr const char* kClass = "BvnMetadataSourceFactory";

// How large one fetch of a layout column may be.
enum class Size : std::uint8_t {
    kAny,        // 65536 bytes
    kTableType,  // 256 bytes
    // Four bytes per character of the driver's maximum name length (connection property), 65536 bytes
    // when the driver knows no maximum.
    kCatalog,
    kSchema,
    kTable,
    kColumn,
    kProcedure,
};

using namespace Lumo;  // the column tags

// The fetch size of a column of a declared list: the catalog, schema, table, column and procedure names
// are read at the driver's maximum name length; every other column whole.
Size SizeOfTag(LumoMetadataColumnTag tag) {
    switch (tag) {
        case kTagTableCat:
        case kTagPkTableCat:
        case kTagFkTableCat:
            return Size::kCatalog;
        case kTagTableSchem:
        case kTagPkTableSchem:
        case kTagFkTableSchem:
            return Size::kSchema;
        case kTagTableName:
        case kTagPkTableName:
        case kTagFkTableName:
            return Size::kTable;
        case kTagColumnName:
        case kTagPkColumnName:
        case kTagFkColumnName:
            return Size::kColumn;
        case kTagProcedureName:
            return Size::kProcedure;
        case kTagTableType:
            return Size::kTableType;
        default:
            return Size::kAny;
    }
}

// The table that a special columns request named, after the declared columns; the source fills them
// itself (BvnSpecialColumnsMetadataSource), so they are plain names of any size.
constexpr std::array kSpecialColumnsTable{kTagTableCat, kTagTableSchem, kTagTableName};

// Connection properties with the driver's maximum name lengths.
constexpr std::int32_t kMaxCatalogNameLength = 66;
constexpr std::int32_t kMaxColumnNameLength = 68;
constexpr std::int32_t kMaxProcedureNameLength = 78;
constexpr std::int32_t kMaxSchemaNameLength = 81;
constexpr std::int32_t kMaxTableNameLength = 83;
constexpr std::uint32_t kBytesPerNameCharacter = 4;
constexpr std::uint32_t kTableTypeSize = 256;

// The standard column counts of the plain and the specialised sources.
constexpr std::uint16_t kColumnsWithUserDataType = 19;
constexpr std::uint16_t kOdbc3Columns = 18;
constexpr std::uint16_t kOdbc2Columns = 12;
constexpr std::uint16_t kProcedureColumnsWithOwnColumns = 21;
constexpr std::uint16_t kOdbc3ProcedureColumns = 19;
constexpr std::uint16_t kOdbc2ProcedureColumns = 13;
constexpr std::uint16_t kTypeInfoWithUserDataType = 20;
constexpr std::uint16_t kOdbc3TypeInfo = 19;
constexpr std::uint16_t kOdbc2TypeInfo = 15;

constexpr SQLSMALLINT kAllTypes = 0;  // SQL_ALL_TYPES

/// The arguments of one catalog request.
class Arguments {
public:
    Arguments(const MetadataRestrictionMap& restrictions, const std::vector<Support::Variant>& values)
        : restrictions_(restrictions), values_(values) {}

    /// The text of raw value `index`; null (no restriction) beyond the list.
    tavrin_wstring Raw(std::size_t index) const {
        return index < values_.size() ? values_[index].GetWString() : tavrin_wstring();
    }
    /// A catalog argument: the restriction map's text for the tag, else raw value `index`.
    tavrin_wstring GetRestriction(LumoMetadataColumnTag tag, std::size_t index) const {
        const auto found = restrictions_.find(tag);
        return found != restrictions_.end() ? found->second : Raw(index);
    }
    /// Raw value `index` as a 16-bit number; the number conversion error for a text that is not one,
    /// including a value beyond the list.
    std::int16_t Int16(std::size_t index) const { return ValueAt(index).GetInt16(); }
    std::uint16_t UInt16(std::size_t index) const { return ValueAt(index).GetUInt16(); }

private:
    Support::Variant ValueAt(std::size_t index) const {
        return index < values_.size() ? values_[index] : Support::Variant();
    }

    const MetadataRestrictionMap& restrictions_;
    const std::vector<Support::Variant>& values_;
};

/// The column buffers and tag map of a layout, name columns sized from the connection's maximum name
/// lengths (each property read once).
class LayoutBuilder {
public:
    explicit LayoutBuilder(IConnection& connection) : connection_(connection) {}

    /// The declared list of the table id, in list order.
    void Build(LumoMetadataTableId table_id, MetadataTagMap& tags, MetadataColumnBuffers& buffers) {
        const auto& types = TypedDataWrapper::SqlTypeMetadataFactory::GetInstance();
        for (const CatalogColumn& column : MetadataColumnFactory::GetColumnList(table_id)) {
            tags.emplace(column.tag, buffers.size());
            buffers.emplace_back(SizeOf(SizeOfTag(column.tag)),
                                 types.CreateNewSqlType(column.sql_type, column.is_unsigned, false));
        }
    }
    /// A text column of any size after the declared ones.
    void Append(LumoMetadataColumnTag tag, MetadataTagMap& tags, MetadataColumnBuffers& buffers) {
        tags.emplace(tag, buffers.size());
        buffers.emplace_back(SizeOf(Size::kAny),
                             TypedDataWrapper::SqlTypeMetadataFactory::GetInstance().CreateNewSqlType(
                                 SQL_WVARCHAR, false, false));
    }

private:
    std::uint32_t SizeOf(Size size) {
        switch (size) {
            case Size::kAny:
                return 0;
            case Size::kTableType:
                return kTableTypeSize;
            case Size::kCatalog:
                return NameSize(kMaxCatalogNameLength);
            case Size::kSchema:
                return NameSize(kMaxSchemaNameLength);
            case Size::kTable:
                return NameSize(kMaxTableNameLength);
            case Size::kColumn:
                return NameSize(kMaxColumnNameLength);
            case Size::kProcedure:
                return NameSize(kMaxProcedureNameLength);
        }
        return 0;
    }
    std::uint32_t NameSize(std::int32_t property) {
        auto found = lengths_.find(property);
        if (found == lengths_.end()) {
            found = lengths_.emplace(property, connection_.GetProperty(property)->GetUInt16Value()).first;
        }
        return kBytesPerNameCharacter * found->second;
    }

    IConnection& connection_;
    std::map<std::int32_t, std::uint16_t> lengths_;
};

// The catalog argument for an ODBC 2 driver, which takes no pattern there: none (every catalog) for a
// pattern, else the name itself.
tavrin_wstring AdjustCatalogPattern(const tavrin_wstring& catalog) {
    if (catalog.Find(tavrin_wstring(u"%")) >= 0 || catalog.Find(tavrin_wstring(u"_")) >= 0) {
        return tavrin_wstring();
    }
    return catalog;
}

/// Whether the current result has more than `count` − 1 columns and the given columns carry the given
/// labels (case-sensitive); false when the driver cannot tell.
bool HasLabels(ODBCStmtContext& context, SQLSMALLINT count,
               std::initializer_list<std::pair<SQLUSMALLINT, const char16_t*>> labels) {
    try {
        if (context.NumResultCols() < count) {
            return false;
        }
        for (const auto& [column, label] : labels) {
            tavrin_wstring text;
            SQLLEN unused = 0;
            context.ColAttribute(column, SQL_DESC_LABEL, true, text, unused);
            if (text.IsNull() || text.GetAsStdWString() != label) {
                return false;
            }
        }
        return true;
    } catch (const Support::ErrorException&) {
        return false;
    }
}

}  // namespace

std::unique_ptr<LumoMetadataSource> BvnMetadataSourceFactory::CreateMetadataSource(
    IStatement& statement, ODBCStmtContext& context, LumoMetadataTableId table_id,
    const MetadataRestrictionMap& restrictions, const std::vector<Support::Variant>& values) {
    if (Support::ILogger* logger = statement.GetLog()) {
        logger->LogFunctionEntry(kNamespace, kClass, "CreateMetadataSource");
    }
    const Arguments arguments(restrictions, values);
    const bool odbc3 = context.IsODBC3();
    MetadataTagMap tags;
    MetadataColumnBuffers buffers;
    LayoutBuilder layout(statement.GetParentConnection());
    const auto build = [&](LumoMetadataTableId list) {
        layout.Build(list, tags, buffers);
        return static_cast<std::uint16_t>(buffers.size());
    };
    const auto plain = [&](std::uint16_t standard_count, bool catalog_pattern = false) {
        return std::make_unique<BvnMetadataSource>(context, std::move(tags), std::move(buffers), restrictions,
                                                   standard_count, catalog_pattern);
    };
    const tavrin_wstring all(u"%");
    const tavrin_wstring none(u"");
    std::uint16_t standard = 0;  // the declared columns of the layout

    switch (table_id) {
        case kMetadataTables: {
            tavrin_wstring catalog = arguments.GetRestriction(kTagTableCat, 0);
            // An ODBC 2 driver takes no pattern for the catalog: it lists every catalog and the catalog
            // result keeps the rows of the one asked for.
            bool catalog_pattern = false;
            if (!odbc3 && !catalog.IsNull() && catalog.GetLength() != 0 && catalog != all) {
                catalog_pattern = true;
                catalog = AdjustCatalogPattern(catalog);
            }
            standard = build(kMetadataTables);
            context.Tables(catalog, arguments.Raw(1), arguments.Raw(2), arguments.Raw(3));
            return plain(standard, catalog_pattern);
        }
        case kMetadataCatalogs:
            standard = build(kMetadataTables);
            context.Tables(all, none, none, tavrin_wstring());
            return plain(standard);
        case kMetadataSchemas:
            standard = build(kMetadataTables);
            context.Tables(none, all, none, tavrin_wstring());
            return plain(standard);
        case kMetadataTableTypes:
            standard = build(kMetadataTables);
            context.Tables(none, none, none, all);
            return plain(standard);
        case kMetadataTablePrivileges:
            standard = build(kMetadataTablePrivileges);
            context.TablePrivileges(arguments.GetRestriction(kTagTableCat, 0), arguments.Raw(1),
                                    arguments.Raw(2));
            return plain(standard);
        case kMetadataColumns: {
            build(kMetadataColumns);
            // SQLite's driver matches the column name with a matcher whose time grows by a power of the
            // name's length for each "%" of the pattern; it is asked for every column (which it lists
            // without matching) and the source keeps the rows that its matcher would have kept.
            std::optional<std::string> sqlite_pattern;
            const bool sqlite = context.GetConnContext().GetTextDialect() == TextDialect::kSqliteOdbc;
            if (sqlite) {
                sqlite_pattern = ReadSqliteOdbcColumnPattern(arguments.Raw(3));
            }
            if (!odbc3) {
                // The column name is left to nobody: an ODBC 2 driver is asked for every column.
                context.Columns(arguments.GetRestriction(kTagTableCat, 0), arguments.Raw(1), arguments.Raw(2),
                                tavrin_wstring());
                return std::make_unique<BvnColumnsMetadataSource2x>(context, std::move(tags),
                                                                    std::move(buffers), restrictions,
                                                                    kOdbc2Columns, std::move(sqlite_pattern));
            }
            context.Columns(arguments.GetRestriction(kTagTableCat, 0), arguments.Raw(1), arguments.Raw(2),
                            sqlite ? tavrin_wstring() : arguments.Raw(3));
            if (!sqlite && HasLabels(context, kColumnsWithUserDataType, {{19, u"USER_DATA_TYPE"}})) {
                return plain(kColumnsWithUserDataType);
            }
            // SQLite's driver lists the 18 columns of ODBC 3.
            return std::make_unique<BvnColumnsMetadataSource>(context, std::move(tags), std::move(buffers),
                                                              restrictions, kOdbc3Columns,
                                                              std::move(sqlite_pattern));
        }
        case kMetadataColumnPrivileges:
            standard = build(kMetadataColumnPrivileges);
            context.ColumnPrivileges(arguments.GetRestriction(kTagTableCat, 0), arguments.Raw(1),
                                     arguments.Raw(2), arguments.Raw(3));
            return plain(standard);
        case kMetadataForeignKeys:
            standard = build(kMetadataForeignKeys);
            context.ForeignKeys(arguments.GetRestriction(kTagPkTableCat, 0), arguments.Raw(1),
                                arguments.Raw(2), arguments.GetRestriction(kTagFkTableCat, 3),
                                arguments.Raw(4), arguments.Raw(5));
            return plain(standard);
        case kMetadataPrimaryKeys:
            standard = build(kMetadataPrimaryKeys);
            context.PrimaryKeys(arguments.GetRestriction(kTagPkTableCat, 0), arguments.Raw(1),
                                arguments.Raw(2));
            return plain(standard);
        case kMetadataSpecialColumns: {
            const auto identifier_type = static_cast<SQLUSMALLINT>(arguments.Int16(0));
            const auto scope = static_cast<SQLUSMALLINT>(arguments.Int16(4));
            const auto nullable = static_cast<SQLUSMALLINT>(arguments.Int16(5));
            const tavrin_wstring catalog = arguments.GetRestriction(kTagTableCat, 1);
            const tavrin_wstring schema = arguments.Raw(2);
            const tavrin_wstring table = arguments.Raw(3);
            standard = build(kMetadataSpecialColumns);
            for (const LumoMetadataColumnTag tag : kSpecialColumnsTable) {
                layout.Append(tag, tags, buffers);
            }
            context.SpecialColumns(identifier_type, catalog, schema, table, scope, nullable);
            return std::make_unique<BvnSpecialColumnsMetadataSource>(
                context, std::move(tags), std::move(buffers), restrictions, standard, catalog, schema, table);
        }
        case kMetadataStatistics: {
            const SQLUSMALLINT unique = arguments.UInt16(3);
            const SQLUSMALLINT reserved = arguments.UInt16(4);
            standard = build(kMetadataStatistics);
            context.Statistics(arguments.GetRestriction(kTagTableCat, 0), arguments.Raw(1), arguments.Raw(2),
                               unique, reserved);
            return plain(standard);
        }
        case kMetadataProcedures:
            // SQL_ACCESSIBLE_PROCEDURES "N" says only that the user may not be able to run every procedure
            // listed; the data source is asked all the same.
            standard = build(kMetadataProcedures);
            context.Procedures(arguments.GetRestriction(kTagTableCat, 0), arguments.Raw(1), arguments.Raw(2));
            return plain(standard);
        case kMetadataProcedureColumns:
            build(kMetadataProcedureColumns);
            context.ProcedureColumns(arguments.GetRestriction(kTagTableCat, 0), arguments.Raw(1),
                                     arguments.Raw(2), arguments.Raw(3));
            if (!odbc3) {
                return std::make_unique<BvnProcedureColumnsMetadataSource2x>(
                    context, std::move(tags), std::move(buffers), restrictions, kOdbc2ProcedureColumns);
            }
            if (HasLabels(context, kProcedureColumnsWithOwnColumns,
                          {{20, u"IS RESULT SET COLUMN"}, {21, u"USER_DATA_TYPE"}})) {
                return plain(kProcedureColumnsWithOwnColumns);
            }
            return std::make_unique<BvnProcedureColumnsMetadataSource>(
                context, std::move(tags), std::move(buffers), restrictions, kOdbc3ProcedureColumns);
        case kMetadataTypeInfo: {
            const tavrin_wstring type = arguments.Raw(0);
            const SQLSMALLINT data_type =
                type.IsNull() || type.GetLength() == 0 ? kAllTypes : arguments.Int16(0);
            build(kMetadataTypeInfo);
            context.GetTypeInfo(data_type);
            if (!odbc3) {
                return std::make_unique<BvnTypeInfoMetadataSource2x>(
                    context, std::move(tags), std::move(buffers), restrictions, kOdbc2TypeInfo);
            }
            if (HasLabels(context, kTypeInfoWithUserDataType, {{20, u"USER_DATA_TYPE"}})) {
                return plain(kTypeInfoWithUserDataType);
            }
            return std::make_unique<BvnTypeInfoMetadataSource>(context, std::move(tags), std::move(buffers),
                                                               restrictions, kOdbc3TypeInfo);
        }
        default:
            throw Support::ErrorException(Support::kDiagGeneralError, Support::kComponentBridge,
                                          tavrin_wstring(kBvnMetadataSourceIDNotSupported), -1, -1);
    }
}

}  // namespace Tavrin::Brovane
