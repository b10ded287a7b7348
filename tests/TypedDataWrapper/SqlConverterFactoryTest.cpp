/*
 * Tests how a converter is looked up for a pair of SQL and C type ids, and how the factories that
 * do this are installed for the whole process. Small fill functions put recording creators into a
 * few table cells, and a lookup that reaches one leaves the descriptions it was given in a global
 * record. From that record and from the class of the returned converter, a test can tell whether a
 * cell or a hook answered. Pairs without a cell must end in an exception that names both types.
 * The record and the list of fill calls are shared by the tests, so a test clears the one it reads
 * before it starts. Tests that install an instance undo it at the end.
 */
#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Platform/OdbcTypes.h"
#include "Support/ErrorException.h"
#include "Support/TypedObjectRegistry.h"
#include "TypedDataTestHelpers.h"
#include "TypedDataWrapper/SqlCData.h"
#include "TypedDataWrapper/SqlCTypeClassifier.h"
#include "TypedDataWrapper/SqlConverterFactory.h"
#include "TypedDataWrapper/SqlDataFactory.h"
#include "TypedDataWrapper/SqlTypeClassifier.h"
#include "TypedDataWrapper/SqlTypeMetadataFactory.h"
#include "TypedDataWrapper/SqlVarLengthOwnedType.h"
#include "TypedDataWrapper/TypeConversionInfo.h"
#include "TypedDataWrapper/TypedDataWrapperFactory.h"

