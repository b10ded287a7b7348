/*
 * Checks the three conversion tables (SQL to C, C to SQL, SQL to SQL) against grids transcribed
 * into data files. The count tests first check the transcriptions themselves, by totals per row
 * and per key. The table tests then call the factory function in each filled cell and compare the
 * demangled class of the object it makes with the name in the grid. These tests share one factory,
 * whose tables are built on first use. The remaining tests call the encoding-choosing creators
 * directly, with application encodings that are set for a scope and put back, and drive the
 * factory's lookups with pairs they must refuse.
 */
#include <cxxabi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "Platform/OdbcTypes.h"
#include "Support/EncodingRegistry.h"
#include "Support/ErrorException.h"
#include "Support/tavrin_wstring.h"
#include "TypedDataWrapper/Conversions/ApproxTextCvt.h"
#include "TypedDataWrapper/Conversions/BinaryCvt.h"
#include "TypedDataWrapper/Conversions/BitCvt.h"
#include "TypedDataWrapper/Conversions/CharTranscodeCvt.h"
#include "TypedDataWrapper/Conversions/DateCvt.h"
#include "TypedDataWrapper/Conversions/GuidTextCvt.h"
#include "TypedDataWrapper/Conversions/IntegerToIntegerCvt.h"
#include "TypedDataWrapper/Conversions/IntervalToIntervalCvt.h"
#include "TypedDataWrapper/Conversions/NumToBitCvt.h"
#include "TypedDataWrapper/Conversions/NumericToNumericCvt.h"
#include "TypedDataWrapper/Conversions/TimeCvt.h"
#include "TypedDataWrapper/Conversions/TimestampCvt.h"
#include "TypedDataWrapper/Registry/ConverterTables.h"
#include "TypedDataWrapper/Registry/EncodingChosenCreators.h"
#include "TypedDataWrapper/SqlCData.h"
#include "TypedDataWrapper/SqlConverterFactory.h"
#include "TypedDataWrapper/SqlTypeMetadata.h"
#include "TypedDataWrapper/SqlVarLengthOwnedType.h"

