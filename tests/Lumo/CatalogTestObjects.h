#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Lumo/IColumn.h"
#include "Lumo/IMetadataFilter.h"
#include "Lumo/LumoColumnInfo.h"
#include "Lumo/LumoMetadataSource.h"
#include "Lumo/LumoMetadataTypes.h"
#include "Lumo/LumoResultSetColumn.h"
#include "Lumo/LumoTestObjects.h"
#include "Support/ILogger.h"
#include "Support/tavrin_wstring.h"
#include "TypedDataWrapper/SqlData.h"
#include "TypedDataWrapper/SqlDataFactory.h"
#include "TypedDataWrapper/SqlTypeMetadata.h"
#include "TypedDataWrapper/SqlTypeMetadataFactory.h"

// A metadata source over rows held in memory, written the way a data store's source writes them: text
// in the buffer's encoding, numbers in place, and for NULL only the null flag set (never cleared),
// so that the catalog result and the filters must cope with a buffer that remembers earlier rows.
namespace Tavrin::Lumo::Testing {

/// One catalog cell: NULL, text, or a number.
using Cell = std::variant<std::monostate, std::u16string, std::int32_t>;
/// A row by column tag; a tag the row lacks reads NULL. Extra columns sit under kExtraTagBase + number.
using Row = std::map<LumoMetadataColumnTag, Cell>;
/// A text cell.
inline Cell Text(const char16_t* text) { return Cell{std::u16string(text)}; }
inline constexpr LumoMetadataColumnTag kExtraTagBase = 1000;

/// What a source saw, kept apart from the source so that a test can read it after the result owns it.
struct SourceLog {
    std::vector<LumoMetadataColumnTag> reads;
    int moves = 0;
    int closes = 0;
    bool destroyed = false;
};

/// Writes a cell into a buffer from the byte offset, at most byte_limit bytes; true when more remains.
inline bool WriteCell(const Cell& cell, TypedDataWrapper::SqlData& data, std::uint32_t offset,
                      std::uint32_t byte_limit) {
    if (std::holds_alternative<std::monostate>(cell)) {
        data.SetNull(true);
        return false;
    }
    const auto& metadata = data.GetMetadata();
    if (const auto* text = std::get_if<std::u16string>(&cell)) {
        const std::string bytes = Support::tavrin_wstring(*text).GetAsString(metadata.GetEncoding());
        const std::size_t start = std::min<std::size_t>(offset, bytes.size());
        const std::size_t count = std::min<std::size_t>(bytes.size() - start, byte_limit);
        data.SetLength(static_cast<std::uint32_t>(count));
        if (count != 0) {
            std::memcpy(data.GetBuffer(), bytes.data() + start, count);
        }
        data.SetDataLength(static_cast<std::uint32_t>(count));
        return start + count < bytes.size();
    }
    const std::int32_t number = std::get<std::int32_t>(cell);
    if (data.GetLength() == sizeof(std::int16_t)) {
        const auto small = static_cast<std::int16_t>(number);
        std::memcpy(data.GetBuffer(), &small, sizeof(small));
    } else {
        std::memcpy(data.GetBuffer(), &number, sizeof(number));
    }
    return false;
}

/// The buffer's value as UTF-8 text or decimal, or "<null>".
inline std::string ReadCell(const TypedDataWrapper::SqlData& data) {
    if (data.IsNull()) {
        return "<null>";
    }
    const auto& metadata = data.GetMetadata();
    if (metadata.IsCharacter() || metadata.IsWideCharacter()) {
        if (data.GetLength() == 0) {
            return "";
        }
        return Support::tavrin_wstring(data.GetBuffer(), data.GetLength(), metadata.GetEncoding())
            .GetAsUTF8();
    }
    if (data.GetLength() == sizeof(std::int16_t)) {
        std::int16_t value = 0;
        std::memcpy(&value, data.GetBuffer(), sizeof(value));
        return std::to_string(value);
    }
    std::int32_t value = 0;
    std::memcpy(&value, data.GetBuffer(), sizeof(value));
    return std::to_string(value);
}

class FakeMetadataSource final : public LumoMetadataSource {
public:
    FakeMetadataSource(const MetadataRestrictionMap& restrictions, std::vector<Row> rows,
                       std::shared_ptr<SourceLog> log = std::make_shared<SourceLog>())
        : LumoMetadataSource(restrictions), rows_(std::move(rows)), log_(std::move(log)) {}
    ~FakeMetadataSource() override { log_->destroyed = true; }

    /// Names of extra columns (numbered from 1) that AddExtraColumns appends.
    std::vector<std::string> extra_columns;
    /// Filters with these tags are taken by the source in TakeFilters and applied by nobody.
    std::vector<LumoMetadataColumnTag> taken_tags;
    MetadataFilterVector taken_filters;

