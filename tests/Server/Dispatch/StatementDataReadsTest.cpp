/*
 * Tests how a statement's rows, long values and output parameters become replies made of cell
 * statuses and data bytes. The fixture puts a fake result on a statement, runs a read through a
 * fresh writer with 64-byte chunks, and lets a recording sink collect the replies for the checks.
 * Long values take two steps: a row read answers with a cellmark status and registers the value,
 * and a later read by handle fetches its bytes from an offset. The sink gathers replies across
 * reads, so a test that reads twice replaces its contents in between.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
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
#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"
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
using Testing::KeyOf;

/// A cellmark of the data store that remembers the maximum it was asked for.
class AskedCellmark final : public Lumo::ICellmark {
public:
    // Keeps a reference to the test's variable, because the statement takes ownership of the
    // cellmark. The variable has to live as long as reads go through the cellmark.
    explicit AskedCellmark(std::uint32_t& asked) : asked_(asked) {}
    std::uint16_t GetColumn() override { return 0; }
    std::uint32_t GetRow() override { return 1; }
    std::uint32_t GetLength() override { return 0; }
    // Each call overwrites the recorded maximum, so the test sees the last one. One byte is
    // reported however much was asked, and true says more follows, which makes the read end with
    // status 10 rather than 11.
    bool RetrieveData(TypedDataWrapper::SqlData& data, std::uint32_t, std::uint32_t maximum) override {
        asked_ = maximum;
        data.SetLength(1);
        return true;
    }

private:
    std::uint32_t& asked_;
};

// Reads four bytes, highest first: 00 00 00 96 gives 150. The cast matters where char is signed,
// since the byte 0x96 would otherwise be widened with its upper bits set and spoil the word. Four
// bytes must remain from the given position.
std::uint32_t WordAt(const std::string& data, std::size_t at) {
    std::uint32_t word = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        word = word << 8 | static_cast<unsigned char>(data[i]);
    }
    return word;
}

/// A cellmark of the data store over a value of known length whose reads fail from a byte on.
class FailingCellmark final : public Lumo::ICellmark {
public:
    FailingCellmark(std::uint32_t length, std::uint32_t failing_from)
        : length_(length), failing_from_(failing_from) {}
    std::uint16_t GetColumn() override { return 0; }
    std::uint32_t GetRow() override { return 1; }
    std::uint32_t GetLength() override { return 0; }
    bool RetrieveData(TypedDataWrapper::SqlData& data, std::uint32_t offset, std::uint32_t maximum) override {
        // An offset beyond the length would wrap this unsigned subtraction, so callers must stay
        // within the value. With the count cut to what remains, offset + count cannot exceed the
        // length, even for a maximum of 2147483647.
        const std::uint32_t count = std::min(maximum, length_ - offset);
        // A slice fails as a whole if its end lies past the limit, and a slice that ends exactly
        // on it succeeds.
        if (offset + count > failing_from_) {
            throw ServerException(kUnknownReadError);
        }
        data.SetLength(count);
        std::memset(data.GetBuffer(), 'f', count);
        data.SetDataLength(count);
        return offset + count < length_;
    }
    // Gives the length up front, so a reader can state the total ahead of the first piece while
    // later slices are still unread.
    std::optional<std::uint32_t> GetRemainingLength(std::uint32_t offset) override {
        return length_ - offset;
    }

private:
    std::uint32_t length_;
    std::uint32_t failing_from_;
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
    // Takes the reference before ownership moves to the statement, so a test can still script
    // failures and read counters on the fake. It is good while the statement keeps this result.
    // The result is set before the column cache is built.
    FakeResult& Result(const std::vector<std::int16_t>& types, std::vector<Row> rows) {
        auto result = std::make_unique<FakeResult>(types, std::move(rows));
        FakeResult& fake = *result;
        statement_->SetCurrentResult(std::move(result));
        statement_->BuildColumnCache();
        return fake;
    }
    // A new writer for each read keeps an earlier read's state out of the next reply. It lives in
    // a member because the read functions get it by reference.
    DataResponseWriter& Writer() {
        writer_ = std::make_unique<DataResponseWriter>(sink_, pool_, kChunk, false);
        return *writer_;
    }
    // A cellmark limit of 0 does not stop the read at the first cellmark: a row with one is sent
    // and the read still reaches status 11.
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

// A null and an empty text stay distinct: the null answers 3 and adds no data, while the empty
// text answers 1 and a length of 0.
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
    // With no chunk to spend, the read answers 10 without moving the cursor, so no row is lost to
    // the next read.
    ReadRows(0);
    EXPECT_EQ(sink_.AllStatuses(), (Bytes{10}));
    EXPECT_EQ(result.moves, 0u);

    sink_ = RecordingSink();
    // Two rows take 48 bytes and a third would make 72, so status 12 closes the first reply and
    // the third row opens the second. That break uses up the count of 1, and the read stops with
    // status 10.
    ReadRows(1);
    ASSERT_EQ(sink_.replies.size(), 2u);
    EXPECT_EQ(sink_.replies[0][0].statuses, (Bytes{1, 1, 12}));
    EXPECT_EQ(sink_.replies[1][0].statuses, (Bytes{1, 10}));

    sink_ = RecordingSink();
    // Reading goes on at row four, where the last read stopped; the two rows left fit one chunk
    // and the result ends.
    ReadRows(100);
    EXPECT_EQ(sink_.AllStatuses(), (Bytes{1, 1, 11}));
}

TEST_F(StatementDataReadsTest, AValueLongerThanAChunkGoesBehindACellmarkAndIsReadInPieces) {
    const std::string long_text(150, 'q');
    Result({Platform::kSqlInteger, Platform::kSqlVarChar},
           {{Cell("7"), Cell(long_text)}, {Cell("8"), Cell("s")}});
    // The 150-byte text cannot fit a 64-byte chunk, so row one yields a cellmark, while the
    // one-letter text of row two is sent in place. Statuses 0 and 1 belong to row one, 2 and 3 to
    // row two, and 4 ends the read.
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
    // Each round takes a 4-byte length, appends that many bytes and steps over both, so the joined
    // text matches only if no byte is lost or doubled.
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
    // Ten bytes remain from offset 140 and five are taken, so the read may continue. A part this
    // short travels as a plain value: status 1 and one length, without a total.
    ReadLarge(1, 140, 5);
    EXPECT_EQ(sink_.AllStatuses(), (Bytes{1, 10}));
    EXPECT_EQ(sink_.AllData(), Word(5) + std::string(5, 'q'));
    EXPECT_EQ(KeyOf([&] { ReadLarge(9, 0, 5); }), "InvalidHandle");
}

// A read of more than a slice goes out while it is read, a slice at a time: the replies are those of the
// same bytes written whole, for reads from any offset, of any length, up to the end or short of it.
TEST_F(StatementDataReadsTest, ALongReadBehindACellmarkGoesOutAsTheWholeReadWould) {
    std::string long_text(200000, ' ');
    // The letters repeat every 53 bytes, which divides neither the 64-byte chunk nor a 65536-byte
    // slice. The second slice thus starts 28 letters further on in the pattern, and a slice taken
    // from the wrong place shows.
    for (std::size_t i = 0; i < long_text.size(); ++i) {
        long_text[i] = static_cast<char>('A' + i % 53);
    }
    Result({Platform::kSqlVarChar}, {{Cell(long_text)}});
    ReadRows(1, 0);
    ASSERT_EQ(sink_.AllStatuses(), (Bytes{4, 11}));
    struct Case {
        std::uint32_t offset;
        std::uint32_t maximum;
    };
    // The cases sit around the edges: 65536 is one slice and 65537 a byte more; from offset 3,
    // 199997 bytes reach the end and 199996 stop one short; offset 200000 starts at the end and
    // reads nothing.
    constexpr Case kCases[] = {{0, 2147483647}, {0, 65536},         {0, 65537},  {1000, 100000},
                               {70000, 131073}, {3, 199997},        {3, 199996}, {199990, 100},
                               {200000, 10},    {65535, 2147483647}};
    for (const Case& c : kCases) {
        SCOPED_TRACE("offset " + std::to_string(c.offset) + ", maximum " + std::to_string(c.maximum));
        const std::string part = long_text.substr(c.offset, c.maximum);
        RecordingSink expected;
        DataResponseWriter whole(expected, pool_, kChunk, false);
        auto metadata = TypedDataWrapper::SqlTypeMetadataFactory::GetInstance().CreateNewSqlType(
            Platform::kSqlVarChar, false, false);
        auto value = TypedDataWrapper::SqlDataFactory::GetInstance().CreateNewSqlData(*metadata);
        value->SetLength(static_cast<std::uint32_t>(part.size()));
        std::memcpy(value->GetBuffer(), part.data(), part.size());
        whole.WriteColumnData(CellKindOf(*metadata), *value, statement_->GetDiagnosticsManager(), true, -2,
                              0);
        // The end status depends on where the part ends, not on the maximum: 199990 with 100 gets
        // only 10 bytes, ends at 200000 and is complete.
        whole.PushStatus(c.offset + part.size() < long_text.size() ? kReadMayContinue : kReadComplete);
        whole.FinishRKPData(statement_->GetDiagnosticsManager());

        sink_ = RecordingSink();
        ReadLarge(1, c.offset, c.maximum);
        ASSERT_EQ(sink_.replies.size(), expected.replies.size());
        for (std::size_t r = 0; r < expected.replies.size(); ++r) {
            ASSERT_EQ(sink_.replies[r].size(), 1u);
            EXPECT_EQ(sink_.replies[r][0].statuses, expected.replies[r][0].statuses) << "reply " << r;
            EXPECT_EQ(sink_.replies[r][0].data, expected.replies[r][0].data) << "reply " << r;
        }
    }
}

// A read that fails before its first bytes answers status 2 and a warning, as a read made whole does; one
// that fails later keeps the whole pieces of the bytes read so far (never part of a piece) and ends with
// status 2 and the warning, without an end status, so a client never takes a part for the whole.
TEST_F(StatementDataReadsTest, ALongReadThatFailsEndsWithStatusTwoAndAWarning) {
    // The result has no rows but must be there, because a large read on a statement without a
    // result is refused.
    Result({Platform::kSqlVarChar}, {});
    struct Case {
        std::uint32_t failing_from;
        std::uint32_t bytes_read;  // before the failing slice
    };
    // Slices are 65536 bytes. Failing from 65535 spoils the first one, 65536 lets exactly one
    // through, and 150000 lets two through, as the third would end at 196608.
    constexpr Case kCases[] = {{0, 0}, {65535, 0}, {65536, 65536}, {150000, 131072}};
    for (const Case& c : kCases) {
        SCOPED_TRACE("failing from " + std::to_string(c.failing_from));
        const auto handle =
            statement_->InsertCellmark(std::make_unique<FailingCellmark>(200000, c.failing_from));
        sink_ = RecordingSink();
        ReadLarge(handle, 0, 2147483647);
        const Bytes statuses = sink_.AllStatuses();
        ASSERT_FALSE(statuses.empty());
        EXPECT_EQ(statuses.back(), kCellNoValue);
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), kCellNoValue), 1);
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), kReadComplete), 0);
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), kReadMayContinue), 0);
        std::size_t sent = 0;
        const std::string data = sink_.AllData();
        // Walks statuses and data side by side. A chunk break has no data, so only the status
        // index advances. The loop ends with the data, which leaves the closing status 2
        // undecoded.
        for (std::size_t at = 0, i = 0; at < data.size(); ++i) {
            if (statuses[i] == kChunkBreak) {
                continue;
            }
            // A first piece carries the total and then its own length, later pieces only their
            // length, so the length is the last word in front of the bytes.
            const std::size_t words = statuses[i] == kCellFirstPiece ? 2 : 1;
            const std::uint32_t length = WordAt(data, at + 4 * (words - 1));
            EXPECT_EQ(data.substr(at + 4 * words, length), std::string(length, 'f'));
            sent += length;
            at += 4 * words + length;
        }
        EXPECT_LE(sent, c.bytes_read);
        EXPECT_LT(c.bytes_read - sent, kChunk);
        ASSERT_EQ(sink_.replies.back().back().warnings.size(), 1u);
        EXPECT_NE(sink_.replies.back().back().warnings[0].find("Column: 0"), std::string::npos);
    }
}

TEST_F(StatementDataReadsTest, TheCachedCellmarkLimitStopsBeforeTheNextRow) {
    Result({Platform::kSqlVarChar},
           {{Cell(std::string(100, 'a'))}, {Cell(std::string(100, 'b'))}, {Cell("c")}});
    // The first text counts 100 bytes, still under 150, so the second row is read. With 200 bytes
    // behind cellmarks the read stops before the third row, although the chunk count is not used
    // up.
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
        // The warning counts columns from 0, so its column 1 is the one the driver's text calls
        // column 2.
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
    // The cap applies to what the cellmark is asked for; the smaller request of 9 below passes
    // through unchanged.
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
    // Set 2 with status 4 is left out, while set 3 with status 3 is still sent, which gives four
    // values before the closing 11.
    const std::int32_t set_statuses[] = {0, 4, 3};
    for (std::uint32_t set = 1; set <= 3; ++set) {
        outputs.CreateParameterSet();
        // Parameters go in as 3, 2 and are expected as 2, 3, so sending follows the number, not
        // the insertion. The value 32 is parameter 2 of set 3.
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
        // Integers are sent as their four bytes in memory order, without the length that goes in
        // front of a text.
        expected.append(reinterpret_cast<const char*>(&value), 4);
    }
    EXPECT_EQ(sink_.AllData(), expected);
}

}  // namespace
}  // namespace Tavrin::Server
