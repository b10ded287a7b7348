#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DataResponseTestSupport.h"
#include "DispatchTestObjects.h"
#include "Lumo/ICellmark.h"
#include "Platform/OdbcTypes.h"
#include "Server/Dispatch/DataResponseWriter.h"
#include "Server/Dispatch/DiagnosticsManager.h"
#include "Server/Dispatch/LumoContextStatement.h"
#include "Server/Dispatch/OutputParameterDataCache.h"
#include "Server/Dispatch/ParameterSetStatusCache.h"
#include "Server/Dispatch/StatementDataReads.h"
#include "StatementTestObjects.h"
#include "TypedDataWrapper/SqlData.h"
#include "TypedDataWrapper/SqlDataFactory.h"
#include "TypedDataWrapper/SqlTypeMetadataFactory.h"

namespace Tavrin::Server {
namespace {

using Testing::Cell;
using Testing::FakeResult;
using Testing::RecordingSink;
using Testing::Row;
using Testing::VectorFile;
using Testing::Word;
using Bytes = std::vector<std::uint8_t>;

std::string KeyOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Support::ErrorException& error) {
        return error.GetMessageKey().GetAsUTF8();
    }
    return "no failure";
}

/// A cellmark of the data store that remembers the maximum it was asked for.
class AskedCellmark final : public Lumo::ICellmark {
public:
    explicit AskedCellmark(std::uint32_t& asked) : asked_(asked) {}
    std::uint16_t GetColumn() override { return 0; }
    std::uint32_t GetRow() override { return 1; }
    std::uint32_t GetLength() override { return 0; }
    bool RetrieveData(TypedDataWrapper::SqlData& data, std::uint32_t, std::uint32_t maximum) override {
        asked_ = maximum;
        data.SetLength(1);
        return true;
    }

private:
    std::uint32_t& asked_;
};

class StatementDataReadsTest : public Testing::DataStoreTest {
protected:
    void SetUp() override {
        DataStoreTest::SetUp();
        connection_ = MakeConnection(NewClientId(), "c");
        statement_ = MakeStatement(connection_);
        statement_->SetSpillFiles([] { return std::make_unique<VectorFile>(); }, 1 << 20);
    }
    void TearDown() override {
        statement_.reset();
        connection_.reset();
        DataStoreTest::TearDown();
    }
    FakeResult& Result(const std::vector<std::int16_t>& types, std::vector<Row> rows) {
        auto result = std::make_unique<FakeResult>(types, std::move(rows));
        FakeResult& fake = *result;
        statement_->SetCurrentResult(std::move(result));
        statement_->BuildColumnCache();
        return fake;
    }
    DataResponseWriter& Writer() {
        writer_ = std::make_unique<DataResponseWriter>(sink_, pool_, kChunk, false);
        return *writer_;
    }
    void ReadRows(std::uint32_t chunk_count, std::uint32_t cellmark_limit = 0) {
        ReadColumnData(*statement_, Writer(), statement_->GetDiagnosticsManager(), chunk_count,
                       cellmark_limit, kChunk);
    }
    void ReadLarge(std::uint32_t handle, std::uint32_t offset, std::uint32_t maximum) {
        ReadLargeColumnData(*statement_, Writer(), statement_->GetDiagnosticsManager(), handle, offset,
                            maximum);
    }

    static constexpr std::uint32_t kChunk = 64;
    std::shared_ptr<LumoContextConnection> connection_;
    std::shared_ptr<LumoContextStatement> statement_;
    Protocol::Client::HeapBufferManager pool_{64};
    RecordingSink sink_;
    std::unique_ptr<DataResponseWriter> writer_;
};

TEST_F(StatementDataReadsTest, AResultWithoutFurtherRowsAnswersElevenAlone) {
    Result({Platform::kSqlInteger}, {});
    ReadRows(5);
    ASSERT_EQ(sink_.replies.size(), 1u);
    EXPECT_EQ(sink_.AllStatuses(), (Bytes{11}));
    EXPECT_EQ(sink_.AllData(), "");
}

