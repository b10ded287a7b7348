#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "Lumo/ICellmark.h"

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Brovane {

class BvnSpillFile;

/// A long value of a bridge result set, spilled whole into the result set's spill file and read back in
/// pieces. It shares the spill file with its result set, so it may outlive the result set; once the
/// result set is closed, reading fails with "BvnResultSetClosed". Holds no bytes in memory of its own.
class BvnCellmark final : public Lumo::ICellmark {
public:
    /// The logger (the driver's, which lives as long as the process) may be null.
    BvnCellmark(std::shared_ptr<BvnSpillFile> spill_file, Support::ILogger* logger, std::uint16_t column,
                std::uint32_t row, std::int32_t start, std::int32_t length);
    ~BvnCellmark() override;

    // ICellmark
    std::uint16_t GetColumn() override;
    std::uint32_t GetRow() override;
    /// GetCachedSize.
    std::uint32_t GetLength() override { return GetCachedSize(); }
    /// Reads the value from offset, at most maximum bytes (Lumo::kNoByteLimit: the rest); true when more
    /// follows. Throws "BvnResultSetClosed", "BvnIOError".
    bool RetrieveData(TypedDataWrapper::SqlData& value, std::uint32_t offset, std::uint32_t maximum) override;
    /// None once the result set is closed, so that the read meets "BvnResultSetClosed" as before.
    std::optional<std::uint32_t> GetRemainingLength(std::uint32_t offset) override;

    /// The bytes the cellmark holds in memory: always 0, the value stays in the spill file.
    std::uint32_t GetCachedSize();
    /// The bytes of the value.
    std::int32_t GetValueLength() const { return length_; }

private:
    void LogEntry(const char* method) const;

    Support::ILogger* logger_;
    std::shared_ptr<BvnSpillFile> spill_file_;
    std::uint16_t column_;
    std::uint32_t row_;
    std::int32_t start_;
    std::int32_t length_;
};

}  // namespace Tavrin::Brovane