namespace Tavrin::TypedDataWrapper {
namespace {

// Converter classes that the grids name but that are not built yet, by exact name or by the
// name of their template ("CharToIntegerCvt<"). Their cells must still be null; remove an entry
// when its class lands and its cells are filled. A cell "A/B" waits while either class waits.
const std::vector<std::string_view> kAwaitedClasses{};

// One filled cell of a grid, as transcribed in the data files.
struct GridCell {
    // Row of the table: the type converted from. It is a SQL type in two of the grids and a C type
    // in "c_to_sql".
    TDWType source = 0;
    TDWType target = 0;
    // The grid's number for the cell. Several cells can carry the same key, and those that choose
    // their class must then hold one and the same factory function.
    int key = 0;
    // Class name as the grid spells it, which may be an alias. "A/B" lists the classes a choosing
    // cell can make, in order of choice.
    std::string converter;
};

using Grid = std::map<std::pair<TDWType, TDWType>, GridCell>;

// Reads one grid into a map keyed by (source, target). It returns a value, so it can only use
// EXPECT checks, not ASSERT ones: a file that cannot be opened is reported and gives an empty
// grid, after which the callers' own comparisons fail as well.
Grid LoadGrid(const std::string& name) {
    // Without the variable the path is relative to the current directory, so the test must then be
    // started from the source root.
    const char* root = std::getenv("TAVRIN_SOURCE_DIR");
    const std::string path = std::string(root != nullptr ? root : ".") +
                             "/tests/TypedDataWrapper/Registry/data/" + name + "_cells.tsv";
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    Grid grid;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        GridCell cell;
        // Extraction skips the white space between the three numbers but stops right after the
        // key, leaving the separator before the class name unread.
        fields >> cell.source >> cell.target >> cell.key;
        // Drops that one separator. Without this the name would begin with it and match no class.
        fields.ignore(1);
        // Takes the rest of the line, because names contain spaces: ">>" would cut
        // "SignedIntegerNarrowingConverter<long, int>" off after the comma.
        std::getline(fields, cell.converter);
        // emplace keeps the first cell for a pair and returns false for a second one, so a pair
        // transcribed twice fails here with the offending line instead of silently replacing the
        // earlier cell.
        EXPECT_TRUE(grid.emplace(std::pair{cell.source, cell.target}, cell).second) << line;
    }
    return grid;
}

// Splits a cell's text at each slash. The position in the result is the choice number that the
// Make functions take. "ByteCopyCvt/CharTranscodeCvt" has its slash at 11, so the loop adds
// characters 0 to 10 and moves start to 12; the next search finds nothing and the tail becomes
// choice 1.
std::vector<std::string> Alternatives(const std::string& converter) {
    std::vector<std::string> names;
    std::size_t start = 0;
    for (std::size_t slash = converter.find('/'); slash != std::string::npos;
         start = slash + 1, slash = converter.find('/', start)) {
        names.push_back(converter.substr(start, slash - start));
    }
    // The part after the last slash, or the whole text when there is none, so the result holds at
    // least one name.
    names.push_back(converter.substr(start));
    return names;
}

// Tells whether a cell must still be null. One awaited alternative is enough, since a choosing
// function cannot be written until all its classes exist. While the list is empty this returns
// false and each cell of the grid must be filled.
bool IsAwaited(const std::string& converter) {
    for (const std::string& name : Alternatives(converter)) {
        for (const std::string_view awaited : kAwaitedClasses) {
            // An entry ending in "<" matches by prefix, so "CharToIntegerCvt<" covers all
            // instantiations of that template; other entries must match the full name.
            if (awaited.ends_with('<') ? name.starts_with(awaited) : name == awaited) {
                return true;
            }
        }
    }
    return false;
}

// The class name as the data files write it: demangled, without this namespace.
std::string ClassName(const std::type_info& type) {
    // __cxa_demangle sets this to 0 on success. On failure it returns null, so the buffer may be
    // read only after the status has been checked.
    int status = 0;
    // The demangler allocates its result with malloc, hence std::free as the deleter rather than
    // delete.
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    std::string name = status == 0 ? demangled.get() : type.name();
    constexpr std::string_view kNamespace = "Tavrin::TypedDataWrapper::";
    // Repeats until no occurrence is left, because the namespace can also appear inside template
    // arguments: "Tavrin::TypedDataWrapper::X<Tavrin::TypedDataWrapper::Y>" has to become "X<Y>".
    for (std::size_t at = name.find(kNamespace); at != std::string::npos; at = name.find(kNamespace)) {
        name.erase(at, kNamespace.size());
    }
    return name;
}

// typeid on a reference to a polymorphic object gives its dynamic type, so a converter held
// through its interface reports the concrete class that the factory function made.
template <class T>
std::string ClassOf(const T& object) {
    return ClassName(typeid(object));
}

// Pairs a grid's spelling with the class the compiler resolves it to. typeid(T) sees through
// aliases and needs no object, so both sides of a later comparison come from the same demangler
// and agree in spelling.
template <class T>
std::pair<std::string, std::string> Name(const char* name) {
    return {name, ClassName(typeid(T))};
}

// The further names the grids give classes (aliases, members of a family), with the class each
// stands for: a cell of such a name must make an object of that class.
const std::map<std::string, std::string>& ClassesByName() {
    // clang-format off
    static const std::map<std::string, std::string> classes{
        Name<BitCvt::ToChar>("BitCvt::ToChar"),
        Name<BitCvt::ToNumeric>("BitCvt::ToNumeric"),
        Name<CNumericToBitCvt>("CNumericToBitCvt"),
        Name<CharToDoubleCvt>("CharToDoubleCvt"),
        Name<CharToRealCvt>("CharToRealCvt"),
        Name<CharTranscodingConverter>("CharTranscodingConverter"),
        Name<DateCvt::ToCTimestamp>("DateCvt::ToCTimestamp"),
        Name<DateCvt::ToChar>("DateCvt::ToChar"),
        Name<DateCvt::ToTimestamp>("DateCvt::ToTimestamp"),
        Name<DateCvt::ToWChar>("DateCvt::ToWChar"),
        Name<DoubleToBitCvt>("DoubleToBitCvt"),
        Name<DoubleToCharCvt>("DoubleToCharCvt"),
        Name<DoubleToWCharCvt>("DoubleToWCharCvt"),
        Name<GuidCvt>("GuidCvt"),
        Name<IntToBitCvt<int>>("IntToBitCvt<int>"),
        Name<IntToBitCvt<long>>("IntToBitCvt<long>"),
        Name<IntToBitCvt<short>>("IntToBitCvt<short>"),
        Name<IntToBitCvt<signed char>>("IntToBitCvt<signed char>"),
        Name<IntToBitCvt<unsigned char>>("IntToBitCvt<unsigned char>"),
        Name<IntToBitCvt<unsigned int>>("IntToBitCvt<unsigned int>"),
        Name<IntToBitCvt<unsigned long>>("IntToBitCvt<unsigned long>"),
        Name<IntToBitCvt<unsigned short>>("IntToBitCvt<unsigned short>"),
        Name<NumericToCNumericCvt>("NumericToCNumericCvt"),
        Name<RealToBitCvt>("RealToBitCvt"),
        Name<RealToCharCvt>("RealToCharCvt"),
        Name<RealToWCharCvt>("RealToWCharCvt"),
        Name<SignedIntegerNarrowingConverter<int, short>>("SignedIntegerNarrowingConverter<int, short>"),
        Name<SignedIntegerNarrowingConverter<int, signed char>>("SignedIntegerNarrowingConverter<int, signed char>"),
        Name<SignedIntegerNarrowingConverter<int, unsigned char>>("SignedIntegerNarrowingConverter<int, unsigned char>"),
        Name<SignedIntegerNarrowingConverter<int, unsigned short>>("SignedIntegerNarrowingConverter<int, unsigned short>"),
        Name<SignedIntegerNarrowingConverter<long, int>>("SignedIntegerNarrowingConverter<long, int>"),
        Name<SignedIntegerNarrowingConverter<long, short>>("SignedIntegerNarrowingConverter<long, short>"),
        Name<SignedIntegerNarrowingConverter<long, signed char>>("SignedIntegerNarrowingConverter<long, signed char>"),
        Name<SignedIntegerNarrowingConverter<long, unsigned char>>("SignedIntegerNarrowingConverter<long, unsigned char>"),
        Name<SignedIntegerNarrowingConverter<long, unsigned int>>("SignedIntegerNarrowingConverter<long, unsigned int>"),
        Name<SignedIntegerNarrowingConverter<long, unsigned short>>("SignedIntegerNarrowingConverter<long, unsigned short>"),
        Name<SignedIntegerNarrowingConverter<short, signed char>>("SignedIntegerNarrowingConverter<short, signed char>"),
        Name<SignedIntegerNarrowingConverter<short, unsigned char>>("SignedIntegerNarrowingConverter<short, unsigned char>"),
        Name<TimeCvt::ToCTime>("TimeCvt::ToCTime"),
        Name<TimeCvt::ToCTimestamp>("TimeCvt::ToCTimestamp"),
        Name<TimeCvt::ToChar>("TimeCvt::ToChar"),
        Name<TimeCvt::ToTime>("TimeCvt::ToTime"),
        Name<TimeCvt::ToTimestamp>("TimeCvt::ToTimestamp"),
        Name<TimeCvt::ToWChar>("TimeCvt::ToWChar"),
        Name<TimestampCvt::ToCDate>("TimestampCvt::ToCDate"),
        Name<TimestampCvt::ToCTime>("TimestampCvt::ToCTime"),
        Name<TimestampCvt::ToCTimestamp>("TimestampCvt::ToCTimestamp"),
        Name<TimestampCvt::ToChar>("TimestampCvt::ToChar"),
        Name<TimestampCvt::ToDate>("TimestampCvt::ToDate"),
        Name<TimestampCvt::ToTime>("TimestampCvt::ToTime"),
        Name<TimestampCvt::ToTimestamp>("TimestampCvt::ToTimestamp"),
        Name<TimestampCvt::ToWChar>("TimestampCvt::ToWChar"),
        Name<WCharToBinaryCvt>("WCharToBinaryCvt"),
        Name<WCharToDoubleCvt>("WCharToDoubleCvt"),
        Name<WCharToRealCvt>("WCharToRealCvt"),
        Name<YearIntervalConverter>("YearIntervalConverter"),
    };
    // clang-format on
    return classes;
}

// The class a grid's name stands for.
std::string ClassNamed(const std::string& name) {
    // A name without an entry is taken to be the class name itself, as with "ByteCopyCvt". An
    // alias that lacks an entry would therefore be compared literally and fail, so new aliases in
    // the grids have to be added to the map.
    const auto found = ClassesByName().find(name);
    return found == ClassesByName().end() ? name : found->second;
}

// Built on the first call and kept until the program ends, so the tests compare pointers from the
// same tables. The reference is const, which keeps one test from altering what the next one sees.
const SqlConverterFactory& TableFactory() {
    static const SqlConverterFactory factory(RegistryTableFillers());
    return factory;
}

// Compares a built table with its grid: every one of the 78 x 78 cells is null exactly where the
// grid has no cell or its class is awaited, and a filled cell makes an object of the grid's
// class; one class is made by one factory function.
template <class Creator, class Make>
void ExpectTableMatchesGrid(const ConverterTable<Creator>& table, const Grid& grid, Make make) {
    int filled = 0;
    // The first factory function met for each class, or for each key of choosing cells. Later
    // cells are compared with it.
    std::map<std::string, Creator> creator_of_class;
    std::map<std::string, int> awaited_cells;
    for (TDWType source = 0; source < kTdwTableSize; ++source) {
        for (TDWType target = 0; target < kTdwTableSize; ++target) {
            // Adds the cell to the message of any failure in this pass, including failures raised
            // inside make.
            SCOPED_TRACE(testing::Message() << "cell " << source << " -> " << target);
            const Creator creator = table[ConverterTableCell(source, target)];
            const auto found = grid.find({source, target});
            // A pair outside the grid has no conversion, so a function found here means that a
            // cell was registered by mistake or is missing from the data file.
            if (found == grid.end()) {
                EXPECT_EQ(creator, nullptr);
                continue;
            }
            if (IsAwaited(found->second.converter)) {
                EXPECT_EQ(creator, nullptr)
                    << found->second.converter << " is filled: strike it off the list";
                ++awaited_cells[found->second.converter];
                continue;
            }
            // Reported without stopping, so that one run lists all missing cells; the continue
            // keeps make from calling a null function.
            if (creator == nullptr) {
                ADD_FAILURE() << found->second.converter << " is missing";
                continue;
            }
            const std::vector<std::string> expected = Alternatives(found->second.converter);
            if (expected.size() == 1) {
                const std::string name = make(creator, source, target, 0);
                EXPECT_EQ(name, ClassNamed(expected[0])) << expected[0];
                // emplace leaves an existing entry alone and returns it, so known holds the first
                // function seen for this class. In a class's first cell the check compares the
                // function with itself.
                const auto [known, added] = creator_of_class.emplace(name, creator);
                EXPECT_EQ(known->second, creator) << name << " has two factory functions";
            } else {
                // A cell that chooses its class: each choice, and one function in all cells of its key.
                for (std::size_t choice = 0; choice < expected.size(); ++choice) {
                    EXPECT_EQ(make(creator, source, target, choice), ClassNamed(expected[choice]))
                        << expected[choice] << ", choice " << choice;
                }
                // Filed under the key rather than a class, for example "choosing 43", because one
                // function makes several classes here. These classes get no entry of their own, so
                // a class may also have a separate factory function in cells that name it alone.
                const auto [known, added] =
                    creator_of_class.emplace("choosing " + std::to_string(found->second.key), creator);
                EXPECT_EQ(known->second, creator) << "two choosing factory functions for one key";
            }
            // Counts cells that hold a function where the grid expects one, even if its class was
            // wrong. The totals are only printed and decide nothing.
            ++filled;
        }
    }
    int waiting = 0;
    for (const auto& [converter, cells] : awaited_cells) {
        waiting += cells;
    }
    std::cout << filled << " cells filled, " << waiting << " waiting for their classes\n";
    for (const auto& [converter, cells] : awaited_cells) {
        std::cout << "  waiting: " << converter << " (" << cells << " cells)\n";
    }
}

// Type descriptions for a cell. A cell that chooses its class by encoding gets encodings that
// make it pick choice 0 (matching encodings, or an ASCII-compatible text target) or choice 1.
SqlTypeMetadata SqlSide(TDWType id, Support::EncodingId encoding) {
    // Sets the type id and the encoding but no class flags; SqlText adds those for the tests that
    // pass text types.
    SqlTypeMetadata metadata;
    metadata.SetTDWType(id);
    metadata.SetEncoding(encoding);
    return metadata;
}

// The constructor takes an ODBC C type, not a table id, so a fixed one is used and the table id is
// then written over it. That allows any id, even one that is no C type.
SqlCData CSide(TDWType id) {
    SqlCData data(Platform::kSqlCChar);
    data.GetMetadata().SetTDWType(id);
    return data;
}

// Choice 1 yields an encoding that is neither equal to UTF-8 nor ASCII-compatible, so it works
// both for cells that compare encodings and for cells that look at the target alone.
Support::EncodingId TextTargetEncoding(std::size_t choice) {
    return choice == 0 ? Support::kEncodingUtf8 : Support::kEncodingUtf16Le;
}

// CSide takes no encoding, so the choice is made through the encoding of the SQL source, although
// the helper is named for a target.
std::string MakeSqlToC(SqlToCConverterCreator creator, TDWType source, TDWType target, std::size_t choice) {
    const SqlCData c = CSide(target);
    const OwnedPtr<ISqlToCConverter> converter =
        creator(SqlSide(source, TextTargetEncoding(choice)), c.GetMetadata());
    return ClassOf(*converter);
}

// The source stays in UTF-8 and only the target varies: choice 0 gives equal encodings and choice
// 1 gives UTF-8 against UTF-16LE.
std::string MakeSqlToSql(SqlToSqlConverterCreator creator, TDWType source, TDWType target,
                         std::size_t choice) {
    const OwnedPtr<ISqlToSqlConverter> converter =
        creator(SqlSide(source, Support::kEncodingUtf8), SqlSide(target, TextTargetEncoding(choice)));
    return ClassOf(*converter);
}

// The C side comes first here, and the choice again goes to the SQL side, which is the target.
std::string MakeCToSql(CToSqlConverterCreator creator, TDWType source, TDWType target, std::size_t choice) {
    const SqlCData c = CSide(source);
    const OwnedPtr<ICToSqlConverter> converter =
        creator(c.GetMetadata(), SqlSide(target, TextTargetEncoding(choice)));
    return ClassOf(*converter);
}

// A row without cells gets no entry, so the size of the result is the number of rows in use.
std::map<TDWType, int> CountPerRow(const Grid& grid) {
    std::map<TDWType, int> counts;
    for (const auto& [pair, cell] : grid) {
        ++counts[pair.first];
    }
    return counts;
}

// The counts add up to the size of the grid, since each cell has exactly one key.
std::map<int, int> CountPerKey(const Grid& grid) {
    std::map<int, int> counts;
    for (const auto& [pair, cell] : grid) {
        ++counts[cell.key];
    }
    return counts;
}

// Per-row counts as the grids state them, over ranges of ids with the same count.
struct RowCount {
    TDWType first;
    TDWType last;
    int count;
};

// Checks each listed row and the number of rows in use. Both are needed: the ranges alone would
// not notice cells in an unlisted row, while the number alone would not notice cells moved from
// one listed row to another.
void ExpectRowCounts(const Grid& grid, const std::vector<RowCount>& expected, std::size_t rows) {
    const std::map<TDWType, int> counts = CountPerRow(grid);
    EXPECT_EQ(counts.size(), rows);
    for (const RowCount& range : expected) {
        for (TDWType row = range.first; row <= range.last; ++row) {
            // at() would throw for a row without cells, so an absent row is counted as 0 and
            // reported as an ordinary mismatch.
            EXPECT_EQ(counts.contains(row) ? counts.at(row) : 0, range.count) << "row " << row;
        }
    }
}

// Ids on the SQL side. The two interval lists interleave and together cover 64 to 76 without gaps,
// so a single range cannot describe either of them.
constexpr TDWType kDayTime[] = {64, 65, 66, 67, 68, 69, 70, 71, 72, 74};
constexpr TDWType kYearMonth[] = {73, 75, 76};

// The transcriptions against the counts that the text beside each grid gives.
TEST(ConverterGrids, SqlToCTranscriptionHasTheStatedCounts) {
    const Grid grid = LoadGrid("sql_to_c");
    EXPECT_EQ(grid.size(), 977u);
    // The row counts account for the whole grid: 6 rows of 35, 16 rows of 31 or 3 (31 + 9 + 403),
    // then 5 + 5 + 6 + 4, make 673; ten rows of 25 and three of 18 bring it to 977, over 40 rows.
    std::vector<RowCount> rows{{38, 43, 35}, {44, 44, 31}, {45, 47, 3}, {48, 60, 31},
                               {61, 61, 5},  {62, 62, 5},  {63, 63, 6}, {77, 77, 4}};
    for (const TDWType id : kDayTime) rows.push_back({id, id, 25});
    for (const TDWType id : kYearMonth) rows.push_back({id, id, 18});
    ExpectRowCounts(grid, rows, 40);
    // Key to number of cells, again adding up to 977. This catches a cell copied with the wrong
    // key, which the row counts cannot see because its position is right.
    const std::map<int, int> keys{
        {1, 12},  {2, 6},  {3, 6},   {4, 6},   {5, 66},  {6, 12},   {7, 6},   {8, 6},   {9, 6},
        {10, 78}, {11, 6}, {12, 3},  {13, 74}, {14, 31}, {15, 13},  {16, 66}, {17, 98}, {18, 6},
        {19, 3},  {20, 4}, {21, 13}, {22, 2},  {23, 22}, {24, 4},   {25, 16}, {26, 11}, {27, 18},
        {28, 16}, {29, 6}, {30, 33}, {31, 3},  {32, 18}, {33, 3},   {34, 1},  {35, 4},  {36, 5},
        {37, 26}, {38, 6}, {39, 66}, {40, 7},  {41, 77}, {42, 109}, {43, 2},  {44, 1}};
    EXPECT_EQ(CountPerKey(grid), keys);
    for (const auto& [pair, cell] : grid) {
        // Guards against swapped columns in the data file: the source must be a SQL id and the
        // target a C id.
        EXPECT_TRUE(IsSqlTypeId(pair.first) && pair.second >= kTdwCChar && pair.second <= kTdwCGuid);
        // Every SQL type converts to SQL_C_CHAR, SQL_C_WCHAR and SQL_C_BINARY.
        for (const TDWType c : {kTdwCChar, kTdwCWChar, kTdwCBinary}) {
            EXPECT_TRUE(grid.contains({pair.first, c})) << pair.first;
        }
    }
}

TEST(ConverterGrids, CToSqlTranscriptionHasTheStatedCounts) {
    const Grid grid = LoadGrid("c_to_sql");
    EXPECT_EQ(grid.size(), 964u);
    std::vector<RowCount> rows{{0, 0, 40},  {1, 1, 33},  {2, 2, 40},  {3, 3, 40}, {4, 17, 33},
                               {18, 18, 8}, {19, 19, 8}, {20, 20, 9}, {34, 34, 7}};
    // The interval lists hold SQL ids, while the rows here are C types, so the offset between the
    // two id ranges is subtracted. The thirteen shifted rows and the 22 listed above make the 35.
    for (const TDWType id : kDayTime) rows.push_back({id - kTdwSqlToCOffset, id - kTdwSqlToCOffset, 26});
    for (const TDWType id : kYearMonth) rows.push_back({id - kTdwSqlToCOffset, id - kTdwSqlToCOffset, 19});
    ExpectRowCounts(grid, rows, 35);
    const std::map<int, int> keys{
        {1, 12},  {2, 192}, {3, 2},   {4, 6},   {5, 4},   {6, 16},  {7, 6},   {8, 2},    {9, 2},    {10, 2},
        {11, 26}, {12, 2},  {13, 74}, {14, 2},  {15, 11}, {16, 65}, {17, 13}, {18, 105}, {19, 37},  {20, 3},
        {21, 14}, {22, 2},  {23, 11}, {24, 26}, {25, 18}, {26, 33}, {27, 16}, {28, 3},   {29, 12},  {30, 1},
        {31, 1},  {32, 2},  {33, 3},  {34, 12}, {35, 48}, {36, 14}, {37, 42}, {38, 14},  {39, 109}, {40, 1}};
    EXPECT_EQ(CountPerKey(grid), keys);
}

TEST(ConverterGrids, SqlToSqlTranscriptionHasTheStatedCounts) {
    const Grid grid = LoadGrid("sql_to_sql");
    EXPECT_EQ(grid.size(), 1168u);
    // Both sides are SQL types, so the 40 rows are those of the SQL-to-C grid, with larger counts.
    // They add up to 812 before the intervals; 10 x 29 and 3 x 22 complete the 1168.
    std::vector<RowCount> rows{{38, 43, 40}, {44, 44, 36}, {45, 47, 9},  {48, 60, 36},
                               {61, 61, 11}, {62, 62, 11}, {63, 63, 12}, {77, 77, 7}};
    for (const TDWType id : kDayTime) rows.push_back({id, id, 29});
    for (const TDWType id : kYearMonth) rows.push_back({id, id, 22});
    ExpectRowCounts(grid, rows, 40);
    const std::map<int, int> keys{
        {1, 36},  {2, 6},   {3, 18},  {4, 12},  {5, 48},  {6, 18},  {7, 6},    {8, 6},   {9, 6},
        {10, 78}, {11, 6},  {12, 8},  {13, 58}, {14, 11}, {15, 55}, {16, 11},  {17, 98}, {18, 90},
        {19, 18}, {20, 9},  {21, 12}, {22, 13}, {23, 4},  {24, 16}, {25, 6},   {26, 48}, {27, 22},
        {28, 12}, {29, 24}, {30, 18}, {31, 24}, {32, 4},  {33, 18}, {34, 7},   {35, 2},  {36, 8},
        {37, 9},  {38, 78}, {39, 60}, {40, 14}, {41, 42}, {42, 14}, {43, 109}, {44, 6}};
    EXPECT_EQ(CountPerKey(grid), keys);
}

// An entry that matches no name in the grids, through a typing error or a renamed class, would
// have no effect in IsAwaited and go unnoticed; here it fails. With an empty list the test has
// nothing to check and passes.
TEST(ConverterGrids, AwaitedClassesAreNamedByTheGrids) {
    std::set<std::string> names;
    for (const char* table : {"sql_to_c", "c_to_sql", "sql_to_sql"}) {
        for (const auto& [pair, cell] : LoadGrid(table)) {
            for (const std::string& name : Alternatives(cell.converter)) {
                names.insert(name);
            }
        }
    }
    for (const std::string_view awaited : kAwaitedClasses) {
        const bool named = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
            // Has to stay the same matching rule as in IsAwaited.
            return awaited.ends_with('<') ? name.starts_with(awaited) : name == awaited;
        });
        EXPECT_TRUE(named) << awaited;
    }
}

