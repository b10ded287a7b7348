/*
 * Tests the cache that holds parameter values written by a client until the sources of a statement
 * fetch them. A write is a list of words in threes (set, parameter, status) beside a data block
 * with the bytes of those triples that carry a value. AddData appends both; RetrieveData takes
 * from the front for the source it is given, so values must be fetched in the order written.
 * Faults in the values surface in RetrieveData, unless AddData is also given a ParameterManager
 * and a set count, in which case it refuses the write itself.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ClientCodec/ClientCodec.h"
#include "DispatchTestObjects.h"
#include "Lumo/IParameterMetadata.h"
#include "Lumo/IParameterSet.h"
#include "Lumo/IParameterSource.h"
#include "Platform/OdbcTypes.h"
#include "Protocol/RKPWriteData.h"
#include "Server/Dispatch/DataParameterSource.h"
#include "Server/Dispatch/InputParameterDataCache.h"
#include "Server/Dispatch/InputParameterSetIter.h"
#include "Server/Dispatch/MetadataParameterSource.h"
#include "Server/Dispatch/ParameterManager.h"
#include "Support/ErrorException.h"
#include "TypedDataWrapper/SqlData.h"
#include "TypedDataWrapper/TDWDate.h"

namespace Tavrin::Server {
namespace {

using Protocol::Client::Bytes;

/// The data block of a write request, built value by value.
class Block {
public:
    Block& U32(std::uint32_t value) {
        // Highest byte first, whatever the host's own order: 10 becomes 00 00 00 0A.
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes_.push_back(static_cast<std::uint8_t>(value >> shift));
        }
        return *this;
    }
    Block& Text(const std::string& text) {
        // Inlined into a chain of calls, GCC 12 takes the insertion for a write past the vector's end.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
        bytes_.insert(bytes_.end(), text.begin(), text.end());
#pragma GCC diagnostic pop
        return *this;
    }
    // Length prefix and text without a terminator: "abc" takes 4 + 3 = 7 bytes.
    Block& Sized(const std::string& text) { return U32(static_cast<std::uint32_t>(text.size())).Text(text); }
    // Copies memory as it lies, with no length before it and in the host's byte order, unlike U32.
    // Integer values go into the block this way.
    Block& Raw(const void* bytes, std::size_t count) {
        const auto* first = static_cast<const std::uint8_t*>(bytes);
        bytes_.insert(bytes_.end(), first, first + count);
        return *this;
    }
    /// The block in heap blocks of exactly its size (and of 5 bytes, so values cross block borders).
    Protocol::WireBlock Wire() const {
        // With blocks of 5 bytes, Sized("hello") puts its length and the "h" in the first block
        // and "ello" in the second, so a reader that assumes contiguous bytes fails even on short
        // values.
        return {Protocol::BufferPosition(Protocol::Client::ChainOfBytes(bytes_, 5), 0),
                static_cast<std::uint32_t>(bytes_.size())};
    }

private:
    Bytes bytes_;
};

using Testing::KeyOf;

// Members are destroyed in reverse order, so the cache goes before the logger whose address it was
// given. Keep logger_ declared above cache_.
class InputParameterDataCacheTest : public ::testing::Test {
protected:
    /// A source of parameter number with a value of the SQL type.
    DataParameterSource& Source(std::uint16_t number, std::int16_t sql_type) {
        Lumo::IParameterMetadata& metadata = manager_.GetParameter(number);
        metadata.SetSqlType(sql_type);
        metadata.SetLength(100);
        // The vector owns the sources through pointers, so references handed out earlier stay
        // valid when a later call makes it grow. A second call for the same number adds another
        // source and keeps the old one.
        sources_.push_back(manager_.CreateDataSource(number));
        sources_.back()->CreateSqlData();
        return *sources_.back();
    }
    // Takes the length from the value, as the buffer need not end in a zero. It reads the buffer
    // without asking IsNull, so callers use it on values that are present.
    static std::string TextOf(const DataParameterSource& source) {
        const TypedDataWrapper::SqlData& value = *source.GetValue();
        return std::string(reinterpret_cast<const char*>(value.GetBuffer()), value.GetLength());
    }

    Testing::QuietLogger logger_;
    ParameterManager manager_;
    std::vector<std::unique_ptr<DataParameterSource>> sources_;
    InputParameterDataCache cache_{&logger_};
};

TEST_F(InputParameterDataCacheTest, ReadsEachKindOfValue) {
    const std::int32_t number = -7;
    // Status 1 is a value with bytes in the block, status 3 a NULL without any. The type decides
    // the layout: the texts and the date carry a length, while the integer is 4 bare bytes. The
    // cache learns the type only from the source passed to RetrieveData.
    cache_.AddData({1, 1, 1, 1, 2, 1, 1, 3, 1, 1, 4, 3},
                   Block().Sized("hello").Raw(&number, sizeof number).Sized("1999-12-31").Wire());
    auto& text = Source(1, Platform::kSqlVarChar);
    auto& integer = Source(2, Platform::kSqlInteger);
    auto& date = Source(3, Platform::kSqlTypeDate);
    auto& null = Source(4, Platform::kSqlVarChar);
    // The sources stand in the order of the triples, which RetrieveData requires.
    for (auto* source : {&text, &integer, &date, &null}) {
        cache_.RetrieveData(*source);
    }
    EXPECT_EQ(TextOf(text), "hello");
    EXPECT_EQ(*reinterpret_cast<const std::int32_t*>(integer.GetValue()->GetBuffer()), -7);
    // The date travels as text but arrives as a parsed structure, so its buffer is read as
    // TDWDate.
    const auto& day = *reinterpret_cast<const TypedDataWrapper::TDWDate*>(date.GetValue()->GetBuffer());
    EXPECT_EQ(day.year, 1999);
    EXPECT_EQ(day.month, 12);
    EXPECT_EQ(day.day, 31);
    EXPECT_TRUE(null.GetValue()->IsNull());
    EXPECT_EQ(cache_.GetPendingTripleCount(), 0u);
}

TEST_F(InputParameterDataCacheTest, MarksPushedAndDefaultParameters) {
    // Status 7 marks a value that is pushed separately and status 8 a default. Neither takes
    // bytes, hence the empty block.
    cache_.AddData({1, 1, 7, 1, 2, 8}, Block().Wire());
    auto& pushed = Source(1, Platform::kSqlVarChar);
    auto& defaulted = Source(2, Platform::kSqlInteger);
    cache_.RetrieveData(pushed);
    cache_.RetrieveData(defaulted);
    EXPECT_TRUE(pushed.HasPushedData());
    EXPECT_FALSE(pushed.IsDefault());
    EXPECT_TRUE(defaulted.IsDefault());
}

TEST_F(InputParameterDataCacheTest, JoinsPiecesOfOneValue) {
    // Total 10 in a piece of 4 and one of 6, across two kept writes.
    cache_.AddData({1, 1, 5}, Block().U32(10).Sized("abcd").Wire());
    // The total stands only before the first piece (status 5); a further piece (status 6) has just
    // its own length. Fetching parameter 1 uses two triples, 4 + 6 = 10 bytes, and must stop
    // exactly before "next".
    cache_.AddData({1, 1, 6, 1, 2, 1}, Block().Sized("efghij").Sized("next").Wire());
    auto& first = Source(1, Platform::kSqlVarBinary);
    auto& second = Source(2, Platform::kSqlVarChar);
    cache_.RetrieveData(first);
    cache_.RetrieveData(second);
    EXPECT_EQ(TextOf(first), "abcdefghij");
    EXPECT_EQ(TextOf(second), "next");
}

TEST_F(InputParameterDataCacheTest, RefusesPiecesThatDoNotAddUpToTheirTotal) {
    struct Case {
        const char* what;
        Protocol::UInt32List triples;
        Block block;
        const char* key;
    };
    // The plain AddData accepts these writes and the keys come from RetrieveData. In the first
    // case the pieces make 3 + 2 = 5 bytes against a total of 4, in the second 5 against 6.
    const Case kCases[] = {
        {"a piece beyond the total",
         {1, 1, 5, 1, 1, 6},
         Block().U32(4).Sized("abc").Sized("de"),
         "ParameterDataInvalid"},
        {"pieces short of the total",
         {1, 1, 5, 1, 1, 6},
         Block().U32(6).Sized("abc").Sized("de"),
         "ParameterDataInvalid"},
        {"a first piece alone", {1, 1, 5}, Block().U32(3).Sized("abc"), "ParameterDataInvalid"},
        // 4 GiB announced with a few bytes sent: refused before anything is allocated for it.
        {"a total beyond the bytes received",
         {1, 1, 5, 1, 1, 6},
         Block().U32(0xFFFFFFF0).Sized("ab").Sized("c"),
         "ParameterDataInvalid"},
        {"a further piece without a first", {1, 1, 6}, Block().Sized("abc"), "InvalidDataStatus"},
        {"another status in a run of pieces",
         {1, 1, 5, 1, 1, 1},
         Block().U32(6).Sized("abc").Sized("def"),
         "InvalidDataStatus"},
        {"an unknown status", {1, 1, 9}, Block(), "InvalidDataStatus"},
        {"a length beyond the block", {1, 1, 1}, Block().U32(1000).Text("short"), "UnexpectedBufferEnd"},
        {"no block left", {1, 1, 1, 1, 1, 1}, Block().Sized("a"), "UnexpectedBufferEnd"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // A fresh cache for each case, since a failed fetch may leave triples behind that would
        // spoil the next one.
        InputParameterDataCache cache(&logger_);
        cache.AddData(c.triples, c.block.Wire());
        auto& source = Source(1, Platform::kSqlVarChar);
        // Here the first triple is good and uses up the whole block. It has to be fetched first so
        // that the second one finds no bytes.
        if (std::string(c.what) == "no block left") {
            cache.RetrieveData(source);
        }
        EXPECT_EQ(KeyOf([&] { cache.RetrieveData(source); }), c.key);
    }
}

TEST_F(InputParameterDataCacheTest, RefusesPiecesOfFixedAndParsedTypes) {
    for (std::int16_t type : {Platform::kSqlInteger, Platform::kSqlTypeDate, Platform::kSqlNumeric}) {
        SCOPED_TRACE(type);
        InputParameterDataCache cache(&logger_);
        // The pieces do add up, 2 + 2 = 4, so the type is the one reason left for refusing them.
        cache.AddData({1, 1, 5, 1, 1, 6}, Block().U32(4).Sized("12").Sized("34").Wire());
        auto& source = Source(1, type);
        EXPECT_EQ(KeyOf([&] { cache.RetrieveData(source); }), "DataTypeCannotBeSplit");
    }
}

TEST_F(InputParameterDataCacheTest, RefusesTextTheParserRefuses) {
    // The length prefix is right, so the block reads well and the failure comes from parsing the
    // text: there is no month 13 or day 45, and an "x" trails.
    cache_.AddData({1, 1, 1}, Block().Sized("1999-13-45x").Wire());
    auto& date = Source(1, Platform::kSqlTypeDate);
    EXPECT_EQ(KeyOf([&] { cache_.RetrieveData(date); }), "InvalidDateFormat");
}

TEST_F(InputParameterDataCacheTest, LeavesATripleOfAnotherParameterWhereItIs) {
    cache_.AddData({1, 2, 1, 1, 1, 1}, Block().Sized("two").Sized("one").Wire());
    auto& first = Source(1, Platform::kSqlVarChar);
    auto& second = Source(2, Platform::kSqlVarChar);
    // The front triple names parameter 2. A mismatch must consume nothing, or the fetch for
    // parameter 2 below would read the wrong bytes.
    EXPECT_EQ(KeyOf([&] { cache_.RetrieveData(first); }), "ParameterDataInvalid");
    EXPECT_EQ(cache_.GetPendingTripleCount(), 2u);
    cache_.RetrieveData(second);
    EXPECT_EQ(TextOf(second), "two");
    // The triple now in front is for parameter 1, so the same check fails the other way round.
    EXPECT_EQ(KeyOf([&] { cache_.RetrieveData(second); }), "ParameterDataInvalid");
}

TEST_F(InputParameterDataCacheTest, KeepsOnlyWholeTriplesOfWriteRequestsForExecution) {
    Protocol::RKPWriteData request;
    request.SetWriteType(Protocol::kWriteParameterData);
    request.SetFlag(true);
    // Five words give one triple, and the two left over are dropped without an error. The checked
    // AddData refuses such a list instead.
    request.SetDataDescriptors({1, 1, 1, 9, 9});  // two words that make no triple
    request.SetDataBuffer(Block().Sized("x").Wire());
    cache_.AddData(request);
    EXPECT_EQ(cache_.GetPendingTripleCount(), 1u);
    request.SetFlag(false);
    EXPECT_EQ(KeyOf([&] { cache_.AddData(request); }), "UnsupportedWriteType");
    // The flag is set again so that the write type alone causes the next refusal.
    request.SetFlag(true);
    request.SetWriteType(Protocol::kWriteValue);
    EXPECT_EQ(KeyOf([&] { cache_.AddData(request); }), "UnsupportedWriteType");
}

/// A write of values kept for the next execution.
const Protocol::RKPWriteData& KeptWrite(Protocol::UInt32List triples, const Block& block) {
    // Records are neither copied nor moved; each lives to the end of the test.
    static std::vector<std::unique_ptr<Protocol::RKPWriteData>> requests;
    // The vector holds pointers, so the returned reference outlives later growth of the vector.
    auto& request = *requests.emplace_back(std::make_unique<Protocol::RKPWriteData>());
    request.SetWriteType(Protocol::kWriteParameterData);
    request.SetFlag(true);
    request.SetDataDescriptors(std::move(triples));
    request.SetDataBuffer(block.Wire());
    return request;
}

// A kept write is checked against the prepared parameters and the set count before anything of it is
// kept: each bad request fails with its key and leaves what was kept before as it was.
TEST_F(InputParameterDataCacheTest, KeepsACheckedWriteWholeOrNotAtAll) {
    // These calls make parameters 1 to 3 known to the manager, which the checked AddData consults.
    // Number 4 stays unknown for the first case below.
    Source(1, Platform::kSqlVarChar);
    Source(2, Platform::kSqlInteger);
    Source(3, Platform::kSqlInteger);
    manager_.GetParameter(3).SetInputOutputType(Lumo::kParamOutput);
    const std::int32_t seven = 7;
    struct Case {
        const char* what;
        Protocol::UInt32List triples;
        Block block;
        const char* key;
    };
    // 65537 would turn into the existing parameter 1 if it were cut to 16 bits, so the range check
    // must come before any narrowing. Set 3 is refused because the calls below pass a set count of
    // 2. In the case with trailing bytes, the value takes 4 + 1 bytes and leaves "zz" over.
    const Case kCases[] = {
        {"a parameter the statement lacks", {1, 4, 1}, Block().Sized("x"), "ParamSourceNotFound"},
        {"parameter 0", {1, 0, 3}, Block(), "ParamSourceNotFound"},
        {"a parameter beyond 16 bits", {1, 65537, 3}, Block(), "ParamSourceNotFound"},
        {"a set beyond the set count", {3, 1, 3}, Block(), "ParameterDataInvalid"},
        {"set 0", {0, 1, 3}, Block(), "ParameterDataInvalid"},
        {"an output parameter", {1, 3, 3}, Block(), "ParameterDataInvalid"},
        {"a further piece without its first", {1, 1, 6}, Block().Sized("abc"), "InvalidDataStatus"},
        {"a piece beyond the total",
         {1, 1, 5, 1, 1, 6},
         Block().U32(4).Sized("abc").Sized("de"),
         "ParameterDataInvalid"},
        {"a first piece beyond its total", {1, 1, 5}, Block().U32(2).Sized("abc"), "ParameterDataInvalid"},
        {"another parameter between pieces",
         {1, 1, 5, 1, 2, 1},
         Block().U32(6).Sized("abc").Raw(&seven, 4),
         "InvalidDataStatus"},
        {"another set between pieces",
         {1, 1, 5, 2, 1, 6},
         Block().U32(6).Sized("abc").Sized("def"),
         "InvalidDataStatus"},
        {"pieces of a fixed type", {1, 2, 5}, Block().U32(4).Sized("1234"), "DataTypeCannotBeSplit"},
        {"an unknown status", {1, 1, 4}, Block(), "InvalidDataStatus"},
        {"a length beyond the block", {1, 1, 1}, Block().U32(1000).Text("short"), "UnexpectedBufferEnd"},
        {"a fixed value cut short", {1, 2, 1}, Block().Raw(&seven, 3), "UnexpectedBufferEnd"},
        {"a value without a block", {1, 1, 1}, Block(), "UnexpectedBufferEnd"},
        {"bytes that no triple describes", {1, 1, 1}, Block().Sized("a").Text("zz"), "ParameterDataInvalid"},
        {"a word that makes no triple", {1, 1, 3, 1}, Block(), "ParameterDataInvalid"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        InputParameterDataCache cache(&logger_);
        // A good value is kept first, so that each refusal can be shown to leave earlier content
        // alone.
        cache.AddData(KeptWrite({1, 1, 1}, Block().Sized("kept")), manager_, 2);
        EXPECT_EQ(KeyOf([&] { cache.AddData(KeptWrite(c.triples, c.block), manager_, 2); }), c.key);
        EXPECT_EQ(cache.GetPendingTripleCount(), 1u);
        auto& source = Source(1, Platform::kSqlVarChar);
        // The count alone would miss stray bytes in the block; fetching the old value shows that
        // its data is still in place too.
        cache.RetrieveData(source);
        EXPECT_EQ(TextOf(source), "kept");
    }
}

// A push names its set in 16 bits, so a value announced for a push in a higher set is refused when kept.
TEST_F(InputParameterDataCacheTest, KeepsAPushAnnouncedOnlyForASetThatAPushCanName) {
    Source(1, Platform::kSqlVarChar);
    // More sets than 16 bits can name, so the set count cannot be the reason for the refusal
    // below.
    constexpr std::uint32_t kSets = 70000;
    EXPECT_EQ(KeyOf([&] { cache_.AddData(KeptWrite({65536, 1, 7}, Block()), manager_, kSets); }),
              "ParameterDataInvalid");
    EXPECT_EQ(cache_.GetPendingTripleCount(), 0u);
    // 65535 is the last set a push can name. Set 65536 is fine for a NULL, as the limit concerns
    // status 7.
    cache_.AddData(KeptWrite({65535, 1, 7, 65536, 1, 3}, Block()), manager_, kSets);
    EXPECT_EQ(cache_.GetPendingTripleCount(), 2u);
}

TEST_F(InputParameterDataCacheTest, CarriesAValueInPiecesAcrossCheckedWrites) {
    auto& first = Source(1, Platform::kSqlVarChar);
    auto& second = Source(2, Platform::kSqlVarBinary);
    // Leaves the value open: 4 of 10 bytes are here, and the cache has to remember the missing 6
    // across writes.
    cache_.AddData(KeptWrite({1, 1, 5}, Block().U32(10).Sized("abcd")), manager_, 1);
    // The open value's pieces come first.
    EXPECT_EQ(KeyOf([&] {
                  cache_.AddData(KeptWrite({1, 2, 1}, Block().Sized("x")), manager_, 1);
              }),
              "InvalidDataStatus");
    cache_.AddData(KeptWrite({1, 1, 6}, Block().Sized("ef")), manager_, 1);
    // The first 4 bytes bring the value to 4 + 2 + 4 = 10 and close it, so a triple of parameter 2
    // may follow within the same write.
    cache_.AddData(KeptWrite({1, 1, 6, 1, 2, 1}, Block().Sized("ghij").Sized("next")), manager_, 1);
    cache_.RetrieveData(first);
    cache_.RetrieveData(second);
    EXPECT_EQ(TextOf(first), "abcdefghij");
    EXPECT_EQ(TextOf(second), "next");
    // Once the execution is over, nothing stays open.
    cache_.AddData(KeptWrite({1, 1, 5}, Block().U32(10).Sized("abcd")), manager_, 1);
    // Clear must forget the open value as well as the triples. Otherwise the next write would be
    // refused like the one for parameter 2 above.
    cache_.Clear();
    cache_.AddData(KeptWrite({1, 2, 1}, Block().Sized("x")), manager_, 1);
    EXPECT_EQ(cache_.GetPendingTripleCount(), 1u);
}

TEST_F(InputParameterDataCacheTest, StartsAfreshOnceEverythingWasTaken) {
    cache_.AddData({1, 1, 1}, Block().Sized("old").Wire());
    auto& source = Source(1, Platform::kSqlVarChar);
    cache_.RetrieveData(source);
    // The queue is empty at this point, and the read position must fit the new block rather than
    // point behind the old one.
    cache_.AddData({1, 1, 1}, Block().Sized("new").Wire());
    cache_.RetrieveData(source);
    EXPECT_EQ(TextOf(source), "new");
    cache_.Clear();
    EXPECT_EQ(cache_.GetPendingTripleCount(), 0u);
    EXPECT_EQ(KeyOf([&] { cache_.RetrieveData(source); }), "ParameterDataInvalid");
}

TEST_F(InputParameterDataCacheTest, FeedsTheInputIteratorSetBySet) {
    Source(1, Platform::kSqlVarChar);
    Source(2, Platform::kSqlInteger);
    // An input-output parameter takes a value from the cache just as an input one does.
    manager_.GetParameter(2).SetInputOutputType(Lumo::kParamInputOutput);
    const std::int32_t values[] = {5, 6};
    // Set 1 holds "a" and 5, set 2 a NULL and 6. The NULL has no bytes, so 6 follows 5 directly in
    // the block.
    cache_.AddData({1, 1, 1, 1, 2, 1, 2, 1, 3, 2, 2, 1},
                   Block().Sized("a").Raw(&values[0], 4).Raw(&values[1], 4).Wire());
    InputParameterSetIter iter(&logger_, manager_, &cache_, 2, 2);
    std::vector<Lumo::IParameterSource*> sources;
    ASSERT_TRUE(iter.Next());
    // The list is fetched once and used again after the second Next, which refills the same source
    // objects.
    iter.GetParameterSet().GetParameters(sources);
    ASSERT_EQ(sources.size(), 2u);
    std::uint32_t length = 0;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sources[0]->GetData(length)), 1), "a");
    EXPECT_EQ(*reinterpret_cast<const std::int32_t*>(sources[1]->GetData(length)), 5);
    // A NULL of one set does not stick to the next.
    ASSERT_TRUE(iter.Next());
    EXPECT_TRUE(sources[0]->IsNull());
    EXPECT_EQ(*reinterpret_cast<const std::int32_t*>(sources[1]->GetData(length)), 6);
    EXPECT_FALSE(iter.Next());
}

}  // namespace
}  // namespace Tavrin::Server
