/*
 * Follows a statement parameter from its description to its value. A manager keeps one description
 * per parameter number, a data source wraps such a description and adds a value, and a parameter
 * set gathers the sources of one direction. Two iterators step through the sets of an execution,
 * and the output iterator leaves its values in a cache that outlives it. Misuse is checked by the
 * message key of the exception, mostly through KeyOf. The last test covers the rules by which one
 * status per parameter set may replace another.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DispatchTestObjects.h"
#include "Lumo/IParameterSet.h"
#include "Lumo/IParameterSource.h"
#include "Lumo/LumoException.h"
#include "Platform/OdbcTypes.h"
#include "Server/Dispatch/DataParameterSource.h"
#include "Server/Dispatch/InputParameterSetIter.h"
#include "Server/Dispatch/MetadataParameterSource.h"
#include "Server/Dispatch/OutputParameterDataCache.h"
#include "Server/Dispatch/OutputParameterSetIter.h"
#include "Server/Dispatch/ParameterManager.h"
#include "Server/Dispatch/ParameterSet.h"
#include "Server/Dispatch/ParameterSetStatusCache.h"
#include "Server/Dispatch/ServerException.h"
#include "Support/DiagState.h"
#include "TypedDataWrapper/SqlData.h"

namespace Tavrin::Server {
namespace {

using Support::tavrin_wstring;
using Testing::KeyOf;

// The place in the list gives the parameter number, counted from 1, so no number is stored here.
struct Described {
    std::int16_t sql_type;
    std::uint32_t direction;
};

/// A manager with parameters 1.. of the given types and directions, as a data store describes them.
std::unique_ptr<ParameterManager> Manager(const std::vector<Described>& parameters) {
    auto manager = std::make_unique<ParameterManager>();
    std::uint16_t number = 1;
    for (const auto& parameter : parameters) {
        // GetParameter creates the description on first request, so asking for 1, 2 and so on in
        // turn leaves no gap, which ParameterSet::Build would refuse.
        Lumo::IParameterMetadata& metadata = manager->GetParameter(number++);
        metadata.SetSqlType(parameter.sql_type);
        metadata.SetInputOutputType(parameter.direction);
    }
    return manager;
}

std::vector<std::uint16_t> Numbers(Lumo::IParameterSet& set) {
    // Were the null entry kept, the loop below would dereference it, so every caller of this
    // helper relies on GetParameters replacing the contents.
    std::vector<Lumo::IParameterSource*> sources{nullptr};  // replaced, not appended to
    set.GetParameters(sources);
    std::vector<std::uint16_t> numbers;
    for (auto* source : sources) {
        numbers.push_back(source->GetParameterNumber());
    }
    return numbers;
}

TEST(MetadataParameterSource, StartsUndescribedAndTakesTheDataStoresDescription) {
    MetadataParameterSource source(3);
    EXPECT_EQ(source.GetParameterNumber(), 3);
    EXPECT_EQ(source.GetSqlType(), 0);
    EXPECT_EQ(source.GetInputOutputType(), Lumo::kParamInput);
    EXPECT_EQ(source.GetNullable(), 2u);
    EXPECT_TRUE(source.IsUnnamed());
    EXPECT_TRUE(source.GetName().IsNull());
    EXPECT_TRUE(source.IsAvailable());

    source.SetSqlType(Platform::kSqlWVarChar);
    source.SetLength(20);
    source.SetName(tavrin_wstring(u"p"));
    source.SetUnnamed(false);
    source.SetNullable(1);
    EXPECT_EQ(source.GetSqlType(), Platform::kSqlWVarChar);
    EXPECT_EQ(source.GetLength(), 20u);
    EXPECT_EQ(source.GetColumnSize(), 20u);
    EXPECT_EQ(source.GetOctetLength(), 40u);  // two bytes per wide character
    EXPECT_EQ(source.GetName().GetAsUTF8(), "p");
    EXPECT_FALSE(source.IsUnnamed());

    // The same length of 20 now means 20 octets instead of 40, because binary data takes one byte
    // per unit.
    source.SetSqlType(Platform::kSqlVarBinary);
    source.SetLength(20);
    EXPECT_EQ(source.GetOctetLength(), 20u);
    source.SetSqlType(Platform::kSqlNumeric);
    source.SetPrecision(12);
    source.SetScale(3);
    EXPECT_EQ(source.GetPrecision(), 12);
    EXPECT_EQ(source.GetScale(), 3);
    EXPECT_EQ(KeyOf([&] { source.SetEncoding(1); }), "PerParamEncodingNotSupported");
}

TEST(MetadataParameterSource, HasNoValue) {
    MetadataParameterSource source(1);
    std::uint32_t length = 0;
    // Each of these needs a value, which a pure description lacks. The name beside each call goes
    // into the trace, so a failure inside the shared loop can be told apart.
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"GetWritableData", [&] { source.GetWritableData(); }},
        {"IsNull", [&] { source.IsNull(); }},
        {"IsDefault", [&] { source.IsDefault(); }},
        {"GetData", [&] { source.GetData(length); }},
        {"GetSqlData", [&] { source.GetSqlData(); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        // Caught by hand because the exception class and the component are checked along with the
        // key.
        try {
            call();
            ADD_FAILURE() << "no failure";
        } catch (const Lumo::BadStateException& error) {
            EXPECT_EQ(error.GetMessageKey().GetAsUTF8(), "CannotQueryParmSrcDuringPopulate");
            EXPECT_EQ(error.GetComponentId(), Support::kComponentAttributes);
        }
    }
    // Kept out of the loop because it fails with a key of its own.
    EXPECT_EQ(KeyOf([&] { source.HasPushedData(); }), "PushValueStatusUnknown");
}

TEST(DataParameterSource, ForwardsTheDescriptionAndRefusesToChangeIt) {
    MetadataParameterSource metadata(2);
    metadata.SetSqlType(Platform::kSqlVarChar);
    metadata.SetLength(9);
    DataParameterSource source(metadata);
    EXPECT_EQ(source.GetParameterNumber(), 2);
    EXPECT_EQ(source.GetSqlType(), Platform::kSqlVarChar);
    EXPECT_EQ(source.GetLength(), 9u);
    // A data source is a read-only view of the description, so each setter must throw, whatever
    // value it is given.
    const std::vector<std::function<void()>> setters = {
        [&] { source.SetPrecision(3); },  [&] { source.SetScale(1); },
        [&] { source.SetLength(4); },     [&] { source.SetColumnSize(4); },
        [&] { source.SetName(u"x"); },    [&] { source.SetInputOutputType(4); },
        [&] { source.SetEncoding(1); },   [&] { source.SetNullable(0); },
        [&] { source.SetSqlType(4); },    [&] { source.SetUnnamed(false); },
        [&] { source.SetFlag(true); }, [&] { source.SetUnsigned(true); },
    };
    for (const auto& setter : setters) {
        EXPECT_EQ(KeyOf(setter), "CannotSetParmSrcAttrDuringPushData");
    }
    // A setter that forwarded its value and then threw would still pass the loop. The length
    // remaining 9, not the attempted 4, shows that the description was left alone.
    EXPECT_EQ(metadata.GetLength(), 9u);
}

TEST(DataParameterSource, ReadsAndWritesValuesOnlyInTheirDirection) {
    MetadataParameterSource metadata(1);
    metadata.SetSqlType(Platform::kSqlInteger);
    DataParameterSource source(metadata);
    // Starts at neither expected result, so the checks below prove that GetData writes the length
    // itself: 4 for an integer and 0 for a null value.
    std::uint32_t length = 99;
    // There is no value until CreateSqlData makes one, so even IsNull throws instead of answering
    // true.
    EXPECT_EQ(KeyOf([&] { source.GetSqlData(); }), "DataParamSourceNoSqlData");
    EXPECT_EQ(KeyOf([&] { source.IsNull(); }), "DataParamSourceNoSqlData");

    // The source keeps this value and later hands out the same object through GetWritableData,
    // until ReleaseData drops it.
    TypedDataWrapper::SqlData& value = source.CreateSqlData();
    *reinterpret_cast<std::int32_t*>(value.GetBuffer()) = 42;
    EXPECT_EQ(source.GetData(length), value.GetBuffer());
    EXPECT_EQ(length, 4u);
    value.SetNull(true);
    EXPECT_TRUE(source.IsNull());
    EXPECT_EQ(source.GetData(length), nullptr);
    EXPECT_EQ(length, 0u);
    // An input parameter takes no output, whether it takes its default or not.
    EXPECT_EQ(KeyOf([&] { source.GetWritableData(); }), "WriteToInputParam");
    source.SetDefault(true);
    // The parameter is still an input one, yet the key has changed: the default flag is checked
    // before the direction.
    EXPECT_EQ(KeyOf([&] { source.GetWritableData(); }), "WriteToDefaultParam");
    EXPECT_EQ(KeyOf([&] { source.GetSqlData(); }), "CannotReadFromDefaultParam");
    // Cleared first so that the next key can only come from the pushed flag.
    source.SetDefault(false);
    source.SetPushed(true);
    EXPECT_EQ(KeyOf([&] { source.GetSqlData(); }), "CannotReadFromPushedParam");

    // The direction is changed on the description after the source was built, and the source
    // follows it, because it refers to the description and holds no copy. The description must
    // therefore outlive the source.
    metadata.SetInputOutputType(Lumo::kParamOutput);
    EXPECT_EQ(&source.GetWritableData(), &value);
    // An output parameter has no input, even with a value.
    EXPECT_EQ(KeyOf([&] { source.GetSqlData(); }), "CannotReadFromOutputParam");
    source.ReleaseData();
    EXPECT_EQ(KeyOf([&] { source.GetWritableData(); }), "DataParamSourceNoSqlData");
}

TEST(ParameterManager, FilesOneDescriptionPerNumber) {
    ParameterManager manager;
    // Looking up does not create: both calls return null until GetParameter has made the
    // description.
    EXPECT_EQ(manager.FindParameter(1), nullptr);
    EXPECT_EQ(manager.CreateDataSource(1), nullptr);
    Lumo::IParameterMetadata& first = manager.GetParameter(1);
    EXPECT_EQ(&manager.GetParameter(1), &first);
    EXPECT_EQ(manager.FindParameter(1), &first);
    auto source = manager.CreateDataSource(1);
    ASSERT_NE(source, nullptr);
    // Data sources share the filed description by address, so a later change to it reaches them.
    EXPECT_EQ(&source->GetMetadataSource(), &first);
}

TEST(ParameterSet, TakesTheParametersOfItsDirection) {
    auto manager = Manager({{Platform::kSqlInteger, Lumo::kParamInput},
                            {Platform::kSqlInteger, Lumo::kParamOutput},
                            {Platform::kSqlInteger, Lumo::kParamInputOutput},
                            {Platform::kSqlInteger, Lumo::kParamReturnValue}});
    auto input = ParameterSet::Build(*manager, 4, ParameterSet::Direction::kInput);
    auto output = ParameterSet::Build(*manager, 4, ParameterSet::Direction::kOutput);
    // An input/output parameter belongs to both directions, so 3 is in both lists. A return value,
    // here 4, counts as output only.
    EXPECT_EQ(Numbers(*input), (std::vector<std::uint16_t>{1, 3}));
    EXPECT_EQ(Numbers(*output), (std::vector<std::uint16_t>{2, 3, 4}));
    // Counts all four parameters of the statement, not the two that this set took.
    EXPECT_EQ(input->GetParameterCount(), 4);
}

TEST(ParameterSet, RefusesAParameterThatWasNotDescribed) {
    ParameterManager manager;
    manager.GetParameter(1).SetSqlType(Platform::kSqlInteger);
    // Number 2 is skipped, so building up to 3 meets the gap. Both directions must fail rather
    // than quietly leave the parameter out.
    manager.GetParameter(3).SetSqlType(Platform::kSqlInteger);
    for (auto direction : {ParameterSet::Direction::kInput, ParameterSet::Direction::kOutput}) {
        EXPECT_EQ(KeyOf([&] { ParameterSet::Build(manager, 3, direction); }), "ParamSourceNotFound");
    }
}

TEST(ParameterSetIter, WithoutParameterSetsEndsAtOnce) {
    Testing::QuietLogger logger;
    auto manager = Manager({{Platform::kSqlInteger, Lumo::kParamInputOutput}});
    OutputParameterDataCache cache(&logger);
    // With a set count of 0 the null cache does no harm, since Next returns false before it is
    // needed. The output iterator likewise adds no set to its cache.
    InputParameterSetIter input(&logger, *manager, nullptr, 1, 0);
    OutputParameterSetIter output(&logger, *manager, &cache, 1, 0);
    EXPECT_FALSE(input.Next());
    EXPECT_FALSE(output.Next());
    EXPECT_EQ(input.GetParameterSetIndex(), 0u);
    EXPECT_TRUE(input.IsEmpty());
    EXPECT_EQ(cache.GetSetCount(), 0u);
}

TEST(ParameterSetIter, InputNeedsTheCacheOnlyWhenThereIsInput) {
    Testing::QuietLogger logger;
    auto no_input = Manager({{Platform::kSqlInteger, Lumo::kParamOutput}});
    // Two sets are stepped through although they hold no input, so the null cache is not missed.
    // After the refused third Next the index stays at 2, the last set.
    InputParameterSetIter empty(&logger, *no_input, nullptr, 1, 2);
    EXPECT_TRUE(empty.Next());
    EXPECT_TRUE(empty.Next());
    EXPECT_FALSE(empty.Next());
    EXPECT_EQ(empty.GetParameterSetIndex(), 2u);

    auto with_input = Manager({{Platform::kSqlInteger, Lumo::kParamInput}});
    InputParameterSetIter iter(&logger, *with_input, nullptr, 1, 1);
    // The constructor accepted the null cache; the failure comes from the first Next, which has an
    // input parameter to fill. The output iterator differs and refuses a null cache when it is
    // built.
    EXPECT_EQ(KeyOf([&] { iter.Next(); }), "InvalidParameterCache");
}

TEST(ParameterSetIter, OutputGivesTheCacheANewValuePerParameterAndSet) {
    Testing::QuietLogger logger;
    auto manager = Manager({{Platform::kSqlInteger, Lumo::kParamInput},
                            {Platform::kSqlInteger, Lumo::kParamOutput},
                            {Platform::kSqlInteger, Lumo::kParamInputOutput}});
    OutputParameterDataCache cache(&logger);
    {
        // The enclosing block destroys the iterator before the cache is read.
        OutputParameterSetIter output(&logger, *manager, &cache, 3, 2);
        // Reused for each set: because GetParameters replaces the contents, the size stays at 2
        // instead of growing to 4.
        std::vector<Lumo::IParameterSource*> sources;
        for (std::int32_t set = 1; output.Next(); ++set) {
            EXPECT_EQ(output.GetParameterSetIndex(), static_cast<std::uint32_t>(set));
            output.GetParameterSet().GetParameters(sources);
            ASSERT_EQ(sources.size(), 2u);
            // The data store writes the output values through the sources.
            for (auto* source : sources) {
                *reinterpret_cast<std::int32_t*>(source->GetWritableData().GetBuffer()) =
                    set * 10 + source->GetParameterNumber();
            }
        }
        EXPECT_EQ(output.GetParameterSetCount(), 2u);
    }
    // The values outlive the iterator in the cache.
    std::vector<std::int32_t> kept;
    // Filling has left the position in the last set, so the walk must rewind first.
    cache.Reset();
    while (cache.NextParameterSet()) {
        while (cache.NextParameter()) {
            kept.push_back(*reinterpret_cast<std::int32_t*>(cache.GetParameterData()->GetBuffer()));
        }
    }
    // Parameter 1 is input only and gets no slot, so no value ends in 1. Set 2, parameter 3 gives
    // 2 * 10 + 3 = 23.
    EXPECT_EQ(kept, (std::vector<std::int32_t>{12, 13, 22, 23}));
}

TEST(ParameterSetIter, OutputNeedsALoggerAndACache) {
    Testing::QuietLogger logger;
    auto manager = Manager({});
    OutputParameterDataCache cache(&logger);
    EXPECT_EQ(KeyOf([&] { OutputParameterSetIter(nullptr, *manager, &cache, 0, 1); }), "IllegalArgument");
    EXPECT_EQ(KeyOf([&] { OutputParameterSetIter(&logger, *manager, nullptr, 0, 1); }), "IllegalArgument");
}

TEST(ParameterSetStatusCache, KeepsAnErrorAgainstWeakerStatuses) {
    ParameterSetStatusCache cache(3);
    EXPECT_EQ(cache.GetCount(), 3u);
    EXPECT_FALSE(cache.IsEmpty());
    EXPECT_EQ(cache.GetStatus(1), Lumo::kParamSetUnused);
    EXPECT_EQ(cache.GetStatus(0), Lumo::kParamSetError);
    // A set the execution did not have reads as an error and is never written.
    EXPECT_EQ(cache.GetStatus(4), Lumo::kParamSetError);
    // Set numbers run from 1 to 3 here. Writes to 4 and 0 are ignored without an exception.
    cache.SetStatus(4, 0);
    cache.SetStatus(0, 0);

    struct Step {
        std::int32_t status;
        std::int32_t expected;
    };
    // The steps run in order on the same set, each starting from the status the one before it
    // left. Status 4 holds against 3 and 2 but gives way to 1; 3 then replaces 1 and gives way to
    // 0. The values 7 and -1, outside 0 to 4, leave the 3 as it was.
    constexpr Step kSteps[] = {{4, 4}, {3, 4}, {2, 4}, {1, 1}, {3, 3}, {7, 3}, {-1, 3}, {0, 0}, {2, 2}};
    for (const auto& step : kSteps) {
        SCOPED_TRACE(step.status);
        cache.SetStatus(1, step.status);
        EXPECT_EQ(cache.GetStatus(1), step.expected);
    }
    EXPECT_TRUE(ParameterSetStatusCache(0).IsEmpty());
}

}  // namespace
}  // namespace Tavrin::Server
