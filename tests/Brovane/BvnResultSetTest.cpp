// The bridge result set, its cellmarks and the row-count result against the SQLite driver. Statements are
// prepared and executed on the ODBC statement context directly, in the order the query executor follows:
// prepare, make the result set, execute, UpdateMetadata, Reopen.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Brovane/BvnCellmark.h"
#include "Brovane/BvnResultSet.h"
#include "Brovane/BvnRowCountResult.h"
#include "Brovane/BvnSpillFile.h"
#include "Brovane/ICancelCheck.h"
#include "Brovane/ODBCStmtContext.h"
#include "Lumo/ICellmark.h"
#include "Lumo/IColumn.h"
#include "Lumo/LumoColumnInfo.h"
#include "Lumo/LumoException.h"
#include "SqliteConnection.h"
#include "Support/IFile.h"
#include "Support/SwapFile.h"
#include "Support/TavrinSettingReader.h"
#include "TestSupport/KernelWait.h"
#include "TestSupport/TempDirectory.h"
#include "TypedDataWrapper/SqlData.h"
#include "TypedDataWrapper/SqlDataFactory.h"
#include "TypedDataWrapper/SqlFixedLengthType.h"
#include "TypedDataWrapper/SqlTypeMetadata.h"
#include "TypedDataWrapper/SqlTypeMetadataFactory.h"
#include "TypedDataWrapper/TDWDate.h"

namespace Tavrin::Brovane {
namespace {

namespace fs = std::filesystem;

using Support::tavrin_wstring;
using Testing::Catch;
using Testing::NarrowSqlTextIn;
using Testing::ToLatin1;
using Testing::ScopedOdbcFunctions;
using TypedDataWrapper::SqlData;
using TypedDataWrapper::SqlTypeMetadata;

// The server's chunk size of 8192 less the 4 bytes of a length word.
constexpr std::uint32_t kChunk = 8188;
constexpr std::size_t kMegabytes = 3 * 1024 * 1024 + 17;

/// The executor's cancel check: raises the simulated cancel while one is requested.
class FakeCancel final : public ICancelCheck {
public:
    std::atomic<bool> requested{false};
    int checks = 0;
    void CheckCancel() override {
        ++checks;
        if (requested) {
            throw Lumo::OperationCanceledException(Support::kComponentBridge,
                                                   tavrin_wstring("OperationCanceled"));
        }
    }
};

/// A value of its own metadata, for reading a column as a type the test chooses.
struct OwnValue {
    OwnValue(SQLSMALLINT sql_type, bool attached)
        : metadata(TypedDataWrapper::SqlTypeMetadataFactory::GetInstance().CreateNewSqlType(sql_type, true,
                                                                                            attached)),
          data(TypedDataWrapper::SqlDataFactory::GetInstance().CreateNewSqlData(*metadata)) {}
    std::unique_ptr<SqlTypeMetadata> metadata;
    std::unique_ptr<SqlData> data;
};

std::string BytesOf(const SqlData& value) {
    return std::string(reinterpret_cast<const char*>(value.GetBuffer()), value.GetLength());
}

template <class T>
T FixedValue(SqlData& value) {
    return static_cast<TypedDataWrapper::SqlFixedLengthType<T>&>(value).GetValue();
}

/// Text whose every piece shows where it came from: numbered runs with a two-byte character in each, cut or
/// padded with ASCII to exactly length bytes (whole characters only).
std::string PatternText(std::size_t length) {
    std::string text;
    for (std::size_t i = 0; text.size() + 12 < length; ++i) {
        text += std::to_string(i) + "ü-";
    }
    text.append(length - text.size(), '.');
    return text;
}

/// Bytes of every value, zero included, that repeat only after 65521 bytes.
std::string PatternBytes(std::size_t length) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<char>((i % 65521) * 131 % 251);
    }
    return bytes;
}

std::string Utf16Bytes(const std::string& utf8) {
    const std::u16string wide = Testing::U16(utf8);
    return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(char16_t));
}

class BvnResultSetTest : public Testing::SqliteConnectionTest {
protected:
    /// Spill files go to a directory of the test.
    SpillFileMaker SpillMaker() const {
        return [dir = spill_dir_.Path()] { return std::make_unique<Support::SwapFile>(dir); };
    }

    /// Prepares, makes the result set and executes, as the query executor does.
    BvnResultSet& Open(const std::string& sql, SpillFileMaker maker = nullptr) {
        result_.reset();
        statement_ = Statement();
        const tavrin_wstring text(sql);
        statement_->Prepare(text);
        result_ = std::make_unique<BvnResultSet>(nullptr, *statement_, &cancel_, text,
                                                 maker ? std::move(maker) : SpillMaker());
        Execute();
        return *result_;
    }

    /// Executes the prepared statement again with the result set described afresh.
    void Execute() {
        statement_->Execute(&listener_);
        result_->UpdateMetadata();
        result_->SetRowCount(statement_->RowCount());
        result_->Reopen();
    }

    /// One value per column, made from the column's metadata as the server's column cache makes them.
    std::vector<std::unique_ptr<SqlData>> ColumnValues() {
        std::vector<std::unique_ptr<SqlData>> values;
        Lumo::IColumns& columns = *result_->GetSelectColumns();
        for (std::uint16_t i = 0; i < columns.GetColumnCount(); ++i) {
            values.push_back(TypedDataWrapper::SqlDataFactory::GetInstance().CreateNewSqlData(
                columns.GetColumn(i).GetMetadata()));
        }
        return values;
    }

    bool Next() { return result_->Move(Lumo::kTraverseNext, 1); }

    /// Reads a whole value as the server does: at most maximum bytes, and when it does not fit, the whole
    /// value through the cellmark in pieces of at most piece bytes. spilled tells whether it went behind a
    /// cellmark.
    std::string ReadWhole(std::uint16_t column, SqlData& value, std::uint32_t maximum, std::uint32_t piece,
                          bool* spilled = nullptr) {
        const bool more = result_->GetData(column, value, 0, maximum);
        if (spilled != nullptr) {
            *spilled = more;
        }
        if (!more) {
            return BytesOf(value);
        }
        auto cellmark = result_->MarkCell(column);
        EXPECT_EQ(cellmark->GetColumn(), column);
        EXPECT_EQ(cellmark->GetLength(), 0u);
        std::string whole;
        for (bool again = true; again;) {
            again = cellmark->RetrieveData(value, static_cast<std::uint32_t>(whole.size()), piece);
            if (again) {
                EXPECT_EQ(value.GetLength(), piece);
            }
            whole += BytesOf(value);
        }
        return whole;
    }
    std::string ReadWhole(std::uint16_t column, SqlData& value, std::uint32_t maximum) {
        return ReadWhole(column, value, maximum, maximum);
    }