TEST(ConverterTables, SqlToCTableMatchesItsGrid) {
    // The function passed last has to fit the table's direction, since it decides which side gets
    // the C type and which side's encoding carries the choice.
    ExpectTableMatchesGrid(TableFactory().GetSqlToCTable(), LoadGrid("sql_to_c"), MakeSqlToC);
}

TEST(ConverterTables, CToSqlTableMatchesItsGrid) {
    ExpectTableMatchesGrid(TableFactory().GetCToSqlTable(), LoadGrid("c_to_sql"), MakeCToSql);
}

TEST(ConverterTables, SqlToSqlTableMatchesItsGrid) {
    ExpectTableMatchesGrid(TableFactory().GetSqlToSqlTable(), LoadGrid("sql_to_sql"), MakeSqlToSql);
}

// SQL_C_TINYINT, SQL_C_SHORT and SQL_C_LONG hold the factory functions of SQL_C_UTINYINT,
// SQL_C_SSHORT and SQL_C_SLONG: as columns of the SQL-to-C table, as rows of the C-to-SQL table.
TEST(ConverterTables, RepeatedCTypesHoldTheFactoryFunctionsOfTheirTwins) {
    const auto& sql_to_c = TableFactory().GetSqlToCTable();
    const auto& c_to_sql = TableFactory().GetCToSqlTable();
    const std::pair<TDWType, TDWType> twins[] = {
        {kTdwCTinyInt, kTdwCUTinyInt}, {kTdwCShort, kTdwCSShort}, {kTdwCLong, kTdwCSLong}};
    // Two null cells also compare equal, so this test shows only that twins agree; the grid tests
    // show which cells are filled.
    for (const auto& [repeated, twin] : twins) {
        for (TDWType sql = kTdwSqlChar; sql <= kTdwSqlGuid; ++sql) {
            SCOPED_TRACE(testing::Message() << repeated << " and " << sql);
            EXPECT_EQ(sql_to_c[ConverterTableCell(sql, repeated)], sql_to_c[ConverterTableCell(sql, twin)]);
            EXPECT_EQ(c_to_sql[ConverterTableCell(repeated, sql)], c_to_sql[ConverterTableCell(twin, sql)]);
        }
    }
}