namespace Tavrin::TypedDataWrapper {
namespace {

using Testing::ExpectError;
using Testing::Utf8;

// A data holder keeps referring to the metadata it was built from, as the address checks on the
// recorded call show. Callers therefore store this result in a named local that outlives the
// holder and never pass the temporary straight on.
SqlTypeMetadata MetadataOf(TDWType type) {
    SqlTypeMetadata metadata;
    metadata.SetTDWType(type);
    return metadata;
}

// A C holder of any id, for the ids that no C type code produces.
SqlCData CDataOf(TDWType type) {
    // The character code is just a valid start for the constructor; the id is then overwritten in
    // the holder's own metadata, which is where the lookup reads it.
    SqlCData data(Platform::kSqlCChar);
    data.GetMetadata().SetTDWType(type);
    return data;
}

// Converters that only say who made them.
class TableConverter final : public ISqlToCConverter, public ICToSqlConverter {
public:
    // The null results are never used, because the tests look up converters but do not run them.
    // One class serves both directions, since the two overloads differ in the order of their
    // parameters.
    OwnedPtr<ConversionStatus> Convert(const SqlData&, SqlCData&) const override { return nullptr; }
    OwnedPtr<ConversionStatus> Convert(const SqlCData&, SqlData&) const override { return nullptr; }
};

// Has the same behaviour as the table's converter but is a separate class, so a dynamic_cast on
// the result tells a hook's answer from a cell's.
class HookConverter final : public ISqlToCConverter, public ICToSqlConverter {
public:
    OwnedPtr<ConversionStatus> Convert(const SqlData&, SqlCData&) const override { return nullptr; }
    OwnedPtr<ConversionStatus> Convert(const SqlCData&, SqlData&) const override { return nullptr; }
};

// What the cells were called with.
struct CellCall {
    // Holds addresses and not copies, so that a test can prove the cell received the holder's own
    // description and not an equal one built on the way.
    const SqlTypeMetadata* sql = nullptr;
    const SqlCTypeMetadata* c = nullptr;
    int calls = 0;
};
// Global because the creators are plain functions and have no object in which to keep what they
// saw.
CellCall g_cell_call;

OwnedPtr<ISqlToCConverter> RecordSqlToC(const SqlTypeMetadata& source, const SqlCTypeMetadata& target) {
    // The old count is read before the assignment replaces the record, so calls keeps adding up
    // while the two pointers show only the latest call. Assigning {} resets all three.
    g_cell_call = {&source, &target, g_cell_call.calls + 1};
    return std::make_unique<TableConverter>();
}

OwnedPtr<ICToSqlConverter> RecordCToSql(const SqlCTypeMetadata& source, const SqlTypeMetadata& target) {
    // The arguments are swapped on purpose: in this direction the SQL description is the target,
    // and it still has to land in the sql member.
    g_cell_call = {&target, &source, g_cell_call.calls + 1};
    return std::make_unique<TableConverter>();
}

// The cells the fills below set; everything else stays null.
struct Cell {
    TDWType source;
    TDWType target;
};
// Both targets are the default C types of their sources, so these cells serve direct lookups and
// also lookups that start from SQL_C_DEFAULT.
constexpr Cell kSqlToCCells[] = {{kTdwSqlDecimal, kTdwCChar}, {kTdwSqlSTinyInt, kTdwCSTinyInt}};
constexpr Cell kCToSqlCells[] = {{kTdwCWChar, kTdwSqlWChar}};

std::vector<std::string> g_fill_order;

// Writes only the listed cells and relies on the table arriving with null in the others; the count
// of filled cells in a later test depends on that.
void FillSqlToC(std::span<SqlToCConverterCreator, kConverterTableCells> table) {
    g_fill_order.push_back("SQL to C");
    for (const auto& cell : kSqlToCCells) {
        table[ConverterTableCell(cell.source, cell.target)] = RecordSqlToC;
    }
}

// Leaves its table empty and only notes that it ran, which is enough to check its place between
// the other two.
void FillSqlToSql(std::span<SqlToSqlConverterCreator, kConverterTableCells> /*table*/) {
    g_fill_order.push_back("SQL to SQL");
}

void FillCToSql(std::span<CToSqlConverterCreator, kConverterTableCells> table) {
    g_fill_order.push_back("C to SQL");
    for (const auto& cell : kCToSqlCells) {
        table[ConverterTableCell(cell.source, cell.target)] = RecordCToSql;
    }
}

constexpr ConverterTableFillers kTestFillers{FillSqlToC, FillSqlToSql, FillCToSql};

// Expects the names in the order source, target. A caller that tests both directions of a pair
// must therefore swap the two strings along with the lookup.
void ExpectInvalidConversion(const std::function<void()>& lookup, const std::string& source,
                             const std::string& target) {
    ExpectError<Support::InvalidTypeConversionException>(lookup, "DataConvAlgorithmNotSupported",
                                                         {source, target});
}

TEST(SqlConverterFactory, EmptyTablesRefuseEveryPair) {
    const SqlConverterFactory factory;
    for (TDWType sql = kTdwSqlChar; sql <= kTdwSqlGuid; ++sql) {
        const SqlTypeMetadata metadata = MetadataOf(sql);
        // An owned variable-length holder stands in for every SQL type here, numbers included.
        // This works because the lookup goes by the id in the metadata and not by the class of the
        // holder.
        const SqlVarLengthOwnedType value(metadata);
        for (TDWType c = kTdwCChar; c <= kTdwCXml; ++c) {
            // The default id cannot be tested in this loop: it is replaced by the SQL type's own
            // default before the lookup, so the refusal would name that type and not the one in c.
            if (c == kTdwCDefault) {
                continue;
            }
            SCOPED_TRACE(std::to_string(sql) + " " + std::to_string(c));
            SqlCData data = CDataOf(c);
            const std::string sql_name = TypeConversionInfo::GetTypeNameText(sql);
            const std::string c_name = TypeConversionInfo::GetTypeNameText(c);
            ExpectInvalidConversion([&] { (void)factory.CreateNewSqlToCConverter(value, data, nullptr); },
                                    sql_name, c_name);
            ExpectInvalidConversion([&] { (void)factory.CreateNewCToSqlConverter(data, value, nullptr); },
                                    c_name, sql_name);
        }
    }
}

TEST(SqlConverterFactory, NamesThePairOfARefusal) {
    const SqlConverterFactory factory;
    // Goes through the real metadata and data factories, so the ids come from ODBC type codes and
    // are not set by hand as in the other tests.
    const auto integer =
        SqlTypeMetadataFactory::GetInstance().CreateNewSqlType(Platform::kSqlInteger, false, false);
    const auto value = SqlDataFactory::GetInstance().CreateNewSqlData(*integer);
    SqlCData slong(Platform::kSqlCSLong);
    ExpectInvalidConversion([&] { (void)factory.CreateNewSqlToCConverter(*value, slong, nullptr); },
                            "SQL_INTEGER", "SQL_C_SLONG");
    const auto bit = SqlTypeMetadataFactory::GetInstance().CreateNewSqlType(Platform::kSqlBit, false, false);
    const auto bit_value = SqlDataFactory::GetInstance().CreateNewSqlData(*bit);
    SqlCData date(Platform::kSqlCTypeDate);
    ExpectInvalidConversion([&] { (void)factory.CreateNewSqlToCConverter(*bit_value, date, nullptr); },
                            "SQL_BIT", "SQL_C_TYPE_DATE");
}

TEST(SqlConverterFactory, FillsRunOnceEachInTableOrder) {
    // Other tests build factories with the same fills and leave their entries behind, so without
    // this the list could hold more than three names.
    g_fill_order.clear();
    const SqlConverterFactory factory(kTestFillers);
    EXPECT_EQ(g_fill_order, (std::vector<std::string>{"SQL to C", "SQL to SQL", "C to SQL"}));
    // Counting the non-null cells catches a stray entry anywhere in the table, while the check
    // after it proves that one known cell sits in the right place. With two listed cells the count
    // must be 2.
    std::size_t filled = 0;
    for (const auto cell : factory.GetSqlToCTable()) {
        filled += cell != nullptr ? 1 : 0;
    }
    EXPECT_EQ(filled, std::size(kSqlToCCells));
    EXPECT_EQ(factory.GetSqlToCTable()[ConverterTableCell(kTdwSqlDecimal, kTdwCChar)], RecordSqlToC);
}

TEST(SqlConverterFactory, DefaultCTypeTargetLooksUpTheSourcesDefault) {
    // SQL_DECIMAL's default C type is SQL_C_CHAR: the cell (49, 0).
    const SqlConverterFactory factory(kTestFillers);
    const SqlTypeMetadata decimal = MetadataOf(kTdwSqlDecimal);
    const SqlVarLengthOwnedType value(decimal);
    SqlCData target(Platform::kSqlCDefault);
    ASSERT_EQ(target.GetTDWType(), kTdwCDefault);
    // Starts the count from zero, so that the expected 1 means this lookup called the creator
    // exactly once.
    g_cell_call = {};
    const auto converter = factory.CreateNewSqlToCConverter(value, target, nullptr);
    ASSERT_NE(converter, nullptr);
    EXPECT_NE(dynamic_cast<const TableConverter*>(converter.get()), nullptr);
    EXPECT_EQ(g_cell_call.calls, 1);
    EXPECT_EQ(g_cell_call.sql, &decimal);
    // The cell gets the holder's own description, SQL_C_DEFAULT and all.
    EXPECT_EQ(g_cell_call.c, &target.GetMetadata());

    // The signed TINYINT's default keeps its sign: SQL_C_STINYINT, whose cell is filled.
    const SqlTypeMetadata tinyint = MetadataOf(kTdwSqlSTinyInt);
    const SqlVarLengthOwnedType tiny_value(tinyint);
    EXPECT_NE(factory.CreateNewSqlToCConverter(tiny_value, target, nullptr), nullptr);

    // Without a cell the refusal names the replacement, not SQL_C_DEFAULT.
    const SqlTypeMetadata numeric = MetadataOf(kTdwSqlNumeric);
    const SqlVarLengthOwnedType numeric_value(numeric);
    ExpectInvalidConversion([&] { (void)factory.CreateNewSqlToCConverter(numeric_value, target, nullptr); },
                            "SQL_NUMERIC", "SQL_C_CHAR");
}

TEST(SqlConverterFactory, DefaultCTypeSourceLooksUpTheTargetsDefault) {
    // SQL_C_DEFAULT into SQL_WCHAR (41) reads the cell (2, 41).
    const SqlConverterFactory factory(kTestFillers);
    const SqlTypeMetadata wchar = MetadataOf(kTdwSqlWChar);
    const SqlVarLengthOwnedType value(wchar);
    const SqlCData source(Platform::kSqlCDefault);
    g_cell_call = {};
    EXPECT_NE(factory.CreateNewCToSqlConverter(source, value, nullptr), nullptr);
    EXPECT_EQ(g_cell_call.calls, 1);
    EXPECT_EQ(g_cell_call.sql, &wchar);
    EXPECT_EQ(g_cell_call.c, &source.GetMetadata());

    // The default for SQL_GUID is SQL_C_GUID, for which the test fills set no cell. The refusal
    // names that replacement as the source, since the C side comes first in this direction.
    const SqlTypeMetadata guid = MetadataOf(kTdwSqlGuid);
    const SqlVarLengthOwnedType guid_value(guid);
    ExpectInvalidConversion([&] { (void)factory.CreateNewCToSqlConverter(source, guid_value, nullptr); },
                            "SQL_C_GUID", "SQL_GUID");
}

TEST(SqlConverterFactory, DefaultCTypeOfANonSqlIdIsRefusedAsAnArgument) {
    const SqlConverterFactory factory(kTestFillers);
    // Four ways to have no default C type: the id for no type, a valid id that belongs to the C
    // side, a negative id and one far too large.
    for (const TDWType type : {kTdwSqlNoType, kTdwCChar, TDWType{-7}, TDWType{5000}}) {
        SCOPED_TRACE(type);
        const SqlTypeMetadata metadata = MetadataOf(type);
        const SqlVarLengthOwnedType value(metadata);
        SqlCData c_default(Platform::kSqlCDefault);
        // The refusal is an argument error and not a conversion error, because the replacement
        // fails before there is a pair to look up. The parameter is called in_srcTDWType in both
        // directions, even where the SQL value is the target.
        ExpectError<Support::InvalidArgumentException>(
            [&] { (void)factory.CreateNewSqlToCConverter(value, c_default, nullptr); },
            "InvalidArgumentParam", {"in_srcTDWType"});
        ExpectError<Support::InvalidArgumentException>(
            [&] { (void)factory.CreateNewCToSqlConverter(c_default, value, nullptr); },
            "InvalidArgumentParam", {"in_srcTDWType"});
    }
}

TEST(SqlConverterFactory, IdsOutsideTheTablesAreRefusedBeforeAnyIndex) {
    // Every cell of the rows and columns next to the tables' edges is filled, so an id that
    // escaped the range check would find a cell (or read past the table) instead of refusing.
    const auto fill_all_sql_to_c = [](std::span<SqlToCConverterCreator, kConverterTableCells> table) {
        std::fill(table.begin(), table.end(), RecordSqlToC);
    };
    const auto fill_all_c_to_sql = [](std::span<CToSqlConverterCreator, kConverterTableCells> table) {
        std::fill(table.begin(), table.end(), RecordCToSql);
    };
    // The middle fill is null, which the constructor has to accept; this test never looks at the
    // SQL to SQL table.
    const SqlConverterFactory factory(ConverterTableFillers{fill_all_sql_to_c, nullptr, fill_all_c_to_sql});

    struct Case {
        TDWType sql;
        TDWType c;
        std::string sql_name;
        std::string c_name;
    };
    // Exactly one id in each row is bad, and the bad side alternates between SQL and C. A check
    // that covered only one of the two ids would therefore let half of the rows through.
    const std::vector<Case> cases{
        {kTdwSqlNoType, kTdwCChar, "SQL_NOTYPE", "SQL_C_CHAR"},
        {kTdwSqlChar, kTdwSqlNoType, "SQL_CHAR", "SQL_NOTYPE"},
        {-1, kTdwCChar, "UNKNOWN", "SQL_C_CHAR"},
        {kTdwSqlChar, -1, "SQL_CHAR", "UNKNOWN"},
        {1'000'000, kTdwCBit, "UNKNOWN", "SQL_C_BIT"},
        {kTdwSqlBit, -78, "SQL_BIT", "UNKNOWN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql_name + " " + c.c_name);
        const SqlTypeMetadata metadata = MetadataOf(c.sql);
        const SqlVarLengthOwnedType value(metadata);
        SqlCData data = CDataOf(c.c);
        ExpectInvalidConversion([&] { (void)factory.CreateNewSqlToCConverter(value, data, nullptr); },
                                c.sql_name, c.c_name);
        ExpectInvalidConversion([&] { (void)factory.CreateNewCToSqlConverter(data, value, nullptr); },
                                c.c_name, c.sql_name);
    }
    // The last cell of each table is reachable.
    const SqlTypeMetadata guid = MetadataOf(kTdwSqlGuid);
    const SqlVarLengthOwnedType guid_value(guid);
    // A SQL id in the place of the C type still finds a cell, because the range check asks only
    // whether the id fits the table and the fill has set every cell.
    SqlCData last = CDataOf(kTdwSqlGuid);
    EXPECT_NE(factory.CreateNewSqlToCConverter(guid_value, last, nullptr), nullptr);
}

class HookedConverterFactory final : public SqlConverterFactory {
public:
    // Ignores both values and always returns a converter, so the tables never get a turn. The
    // listener is kept to show that the lookup passes it on unchanged.
    OwnedPtr<ISqlToCConverter> CreateCustomSqlToCConverter(
        const SqlData&, const SqlCData&, Support::IWarningListener* listener) const override {
        seen_listener = listener;
        return std::make_unique<HookConverter>();
    }
    OwnedPtr<ICToSqlConverter> CreateCustomCToSqlConverter(
        const SqlCData&, const SqlData&, Support::IWarningListener* listener) const override {
        seen_listener = listener;
        return std::make_unique<HookConverter>();
    }
    // Mutable because the hooks are const members and still have to record what they were given.
    mutable Support::IWarningListener* seen_listener = nullptr;
};

TEST(SqlConverterFactory, HooksShortCircuitTheTables) {
    // No cell, and ids that the tables would refuse: the hooks answer first all the same.
    const HookedConverterFactory factory;
    // This id together with SQL_C_DEFAULT is a pair that the plain factory rejects with an
    // argument error, so getting a converter proves that the hook ran before the default was
    // replaced.
    const SqlTypeMetadata metadata = MetadataOf(kTdwSqlNoType);
    const SqlVarLengthOwnedType value(metadata);
    SqlCData data(Platform::kSqlCDefault);
    auto* listener = reinterpret_cast<Support::IWarningListener*>(&data);  // only compared
    const auto to_c = factory.CreateNewSqlToCConverter(value, data, listener);
    EXPECT_NE(dynamic_cast<const HookConverter*>(to_c.get()), nullptr);
    EXPECT_EQ(factory.seen_listener, listener);
    // Passes null this time, so the record must change from the earlier pointer; an old value left
    // in place would fail the check.
    const auto to_sql = factory.CreateNewCToSqlConverter(data, value, nullptr);
    EXPECT_NE(dynamic_cast<const HookConverter*>(to_sql.get()), nullptr);
    EXPECT_EQ(factory.seen_listener, nullptr);
}

TEST(SqlConverterFactory, ProcessWideInstanceHasEmptyTablesUntilOneIsInstalled) {
    // Needs a process in which no factory is installed at this point, which is why the tests that
    // install one also remove it.
    const SqlConverterFactory& fallback = SqlConverterFactory::GetInstance();
    for (const auto cell : fallback.GetSqlToCTable()) {
        ASSERT_EQ(cell, nullptr);
    }
    auto installed = std::make_unique<SqlConverterFactory>(kTestFillers);
    // The address has to be taken before the move, since the unique_ptr is null afterwards.
    const SqlConverterFactory* expected = installed.get();
    SqlConverterFactory::SetInstance(std::move(installed));
    EXPECT_EQ(&SqlConverterFactory::GetInstance(), expected);
    // Null takes the installed factory out again. The same fallback object must come back, so a
    // reference to it obtained earlier stays valid across an install.
    SqlConverterFactory::SetInstance(nullptr);
    EXPECT_EQ(&SqlConverterFactory::GetInstance(), &fallback);
}

// Overrides one creation method and passes the fills to the base for the converter factory, so the
// tests can see that an override and inherited defaults work side by side.
class DriverFactorySet final : public TypedDataWrapperFactory {
public:
    DriverFactorySet() : TypedDataWrapperFactory(kTestFillers) {}
    std::unique_ptr<SqlDataFactory> CreateSqlDataFactory() const override {
        return std::make_unique<DriverDataFactory>();
    }
    class DriverDataFactory final : public SqlDataFactory {};
};

TEST(TypedDataWrapperFactory, MakesTheFiveObjectsWithFilledTables) {
    const TypedDataWrapperFactory plain;
    // The created factory is a temporary that lives until the end of the whole expression, just
    // long enough for its cell to be read.
    EXPECT_EQ(
        plain.CreateSqlConverterFactory()->GetSqlToCTable()[ConverterTableCell(kTdwSqlDecimal, kTdwCChar)],
        nullptr);
    const DriverFactorySet driver;
    EXPECT_EQ(
        driver.CreateSqlConverterFactory()->GetSqlToCTable()[ConverterTableCell(kTdwSqlDecimal, kTdwCChar)],
        RecordSqlToC);
    EXPECT_NE(driver.CreateSqlTypeClassifier(), nullptr);
    EXPECT_NE(driver.CreateSqlTypeMetadataFactory(), nullptr);
    EXPECT_NE(driver.CreateSqlCTypeClassifier(), nullptr);
}

TEST(TypedDataWrapperFactory, InstallsEachObjectAsTheProcessWideInstance) {
    const DriverFactorySet driver;
    driver.InstallInstances();
    // Only the overridden method creates this nested class, so the cast shows that installation
    // goes through the virtual methods.
    EXPECT_NE(dynamic_cast<const DriverFactorySet::DriverDataFactory*>(&SqlDataFactory::GetInstance()),
              nullptr);
    EXPECT_EQ(
        SqlConverterFactory::GetInstance().GetCToSqlTable()[ConverterTableCell(kTdwCWChar, kTdwSqlWChar)],
        RecordCToSql);
    auto& registry = Support::TypedObjectRegistry::GetInstance();
    for (const auto kind :
         {Support::TypedObjectKind::ConverterFactory, Support::TypedObjectKind::DataFactory,
          Support::TypedObjectKind::TypeClassifier, Support::TypedObjectKind::TypeMetadataFactory,
          Support::TypedObjectKind::CTypeClassifier}) {
        // A non-fatal check is needed here: a fatal one would leave the test at the first empty
        // slot and skip the clearing of the registry at the end.
        EXPECT_NE(registry.Get(kind), nullptr);
    }
    EXPECT_EQ(&SqlTypeClassifier::GetInstance(), registry.Get(Support::TypedObjectKind::TypeClassifier));
    // The registry belongs to the process, so the driver's objects have to go before another test
    // asks for an instance.
    registry.Clear();
}

}  // namespace
}  // namespace Tavrin::TypedDataWrapper