    /// Inserts one value through a bound parameter, in the C and SQL type given.
    void InsertValue(const std::string& sql, const std::string& bytes, SQLSMALLINT c_type,
                     SQLSMALLINT sql_type) {
        auto insert = Statement();
        insert->Prepare(tavrin_wstring(sql));
        SQLLEN indicator = static_cast<SQLLEN>(bytes.size());
        insert->BindParameter(1, SQL_PARAM_INPUT, c_type, sql_type, bytes.size(), 0,
                              const_cast<char*>(bytes.data()), static_cast<SQLLEN>(bytes.size()), &indicator);
        insert->Execute(&listener_);
    }

    /// The spill files open in the spill directory, as paths that reach them ("/proc/self/fd/N"): their
    /// names go as soon as they are made.
    std::vector<fs::path> SpillFiles() const {
        std::vector<fs::path> files;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
            if (fs::read_symlink(entry.path(), error).parent_path() == fs::path(spill_dir_.Path())) {
                files.push_back(entry.path());
            }
        }
        return files;
    }

    ::Tavrin::Testing::TempDirectory spill_dir_;
    FakeCancel cancel_;
    std::unique_ptr<ODBCStmtContext> statement_;
    std::unique_ptr<BvnResultSet> result_;
};

TEST_F(BvnResultSetTest, DescribesItsColumnsFromTheColumnAttributes) {
    Open("SELECT id, name, city, balance, joined, id + 1 AS next FROM customers");
    struct Expected {
        const char* name;
        std::int16_t sql_type;
        std::uint32_t length;
        std::uint32_t nullable;
        const char* table;
        bool attached;
    };
    // As the SQLite driver describes them: DOUBLE signed, an expression without a table. Its descriptor
    // field of the concise type would say SQL_CHAR for VARCHAR; SQLDescribeColW says SQL_VARCHAR.
    const Expected expected[] = {
        {"id", SQL_INTEGER, 10, 1, "customers", false},
        {"name", SQL_VARCHAR, 40, 0, "customers", true},
        {"city", SQL_VARCHAR, 30, 1, "customers", true},
        {"balance", SQL_DOUBLE, 54, 1, "customers", false},
        {"joined", SQL_TYPE_DATE, 10, 1, "customers", false},
        {"next", SQL_INTEGER, 10, 1, "", false},
    };
    // A second execution gives the same description.
    for (int execution = 1; execution <= 2; ++execution) {
        SCOPED_TRACE(execution);
        if (execution == 2) {
            Execute();
        }
        Lumo::IColumns& columns = *result_->GetSelectColumns();
        ASSERT_EQ(columns.GetColumnCount(), 6);
        for (std::uint16_t i = 0; i < 6; ++i) {
            const Expected& e = expected[i];
            SCOPED_TRACE(e.name);
            Lumo::IColumn& column = columns.GetColumn(i);
            tavrin_wstring text;
            column.GetName(text);
            EXPECT_EQ(text.GetAsUTF8(), e.name);
            column.GetLabel(text);
            EXPECT_EQ(text.GetAsUTF8(), e.name);
            column.GetTableName(text);
            EXPECT_EQ(text.GetAsUTF8(), e.table);
            column.GetCatalogName(text);
            EXPECT_EQ(text.GetAsUTF8(), *e.table == '\0' ? "" : "main");
            EXPECT_FALSE(column.IsUnnamed());
            EXPECT_EQ(column.GetNullable(), e.nullable);
            EXPECT_EQ(column.GetSearchable(), 3u);
            // The driver does not know SQL_DESC_CASE_SENSITIVE; the default stays.
            EXPECT_FALSE(column.IsCaseSensitive());
            const SqlTypeMetadata& metadata = column.GetMetadata();
            EXPECT_EQ(metadata.GetSqlType(), e.sql_type);
            EXPECT_EQ(metadata.GetLengthOrIntervalPrecision(), e.length);
            EXPECT_EQ(column.GetColumnInfo().length, e.length);
            EXPECT_EQ(metadata.IsAttachedBuffer(), e.attached);
        }
        EXPECT_FALSE(columns.GetColumn(0).GetMetadata().IsUnsigned());
        EXPECT_EQ(columns.GetColumn(3).GetMetadata().GetPrecision(), 15);
    }
}

TEST_F(BvnResultSetTest, FetchesEverySqliteKindIntoItsValue) {
    source_.RunSql(
        "CREATE TABLE kinds (i INTEGER, r REAL, t TEXT, b BLOB, n);"
        "INSERT INTO kinds VALUES (-7, 2.5, 'zwölf', X'00FF10', NULL);"
        "INSERT INTO kinds VALUES (NULL, NULL, NULL, NULL, NULL);");
    Open("SELECT i, r, t, b, n, b FROM kinds ORDER BY i IS NULL");
    auto values = ColumnValues();
    // The last column read into a binary value of the caller's, as a BLOB column is described.
    OwnValue binary(SQL_VARBINARY, true);

    ASSERT_TRUE(Next());
    for (std::uint16_t i = 0; i < 5; ++i) {
        EXPECT_FALSE(result_->GetData(i, *values[i], 0, kChunk)) << i;
    }
    EXPECT_FALSE(result_->GetData(5, *binary.data, 0, kChunk));
    EXPECT_FALSE(values[0]->IsNull());
    EXPECT_EQ(FixedValue<std::int32_t>(*values[0]), -7);
    EXPECT_EQ(FixedValue<double>(*values[1]), 2.5);
    EXPECT_EQ(BytesOf(*values[2]), "zwölf");
    EXPECT_EQ(values[3]->GetMetadata().GetSqlType(), SQL_BINARY);
    EXPECT_EQ(BytesOf(*values[3]), std::string("\x00\xFF\x10", 3));
    EXPECT_TRUE(values[4]->IsNull());
    EXPECT_EQ(BytesOf(*binary.data), std::string("\x00\xFF\x10", 3));

    ASSERT_TRUE(Next());
    for (std::uint16_t i = 0; i < 5; ++i) {
        EXPECT_FALSE(result_->GetData(i, *values[i], 0, kChunk)) << i;
        EXPECT_TRUE(values[i]->IsNull()) << i;
    }
    EXPECT_FALSE(result_->GetData(5, *binary.data, 0, kChunk));
    EXPECT_TRUE(binary.data->IsNull());
    EXPECT_FALSE(Next());
}

TEST_F(BvnResultSetTest, FetchesDatesIntoTheirValues) {
    Open("SELECT joined FROM customers ORDER BY id");
    auto values = ColumnValues();
    ASSERT_TRUE(Next());
    result_->GetData(0, *values[0], 0, kChunk);
    const auto date = FixedValue<TypedDataWrapper::TDWDate>(*values[0]);
    EXPECT_EQ(date.year, 2020);
    EXPECT_EQ(date.month, 1);
    EXPECT_EQ(date.day, 15);
}

