#pragma once

// Message keys of the ODBC bridge (component 200).
namespace Tavrin::Brovane {

inline constexpr const char* kBvnInvalidHandle = "BvnInvalidHandle";
inline constexpr const char* kBvnUnknownODBCError = "BvnUnknownODBCError";
inline constexpr const char* kBvnODBCStringTrunc = "BvnODBCStringTrunc";

}  // namespace Tavrin::Brovane
