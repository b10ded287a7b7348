#include "TypedDataWrapper/Registry/ConverterTables.h"

#include <optional>

#include "TypedDataWrapper/Registry/FixedNumericCreators.h"

namespace Tavrin::TypedDataWrapper {
namespace {

// The C types that have a table row or column; SQL_C_DEFAULT is replaced before any lookup and
// SQL_C_XML converts to nothing.
constexpr TDWType kLastTableCType = kTdwCGuid;

bool IsIntegerKind(FixedNumericKind kind) {
    return kind != FixedNumericKind::kBit && kind != FixedNumericKind::kReal && kind != FixedNumericKind::kDouble;
}

bool IsUnsignedKind(FixedNumericKind kind) {
    return kind == FixedNumericKind::kUTinyInt || kind == FixedNumericKind::kUSmallInt ||
           kind == FixedNumericKind::kUInteger || kind == FixedNumericKind::kUBigInt;
}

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
    return 0;
}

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
    if (source == target && source != FixedNumericKind::kDouble) {
        const FixedNumericKind copy = UnsignedOfWidth(WidthOf(source));
        return FixedNumericCreators(copy, copy);
    }
    if (source == FixedNumericKind::kBit && IsIntegerKind(target)) {
        return FixedNumericCreators(source, UnsignedOfWidth(WidthOf(target)));
    }
    if (IsUnsignedKind(source) && IsIntegerKind(target) && WidthOf(target) > WidthOf(source)) {
        return FixedNumericCreators(source, UnsignedOfWidth(WidthOf(target)));
    }
    return FixedNumericCreators(source, target);
}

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

// Bits, exact numerics, integers and approximate numbers, SQL or C.
bool IsNumber(TDWType id) {
    return FixedNumericKindOf(id).has_value() || id == kTdwSqlNumeric || id == kTdwSqlDecimal || id == kTdwCNumeric;
}

bool IsDate(TDWType id) { return id == kTdwSqlTypeDate || id == kTdwCTypeDate; }

template <class Creator>
void FillTable(std::span<Creator, kConverterTableCells> table, TDWType first_source, TDWType last_source,
               TDWType first_target, TDWType last_target, Creator DirectionCreators::*direction) {
    for (TDWType source = first_source; source <= last_source; ++source) {
        for (TDWType target = first_target; target <= last_target; ++target) {
            table[ConverterTableCell(source, target)] = ConverterCreatorsFor(source, target).*direction;
        }
    }
}

}  // namespace

DirectionCreators ConverterCreatorsFor(TDWType source, TDWType target) {
    const std::optional<FixedNumericKind> source_kind = FixedNumericKindOf(source);
    const std::optional<FixedNumericKind> target_kind = FixedNumericKindOf(target);
    if (source_kind && target_kind) {
        return SharedFixedNumericCreators(*source_kind, *target_kind);
    }
    if (IsNumber(source) && IsMultiFieldInterval(target)) {
        return NumToMultiFieldIntervalCreators();
    }
    if (IsDate(source) && IsDate(target)) {
        return DateCopyCreators();
    }
    if (source == kTdwSqlGuid && target == kTdwSqlGuid) {
        return GuidSqlCopyCreators();
    }
    return {};
}

void FillSqlToCConverterTable(std::span<SqlToCConverterCreator, kConverterTableCells> table) {
    FillTable(table, kTdwSqlChar, kTdwSqlGuid, kTdwCChar, kLastTableCType, &DirectionCreators::sql_to_c);
}

void FillSqlToSqlConverterTable(std::span<SqlToSqlConverterCreator, kConverterTableCells> table) {
    FillTable(table, kTdwSqlChar, kTdwSqlGuid, kTdwSqlChar, kTdwSqlGuid, &DirectionCreators::sql_to_sql);
}

void FillCToSqlConverterTable(std::span<CToSqlConverterCreator, kConverterTableCells> table) {
    FillTable(table, kTdwCChar, kLastTableCType, kTdwSqlChar, kTdwSqlGuid, &DirectionCreators::c_to_sql);
}

ConverterTableFillers RegistryTableFillers() {
    return {FillSqlToCConverterTable, FillSqlToSqlConverterTable, FillCToSqlConverterTable};
}

}  // namespace Tavrin::TypedDataWrapper
