/*
 * Lets code that fills the conversion tables name these factories without seeing a converter
 * class: only ConverterTable.h is included, and the templates are instantiated in the source file.
 * Declarations are grouped by converter class and ordered by source, from text through date and
 * time to timestamp. A class that serves all directions has a group of three; otherwise the two
 * functions with an SQL target form one group and the SQL-to-C function another. A function's
 * address goes into the DirectionCreators member of its direction, and calling it later with the
 * metadata of a pair yields the converter.
 */
#pragma once

#include "TypedDataWrapper/ConverterTable.h"

// Factory functions of the date, time and timestamp converters: one per class and table, for
// the cells of text to date, time and timestamp and of date, time and timestamp sources.
namespace Tavrin::TypedDataWrapper {

// In a DirectionCreators for CharToDateCvt this function belongs in c_to_sql, and the next two in
// sql_to_c and sql_to_sql. A member left out stays null, which says that the class does not serve
// that direction.
OwnedPtr<ICToSqlConverter> CreateCharToDateCToSqlConverter(const SqlCTypeMetadata& source,
                                                           const SqlTypeMetadata& target);
// The caller gets the converter as an ISqlToCConverter and does not learn its class, so a
// different class can be put behind this name without touching the code that uses it.
OwnedPtr<ISqlToCConverter> CreateCharToDateSqlToCConverter(const SqlTypeMetadata& source,
                                                           const SqlCTypeMetadata& target);
OwnedPtr<ISqlToSqlConverter> CreateCharToDateSqlToSqlConverter(const SqlTypeMetadata& source,
                                                               const SqlTypeMetadata& target);

// Parameter types must be changed here and in the definition together. If only one side changes,
// the definition becomes a separate overload and a use of this declaration fails at link time; a
// difference in the return type alone is already rejected by the compiler.
OwnedPtr<ICToSqlConverter> CreateCharToTimeCToSqlConverter(const SqlCTypeMetadata& source,
                                                           const SqlTypeMetadata& target);
OwnedPtr<ISqlToCConverter> CreateCharToTimeSqlToCConverter(const SqlTypeMetadata& source,
                                                           const SqlCTypeMetadata& target);
OwnedPtr<ISqlToSqlConverter> CreateCharToTimeSqlToSqlConverter(const SqlTypeMetadata& source,
                                                               const SqlTypeMetadata& target);

// Last of the text sources. They have no separate functions for wide text, unlike text targets,
// where Char and WChar each have a trio.
OwnedPtr<ICToSqlConverter> CreateCharToTimestampCToSqlConverter(const SqlCTypeMetadata& source,
                                                                const SqlTypeMetadata& target);
OwnedPtr<ISqlToCConverter> CreateCharToTimestampSqlToCConverter(const SqlTypeMetadata& source,
                                                                const SqlCTypeMetadata& target);
OwnedPtr<ISqlToSqlConverter> CreateCharToTimestampSqlToSqlConverter(const SqlTypeMetadata& source,
                                                                    const SqlTypeMetadata& target);

// Date sources begin here. They have functions for text and timestamp targets only.
OwnedPtr<ICToSqlConverter> CreateDateToCharCToSqlConverter(const SqlCTypeMetadata& source,
                                                           const SqlTypeMetadata& target);
OwnedPtr<ISqlToCConverter> CreateDateToCharSqlToCConverter(const SqlTypeMetadata& source,
                                                           const SqlCTypeMetadata& target);
OwnedPtr<ISqlToSqlConverter> CreateDateToCharSqlToSqlConverter(const SqlTypeMetadata& source,
                                                               const SqlTypeMetadata& target);

OwnedPtr<ICToSqlConverter> CreateDateToWCharCToSqlConverter(const SqlCTypeMetadata& source,
                                                            const SqlTypeMetadata& target);
OwnedPtr<ISqlToCConverter> CreateDateToWCharSqlToCConverter(const SqlTypeMetadata& source,
                                                            const SqlCTypeMetadata& target);
OwnedPtr<ISqlToSqlConverter> CreateDateToWCharSqlToSqlConverter(const SqlTypeMetadata& source,
                                                                const SqlTypeMetadata& target);

// This pair has no SQL-to-C member, so a DirectionCreators built from DateToTimestampCvt keeps
// sql_to_c null. An SQL date going to a C timestamp needs the function declared after the pair.
OwnedPtr<ICToSqlConverter> CreateDateToTimestampCToSqlConverter(const SqlCTypeMetadata& source,
                                                                const SqlTypeMetadata& target);
OwnedPtr<ISqlToSqlConverter> CreateDateToTimestampSqlToSqlConverter(const SqlTypeMetadata& source,
                                                                    const SqlTypeMetadata& target);

// The C before Timestamp in the name marks a target held in a C type; the C in CToSql marks the
// source side instead. Both appear in these names, so read them apart when choosing a function.
OwnedPtr<ISqlToCConverter> CreateDateToCTimestampSqlToCConverter(const SqlTypeMetadata& source,
                                                                 const SqlCTypeMetadata& target);

// Time sources begin here, with the same two text trios as date sources.
OwnedPtr<ICToSqlConverter> CreateTimeToCharCToSqlConverter(const SqlCTypeMetadata& source,
                                                           const SqlTypeMetadata& target);
OwnedPtr<ISqlToCConverter> CreateTimeToCharSqlToCConverter(const SqlTypeMetadata& source,
                                                           const SqlCTypeMetadata& target);
OwnedPtr<ISqlToSqlConverter> CreateTimeToCharSqlToSqlConverter(const SqlTypeMetadata& source,
                                                               const SqlTypeMetadata& target);

OwnedPtr<ICToSqlConverter> CreateTimeToWCharCToSqlConverter(const SqlCTypeMetadata& source,
                                                            const SqlTypeMetadata& target);
OwnedPtr<ISqlToCConverter> CreateTimeToWCharSqlToCConverter(const SqlTypeMetadata& source,
                                                            const SqlCTypeMetadata& target);
OwnedPtr<ISqlToSqlConverter> CreateTimeToWCharSqlToSqlConverter(const SqlTypeMetadata& source,
                                                                const SqlTypeMetadata& target);

// Serves a time target held in an SQL type, whether the source is a C or an SQL type. For an SQL
// time going to a C time, use the separate function below.
OwnedPtr<ICToSqlConverter> CreateTimeToTimeCToSqlConverter(const SqlCTypeMetadata& source,
                                                           const SqlTypeMetadata& target);
OwnedPtr<ISqlToSqlConverter> CreateTimeToTimeSqlToSqlConverter(const SqlTypeMetadata& source,
                                                               const SqlTypeMetadata& target);

OwnedPtr<ISqlToCConverter> CreateTimeToCTimeSqlToCConverter(const SqlTypeMetadata& source,
                                                            const SqlCTypeMetadata& target);

// Used for a timestamp target in the C-to-SQL and SQL-to-SQL tables. The SQL-to-C table takes the
// TimeToCTimestamp function, so the full set of cells for these kinds draws on two converter
// classes.
OwnedPtr<ICToSqlConverter> CreateTimeToTimestampCToSqlConverter(const SqlCTypeMetadata& source,
                                                                const SqlTypeMetadata& target);
OwnedPtr<ISqlToSqlConverter> CreateTimeToTimestampSqlToSqlConverter(const SqlTypeMetadata& source,
                                                                    const SqlTypeMetadata& target);

OwnedPtr<ISqlToCConverter> CreateTimeToCTimestampSqlToCConverter(const SqlTypeMetadata& source,
                                                                 const SqlCTypeMetadata& target);

// Timestamp sources begin here and have the widest set of targets: both kinds of text, then date,
// time and timestamp.
OwnedPtr<ICToSqlConverter> CreateTimestampToCharCToSqlConverter(const SqlCTypeMetadata& source,
                                                                const SqlTypeMetadata& target);
OwnedPtr<ISqlToCConverter> CreateTimestampToCharSqlToCConverter(const SqlTypeMetadata& source,
                                                                const SqlCTypeMetadata& target);
OwnedPtr<ISqlToSqlConverter> CreateTimestampToCharSqlToSqlConverter(const SqlTypeMetadata& source,
                                                                    const SqlTypeMetadata& target);

OwnedPtr<ICToSqlConverter> CreateTimestampToWCharCToSqlConverter(const SqlCTypeMetadata& source,
                                                                 const SqlTypeMetadata& target);
OwnedPtr<ISqlToCConverter> CreateTimestampToWCharSqlToCConverter(const SqlTypeMetadata& source,
                                                                 const SqlCTypeMetadata& target);
OwnedPtr<ISqlToSqlConverter> CreateTimestampToWCharSqlToSqlConverter(const SqlTypeMetadata& source,
                                                                     const SqlTypeMetadata& target);

// Going from timestamp to date is a different class from going from date to timestamp, with the
// same signature, so a function entered for the reversed pair would compile.
OwnedPtr<ICToSqlConverter> CreateTimestampToDateCToSqlConverter(const SqlCTypeMetadata& source,
                                                                const SqlTypeMetadata& target);
OwnedPtr<ISqlToSqlConverter> CreateTimestampToDateSqlToSqlConverter(const SqlTypeMetadata& source,
                                                                    const SqlTypeMetadata& target);

OwnedPtr<ICToSqlConverter> CreateTimestampToTimeCToSqlConverter(const SqlCTypeMetadata& source,
                                                                const SqlTypeMetadata& target);
OwnedPtr<ISqlToSqlConverter> CreateTimestampToTimeSqlToSqlConverter(const SqlTypeMetadata& source,
                                                                    const SqlTypeMetadata& target);

// The two timestamp sides may still be described by different metadata, and both descriptions are
// passed to the converter.
OwnedPtr<ICToSqlConverter> CreateTimestampToTimestampCToSqlConverter(const SqlCTypeMetadata& source,
                                                                     const SqlTypeMetadata& target);
OwnedPtr<ISqlToSqlConverter> CreateTimestampToTimestampSqlToSqlConverter(const SqlTypeMetadata& source,
                                                                         const SqlTypeMetadata& target);

// Together with the two functions after it, this fills the SQL-to-C direction for timestamp
// sources with a date, time or timestamp target. Each stands alone because its class is used for
// no other direction.
OwnedPtr<ISqlToCConverter> CreateTimestampToCDateSqlToCConverter(const SqlTypeMetadata& source,
                                                                 const SqlCTypeMetadata& target);

OwnedPtr<ISqlToCConverter> CreateTimestampToCTimeSqlToCConverter(const SqlTypeMetadata& source,
                                                                 const SqlCTypeMetadata& target);

OwnedPtr<ISqlToCConverter> CreateTimestampToCTimestampSqlToCConverter(const SqlTypeMetadata& source,
                                                                      const SqlCTypeMetadata& target);

}  // namespace Tavrin::TypedDataWrapper
