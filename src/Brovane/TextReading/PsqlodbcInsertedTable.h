#pragma once

#include <cstdint>
#include <string_view>

namespace Tavrin::Brovane {

/// The longest name, escaped, that psqlODBC 13.02 can write for the table of a SELECT @@identity. After an
/// INSERT INTO it keeps the table's and schema's names as the text spells them (SC_setInsertedTable,
/// eatTableIdentifiers), and translates a later @@identity into a currval() of that table, writing each
/// name through identifierEscape into `char relcnv[128]` on its stack: an opening quote, the name with
/// each ', " and \ doubled, and the closing quote and NUL after the loop, which stops only once 127 bytes
/// are written. A name past these bytes has the quote and NUL written one or two bytes past the array.
inline constexpr std::uint64_t kMaxInsertedTableNameBytes = 125;

/// The bytes identifierEscape writes between its quotes for the longer of the table and schema names the
/// driver keeps from the text, read as SC_setInsertedTable reads it; 0 when it keeps none (a text not
/// starting with INSERT ... INTO and a name).
std::uint64_t PsqlodbcInsertedNameBytes(std::u16string_view sql);

}  // namespace Tavrin::Brovane