// Types whose rows (or columns) hold the same factory function in every cell, as the grids share
// them: the three narrow and the three wide character types, the three binary types, NUMERIC with
// DECIMAL and FLOAT with DOUBLE.
TEST(ConverterTables, TypesOfOneGroupShareEveryFactoryFunction) {
    const std::vector<std::vector<TDWType>> groups{
        {kTdwSqlChar, kTdwSqlVarChar, kTdwSqlLongVarChar},
        {kTdwSqlWChar, kTdwSqlWVarChar, kTdwSqlWLongVarChar},
        {kTdwSqlBinary, kTdwSqlVarBinary, kTdwSqlLongVarBinary},
        {kTdwSqlNumeric, kTdwSqlDecimal},
        {kTdwSqlFloat, kTdwSqlDouble},
    };
    // The flags say on which side of the table the SQL types stand. Group ids mean nothing on a C
    // side, so the SQL-to-C table is compared by rows, the C-to-SQL table by columns, and the
    // SQL-to-SQL table both ways.
    const auto expect_shared = [&](const auto& table, bool sql_rows, bool sql_columns, const char* name) {
        for (const auto& group : groups) {
            // Runs over all ids, including those with no cells for the group, so a cell filled for
            // one member and left null for another fails too.
            for (TDWType other = 0; other < kTdwTableSize; ++other) {
                SCOPED_TRACE(testing::Message() << name << " " << group.front() << " and " << other);
                for (const TDWType member : group) {
                    if (sql_rows) {
                        EXPECT_EQ(table[ConverterTableCell(member, other)],
                                  table[ConverterTableCell(group.front(), other)]);
                    }
                    if (sql_columns) {
                        EXPECT_EQ(table[ConverterTableCell(other, member)],
                                  table[ConverterTableCell(other, group.front())]);
                    }
                }
            }
        }
    };
    expect_shared(TableFactory().GetSqlToCTable(), true, false, "SQL to C");
    expect_shared(TableFactory().GetSqlToSqlTable(), true, true, "SQL to SQL");
    expect_shared(TableFactory().GetCToSqlTable(), false, true, "C to SQL");
    // Every C source holds one factory function for all six character targets.
    const auto& c_to_sql = TableFactory().GetCToSqlTable();
    for (TDWType c = kTdwCChar; c <= kTdwCGuid; ++c) {
        // Relies on the six character types having consecutive ids, from kTdwSqlChar to
        // kTdwSqlWLongVarChar.
        for (TDWType text = kTdwSqlChar; text <= kTdwSqlWLongVarChar; ++text) {
            EXPECT_EQ(c_to_sql[ConverterTableCell(c, text)], c_to_sql[ConverterTableCell(c, kTdwSqlChar)])
                << c;
        }
    }
}