TEST_F(BvnResultSetTest, LongValuesComeBackByteForByteThroughCellmarks) {
    source_.RunSql("CREATE TABLE long_values (id INTEGER PRIMARY KEY, t TEXT, b LONGVARBINARY);");
    struct Size {
        std::size_t length;
        // The limit of the first read; the cellmark is read in pieces of the chunk limit.
        std::uint32_t read_limit;
    };
    const Size sizes[] = {
        {1, kChunk},
        {kChunk / 2 - 1, kChunk},
        {kChunk / 2, kChunk},
        {kChunk - 1, kChunk},
        {kChunk, kChunk},
        {kChunk + 1, kChunk},
        {kMegabytes, BvnResultSet::kMaxReadLength},
        // The rest of the value takes more than one of the largest spill pieces.
        {BvnResultSet::kMaxSpillPiece + 3 * kChunk + 5, BvnResultSet::kMaxReadLength},
    };
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        const std::string id = std::to_string(i);
        InsertValue("INSERT INTO long_values (id, t) VALUES (" + id + ", ?)", PatternText(sizes[i].length),
                    SQL_C_CHAR, SQL_LONGVARCHAR);
        InsertValue("UPDATE long_values SET b = ? WHERE id = " + id, PatternBytes(sizes[i].length),
                    SQL_C_BINARY, SQL_LONGVARBINARY);
    }

    Open("SELECT t, t, b FROM long_values ORDER BY id");
    std::int64_t spilled_bytes = 0;
    for (const Size& size : sizes) {
        SCOPED_TRACE(size.length);
        ASSERT_TRUE(Next());
        // Values of their own per row: an adaptor keeps the buffer of a value's first read, whatever the
        // limit of later ones.
        auto values = ColumnValues();
        OwnValue wide(SQL_WLONGVARCHAR, true);
        OwnValue binary(SQL_LONGVARBINARY, true);
        // A character piece ends in the driver's terminator (two bytes for wide text), so text of exactly
        // the read limit spills while binary data of that length fits.
        const std::string text = PatternText(size.length);
        const std::string wide_text = Utf16Bytes(text);
        const std::string bytes = PatternBytes(size.length);
        struct Read {
            std::uint16_t column;
            SqlData* value;
            const std::string& expected;
            std::size_t terminator;
        };
        for (const Read& read : {Read{0, values[0].get(), text, 1}, Read{1, wide.data.get(), wide_text, 2},
                                 Read{2, binary.data.get(), bytes, 0}}) {
            SCOPED_TRACE(read.column);
            bool spilled = false;
            EXPECT_EQ(ReadWhole(read.column, *read.value, size.read_limit, kChunk, &spilled), read.expected);
            EXPECT_EQ(spilled, read.expected.size() + read.terminator > size.read_limit);
            spilled_bytes += spilled ? static_cast<std::int64_t>(read.expected.size()) : 0;
        }
    }
    EXPECT_FALSE(Next());
    // The spill file holds the values and nothing else: no terminator of any piece.
    const auto files = SpillFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(files[0])), spilled_bytes);
}

TEST_F(BvnResultSetTest, ColumnsReadOnEveryRowComeAsTheyComeWithoutBeingMarked) {
    // SQLite keeps a text longer than its declared length: the bound buffer cannot hold it.
    const std::string long_name = PatternText(100);
    source_.RunSql("INSERT INTO customers VALUES (4, '" + long_name + "', 'Oslo', 7.0, 1.5, '2022-02-02');");
    const std::string sql = "SELECT id, name, city, balance, rating, joined FROM customers ORDER BY id";
    // Every cell of every row as a plain read sees it (no column marked as needed), then with every column
    // marked, as the server marks them, at a generous and at a small read limit.
    const auto read_all = [&](bool marked, std::uint32_t maximum) {
        Open(sql);
        auto values = ColumnValues();
        if (marked) {
            for (std::uint16_t i = 0; i < values.size(); ++i) {
                result_->SetDataNeeded(i, true);
            }
        }
        std::vector<std::string> cells;
        while (Next()) {
            for (std::uint16_t i = 0; i < values.size(); ++i) {
                const std::string bytes = ReadWhole(i, *values[i], maximum, kChunk);
                cells.push_back(values[i]->IsNull() ? "NULL" : bytes);
            }
        }
        return cells;
    };
    const std::vector<std::string> plain = read_all(false, kChunk);
    ASSERT_EQ(plain.size(), 24u);
    EXPECT_EQ(plain[19], long_name);
    EXPECT_EQ(plain[14], "NULL");
    EXPECT_EQ(read_all(true, kChunk), plain);
    EXPECT_EQ(read_all(true, 10), read_all(false, 10));

    // A read after the cursor closed is the driver's error, not the last row's values.
    Open(sql);
    auto values = ColumnValues();
    result_->SetDataNeeded(0, true);
    ASSERT_TRUE(Next());
    result_->CloseCursor();
    EXPECT_TRUE(Catch([&] { result_->GetData(0, *values[0], 0, kChunk); }).has_error);
}

TEST_F(BvnResultSetTest, NarrowTextOfAnotherEncodingIsReencodedWholeAcrossPieces) {
    ASSERT_EQ(tavrin_wstring::GetAppCharEncoding(), Support::kEncodingUtf8);
    source_.RunSql("CREATE TABLE accents (id INTEGER, short_text VARCHAR(40), long_text TEXT);");
    // Two-byte characters at every other byte: a piece of either parity cuts one of them.
    std::string long_text;
    for (int i = 0; long_text.size() < 3 * kChunk; ++i) {
        long_text += std::to_string(i) + "é";
    }
    source_.RunSql("INSERT INTO accents VALUES (1, 'Ærøskøbing café', NULL), (2, NULL, 'à');");
    InsertValue("UPDATE accents SET long_text = ? WHERE id = 1", long_text, SQL_C_CHAR, SQL_LONGVARCHAR);
    const std::string sql = "SELECT short_text, long_text FROM accents ORDER BY id";
    // What a direct read of the driver's narrow text gives, cell by cell.
    const auto direct = Query(sql);
    ASSERT_EQ(direct.size(), 2u);
    ASSERT_EQ(direct[0][1], long_text);

    // A read limit whose first piece (the limit less the terminator) ends inside a character.
    std::uint32_t split_limit = kChunk;
    while ((static_cast<unsigned char>(long_text[split_limit - 1]) & 0xC0) != 0x80) {
        ++split_limit;
    }

    const NarrowSqlTextIn latin1("ISO-8859-1");
    for (const bool marked : {false, true}) {
        for (const std::uint32_t limit : {split_limit, split_limit + 1, std::uint32_t{4}, std::uint32_t{5}}) {
            SCOPED_TRACE(std::to_string(limit) + (marked ? " marked" : ""));
            Open(sql);
            auto values = ColumnValues();
            if (marked) {
                result_->SetDataNeeded(0, true);
                result_->SetDataNeeded(1, true);
            }
            for (const auto& row : direct) {
                ASSERT_TRUE(Next());
                for (std::uint16_t column = 0; column < 2; ++column) {
                    SCOPED_TRACE(column);
                    bool spilled = false;
                    const std::string read = ReadWhole(column, *values[column], limit, 7, &spilled);
                    if (row[column] == "NULL") {
                        EXPECT_TRUE(values[column]->IsNull());
                        continue;
                    }
                    const std::string expected = ToLatin1(row[column]);
                    EXPECT_EQ(read, expected);
                    if (spilled) {
                        // The length behind the cellmark is that of the re-encoded text.
                        auto cellmark = result_->MarkCell(column);
                        EXPECT_EQ(static_cast<BvnCellmark&>(*cellmark).GetValueLength(),
                                  static_cast<std::int32_t>(expected.size()));
                    } else {
                        EXPECT_EQ(values[column]->GetLength(), expected.size());
                    }
                }
            }
            EXPECT_FALSE(Next());
        }
    }
}

