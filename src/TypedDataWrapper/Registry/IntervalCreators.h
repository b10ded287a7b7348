/*
 * Declares the creators of the interval converters, grouped by conversion with one function for
 * each direction. In each name, the part before the direction tells what is converted, and the
 * direction suffix fixes which parameter is C metadata and which is SQL metadata. The functions
 * have plain signatures so that their addresses can be stored as creator pointers, as
 * CToTextVariants does with two of them. Picking the right group for a pair of types is left to
 * the caller.
 */
#pragma once

#include "TypedDataWrapper/ConverterTable.h"

// Factory functions of the interval converters: one per class and table.
namespace Tavrin::TypedDataWrapper {

// Text to any interval kind.
OwnedPtr<ICToSqlConverter> CreateCharToIntervalCToSqlConverter(const SqlCTypeMetadata& source,
                                                               const SqlTypeMetadata& target);
// In the SQL-to-C direction the interval kind comes from the C metadata, which is the target here.
OwnedPtr<ISqlToCConverter> CreateCharToIntervalSqlToCConverter(const SqlTypeMetadata& source,
                                                               const SqlCTypeMetadata& target);
// Here both types are SQL types, and their order alone tells the text from the interval.
OwnedPtr<ISqlToSqlConverter> CreateCharToIntervalSqlToSqlConverter(const SqlTypeMetadata& source,
                                                                   const SqlTypeMetadata& target);

// Any interval kind to narrow text.
OwnedPtr<ICToSqlConverter> CreateIntervalToCharCToSqlConverter(const SqlCTypeMetadata& source,
                                                               const SqlTypeMetadata& target);
// For this direction, narrow or wide must be settled by choosing the function;
// CreateCToSqlCharConverter makes that choice only for C sources.
OwnedPtr<ISqlToCConverter> CreateIntervalToCharSqlToCConverter(const SqlTypeMetadata& source,
                                                               const SqlCTypeMetadata& target);
// Source and target are interchangeable to the compiler, so the interval has to be passed first.
OwnedPtr<ISqlToSqlConverter> CreateIntervalToCharSqlToSqlConverter(const SqlTypeMetadata& source,
                                                                   const SqlTypeMetadata& target);

// Any interval kind to wide text.
OwnedPtr<ICToSqlConverter> CreateIntervalToWCharCToSqlConverter(const SqlCTypeMetadata& source,
                                                                const SqlTypeMetadata& target);
// It takes the same parameters as CreateIntervalToCharSqlToCConverter, so a table entry holding
// the wrong one of the two would still compile.
OwnedPtr<ISqlToCConverter> CreateIntervalToWCharSqlToCConverter(const SqlTypeMetadata& source,
                                                                const SqlCTypeMetadata& target);
// Wide here concerns the text that is written; the interval source is the same as for the narrow
// group.
OwnedPtr<ISqlToSqlConverter> CreateIntervalToWCharSqlToSqlConverter(const SqlTypeMetadata& source,
                                                                    const SqlTypeMetadata& target);

// An interval kind into another of its class.
OwnedPtr<ICToSqlConverter> CreateIntervalToIntervalCToSqlConverter(const SqlCTypeMetadata& source,
                                                                   const SqlTypeMetadata& target);
// The two classes are year-month (YEAR, MONTH, YEAR TO MONTH) and day-time (DAY down to SECOND and
// their combinations). A month has no fixed number of days, so the classes do not convert into
// each other.
OwnedPtr<ISqlToCConverter> CreateIntervalToIntervalSqlToCConverter(const SqlTypeMetadata& source,
                                                                   const SqlCTypeMetadata& target);
// For example, DAY TO HOUR into HOUR stays within the day-time class, while DAY into MONTH would
// cross over.
OwnedPtr<ISqlToSqlConverter> CreateIntervalToIntervalSqlToSqlConverter(const SqlTypeMetadata& source,
                                                                       const SqlTypeMetadata& target);

// Bits, integers and exact numerics into YEAR, MONTH, DAY, HOUR or MINUTE.
OwnedPtr<ICToSqlConverter> CreateNumToSingleFieldIntervalCToSqlConverter(const SqlCTypeMetadata& source,
                                                                         const SqlTypeMetadata& target);
// SECOND is left out of this group and has its own functions below, so a table must test the
// target field before it picks one.
OwnedPtr<ISqlToCConverter> CreateNumToSingleFieldIntervalSqlToCConverter(const SqlTypeMetadata& source,
                                                                         const SqlCTypeMetadata& target);
// REAL, FLOAT and DOUBLE sources do not belong here, even for the same target fields; they go to
// the ApproxToInterval functions.
OwnedPtr<ISqlToSqlConverter> CreateNumToSingleFieldIntervalSqlToSqlConverter(const SqlTypeMetadata& source,
                                                                             const SqlTypeMetadata& target);

// Bits, integers and exact numerics into SECOND.
OwnedPtr<ICToSqlConverter> CreateNumToSecondIntervalCToSqlConverter(const SqlCTypeMetadata& source,
                                                                    const SqlTypeMetadata& target);
// The target is the C interval structure for SECOND, which has a separate field for the fraction.
OwnedPtr<ISqlToCConverter> CreateNumToSecondIntervalSqlToCConverter(const SqlTypeMetadata& source,
                                                                    const SqlCTypeMetadata& target);
// Only the target separates this group from the single-field one above; the sources are the same.
OwnedPtr<ISqlToSqlConverter> CreateNumToSecondIntervalSqlToSqlConverter(const SqlTypeMetadata& source,
                                                                        const SqlTypeMetadata& target);

// REAL, FLOAT and DOUBLE into one-field intervals.
OwnedPtr<ICToSqlConverter> CreateApproxToIntervalCToSqlConverter(const SqlCTypeMetadata& source,
                                                                 const SqlTypeMetadata& target);
// This group includes SECOND as a target, so floating-point sources need no second set of
// functions.
OwnedPtr<ISqlToCConverter> CreateApproxToIntervalSqlToCConverter(const SqlTypeMetadata& source,
                                                                 const SqlCTypeMetadata& target);
// Targets with several fields are outside this group; NumToMultiFieldIntervalCreators handles them
// for every number.
OwnedPtr<ISqlToSqlConverter> CreateApproxToIntervalSqlToSqlConverter(const SqlTypeMetadata& source,
                                                                     const SqlTypeMetadata& target);

// One-field intervals into integers and exact numerics (multi-field ones refused).
OwnedPtr<ICToSqlConverter> CreateIntervalToNumCToSqlConverter(const SqlCTypeMetadata& source,
                                                              const SqlTypeMetadata& target);
// Only an interval with one field is a plain count: 5 hours can become the number 5, but 1 day and
// 5 hours cannot without choosing a unit.
OwnedPtr<ISqlToCConverter> CreateIntervalToNumSqlToCConverter(const SqlTypeMetadata& source,
                                                              const SqlCTypeMetadata& target);
// The refusal of multi-field sources is not visible in the signature, so these functions accept
// the metadata of any interval kind.
OwnedPtr<ISqlToSqlConverter> CreateIntervalToNumSqlToSqlConverter(const SqlTypeMetadata& source,
                                                                  const SqlTypeMetadata& target);

}  // namespace Tavrin::TypedDataWrapper