// A class that serves more than one table derives from the interface of each, so one object
// converts in every direction its cells name.
TEST(ConverterTables, AClassInSeveralTablesServesEachDirection) {
    // Class to the grids that name it. Names pass through ClassNamed first, so an alias used in
    // one grid and the plain class name in another end up in the same entry.
    std::map<std::string, std::set<std::string>> tables_of;
    for (const char* table : {"sql_to_c", "c_to_sql", "sql_to_sql"}) {
        for (const auto& [pair, cell] : LoadGrid(table)) {
            for (const std::string& name : Alternatives(cell.converter)) {
                tables_of[ClassNamed(name)].insert(table);
            }
        }
    }
    // any_interface has a different static type for each table. dynamic_cast crosses from that
    // interface to a sibling in the same object and gives null when the class does not derive from
    // it. A class that no grid names gets an empty set here and so passes unchecked.
    const auto check = [&](const std::string& name, const auto& any_interface) {
        const auto& tables = tables_of[name];
        if (tables.contains("sql_to_c")) {
            EXPECT_NE(dynamic_cast<const ISqlToCConverter*>(&any_interface), nullptr) << name;
        }
        if (tables.contains("c_to_sql")) {
            EXPECT_NE(dynamic_cast<const ICToSqlConverter*>(&any_interface), nullptr) << name;
        }
        if (tables.contains("sql_to_sql")) {
            EXPECT_NE(dynamic_cast<const ISqlToSqlConverter*>(&any_interface), nullptr) << name;
        }
    };
    const auto& factory = TableFactory();
    for (TDWType source = 0; source < kTdwTableSize; ++source) {
        for (TDWType target = 0; target < kTdwTableSize; ++target) {
            // Both kinds of description are built for each id, though half of them make no sense
            // for it; they are used only when the matching table has a function in the cell. The
            // encodings are fixed, so a choosing cell is asked for one choice.
            const SqlTypeMetadata sql_source = SqlSide(source, Support::kEncodingUtf8);
            const SqlTypeMetadata sql_target = SqlSide(target, Support::kEncodingUtf8);
            const SqlCData c_source = CSide(source);
            const SqlCData c_target = CSide(target);
            if (const auto creator = factory.GetSqlToCTable()[ConverterTableCell(source, target)]) {
                const auto converter = creator(sql_source, c_target.GetMetadata());
                check(ClassOf(*converter), *converter);
            }
            if (const auto creator = factory.GetSqlToSqlTable()[ConverterTableCell(source, target)]) {
                const auto converter = creator(sql_source, sql_target);
                check(ClassOf(*converter), *converter);
            }
            if (const auto creator = factory.GetCToSqlTable()[ConverterTableCell(source, target)]) {
                const auto converter = creator(c_source.GetMetadata(), sql_target);
                check(ClassOf(*converter), *converter);
            }
        }
    }
}