// Wide SQL text kept in UTF-8 while the driver manager hands out UTF-16: a surrogate pair cut between
// two pieces is carried whole into the value.
TEST_F(BvnResultSetTest, WideTextOfAnotherEncodingIsReencodedWholeAcrossPieces) {
    source_.RunSql("CREATE TABLE faces (t TEXT);");
    std::string faces;
    for (int i = 0; i < 6000; ++i) {
        faces += "\xF0\x9F\x98\x80";  // U+1F600, a surrogate pair in UTF-16
    }
    InsertValue("INSERT INTO faces VALUES (?)", faces, SQL_C_CHAR, SQL_LONGVARCHAR);
    const auto direct = Query("SELECT t FROM faces");
    ASSERT_EQ(direct.size(), 1u);
    ASSERT_EQ(direct[0][0], faces);

    const Support::EncodingId saved = tavrin_wstring::GetDataCharEncoding();
    tavrin_wstring::SetDataCharEncoding(Support::kEncodingUtf8);
    // A first piece of limit - 2 bytes ends after a high surrogate when limit - 2 is 2 more than a multiple
    // of 4; the other limits end between pairs or cut nothing.
    for (const std::uint32_t limit : {kChunk + 4, kChunk + 6, std::uint32_t{100000}}) {
        SCOPED_TRACE(limit);
        Open("SELECT t FROM faces");
        OwnValue wide(SQL_WLONGVARCHAR, true);
        ASSERT_TRUE(Next());
        bool spilled = false;
        EXPECT_EQ(ReadWhole(0, *wide.data, limit, kChunk, &spilled), direct[0][0]);
        EXPECT_EQ(spilled, limit < 2 * faces.size());
    }
    tavrin_wstring::SetDataCharEncoding(saved);
}

TEST_F(BvnResultSetTest, ReadsTheLongestPieceWhenNoLimitIsGiven) {
    source_.RunSql("CREATE TABLE long_values (t TEXT);");
    const std::string text = PatternText(100000);
    InsertValue("INSERT INTO long_values VALUES (?)", text, SQL_C_CHAR, SQL_LONGVARCHAR);
    Open("SELECT t FROM long_values");
    auto values = ColumnValues();
    ASSERT_TRUE(Next());
    ASSERT_TRUE(result_->GetData(0, *values[0], 0, Lumo::kNoByteLimit));
    auto cellmark = result_->MarkCell(0);
    EXPECT_TRUE(cellmark->RetrieveData(*values[0], 0, 65536));
    EXPECT_EQ(BytesOf(*values[0]), text.substr(0, 65536));
    EXPECT_FALSE(cellmark->RetrieveData(*values[0], 65536, 65536));
    EXPECT_EQ(BytesOf(*values[0]), text.substr(65536));
}

TEST_F(BvnResultSetTest, CellmarksReadTheirOwnValueFromAnyOffset) {
    source_.RunSql("CREATE TABLE pair (t TEXT, b LONGVARBINARY);");
    const std::string text = PatternText(20000);
    const std::string bytes = PatternBytes(30000);
    InsertValue("INSERT INTO pair (t) VALUES (?)", text, SQL_C_CHAR, SQL_LONGVARCHAR);
    InsertValue("UPDATE pair SET b = ?", bytes, SQL_C_BINARY, SQL_LONGVARBINARY);
    Open("SELECT t, b FROM pair");
    auto values = ColumnValues();
    OwnValue binary(SQL_LONGVARBINARY, true);
    ASSERT_TRUE(Next());

    ASSERT_TRUE(result_->GetData(0, *values[0], 0, kChunk));
    auto first = result_->MarkCell(0);
    // Read before the second value is spilled: the spill goes on at the end of the file all the same.
    EXPECT_TRUE(first->RetrieveData(*values[0], 100, 10));
    EXPECT_EQ(BytesOf(*values[0]), text.substr(100, 10));
    ASSERT_TRUE(result_->GetData(1, *binary.data, 0, kChunk));
    auto second = result_->MarkCell(1);
    EXPECT_EQ(second->GetRow(), first->GetRow());

    struct Piece {
        std::uint32_t offset;
        std::uint32_t maximum;
        bool more;
    };
    const Piece pieces[] = {
        {0, kChunk, true},   {10, Lumo::kNoByteLimit, false},
        {19990, 100, false}, {19999, 1, false},
        {20000, 10, false},  {25000, 10, false},
    };
    // An owned value is resized and filled, an attaching one pointed at the shared read buffer.
    OwnValue owned(SQL_LONGVARCHAR, false);
    for (SqlData* value : {values[0].get(), owned.data.get()}) {
        for (const Piece& piece : pieces) {
            SCOPED_TRACE(std::to_string(piece.offset) + "+" + std::to_string(piece.maximum));
            EXPECT_EQ(first->RetrieveData(*value, piece.offset, piece.maximum), piece.more);
            const std::string expected =
                piece.offset >= text.size() ? "" : text.substr(piece.offset, piece.maximum);
            EXPECT_EQ(BytesOf(*value), expected);
            // What remains from the offset, as the reads of the rest would deliver it.
            EXPECT_EQ(first->GetRemainingLength(piece.offset),
                      piece.offset >= text.size() ? 0u : text.size() - piece.offset);
        }
    }
    std::string read;
    while (second->RetrieveData(*binary.data, static_cast<std::uint32_t>(read.size()), 7000)) {
        read += BytesOf(*binary.data);
    }
    read += BytesOf(*binary.data);
    EXPECT_EQ(read, bytes);
}

