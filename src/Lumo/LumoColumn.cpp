/*
 * Answers questions about one result column by forwarding them to two owned objects: the info
 * record holds names, codes and flags, and the type metadata supplies the type and the size
 * computed from it. The getters neither cache nor check anything, so both objects must be there
 * for as long as the column is used.
 */
#include "Lumo/LumoColumn.h"

#include <string>
#include <utility>

#include "Lumo/LumoColumnInfo.h"
#include "Support/ILogger.h"
#include "TypedDataWrapper/SqlTypeMetadata.h"

namespace Tavrin::Lumo {

namespace {
constexpr const char* kNamespace = "Tavrin::Lumo";
constexpr const char* kClass = "LumoColumn";
}  // namespace

LumoColumn::LumoColumn(std::unique_ptr<TypedDataWrapper::SqlTypeMetadata> metadata,
                       std::unique_ptr<LumoColumnInfo> info)
    : metadata_(std::move(metadata)), info_(std::move(info)) {}

// The record's narrow texts are released first, while the record still exists; the members free
// themselves afterwards. The test lets a column without a record be destroyed.
LumoColumn::~LumoColumn() {
    if (info_) {
        info_->DestroyNarrowStrings();
    }
}

// Needs both objects: the record knows just the declared length, and the type metadata turns it
// into a size.
std::uint32_t LumoColumn::GetColumnSize() { return metadata_->GetColumnSize(info_->length); }
std::uint32_t LumoColumn::GetSearchable() { return info_->searchable; }
void LumoColumn::GetLabel(Support::tavrin_wstring& label) { label = info_->label; }
void LumoColumn::GetName(Support::tavrin_wstring& name) { name = info_->name; }
void LumoColumn::GetTableName(Support::tavrin_wstring& name) { name = info_->table_name; }
void LumoColumn::GetCatalogName(Support::tavrin_wstring& name) { name = info_->catalog_name; }
void LumoColumn::GetSchemaName(Support::tavrin_wstring& name) { name = info_->schema_name; }
const TypedDataWrapper::SqlTypeMetadata& LumoColumn::GetMetadata() { return *metadata_; }
const LumoColumnInfo& LumoColumn::GetColumnInfo() { return *info_; }
std::uint32_t LumoColumn::GetUpdatable() { return info_->updatable; }
bool LumoColumn::IsAutoIncrement() { return info_->auto_increment; }
bool LumoColumn::IsCaseSensitive() { return info_->case_sensitive; }
std::uint32_t LumoColumn::GetNullable() { return info_->nullable; }
bool LumoColumn::IsUnnamed() { return info_->unnamed; }
bool LumoColumn::GetInfoFlag() { return info_->info_flag; }
std::uint32_t LumoColumn::GetInfoCode() { return info_->info_code; }
// Returns the same record as GetColumnInfo, not a second one.
const LumoColumnInfo& LumoColumn::GetInfoRecord() { return *info_; }

void LumoColumn::LogColumn(Support::ILogger& logger) {
    // This test guards the entry line alone; the name and type below are converted to UTF-8 and
    // passed to LogTrace at every level.
    if (logger.GetLogLevel() > Support::kLogDebug) {
        logger.LogFunctionEntry(kNamespace, kClass, "LogColumn");
    }
    const std::string name = info_->name.GetAsUTF8();
    logger.LogTrace(kNamespace, kClass, "LogColumn", "\tName: %s", name.c_str());
    const std::string type_name = metadata_->GetTypeName().GetAsUTF8();
    logger.LogTrace(kNamespace, kClass, "LogColumn", "\tType: %s", type_name.c_str());
}

}  // namespace Tavrin::Lumo
