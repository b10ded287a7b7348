/*
 * Steps an execution through its input parameter sets, filling one ParameterSet object anew for
 * each of them. Next must succeed before a set's values are read: it resets every source and has
 * the cache fill it from the next kept triples. The sources are served in the set's order, so the
 * client must have written its triples in that order.
 */
#include "Server/Dispatch/InputParameterSetIter.h"

#include "Server/Dispatch/DataParameterSource.h"
#include "Server/Dispatch/InputParameterDataCache.h"
#include "Server/Dispatch/ParameterSet.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Server/Dispatch/TraceEntry.h"
#include "TypedDataWrapper/SqlData.h"

namespace Tavrin::Server {

InputParameterSetIter::InputParameterSetIter(Support::ILogger* logger, const ParameterManager& manager,
                                             InputParameterDataCache* cache, std::uint16_t parameter_count,
                                             std::uint32_t set_count)
    : logger_(logger),
      set_(ParameterSet::Build(manager, parameter_count, ParameterSet::Direction::kInput)),
      set_count_(set_count),
      cache_(cache) {
    TraceEntry(logger_, "InputParameterSetIter", "InputParameterSetIter");
    for (const auto& source : set_->GetSources()) {
        source->CreateSqlData();
    }
}

InputParameterSetIter::~InputParameterSetIter() {
    TraceEntry(logger_, "InputParameterSetIter", "~InputParameterSetIter");
    for (const auto& source : set_->GetSources()) {
        source->ReleaseData();
    }
}

bool InputParameterSetIter::Next() {
    TraceEntry(logger_, "InputParameterSetIter", "Next");
    if (index_ >= set_count_) {
        return false;
    }
    ++index_;
    set_->IncrementIndex();
    // Without input parameters there is nothing to fetch, so the sets are still counted off and no
    // cache is needed.
    if (set_->GetSources().empty()) {
        return true;
    }
    if (cache_ == nullptr) {
        throw ServerException(kInvalidParameterCache);
    }
    for (const auto& source : set_->GetSources()) {
        // RetrieveData only ever sets these marks, so they are cleared first; otherwise a NULL in
        // one set would still mark the value that the next set puts in the same place.
        source->SetDefault(false);
        source->SetPushed(false);
        if (TypedDataWrapper::SqlData* value = source->GetValue()) {
            value->SetNull(false);
        }
        cache_->RetrieveData(*source);
    }
    return true;
}

Lumo::IParameterSet& InputParameterSetIter::GetParameterSet() { return *set_; }

bool InputParameterSetIter::IsEmpty() { return set_count_ == 0 || set_->GetSources().empty(); }

std::size_t InputParameterSetIter::GetInputCount() const { return set_->GetSources().size(); }

}  // namespace Tavrin::Server