TEST_F(BvnResultSetTest, ACellmarkOutlivingItsResultSetFailsCleanly) {
    source_.RunSql("CREATE TABLE long_values (t TEXT);");
    InsertValue("INSERT INTO long_values VALUES (?)", PatternText(50000), SQL_C_CHAR, SQL_LONGVARCHAR);
    Open("SELECT t FROM long_values");
    auto values = ColumnValues();
    ASSERT_TRUE(Next());
    ASSERT_TRUE(result_->GetData(0, *values[0], 0, kChunk));
    std::unique_ptr<Lumo::ICellmark> cellmark = result_->MarkCell(0);
    EXPECT_EQ(SpillFiles().size(), 1u);

    result_.reset();
    // The file went with the result set; the cellmark still answers, and its reads are refused.
    EXPECT_TRUE(SpillFiles().empty());
    EXPECT_EQ(cellmark->GetColumn(), 0);
    OwnValue value(SQL_LONGVARCHAR, true);
    const Testing::Raised raised = Catch([&] { cellmark->RetrieveData(*value.data, 0, kChunk); });
    EXPECT_EQ(raised.text, "BvnResultSetClosed");
    EXPECT_EQ(raised.component, Support::kComponentBridge);
    // Nor does it claim a length, so a reader meets the refusal instead of sending part of a value.
    EXPECT_FALSE(cellmark->GetRemainingLength(0).has_value());
}

TEST_F(BvnResultSetTest, ClosingTheCursorEndsItsCellmarksAndAReexecutionSpillsAfresh) {
    source_.RunSql("CREATE TABLE long_values (t TEXT);");
    const std::string text = PatternText(50000);
    InsertValue("INSERT INTO long_values VALUES (?)", text, SQL_C_CHAR, SQL_LONGVARCHAR);
    Open("SELECT t FROM long_values");
    auto values = ColumnValues();
    ASSERT_TRUE(Next());
    ASSERT_TRUE(result_->GetData(0, *values[0], 0, kChunk));
    auto before = result_->MarkCell(0);

    result_->CloseCursor();
    EXPECT_FALSE(result_->IsOpen());
    EXPECT_TRUE(SpillFiles().empty());
    EXPECT_EQ(Catch([&] { before->RetrieveData(*values[0], 0, kChunk); }).text, "BvnResultSetClosed");
    EXPECT_FALSE(before->GetRemainingLength(0).has_value());

    Execute();
    EXPECT_TRUE(result_->IsOpen());
    values = ColumnValues();
    ASSERT_TRUE(Next());
    EXPECT_EQ(ReadWhole(0, *values[0], kChunk), text);
    EXPECT_EQ(static_cast<std::size_t>(fs::file_size(SpillFiles().at(0))), text.size());
}

TEST_F(BvnResultSetTest, AValueBeyondTheSpillFilesThirtyTwoBitPositionsFailsCleanly) {
    source_.RunSql("CREATE TABLE long_values (id INTEGER, t TEXT);");
    InsertValue("INSERT INTO long_values VALUES (1, ?)", PatternText(10000), SQL_C_CHAR, SQL_LONGVARCHAR);
    InsertValue("INSERT INTO long_values VALUES (2, ?)", "short", SQL_C_CHAR, SQL_LONGVARCHAR);
    // A spill file whose end lies 5000 bytes below the 32-bit limit (a sparse file: nothing is written
    // before that point).
    const std::string dir = spill_dir_.Path();
    Open("SELECT t FROM long_values ORDER BY id", [dir] {
        auto file = std::make_unique<Support::SwapFile>(dir);
        const std::int64_t end = BvnSpillFile::kMaxSize - 5000;
        file->Seek(end - 1, Support::kSeekFromStart);
        file->Write("", 1);
        return file;
    });
    auto values = ColumnValues();
    ASSERT_TRUE(Next());
    const Testing::Raised raised = Catch([&] { result_->GetData(0, *values[0], 0, kChunk); });
    EXPECT_EQ(raised.text, "BvnSpillFileFull");
    EXPECT_EQ(raised.state, Support::kDiagGeneralError);
    EXPECT_EQ(raised.component, Support::kComponentBridge);

    // The result set reads on.
    ASSERT_TRUE(Next());
    EXPECT_FALSE(result_->GetData(0, *values[0], 0, kChunk));
    EXPECT_EQ(BytesOf(*values[0]), "short");
}

TEST_F(BvnResultSetTest, SpillsIntoTheSwapFileDirectoryByDefault) {
    Support::TavrinSettingReader::Initialize(tavrin_wstring(u"Tavrin"), tavrin_wstring(u"Server"));
    Support::TavrinSettingReader::SetSetting("SWAPFILEPATH", spill_dir_.PathOf("swap"));
    source_.RunSql("CREATE TABLE long_values (t TEXT);");
    InsertValue("INSERT INTO long_values VALUES (?)", PatternText(20000), SQL_C_CHAR, SQL_LONGVARCHAR);
    statement_ = Statement();
    const tavrin_wstring sql("SELECT t FROM long_values");
    statement_->Prepare(sql);
    result_ = std::make_unique<BvnResultSet>(nullptr, *statement_, nullptr, sql);
    Execute();
    auto values = ColumnValues();
    ASSERT_TRUE(Next());
    EXPECT_TRUE(result_->GetData(0, *values[0], 0, kChunk));
    // The spill file is open in that directory, its name removed at once.
    EXPECT_TRUE(fs::is_empty(spill_dir_.PathOf("swap")));
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
        const fs::path target = fs::read_symlink(entry.path(), error);
        if (target.parent_path() == fs::path(spill_dir_.PathOf("swap"))) {
            names.push_back(target.filename().string());
        }
    }
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind("swp", 0), 0u);
    EXPECT_NE(names[0].find(" (deleted)"), std::string::npos);
    result_.reset();
    EXPECT_TRUE(fs::is_empty(spill_dir_.PathOf("swap")));
    Support::TavrinSettingReader::Destroy();
}

TEST_F(BvnResultSetTest, ReadsColumnsThatWereNeverMarkedAndRefusesColumnsItLacks) {
    BvnResultSet& result = Open("SELECT id, name FROM customers ORDER BY id");
    auto values = ColumnValues();
    ASSERT_TRUE(Next());
    EXPECT_FALSE(result.GetData(1, *values[1], 0, kChunk));
    EXPECT_EQ(BytesOf(*values[1]), "Ada");
    EXPECT_EQ(Catch([&] { result.GetData(2, *values[1], 0, kChunk); }).text, "InvalidColumnNum");
    EXPECT_EQ(Catch([&] { result.SetDataNeeded(2, true); }).text, "InvalidColumnNum");

    // Executed again: the columns are described anew and no adaptor keeps the old ones.
    result.CloseCursor();
    Execute();
    values = ColumnValues();
    result.SetDataNeeded(0, true);
    ASSERT_TRUE(Next());
    EXPECT_FALSE(result.GetData(1, *values[1], 0, kChunk));
    EXPECT_EQ(BytesOf(*values[1]), "Ada");
    EXPECT_FALSE(result.GetData(0, *values[0], 0, kChunk));
    EXPECT_EQ(FixedValue<std::int32_t>(*values[0]), 1);
}

