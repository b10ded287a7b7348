#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "Protocol/BufferPosition.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Protocol {

/// A byte block of a record: where its first byte lies and how many bytes it has. The position holds
/// its block, so the bytes stay in the buffers they were received or written into; nothing is copied.
struct WireBlock {
    BufferPosition position;
    std::uint32_t length = 0;
};

using StringList = std::vector<Support::tavrin_wstring>;
using UInt32List = std::vector<std::uint32_t>;
using UInt64List = std::vector<std::uint64_t>;
using ByteList = std::vector<std::uint8_t>;
using BoolList = std::vector<bool>;
/// Options of cursor and read requests by key.
using OptionMap = std::map<std::uint8_t, std::uint64_t>;
/// Connection settings by name, ordered by tavrin_wstring::operator< (the null string first).
using SettingsMap = std::map<Support::tavrin_wstring, Support::tavrin_wstring>;
using MetadataMap = std::map<std::uint32_t, Support::tavrin_wstring>;

// Enumerations that requests carry as one byte; each request stores its value in 32 bits, and the
// reader refuses a byte outside the range with "EnumOutOfRange".
inline constexpr std::int32_t kHandleTypeConnection = 1;
inline constexpr std::int32_t kHandleTypeStatement = 2;

inline constexpr std::int32_t kTransactCommit = 1;
inline constexpr std::int32_t kTransactRollback = 2;
inline constexpr std::int32_t kTransactBegin = 3;

inline constexpr std::int32_t kTranslateNative = 1;

/// Write types 1 to 4; the server serves the first two.
inline constexpr std::int32_t kWriteParameterData = 1;
inline constexpr std::int32_t kWriteValue = 2;
inline constexpr std::int32_t kWriteTypeLast = 4;

/// Read types 1 to 4; the server serves all but 2.
inline constexpr std::int32_t kReadOutputParameters = 1;
inline constexpr std::int32_t kReadRows = 3;
inline constexpr std::int32_t kReadCellmark = 4;
inline constexpr std::int32_t kReadTypeLast = 4;

}  // namespace Tavrin::Protocol
