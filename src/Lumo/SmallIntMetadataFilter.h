#pragma once

#include <cstdint>
#include <memory>

#include "Lumo/IMetadataFilter.h"

namespace Tavrin::TypedDataWrapper {
class SqlTypeMetadata;
}  // namespace Tavrin::TypedDataWrapper

namespace Tavrin::Lumo {

/// A small-integer argument: the scope of a special-columns query (tag 65: the row's scope must be
/// NULL or at least the value) or the data type of a type-information query (equal to the value).
class SmallIntMetadataFilter final : public IMetadataFilter {
public:
    SmallIntMetadataFilter(LumoMetadataColumnTag tag, std::int16_t value);
    ~SmallIntMetadataFilter() override;

    // IMetadataFilter
    /// For any tag but SCOPE a NULL cell equals no value and fails.
    bool Filter() override;
    TypedDataWrapper::SqlData& GetSqlData() override { return *buffer_; }
    void LogFilter(Support::ILogger& logger) override;
    void Accept(MetadataRestrictionGenerator& generator) override;

    std::int16_t GetValue() const { return value_; }

private:
    std::int16_t value_;
    // The buffer points at the metadata, so the metadata is made first and destroyed last.
    std::unique_ptr<TypedDataWrapper::SqlTypeMetadata> metadata_;
    std::unique_ptr<TypedDataWrapper::SqlData> buffer_;
};

}  // namespace Tavrin::Lumo
