#pragma once

#include <cstdint>

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Lumo {

class IColumn;

/// The column list of a result set, owned by the result.
class IColumns {
public:
    virtual ~IColumns() = default;

    /// The column at the index (from 0), owned by the list. Throws BadColumnException "InvalidColumnNum"
    /// for an index past the end.
    virtual IColumn& GetColumn(std::uint16_t index) = 0;
    virtual std::uint16_t GetColumnCount() = 0;
    virtual void LogColumns(Support::ILogger& logger) = 0;
};

}  // namespace Tavrin::Lumo