TEST_F(BvnResultSetTest, ASimulatedCancelStopsTheNextFetch) {
    Open("SELECT id FROM customers ORDER BY id");
    auto values = ColumnValues();
    ASSERT_TRUE(Next());
    cancel_.requested = true;
    const Testing::Raised raised = Catch([&] { Next(); });
    EXPECT_EQ(raised.text, "OperationCanceled");
    EXPECT_EQ(raised.state, 68);
    cancel_.requested = false;
    // Nothing was fetched while cancelled.
    ASSERT_TRUE(Next());
    result_->GetData(0, *values[0], 0, kChunk);
    EXPECT_EQ(FixedValue<std::int32_t>(*values[0]), 2);
    EXPECT_EQ(cancel_.checks, 3);
}

// ODBC calls that see each other: SQLGetData waits inside the driver until released, and SQLFreeStmt notes
// whether a read was in progress when it ran.
struct OverlapOdbc {
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline bool reading = false;
    static inline bool released = false;
    static inline bool hold_reads = false;
    static inline bool freed = false;
    static inline bool freed_while_reading = false;

    static void Reset() { reading = released = hold_reads = freed = freed_while_reading = false; }

    static SQLRETURN SQL_API GetData(SQLHSTMT handle, SQLUSMALLINT column, SQLSMALLINT type, SQLPOINTER value,
                                     SQLLEN length, SQLLEN* indicator) {
        std::unique_lock hold(mutex);
        if (hold_reads) {
            reading = true;
            changed.notify_all();
            changed.wait(hold, [] { return released; });
        }
        const SQLRETURN code =
            DriverManagerFunctions().SQLGetData(handle, column, type, value, length, indicator);
        reading = false;
        return code;
    }
    static SQLRETURN SQL_API FreeStmt(SQLHSTMT handle, SQLUSMALLINT option) {
        {
            std::lock_guard hold(mutex);
            freed = true;
            freed_while_reading = freed_while_reading || reading;
            changed.notify_all();
        }
        return DriverManagerFunctions().SQLFreeStmt(handle, option);
    }
    static const OdbcFunctions& Table() {
        static const OdbcFunctions table = [] {
            OdbcFunctions functions = DriverManagerFunctions();
            functions.SQLGetData = &GetData;
            functions.SQLFreeStmt = &FreeStmt;
            return functions;
        }();
        return table;
    }
};

TEST_F(BvnResultSetTest, ClosingTheCursorFromAnotherWorkerWaitsForTheReadInProgress) {
    Open("SELECT name FROM customers ORDER BY id");
    auto values = ColumnValues();
    ASSERT_TRUE(Next());
    ScopedOdbcFunctions functions(OverlapOdbc::Table());
    OverlapOdbc::Reset();
    OverlapOdbc::hold_reads = true;

    Testing::Raised read_error;
    std::thread reader([&] { read_error = Catch([&] { result_->GetData(0, *values[0], 0, kChunk); }); });
    {
        std::unique_lock hold(OverlapOdbc::mutex);
        OverlapOdbc::changed.wait(hold, [] { return OverlapOdbc::reading; });
    }
    std::atomic<pid_t> closer_id{0};
    std::thread closer([&] {
        closer_id = Tavrin::Testing::CurrentThreadId();
        result_->CloseCursor();
    });
    // The close either reaches the driver while the read is inside it (the fault this test is for) or
    // waits on the result set's lock; the read goes on only once one of them is seen.
    while (closer_id == 0) {
        std::this_thread::yield();
    }
    const bool closer_waits = Tavrin::Testing::WaitUntilBlocked(closer_id, [&](const Tavrin::Testing::KernelWait& wait) {
        std::lock_guard hold(OverlapOdbc::mutex);
        return OverlapOdbc::freed || wait.IsFutexWithin(result_.get(), sizeof(BvnResultSet));
    });
    {
        std::lock_guard hold(OverlapOdbc::mutex);
        OverlapOdbc::released = true;
        OverlapOdbc::changed.notify_all();
    }
    reader.join();
    closer.join();
    EXPECT_TRUE(closer_waits);
    EXPECT_TRUE(OverlapOdbc::freed);
    EXPECT_FALSE(OverlapOdbc::freed_while_reading);
    EXPECT_FALSE(read_error.has_error) << read_error.text;
    EXPECT_EQ(BytesOf(*values[0]), "Ada");
    EXPECT_FALSE(result_->IsOpen());
    // Reading from the closed cursor is the driver's error, not a crash.
    OverlapOdbc::hold_reads = false;
    EXPECT_TRUE(Catch([&] { result_->GetData(0, *values[0], 0, kChunk); }).has_error);
}

TEST_F(BvnResultSetTest, CountsTheRowsOfInsertUpdateAndDelete) {
    struct Step {
        const char* sql;
        std::uint32_t rows;
    };
    const Step steps[] = {
        {"INSERT INTO customers (id, name) VALUES (4, 'Dee'), (5, 'Eve')", 2},
        {"UPDATE customers SET city = 'Paris' WHERE id >= 2", 4},
        {"DELETE FROM customers WHERE id = 5", 1},
        {"DELETE FROM customers WHERE id = 99", 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.sql);
        auto statement = Statement();
        statement->Prepare(tavrin_wstring(step.sql));
        BvnRowCountResult result(nullptr, *statement);
        EXPECT_FALSE(result.HasRowCount());
        EXPECT_EQ(result.GetRowCount(), Lumo::kRowCountUnknown);
        statement->Execute(&listener_);
        result.SetRowCount(statement->RowCount());
        EXPECT_TRUE(result.HasRowCount());
        EXPECT_EQ(result.GetRowCount(), step.rows);
        EXPECT_EQ(result.GetResultType(), Lumo::kResultTypeRowCount);
        EXPECT_EQ(Catch([&] { result.Move(Lumo::kTraverseNext, 1); }).text,
                  "CannotPerformCursorOrDataRetrievalOperationOnRowCountResult");
    }
    EXPECT_EQ(Query("SELECT count(*) FROM customers WHERE city = 'Paris'"),
              (std::vector<std::vector<std::string>>{{"3"}}));
}

