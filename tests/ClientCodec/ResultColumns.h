#pragma once

// What a client needs to read a result's rows in protocol version 6: the columns that the column
// metadata block of a prepare or execute response describes, and how a data response lays out a value
// of each SQL type.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "Protocol/RecordTypes.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Protocol {
class PrimitiveCodec;
}  // namespace Tavrin::Protocol

namespace Tavrin::Protocol::Client {

struct ColumnDescription {
    Support::tavrin_wstring name;
    Support::tavrin_wstring label;
    std::int16_t sql_type = 0;
    bool is_unsigned = false;  // how an integer's bytes are read
};

/// The count columns of the block, its strings read by the codec; nullopt when the block does not end
/// with the last column. Throws what the primitive readers throw for a block cut short.
std::optional<std::vector<ColumnDescription>> ReadColumnDescriptions(const WireBlock& block,
                                                                     std::uint32_t count,
                                                                     const PrimitiveCodec& codec);

/// True for the types whose values come as a big-endian u32 length and that many bytes: characters,
/// binary data and exact numerics (as decimal text).
bool IsLengthPrefixed(std::int16_t sql_type);
/// The bytes of a value of the type in its fixed layout, in the machine's byte order as the ODBC C
/// structures hold them; 0 for a length-prefixed type or one without a layout.
std::size_t FixedCellLength(std::int16_t sql_type);

}  // namespace Tavrin::Protocol::Client