    // LumoMetadataSource
    void CloseCursor() override {
        ++log_->closes;
        row_ = -1;
    }
    void AddExtraColumns(MetadataColumnVector& columns) override {
        for (std::size_t i = 0; i < extra_columns.size(); ++i) {
            auto info = std::make_unique<LumoColumnInfo>();
            info->name = Support::tavrin_wstring(extra_columns[i]);
            auto metadata =
                TypedDataWrapper::SqlTypeMetadataFactory::GetInstance().CreateNewSqlType(-9, false, false);
            columns.push_back(std::make_unique<LumoResultSetColumn>(std::move(metadata), std::move(info),
                                                                    static_cast<std::int32_t>(i + 1)));
        }
    }
    bool GetMetadata(LumoMetadataColumnTag tag, TypedDataWrapper::SqlData& data, std::uint32_t offset,
                     std::uint32_t byte_limit) override {
        log_->reads.push_back(tag);
        return WriteCell(CellOf(tag), data, offset, byte_limit);
    }
    bool GetExtraColumnData(std::uint16_t number, TypedDataWrapper::SqlData& data, std::uint32_t offset,
                            std::uint32_t byte_limit) override {
        return WriteCell(CellOf(kExtraTagBase + number), data, offset, byte_limit);
    }
    void TakeFilters(MetadataFilterVector& filters) override {
        for (auto it = filters.begin(); it != filters.end();) {
            if (std::find(taken_tags.begin(), taken_tags.end(), (*it)->GetColumnTag()) != taken_tags.end()) {
                taken_filters.push_back(std::move(*it));
                it = filters.erase(it);
            } else {
                ++it;
            }
        }
    }
    bool Move(std::int32_t, std::int32_t) override {
        ++log_->moves;
        if (row_ + 1 >= static_cast<std::int64_t>(rows_.size())) {
            row_ = static_cast<std::int64_t>(rows_.size());
            return false;
        }
        ++row_;
        return true;
    }

private:
    Cell CellOf(LumoMetadataColumnTag tag) const {
        if (row_ < 0 || row_ >= static_cast<std::int64_t>(rows_.size())) {
            return {};
        }
        const Row& row = rows_[static_cast<std::size_t>(row_)];
        const auto found = row.find(tag);
        return found == row.end() ? Cell{} : found->second;
    }

    std::vector<Row> rows_;
    std::shared_ptr<SourceLog> log_;
    std::int64_t row_ = -1;
};

/// A driver, environment, connection and statement over the base classes, for the catalog code that
/// reads their properties.
class CatalogTest : public DriverSettingsTest {
protected:
    void SetUp() override {
        DriverSettingsTest::SetUp();
        driver_ = std::make_unique<TestDriver>();
        environment_ = std::make_unique<TestEnvironment>(*driver_);
        connection_ = std::make_unique<TestConnection>(*environment_, true);
        statement_ = std::make_unique<TestStatement>(*connection_, true);
    }
    void TearDown() override {
        statement_.reset();
        connection_.reset();
        environment_.reset();
        driver_.reset();
        DriverSettingsTest::TearDown();
    }

    std::unique_ptr<TestDriver> driver_;
    std::unique_ptr<TestEnvironment> environment_;
    std::unique_ptr<TestConnection> connection_;
    std::unique_ptr<TestStatement> statement_;
};

/// A logger that keeps each line as "Level method: text", at level Trace.
class RecordingLogger final : public Support::ILogger {
public:
    std::vector<std::string> lines;

    std::string GetLocale() const override { return "en-US"; }
    Support::LogLevel GetLogLevel() const override { return Support::kLogTrace; }
    void LogDebug(const char*, const char*, const char* method, const char* format, ...) override {
        va_list args;
        va_start(args, format);
        Add("Debug", method, format, args);
        va_end(args);
    }
    void LogError(const char*, const char*, const char* method, const char* format, ...) override {
        va_list args;
        va_start(args, format);
        Add("Error", method, format, args);
        va_end(args);
    }
    void LogError(const char*, const char*, const char* method, const Support::ErrorException&) override {
        lines.push_back(std::string("Error ") + method);
    }
    void LogFatal(const char*, const char*, const char* method, const char* format, ...) override {
        va_list args;
        va_start(args, format);
        Add("Fatal", method, format, args);
        va_end(args);
    }
    void LogFunctionEntry(const char*, const char* cls, const char* method) override {
        lines.push_back(std::string("Enter ") + cls + "::" + method);
    }
    void LogInfo(const char*, const char*, const char* method, const char* format, ...) override {
        va_list args;
        va_start(args, format);
        Add("Info", method, format, args);
        va_end(args);
    }
    void LogTrace(const char*, const char*, const char* method, const char* format, ...) override {
        va_list args;
        va_start(args, format);
        Add("Trace", method, format, args);
        va_end(args);
    }
    void LogWarning(const char*, const char*, const char* method, const char* format, ...) override {
        va_list args;
        va_start(args, format);
        Add("Warning", method, format, args);
        va_end(args);
    }
    void SetLocale(const std::string&) override {}
    void SetLogLevel(Support::LogLevel) override {}

private:
    void Add(const char* level, const char* method, const char* format, va_list args) {
        char text[1024];
        std::vsnprintf(text, sizeof(text), format, args);
        lines.push_back(std::string(level) + " " + method + ": " + text);
    }
};

/// The column's name as UTF-8.
inline std::string NameOf(IColumn& column) {
    Support::tavrin_wstring name;
    column.GetName(name);
    return name.GetAsUTF8();
}

}  // namespace Tavrin::Lumo::Testing
