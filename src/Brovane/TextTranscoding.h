#pragma once

// Whether a text value and an ODBC buffer are in different encodings: the converter tables choose a
// byte copy for text whose two sides share an encoding and a re-encoding otherwise. The bridge asks the
// tables once per bound value and keeps its plain byte copies where the answer is a byte copy.

#include <cstddef>

#include "Brovane/OdbcFunctions.h"

namespace Tavrin::TypedDataWrapper {
class SqlData;
class SqlTypeMetadata;
}  // namespace Tavrin::TypedDataWrapper

namespace Tavrin::Brovane {

/// True when the value is text and the C-to-SQL converter that moves a buffer of the C type into it
/// re-encodes (is not a byte copy).
bool FetchTranscodes(SQLSMALLINT c_type, const TypedDataWrapper::SqlData& value);
/// True when the value is text and the SQL-to-C converter that moves it into a buffer of the C type
/// re-encodes.
bool BindTranscodes(const TypedDataWrapper::SqlData& value, SQLSMALLINT c_type);
/// The bytes a text of octets bytes of the metadata's encoding may take in the C type's encoding: each
/// code unit as the longest character there, and a terminator.
std::size_t TranscodedRoom(const TypedDataWrapper::SqlTypeMetadata& metadata, SQLSMALLINT c_type,
                           std::size_t octets);

}  // namespace Tavrin::Brovane
