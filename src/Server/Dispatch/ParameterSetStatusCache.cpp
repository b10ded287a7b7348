/*
 * Keeps one status per parameter set in a list sized at construction, where SetStatus weighs a new
 * status against the stored one.
 */
#include "Server/Dispatch/ParameterSetStatusCache.h"

namespace Tavrin::Server {

ParameterSetStatusCache::ParameterSetStatusCache(std::uint32_t set_count)
    : statuses_(set_count, Lumo::kParamSetUnused) {}

std::int32_t ParameterSetStatusCache::GetStatus(std::uint32_t set_number) {
    // With 3 sets, number 3 is read at index 2, while 0 and 4 are refused before the subtraction.
    if (set_number == 0 || set_number > statuses_.size()) {
        return Lumo::kParamSetError;
    }
    return statuses_[set_number - 1];
}

void ParameterSetStatusCache::SetStatus(std::uint32_t set_number, std::int32_t status) {
    // A data store that names a set the execution did not have must not write outside the list.
    if (set_number == 0 || set_number > statuses_.size()) {
        return;
    }
    std::int32_t& stored = statuses_[set_number - 1];
    switch (status) {
        case Lumo::kParamSetSuccess:
        case Lumo::kParamSetSuccessWithInfo:
        case Lumo::kParamSetError:
            // These overwrite whatever is stored, so a later success does replace an error.
            stored = status;
            break;
        case Lumo::kParamSetUnused:
        case Lumo::kParamSetDiagnosticsUnavailable:
            // Success followed by unused becomes unused; error followed by unused stays error.
            if (stored != Lumo::kParamSetError) {
                stored = status;
            }
            break;
        default:
            break;
    }
}

}  // namespace Tavrin::Server
