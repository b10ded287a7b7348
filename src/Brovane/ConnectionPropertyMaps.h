#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace Tavrin::Brovane {

/// One row of a connection property map: a data-store connection property key and the ODBC code that
/// answers it.
struct ConnectionPropertyRow {
    std::int32_t key;
    std::uint16_t odbc_code;
};

// The maps are compile-time constants in ascending key order: nothing is built at start-up and any
// thread may read them.

/// The ODBC connection attribute (SQLGetConnectAttr, SQLSetConnectAttr) behind a property key, or none.
std::optional<std::uint16_t> FindConnectAttribute(std::int32_t key);

/// The SQLGetInfo information type behind a property key, or none. These properties describe the data
/// source and cannot be set.
std::optional<std::uint16_t> FindInfoType(std::int32_t key);

std::span<const ConnectionPropertyRow> ConnectAttributeRows();
std::span<const ConnectionPropertyRow> InfoTypeRows();

}  // namespace Tavrin::Brovane
