/*
 * Translates the filters of a catalog query, plus the arguments that have no filter, into a map
 * from column tag to text. GenerateRestrictions lets each filter call back through Accept, and the
 * matching Visit overload decides whether an entry is written. The arguments without a filter are
 * added afterwards by table id. Entries go straight into the caller's map, so those written before
 * an exception remain.
 */
#include "Lumo/MetadataRestrictionGenerator.h"

#include "Lumo/IDMetadataFilter.h"
#include "Lumo/IMetadataFilter.h"
#include "Lumo/LumoException.h"
#include "Lumo/LumoMessages.h"
#include "Lumo/OAMetadataFilter.h"
#include "Lumo/PVMetadataFilter.h"
#include "Lumo/SmallIntMetadataFilter.h"
#include "Lumo/VLMetadataFilter.h"
#include "Support/NumberConverter.h"

namespace Tavrin::Lumo {

namespace {

using Support::NumberConverter;
using Support::tavrin_wstring;

[[noreturn]] void ThrowNullFilter() {
    throw LumoException(tavrin_wstring(kInvalidFilterInMetadataRestrictionGenerator), -1, -1);
}

// The value at the index; a list shorter than the query's arguments counts its missing ones as NULL.
Support::Variant ValueAt(const std::vector<Support::Variant>& values, std::size_t index) {
    // Returned by value, as a missing argument has no element in the list to refer to.
    return index < values.size() ? values[index] : Support::Variant();
}

// Going through a number makes an argument outside 0 to 65535 fail here, before it can reach the
// map as text.
tavrin_wstring UInt16Text(const std::vector<Support::Variant>& values, std::size_t index) {
    return NumberConverter::ConvertUInt16ToWString(ValueAt(values, index).GetUInt16());
}

}  // namespace

// The map is not cleared: entries already in it stay unless a restriction with the same tag
// replaces them.
MetadataRestrictionGenerator::MetadataRestrictionGenerator(MetadataRestrictionMap& restrictions,
                                                           bool filter_in_result)
    : restrictions_(restrictions), filter_in_result_(filter_in_result) {}

void MetadataRestrictionGenerator::GenerateRestrictions(LumoMetadataTableId table_id,
                                                        const std::vector<Support::Variant>& values,
                                                        const MetadataFilterVector& filters) {
    for (const auto& filter : filters) {
        if (filter == nullptr) {
            ThrowNullFilter();
        }
        // Accept hands the filter back as its concrete class, which selects the Visit overload
        // without a cast.
        filter->Accept(*this);
    }
    switch (table_id) {
        case kMetadataSchemas:
            // Stored without a null test, unlike the filter values, so the schemas query gets a
            // catalog entry even when the argument is NULL.
            restrictions_[kTagTableCat] = ValueAt(values, 0).GetWString();
            break;
        case kMetadataSpecialColumns: {
            // Both numbers are read before either entry is stored.
            tavrin_wstring identifier_type = UInt16Text(values, 0);
            tavrin_wstring nullable = UInt16Text(values, 5);
            restrictions_[kTagIdentifierType] = std::move(identifier_type);
            restrictions_[kTagNullableArgument] = std::move(nullable);
            break;
        }
        case kMetadataStatistics: {
            // As for special columns, both conversions come first, so a bad second number leaves
            // neither entry behind.
            tavrin_wstring unique = UInt16Text(values, 3);
            tavrin_wstring reserved = UInt16Text(values, 4);
            restrictions_[kTagUniqueArgument] = std::move(unique);
            restrictions_[kTagReservedArgument] = std::move(reserved);
            break;
        }
        default:
            break;
    }
}

// Stored whether or not results filter themselves. A NULL filter adds no entry at all, which keeps
// "no restriction" apart from an empty text.
void MetadataRestrictionGenerator::Visit(const IDMetadataFilter* filter) {
    if (filter == nullptr) {
        ThrowNullFilter();
    }
    if (!filter->IsNull()) {
        restrictions_[filter->GetColumnTag()] = filter->GetFilterValue();
    }
}

void MetadataRestrictionGenerator::Visit(const OAMetadataFilter* filter) {
    if (filter == nullptr) {
        ThrowNullFilter();
    }
    if (!filter->IsNull()) {
        restrictions_[filter->GetColumnTag()] = filter->GetFilterValue();
    }
}

// With filter_in_result_ set, "SALES" is stored but "SALES%" is not; without it both are stored,
// wildcards and escapes unchanged.
void MetadataRestrictionGenerator::Visit(const PVMetadataFilter* filter) {
    if (filter == nullptr) {
        ThrowNullFilter();
    }
    // A pattern with wildcards is left to the result's filter when results filter themselves.
    if (!filter->IsNull() && (!filter_in_result_ || !filter->HasWildcard())) {
        restrictions_[filter->GetColumnTag()] = filter->GetFilterValue();
    }
}

// There is no NULL case: the filter always holds a number, so -7 is stored as "-7" in either mode.
void MetadataRestrictionGenerator::Visit(const SmallIntMetadataFilter* filter) {
    if (filter == nullptr) {
        ThrowNullFilter();
    }
    restrictions_[filter->GetColumnTag()] = NumberConverter::ConvertInt16ToWString(filter->GetValue());
}

// The list text is one string for possibly several table types, not a value to compare for
// equality, so it is stored only when results do not filter themselves.
void MetadataRestrictionGenerator::Visit(const VLMetadataFilter* filter) {
    if (filter == nullptr) {
        ThrowNullFilter();
    }
    if (!filter_in_result_ && !filter->GetListText().IsNull()) {
        restrictions_[filter->GetColumnTag()] = filter->GetListText();
    }
}

}  // namespace Tavrin::Lumo
