/*
 * Gives each interval converter class three named creators, one for each direction: C to SQL, SQL
 * to C and SQL to SQL. Each function only forwards the source and target metadata to the Make
 * helper of its direction, with the converter class as template argument. The caller receives the
 * new converter through an OwnedPtr. No function checks that the types suit its class, so the
 * choice has to be right before the call. CToTextVariants is one such chooser, for C intervals
 * written as text.
 */
#include "TypedDataWrapper/Registry/IntervalCreators.h"

#include "TypedDataWrapper/Conversions/CharToIntervalCvt.h"
#include "TypedDataWrapper/Conversions/IntervalToCharCvt.h"
#include "TypedDataWrapper/Conversions/IntervalToIntervalCvt.h"
#include "TypedDataWrapper/Conversions/IntervalToNumCvt.h"
#include "TypedDataWrapper/Conversions/NumToIntervalCvt.h"
#include "TypedDataWrapper/Registry/ConverterCreators.h"

namespace Tavrin::TypedDataWrapper {

// Reading text takes one class for all three directions, whereas writing it is split between
// IntervalToCharCvt and IntervalToWCharCvt.
OwnedPtr<ICToSqlConverter> CreateCharToIntervalCToSqlConverter(const SqlCTypeMetadata& source,
                                                               const SqlTypeMetadata& target) {
    return MakeCToSqlConverter<CharToIntervalCvt>(source, target);
}
OwnedPtr<ISqlToCConverter> CreateCharToIntervalSqlToCConverter(const SqlTypeMetadata& source,
                                                               const SqlCTypeMetadata& target) {
    return MakeSqlToCConverter<CharToIntervalCvt>(source, target);
}
// With SQL types on both sides, the two parameters have the same type, so swapping them would
// still compile.
OwnedPtr<ISqlToSqlConverter> CreateCharToIntervalSqlToSqlConverter(const SqlTypeMetadata& source,
                                                                   const SqlTypeMetadata& target) {
    return MakeSqlToSqlConverter<CharToIntervalCvt>(source, target);
}

// CToTextVariants holds this function as the Char variant for C intervals. Its signature therefore
// has to stay convertible to CToSqlConverterCreator.
OwnedPtr<ICToSqlConverter> CreateIntervalToCharCToSqlConverter(const SqlCTypeMetadata& source,
                                                               const SqlTypeMetadata& target) {
    return MakeCToSqlConverter<IntervalToCharCvt>(source, target);
}
// The encoding-based choice in CreateCToSqlCharConverter covers the C-to-SQL direction alone, so
// whoever picks this function decides between it and its WChar counterpart.
OwnedPtr<ISqlToCConverter> CreateIntervalToCharSqlToCConverter(const SqlTypeMetadata& source,
                                                               const SqlCTypeMetadata& target) {
    return MakeSqlToCConverter<IntervalToCharCvt>(source, target);
}
OwnedPtr<ISqlToSqlConverter> CreateIntervalToCharSqlToSqlConverter(const SqlTypeMetadata& source,
                                                                   const SqlTypeMetadata& target) {
    return MakeSqlToSqlConverter<IntervalToCharCvt>(source, target);
}

// This is the WChar variant in CToTextVariants, taken when the target's encoding is not
// ASCII-compatible. That can happen for a narrow SQL type too, since the test looks at the
// encoding and not at the width.
OwnedPtr<ICToSqlConverter> CreateIntervalToWCharCToSqlConverter(const SqlCTypeMetadata& source,
                                                                const SqlTypeMetadata& target) {
    return MakeCToSqlConverter<IntervalToWCharCvt>(source, target);
}
OwnedPtr<ISqlToCConverter> CreateIntervalToWCharSqlToCConverter(const SqlTypeMetadata& source,
                                                                const SqlCTypeMetadata& target) {
    return MakeSqlToCConverter<IntervalToWCharCvt>(source, target);
}
// The result type does not show whether the narrow or the wide class was used, so a mix-up with
// CreateIntervalToCharSqlToSqlConverter would not be caught at compile time.
OwnedPtr<ISqlToSqlConverter> CreateIntervalToWCharSqlToSqlConverter(const SqlTypeMetadata& source,
                                                                    const SqlTypeMetadata& target) {
    return MakeSqlToSqlConverter<IntervalToWCharCvt>(source, target);
}

// One class serves every pair of kinds, so the kinds have to be read from the metadata and are not
// fixed by a template argument.
OwnedPtr<ICToSqlConverter> CreateIntervalToIntervalCToSqlConverter(const SqlCTypeMetadata& source,
                                                                   const SqlTypeMetadata& target) {
    return MakeCToSqlConverter<IntervalToIntervalCvt>(source, target);
}
OwnedPtr<ISqlToCConverter> CreateIntervalToIntervalSqlToCConverter(const SqlTypeMetadata& source,
                                                                   const SqlCTypeMetadata& target) {
    return MakeSqlToCConverter<IntervalToIntervalCvt>(source, target);
}
// This covers a change of kind between two SQL intervals, such as DAY TO SECOND into HOUR TO
// MINUTE, which are both day-time intervals.
OwnedPtr<ISqlToSqlConverter> CreateIntervalToIntervalSqlToSqlConverter(const SqlTypeMetadata& source,
                                                                       const SqlTypeMetadata& target) {
    return MakeSqlToSqlConverter<IntervalToIntervalCvt>(source, target);
}

// Numbers into intervals are divided by target: this class takes the single fields other than
// SECOND, NumToSecondIntervalCvt takes SECOND, and NumToMultiFieldIntervalCreators covers the
// kinds with several fields.
OwnedPtr<ICToSqlConverter> CreateNumToSingleFieldIntervalCToSqlConverter(const SqlCTypeMetadata& source,
                                                                         const SqlTypeMetadata& target) {
    return MakeCToSqlConverter<NumToSingleFieldIntervalCvt>(source, target);
}
OwnedPtr<ISqlToCConverter> CreateNumToSingleFieldIntervalSqlToCConverter(const SqlTypeMetadata& source,
                                                                         const SqlCTypeMetadata& target) {
    return MakeSqlToCConverter<NumToSingleFieldIntervalCvt>(source, target);
}
// The division by target field is the same in all three directions, so a change to which class
// serves a field has to be made for each of them.
OwnedPtr<ISqlToSqlConverter> CreateNumToSingleFieldIntervalSqlToSqlConverter(const SqlTypeMetadata& source,
                                                                             const SqlTypeMetadata& target) {
    return MakeSqlToSqlConverter<NumToSingleFieldIntervalCvt>(source, target);
}

// SECOND stands apart because it is the one single-field kind that can carry a fractional part.
OwnedPtr<ICToSqlConverter> CreateNumToSecondIntervalCToSqlConverter(const SqlCTypeMetadata& source,
                                                                    const SqlTypeMetadata& target) {
    return MakeCToSqlConverter<NumToSecondIntervalCvt>(source, target);
}
OwnedPtr<ISqlToCConverter> CreateNumToSecondIntervalSqlToCConverter(const SqlTypeMetadata& source,
                                                                    const SqlCTypeMetadata& target) {
    return MakeSqlToCConverter<NumToSecondIntervalCvt>(source, target);
}
OwnedPtr<ISqlToSqlConverter> CreateNumToSecondIntervalSqlToSqlConverter(const SqlTypeMetadata& source,
                                                                        const SqlTypeMetadata& target) {
    return MakeSqlToSqlConverter<NumToSecondIntervalCvt>(source, target);
}

// The division here is by source: floating-point numbers use this class for every one-field
// target, SECOND included, where exact sources need two classes.
OwnedPtr<ICToSqlConverter> CreateApproxToIntervalCToSqlConverter(const SqlCTypeMetadata& source,
                                                                 const SqlTypeMetadata& target) {
    return MakeCToSqlConverter<ApproxToIntervalCvt>(source, target);
}
OwnedPtr<ISqlToCConverter> CreateApproxToIntervalSqlToCConverter(const SqlTypeMetadata& source,
                                                                 const SqlCTypeMetadata& target) {
    return MakeSqlToCConverter<ApproxToIntervalCvt>(source, target);
}
// Neither the name nor the signature tells REAL from DOUBLE, so the source metadata has to supply
// the width.
OwnedPtr<ISqlToSqlConverter> CreateApproxToIntervalSqlToSqlConverter(const SqlTypeMetadata& source,
                                                                     const SqlTypeMetadata& target) {
    return MakeSqlToSqlConverter<ApproxToIntervalCvt>(source, target);
}

// One class covers integer and exact numeric targets, unlike the numeric converters, which are
// instantiated for each integer width.
OwnedPtr<ICToSqlConverter> CreateIntervalToNumCToSqlConverter(const SqlCTypeMetadata& source,
                                                              const SqlTypeMetadata& target) {
    return MakeCToSqlConverter<IntervalToNumCvt>(source, target);
}
OwnedPtr<ISqlToCConverter> CreateIntervalToNumSqlToCConverter(const SqlTypeMetadata& source,
                                                              const SqlCTypeMetadata& target) {
    return MakeSqlToCConverter<IntervalToNumCvt>(source, target);
}
// As in the other two directions, the target metadata is the only place where the numeric type is
// given.
OwnedPtr<ISqlToSqlConverter> CreateIntervalToNumSqlToSqlConverter(const SqlTypeMetadata& source,
                                                                  const SqlTypeMetadata& target) {
    return MakeSqlToSqlConverter<IntervalToNumCvt>(source, target);
}

}  // namespace Tavrin::TypedDataWrapper
