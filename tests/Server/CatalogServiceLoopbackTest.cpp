// Catalog requests end to end: each answered as the ODBC catalog call it stands for answers a direct
// program on the same data source.

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "BridgeServiceFixture.h"
#include "Brovane/BvnStoredResultSet.h"
#include "DirectOdbcRead.h"
#include "Protocol/BKPDone.h"
#include "Protocol/PrimitiveCodec.h"
#include "Protocol/RKPError.h"
#include "Protocol/RKPMetaPrepared.h"
#include "Protocol/RKPPrepareMeta.h"
#include "RuntimeTestSupport.h"
#include "Server/Dispatch/DiagnosticsManager.h"
#include "Server/Dispatch/LumoContextDriver.h"
#include "StatementServiceFixture.h"
#include "Support/DiagState.h"
#include "Support/EncodingRegistry.h"
#include "Support/ErrorException.h"
#include "Support/ResourceBounds.h"

namespace Tavrin::Server {
namespace {

using Support::tavrin_wstring;
using Testing::Backend;
using Testing::Cell;
using Testing::ColumnTypes;
using Testing::IsWide;
using Testing::ReadDirectResult;
using Testing::Row;
using Testing::StatementServiceTest;
using Testing::Table;
using Testing::Take;
using Testing::Texts;
using Testing::WithDirectStatement;

/// A restriction of a catalog request: a text, or none (NULL).
using Restriction = std::optional<std::string>;

using Restrictions = std::vector<Restriction>;

/// A narrow ODBC argument: the text, or a null pointer for none.
SQLCHAR* Argument(Restriction& text) { return text ? reinterpret_cast<SQLCHAR*>(text->data()) : nullptr; }

/// The ODBC catalog call that a catalog request stands for, made straight on a statement handle with the
/// same arguments.
std::function<SQLRETURN(SQLHSTMT)> DirectCatalogCall(std::uint32_t id, Restrictions r) {
    r.resize(6);
    return [id, r](SQLHSTMT stmt) mutable -> SQLRETURN {
        const auto number = [](const Restriction& text) {
            return static_cast<SQLUSMALLINT>(text ? std::stoi(*text) : 0);
        };
        SQLCHAR all[] = "%";
        SQLCHAR none[] = "";
        switch (id) {
            case 0:
                return SQLTables(stmt, Argument(r[0]), SQL_NTS, Argument(r[1]), SQL_NTS, Argument(r[2]),
                                 SQL_NTS, Argument(r[3]), SQL_NTS);
            case 1:
                return SQLTables(stmt, all, SQL_NTS, none, SQL_NTS, none, SQL_NTS, nullptr, 0);
            case 2:
                return SQLTables(stmt, none, SQL_NTS, all, SQL_NTS, none, SQL_NTS, nullptr, 0);
            case 3:
                return SQLTables(stmt, none, SQL_NTS, none, SQL_NTS, none, SQL_NTS, all, SQL_NTS);
            case 4:
                return SQLTablePrivileges(stmt, Argument(r[0]), SQL_NTS, Argument(r[1]), SQL_NTS,
                                          Argument(r[2]), SQL_NTS);
            case 5:
                return SQLColumns(stmt, Argument(r[0]), SQL_NTS, Argument(r[1]), SQL_NTS, Argument(r[2]),
                                  SQL_NTS, Argument(r[3]), SQL_NTS);
            case 6:
                return SQLColumnPrivileges(stmt, Argument(r[0]), SQL_NTS, Argument(r[1]), SQL_NTS,
                                           Argument(r[2]), SQL_NTS, Argument(r[3]), SQL_NTS);
            case 7:
                return SQLForeignKeys(stmt, Argument(r[0]), SQL_NTS, Argument(r[1]), SQL_NTS, Argument(r[2]),
                                      SQL_NTS, Argument(r[3]), SQL_NTS, Argument(r[4]), SQL_NTS,
                                      Argument(r[5]), SQL_NTS);
            case 8:
                return SQLPrimaryKeys(stmt, Argument(r[0]), SQL_NTS, Argument(r[1]), SQL_NTS, Argument(r[2]),
                                      SQL_NTS);
            case 9:
                return SQLSpecialColumns(stmt, number(r[0]), Argument(r[1]), SQL_NTS, Argument(r[2]), SQL_NTS,
                                         Argument(r[3]), SQL_NTS, number(r[4]), number(r[5]));
            case 10:
                return SQLStatistics(stmt, Argument(r[0]), SQL_NTS, Argument(r[1]), SQL_NTS, Argument(r[2]),
                                     SQL_NTS, number(r[3]), number(r[4]));
            case 11:
                return SQLProcedures(stmt, Argument(r[0]), SQL_NTS, Argument(r[1]), SQL_NTS, Argument(r[2]),
                                     SQL_NTS);
            case 12:
                return SQLProcedureColumns(stmt, Argument(r[0]), SQL_NTS, Argument(r[1]), SQL_NTS,
                                           Argument(r[2]), SQL_NTS, Argument(r[3]), SQL_NTS);
            case 13:
                return SQLGetTypeInfo(stmt, static_cast<SQLSMALLINT>(number(r[0])));
            default:
                return SQL_ERROR;
        }
    };
}

/// The columns of each catalog request's list, the columns of the ODBC result that the list takes over in
/// order, and for the lists derived from the tables list the one column that they take.
struct CatalogShape {
    std::size_t list;
    std::size_t standard;
    std::optional<std::size_t> derived_from;  // the only column that is not NULL
};

CatalogShape ShapeOf(std::uint32_t id) {
    static const std::map<std::uint32_t, CatalogShape> shapes = {
        {0, {5, 5, {}}},    {1, {5, 5, 0}},   {2, {5, 5, 1}},     {3, {5, 5, 3}},     {4, {7, 7, {}}},
        {5, {19, 18, {}}},  {6, {8, 8, {}}},  {7, {14, 14, {}}},  {8, {6, 6, {}}},    {9, {8, 8, {}}},
        {10, {13, 13, {}}}, {11, {8, 8, {}}}, {12, {21, 19, {}}}, {13, {20, 19, {}}},
    };
    return shapes.at(id);
}

/// A 16-bit number as the server sends it.
std::string SmallInt(std::uint16_t value) { return std::string(reinterpret_cast<const char*>(&value), 2); }

/// Catalog requests over the same server and data sources, on a schema of their own.
class CatalogServiceTest : public StatementServiceTest {
protected:
    void SetUp() override {
        StatementServiceTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        std::string wide = "CREATE TABLE wide26 (";
        for (char c = 'a'; c <= 'z'; ++c) {
            wide += std::string(c == 'a' ? "" : ", ") + c +
                    (c % 3 == 0   ? " INTEGER"
                     : c % 3 == 1 ? " VARCHAR(12)"
                                  : " REAL");
            if (c % 4 == 0) {
                wide += c % 3 == 1 ? " DEFAULT 'd'" : " DEFAULT 1";
            }
        }
        wide += ");";
        // Two tables with a key between them, two names that "_" cannot tell apart and the escape can, and
        // a table of 26 columns, some of them with defaults.
        RunSql(
            "CREATE TABLE parent (id INTEGER PRIMARY KEY, name VARCHAR(20) DEFAULT 'n', note TEXT);"
            "CREATE TABLE child (id INTEGER PRIMARY KEY, parent_id INTEGER REFERENCES parent(id), "
            "label VARCHAR(10) NOT NULL);"
            "CREATE INDEX child_by_parent ON child(parent_id);"
            "CREATE TABLE a_b (x INTEGER);"
            "CREATE TABLE axb (x INTEGER);" +
            wide);
        if (!IsSqlite()) {
            RunSql(
                "CREATE FUNCTION add_one(x integer) RETURNS integer AS 'SELECT x + 1' LANGUAGE SQL;"
                "CREATE FUNCTION pair(a integer, OUT b integer, OUT c text) AS $f$ SELECT a, 't'::text $f$ "
                "LANGUAGE SQL;");
        }
    }