// A C value into SQL text: the Char variant for an ASCII-compatible target encoding, whatever the
// width of the SQL type, else the WChar variant.
TEST(EncodingChosenCreators, CValueIntoTextPicksTheVariantByTheTargetsEncoding) {
    struct Case {
        TDWType target;
        Support::EncodingId encoding;
        const char* expected;
    };
    // The first two rows cross width and encoding on purpose: a wide SQL type in UTF-8 must give
    // DateToTextCvt<false>, and a narrow one in UTF-16LE must give DateToTextCvt<true>. A creator
    // that looked at the SQL type instead would fail both.
    const Case cases[] = {
        {kTdwSqlWChar, Support::kEncodingUtf8, "DateToTextCvt<false>"},
        {kTdwSqlChar, Support::kEncodingUtf16Le, "DateToTextCvt<true>"},
        {kTdwSqlVarChar, 5, "DateToTextCvt<false>"},
        {kTdwSqlVarChar, 89, "DateToTextCvt<false>"},
        {kTdwSqlLongVarChar, 4, "DateToTextCvt<true>"},
        {kTdwSqlWVarChar, 17, "DateToTextCvt<true>"},
        {kTdwSqlWLongVarChar, 90, "DateToTextCvt<true>"},
    };
    const SqlCData date = CSide(kTdwCTypeDate);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.target << " in encoding " << c.encoding);
        const auto converter = CreateCToSqlCharConverter(date.GetMetadata(), SqlSide(c.target, c.encoding));
        EXPECT_EQ(ClassOf(*converter), c.expected);
    }
    // Two calls, two objects.
    const SqlTypeMetadata text = SqlSide(kTdwSqlChar, Support::kEncodingUtf8);
    // Both results live until the end of the statement, so the second object cannot reuse the
    // first one's address and the pointers differ unless an object is shared.
    EXPECT_NE(CreateCToSqlCharConverter(date.GetMetadata(), text),
              CreateCToSqlCharConverter(date.GetMetadata(), text));
    // A C type without text converters is refused rather than given a wrong one.
    EXPECT_THROW((void)CreateCToSqlCharConverter(CSide(kTdwCBinary).GetMetadata(), text),
                 Support::InvalidTypeConversionException);
}

