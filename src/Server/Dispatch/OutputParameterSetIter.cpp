/*
 * Steps through the output parameter sets of one execution and prepares each before it is written.
 * Next moves the iterator's index and the set's index together, opens a set in the cache and gives
 * each source a newly made value. GetParameterSet hands out the same ParameterSet object each
 * time, so Next has to come before the first use and again for each later set.
 */
#include "Server/Dispatch/OutputParameterSetIter.h"

#include "Server/Dispatch/DataParameterSource.h"
#include "Server/Dispatch/MetadataParameterSource.h"
#include "Server/Dispatch/OutputParameterDataCache.h"
#include "Server/Dispatch/ParameterSet.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Server/Dispatch/TraceEntry.h"
#include "TypedDataWrapper/SqlData.h"
#include "TypedDataWrapper/SqlDataFactory.h"

namespace Tavrin::Server {

OutputParameterSetIter::OutputParameterSetIter(Support::ILogger* logger, const ParameterManager& manager,
                                               OutputParameterDataCache* cache, std::uint16_t parameter_count,
                                               std::uint32_t set_count)
    : logger_(logger), set_count_(set_count), cache_(cache) {
    if (logger_ == nullptr || cache_ == nullptr) {
        throw ServerException(kIllegalArgument);
    }
    // Comes after the null checks, so a null logger or cache is refused before the manager is
    // consulted.
    set_ = ParameterSet::Build(manager, parameter_count, ParameterSet::Direction::kOutput);
    TraceEntry(logger_, "OutputParameterSetIter", "OutputParameterSetIter");
}

OutputParameterSetIter::~OutputParameterSetIter() {
    TraceEntry(logger_, "OutputParameterSetIter", "~OutputParameterSetIter");
}

bool OutputParameterSetIter::Next() {
    TraceEntry(logger_, "OutputParameterSetIter", "Next");
    // The index counts the sets begun: with a set count of 2, two calls return true with index 1
    // and 2, and the third returns false and changes nothing.
    if (index_ >= set_count_) {
        return false;
    }
    ++index_;
    set_->IncrementIndex();
    // InsertParameter is given no set number, so the set must be opened before the loop files
    // values.
    cache_->CreateParameterSet();
    for (const auto& source : set_->GetSources()) {
        // The source forgets the last set's value first: that value belongs to the cache.
        source->ReleaseData();
        auto value = TypedDataWrapper::SqlDataFactory::GetInstance().CreateNewSqlData(
            source->GetMetadataSource().GetTypeMetadata());
        source->UseValue(cache_->InsertParameter(source->GetParameterNumber(), std::move(value)));
    }
    return true;
}

Lumo::IParameterSet& OutputParameterSetIter::GetParameterSet() {
    TraceEntry(logger_, "OutputParameterSetIter", "GetParameterSet");
    return *set_;
}

std::uint32_t OutputParameterSetIter::GetParameterSetIndex() {
    TraceEntry(logger_, "OutputParameterSetIter", "GetParameterSetIndex");
    return index_;
}

std::uint32_t OutputParameterSetIter::GetParameterSetCount() {
    TraceEntry(logger_, "OutputParameterSetIter", "GetParameterSetCount");
    return set_count_;
}

bool OutputParameterSetIter::IsEmpty() {
    TraceEntry(logger_, "OutputParameterSetIter", "IsEmpty");
    return set_count_ == 0 || set_->GetSources().empty();
}

}  // namespace Tavrin::Server
