/*
 * Decides which creator function stands in each cell of the three converter tables.
 * RegistryTableFillers hands out one fill function per table; each walks its rectangle of source
 * and target ids through FillTable, which asks ConverterCreatorsFor for the pair's set of creators
 * and stores the member for its own direction. ConverterCreatorsFor sorts both ids into kinds and
 * tries one family of conversions after another, where an empty set means that the family does not
 * know the pair. A pair that no family knows ends as a null cell. Nothing is kept between calls,
 * so the result depends on the two ids alone.
 */
#include "TypedDataWrapper/Registry/ConverterTables.h"

#include <optional>

#include "TypedDataWrapper/Registry/BinaryGuidCreators.h"
#include "TypedDataWrapper/Registry/DateTimeCreators.h"
#include "TypedDataWrapper/Registry/EncodingChosenCreators.h"
#include "TypedDataWrapper/Registry/ExactNumericCreators.h"
#include "TypedDataWrapper/Registry/FixedNumericCreators.h"
#include "TypedDataWrapper/Registry/IntervalCreators.h"
#include "TypedDataWrapper/Registry/NumberTextCreators.h"

namespace Tavrin::TypedDataWrapper {
namespace {

// The C types that have a table row or column; SQL_C_DEFAULT is replaced before any lookup and
// SQL_C_XML converts to nothing.
constexpr TDWType kLastTableCType = kTdwCGuid;

// Defined by exclusion: a kind that is not a bit, REAL or DOUBLE counts as an integer, so a new
// non-integer kind has to be added here.
bool IsIntegerKind(FixedNumericKind kind) {
    return kind != FixedNumericKind::kBit && kind != FixedNumericKind::kReal &&
           kind != FixedNumericKind::kDouble;
}

// A bit is not counted as unsigned; SharedFixedNumericCreators gives it a rule of its own before
// it asks this.
bool IsUnsignedKind(FixedNumericKind kind) {
    return kind == FixedNumericKind::kUTinyInt || kind == FixedNumericKind::kUSmallInt ||
           kind == FixedNumericKind::kUInteger || kind == FixedNumericKind::kUBigInt;
}

// Width in bytes of the stored value. SharedFixedNumericCreators uses it both to name the copy
// class and to tell a widening from a conversion of equal width.
int WidthOf(FixedNumericKind kind) {
    switch (kind) {
        case FixedNumericKind::kBit:
        case FixedNumericKind::kSTinyInt:
        case FixedNumericKind::kUTinyInt:
            return 1;
        case FixedNumericKind::kSSmallInt:
        case FixedNumericKind::kUSmallInt:
            return 2;
        case FixedNumericKind::kSInteger:
        case FixedNumericKind::kUInteger:
        case FixedNumericKind::kReal:
            return 4;
        case FixedNumericKind::kSBigInt:
        case FixedNumericKind::kUBigInt:
        case FixedNumericKind::kDouble:
            return 8;
    }
    // The switch has no default, so a kind without a case ends here with width 0.
    return 0;
}

// The inverse of WidthOf for unsigned kinds. Any width other than 1, 2 or 4 gives kUBigInt.
FixedNumericKind UnsignedOfWidth(int width) {
    switch (width) {
        case 1:
            return FixedNumericKind::kUTinyInt;
        case 2:
            return FixedNumericKind::kUSmallInt;
        case 4:
            return FixedNumericKind::kUInteger;
        default:
            return FixedNumericKind::kUBigInt;
    }
}

// Pairs whose conversions write the same bytes share one class: copies between equal
// representations are byte copies of their width (REAL into REAL is the 4-byte copy of the
// integers; DOUBLE keeps a copy class of its own), a bit is written into an integer of any
// signedness as the unsigned integer of that width, and an unsigned integer widens into a signed
// or an unsigned target alike.
DirectionCreators SharedFixedNumericCreators(FixedNumericKind source, FixedNumericKind target) {
    // REAL into REAL has width 4 and so becomes the kUInteger copy; bit into bit has width 1 and
    // becomes the kUTinyInt copy. DOUBLE is excluded and reaches the last return with its own
    // pair.
    if (source == target && source != FixedNumericKind::kDouble) {
        const FixedNumericKind copy = UnsignedOfWidth(WidthOf(source));
        return FixedNumericCreators(copy, copy);
    }
    // For example, a bit into kSBigInt uses the class for a bit into kUBigInt.
    if (source == FixedNumericKind::kBit && IsIntegerKind(target)) {
        return FixedNumericCreators(source, UnsignedOfWidth(WidthOf(target)));
    }
    // The target must be strictly wider: kUSmallInt into kSInteger can use the kUInteger class,
    // because each source value fits both. At equal width the pair keeps its own class, since
    // 3000000000 fits kUInteger but not kSInteger.
    if (IsUnsignedKind(source) && IsIntegerKind(target) && WidthOf(target) > WidthOf(source)) {
        return FixedNumericCreators(source, UnsignedOfWidth(WidthOf(target)));
    }
    // Left over are the pairs that share nothing: signed sources into another kind, unsigned ones
    // into a signed kind of equal width or into a narrower one, and conversions to or from REAL
    // and DOUBLE.
    return FixedNumericCreators(source, target);
}

// The kinds of value that the families below tell apart; both SQL and C ids map to them. The
// fixed-size numerics are told apart by FixedNumericKindOf.
enum class ValueKind {
    kOther,
    kText,
    kWideText,
    kBinary,
    kExactNumeric,
    kDate,
    kTime,
    kTimestamp,
    kYearMonthInterval,
    kDayTimeInterval,
    kGuid,
};

// Maps the SQL id and the C id of one sort of value to the same kind, so that the family functions
// can test a pair without regard to its direction.
ValueKind KindOf(TDWType id) {
    switch (id) {
        case kTdwCChar:
        case kTdwSqlChar:
        case kTdwSqlVarChar:
        case kTdwSqlLongVarChar:
            return ValueKind::kText;
        case kTdwCWChar:
        case kTdwSqlWChar:
        case kTdwSqlWVarChar:
        case kTdwSqlWLongVarChar:
            return ValueKind::kWideText;
        case kTdwCBinary:
        case kTdwSqlBinary:
        case kTdwSqlVarBinary:
        case kTdwSqlLongVarBinary:
            return ValueKind::kBinary;
        case kTdwCNumeric:
        case kTdwSqlNumeric:
        case kTdwSqlDecimal:
            return ValueKind::kExactNumeric;
        case kTdwCTypeDate:
        case kTdwSqlTypeDate:
            return ValueKind::kDate;
        case kTdwCTypeTime:
        case kTdwSqlTypeTime:
            return ValueKind::kTime;
        case kTdwCTypeTimestamp:
        case kTdwSqlTypeTimestamp:
            return ValueKind::kTimestamp;
        case kTdwCGuid:
        case kTdwSqlGuid:
            return ValueKind::kGuid;
        // These ids need cases of their own: kTdwSqlIntervalYearToMonth is also the upper end of
        // the range tested under default and would otherwise come out as a day-time interval.
        case kTdwSqlIntervalYear:
        case kTdwSqlIntervalMonth:
        case kTdwSqlIntervalYearToMonth:
            return ValueKind::kYearMonthInterval;
        default:
            if (id >= kTdwSqlIntervalDay && id <= kTdwSqlIntervalYearToMonth) {
                return ValueKind::kDayTimeInterval;
            }
            // A C interval id is shifted to its SQL counterpart and looked up again, so the split
            // into year-month and day-time is written down only once. This needs the C interval
            // ids to stand in the same order as the SQL ones.
            if (id >= kTdwCIntervalDay && id <= kTdwCIntervalYearToMonth) {
                return KindOf(id + kTdwSqlToCOffset);
            }
            return ValueKind::kOther;
    }
}

bool IsText(ValueKind kind) { return kind == ValueKind::kText || kind == ValueKind::kWideText; }

bool IsInterval(ValueKind kind) {
    return kind == ValueKind::kYearMonthInterval || kind == ValueKind::kDayTimeInterval;
}

// Only SQL ids are listed; a C id is shifted by kTdwSqlToCOffset and tested against the same list.
bool IsMultiFieldInterval(TDWType id) {
    switch (id) {
        case kTdwSqlIntervalDayToHour:
        case kTdwSqlIntervalDayToMinute:
        case kTdwSqlIntervalDayToSecond:
        case kTdwSqlIntervalHourToMinute:
        case kTdwSqlIntervalHourToSecond:
        case kTdwSqlIntervalMinuteToSecond:
        case kTdwSqlIntervalYearToMonth:
            return true;
        default:
            return IsCTypeId(id) && IsMultiFieldInterval(id + kTdwSqlToCOffset);
    }
}

bool IsSecondInterval(TDWType id) { return id == kTdwSqlIntervalSecond || id == kTdwCIntervalSecond; }

// What remains after both exclusions is an interval such as kTdwSqlIntervalDay or
// kTdwSqlIntervalYear. SECOND is kept apart because numbers go into it through different creators.
bool IsSingleFieldInterval(TDWType id) {
    return IsInterval(KindOf(id)) && !IsMultiFieldInterval(id) && !IsSecondInterval(id);
}

// Bits, exact numerics, integers and approximate numbers, SQL or C.
bool IsNumber(TDWType id) {
    return FixedNumericKindOf(id).has_value() || KindOf(id) == ValueKind::kExactNumeric;
}

// Dates, times and timestamps into text of the target's width, and into each other.
DirectionCreators TemporalToTextCreators(ValueKind source, bool wide) {
    // Each set names only the two directions with an SQL source, which leaves c_to_sql null. C
    // values that go into text never get here: ConverterCreatorsFor deals with them earlier.
    switch (source) {
        case ValueKind::kDate:
            return wide ? DirectionCreators{CreateDateToWCharSqlToCConverter,
                                            CreateDateToWCharSqlToSqlConverter}
                        : DirectionCreators{CreateDateToCharSqlToCConverter,
                                            CreateDateToCharSqlToSqlConverter};
        case ValueKind::kTime:
            return wide ? DirectionCreators{CreateTimeToWCharSqlToCConverter,
                                            CreateTimeToWCharSqlToSqlConverter}
                        : DirectionCreators{CreateTimeToCharSqlToCConverter,
                                            CreateTimeToCharSqlToSqlConverter};
        case ValueKind::kTimestamp:
            return wide ? DirectionCreators{CreateTimestampToWCharSqlToCConverter,
                                            CreateTimestampToWCharSqlToSqlConverter}
                        : DirectionCreators{CreateTimestampToCharSqlToCConverter,
                                            CreateTimestampToCharSqlToSqlConverter};
        default:
            return {};
    }
}

// The width of the text plays no part here, unlike in the opposite direction: narrow and wide
// sources get the same creators, and all three directions are present.
DirectionCreators TextToTemporalCreators(ValueKind target) {
    switch (target) {
        case ValueKind::kDate:
            return {CreateCharToDateSqlToCConverter, CreateCharToDateSqlToSqlConverter,
                    CreateCharToDateCToSqlConverter};
        case ValueKind::kTime:
            return {CreateCharToTimeSqlToCConverter, CreateCharToTimeSqlToSqlConverter,
                    CreateCharToTimeCToSqlConverter};
        case ValueKind::kTimestamp:
            return {CreateCharToTimestampSqlToCConverter, CreateCharToTimestampSqlToSqlConverter,
                    CreateCharToTimestampCToSqlConverter};
        default:
            return {};
    }
}

// Covers seven of the nine pairs. A date into a time and a time into a date share no fields and
// fall through to the empty set.
DirectionCreators TemporalCreators(ValueKind source, ValueKind target) {
    using K = ValueKind;
    if (source == K::kDate && target == K::kDate) {
        return DateCopyCreators();
    }
    if (source == K::kDate && target == K::kTimestamp) {
        return {CreateDateToCTimestampSqlToCConverter, CreateDateToTimestampSqlToSqlConverter,
                CreateDateToTimestampCToSqlConverter};
    }
    if (source == K::kTime && target == K::kTime) {
        return {CreateTimeToCTimeSqlToCConverter, CreateTimeToTimeSqlToSqlConverter,
                CreateTimeToTimeCToSqlConverter};
    }
    if (source == K::kTime && target == K::kTimestamp) {
        return {CreateTimeToCTimestampSqlToCConverter, CreateTimeToTimestampSqlToSqlConverter,
                CreateTimeToTimestampCToSqlConverter};
    }
    if (source == K::kTimestamp && target == K::kDate) {
        return {CreateTimestampToCDateSqlToCConverter, CreateTimestampToDateSqlToSqlConverter,
                CreateTimestampToDateCToSqlConverter};
    }
    if (source == K::kTimestamp && target == K::kTime) {
        return {CreateTimestampToCTimeSqlToCConverter, CreateTimestampToTimeSqlToSqlConverter,
                CreateTimestampToTimeCToSqlConverter};
    }
    if (source == K::kTimestamp && target == K::kTimestamp) {
        return {CreateTimestampToCTimestampSqlToCConverter, CreateTimestampToTimestampSqlToSqlConverter,
                CreateTimestampToTimestampCToSqlConverter};
    }
    return {};
}

bool IsTemporal(ValueKind kind) {
    return kind == ValueKind::kDate || kind == ValueKind::kTime || kind == ValueKind::kTimestamp;
}

// The families whose classes read their value's kind from the holders, for pairs of kinds.
DirectionCreators KindCreators(TDWType source, TDWType target) {
    // Each test below names a different pair of kinds, so at most one can match and their order
    // does not affect the result.
    const ValueKind from = KindOf(source);
    const ValueKind to = KindOf(target);
    if (IsText(from) && to == ValueKind::kExactNumeric) {
        return CharToNumericCreators();
    }
    if (from == ValueKind::kExactNumeric && IsText(to)) {
        return NumericToCharCreators();
    }
    if (from == ValueKind::kExactNumeric && to == ValueKind::kExactNumeric) {
        return NumericToNumericCreators();
    }
    if (from == ValueKind::kGuid && to == ValueKind::kGuid) {
        // Between two SQL GUIDs the plain copy; the C GUID structure has a class of its own.
        return IsSqlTypeId(source) && IsSqlTypeId(target) ? GuidSqlCopyCreators() : GuidToGuidCreators();
    }
    if (IsText(from) && IsTemporal(to)) {
        return TextToTemporalCreators(to);
    }
    if (IsTemporal(from) && IsText(to)) {
        return TemporalToTextCreators(from, to == ValueKind::kWideText);
    }
    if (IsTemporal(from) && IsTemporal(to)) {
        return TemporalCreators(from, to);
    }
    if (IsText(from) && IsInterval(to)) {
        return {CreateCharToIntervalSqlToCConverter, CreateCharToIntervalSqlToSqlConverter,
                CreateCharToIntervalCToSqlConverter};
    }
    if (IsInterval(from) && IsText(to)) {
        return to == ValueKind::kWideText ? DirectionCreators{CreateIntervalToWCharSqlToCConverter,
                                                              CreateIntervalToWCharSqlToSqlConverter}
                                          : DirectionCreators{CreateIntervalToCharSqlToCConverter,
                                                              CreateIntervalToCharSqlToSqlConverter};
    }
    // An interval converts only into one of its own class, year-month or day-time.
    if (IsInterval(from) && from == to) {
        return {CreateIntervalToIntervalSqlToCConverter, CreateIntervalToIntervalSqlToSqlConverter,
                CreateIntervalToIntervalCToSqlConverter};
    }
    // Reached for pairs such as a date and a GUID; the empty set becomes a null cell.
    return {};
}

// Values as bytes: copies between binary types, binary as hexadecimal text and back, fixed-size
// values as their stored bytes and, from SQL_C_BINARY, back.
DirectionCreators BinaryCreators(TDWType source, TDWType target) {
    const ValueKind from = KindOf(source);
    const ValueKind to = KindOf(target);
    // The text and binary pairs must be taken out first, because the later test on the target
    // alone would also accept them as fixed-size values.
    if (from == ValueKind::kBinary && to == ValueKind::kBinary) {
        return ByteCopyCreators();
    }
    // In the tables only SQL binary sources get this far; SQL_C_BINARY into text has already been
    // answered in ConverterCreatorsFor.
    if (from == ValueKind::kBinary && IsText(to)) {
        return BinaryToCharCreators();
    }
    if (IsText(from) && to == ValueKind::kBinary) {
        return CharToBinaryCreators();
    }
    if (to == ValueKind::kBinary) {
        // Only SQL values go into binary; an SQL GUID has no SQL binary form.
        DirectionCreators creators = ValueToBinaryCreators();
        // The set arrives with all directions filled, so the unwanted ones are cleared in this
        // local copy. A C date into SQL binary therefore has a null cell, while an SQL date into
        // SQL binary keeps its creator.
        creators.c_to_sql = nullptr;
        if (from == ValueKind::kGuid) {
            creators.sql_to_sql = nullptr;
        }
        return creators;
    }
    // SQL_C_BINARY into any other SQL type; SQL binary values go nowhere else.
    return source == kTdwCBinary ? DirectionCreators{nullptr, nullptr, BinaryToValueCreators().c_to_sql}
                                 : DirectionCreators{};
}

// Numbers into single-field and SECOND intervals, and single-field, SECOND and multi-field
// intervals into integers and exact numerics (the multi-field ones refuse every value).
DirectionCreators NumberIntervalCreators(TDWType source, TDWType target) {
    const std::optional<FixedNumericKind> source_kind = FixedNumericKindOf(source);
    const std::optional<FixedNumericKind> target_kind = FixedNumericKindOf(target);
    const bool exact_source = KindOf(source) == ValueKind::kExactNumeric;
    const bool interval_target = IsSingleFieldInterval(target) || IsSecondInterval(target);
    // REAL and DOUBLE must be tested before the next condition, which accepts a source of any
    // fixed numeric kind and would send them to the creators for exact values.
    if (interval_target && source_kind &&
        (*source_kind == FixedNumericKind::kReal || *source_kind == FixedNumericKind::kDouble)) {
        return {CreateApproxToIntervalSqlToCConverter, CreateApproxToIntervalSqlToSqlConverter,
                CreateApproxToIntervalCToSqlConverter};
    }
    // Bits, integers and exact numerics arrive here. SECOND is split off from the other
    // single-field intervals, and a multi-field target has already made interval_target false.
    if (interval_target && (source_kind || exact_source)) {
        return IsSecondInterval(target) ? DirectionCreators{CreateNumToSecondIntervalSqlToCConverter,
                                                            CreateNumToSecondIntervalSqlToSqlConverter,
                                                            CreateNumToSecondIntervalCToSqlConverter}
                                        : DirectionCreators{CreateNumToSingleFieldIntervalSqlToCConverter,
                                                            CreateNumToSingleFieldIntervalSqlToSqlConverter,
                                                            CreateNumToSingleFieldIntervalCToSqlConverter};
    }
    const bool integer_target = target_kind && *target_kind != FixedNumericKind::kBit &&
                                *target_kind != FixedNumericKind::kReal &&
                                *target_kind != FixedNumericKind::kDouble;
    // Here the interval is the source, and its number of fields is not examined. Bit, REAL and
    // DOUBLE targets are left out, so an interval into DOUBLE gets the empty set.
    if (IsInterval(KindOf(source)) && (integer_target || KindOf(target) == ValueKind::kExactNumeric)) {
        return {CreateIntervalToNumSqlToCConverter, CreateIntervalToNumSqlToSqlConverter,
                CreateIntervalToNumCToSqlConverter};
    }
    return {};
}

// Bits, integers, approximate and exact numbers among themselves and with text.
DirectionCreators NumberCreators(TDWType source, TDWType target) {
    const std::optional<FixedNumericKind> source_kind = FixedNumericKindOf(source);
    const std::optional<FixedNumericKind> target_kind = FixedNumericKindOf(target);
    const bool exact_source = KindOf(source) == ValueKind::kExactNumeric;
    const bool exact_target = KindOf(target) == ValueKind::kExactNumeric;
    if (source_kind && target_kind) {
        // Only a change into a bit goes to the special creators. Bit into bit passes on to
        // SharedFixedNumericCreators, which treats it as a one-byte copy.
        if (*target_kind == FixedNumericKind::kBit && *source_kind != FixedNumericKind::kBit) {
            return FixedNumberToBitCreators(*source_kind);
        }
        return SharedFixedNumericCreators(*source_kind, *target_kind);
    }
    // From here on, at most one side has a fixed numeric kind, and the other must be an exact
    // numeric or text.
    if (exact_source && target_kind) {
        return *target_kind == FixedNumericKind::kBit ? NumericToBitCreators()
                                                      : NumericToFixedNumberCreators(*target_kind);
    }
    if (source_kind && exact_target) {
        return *source_kind == FixedNumericKind::kBit ? BitToNumericCreators()
                                                      : FixedNumberToNumericCreators(*source_kind);
    }
    // The source's text width is not looked at; only the target's numeric kind selects the
    // creators.
    if (IsText(KindOf(source)) && target_kind) {
        return CharToFixedNumberCreators(*target_kind);
    }
    if (source_kind && IsText(KindOf(target))) {
        return FixedNumberToCharCreators(*source_kind);
    }
    // Exact numerics among themselves or with text have no fixed numeric kind on either side. They
    // leave with the empty set and are picked up by KindCreators.
    return {};
}

}  // namespace

// Returns the creators for one pair, or an empty set when there is no conversion. The special
// cases come first and return at once; after them, an empty result from a number family passes the
// pair to the next one. FillTable reads only the member for its own table, so the other members of
// a set may be filled without taking effect.
DirectionCreators ConverterCreatorsFor(TDWType source, TDWType target) {
    const ValueKind from = KindOf(source);
    const ValueKind to = KindOf(target);
    // Text into text: a copy or a transcoding, by the two sides' encodings.
    if (IsText(from) && IsText(to)) {
        return {CreateSqlCharToCCharConverter, CreateSqlCharToSqlCharConverter,
                CreateCCharToSqlCharConverter};
    }
    if (IsCTypeId(source) && IsText(to)) {
        // The bytes of SQL_C_BINARY are copied as text; every other C value is written as text by
        // the converter that the target's encoding chooses.
        if (source == kTdwCBinary) {
            return {nullptr, nullptr, ByteCopyCreators().c_to_sql};
        }
        // A creator must never return an empty pointer, so CreateCToSqlCharConverter is entered
        // only when the source has its full set of text variants; otherwise the cell stays null.
        return CToTextVariants(source).IsComplete()
                   ? DirectionCreators{nullptr, nullptr, CreateCToSqlCharConverter}
                   : DirectionCreators{};
    }
    // This has to follow the block for C sources into text, which gives SQL_C_BINARY a byte copy
    // where BinaryCreators would choose hexadecimal text.
    if (from == ValueKind::kBinary || to == ValueKind::kBinary) {
        return BinaryCreators(source, target);
    }
    // NumberIntervalCreators accepts only single-field and SECOND targets, so numbers into
    // multi-field intervals are answered here.
    if (IsNumber(source) && IsMultiFieldInterval(target)) {
        return NumToMultiFieldIntervalCreators();
    }
    // An empty set is no final answer here: an integer into kTdwSqlIntervalDay, for example, finds
    // nothing in NumberCreators and gets its creators from NumberIntervalCreators.
    if (DirectionCreators creators = NumberCreators(source, target); !creators.IsEmpty()) {
        return creators;
    }
    if (DirectionCreators creators = NumberIntervalCreators(source, target); !creators.IsEmpty()) {
        return creators;
    }
    if (IsText(from) && to == ValueKind::kGuid) {
        return CharToGuidCreators();
    }
    if (from == ValueKind::kGuid && IsText(to)) {
        return GuidToCharCreators();
    }
    // Takes what is left: exact numerics among themselves or with text, GUID copies, and dates,
    // times, timestamps and intervals in their remaining pairs.
    return KindCreators(source, target);
}

namespace {

// Fills one rectangle of the table, with both ends of each id range included. Cells outside it are
// not written and keep the null they came with. The direction argument is a pointer to the member
// of DirectionCreators that belongs to this table, and its type must match the table's cell type.
template <class Creator>
void FillTable(std::span<Creator, kConverterTableCells> table, TDWType first_source, TDWType last_source,
               TDWType first_target, TDWType last_target, Creator DirectionCreators::*direction) {
    for (TDWType source = first_source; source <= last_source; ++source) {
        for (TDWType target = first_target; target <= last_target; ++target) {
            // With 78 targets to a row, source 2 and target 5 go to cell 2 x 78 + 5 = 161. A null
            // member is stored too, and marks a pair without a converter.
            table[ConverterTableCell(source, target)] = ConverterCreatorsFor(source, target).*direction;
        }
    }
}

}  // namespace

// Rows are SQL ids and columns are C ids. The bounds name the first and last id of each group, so
// an id added outside them gets no cell filled.
void FillSqlToCConverterTable(std::span<SqlToCConverterCreator, kConverterTableCells> table) {
    FillTable(table, kTdwSqlChar, kTdwSqlGuid, kTdwCChar, kLastTableCType, &DirectionCreators::sql_to_c);
}

void FillSqlToSqlConverterTable(std::span<SqlToSqlConverterCreator, kConverterTableCells> table) {
    FillTable(table, kTdwSqlChar, kTdwSqlGuid, kTdwSqlChar, kTdwSqlGuid, &DirectionCreators::sql_to_sql);
}

// The mirror of the SQL to C table: C ids are the rows here, so a pair's cell differs from the one
// in that table.
void FillCToSqlConverterTable(std::span<CToSqlConverterCreator, kConverterTableCells> table) {
    FillTable(table, kTdwCChar, kLastTableCType, kTdwSqlChar, kTdwSqlGuid, &DirectionCreators::c_to_sql);
}

// The order must follow the fields of ConverterTableFillers. Each field has a different function
// type, so a swapped pair does not compile.
ConverterTableFillers RegistryTableFillers() {
    return {FillSqlToCConverterTable, FillSqlToSqlConverterTable, FillCToSqlConverterTable};
}

}  // namespace Tavrin::TypedDataWrapper
