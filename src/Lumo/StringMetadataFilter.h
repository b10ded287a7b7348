#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "Lumo/IMetadataFilter.h"
#include "Support/EncodingRegistry.h"

namespace Tavrin::TypedDataWrapper {
class SqlTypeMetadata;
}  // namespace Tavrin::TypedDataWrapper

namespace Tavrin::Lumo {

/// The base of the filters on text columns: a value buffer of SQL_WVARCHAR (wide) or SQL_VARCHAR and
/// the reading of a cell.
class StringMetadataFilter : public IMetadataFilter {
public:
    ~StringMetadataFilter() override;

    // IMetadataFilter
    TypedDataWrapper::SqlData& GetSqlData() override { return *value_; }

protected:
    StringMetadataFilter(LumoMetadataColumnTag tag, bool wide);

    /// The encoding of the buffer's text.
    Support::EncodingId GetEncoding() const { return encoding_; }
    /// The cell's text bytes: empty for a NULL cell, and without zero code units that a source left at
    /// the end as a terminator.
    std::span<const std::byte> CellBytes() const;
    /// The cell's text in UTF-8; a NULL cell reads as the empty text.
    std::string ReadCellUtf8() const;

    /// Upper-cases the ASCII letters byte by byte; every other byte stays.
    static void AsciiToUpper(std::string& text);
    /// Sets inner to the bytes between the first occurrence of quote and the next one; false, leaving
    /// inner alone, when quote is empty or does not occur twice.
    static bool TakeQuoted(const std::string& text, const std::string& quote, std::string& inner);
    /// Removes blanks, tabs, line feeds, vertical tabs, form feeds and carriage returns at the end.
    static void TrimTrailingWhiteSpace(std::string& text);
    /// The same at the start.
    static void TrimLeadingWhiteSpace(std::string& text);

private:
    // The buffer points at the metadata, so the metadata is made first and destroyed last.
    std::unique_ptr<TypedDataWrapper::SqlTypeMetadata> metadata_;
    std::unique_ptr<TypedDataWrapper::SqlData> value_;
    Support::EncodingId encoding_;
};

}  // namespace Tavrin::Lumo
