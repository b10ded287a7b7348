/*
 * Picks a converter for a source and a target value in steps: ask the virtual hook, settle
 * SQL_C_DEFAULT where a C side is involved, then call the factory function in the table cell of
 * the two type ids. The tables are filled in the constructor and only read afterwards. A pair that
 * ends at an id outside the tables or at an empty cell is refused with an exception, so a null
 * factory function is not called.
 */
#include "TypedDataWrapper/SqlConverterFactory.h"

#include <utility>

#include "Support/ErrorException.h"
#include "Support/SupportError.h"
#include "TypedDataWrapper/SqlCData.h"
#include "TypedDataWrapper/SqlData.h"
#include "TypedDataWrapper/TypeConversionInfo.h"
#include "TypedDataWrapper/TypedInstance.h"

namespace Tavrin::TypedDataWrapper {
namespace {

// The ids arrive after SQL_C_DEFAULT has been replaced, so the message names the C type that stood
// in for it.
[[noreturn]] void ThrowInvalidTypeConversion(TDWType source, TDWType target) {
    throw Support::InvalidTypeConversionException(
        Support::SupportError(Support::SupportErrorId::DataConvAlgorithmNotSupported),
        {TypeConversionInfo::GetTypeName(source), TypeConversionInfo::GetTypeName(target)});
}

// The cell of a pair, or a refusal. Type ids come from metadata that drivers and callers fill in,
// so both are range-checked before they index a table.
template <class Creator>
Creator CellOf(const ConverterTable<Creator>& table, TDWType source, TDWType target) {
    if (!IsTableTypeId(source) || !IsTableTypeId(target)) {
        ThrowInvalidTypeConversion(source, target);
    }
    const Creator creator = table[ConverterTableCell(source, target)];
    if (creator == nullptr) {
        ThrowInvalidTypeConversion(source, target);
    }
    return creator;
}

}  // namespace

SqlConverterFactory::SqlConverterFactory() = default;

// The tables start with null cells, so a null fill function leaves its table empty and lookups in
// it are refused unless a hook answers.
SqlConverterFactory::SqlConverterFactory(const ConverterTableFillers& fillers) {
    if (fillers.fill_sql_to_c != nullptr) {
        fillers.fill_sql_to_c(sql_to_c_);
    }
    if (fillers.fill_sql_to_sql != nullptr) {
        fillers.fill_sql_to_sql(sql_to_sql_);
    }
    if (fillers.fill_c_to_sql != nullptr) {
        fillers.fill_c_to_sql(c_to_sql_);
    }
}

SqlConverterFactory::~SqlConverterFactory() = default;

OwnedPtr<ISqlToCConverter> SqlConverterFactory::CreateCustomSqlToCConverter(
    const SqlData& /*source*/, const SqlCData& /*target*/, Support::IWarningListener* /*listener*/) const {
    return nullptr;
}

OwnedPtr<ICToSqlConverter> SqlConverterFactory::CreateCustomCToSqlConverter(
    const SqlCData& /*source*/, const SqlData& /*target*/, Support::IWarningListener* /*listener*/) const {
    return nullptr;
}

OwnedPtr<ISqlToSqlConverter> SqlConverterFactory::CreateCustomSqlToSqlConverter(
    const SqlData& /*source*/, const SqlData& /*target*/, Support::IWarningListener* /*listener*/) const {
    return nullptr;
}

OwnedPtr<ISqlToCConverter> SqlConverterFactory::CreateNewSqlToCConverter(
    const SqlData& source, const SqlCData& target, Support::IWarningListener* listener) const {
    // The hook sees the values as given, before SQL_C_DEFAULT is replaced and before the ids are
    // range-checked, so a subclass can serve pairs that the tables would refuse.
    if (auto custom = CreateCustomSqlToCConverter(source, target, listener)) {
        return custom;
    }
    const TDWType source_type = source.GetMetadata().GetTDWType();
    TDWType target_type = target.GetTDWType();
    if (target_type == kTdwCDefault) {
        target_type = TypeConversionInfo::GetDefaultCType(source_type);
    }
    // The holder goes to the cell unchanged, SQL_C_DEFAULT and all; only the index is replaced.
    return CellOf(sql_to_c_, source_type, target_type)(source.GetMetadata(), target.GetMetadata());
}

OwnedPtr<ICToSqlConverter> SqlConverterFactory::CreateNewCToSqlConverter(
    const SqlCData& source, const SqlData& target, Support::IWarningListener* listener) const {
    if (auto custom = CreateCustomCToSqlConverter(source, target, listener)) {
        return custom;
    }
    TDWType source_type = source.GetTDWType();
    const TDWType target_type = target.GetMetadata().GetTDWType();
    // The C side is the source here, so its default follows from the SQL target, the reverse of
    // the SQL-to-C lookup. The replacement must precede CellOf, which would otherwise work with
    // the id of SQL_C_DEFAULT itself.
    if (source_type == kTdwCDefault) {
        source_type = TypeConversionInfo::GetDefaultCType(target_type);
    }
    return CellOf(c_to_sql_, source_type, target_type)(source.GetMetadata(), target.GetMetadata());
}

OwnedPtr<ISqlToSqlConverter> SqlConverterFactory::CreateNewSqlToSqlConverter(
    const SqlData& source, const SqlData& target, Support::IWarningListener* listener) const {
    if (auto custom = CreateCustomSqlToSqlConverter(source, target, listener)) {
        return custom;
    }
    // Neither side is a C type, so the ids go to the table as they are, with no default to settle
    // first.
    return CellOf(sql_to_sql_, source.GetMetadata().GetTDWType(), target.GetMetadata().GetTDWType())(
        source.GetMetadata(), target.GetMetadata());
}

const SqlConverterFactory& SqlConverterFactory::GetInstance() {
    return InstalledOrDefault<SqlConverterFactory>(Support::TypedObjectKind::ConverterFactory);
}

// A reference taken from GetInstance earlier must not be used after this call, which deletes the
// factory installed before.
void SqlConverterFactory::SetInstance(std::unique_ptr<SqlConverterFactory> factory) {
    InstallTypedObject(Support::TypedObjectKind::ConverterFactory, std::move(factory));
}

}  // namespace Tavrin::TypedDataWrapper