    std::unique_ptr<Protocol::IResponse> PrepareCatalog(std::uint32_t statement, std::uint32_t id,
                                                        const Restrictions& restrictions) {
        auto request = std::make_unique<Protocol::RKPPrepareMeta>();
        request->SetHandle(statement);
        request->SetMetadataMap({{1, tavrin_wstring(std::to_string(id))}});
        std::vector<tavrin_wstring> list;
        for (const Restriction& restriction : restrictions) {
            list.push_back(restriction ? tavrin_wstring(*restriction) : tavrin_wstring());
        }
        request->SetRestrictions(std::move(list));
        return ActOne(std::move(request));
    }

    /// Answers the catalog request through the server, on the given statement or a new one, and compares
    /// every row with the same ODBC catalog call made straight on the data source, value by value; returns
    /// the server's rows.
    Table ExpectCatalogAsDirect(std::uint32_t id, const Restrictions& restrictions,
                                std::uint32_t statement = 0) {
        SCOPED_TRACE("catalog request " + std::to_string(id));
        if (statement == 0) {
            statement = NewStatement();
        }
        auto response = PrepareCatalog(statement, id, restrictions);
        if (response == nullptr) {
            ADD_FAILURE() << "no response";
            return {};
        }
        if (const std::string refusal = DirectRefusal(id, restrictions); !refusal.empty()) {
            // A catalog function that the driver does not offer fails through the server as it does directly.
            EXPECT_NE(Describe(*response).find(refusal), std::string::npos) << Describe(*response);
            return {};
        }
        auto prepared = Take<Protocol::RKPMetaPrepared>(response);
        if (prepared == nullptr) {
            ADD_FAILURE() << Describe(*response);
            return {};
        }
        EXPECT_EQ(prepared->GetColumnCounts().size(), 1u);
        const auto types =
            ColumnTypes(prepared->GetResultMetadataBlock(), prepared->GetColumnCounts().front());
        const CatalogShape shape = ShapeOf(id);
        EXPECT_GE(types.size(), shape.list);
        const std::size_t extra = types.size() - std::min(types.size(), shape.list);
        const Table server = ReadAll(statement, types, 100);

        // The direct read in the server's column types: the standard columns, then the driver's own ones.
        std::vector<std::int16_t> direct_types(types.begin(),
                                               types.begin() + static_cast<std::ptrdiff_t>(shape.standard));
        direct_types.insert(direct_types.end(), types.end() - static_cast<std::ptrdiff_t>(extra),
                            types.end());
        const Table direct =
            ReadDirectResult(ConnectionString(), DirectCatalogCall(id, restrictions), direct_types);

        // Laid out as the server's list: the standard columns, this system's own columns, the driver's own.
        Table expected;
        expected.types = types;
        for (const Row& row : direct.rows) {
            Row aligned(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(shape.standard));
            for (std::size_t own = shape.standard; own < shape.list; ++own) {
                // "IS RESULT SET COLUMN" of procedure columns marks the rows whose COLUMN_TYPE is 3.
                const bool result_column = id == 12 && own == 19 && row[4] == SmallInt(SQL_RESULT_COL);
                aligned.push_back(SmallInt(result_column ? 1 : 0));
            }
            aligned.insert(aligned.end(), row.begin() + static_cast<std::ptrdiff_t>(shape.standard),
                           row.end());
            if (shape.derived_from) {
                for (std::size_t column = 0; column < aligned.size(); ++column) {
                    if (column != *shape.derived_from) {
                        aligned[column].reset();
                    }
                }
            }
            expected.rows.push_back(std::move(aligned));
        }
        ExpectSameRows(server, expected);
        return server;
    }

