/*
 * Exercises a cache of output parameter values: filling it, walking it and moving within it. The
 * cache keeps one position, made of a current set and a current parameter, which insertions, moves
 * and reads share, so the order of calls decides what a read returns. A walk calls Reset, steps to
 * a set and then to a parameter before it reads. Values stored by Fill encode their place as set
 * number times ten plus parameter number, so a single integer shows where the position landed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "DispatchTestObjects.h"
#include "Platform/OdbcTypes.h"
#include "Server/Dispatch/OutputParameterDataCache.h"
#include "Server/Dispatch/ServerException.h"
#include "TypedDataWrapper/SqlData.h"
#include "TypedDataWrapper/SqlDataFactory.h"
#include "TypedDataWrapper/SqlTypeMetadata.h"
#include "TypedDataWrapper/SqlTypeMetadataFactory.h"

namespace Tavrin::Server {
namespace {

class OutputParameterDataCacheTest : public ::testing::Test {
protected:
    // The SQL type of metadata_ is a 32-bit integer, which is what lets this cast and the one in
    // Read treat the buffer as an int32. Changing that type means changing both casts.
    std::unique_ptr<TypedDataWrapper::SqlData> Value(std::int32_t number) {
        auto value = TypedDataWrapper::SqlDataFactory::GetInstance().CreateNewSqlData(*metadata_);
        *reinterpret_cast<std::int32_t*>(value->GetBuffer()) = number;
        return value;
    }
    // Needs a current parameter, since GetParameterData returns null without one and the result is
    // dereferenced unchecked.
    static std::int32_t Read(const OutputParameterDataCache& cache) {
        return *reinterpret_cast<const std::int32_t*>(cache.GetParameterData()->GetBuffer());
    }
    /// Sets of (parameter number, value), as the output iterator fills them.
    void Fill(const std::vector<std::vector<std::uint32_t>>& sets) {
        for (const auto& set : sets) {
            cache_.CreateParameterSet();
            for (std::uint32_t number : set) {
                // The set just created is already current and sets count from 1, so parameter 3 of
                // the first set gets 1 * 10 + 3 = 13.
                cache_.InsertParameter(
                    number, Value(static_cast<std::int32_t>(cache_.GetCurrentSetNumber() * 10 + number)));
            }
        }
    }
    /// Every value in walking order.
    std::vector<std::int32_t> Walk() {
        std::vector<std::int32_t> values;
        cache_.Reset();
        while (cache_.NextParameterSet()) {
            while (cache_.NextParameter()) {
                values.push_back(Read(cache_));
            }
        }
        return values;
    }

    std::unique_ptr<TypedDataWrapper::SqlTypeMetadata> metadata_ =
        TypedDataWrapper::SqlTypeMetadataFactory::GetInstance().CreateNewSqlType(Platform::kSqlInteger, false,
                                                                                 false);
    // Declared before the cache that holds its address, so that it is destroyed after it.
    Testing::QuietLogger logger_;
    OutputParameterDataCache cache_{&logger_};
};

TEST_F(OutputParameterDataCacheTest, WalksSetsAndParametersInOrder) {
    // Parameter 3 goes in before 2 in the first set, yet 12 is expected before 13: the walk
    // follows parameter numbers, not insertion order.
    Fill({{3, 2}, {2, 3}});
    EXPECT_EQ(Walk(), (std::vector<std::int32_t>{12, 13, 22, 23}));
    EXPECT_FALSE(cache_.NextParameterSet());
    // A walk can be repeated: each output parameter read rewinds.
    EXPECT_EQ(Walk(), (std::vector<std::int32_t>{12, 13, 22, 23}));
}

TEST_F(OutputParameterDataCacheTest, ANewSetStartsBeforeItsFirstParameter) {
    Fill({{}, {1}});
    cache_.Reset();
    EXPECT_EQ(cache_.GetParameterData(), nullptr);
    EXPECT_FALSE(cache_.NextParameter());  // no current set
    ASSERT_TRUE(cache_.NextParameterSet());
    EXPECT_FALSE(cache_.NextParameter());  // an empty set
    ASSERT_TRUE(cache_.NextParameterSet());
    EXPECT_EQ(cache_.GetCurrentParameterNumber(), 0u);
    EXPECT_EQ(cache_.GetParameterData(), nullptr);
    ASSERT_TRUE(cache_.NextParameter());
    EXPECT_EQ(Read(cache_), 21);
    EXPECT_FALSE(cache_.NextParameter());
    EXPECT_EQ(Read(cache_), 21);  // a failed move stays
}

TEST_F(OutputParameterDataCacheTest, RefusesASecondValueForOneParameter) {
    cache_.CreateParameterSet();
    cache_.InsertParameter(1, Value(1));
    try {
        cache_.InsertParameter(1, Value(2));
        ADD_FAILURE() << "no failure";
    } catch (const ServerException& error) {
        EXPECT_EQ(error.GetMessageKey().GetAsUTF8(), "UnknownWriteError");
    }
    // The refused insertion leaves the first value in place and still current.
    EXPECT_EQ(Read(cache_), 1);
}

TEST_F(OutputParameterDataCacheTest, NeedsASetAndALogger) {
    EXPECT_THROW(cache_.InsertParameter(1, Value(1)), ServerException);
    EXPECT_THROW(OutputParameterDataCache(nullptr), ServerException);
}

TEST_F(OutputParameterDataCacheTest, RelativeMovesAreMadeInFullOrNotAtAll) {
    Fill({{1, 2, 3}, {1}, {1}});
    struct Case {
        const char* what;
        std::int32_t sets;
        std::int32_t parameters;
        bool moved;
        std::int32_t value;  // the value at the end, 0 for none
    };
    // Set 1 holds 11, 12 and 13, set 2 holds 21 and set 3 holds 31. After Reset, three sets and
    // one parameter on gives 31, while four parameters on in set 1 is refused instead of stopping
    // at 13.
    const Case kCases[] = {
        {"zero moves nothing", 1, 0, false, 0},       {"two parameters on", 1, 2, true, 12},
        {"past the last parameter", 1, 4, false, 0},  {"three sets on", 3, 1, true, 31},
        {"more sets than there are", 4, 1, false, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        cache_.Reset();
        const bool set_moved = cache_.RelativeRepositionParameterSet(c.sets);
        const bool moved = set_moved && cache_.RelativeRepositionParameter(c.parameters);
        EXPECT_EQ(moved, c.moved);
        // Read is skipped after a refused move, because there may be no current parameter to read.
        EXPECT_EQ(moved ? Read(cache_) : 0, c.value);
    }
    cache_.Reset();
    ASSERT_TRUE(cache_.NextParameterSet());
    ASSERT_TRUE(cache_.RelativeRepositionParameter(3));
    EXPECT_TRUE(cache_.RelativeRepositionParameter(-2));
    EXPECT_EQ(Read(cache_), 11);
    EXPECT_FALSE(cache_.RelativeRepositionParameter(-1));  // never before the first
    EXPECT_EQ(Read(cache_), 11);
    EXPECT_FALSE(cache_.RelativeRepositionParameterSet(-1));  // at the first set
    ASSERT_TRUE(cache_.RelativeRepositionParameterSet(2));
    EXPECT_TRUE(cache_.RelativeRepositionParameterSet(-1));
    EXPECT_EQ(cache_.GetCurrentSetNumber(), 2u);
}

TEST_F(OutputParameterDataCacheTest, ClearForgetsEverything) {
    Fill({{1}, {1}});
    // Unlike Reset, which only rewinds, this drops the sets too, so no later walk finds them.
    cache_.Clear();
    EXPECT_EQ(cache_.GetSetCount(), 0u);
    EXPECT_FALSE(cache_.NextParameterSet());
    EXPECT_EQ(cache_.GetParameterData(), nullptr);
}

}  // namespace
}  // namespace Tavrin::Server
