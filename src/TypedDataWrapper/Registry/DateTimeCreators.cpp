/*
 * Turns the date, time and timestamp converter classes into plain functions whose addresses can be
 * stored in the conversion tables. Each function fixes one converter class as the template
 * argument of one Make function, hands on the source and target metadata in the order received,
 * and returns the resulting OwnedPtr as it comes. Nothing is checked, cached or shared at this
 * level, so an empty result or an exception from the Make function would reach the caller
 * unchanged. The direction in the name, the Make function and the returned interface must agree;
 * the template argument picks the conversion.
 */
#include "TypedDataWrapper/Registry/DateTimeCreators.h"

#include "TypedDataWrapper/Conversions/CharToDateTimeCvt.h"
#include "TypedDataWrapper/Conversions/DateCvt.h"
#include "TypedDataWrapper/Conversions/TimeCvt.h"
#include "TypedDataWrapper/Conversions/TimestampCvt.h"
#include "TypedDataWrapper/Registry/ConverterCreators.h"

namespace Tavrin::TypedDataWrapper {

// CharToDateCvt serves all three directions, so three factories share one template argument and
// differ in the metadata types. SqlCTypeMetadata describes the side held in a C type,
// SqlTypeMetadata the side held in an SQL type: text in a C type going to an SQL date takes this
// function.
OwnedPtr<ICToSqlConverter> CreateCharToDateCToSqlConverter(const SqlCTypeMetadata& source,
                                                           const SqlTypeMetadata& target) {
    return MakeCToSqlConverter<CharToDateCvt>(source, target);
}

// Mirror of the C-to-SQL factory: the text is now the SQL side and the date the C side. The two
// functions take the same metadata types in opposite order, so each fits only the table of its own
// direction.
OwnedPtr<ISqlToCConverter> CreateCharToDateSqlToCConverter(const SqlTypeMetadata& source,
                                                           const SqlCTypeMetadata& target) {
    return MakeSqlToCConverter<CharToDateCvt>(source, target);
}

// Both parameters have the same type here, so swapping source and target by mistake would still
// compile. The order has to be kept by hand, source first, both in this function and in its
// callers.
OwnedPtr<ISqlToSqlConverter> CreateCharToDateSqlToSqlConverter(const SqlTypeMetadata& source,
                                                               const SqlTypeMetadata& target) {
    return MakeSqlToSqlConverter<CharToDateCvt>(source, target);
}

// Differs from the text-to-date trio only in the template argument. When a trio is copied for
// another class, the argument must change in all three bodies: one left behind still compiles,
// because neither the return type nor the parameters depend on the converter class.
OwnedPtr<ICToSqlConverter> CreateCharToTimeCToSqlConverter(const SqlCTypeMetadata& source,
                                                           const SqlTypeMetadata& target) {
    return MakeCToSqlConverter<CharToTimeCvt>(source, target);
}

OwnedPtr<ISqlToCConverter> CreateCharToTimeSqlToCConverter(const SqlTypeMetadata& source,
                                                           const SqlCTypeMetadata& target) {
    return MakeSqlToCConverter<CharToTimeCvt>(source, target);
}

OwnedPtr<ISqlToSqlConverter> CreateCharToTimeSqlToSqlConverter(const SqlTypeMetadata& source,
                                                               const SqlTypeMetadata& target) {
    return MakeSqlToSqlConverter<CharToTimeCvt>(source, target);
}

OwnedPtr<ICToSqlConverter> CreateCharToTimestampCToSqlConverter(const SqlCTypeMetadata& source,
                                                                const SqlTypeMetadata& target) {
    return MakeCToSqlConverter<CharToTimestampCvt>(source, target);
}

// A text source uses the same class for a C timestamp as for an SQL timestamp. Date, time and
// timestamp sources differ in this: for them a timestamp target in a C type has a converter class
// of its own.
OwnedPtr<ISqlToCConverter> CreateCharToTimestampSqlToCConverter(const SqlTypeMetadata& source,
                                                                const SqlCTypeMetadata& target) {
    return MakeSqlToCConverter<CharToTimestampCvt>(source, target);
}

OwnedPtr<ISqlToSqlConverter> CreateCharToTimestampSqlToSqlConverter(const SqlTypeMetadata& source,
                                                                    const SqlTypeMetadata& target) {
    return MakeSqlToSqlConverter<CharToTimestampCvt>(source, target);
}

// Text as a target is split in two, DateToCharCvt and DateToWCharCvt, while text as a source goes
// through a single class per target kind in the functions above.
OwnedPtr<ICToSqlConverter> CreateDateToCharCToSqlConverter(const SqlCTypeMetadata& source,
                                                           const SqlTypeMetadata& target) {
    return MakeCToSqlConverter<DateToCharCvt>(source, target);
}

OwnedPtr<ISqlToCConverter> CreateDateToCharSqlToCConverter(const SqlTypeMetadata& source,
                                                           const SqlCTypeMetadata& target) {
    return MakeSqlToCConverter<DateToCharCvt>(source, target);
}

OwnedPtr<ISqlToSqlConverter> CreateDateToCharSqlToSqlConverter(const SqlTypeMetadata& source,
                                                               const SqlTypeMetadata& target) {
    return MakeSqlToSqlConverter<DateToCharCvt>(source, target);
}

// Has the same signature as the factory for DateToCharCvt, so the compiler cannot tell when the
// two are exchanged in a table. The cell of the target type must be matched to the right function
// by whoever fills it.
OwnedPtr<ICToSqlConverter> CreateDateToWCharCToSqlConverter(const SqlCTypeMetadata& source,
                                                            const SqlTypeMetadata& target) {
    return MakeCToSqlConverter<DateToWCharCvt>(source, target);
}

OwnedPtr<ISqlToCConverter> CreateDateToWCharSqlToCConverter(const SqlTypeMetadata& source,
                                                            const SqlCTypeMetadata& target) {
    return MakeSqlToCConverter<DateToWCharCvt>(source, target);
}

OwnedPtr<ISqlToSqlConverter> CreateDateToWCharSqlToSqlConverter(const SqlTypeMetadata& source,
                                                                const SqlTypeMetadata& target) {
    return MakeSqlToSqlConverter<DateToWCharCvt>(source, target);
}

// DateToTimestampCvt is used for SQL targets only, from a C or an SQL source. The SQL-to-C
// direction has a different class, so these two functions do not form a trio.
OwnedPtr<ICToSqlConverter> CreateDateToTimestampCToSqlConverter(const SqlCTypeMetadata& source,
                                                                const SqlTypeMetadata& target) {
    return MakeCToSqlConverter<DateToTimestampCvt>(source, target);
}

OwnedPtr<ISqlToSqlConverter> CreateDateToTimestampSqlToSqlConverter(const SqlTypeMetadata& source,
                                                                    const SqlTypeMetadata& target) {
    return MakeSqlToSqlConverter<DateToTimestampCvt>(source, target);
}

// Completes date to timestamp for a target held in a C type. Passing DateToTimestampCvt here would
// name the class used for SQL targets instead.
OwnedPtr<ISqlToCConverter> CreateDateToCTimestampSqlToCConverter(const SqlTypeMetadata& source,
                                                                 const SqlCTypeMetadata& target) {
    return MakeSqlToCConverter<DateToCTimestampCvt>(source, target);
}

// The metadata type is the same whether the source is a date or a time, so nothing in the
// signature shows that this function belongs to time sources. Only the class in the body does.
OwnedPtr<ICToSqlConverter> CreateTimeToCharCToSqlConverter(const SqlCTypeMetadata& source,
                                                           const SqlTypeMetadata& target) {
    return MakeCToSqlConverter<TimeToCharCvt>(source, target);
}

OwnedPtr<ISqlToCConverter> CreateTimeToCharSqlToCConverter(const SqlTypeMetadata& source,
                                                           const SqlCTypeMetadata& target) {
    return MakeSqlToCConverter<TimeToCharCvt>(source, target);
}

OwnedPtr<ISqlToSqlConverter> CreateTimeToCharSqlToSqlConverter(const SqlTypeMetadata& source,
                                                               const SqlTypeMetadata& target) {
    return MakeSqlToSqlConverter<TimeToCharCvt>(source, target);
}

OwnedPtr<ICToSqlConverter> CreateTimeToWCharCToSqlConverter(const SqlCTypeMetadata& source,
                                                            const SqlTypeMetadata& target) {
    return MakeCToSqlConverter<TimeToWCharCvt>(source, target);
}

OwnedPtr<ISqlToCConverter> CreateTimeToWCharSqlToCConverter(const SqlTypeMetadata& source,
                                                            const SqlCTypeMetadata& target) {
    return MakeSqlToCConverter<TimeToWCharCvt>(source, target);
}

OwnedPtr<ISqlToSqlConverter> CreateTimeToWCharSqlToSqlConverter(const SqlTypeMetadata& source,
                                                                const SqlTypeMetadata& target) {
    return MakeSqlToSqlConverter<TimeToWCharCvt>(source, target);
}

// A time going to a time still needs a factory: a null table cell stands for a pair without a
// conversion, so leaving this one out would make the pair look unsupported.
OwnedPtr<ICToSqlConverter> CreateTimeToTimeCToSqlConverter(const SqlCTypeMetadata& source,
                                                           const SqlTypeMetadata& target) {
    return MakeCToSqlConverter<TimeToTimeCvt>(source, target);
}

OwnedPtr<ISqlToSqlConverter> CreateTimeToTimeSqlToSqlConverter(const SqlTypeMetadata& source,
                                                               const SqlTypeMetadata& target) {
    return MakeSqlToSqlConverter<TimeToTimeCvt>(source, target);
}

// The target side decides the class: a time going to an SQL time uses TimeToTimeCvt, and one going
// to a C time uses TimeToCTimeCvt.
OwnedPtr<ISqlToCConverter> CreateTimeToCTimeSqlToCConverter(const SqlTypeMetadata& source,
                                                            const SqlCTypeMetadata& target) {
    return MakeSqlToCConverter<TimeToCTimeCvt>(source, target);
}

// A time holds no date, and none is supplied here. The function sees only the metadata of the two
// types, not a value, so how the date part is filled has to be settled outside it.
OwnedPtr<ICToSqlConverter> CreateTimeToTimestampCToSqlConverter(const SqlCTypeMetadata& source,
                                                                const SqlTypeMetadata& target) {
    return MakeCToSqlConverter<TimeToTimestampCvt>(source, target);
}

OwnedPtr<ISqlToSqlConverter> CreateTimeToTimestampSqlToSqlConverter(const SqlTypeMetadata& source,
                                                                    const SqlTypeMetadata& target) {
    return MakeSqlToSqlConverter<TimeToTimestampCvt>(source, target);
}

// TimeToTimestampCvt and this class cover the same kinds for different target sides. A change to
// what time to timestamp should yield has to be considered for both classes.
OwnedPtr<ISqlToCConverter> CreateTimeToCTimestampSqlToCConverter(const SqlTypeMetadata& source,
                                                                 const SqlCTypeMetadata& target) {
    return MakeSqlToCConverter<TimeToCTimestampCvt>(source, target);
}

// Timestamp to text returns to the full trio, as text targets do for date and time sources as
// well: one class covers C and SQL targets alike.
OwnedPtr<ICToSqlConverter> CreateTimestampToCharCToSqlConverter(const SqlCTypeMetadata& source,
                                                                const SqlTypeMetadata& target) {
    return MakeCToSqlConverter<TimestampToCharCvt>(source, target);
}

OwnedPtr<ISqlToCConverter> CreateTimestampToCharSqlToCConverter(const SqlTypeMetadata& source,
                                                                const SqlCTypeMetadata& target) {
    return MakeSqlToCConverter<TimestampToCharCvt>(source, target);
}

OwnedPtr<ISqlToSqlConverter> CreateTimestampToCharSqlToSqlConverter(const SqlTypeMetadata& source,
                                                                    const SqlTypeMetadata& target) {
    return MakeSqlToSqlConverter<TimestampToCharCvt>(source, target);
}

OwnedPtr<ICToSqlConverter> CreateTimestampToWCharCToSqlConverter(const SqlCTypeMetadata& source,
                                                                 const SqlTypeMetadata& target) {
    return MakeCToSqlConverter<TimestampToWCharCvt>(source, target);
}

OwnedPtr<ISqlToCConverter> CreateTimestampToWCharSqlToCConverter(const SqlTypeMetadata& source,
                                                                 const SqlCTypeMetadata& target) {
    return MakeSqlToCConverter<TimestampToWCharCvt>(source, target);
}

OwnedPtr<ISqlToSqlConverter> CreateTimestampToWCharSqlToSqlConverter(const SqlTypeMetadata& source,
                                                                     const SqlTypeMetadata& target) {
    return MakeSqlToSqlConverter<TimestampToWCharCvt>(source, target);
}

// A timestamp holds more than a date can, and this factory does not look at what is dropped. Any
// handling of the time of day belongs to the converter class.
OwnedPtr<ICToSqlConverter> CreateTimestampToDateCToSqlConverter(const SqlCTypeMetadata& source,
                                                                const SqlTypeMetadata& target) {
    return MakeCToSqlConverter<TimestampToDateCvt>(source, target);
}

OwnedPtr<ISqlToSqlConverter> CreateTimestampToDateSqlToSqlConverter(const SqlTypeMetadata& source,
                                                                    const SqlTypeMetadata& target) {
    return MakeSqlToSqlConverter<TimestampToDateCvt>(source, target);
}

OwnedPtr<ICToSqlConverter> CreateTimestampToTimeCToSqlConverter(const SqlCTypeMetadata& source,
                                                                const SqlTypeMetadata& target) {
    return MakeCToSqlConverter<TimestampToTimeCvt>(source, target);
}

OwnedPtr<ISqlToSqlConverter> CreateTimestampToTimeSqlToSqlConverter(const SqlTypeMetadata& source,
                                                                    const SqlTypeMetadata& target) {
    return MakeSqlToSqlConverter<TimestampToTimeCvt>(source, target);
}

// Same kind on both sides, yet registered like any other pair, as with time to time. In the
// SQL-to-SQL version even the two metadata types are equal, and a converter is still built without
// comparing them.
OwnedPtr<ICToSqlConverter> CreateTimestampToTimestampCToSqlConverter(const SqlCTypeMetadata& source,
                                                                     const SqlTypeMetadata& target) {
    return MakeCToSqlConverter<TimestampToTimestampCvt>(source, target);
}

OwnedPtr<ISqlToSqlConverter> CreateTimestampToTimestampSqlToSqlConverter(const SqlTypeMetadata& source,
                                                                         const SqlTypeMetadata& target) {
    return MakeSqlToSqlConverter<TimestampToTimestampCvt>(source, target);
}

// The last three functions are the C-target counterparts of the timestamp-to-date,
// timestamp-to-time and timestamp-to-timestamp pairs above, in the same order.
OwnedPtr<ISqlToCConverter> CreateTimestampToCDateSqlToCConverter(const SqlTypeMetadata& source,
                                                                 const SqlCTypeMetadata& target) {
    return MakeSqlToCConverter<TimestampToCDateCvt>(source, target);
}

OwnedPtr<ISqlToCConverter> CreateTimestampToCTimeSqlToCConverter(const SqlTypeMetadata& source,
                                                                 const SqlCTypeMetadata& target) {
    return MakeSqlToCConverter<TimestampToCTimeCvt>(source, target);
}

// Brings each direction to 15 factories. Nine classes serve all three directions; six more serve
// both directions with an SQL target, and another six serve SQL-to-C alone, so every table
// direction counts 9 + 6 = 15, which makes 45 functions for 21 classes.
OwnedPtr<ISqlToCConverter> CreateTimestampToCTimestampSqlToCConverter(const SqlTypeMetadata& source,
                                                                      const SqlCTypeMetadata& target) {
    return MakeSqlToCConverter<TimestampToCTimestampCvt>(source, target);
}

}  // namespace Tavrin::TypedDataWrapper