/// Sets the application ANSI and driver-manager encodings for a scope.
class ScopedEncodings {
public:
    // The initializers read the current encodings before the body replaces them; reading them in
    // the body after the calls would save the new values. The setting outlives any one object, so
    // the old values have to be kept here.
    ScopedEncodings(Support::EncodingId ansi, Support::EncodingId driver_manager)
        : ansi_(Support::tavrin_wstring::GetAppCharEncoding()),
          driver_manager_(Support::tavrin_wstring::GetDriverManagerEncoding()) {
        Support::tavrin_wstring::InitializeAnsiEncoding(ansi);
        Support::tavrin_wstring::SetDriverManagerEncoding(driver_manager);
    }
    // Runs however the scope is left, including by an exception, so later tests find the encodings
    // they would have had without this one.
    ~ScopedEncodings() {
        Support::tavrin_wstring::InitializeAnsiEncoding(ansi_);
        Support::tavrin_wstring::SetDriverManagerEncoding(driver_manager_);
    }

private:
    Support::EncodingId ansi_;
    Support::EncodingId driver_manager_;
};

// SqlSide plus the class flags of a text type. It is meant for the six character ids only: any id
// outside the wide range, even a numeric one, would be flagged as narrow character.
SqlTypeMetadata SqlText(TDWType id, Support::EncodingId encoding) {
    SqlTypeMetadata metadata = SqlSide(id, encoding);
    TypeClassFlags flags;
    flags.wide_character = id >= kTdwSqlWChar && id <= kTdwSqlWLongVarChar;
    flags.character = !flags.wide_character;
    metadata.SetClassFlags(flags);
    return metadata;
}