TEST_F(StatementDataReadsTest, ReadsRowsUntilTheResultEnds) {
    FakeResult& result = Result({Platform::kSqlVarChar, Platform::kSqlVarChar},
                                {{Cell("a"), std::nullopt}, {Cell("bc"), Cell("")}});
    ReadRows(5);
    EXPECT_EQ(sink_.AllStatuses(), (Bytes{1, 3, 1, 1, 11}));
    EXPECT_EQ(sink_.AllData(), Word(1) + "a" + Word(2) + "bc" + Word(0));
    EXPECT_EQ(result.Needed(), (std::vector<std::uint16_t>{0, 1}));
}

TEST_F(StatementDataReadsTest, TheChunkCountBoundsChunkBreaksNotRows) {
    // Each row is 24 bytes: two rows fit a 64-byte chunk, the third breaks it.
    std::vector<Row> rows;
    for (int i = 0; i < 5; ++i) {
        rows.push_back({Cell(std::string(20, static_cast<char>('a' + i)))});
    }
    FakeResult& result = Result({Platform::kSqlVarChar}, rows);
    ReadRows(0);
    EXPECT_EQ(sink_.AllStatuses(), (Bytes{10}));
    EXPECT_EQ(result.moves, 0u);

    sink_ = RecordingSink();
    ReadRows(1);
    ASSERT_EQ(sink_.replies.size(), 2u);
    EXPECT_EQ(sink_.replies[0][0].statuses, (Bytes{1, 1, 12}));
    EXPECT_EQ(sink_.replies[1][0].statuses, (Bytes{1, 10}));

    sink_ = RecordingSink();
    ReadRows(100);
    EXPECT_EQ(sink_.AllStatuses(), (Bytes{1, 1, 11}));
}

TEST_F(StatementDataReadsTest, AValueLongerThanAChunkGoesBehindACellmarkAndIsReadInPieces) {
    const std::string long_text(150, 'q');
    Result({Platform::kSqlInteger, Platform::kSqlVarChar},
           {{Cell("7"), Cell(long_text)}, {Cell("8"), Cell("s")}});
    ReadRows(1, 0);
    // The integer cell of the fake result holds the text's bytes; only the statuses matter here.
    const Bytes statuses = sink_.AllStatuses();
    ASSERT_EQ(statuses.size(), 5u);
    EXPECT_EQ(statuses[1], kCellCellmark);
    EXPECT_EQ(statuses[3], kCellValue);
    EXPECT_EQ(statuses[4], kReadComplete);
    EXPECT_EQ(statement_->GetCellmarkRegistry().GetCellmarkCount(), 1u);
    EXPECT_EQ(statement_->GetLastCellmarkRow(), 1u);

    sink_ = RecordingSink();
    ReadLarge(1, 0, 2147483647);
    const Bytes pieces = sink_.AllStatuses();
    EXPECT_EQ(pieces.front(), kCellFirstPiece);
    EXPECT_EQ(pieces.back(), kReadComplete);
    std::string joined;
    const std::string data = sink_.AllData();
    // total, then length-prefixed pieces
    std::size_t at = 4;
    while (at < data.size()) {
        const auto length = static_cast<std::uint32_t>(
            static_cast<unsigned char>(data[at]) << 24 | static_cast<unsigned char>(data[at + 1]) << 16 |
            static_cast<unsigned char>(data[at + 2]) << 8 | static_cast<unsigned char>(data[at + 3]));
        joined += data.substr(at + 4, length);
        at += 4 + length;
    }
    EXPECT_EQ(data.substr(0, 4), Word(150));
    EXPECT_EQ(joined, long_text);

    sink_ = RecordingSink();
    ReadLarge(1, 140, 5);
    EXPECT_EQ(sink_.AllStatuses(), (Bytes{1, 10}));
    EXPECT_EQ(sink_.AllData(), Word(5) + std::string(5, 'q'));
    EXPECT_EQ(KeyOf([&] { ReadLarge(9, 0, 5); }), "InvalidHandle");
}

TEST_F(StatementDataReadsTest, TheCachedCellmarkLimitStopsBeforeTheNextRow) {
    Result({Platform::kSqlVarChar},
           {{Cell(std::string(100, 'a'))}, {Cell(std::string(100, 'b'))}, {Cell("c")}});
    ReadRows(10, 150);
    EXPECT_EQ(sink_.AllStatuses(), (Bytes{4, 4, 10}));
}