TEST_F(BvnResultSetTest, KeepsTheRowCountItIsGiven) {
    BvnResultSet& result = Open("SELECT id FROM customers");
    auto statement = Statement();
    BvnRowCountResult count(nullptr, *statement);
    for (IBvnResult* target : std::initializer_list<IBvnResult*>{&result, &count}) {
        Lumo::IResult& answer = *dynamic_cast<Lumo::IResult*>(target);
        target->SetRowCount(-1);
        EXPECT_FALSE(answer.HasRowCount());
        EXPECT_EQ(answer.GetRowCount(), Lumo::kRowCountUnknown);
        target->SetRowCount(0);
        EXPECT_TRUE(answer.HasRowCount());
        EXPECT_EQ(answer.GetRowCount(), 0u);
        // A count that the 32-bit answer cannot carry is not mistaken for "unknown".
        target->SetRowCount(std::int64_t{1} << 40);
        EXPECT_EQ(answer.GetRowCount(), Lumo::kRowCountUnknown - 1);
    }
}

// Column attributes of a made-up result, served in place of the driver's, and a driver version that the
// connection reads when it connects. Also a description that changes between executions over the driver's
// real rows: neither test driver changes it for a prepared text (the SQLite driver goes on describing the
// result as prepared after its table is re-created; PostgreSQL refuses such an execution).
struct FakeColumns {
    struct Column {
        SQLLEN type;
        SQLLEN length;
        SQLLEN precision;
        SQLLEN scale;
        std::u16string name = {};
        SQLSMALLINT nullable = SQL_NULLABLE_UNKNOWN;
    };
    static inline std::vector<Column> columns;
    static inline std::u16string driver_version = u"03.80";
    static inline int attribute_calls = 0;

    static SQLRETURN SQL_API NumResultCols(SQLHSTMT, SQLSMALLINT* count) {
        *count = static_cast<SQLSMALLINT>(columns.size());
        return SQL_SUCCESS;
    }
    static SQLRETURN SQL_API ColAttribute(SQLHSTMT, SQLUSMALLINT number, SQLUSMALLINT field, SQLPOINTER text,
                                          SQLSMALLINT capacity, SQLSMALLINT* text_length, SQLLEN* value) {
        ++attribute_calls;
        const Column& column = columns.at(number - 1);
        const bool named = field == SQL_DESC_NAME || field == SQL_COLUMN_NAME || field == SQL_DESC_LABEL;
        const std::u16string shown = named ? column.name : u"";
        // Numeric fields come with no room for text.
        if (text != nullptr && capacity >= static_cast<SQLSMALLINT>((shown.size() + 1) * sizeof(SQLWCHAR))) {
            std::copy_n(shown.c_str(), shown.size() + 1, static_cast<SQLWCHAR*>(text));
        }
        if (text_length != nullptr) {
            *text_length = static_cast<SQLSMALLINT>(shown.size() * sizeof(SQLWCHAR));
        }
        switch (field) {
            case SQL_DESC_NULLABLE:
                *value = column.nullable;
                break;
            case SQL_DESC_CONCISE_TYPE:
                *value = column.type;
                break;
            case SQL_DESC_LENGTH:
            case SQL_COLUMN_LENGTH:
                *value = column.length;
                break;
            case SQL_DESC_PRECISION:
            case SQL_COLUMN_PRECISION:
                *value = column.precision;
                break;
            case SQL_DESC_SCALE:
            case SQL_COLUMN_SCALE:
                *value = column.scale;
                break;
            default:
                *value = 0;
        }
        return SQL_SUCCESS;
    }
    static SQLRETURN SQL_API DescribeColW(SQLHSTMT, SQLUSMALLINT number, SQLWCHAR* name, SQLSMALLINT capacity,
                                          SQLSMALLINT* name_length, SQLSMALLINT* type, SQLULEN* size,
                                          SQLSMALLINT* digits, SQLSMALLINT* nullable) {
        const Column& column = columns.at(number - 1);
        const auto units = static_cast<SQLSMALLINT>(column.name.size());
        if (name == nullptr || capacity <= units) {
            return SQL_ERROR;
        }
        std::copy_n(column.name.c_str(), units + 1, name);
        *name_length = units;
        *type = static_cast<SQLSMALLINT>(column.type);
        *size = static_cast<SQLULEN>(column.precision);
        *digits = static_cast<SQLSMALLINT>(column.scale);
        *nullable = column.nullable;
        return SQL_SUCCESS;
    }
    static SQLRETURN SQL_API GetInfoW(SQLHDBC handle, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT length,
                                      SQLSMALLINT* out_length) {
        if (type != SQL_DRIVER_ODBC_VER) {
            return DriverManagerFunctions().SQLGetInfoW(handle, type, value, length, out_length);
        }
        std::copy_n(driver_version.c_str(), driver_version.size() + 1, static_cast<SQLWCHAR*>(value));
        *out_length = static_cast<SQLSMALLINT>(driver_version.size() * sizeof(SQLWCHAR));
        return SQL_SUCCESS;
    }
    static const OdbcFunctions& Table() {
        static const OdbcFunctions table = [] {
            OdbcFunctions functions = DriverManagerFunctions();
            functions.SQLNumResultCols = &NumResultCols;
            functions.SQLDescribeColW = &DescribeColW;
            functions.SQLColAttributeW = &ColAttribute;
            functions.SQLColAttributesW = &ColAttribute;
            functions.SQLGetInfoW = &GetInfoW;
            return functions;
        }();
        return table;
    }
};

