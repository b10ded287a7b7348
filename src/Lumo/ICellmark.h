#pragma once

#include <cstdint>
#include <optional>

namespace Tavrin::TypedDataWrapper {
class SqlData;
}  // namespace Tavrin::TypedDataWrapper

namespace Tavrin::Lumo {

/// A marked large cell whose data is read later in pieces.
class ICellmark {
public:
    virtual ~ICellmark() = default;

    virtual std::uint16_t GetColumn() = 0;
    /// The row of the marked cell; the server groups cellmarks by it.
    virtual std::uint32_t GetRow() = 0;
    /// Bytes that the cellmark itself holds in cache; 0 when the data stays at the source.
    virtual std::uint32_t GetLength() = 0;
    /// Copies a piece from the byte offset, at most byte_limit bytes; true when more data remains.
    virtual bool RetrieveData(TypedDataWrapper::SqlData& data, std::uint32_t offset,
                              std::uint32_t byte_limit) = 0;
    /// The bytes of the value from the byte offset to its end, when the cellmark knows them without
    /// reading; a reader may then send a long read in pieces while it reads them. None when unknown.
    virtual std::optional<std::uint32_t> GetRemainingLength(std::uint32_t /*offset*/) { return std::nullopt; }
};

}  // namespace Tavrin::Lumo