    /// The text of the first diagnostic record when the direct catalog call fails, else empty.
    std::string DirectRefusal(std::uint32_t id, const Restrictions& restrictions) const {
        std::string refusal;
        WithDirectStatement(ConnectionString(), [&](SQLHSTMT stmt) {
            if (!SQL_SUCCEEDED(DirectCatalogCall(id, restrictions)(stmt))) {
                SQLCHAR state[6] = {};
                SQLCHAR message[512] = {};
                SQLINTEGER native = 0;
                SQLSMALLINT length = 0;
                SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, message, sizeof message, &length);
                refusal = reinterpret_cast<const char*>(message);
            }
        });
        return refusal;
    }

    /// The texts of one column of the rows, "NULL" for NULL.
    static std::vector<std::string> Column(const Table& table, std::size_t column) {
        std::vector<std::string> texts;
        for (const Row& row : table.rows) {
            const Cell& cell = row.at(column);
            if (!cell) {
                texts.emplace_back("NULL");
            } else if (IsWide(table.types.at(column))) {
                texts.push_back(tavrin_wstring(reinterpret_cast<const std::byte*>(cell->data()),
                                               static_cast<Support::TextLength>(cell->size()),
                                               Support::kEncodingUtf16Le)
                                    .GetAsUTF8());
            } else {
                texts.push_back(*cell);
            }
        }
        return texts;
    }
};

TEST_P(CatalogServiceTest, AnswersEveryCatalogRequestAsTheDirectCatalogCall) {
    const Restriction none;
    const std::vector<std::pair<std::uint32_t, Restrictions>> requests = {
        {0, {none, none, "parent", none}},
        {0, {none, none, "%", "TABLE"}},
        {1, {}},
        {2, {}},
        {3, {}},
        {4, {none, none, "parent"}},
        {5, {none, none, "parent", none}},
        {6, {none, none, "parent", "%"}},
        {7, {none, none, "parent", none, none, "child"}},
        {8, {none, none, "child"}},
        {9, {"1", none, none, "parent", "0", "1"}},
        {10, {none, none, "child", "0", "0"}},
        {10, {none, none, "child", "1", "1"}},
        {11, {none, none, "%"}},
        {12, {none, none, "%", "%"}},
        {13, {"0"}},
    };
    for (const auto& [id, restrictions] : requests) {
        const Table server = ExpectCatalogAsDirect(id, restrictions);
        if (id == 0 || id == 5 || id == 7 || id == 8 || id == 13) {
            EXPECT_FALSE(server.rows.empty()) << "catalog request " << id;
        }
    }
}

TEST_P(CatalogServiceTest, RestrictionPatternsSelectTablesAndColumns) {
    const Restriction none;
    EXPECT_EQ(Column(ExpectCatalogAsDirect(0, {none, none, "a_b", none}), 2),
              (std::vector<std::string>{"a_b", "axb"}));
    EXPECT_EQ(Column(ExpectCatalogAsDirect(0, {none, none, "a\\_b", none}), 2),
              std::vector<std::string>{"a_b"});
    EXPECT_EQ(Column(ExpectCatalogAsDirect(0, {none, none, "%ar%", none}), 2),
              std::vector<std::string>{"parent"});
    EXPECT_EQ(Column(ExpectCatalogAsDirect(5, {none, none, "par%", "n%"}), 3),
              (std::vector<std::string>{"name", "note"}));
    EXPECT_EQ(Column(ExpectCatalogAsDirect(5, {none, none, "wide26", "_"}), 3).size(), 26u);
    EXPECT_EQ(Column(ExpectCatalogAsDirect(5, {none, none, "a\\_b", "%"}), 2),
              std::vector<std::string>{"a_b"});
}

TEST_P(CatalogServiceTest, ColumnPatternsSelectTheColumnsADirectCallSelects) {
    // On SQLite the server matches the column pattern itself (letters without case, "_", "%", "\\"); the
    // rows are still those of the direct call on each back end.
    const Restriction none;
    for (const char* pattern : {"N%", "%A%E", "_ote", "n\\_%", "%", "", "%a%a%", "%_%_%", "parent\\"}) {
        SCOPED_TRACE(pattern);
        ExpectCatalogAsDirect(5, {none, none, "par%", pattern});
    }
    const std::vector<std::string> letters =
        Column(ExpectCatalogAsDirect(5, {none, none, "wide26", "%%_"}), 3);
    EXPECT_EQ(letters.size(), 26u);
    if (IsSqlite()) {
        EXPECT_EQ(Column(ExpectCatalogAsDirect(5, {none, none, "parent", "N%"}), 3),
                  (std::vector<std::string>{"name", "note"}));
    }
}

TEST_P(CatalogServiceTest, ListsTheColumnsOfATableOf26Columns) {
    const Restriction none;
    const Table server = ExpectCatalogAsDirect(5, {none, none, "wide26", none});
    ASSERT_EQ(server.rows.size(), 26u);
    // The PostgreSQL driver returns columns of its own after the standard ones: they follow the list, and
    // were compared with the direct read above.
    if (!IsSqlite()) {
        EXPECT_GT(server.types.size(), 19u);
    }
    const std::vector<std::string> names = Column(server, 3);
    EXPECT_EQ(names.front(), "a");
    EXPECT_EQ(names.back(), "z");
    // Defaults on some columns only: each row has its own.
    const std::vector<std::string> defaults = Column(server, 12);
    EXPECT_NE(std::count(defaults.begin(), defaults.end(), "NULL"), 0);
    EXPECT_NE(std::count(defaults.begin(), defaults.end(), "NULL"), 26);
}

TEST_P(CatalogServiceTest, ListsTheKeysOfTwoTables) {
    const Restriction none;
    EXPECT_EQ(Column(ExpectCatalogAsDirect(8, {none, none, "parent"}), 3), std::vector<std::string>{"id"});
    const Table foreign = ExpectCatalogAsDirect(7, {none, none, "parent", none, none, none});
    ASSERT_EQ(foreign.rows.size(), 1u);
    EXPECT_EQ(Column(foreign, 2), std::vector<std::string>{"parent"});
    EXPECT_EQ(Column(foreign, 6), std::vector<std::string>{"child"});
    EXPECT_EQ(Column(foreign, 7), std::vector<std::string>{"parent_id"});
    EXPECT_EQ(ExpectCatalogAsDirect(7, {none, none, none, none, none, "child"}).rows.size(), 1u);
    EXPECT_EQ(ExpectCatalogAsDirect(7, {none, none, "child", none, none, none}).rows.size(), 0u);
}

TEST_P(CatalogServiceTest, ListsTypeInformationForAllTypesAndForOne) {
    const Table all = ExpectCatalogAsDirect(13, {});
    EXPECT_EQ(ExpectCatalogAsDirect(13, {"0"}).rows.size(), all.rows.size());
    const Table integer = ExpectCatalogAsDirect(13, {std::to_string(SQL_INTEGER)});
    ASSERT_FALSE(integer.rows.empty());
    EXPECT_LT(integer.rows.size(), all.rows.size());
    for (const Row& row : integer.rows) {
        EXPECT_EQ(row.at(1), SmallInt(SQL_INTEGER));
    }
}

TEST_P(CatalogServiceTest, ListsTheProceduresThatTheDriverLists) {
    const Restriction none;
    // Both drivers answer SQL_ACCESSIBLE_PROCEDURES with "N": the user may not be able to run every
    // procedure listed, which does not empty the list.
    const Table procedures = ExpectCatalogAsDirect(11, {none, none, "%"});
    const Table columns = ExpectCatalogAsDirect(12, {none, none, "add_one", none});
    if (!IsSqlite()) {
        const std::vector<std::string> names = Column(procedures, 2);
        EXPECT_NE(std::find(names.begin(), names.end(), "add_one"), names.end());
        // The return value and the argument.
        EXPECT_EQ(columns.rows.size(), 2u);
    }
}

TEST_P(CatalogServiceTest, MissingRestrictionsAreNoneAndBadNumbersFailTheirRequestOnly) {
    const Restriction none;
    ExpectCatalogAsDirect(0, {});
    ExpectCatalogAsDirect(5, {none, none, "child"});
    ExpectCatalogAsDirect(7, {none, none, "parent"});
    const std::uint32_t statement = NewStatement();
    for (const Restrictions& bad : {Restrictions{none, none, "child", "70000", "0"},
                                    Restrictions{"1", none, none, "parent", "x", "1"}}) {
        auto response = PrepareCatalog(statement, bad.size() == 5 ? 10 : 9, bad);
        ASSERT_NE(response, nullptr);
        EXPECT_NE(dynamic_cast<Protocol::RKPError*>(response.get()), nullptr) << Describe(*response);
    }
    // The statement answers the next request.
    auto response = PrepareCatalog(statement, 8, {none, none, "parent"});
    auto prepared = Take<Protocol::RKPMetaPrepared>(response);
    ASSERT_NE(prepared, nullptr) << Describe(*response);
    const auto types = ColumnTypes(prepared->GetResultMetadataBlock(), prepared->GetColumnCounts().front());
    EXPECT_EQ(ReadAll(statement, types, 100).rows.size(), 1u);
}

TEST_P(CatalogServiceTest, ACatalogRequestReplacesWhatTheStatementHeld) {
    const Restriction none;
    const std::uint32_t statement = NewStatement();
    // A query whose rows were not all read, then catalog requests one after the other.
    RunSql("INSERT INTO parent VALUES (1, 'a', NULL); INSERT INTO parent VALUES (2, 'b', NULL);");
    Run(statement, "SELECT id, name FROM parent ORDER BY id");
    EXPECT_EQ(Column(ExpectCatalogAsDirect(0, {none, none, "parent", none}, statement), 2),
              std::vector<std::string>{"parent"});
    EXPECT_EQ(Column(ExpectCatalogAsDirect(5, {none, none, "child", none}, statement), 3),
              (std::vector<std::string>{"id", "parent_id", "label"}));
    // A catalog request that was not read to its end.
    auto response = PrepareCatalog(statement, 13, {});
    ASSERT_NE(dynamic_cast<Protocol::RKPMetaPrepared*>(response.get()), nullptr) << Describe(*response);
    EXPECT_EQ(Column(ExpectCatalogAsDirect(8, {none, none, "child"}, statement), 3),
              std::vector<std::string>{"id"});
    // And a query after them.
    const auto types = Run(statement, "SELECT id FROM parent ORDER BY id");
    EXPECT_EQ(ReadAll(statement, types, 100).rows.size(), 2u);
}

TEST_P(CatalogServiceTest, RefusesACatalogRequestThatTheBridgeHasNoSourceFor) {
    const std::uint32_t statement = NewStatement();
    // 14, catalogs with their schemas, is known to the data-store layer but to no catalog source.
    auto response = PrepareCatalog(statement, 14, {});
    ASSERT_NE(response, nullptr);
    DiagnosticsManager diagnostics(nullptr, DriverContext().GetMessageSource(), true);
    diagnostics.PostError(Support::ErrorException(Support::kDiagGeneralError, Support::kComponentBridge,
                                                  tavrin_wstring(u"BvnMetadataSourceIDNotSupported"), -1,
                                                  -1));
    Protocol::StringList texts;
    diagnostics.SerializeError(texts);
    EXPECT_EQ(Describe(*response), "RKPError " + Texts(texts));
    EXPECT_NE(Texts(texts).find("no catalog query of this kind"), std::string::npos) << Texts(texts);
}

INSTANTIATE_TEST_SUITE_P(Backends, CatalogServiceTest,
                         ::testing::Values(Backend::kSqlite, Backend::kPostgres), Testing::BackendName);

}  // namespace
}  // namespace Tavrin::Server