TEST_F(StatementDataReadsTest, ACellThatCannotBeReadIsSkipped) {
    FakeResult& result = Result({Platform::kSqlVarChar, Platform::kSqlVarChar}, {{Cell("a"), Cell("b")}});
    result.fail_column = 0;
    ReadRows(1);
    EXPECT_EQ(sink_.AllStatuses(), (Bytes{2, 1, 11}));
}

TEST_F(StatementDataReadsTest, ACellTheDriverFailsToReadCarriesItsStatusAndTheDriversText) {
    FakeResult& result = Result({Platform::kSqlVarChar, Platform::kSqlVarChar},
                                {{Cell("a"), Cell("b")}, {Cell("c"), Cell("d")}});
    result.fail_column = 1;
    result.driver_error = "[driver] conversion of column 2 failed";
    ReadRows(1);
    EXPECT_EQ(sink_.AllStatuses(), (Bytes{1, 2, 1, 2, 11}));
    ASSERT_EQ(sink_.replies.size(), 1u);
    ASSERT_EQ(sink_.replies[0].size(), 1u);
    const std::vector<std::string>& warnings = sink_.replies[0][0].warnings;
    ASSERT_EQ(warnings.size(), 2u) << "one warning for each cell that failed";
    for (const std::string& warning : warnings) {
        EXPECT_EQ(warning,
                  "StateKey: 63 Row: -2 Column: 1 Warning: 7001 [driver] conversion of column 2 failed");
    }
}

TEST_F(StatementDataReadsTest, ReadsNeedAResultWithColumns) {
    EXPECT_EQ(KeyOf([&] { ReadRows(1); }), "LumoResultSetNotFound");
    EXPECT_EQ(KeyOf([&] { ReadLarge(1, 0, 1); }), "LumoResultSetNotFound");
}

TEST_F(StatementDataReadsTest, ALargeValueReadIsBoundedWhateverTheClientAsks) {
    Result({Platform::kSqlVarChar}, {});
    std::uint32_t asked = 0;
    const auto handle = statement_->InsertCellmark(std::make_unique<AskedCellmark>(asked));
    ReadLarge(handle, 0, 2147483647);
    EXPECT_EQ(asked, kMaxLargeValueRead);
    EXPECT_EQ(sink_.AllStatuses(), (Bytes{1, 10}));
    sink_ = RecordingSink();
    ReadLarge(handle, 0, 9);
    EXPECT_EQ(asked, 9u);
}

TEST_F(StatementDataReadsTest, OutputParametersOfSetsWithoutErrorsAreSent) {
    auto metadata = TypedDataWrapper::SqlTypeMetadataFactory::GetInstance().CreateNewSqlType(
        Platform::kSqlInteger, false, false);
    OutputParameterDataCache outputs(&logger_);
    ParameterSetStatusCache statuses(3);
    const std::int32_t set_statuses[] = {0, 4, 3};
    for (std::uint32_t set = 1; set <= 3; ++set) {
        outputs.CreateParameterSet();
        for (std::uint32_t number : {3u, 2u}) {
            auto value = TypedDataWrapper::SqlDataFactory::GetInstance().CreateNewSqlData(*metadata);
            *reinterpret_cast<std::int32_t*>(value->GetBuffer()) =
                static_cast<std::int32_t>(set * 10 + number);
            outputs.InsertParameter(number, std::move(value));
        }
        statuses.SetStatus(set, set_statuses[set - 1]);
    }
    ReadParameterData(Writer(), statement_->GetDiagnosticsManager(), statuses, outputs);
    EXPECT_EQ(sink_.AllStatuses(), (Bytes{1, 1, 1, 1, 11}));
    std::string expected;
    for (std::int32_t value : {12, 13, 32, 33}) {
        expected.append(reinterpret_cast<const char*>(&value), 4);
    }
    EXPECT_EQ(sink_.AllData(), expected);
}

}  // namespace
}  // namespace Tavrin::Server