// Text between character types is copied when the two sides' encodings are the same and
// transcoded otherwise, the C side's encoding being the application ANSI one for SQL_C_CHAR and
// the driver manager's for SQL_C_WCHAR (and for SQL_C_DEFAULT standing for a wide SQL type).
TEST(EncodingChosenCreators, TextIsCopiedOnlyBetweenEqualEncodings) {
    // The two encodings differ, so comparing with the wrong one changes the resulting class and
    // shows up as a failure.
    constexpr Support::EncodingId kAnsi = Support::kEncodingUtf8;
    constexpr Support::EncodingId kDm = Support::kEncodingUtf16Le;
    // Declared before the cases and alive to the end of the test, so the converters made in the
    // last loop see these encodings.
    const ScopedEncodings encodings(kAnsi, kDm);
    // Built from the real ODBC C types, not through CSide, which would leave all three constructed
    // as SQL_C_CHAR.
    const SqlCData c_char(Platform::kSqlCChar);
    const SqlCData c_wchar(Platform::kSqlCWChar);
    const SqlCData c_default(Platform::kSqlCDefault);
    struct Case {
        const char* name;
        // Deferred, so a converter is made only when its case is checked.
        std::function<std::string()> make;
        const char* expected;
    };
    const auto to_c = [](TDWType sql, Support::EncodingId encoding, const SqlCData& c) {
        // The type and encoding are copied because they are parameters that are gone when the
        // lambda runs. The C value is held by reference and has to outlive the cases, which is why
        // the three are locals of the test.
        return [=, &c] {
            return ClassOf(*CreateSqlCharToCCharConverter(SqlText(sql, encoding), c.GetMetadata()));
        };
    };
    const auto from_c = [](const SqlCData& c, TDWType sql, Support::EncodingId encoding) {
        return [=, &c] {
            return ClassOf(*CreateCCharToSqlCharConverter(c.GetMetadata(), SqlText(sql, encoding)));
        };
    };
    const auto between = [](TDWType from, Support::EncodingId from_encoding, TDWType to,
                            Support::EncodingId to_encoding) {
        return [=] {
            return ClassOf(
                *CreateSqlCharToSqlCharConverter(SqlText(from, from_encoding), SqlText(to, to_encoding)));
        };
    };
    // ANSI is UTF-8 here and the driver manager's encoding is UTF-16LE. LONGVARCHAR in UTF-16LE to
    // SQL_C_DEFAULT shows the rule: the SQL type is narrow, so it is compared with ANSI, UTF-16LE
    // differs from UTF-8, and the text is transcoded. WLONGVARCHAR in the same encoding is
    // compared with the driver manager's and copied.
    const Case cases[] = {
        {"VARCHAR in the ANSI encoding to SQL_C_CHAR", to_c(kTdwSqlVarChar, kAnsi, c_char), "ByteCopyCvt"},
        {"VARCHAR in another encoding to SQL_C_CHAR", to_c(kTdwSqlVarChar, 5, c_char), "CharTranscodeCvt"},
        {"WCHAR to SQL_C_CHAR compares with ANSI", to_c(kTdwSqlWChar, kAnsi, c_char), "ByteCopyCvt"},
        {"CHAR to SQL_C_WCHAR compares with the driver manager", to_c(kTdwSqlChar, kDm, c_wchar),
         "ByteCopyCvt"},
        {"CHAR in ANSI to SQL_C_WCHAR", to_c(kTdwSqlChar, kAnsi, c_wchar), "CharTranscodeCvt"},
        {"WLONGVARCHAR to SQL_C_DEFAULT compares with the driver manager",
         to_c(kTdwSqlWLongVarChar, kDm, c_default), "ByteCopyCvt"},
        {"LONGVARCHAR to SQL_C_DEFAULT compares with ANSI", to_c(kTdwSqlLongVarChar, kAnsi, c_default),
         "ByteCopyCvt"},
        {"LONGVARCHAR in the driver manager's encoding to SQL_C_DEFAULT",
         to_c(kTdwSqlLongVarChar, kDm, c_default), "CharTranscodeCvt"},
        {"SQL_C_WCHAR to CHAR in the driver manager's encoding", from_c(c_wchar, kTdwSqlChar, kDm),
         "ByteCopyCvt"},
        {"SQL_C_CHAR to WVARCHAR in another encoding", from_c(c_char, kTdwSqlWVarChar, kDm),
         "CharTranscodeCvt"},
        {"SQL_C_DEFAULT to WCHAR compares with the driver manager", from_c(c_default, kTdwSqlWChar, kDm),
         "ByteCopyCvt"},
        {"CHAR to WVARCHAR with equal encodings", between(kTdwSqlChar, kAnsi, kTdwSqlWVarChar, kAnsi),
         "ByteCopyCvt"},
        {"WCHAR to WCHAR with different encodings", between(kTdwSqlWChar, kDm, kTdwSqlWChar, kAnsi),
         "CharTranscodeCvt"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.make(), c.expected) << c.name;
    }
}

// The data-store layer converts one SQL value into another through the SQL-to-SQL table; a pair
// without a cell is refused.
TEST(ConverterTables, SqlValuesConvertThroughTheSqlToSqlLookup) {
    const SqlTypeMetadata integer = SqlSide(kTdwSqlSInteger, Support::kEncodingUtf8);
    const SqlTypeMetadata small = SqlSide(kTdwSqlSSmallInt, Support::kEncodingUtf8);
    // The lookup takes values rather than type descriptions, but no data is put into them: the
    // class is chosen from their metadata.
    SqlVarLengthOwnedType source(integer);
    SqlVarLengthOwnedType target(small);
    EXPECT_EQ(ClassOf(*TableFactory().CreateNewSqlToSqlConverter(source, target, nullptr)),
              "IntegerToIntegerCvt<int, short>");
    const SqlTypeMetadata guid = SqlSide(kTdwSqlGuid, Support::kEncodingUtf8);
    const SqlTypeMetadata binary = SqlSide(kTdwSqlVarBinary, Support::kEncodingUtf8);
    // A GUID and a VARBINARY are both valid SQL types with a row and a column, so the refusal
    // comes from the empty cell and not from a bad id.
    SqlVarLengthOwnedType guid_value(guid);
    SqlVarLengthOwnedType binary_value(binary);
    EXPECT_THROW((void)TableFactory().CreateNewSqlToSqlConverter(guid_value, binary_value, nullptr),
                 Support::InvalidTypeConversionException);
}

// Type ids reach the lookups from values described by the client and by the data source; an id
// that has no row or column of the tables is refused, never used as an index.
TEST(ConverterTables, IdsWithoutARowOrColumnAreRefused) {
    struct Case {
        TDWType sql;
        TDWType c;
    };
    // The first two cases put a C id on the SQL side and a SQL id on the C side. The rest try
    // special ids, a negative one, 78, which is one past the last index 77, and 1 << 30, which
    // multiplied by the table width of 78 would no longer fit in 32 bits.
    const Case cases[] = {{kTdwCSLong, kTdwCSLong},    {kTdwSqlSInteger, kTdwSqlSInteger},
                          {kTdwUnknown, kTdwCChar},    {kTdwSqlSInteger, kTdwCXml},
                          {kTdwSqlNoType, kTdwCSLong}, {-1, kTdwCSLong},
                          {kTdwSqlSInteger, 78},       {kTdwSqlSInteger, 1 << 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sql << " " << c.c);
        SqlTypeMetadata metadata;
        metadata.SetTDWType(c.sql);
        // Building the value must succeed even with a bad id, as it stands outside the
        // EXPECT_THROW; the exception has to come from the lookup.
        const SqlVarLengthOwnedType value(metadata);
        SqlCData data(Platform::kSqlCChar);
        data.GetMetadata().SetTDWType(c.c);
        EXPECT_THROW((void)TableFactory().CreateNewSqlToCConverter(value, data, nullptr),
                     Support::InvalidTypeConversionException);
        // The same pair in the other direction, so each bad id is tried both as a row and as a
        // column.
        EXPECT_THROW((void)TableFactory().CreateNewCToSqlConverter(data, value, nullptr),
                     Support::InvalidTypeConversionException);
    }
}

}  // namespace
}  // namespace Tavrin::TypedDataWrapper
