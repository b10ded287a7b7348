/*
 * Decodes the column metadata of a result and tells how long a cell of each SQL type is.
 * ReadColumnDescriptions walks the block once, keeping the name, label, type and signedness of
 * each column and dropping the other items. A row reader then asks IsLengthPrefixed whether a cell
 * carries its own length, and FixedCellLength for the size when it does not.
 */
#include "ClientCodec/ResultColumns.h"

#include <sql.h>
#include <sqlext.h>

#include "Protocol/BufferDescriptorReader.h"
#include "Protocol/PrimitiveCodec.h"

namespace Tavrin::Protocol::Client {

std::optional<std::vector<ColumnDescription>> ReadColumnDescriptions(const WireBlock& block,
                                                                     std::uint32_t count,
                                                                     const PrimitiveCodec& codec) {
    BufferDescriptorReader reader(block.position);
    // The limit keeps the reads inside this block, so a wrong count cannot run on into bytes that
    // follow it.
    reader.SetLimit(block.length);
    std::vector<ColumnDescription> columns;
    Support::tavrin_wstring text;
    std::uint8_t u8 = 0;
    std::uint16_t u16 = 0;
    std::uint32_t u32 = 0;
    bool flag = false;
    // Each column is at least its type and its flags: a count beyond the block's bytes cannot be real.
    if (count > block.length) {
        return std::nullopt;
    }
    for (std::uint32_t index = 0; index < count; ++index) {
        // The items carry no tags, so only the order of the reads tells them apart. Unwanted items
        // must still be read to reach the next one; they land in the shared scratch variables and
        // are overwritten.
        ColumnDescription column;
        codec.ReadString(reader, column.name);   // item 0
        codec.ReadString(reader, column.label);  // 1
        codec.ReadUInt16(reader, u16);           // 2: the SQL type
        // SQL type codes can be negative but are read as unsigned: SQL_WCHAR, -8, arrives as 65528
        // and the cast restores it.
        column.sql_type = static_cast<std::int16_t>(u16);
        // Item 17 stands between items 2 and 3 on the wire; moving this read to match its number
        // would misread what follows.
        codec.ReadBool(reader, column.is_unsigned);  // 17
        codec.ReadUInt32(reader, u32);   // 3
        codec.ReadUInt32(reader, u32);   // 4
        codec.ReadUInt16(reader, u16);   // 5
        codec.ReadUInt16(reader, u16);   // 6
        codec.ReadUInt8(reader, u8);     // 7
        codec.ReadBool(reader, flag);    // 8
        codec.ReadBool(reader, flag);    // 9
        codec.ReadUInt8(reader, u8);     // 10
        codec.ReadUInt8(reader, u8);     // 12
        codec.ReadString(reader, text);  // 13
        codec.ReadString(reader, text);  // 14
        codec.ReadString(reader, text);  // 15
        codec.ReadUInt16(reader, u16);   // 16
        columns.push_back(std::move(column));
    }
    // Bytes left over mean that the count or the layout does not fit the block, so the columns
    // read so far are discarded.
    if (reader.GetStreamPosition() != block.length) {
        return std::nullopt;
    }
    return columns;
}

// The types listed here must stay out of FixedCellLength, which gives them 0.
bool IsLengthPrefixed(std::int16_t sql_type) {
    switch (sql_type) {
        case SQL_CHAR:
        case SQL_VARCHAR:
        case SQL_LONGVARCHAR:
        case SQL_WCHAR:
        case SQL_WVARCHAR:
        case SQL_WLONGVARCHAR:
        case SQL_BINARY:
        case SQL_VARBINARY:
        case SQL_LONGVARBINARY:
        case SQL_NUMERIC:
        case SQL_DECIMAL:
            return true;
        default:
            return false;
    }
}

std::size_t FixedCellLength(std::int16_t sql_type) {
    switch (sql_type) {
        case SQL_BIT:
        case SQL_TINYINT:
            return 1;
        case SQL_SMALLINT:
            return 2;
        case SQL_INTEGER:
        case SQL_REAL:
            return 4;
        case SQL_BIGINT:
        case SQL_FLOAT:
        case SQL_DOUBLE:
            return 8;
        // Year, month and day at two bytes each.
        case SQL_TYPE_DATE:
            return 6;
        case SQL_TYPE_TIME:
            return 10;
        // A timestamp is six two-byte fields and a four-byte fraction, 16 bytes, the same size as
        // a GUID.
        case SQL_TYPE_TIMESTAMP:
        case SQL_GUID:
            return 16;
        // Zero does not tell a length-prefixed type from an unknown one; IsLengthPrefixed does.
        default:
            return 0;
    }
}

}  // namespace Tavrin::Protocol::Client
