/*
 * Tests what a statement keeps between requests: long values spilled to files, cellmarks that read
 * them back, the column cache, and the executor with its results and parameter caches. The fixture
 * makes a connection and a statement for each test; Keep reads the first piece of a value and lets
 * the statement spill it, and Read fetches any range of it again through the cellmark. Small file
 * sizes force values across file borders, while sparse files carry them past 4 GiB. The remaining
 * tests check which state goes when an executor, engine or cursor is replaced or closed, up to a
 * cancel that races with the replacement of its executor.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DispatchTestObjects.h"
#include "Lumo/ICellmark.h"
#include "Lumo/IDataEngine.h"
#include "Platform/OdbcTypes.h"
#include "Server/Dispatch/DefaultCellmark.h"
#include "Server/Dispatch/InputParameterDataCache.h"
#include "Server/Dispatch/LumoContextStatement.h"
#include "Server/Dispatch/OutputParameterDataCache.h"
#include "Server/Dispatch/ParameterManager.h"
#include "Server/Dispatch/ParameterSetStatusCache.h"
#include "StatementTestObjects.h"
#include "Support/DiskFile.h"
#include "Support/ErrorException.h"
#include "TestSupport/KernelWait.h"
#include "TestSupport/TempDirectory.h"
#include "TypedDataWrapper/SqlData.h"
#include "TypedDataWrapper/SqlDataFactory.h"
#include "TypedDataWrapper/SqlTypeMetadataFactory.h"

namespace Tavrin::Server {
namespace {

using Testing::Cell;
using Testing::LongValueResult;
using Testing::FakeExecutor;
using Testing::FakeResult;
using Testing::VectorFile;
using Testing::KeyOf;

// Gives text that shows where it was cut: each letter is 7 further than the last, modulo 26, so
// seed 0 begins a, h, o, v, c. Since 7 and 26 share no factor the pattern repeats only after 26
// letters, and a read that is off by fewer bytes differs from the expected text. The seed shifts
// the pattern to keep neighbouring values apart.
std::string Letters(std::size_t count, std::size_t seed = 0) {
    std::string text(count, ' ');
    for (std::size_t i = 0; i < count; ++i) {
        text[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
    }
    return text;
}

// Carries nothing but a row number, which is what the statement groups and releases cellmarks by;
// it holds no data to retrieve.
class RowCellmark final : public Lumo::ICellmark {
public:
    explicit RowCellmark(std::uint32_t row) : row_(row) {}
    std::uint16_t GetColumn() override { return 0; }
    std::uint32_t GetRow() override { return row_; }
    std::uint32_t GetLength() override { return 0; }
    bool RetrieveData(TypedDataWrapper::SqlData&, std::uint32_t, std::uint32_t) override { return false; }

private:
    std::uint32_t row_;
};

// Serves only to be set and replaced as the statement's engine, so it makes neither results nor
// executors.
class NullEngine final : public Lumo::IDataEngine {
public:
    std::unique_ptr<Lumo::IResult> MakeNewMetadataResult(std::uint32_t, const std::vector<Support::Variant>&,
                                                         const Support::tavrin_wstring&,
                                                         const Support::tavrin_wstring&, bool) override {
        return nullptr;
    }
    std::unique_ptr<Lumo::IQueryExecutor> Prepare(const Support::tavrin_wstring&) override { return nullptr; }
    void Reset() override {}
};

class LumoContextStatementTest : public Testing::DataStoreTest {
protected:
    void SetUp() override {
        DataStoreTest::SetUp();
        connection_ = MakeConnection(NewClientId(), "c");
        statement_ = MakeStatement(connection_);
    }
    void TearDown() override {
        // The statement goes before the connection it was made from, and both before the base
        // fixture is torn down.
        statement_.reset();
        connection_.reset();
        DataStoreTest::TearDown();
    }

    /// Spill files of segment bytes each, kept in files_ for inspection.
    void SmallSpillFiles(std::uint64_t segment, std::uint64_t capacity = UINT64_MAX, bool keep_bytes = true) {
        // The statement calls the first argument whenever it needs another file and puts at most
        // segment bytes into each. The capacity is the file's own limit, by default out of reach;
        // with keep_bytes false a file for a very large value does not hold its content in memory.
        statement_->SetSpillFiles(
            [this, capacity, keep_bytes] {
                auto file = std::make_unique<VectorFile>(capacity, keep_bytes);
                // A plain pointer, since the file itself is handed on; it may be used only as long
                // as the file's owner keeps it.
                files_.push_back(file.get());
                return file;
            },
            segment);
    }
    std::unique_ptr<TypedDataWrapper::SqlData> Value(std::int16_t type, bool attached = false) {
        // The value is created from a reference to its metadata, so the fixture holds the metadata
        // until the test ends. Growth of the vector moves the pointers and not the objects, so
        // values made earlier are unaffected.
        metadata_.push_back(
            TypedDataWrapper::SqlTypeMetadataFactory::GetInstance().CreateNewSqlType(type, false, attached));
        return TypedDataWrapper::SqlDataFactory::GetInstance().CreateNewSqlData(*metadata_.back());
    }
    /// Keeps the value of column 0 of the result's next row, read first with the given limit, as the read
    /// request does.
    std::unique_ptr<DefaultCellmark> Keep(FakeResult& result, std::uint32_t first_limit, std::uint32_t row) {
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be
        // used in a function that returns one.
        EXPECT_TRUE(result.Move(2, 1));
        auto data = Value(Platform::kSqlVarChar);
        EXPECT_TRUE(result.GetData(0, *data, 0, first_limit));
        // The statement takes the piece already in data as the start of the value and fetches the
        // rest from the result itself.
        return statement_->CreateDefaultCellmark(result, 0, row, *data);
    }
    static std::string Read(Lumo::ICellmark& cellmark, TypedDataWrapper::SqlData& data, std::uint32_t offset,
                            std::uint32_t maximum, bool& more) {
        more = cellmark.RetrieveData(data, offset, maximum);
        // Copied out at once, because the next read into the same data object replaces the
        // buffer's content. The length is what the cellmark delivered, which may be less than
        // maximum.
        return std::string(reinterpret_cast<const char*>(data.GetBuffer()), data.GetLength());
    }

    std::shared_ptr<LumoContextConnection> connection_;
    std::shared_ptr<LumoContextStatement> statement_;
    std::vector<VectorFile*> files_;
    std::vector<std::unique_ptr<TypedDataWrapper::SqlTypeMetadata>> metadata_;
};

// With 100 bytes to a file, the 30 bytes of the first value leave 70 for the second, whose 250
// bytes are then split 70, 100 and 80 over three files.
TEST_F(LumoContextStatementTest, AValueSpansSpillFilesAndIsReadBackAtAnyOffset) {
    SmallSpillFiles(100);
    const std::string first = Letters(30, 1);
    const std::string second = Letters(250, 2);
    FakeResult result({Platform::kSqlVarChar}, {{Cell(first)}, {Cell(second)}});
    auto a = Keep(result, 10, 1);
    auto b = Keep(result, 10, 2);
    // The second value begins after the first in the same file, then fills two more.
    EXPECT_EQ(a->GetStart(), 0u);
    EXPECT_EQ(b->GetStart(), 30u);
    EXPECT_EQ(b->GetLength(), 250u);
    EXPECT_EQ(b->GetSegments().size(), 3u);
    ASSERT_EQ(files_.size(), 3u);
    EXPECT_EQ(files_[0]->Contents(), first + second.substr(0, 70));

    auto data = Value(Platform::kSqlVarChar);
    bool more = false;
    struct Case {
        std::uint32_t offset;
        std::uint32_t maximum;
        bool more;
    };
    // The rows place reads around the file borders. Offset 65 is byte 95 of the first file, so ten
    // bytes come half from the first and half from the second file. At offset 60 only 190 bytes
    // are left, so a limit of 200 ends the value and more is false. Offset 249 gives the last
    // byte, while 250 and 4000 give an empty text without failing.
    const Case kCases[] = {{0, Lumo::kNoByteLimit, false},
                           {65, 10, true},
                           {60, 200, false},
                           {165, 20, true},
                           {249, 5, false},
                           {250, 5, false},
                           {4000, Lumo::kNoByteLimit, false}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.offset);
        // substr throws for a start beyond the end, so the offset 4000 is brought down to 250,
        // where it yields the empty text.
        const std::size_t start = std::min<std::size_t>(c.offset, second.size());
        EXPECT_EQ(Read(*b, *data, c.offset, c.maximum, more), second.substr(start, c.maximum));
        EXPECT_EQ(more, c.more);
        // An empty read past the end must remain distinguishable from a null value.
        EXPECT_FALSE(data->IsNull());
    }
    // The first value is read after the second, so reading does not depend on the order in which
    // values were kept.
    EXPECT_EQ(Read(*a, *data, 0, Lumo::kNoByteLimit, more), first);
}

// The first value fills its 50-byte file exactly. The second must not list that file as an empty
// first segment with start 50, but begin at 0 in a file of its own.
TEST_F(LumoContextStatementTest, AValueThatBeginsAtAFullFileBeginsANewOne) {
    SmallSpillFiles(50);
    FakeResult result({Platform::kSqlVarChar}, {{Cell(Letters(50, 1))}, {Cell(Letters(20, 2))}});
    auto a = Keep(result, 5, 1);
    auto b = Keep(result, 5, 2);
    EXPECT_EQ(a->GetSegments().size(), 1u);
    ASSERT_EQ(b->GetSegments().size(), 1u);
    EXPECT_EQ(b->GetStart(), 0u);
    EXPECT_NE(b->GetSegments()[0], a->GetSegments()[0]);
    auto data = Value(Platform::kSqlVarChar);
    bool more = true;
    EXPECT_EQ(Read(*b, *data, 0, Lumo::kNoByteLimit, more), Letters(20, 2));
}

TEST_F(LumoContextStatementTest, ALargeValueIsWrittenPieceByPieceAsItIsRead) {
    // The files only record the sizes of their writes, as the value would otherwise be held a
    // second time in memory.
    SmallSpillFiles(LumoContextStatement::kSpillFileSize, UINT64_MAX, false);
    const std::size_t size = 2 * LumoContextStatement::kSpillReadPiece + 1000;
    FakeResult result({Platform::kSqlVarChar}, {{Cell(std::string(size, 'x'))}});
    ASSERT_TRUE(result.Move(2, 1));
    auto data = Value(Platform::kSqlVarChar);
    ASSERT_TRUE(result.GetData(0, *data, 0, 8188));
    auto cellmark = statement_->CreateDefaultCellmark(result, 0, 1, *data);
    EXPECT_EQ(cellmark->GetLength(), size);
    ASSERT_EQ(files_.size(), 1u);
    // Never more than one piece in memory: the first piece, then pieces of the spill read size.
    EXPECT_EQ(files_[0]->writes,
              (std::vector<std::uint64_t>{8188, LumoContextStatement::kSpillReadPiece,
                                          LumoContextStatement::kSpillReadPiece + 1000 - 8188}));
}

// The 100 bytes lie as 64 and 36 in two files. Seventy bytes from offset 10 take 54 from the first
// and 16 from the second, so the range has to be joined in one buffer before an attached value can
// show it; 20 bytes then remain and more is true.
TEST_F(LumoContextStatementTest, AValueOverCallerMemoryGetsTheScratchBuffer) {
    SmallSpillFiles(64);
    FakeResult result({Platform::kSqlVarChar}, {{Cell(Letters(100))}});
    auto cellmark = Keep(result, 10, 1);
    auto attached = Value(Platform::kSqlVarChar, true);
    bool more = false;
    EXPECT_EQ(Read(*cellmark, *attached, 10, 70, more), Letters(100).substr(10, 70));
    EXPECT_TRUE(more);
    EXPECT_EQ(Read(*cellmark, *attached, 100, 70, more), "");
    EXPECT_FALSE(more);
    // A fixed-length value cannot take more bytes than it holds.
    auto integer = Value(Platform::kSqlInteger);
    // Fifty bytes are asked for, far more than an integer value holds, so the read has to fail
    // instead of writing past it.
    EXPECT_EQ(KeyOf([&] { cellmark->RetrieveData(*integer, 0, 50); }), "UnknownReadError");
}

// Each file takes 40 bytes. The first value uses 30, and the first piece of the second, 10 bytes,
// would just fit, so the failure comes with the 20 bytes after it, when part of the value may
// already be written.
TEST_F(LumoContextStatementTest, ASpillFileThatRefusesBytesFailsTheValueAndTheNextStartsAfresh) {
    SmallSpillFiles(1000, 40);
    FakeResult result({Platform::kSqlVarChar},
                      {{Cell(Letters(30, 1))}, {Cell(Letters(30, 2))}, {Cell(Letters(5, 3))}});
    auto a = Keep(result, 10, 1);
    EXPECT_EQ(KeyOf([&] { Keep(result, 10, 2); }), "UnknownReadError");
    // The failed value left nothing behind: the next one begins where it would have begun.
    auto c = Keep(result, 2, 3);
    // Start 30 is right behind the first value, so the bytes of the failed one are not counted.
    // The new value ends at 35 and fits the limit of 40.
    EXPECT_EQ(c->GetStart(), 30u);
    auto data = Value(Platform::kSqlVarChar);
    bool more = false;
    EXPECT_EQ(Read(*c, *data, 0, Lumo::kNoByteLimit, more), Letters(5, 3));
    EXPECT_EQ(Read(*a, *data, 0, Lumo::kNoByteLimit, more), Letters(30, 1));
}

TEST_F(LumoContextStatementTest, AResultThatStopsDeliveringIsNotWaitedForEndlessly) {
    SmallSpillFiles(1000);
    FakeResult result({Platform::kSqlVarChar}, {{Cell(Letters(100))}});
    result.stall_after = 1;
    EXPECT_EQ(KeyOf([&] { Keep(result, 10, 1); }), "UnknownReadError");
    // Keep made the first read and the statement the second. One read that brings nothing is
    // enough to give up, although 90 of the 100 bytes are outstanding.
    EXPECT_EQ(result.reads, 2u);
}

TEST_F(LumoContextStatementTest, AValueBeyondWhatACellmarkAddressesFailsCleanly) {
    SmallSpillFiles(LumoContextStatement::kSpillFileSize, UINT64_MAX, false);
    // One byte longer than a cellmark addresses; the result ends there, so a missing check ends the test
    // with a cellmark instead of reading for ever.
    LongValueResult result(4294967296u, "", 1000);
    auto data = Value(Platform::kSqlVarBinary);
    // Stands for a first piece of 1000 bytes already read; the third argument of the result is
    // that same count.
    data->SetLength(1000);
    EXPECT_EQ(KeyOf([&] { statement_->CreateDefaultCellmark(result, 0, 1, *data); }), "CellValueTooLarge");
    // 4 GiB in pieces of 16 MiB: the 256th piece would pass the last addressable byte.
    EXPECT_EQ(result.reads, 256u);
}

// A spill file on disk that leaves a hole where a piece of zeros is written, so a value of gibibytes
// takes no room.
class SparseDiskFile final : public Support::DiskFile {
public:
    explicit SparseDiskFile(const std::string& path)
        : DiskFile(Support::tavrin_wstring(path.c_str()), Support::kOpenReadWrite) {}
    // The file removes itself when its owner lets go of it.
    ~SparseDiskFile() override { CloseAndDelete(); }
    // Reports the full count for zeros without storing them: the position moves on and the gap
    // reads as zeros once something is written behind it. The long value ends in letters, which
    // closes the gap.
    std::int64_t Write(const void* buffer, std::int64_t count) override {
        static const char kZeros[65536] = {};
        const auto* bytes = static_cast<const char*>(buffer);
        for (std::int64_t at = 0; at < count; at += static_cast<std::int64_t>(sizeof kZeros)) {
            // The last block may be shorter: a buffer of 1000 bytes is compared once, over 1000
            // bytes.
            const auto n = static_cast<std::size_t>(std::min<std::int64_t>(count - at, sizeof kZeros));
            if (std::memcmp(bytes + at, kZeros, n) != 0) {
                // A single other byte sends the whole buffer to the real write, from the position
                // it started at, since nothing has been moved yet.
                return DiskFile::Write(buffer, count);
            }
        }
        const std::int64_t end = GetPosition() + count;
        // A seek that does not arrive counts as nothing written, so the statement sees a refused
        // write.
        return Seek(end, Support::kSeekFromStart) == end ? count : 0;
    }
};

TEST_F(LumoContextStatementTest, TheLongestValueIsReadBackFromPastFourGibibytesIntoItsSpillFile) {
    // One spill file takes the three values, so the long one's last bytes and the whole of the one after
    // it lie past 4 GiB in it: a 32-bit position on the way would write or read other bytes or none.
    Tavrin::Testing::TempDirectory directory;
    // Names the files and counts them; the checks for 1 below prove that all values share one
    // file.
    int files = 0;
    statement_->SetSpillFiles(
        [&] { return std::make_unique<SparseDiskFile>(directory.PathOf("spill" + std::to_string(files++))); },
        std::uint64_t{1} << 33);
    FakeResult short_result({Platform::kSqlVarChar}, {{Cell(Letters(100, 1))}});
    auto first = Keep(short_result, 10, 1);

    const std::string tail = Letters(40, 9);
    LongValueResult result(4294967295u, tail, 1000);
    auto data = Value(Platform::kSqlVarBinary);
    data->SetLength(1000);
    // The first piece has to be zeros like the rest of the value up to its tail, so that it too is
    // left as a hole.
    std::memset(data->GetBuffer(), 0, 1000);
    std::unique_ptr<DefaultCellmark> longest;
    // KeyOf turns a failure into text, and ASSERT ends the test there, before the empty longest
    // would be dereferenced.
    ASSERT_EQ(KeyOf([&] { longest = statement_->CreateDefaultCellmark(result, 0, 2, *data); }), "no failure");
    EXPECT_EQ(files, 1);
    EXPECT_EQ(longest->GetStart(), 100u);
    EXPECT_EQ(longest->GetLength(), 4294967295u);

    auto read = Value(Platform::kSqlVarBinary);
    bool more = true;
    // The tail starts at byte 4294967295 - 40 + 100 = 4294967355 of the file, 59 bytes past the 4
    // GiB mark.
    EXPECT_EQ(Read(*longest, *read, 4294967295u - 40, Lumo::kNoByteLimit, more), tail);
    EXPECT_FALSE(more);
    // Across the file's 4 GiB mark: zeros, then the tail's first bytes are not reached yet.
    EXPECT_EQ(Read(*longest, *read, 4294967296u - 100 - 8, 16, more), std::string(16, '\0'));
    EXPECT_TRUE(more);
    // Five zeros before the tail and its first five letters show that the tail begins at the exact
    // byte.
    EXPECT_EQ(Read(*longest, *read, 4294967295u - 45, 10, more), std::string(5, '\0') + tail.substr(0, 5));

    // The next value begins past 4 GiB: each of its pieces goes there, not over the first value.
    const std::string after = Letters(60, 5);
    FakeResult after_result({Platform::kSqlVarChar}, {{Cell(after)}});
    std::unique_ptr<DefaultCellmark> last;
    ASSERT_EQ(KeyOf([&] { last = Keep(after_result, 10, 3); }), "no failure");
    EXPECT_EQ(files, 1);
    // The sum is formed in 64 bits; in 32 bits it would wrap to 99. A start cut down like that
    // would put the new value over the last byte of the first one, which the final read would
    // reveal.
    EXPECT_EQ(last->GetStart(), std::uint64_t{100} + 4294967295u);
    EXPECT_EQ(Read(*last, *read, 0, Lumo::kNoByteLimit, more), after);
    EXPECT_EQ(Read(*first, *read, 0, Lumo::kNoByteLimit, more), Letters(100, 1));
}

// Cellmarks are numbered from 1 in the order of insertion and grouped by row. Reading handle 3, of
// row 5, releases rows 3 and 4 but not handle 4, which is of row 5 too.
TEST_F(LumoContextStatementTest, ReadingACellmarkReleasesThoseOfEarlierRows) {
    std::vector<std::uint32_t> handles;
    for (std::uint32_t row : {3u, 4u, 5u, 5u, 6u}) {
        handles.push_back(statement_->InsertCellmark(std::make_unique<RowCellmark>(row)));
    }
    EXPECT_EQ(handles, (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(statement_->GetLastCellmarkRow(), 6u);
    EXPECT_EQ(statement_->GetCellmark(3).GetRow(), 5u);
    EXPECT_EQ(KeyOf([&] { statement_->GetCellmark(1); }), "InvalidHandle");
    EXPECT_EQ(KeyOf([&] { statement_->GetCellmark(2); }), "InvalidHandle");
    EXPECT_EQ(statement_->GetCellmark(4).GetRow(), 5u);
    EXPECT_EQ(statement_->GetCellmark(5).GetRow(), 6u);
    // Reading handle 5 moved on to row 6, so both cellmarks of row 5 went and only the one just
    // read is left.
    EXPECT_EQ(statement_->GetCellmarkRegistry().GetCellmarkCount(), 1u);
    EXPECT_EQ(KeyOf([&] { statement_->InsertCellmark(nullptr); }), "IllegalArgument");
}

// Row numbers are expected to rise. A lower one does not open a group of its own or set the last
// row back, so the cellmark of row 6 lives and goes with that of row 7.
TEST_F(LumoContextStatementTest, ACellmarkOfAnEarlierRowJoinsTheLastGroup) {
    const auto seven = statement_->InsertCellmark(std::make_unique<RowCellmark>(7));
    const auto six = statement_->InsertCellmark(std::make_unique<RowCellmark>(6));
    EXPECT_EQ(statement_->GetLastCellmarkRow(), 7u);
    EXPECT_EQ(statement_->GetCellmark(six).GetRow(), 6u);
    const auto eight = statement_->InsertCellmark(std::make_unique<RowCellmark>(8));
    statement_->GetCellmark(eight);
    EXPECT_EQ(KeyOf([&] { statement_->GetCellmark(seven); }), "InvalidHandle");
    EXPECT_EQ(KeyOf([&] { statement_->GetCellmark(six); }), "InvalidHandle");
}

TEST_F(LumoContextStatementTest, TheColumnCacheKnowsHowEachColumnTravels) {
    struct Case {
        std::int16_t type;
        bool exact_numeric;
        bool text_like;
    };
    const Case kCases[] = {
        {Platform::kSqlInteger, false, false},     {Platform::kSqlVarChar, false, true},
        {Platform::kSqlNumeric, true, true},       {Platform::kSqlDecimal, true, true},
        {Platform::kSqlWLongVarChar, false, true}, {Platform::kSqlVarBinary, false, true},
        {Platform::kSqlDouble, false, false},      {Platform::kSqlTypeTimestamp, false, false}};
    std::vector<std::int16_t> types;
    for (const auto& c : kCases) {
        types.push_back(c.type);
    }
    // The result has columns but no rows, so the cache has to come from the column descriptions
    // alone.
    auto result = std::make_unique<FakeResult>(types, std::vector<Testing::Row>{});
    FakeResult& fake = *result;
    statement_->SetCurrentResult(std::move(result));
    statement_->BuildColumnCache();
    const auto& cache = statement_->GetColumnCache();
    // ASSERT, because the loop indexes kCases by the size of the cache.
    ASSERT_EQ(cache.size(), std::size(kCases));
    for (std::size_t i = 0; i < cache.size(); ++i) {
        SCOPED_TRACE(kCases[i].type);
        EXPECT_EQ(cache[i].exact_numeric, kCases[i].exact_numeric);
        EXPECT_EQ(cache[i].text_like, kCases[i].text_like);
        ASSERT_NE(cache[i].data, nullptr);
        EXPECT_EQ(cache[i].data->GetMetadata().GetSqlType(), kCases[i].type);
    }
    EXPECT_EQ(fake.Needed().size(), std::size(kCases));
}

TEST_F(LumoContextStatementTest, ANewQueryReplacesEverythingTheLastOneLeft) {
    std::atomic<int> deleted{0};
    auto first = std::make_unique<FakeExecutor>(
        std::make_unique<FakeResult>(std::vector<std::int16_t>{4}, std::vector<Testing::Row>{}), &deleted);
    // Taken before the move; it may be used until the executor is replaced further down, which
    // deletes it.
    FakeExecutor& executor = *first;
    statement_->SetQueryExecutor(std::move(first));
    // Setting an executor also makes its result the current one, without a call to
    // SetCurrentResult.
    EXPECT_EQ(statement_->GetCurrentResult(), executor.GetResults()->GetCurrentResult());
    statement_->SetParameterManager(std::make_unique<ParameterManager>());
    statement_->SetParamSetStatusCache(std::make_unique<ParameterSetStatusCache>(2));
    statement_->SetOutputParamDataCache(std::make_unique<OutputParameterDataCache>(&logger_));
    statement_->SetInputParamDataCache(std::make_unique<InputParameterDataCache>(&logger_));
    statement_->BuildColumnCache();
    statement_->InsertCellmark(std::make_unique<RowCellmark>(1));

    // The cancel is passed on to the executor as well as noted in the statement, and ClearCancel
    // undoes it in both places.
    statement_->Cancel();
    EXPECT_EQ(executor.cancels, 1);
    EXPECT_TRUE(statement_->IsCanceled());
    statement_->ClearCancel();
    EXPECT_EQ(executor.clears, 1);
    EXPECT_FALSE(statement_->IsCanceled());

    statement_->SetQueryExecutor(nullptr);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(statement_->GetQueryExecutor(), nullptr);
    EXPECT_EQ(statement_->GetCurrentResult(), nullptr);
    EXPECT_EQ(statement_->GetParameterManager(), nullptr);
    EXPECT_EQ(statement_->GetParamSetStatusCache(), nullptr);
    EXPECT_EQ(statement_->GetOutputParamDataCache(), nullptr);
    EXPECT_EQ(statement_->GetInputParamDataCache(), nullptr);
    EXPECT_TRUE(statement_->GetColumnCache().empty());
    EXPECT_EQ(statement_->GetCellmarkRegistry().GetCellmarkCount(), 0u);
    // Without an executor a cancel has nothing to reach.
    statement_->Cancel();
    EXPECT_FALSE(statement_->IsCanceled());
}

TEST_F(LumoContextStatementTest, ANewDataEngineDropsTheExecutorOfTheOldOne) {
    std::atomic<int> deleted{0};
    statement_->SetDataEngine(std::make_unique<NullEngine>());
    // This executor has no result, so replacing the engine must cope with an executor that never
    // produced one.
    statement_->SetQueryExecutor(std::make_unique<FakeExecutor>(nullptr, &deleted));
    statement_->SetDataEngine(std::make_unique<NullEngine>());
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(statement_->GetQueryExecutor(), nullptr);
}

TEST_F(LumoContextStatementTest, CloseCursorReleasesWhatBelongsToTheCurrentResult) {
    auto result = std::make_unique<FakeResult>(std::vector<std::int16_t>{4}, std::vector<Testing::Row>{});
    // Remains valid to the end of the test, because closing the cursor closes the executor's
    // result without deleting it.
    FakeResult* fake = result.get();
    auto executor = std::make_unique<FakeExecutor>(std::move(result));
    statement_->SetQueryExecutor(std::move(executor));
    statement_->SetParamSetStatusCache(std::make_unique<ParameterSetStatusCache>(1));
    statement_->BuildColumnCache();
    statement_->InsertCellmark(std::make_unique<RowCellmark>(1));
    statement_->CloseCursor();
    EXPECT_EQ(fake->closed, 1);
    EXPECT_EQ(statement_->GetParamSetStatusCache(), nullptr);
    EXPECT_EQ(statement_->GetCellmarkRegistry().GetCellmarkCount(), 0u);
    // The row goes back to 0 so that the next result can count its rows from the start.
    EXPECT_EQ(statement_->GetLastCellmarkRow(), 0u);
    // The executor's result stays current, and with it its value buffers.
    EXPECT_EQ(statement_->GetCurrentResult(), fake);
    EXPECT_EQ(statement_->GetColumnCache().size(), 1u);

    // An own result goes with the cursor, and its value buffers with it.
    statement_->SetCurrentResult(
        std::make_unique<FakeResult>(std::vector<std::int16_t>{4}, std::vector<Testing::Row>{}));
    statement_->BuildColumnCache();
    statement_->CloseCursor();
    // With the own result gone, the current one falls back to that of the executor, whose buffers
    // were already replaced by those of the own result; hence the empty cache.
    EXPECT_EQ(statement_->GetCurrentResult(), fake);
    EXPECT_TRUE(statement_->GetColumnCache().empty());
}

// A cancel calls the executor outside the statement's lock; the executor replaced meanwhile is held until
// that call has returned. The cancel is held inside the executor while another thread replaces it.
TEST_F(LumoContextStatementTest, ACancelNeverReachesADeletedExecutor) {
    // Two threads log through the statement: a logger that is safe from both.
    Testing::QuietLogger quiet;
    // Set before the statement is made, so that the statement gets this logger. It is declared
    // first and therefore outlives the statement.
    context_logger_ = &quiet;
    auto statement = MakeStatement(connection_);
    std::atomic<int> deleted{0};
    std::atomic<bool> in_cancel{false};
    std::latch cancel_may_end(1);
    auto executor = std::make_unique<FakeExecutor>(nullptr, &deleted);
    // Holds the cancel inside the executor until the latch opens, which gives the other thread
    // time to attempt the replacement.
    executor->on_cancel = [&] {
        in_cancel = true;
        cancel_may_end.wait();
    };
    statement->SetQueryExecutor(std::move(executor));
    std::thread canceller([&] { statement->Cancel(); });
    // The replacement may start only once the cancel is inside the executor; otherwise it could
    // finish first and the test would show nothing.
    while (!in_cancel) {
        std::this_thread::yield();
    }

    std::atomic<pid_t> replacer_id{0};
    std::atomic<bool> replaced{false};
    std::latch replacer_may_end(1);
    std::thread replacer([&] {
        replacer_id = Tavrin::Testing::CurrentThreadId();
        statement->SetQueryExecutor(nullptr);
        replaced = true;
        // Keeps the thread alive after the replacement, so that its id still names a waiting
        // thread while the main thread observes it.
        replacer_may_end.wait();
    });
    while (replacer_id == 0) {
        std::this_thread::yield();
    }
    // The replacing thread has either finished or waits on the statement for the cancel.
    const bool settled =
        Tavrin::Testing::WaitUntilBlocked(replacer_id, [&](const Tavrin::Testing::KernelWait& wait) {
            // A wait counts only if its address lies inside the statement object, which tells a
            // wait on the statement from one on the latch. If the replacement did not wait,
            // replaced ends the observation and the checks below fail instead of hanging.
            return replaced || wait.IsFutexWithin(statement.get(), sizeof *statement);
        });
    // EXPECT throughout, since an early return would destroy threads that are not joined and
    // terminate the program.
    EXPECT_TRUE(settled) << "the replacing thread neither ended nor waited";
    EXPECT_EQ(deleted.load(), 0) << "the executor was deleted while its cancel ran";
    EXPECT_FALSE(replaced) << "the replacement did not wait for the cancel";

    // The cancel must be let go first: the replacing thread can reach its own latch only after the
    // cancel has returned.
    cancel_may_end.count_down();
    canceller.join();
    replacer_may_end.count_down();
    replacer.join();
    EXPECT_TRUE(replaced);
    EXPECT_EQ(deleted.load(), 1);
}

}  // namespace
}  // namespace Tavrin::Server
