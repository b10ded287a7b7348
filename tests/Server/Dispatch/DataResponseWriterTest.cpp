/*
 * Checks how typed cells become statuses, data bytes and warnings, and where the writer breaks
 * them into replies. A test makes a writer with a chosen chunk size, writes cells, pushes a
 * closing status and calls FinishRKPData, after which the recording sink holds the replies. In the
 * statuses, 1 is a value, 2 a cell that could not be sent, 3 a null and 4 a cellmark handle; 5 and
 * 6 are the first and later pieces of a long value, and 12 closes a chunk that broke. Only data
 * bytes count towards the chunk size.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DataResponseTestSupport.h"
#include "DispatchTestObjects.h"
#include "Platform/OdbcTypes.h"
#include "Server/Dispatch/DataResponseWriter.h"
#include "Server/Dispatch/DiagnosticsManager.h"
#include "Server/Dispatch/StatementDataReads.h"
#include "Support/ErrorException.h"
#include "TypedDataWrapper/SqlData.h"
#include "TypedDataWrapper/SqlDataFactory.h"
#include "TypedDataWrapper/SqlFixedLengthType.h"
#include "TypedDataWrapper/SqlTypeMetadataFactory.h"
#include "TypedDataWrapper/TDWExactNumericType.h"
#include "TypedDataWrapper/TDWTime.h"

namespace Tavrin::Server {
namespace {

using Testing::RecordingSink;
using Testing::Word;
using Bytes = std::vector<std::uint8_t>;

// Holds the sink, pool and diagnostics that the writer works on, so a test can replace the writer
// or clear the sink and go on. Writer has to be called before Write, which uses the current
// writer.
class DataResponseWriterTest : public Testing::DataStoreTest {
protected:
    std::unique_ptr<TypedDataWrapper::SqlData> Value(std::int16_t type) {
        metadata_.push_back(
            TypedDataWrapper::SqlTypeMetadataFactory::GetInstance().CreateNewSqlType(type, false, false));
        return TypedDataWrapper::SqlDataFactory::GetInstance().CreateNewSqlData(*metadata_.back());
    }
    // The length is set before the buffer is asked for, so the pointer is taken only after the
    // value knows its size.
    std::unique_ptr<TypedDataWrapper::SqlData> Text(const std::string& text) {
        auto value = Value(Platform::kSqlVarChar);
        value->SetLength(static_cast<std::uint32_t>(text.size()));
        std::memcpy(value->GetBuffer(), text.data(), text.size());
        return value;
    }
    // Replaces the fixture's writer, so a reference returned by an earlier call dangles
    // afterwards.
    DataResponseWriter& Writer(std::uint32_t chunk, bool fraction = false) {
        writer_ = std::make_unique<DataResponseWriter>(sink_, pool_, chunk, fraction);
        return *writer_;
    }
    void Write(TypedDataWrapper::SqlData& value, bool pieces = false) {
        writer_->WriteColumnData(CellKindOf(value.GetMetadata()), value, diagnostics_, pieces, -2, 0);
    }

    // Held through pointers, so the metadata of earlier values stays at its address while the
    // vector grows.
    std::vector<std::unique_ptr<TypedDataWrapper::SqlTypeMetadata>> metadata_;
    Protocol::Client::HeapBufferManager pool_{64};
    RecordingSink sink_;
    DiagnosticsManager diagnostics_{nullptr, nullptr, false};
    // Declared last and therefore destroyed first, while the sink and pool it was given still
    // exist.
    std::unique_ptr<DataResponseWriter> writer_;
};

TEST_F(DataResponseWriterTest, LaysOutEachKindOfCell) {
    auto& writer = Writer(8192);
    auto null = Text("x");
    // A null cell leaves a status of 3 and no data at all, so the "x" must not appear in the
    // expected bytes.
    null->SetNull(true);
    auto integer = Value(Platform::kSqlInteger);
    *reinterpret_cast<std::int32_t*>(integer->GetBuffer()) = 0x01020304;
    auto numeric = Value(Platform::kSqlNumeric);
    static_cast<TypedDataWrapper::SqlFixedLengthType<TypedDataWrapper::TDWExactNumericType>&>(*numeric)
        .GetValue()
        .Parse("-123.450", 8, true);
    auto text = Text("hello");
    for (auto* value : {null.get(), integer.get(), numeric.get(), text.get()}) {
        Write(*value);
    }
    writer.WriteCellmarkHandle(7, diagnostics_);
    writer.PushStatus(kReadComplete);
    writer.FinishRKPData(diagnostics_);
    ASSERT_EQ(sink_.replies.size(), 1u);
    // Four cells, the cellmark and the closing status give six codes; their 29 data bytes fit one
    // chunk, so there is no 12 among them.
    EXPECT_EQ(sink_.AllStatuses(), (Bytes{3, 1, 1, 1, 4, 11}));
    // The integer travels in the machine's own byte order, so the expected bytes are taken from a
    // native integer, whereas lengths and handles are big-endian words. The numeric goes as text
    // with a length in front, keeping its trailing zero.
    const std::int32_t raw = 0x01020304;
    EXPECT_EQ(sink_.AllData(), std::string(reinterpret_cast<const char*>(&raw), 4) + Word(8) + "-123.450" +
                                   Word(5) + "hello" + Word(7));
}

// A data source's error for one cell keeps its SQLSTATE: the cell's warning is keyed by it where the
// version keys by SQLSTATE, by the state it maps to elsewhere; a bridge's own error by its state always.
TEST_F(DataResponseWriterTest, ACellsWarningIsKeyedByTheDataSourcesSqlStateFromVersion5) {
    // Both exceptions carry -1 for row and column; the positions expected below come from the
    // arguments of PostCellWarning.
    const Support::ErrorException driver(true, Support::DiagState{32}, Support::SqlState("22003"), 5,
                                         Support::tavrin_wstring(u"out of range"), -1, -1);
    const Support::ErrorException own(true, Support::DiagState{63}, 6, Support::tavrin_wstring(u"own"), -1, -1);
    for (const bool keyed : {false, true}) {
        SCOPED_TRACE(keyed);
        DiagnosticsManager diagnostics(nullptr, nullptr, keyed);
        PostCellWarning(diagnostics, driver, 5, 0, 2);
        PostCellWarning(diagnostics, own, 6, 1, 3);
        DiagnosticTexts warnings;
        diagnostics.SerializeWarnings(warnings);
        ASSERT_EQ(warnings.size(), 2u);
        // The first error has both a state, 32, and an SQLSTATE, 22003, and the flag picks which
        // one is the key. The second has a state only, so its text is the same on both passes.
        EXPECT_EQ(warnings[0].GetAsUTF8(), std::string("StateKey: ") + (keyed ? "22003" : "32") +
                                               " Row: 0 Column: 2 Warning: 5 out of range");
        EXPECT_EQ(warnings[1].GetAsUTF8(), "StateKey: 63 Row: 1 Column: 3 Warning: 6 own");
    }
}

// A time's fraction travels from version 6 on; before, a time cell cut of a fraction that is not zero
// warns of it (01S07, "BvnFracTruncation") for its cell, as a direct read into the time structure does.
TEST_F(DataResponseWriterTest, ATimeCarriesItsFractionFromVersionSixOnAndWarnsWhereItIsCut) {
    for (bool fraction : {false, true}) {
        for (std::uint32_t part : {0u, 500u}) {
            SCOPED_TRACE(std::to_string(fraction) + " " + std::to_string(part));
            // The sink accumulates, so it is emptied for each combination.
            sink_ = RecordingSink();
            auto& writer = Writer(8192, fraction);
            auto time = Value(Platform::kSqlTypeTime);
            auto& held = static_cast<TypedDataWrapper::SqlFixedLengthType<TypedDataWrapper::TDWTime>&>(*time)
                             .GetValue();
            held.hour = 13;
            held.minute = 14;
            held.second = 15;
            held.fraction = part;
            writer_->WriteColumnData(CellKindOf(time->GetMetadata()), *time, diagnostics_, false, 3, 2);
            writer.FinishRKPData(diagnostics_);
            std::string expected;
            // Hour, minute and second are two bytes each in native order, which makes 6 bytes, or
            // 10 with the four-byte fraction.
            for (std::uint16_t word : {std::uint16_t{13}, std::uint16_t{14}, std::uint16_t{15}}) {
                expected.append(reinterpret_cast<const char*>(&word), 2);
            }
            if (fraction) {
                expected.append(reinterpret_cast<const char*>(&part), 4);
            }
            EXPECT_EQ(sink_.AllData(), expected);
            // A cut fraction does not turn the cell into a failed one: its status stays 1 and the
            // loss shows in the warning alone.
            EXPECT_EQ(sink_.AllStatuses(), (Bytes{1}));
            const auto& warnings = sink_.replies[0][0].warnings;
            if (fraction || part == 0) {
                EXPECT_TRUE(warnings.empty());
                continue;
            }
            ASSERT_EQ(warnings.size(), 1u);
            // Row 3 and column 2 are those passed to WriteColumnData. Only the start of the text
            // is compared, which leaves its wording free.
            EXPECT_EQ(warnings[0].rfind("StateKey: 12 Row: 3 Column: 2 Warning: ", 0), 0u) << warnings[0];
        }
    }
}

// Rows of times whose fractions are cut, over several replies: each reply warns once for each column that
// has such a cell in it, for that column's first such cell there, whatever the rows; a column whose
// fractions are all zero never warns.
TEST_F(DataResponseWriterTest, ACutTimeFractionWarnsOncePerColumnAndReply) {
    constexpr std::uint32_t kChunk = 600;  // 50 rows of two 6-byte times
    constexpr std::int32_t kRows = 180;
    auto& writer = Writer(kChunk);
    std::vector<std::unique_ptr<TypedDataWrapper::SqlData>> times;
    // Index 0 serves column 0; index 1, with a zero fraction, and index 2 take turns in column 1.
    for (const std::uint32_t part : {500000000u, 0u, 250000000u}) {
        auto time = Value(Platform::kSqlTypeTime);
        static_cast<TypedDataWrapper::SqlFixedLengthType<TypedDataWrapper::TDWTime>&>(*time).GetValue() =
            TypedDataWrapper::TDWTime{10, 11, 12, 0, part};
        times.push_back(std::move(time));
    }
    // Column 0 is always cut; column 1 from row 75 on, its earlier cells whole.
    for (std::int32_t row = 0; row < kRows; ++row) {
        for (std::int32_t column = 0; column < 2; ++column) {
            TypedDataWrapper::SqlData& value = column == 0 ? *times[0] : row < 75 ? *times[1] : *times[2];
            writer.WriteColumnData(CellKindOf(value.GetMetadata()), value, diagnostics_, false, row, column);
        }
    }
    writer.PushStatus(kReadComplete);
    writer.FinishRKPData(diagnostics_);
    // At 50 rows to a chunk, 180 rows make replies of 50, 50, 50 and 30.
    ASSERT_EQ(sink_.replies.size(), 4u);
    for (std::size_t reply = 0; reply < sink_.replies.size(); ++reply) {
        SCOPED_TRACE(reply);
        const std::int32_t first = static_cast<std::int32_t>(reply) * 50;
        const auto warning = [](std::int32_t row, std::int32_t column) {
            return "StateKey: 12 Row: " + std::to_string(row) + " Column: " + std::to_string(column) +
                   " Warning: ";
        };
        std::vector<std::string> expected{warning(first, 0)};
        // Reply 0 ends at row 49 and has no cut cell in column 1. Reply 1 holds rows 50 to 99, so
        // that column first warns at row 75; in reply 2 it warns at the reply's own first row,
        // 100.
        if (first + 49 >= 75) {
            expected.push_back(warning(std::max(first, 75), 1));
        }
        std::vector<std::string> warnings;
        // Warnings are gathered from all responses of the reply, since the rule is per reply.
        // Column 0 comes first because its first cut cell is written earlier.
        for (const auto& response : sink_.replies[reply]) {
            warnings.insert(warnings.end(), response.warnings.begin(), response.warnings.end());
        }
        ASSERT_EQ(warnings.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(warnings[i].rfind(expected[i], 0), 0u) << warnings[i];
        }
    }
}

// A cell that would overflow the chunk is moved whole to the next one when pieces are not allowed:
// 24 and 14 bytes make 38, more than 32. The reply left behind ends with 12 and the break is
// counted.
TEST_F(DataResponseWriterTest, ACellThatDoesNotFitStartsTheNextChunk) {
    auto& writer = Writer(32);
    auto first = Text(std::string(20, 'a'));   // 24 bytes with its length
    auto second = Text(std::string(10, 'b'));  // 14: does not fit the 8 left
    Write(*first);
    Write(*second);
    writer.PushStatus(kReadMayContinue);
    writer.FinishRKPData(diagnostics_);
    ASSERT_EQ(sink_.replies.size(), 2u);
    EXPECT_EQ(sink_.replies[0][0].statuses, (Bytes{1, 12}));
    EXPECT_EQ(sink_.replies[0][0].data, Word(20) + std::string(20, 'a'));
    EXPECT_EQ(sink_.replies[1][0].statuses, (Bytes{1, 10}));
    EXPECT_EQ(writer.GetChunkBreakCount(), 1u);
}

TEST_F(DataResponseWriterTest, AValueLargerThanAChunkIsSentInPiecesOnlyWhereAllowed) {
    auto& writer = Writer(64);
    const std::string text = std::string(100, 'x') + std::string(50, 'y');
    auto value = Text(text);
    // Without leave to split, the 154 bytes can never fit a chunk of 64, so this write yields only
    // a status of 2 and no data. The second write therefore still starts in an empty chunk.
    Write(*value, false);
    Write(*value, true);
    writer.PushStatus(kReadComplete);
    writer.FinishRKPData(diagnostics_);
    // 64 bytes per chunk: total, length and 56 bytes; then length and 60 bytes; then the last 34.
    ASSERT_EQ(sink_.replies.size(), 3u);
    EXPECT_EQ(sink_.replies[0][0].statuses, (Bytes{2, 5, 12}));
    // The first piece carries two words, the total of 150 and its own length of 56; later pieces
    // carry only their length, which leaves them room for 60.
    EXPECT_EQ(sink_.replies[0][0].data, Word(150) + Word(56) + text.substr(0, 56));
    EXPECT_EQ(sink_.replies[1][0].statuses, (Bytes{6, 12}));
    EXPECT_EQ(sink_.replies[1][0].data, Word(60) + text.substr(56, 60));
    EXPECT_EQ(sink_.replies[2][0].statuses, (Bytes{6, 11}));
    // The first two pieces took 56 + 60 = 116 bytes, so the last begins there and holds the
    // remaining 34.
    EXPECT_EQ(sink_.replies[2][0].data, Word(34) + text.substr(116));
    for (const auto& reply : sink_.replies) {
        EXPECT_LE(reply[0].data.size(), 64u);
    }
}

// A value whose bytes come in slices of any size goes out as if written whole: the same pieces, statuses,
// chunk breaks and replies, whether a slice ends inside a piece, at its end or beyond the next one.
TEST_F(DataResponseWriterTest, AValueWrittenInSlicesGoesOutAsTheWholeValueWould) {
    struct Case {
        std::uint32_t chunk;
        std::uint32_t total;
        bool after_a_cell;  // a short cell first, so the value starts inside a chunk
    };
    // The totals sit around the borders of a chunk: 60 bytes and a length word fill 64 exactly,
    // and 8188 would fill 8192 but for the 14 bytes of the cell before it. With a chunk of 16 that
    // cell leaves 2 bytes, too few even for a length word.
    constexpr Case kCases[] = {{64, 0, false},  {64, 0, true},      {64, 1, true},       {64, 56, false},
                               {64, 60, false}, {64, 61, true},     {64, 150, false},    {64, 150, true},
                               {16, 40, true},  {8192, 8188, true}, {8192, 70000, true}, {1024, 5000, false}};
    constexpr std::uint32_t kSlices[] = {1, 3, 56, 60, 4096, 65536};
    for (const Case& c : kCases) {
        std::string text(c.total, ' ');
        for (std::uint32_t i = 0; i < c.total; ++i) {
            // The pattern repeats every 23 bytes, which divides neither 56 nor 60, so a piece that
            // is skipped or sent twice shows up in the data.
            text[i] = static_cast<char>('a' + i % 23);
        }
        auto first = Text("0123456789");
        auto value = Text(text);
        sink_ = RecordingSink();
        auto& whole = Writer(c.chunk);
        if (c.after_a_cell) {
            Write(*first);
        }
        Write(*value, true);
        whole.PushStatus(kReadComplete);
        whole.FinishRKPData(diagnostics_);
        // A copy, because the same sink is emptied and filled again for every slice size.
        const RecordingSink expected = sink_;
        // Read now, since the next call of Writer destroys this writer.
        const std::uint32_t breaks = whole.GetChunkBreakCount();
        for (const std::uint32_t slice : kSlices) {
            SCOPED_TRACE("chunk " + std::to_string(c.chunk) + ", total " + std::to_string(c.total) +
                         (c.after_a_cell ? " after a cell" : "") + ", slices of " + std::to_string(slice));
            sink_ = RecordingSink();
            auto& sliced = Writer(c.chunk);
            if (c.after_a_cell) {
                Write(*first);
            }
            // The total is announced before any byte, so the layout can be settled without the
            // whole value at hand. For a total of 0 the loop below does not run, and this call
            // alone has to produce the empty value.
            sliced.BeginValueInPieces(c.total, diagnostics_);
            for (std::uint32_t at = 0; at < c.total; at += slice) {
                // The last slice is shortened to what is left: 150 bytes in slices of 56 come as
                // 56, 56 and 38.
                sliced.WriteValueBytes(value->GetBuffer() + at, std::min(slice, c.total - at), diagnostics_);
            }
            sliced.PushStatus(kReadComplete);
            sliced.FinishRKPData(diagnostics_);
            // Sizes are asserted before the loops index into the replies, here and for the
            // responses of each reply.
            ASSERT_EQ(sink_.replies.size(), expected.replies.size());
            for (std::size_t r = 0; r < expected.replies.size(); ++r) {
                ASSERT_EQ(sink_.replies[r].size(), expected.replies[r].size()) << "reply " << r;
                for (std::size_t i = 0; i < expected.replies[r].size(); ++i) {
                    EXPECT_EQ(sink_.replies[r][i].statuses, expected.replies[r][i].statuses) << "reply " << r;
                    EXPECT_EQ(sink_.replies[r][i].data, expected.replies[r][i].data) << "reply " << r;
                }
            }
            EXPECT_EQ(sliced.GetChunkBreakCount(), breaks);
        }
    }
}

// Leave to split is not a demand to split: 60 bytes and their length word fill the chunk of 64
// exactly, so the value goes out with status 1 rather than as a piece.
TEST_F(DataResponseWriterTest, AValueThatFitsTheRestOfTheChunkGoesWhole) {
    auto& writer = Writer(64);
    auto value = Text(std::string(60, 'z'));
    Write(*value, true);
    writer.FinishRKPData(diagnostics_);
    EXPECT_EQ(sink_.AllStatuses(), (Bytes{1}));
    EXPECT_EQ(sink_.AllData(), Word(60) + std::string(60, 'z'));
}

TEST_F(DataResponseWriterTest, ACellmarkHandleBreaksTheChunkWithoutCountingIt) {
    auto& writer = Writer(16);
    auto value = Text(std::string(10, 'c'));  // 14 of 16 bytes
    Write(*value);
    // The handle needs 4 bytes and only 2 are left, so it moves to a new reply.
    writer.WriteCellmarkHandle(3, diagnostics_);
    writer.FinishRKPData(diagnostics_);
    ASSERT_EQ(sink_.replies.size(), 2u);
    EXPECT_EQ(sink_.replies[1][0].statuses, (Bytes{4}));
    EXPECT_EQ(sink_.replies[1][0].data, Word(3));
    EXPECT_EQ(writer.GetChunkBreakCount(), 0u);
    // The sink holds two replies but the count is 1: the reply still open at the end is not
    // included.
    EXPECT_EQ(writer.GetRepliesSent(), 1u);
}

TEST_F(DataResponseWriterTest, AnExactNumericInErrorIsNotSentButWarnedOf) {
    auto& writer = Writer(8192);
    auto numeric = Value(Platform::kSqlDecimal);
    // Text that is no number puts the numeric into its error state; nothing is reported until the
    // cell is written.
    static_cast<TypedDataWrapper::SqlFixedLengthType<TypedDataWrapper::TDWExactNumericType>&>(*numeric)
        .GetValue()
        .Parse("not a number", 12, false);
    writer.WriteColumnData(CellKindOf(numeric->GetMetadata()), *numeric, diagnostics_, false, -2, 4);
    EXPECT_TRUE(diagnostics_.HasWarnings());
    // The warning waits in the diagnostics until this call moves it into the response, which is
    // why HasWarnings is true before and false after.
    writer.FinishRKPData(diagnostics_);
    EXPECT_EQ(sink_.AllStatuses(), (Bytes{2}));
    ASSERT_EQ(sink_.replies[0][0].warnings.size(), 1u);
    EXPECT_NE(sink_.replies[0][0].warnings[0].find("Column: 4"), std::string::npos);
    EXPECT_FALSE(diagnostics_.HasWarnings());
}

}  // namespace
}  // namespace Tavrin::Server