TEST_F(BvnResultSetTest, DescribesTimesAndExactNumericsAsEachKindOfDataSourceReportsThem) {
    struct Expected {
        std::int16_t sql_type;
        std::int16_t precision;
        std::int16_t scale;
        std::uint32_t length;
    };
    struct Case {
        const char* name;
        const char16_t* driver_version;
        std::int32_t data_source_type;
        FakeColumns::Column column;
        Expected expected;
    };
    const Case cases[] = {
        {"ODBC 2 timestamp", u"02.50", 0, {SQL_TIMESTAMP, 23, 23, 0}, {SQL_TYPE_TIMESTAMP, 3, 3, 23}},
        {"ODBC 2 timestamp without fraction",
         u"02.50",
         0,
         {SQL_TIMESTAMP, 19, 19, 0},
         {SQL_TYPE_TIMESTAMP, 0, 0, 19}},
        {"ODBC 2 time", u"02.50", 0, {SQL_TIME, 8, 8, 0}, {SQL_TYPE_TIME, 8, 0, 8}},
        {"ODBC 2 time with fraction", u"02.50", 0, {SQL_TIME, 12, 8, 0}, {SQL_TYPE_TIME, 8, 3, 12}},
        {"ODBC 3 timestamp", u"03.80", 0, {SQL_TYPE_TIMESTAMP, 23, 3, 3}, {SQL_TYPE_TIMESTAMP, 3, 3, 23}},
        {"data source type 2", u"03.80", 2, {SQL_TYPE_TIMESTAMP, 23, 23, 3}, {SQL_TYPE_TIMESTAMP, 3, 3, 23}},
        {"DECIMAL without precision", u"03.80", 0, {SQL_DECIMAL, 0, 0, 0}, {SQL_DECIMAL, 38, 19, 0}},
        {"DECIMAL(10,2)", u"03.80", 0, {SQL_DECIMAL, 12, 10, 2}, {SQL_DECIMAL, 10, 2, 12}},
        {"ODBC 2 NUMERIC without precision", u"02.50", 0, {SQL_NUMERIC, 0, 0, 0}, {SQL_NUMERIC, 38, 19, 0}},
        {"VARCHAR without a length",
         u"03.80",
         0,
         {SQL_VARCHAR, SQL_NO_TOTAL, 0, 0},
         {SQL_VARCHAR, 0, 0, 0xFFFFFFFF}},
    };
    ScopedOdbcFunctions functions(FakeColumns::Table());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeColumns::driver_version = c.driver_version;
        FakeColumns::columns = {c.column};
        ODBCConnContext connection(&listener_, nullptr, c.data_source_type);
        tavrin_wstring completed;
        connection.DriverConnect(nullptr, tavrin_wstring(source_.ConnectionString()), completed,
                                 SQL_DRIVER_NOPROMPT);
        ODBCStmtContext statement(connection, &listener_, nullptr);
        BvnResultSet result(nullptr, statement, nullptr, tavrin_wstring("SELECT x"), SpillMaker());
        const SqlTypeMetadata& metadata = result.GetSelectColumns()->GetColumn(0).GetMetadata();
        EXPECT_EQ(metadata.GetSqlType(), c.expected.sql_type);
        EXPECT_EQ(metadata.GetPrecision(), c.expected.precision);
        EXPECT_EQ(metadata.GetScale(), c.expected.scale);
        EXPECT_EQ(metadata.GetLengthOrIntervalPrecision(), c.expected.length);
    }
}

TEST_F(BvnResultSetTest, AReexecutionDescribesTheColumnsAfreshWhenTheDriverDescribesThemOtherwise) {
    using Column = FakeColumns::Column;
    const Column a{SQL_INTEGER, 10, 10, 0, u"a", SQL_NULLABLE};
    const Column x{SQL_INTEGER, 10, 10, 0, u"x", SQL_NULLABLE};
    const Column x_text{SQL_VARCHAR, 10, 10, 0, u"x", SQL_NULLABLE};
    const Column x_short{SQL_VARCHAR, 3, 3, 0, u"x", SQL_NULLABLE};
    const Column x_required{SQL_VARCHAR, 3, 3, 0, u"x", SQL_NO_NULLS};
    const Column b{SQL_VARCHAR, 10, 10, 0, u"b", SQL_NULLABLE};
    const Column c{SQL_DOUBLE, 15, 15, 0, u"c", SQL_NULLABLE};
    const Column c_digits{SQL_DOUBLE, 15, 15, 2, u"c", SQL_NULLABLE};
    // Each step changes one thing that SQLDescribeColW reports, or nothing.
    struct Step {
        const char* change;
        std::vector<Column> columns;
        std::vector<std::string> values;
        bool kept;
    };
    const Step steps[] = {
        {"first execution", {a}, {"integer 7"}, false},
        {"nothing", {a}, {"integer 7"}, true},
        {"name", {x}, {"integer 7"}, false},
        {"type", {x_text}, {"text 7"}, false},
        {"size", {x_short}, {"text 7"}, false},
        {"nullability", {x_required}, {"text 7"}, false},
        {"a column more", {x_required, b}, {"text 7", "text seven"}, false},
        {"another column more", {x_required, b, c}, {"text 7", "text seven", "double 2.5"}, false},
        {"digits", {x_required, b, c_digits}, {"text 7", "text seven", "double 2.5"}, false},
        {"nothing again", {x_required, b, c_digits}, {"text 7", "text seven", "double 2.5"}, true},
        {"two columns less", {a}, {"integer 7"}, false},
    };
    const ScopedOdbcFunctions reshaped(FakeColumns::Table());
    FakeColumns::columns = steps[0].columns;
    statement_ = Statement();
    const tavrin_wstring sql("SELECT 7 AS a, 'seven' AS b, 2.5 AS c");
    statement_->Prepare(sql);
    result_ = std::make_unique<BvnResultSet>(nullptr, *statement_, &cancel_, sql, SpillMaker());
    for (const Step& step : steps) {
        SCOPED_TRACE(step.change);
        FakeColumns::columns = step.columns;
        FakeColumns::attribute_calls = 0;
        Execute();
        EXPECT_EQ(FakeColumns::attribute_calls == 0, step.kept);

        Lumo::IColumns& columns = *result_->GetSelectColumns();
        ASSERT_EQ(columns.GetColumnCount(), step.columns.size());
        auto values = ColumnValues();
        for (std::uint16_t i = 0; i < values.size(); ++i) {
            result_->SetDataNeeded(i, true);
        }
        ASSERT_TRUE(Next());
        for (std::uint16_t i = 0; i < values.size(); ++i) {
            const Column& expected = step.columns[i];
            Lumo::IColumn& column = columns.GetColumn(i);
            tavrin_wstring name;
            column.GetName(name);
            EXPECT_EQ(std::u16string(name.GetConstBuffer(), static_cast<std::size_t>(name.GetLength())),
                      expected.name);
            EXPECT_EQ(column.GetMetadata().GetSqlType(), expected.type);
            EXPECT_EQ(column.GetColumnInfo().length, static_cast<std::uint32_t>(expected.length));
            EXPECT_EQ(column.GetMetadata().GetScale(), expected.scale);
            EXPECT_EQ(column.GetNullable(), static_cast<std::uint32_t>(expected.nullable));

            SqlData& value = *values[i];
            EXPECT_FALSE(result_->GetData(i, value, 0, kChunk));
            std::string shown;
            switch (value.GetMetadata().GetSqlType()) {
                case SQL_INTEGER:
                    shown = "integer " + std::to_string(FixedValue<std::int32_t>(value));
                    break;
                case SQL_DOUBLE:
                    shown = FixedValue<double>(value) == 2.5 ? "double 2.5" : "another double";
                    break;
                default:
                    shown = "text " + BytesOf(value);
            }
            EXPECT_EQ(shown, step.values[i]);
        }
        EXPECT_FALSE(Next());
    }
}

}  // namespace
}  // namespace Tavrin::Brovane
