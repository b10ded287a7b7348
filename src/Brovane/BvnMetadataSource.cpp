/*
 * Reads the rows of an ODBC catalog cursor and hands their columns on one at a time, by tag for
 * the standard columns and by number for those the driver adds. AddExtraColumns must run before
 * the first fetch, since it makes the adaptors that Move fills; Move calls it itself when nobody
 * has. Each row overwrites the same value objects, and GetMetadata and GetExtraColumnData deliver
 * from them in pieces. The cursor belongs to a statement that may move on to another query, so its
 * serial is compared before it is closed.
 */
#include "Brovane/BvnMetadataSource.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "Brovane/BvnErrors.h"
#include "Brovane/BvnMessages.h"
#include "Brovane/CDataAdaptor.h"
#include "Brovane/ConversionStatusPolicy.h"
#include "Brovane/ODBCConnContext.h"
#include "Brovane/ODBCStmtContext.h"
#include "Brovane/ResultColumnDescription.h"
#include "Lumo/IMetadataFilter.h"
#include "Lumo/LumoColumnInfo.h"
#include "Lumo/LumoResultSetColumn.h"
#include "Lumo/LumoSimpleResultSet.h"
#include "Support/DiagState.h"
#include "Support/ErrorException.h"
#include "TypedDataWrapper/SqlConverterFactory.h"
#include "TypedDataWrapper/SqlData.h"
#include "TypedDataWrapper/SqlDataFactory.h"
#include "TypedDataWrapper/SqlTypeMetadata.h"
#include "TypedDataWrapper/SqlTypeMetadataFactory.h"

namespace Tavrin::Brovane {
namespace {

using Support::tavrin_wstring;
using TypedDataWrapper::SqlData;
using TypedDataWrapper::SqlTypeMetadata;

constexpr const char* kClass = "BvnMetadataSource";

// The most bytes one fetch brings into a value whose buffer names no size.
constexpr std::uint32_t kDefaultBufferSize = 65536;
// The data source type whose procedure names carry a suffix after their last ";" that clients must not
// see.
constexpr std::int32_t kDataSourceTypeProcedureSuffix = 1;

// Deliver uses this to choose its road: values of these types can be cut into pieces by offset and
// limit, others go over whole.
bool IsByteValue(const SqlTypeMetadata& metadata) {
    return metadata.IsCharacter() || metadata.IsWideCharacter() || metadata.IsBinary();
}

// An integer value of 1, 2, 4 or 8 bytes, as its sign says.
std::int64_t ReadInteger(const SqlData& value) {
    const bool is_unsigned = value.GetMetadata().IsUnsigned();
    const std::byte* bytes = value.GetBuffer();
    switch (value.GetLength()) {
        case 1: {
            std::uint8_t v = 0;
            std::memcpy(&v, bytes, 1);
            // The byte 0xFF gives 255 for an unsigned value and -1 for a signed one; the cast
            // makes the sign extend to 64 bits.
            return is_unsigned ? v : static_cast<std::int8_t>(v);
        }
        case 2: {
            std::uint16_t v = 0;
            std::memcpy(&v, bytes, 2);
            return is_unsigned ? v : static_cast<std::int16_t>(v);
        }
        case 4: {
            std::uint32_t v = 0;
            std::memcpy(&v, bytes, 4);
            return is_unsigned ? static_cast<std::int64_t>(v) : static_cast<std::int32_t>(v);
        }
        default: {
            std::int64_t v = 0;
            // The copy is bounded by both sizes, and v starts at zero so that bytes the value does
            // not fill are defined.
            std::memcpy(&v, bytes, std::min<std::size_t>(value.GetLength(), sizeof v));
            return v;
        }
    }
}

// Writes the number in the value's width; the value's type bounds it (the catalog columns hold small
// counts and codes).
void WriteInteger(SqlData& value, std::int64_t number) {
    std::byte* bytes = value.GetBuffer();
    switch (value.GetLength()) {
        case 1: {
            // The unsigned cast keeps the low bits, so -1 is stored as 0xFF and ReadInteger gets
            // -1 back from a signed column.
            const auto v = static_cast<std::uint8_t>(number);
            std::memcpy(bytes, &v, 1);
            break;
        }
        case 2: {
            const auto v = static_cast<std::uint16_t>(number);
            std::memcpy(bytes, &v, 2);
            break;
        }
        case 4: {
            const auto v = static_cast<std::uint32_t>(number);
            std::memcpy(bytes, &v, 4);
            break;
        }
        default:
            std::memcpy(bytes, &number, std::min<std::size_t>(value.GetLength(), sizeof number));
    }
}

}  // namespace

// The value is created from the metadata member, not from the parameter, which has been moved from
// by then; metadata must therefore be declared before value. A size of 0 means that no size was
// named, and AddExtraColumns then prepares kDefaultBufferSize bytes.
MetadataColumnBuffer::MetadataColumnBuffer(std::uint32_t buffer_size, std::unique_ptr<SqlTypeMetadata> type)
    : size(buffer_size),
      metadata(std::move(type)),
      value(TypedDataWrapper::SqlDataFactory::GetInstance().CreateNewSqlData(*metadata)) {}
MetadataColumnBuffer::MetadataColumnBuffer(MetadataColumnBuffer&&) noexcept = default;
MetadataColumnBuffer& MetadataColumnBuffer::operator=(MetadataColumnBuffer&&) noexcept = default;
MetadataColumnBuffer::~MetadataColumnBuffer() {
    // The value reads its metadata to the end.
    value.reset();
    metadata.reset();
}

// Remembers the serial of the cursor open now, so the catalog call must already have been made.
// extra_offset_ is the number of buffers beyond the standard columns: 20 buffers over 18 standard
// columns give 2. The comparison keeps the unsigned subtraction from wrapping when there are fewer
// buffers.
BvnMetadataSource::BvnMetadataSource(ODBCStmtContext& statement, MetadataTagMap tags,
                                     MetadataColumnBuffers buffers,
                                     const Lumo::MetadataRestrictionMap& restrictions,
                                     std::uint16_t standard_count, bool catalog_pattern)
    : LumoMetadataSource(restrictions),
      statement_(statement),
      cursor_serial_(statement.GetCursorSerial()),
      tags_(std::move(tags)),
      buffers_(std::move(buffers)),
      standard_count_(standard_count),
      extra_offset_(static_cast<std::uint16_t>(
          buffers_.size() > standard_count ? buffers_.size() - standard_count : 0)),
      catalog_pattern_(catalog_pattern) {}

// Closes the cursor only if it is still this source's own; otherwise a newer result on the same
// statement would lose its rows. The driver's error is swallowed because an exception leaving a
// destructor ends the process.
BvnMetadataSource::~BvnMetadataSource() {
    if (!closed_ && OwnsCursor()) {
        try {
            statement_.CloseCursor();
        } catch (const Support::ErrorException&) {
        }
    }
    // The adaptors point at the values.
    adaptors_.clear();
}

// Unlike the destructor, this lets the driver's error through. closed_ then stays false, and the
// destructor tries once more.
void BvnMetadataSource::CloseCursor() {
    if (OwnsCursor()) {
        statement_.CloseCursor();
    }
    closed_ = true;
}

bool BvnMetadataSource::OwnsCursor() const { return statement_.GetCursorSerial() == cursor_serial_; }

// Everything is built in locals and moved into the members at the end. If describing a column or
// preparing an adaptor throws, adaptors_ stays empty, so Move will build again, and the caller's
// columns have gained nothing.
void BvnMetadataSource::AddExtraColumns(Lumo::MetadataColumnVector& columns) {
    adaptors_.clear();
    extra_values_.clear();
    extra_numbers_.clear();
    // A negative count is taken as no columns.
    const SQLSMALLINT count = std::max<SQLSMALLINT>(statement_.NumResultCols(), 0);
    std::vector<MetadataColumnBuffer> values;
    std::vector<std::uint16_t> numbers;
    Lumo::MetadataColumnVector described;
    const auto& types = TypedDataWrapper::SqlTypeMetadataFactory::GetInstance();
    // Column numbers start at 1, so with 18 standard columns and a count of 20 this describes 19
    // and 20; with a count of 18 or less it describes none.
    for (SQLSMALLINT d = static_cast<SQLSMALLINT>(standard_count_ + 1); d <= count; ++d) {
        ResultColumnDescription column =
            DescribeResultColumn(statement_, static_cast<SQLUSMALLINT>(d), statement_.GetLogger(), kClass);
        // The value that rows are fetched into holds its own bytes, whatever the column says.
        auto type =
            types.CreateNewSqlType(column.metadata->GetSqlType(), column.metadata->IsUnsigned(), false);
        // Copied while column.metadata is still here: it moves into the described column below,
        // and the fetched value needs metadata of its own.
        type->SetLengthOrIntervalPrecision(column.metadata->GetLengthOrIntervalPrecision());
        type->SetPrecision(column.metadata->GetPrecision());
        type->SetScale(column.metadata->GetScale());
        values.emplace_back(0, std::move(type));
        numbers.push_back(static_cast<std::uint16_t>(d));
        described.push_back(std::make_unique<Lumo::LumoResultSetColumn>(std::move(column.metadata),
                                                                        std::move(column.info), d));
    }

    std::vector<std::unique_ptr<CDataAdaptor>> adaptors;
    const auto prepare = [&](MetadataColumnBuffer& buffer) {
        auto adaptor = std::make_unique<CDataAdaptor>(nullptr);
        adaptor->Prepare(*buffer.value, buffer.size == 0 ? kDefaultBufferSize : buffer.size);
        adaptors.push_back(std::move(adaptor));
    };
    // The order fixes the positions that Move relies on: the buffers come first, then the extra
    // values, so adaptor i serves column i + 1 of that joint list.
    std::for_each(buffers_.begin(), buffers_.end(), prepare);
    std::for_each(values.begin(), values.end(), prepare);

    result_columns_ = static_cast<std::uint16_t>(count);
    extra_values_ = std::move(values);
    extra_numbers_ = std::move(numbers);
    adaptors_ = std::move(adaptors);
    for (auto& column : described) {
        columns.push_back(std::move(column));
    }
}

bool BvnMetadataSource::GetMetadata(Lumo::LumoMetadataColumnTag tag, SqlData& data, std::uint32_t offset,
                                    std::uint32_t byte_limit) {
    // The map gives the position in buffers_, which need not follow the numbering of the tags.
    const auto found = tags_.find(tag);
    if (found == tags_.end()) {
        ThrowBridge(kBvnMetadataColumnNotFound);
    }
    const bool cut = tag == Lumo::kTagProcedureName &&
                     statement_.GetConnContext().GetDataSourceType() == kDataSourceTypeProcedureSuffix;
    return Deliver(*buffers_[found->second].value, cut, data, offset, byte_limit);
}

bool BvnMetadataSource::GetExtraColumnData(std::uint16_t number, SqlData& data, std::uint32_t offset,
                                           std::uint32_t byte_limit) {
    // The number is the driver's column number, not a position. The two vectors run in parallel:
    // with 18 standard columns, number 19 is found at position 0 and takes extra_values_[0].
    const auto found = std::find(extra_numbers_.begin(), extra_numbers_.end(), number);
    if (found == extra_numbers_.end()) {
        ThrowBridge(kBvnMetadataColumnNotFound);
    }
    return Deliver(*extra_values_[static_cast<std::size_t>(found - extra_numbers_.begin())].value, false,
                   data, offset, byte_limit);
}

// Returns true while bytes remain after the delivered piece, so the caller can ask again with a
// higher offset. Null and non-byte values are delivered whole and return false, whatever the
// offset and limit say.
bool BvnMetadataSource::Deliver(const SqlData& value, bool cut_procedure_name, SqlData& data,
                                std::uint32_t offset, std::uint32_t byte_limit) const {
    if (value.IsNull()) {
        data.SetNull(true);
        return false;
    }
    data.SetNull(false);
    const SqlTypeMetadata& from = value.GetMetadata();
    const SqlTypeMetadata& to = data.GetMetadata();
    if (!IsByteValue(from) || !IsByteValue(to)) {
        if (from.GetTDWType() != to.GetTDWType()) {
            // A value of another type than its column's goes through the SQL-to-SQL converter of the
            // pair, which checks the range; a lost fraction is no error.
            const auto converter =
                TypedDataWrapper::SqlConverterFactory::GetInstance().CreateNewSqlToSqlConverter(value, data,
                                                                                                nullptr);
            const auto status = converter->Convert(value, data);
            ApplyConversionStatus(status.get(), ConversionRoad::kFetchedValue, nullptr);
        } else if (value.GetBuffer() != nullptr && data.GetBuffer() != nullptr) {
            std::memcpy(data.GetBuffer(), value.GetBuffer(), std::min(value.GetLength(), data.GetLength()));
        }
        return false;
    }

    const std::byte* bytes = value.GetBuffer();
    std::uint32_t length = bytes == nullptr ? 0 : value.GetLength();
    std::string cut;
    if (cut_procedure_name && length > 0) {
        const tavrin_wstring name(bytes, length, from.GetEncoding());
        const std::u16string units = name.GetAsStdWString();
        // Only the last part goes: "a;b;1" becomes "a;b", and a name without a semicolon is left
        // as it is. The search runs on UTF-16 units and the result is encoded back, so a byte
        // inside a wider character is not taken for a semicolon.
        const std::size_t last = units.rfind(u';');
        if (last != std::u16string::npos) {
            cut = tavrin_wstring(units.substr(0, last)).GetAsString(from.GetEncoding());
            bytes = reinterpret_cast<const std::byte*>(cut.data());
            length = static_cast<std::uint32_t>(cut.size());
        }
    }
    // For 10 bytes and a limit of 4, offset 0 gives 4 bytes and true, offset 8 gives the last 2
    // and false. An offset past the end is pulled back to the length and gives 0 bytes and false.
    const std::uint32_t start = std::min(offset, length);
    const std::uint32_t count = std::min(length - start, byte_limit);
    // Attaching spares the copy but leaves data pointing into the row's own value, which the next
    // fetch overwrites. A shortened name lives in a local string that ends with this call, so it
    // must be copied.
    if (to.IsAttachedBuffer() && cut.empty()) {
        data.AttachBuffer(const_cast<std::byte*>(bytes + start), count);
    } else {
        data.SetLength(count);
        if (count > 0) {
            std::memcpy(data.GetBuffer(), bytes + start, count);
        }
    }
    data.SetDataLength(count);
    return start + count < length;
}

// Empties the caller's list, except that with catalog_pattern_ set the first filter on the catalog
// column stays in it. That filter is moved out before clear(), which would destroy it.
void BvnMetadataSource::TakeFilters(Lumo::MetadataFilterVector& filters) {
    std::unique_ptr<Lumo::IMetadataFilter> kept;
    if (catalog_pattern_) {
        const auto catalog = std::find_if(filters.begin(), filters.end(), [](const auto& filter) {
            return filter != nullptr && filter->GetColumnTag() == Lumo::kTagTableCat;
        });
        if (catalog != filters.end()) {
            kept = std::move(*catalog);
        }
    }
    filters.clear();
    if (kept != nullptr) {
        filters.push_back(std::move(kept));
    }
}

// Goes forward by one row per call; the second argument is ignored. Returns false when no row is
// left, and the values then keep what the last row put there.
bool BvnMetadataSource::Move(std::int32_t direction, std::int32_t) {
    if (direction != Lumo::kTraverseNext) {
        ThrowBridge(kBvnResultSetTraverseDirNotSupported);
    }
    if (adaptors_.empty() && !buffers_.empty()) {
        // Read without a catalog result: the driver's own columns are fetched but described to nobody.
        Lumo::MetadataColumnVector unused;
        AddExtraColumns(unused);
    }
    if (!statement_.Fetch()) {
        return false;
    }
    for (std::size_t i = 0; i < adaptors_.size(); ++i) {
        // The value objects are reused from row to row, so a null mark from the row before is
        // taken off first.
        adaptors_[i]->GetValue()->SetNull(false);
        FetchColumn(static_cast<std::uint16_t>(i + 1), i);
    }
    return true;
}

// Turns a position in the joint list into the driver's column number. With 20 buffers over 18
// standard columns, position 21 is the first extra value and reads driver column 21 - 2 = 19.
bool BvnMetadataSource::FetchColumn(std::uint16_t column, std::size_t index) {
    const std::uint16_t odbc_column =
        column <= GetBufferCount() ? column : static_cast<std::uint16_t>(column - extra_offset_);
    return FetchOdbcColumn(odbc_column, index);
}

bool BvnMetadataSource::FetchOdbcColumn(std::uint16_t odbc_column, std::size_t index) {
    CDataAdaptor& adaptor = *adaptors_.at(index);
    // A column that the driver's result does not have becomes null without a call to the driver,
    // so a result with fewer columns than buffers can still be read.
    if (odbc_column == 0 || odbc_column > result_columns_) {
        adaptor.GetValue()->SetNull(true);
        return false;
    }
    SQLLEN length = 0;
    std::int32_t status = kMoveLengthKnown;
    const bool cut = statement_.GetData(odbc_column, &adaptor, length, status);
    if ((cut || status == kMoveTotalUnknown) && status != kMoveNull) {
        // A full buffer of text ends in the driver's terminator, which is not part of the value.
        const std::uint32_t unit = adaptor.GetCType() == SQL_C_WCHAR  ? sizeof(SQLWCHAR)
                                   : adaptor.GetCType() == SQL_C_CHAR ? 1
                                                                      : 0;
        SqlData& value = *adaptor.GetValue();
        if (unit != 0) {
            // Takes off one unit and rounds down to whole units: with 2-byte units, 65536 bytes
            // become 65534 and 7 become 4. Less than one unit leaves 0. Binary data has no
            // terminator and skips this with unit 0.
            const std::uint32_t kept =
                value.GetLength() >= unit ? (value.GetLength() - unit) / unit * unit : 0;
            value.SetLength(kept);
            value.SetDataLength(kept);
        }
    }
    return cut;
}

// Columns count from 1. For column 0 the unsigned subtraction wraps to a huge index, which at()
// refuses with an exception.
SqlData& BvnMetadataSource::ValueOf(std::uint16_t column) { return *buffers_.at(column - 1u).value; }

// An empty optional stands for SQL NULL, which keeps it apart from a stored 0.
std::optional<std::int32_t> BvnMetadataSource::NumberOf(std::uint16_t column) {
    const SqlData& value = ValueOf(column);
    if (value.IsNull()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(ReadInteger(value));
}

void BvnMetadataSource::WriteNumber(std::uint16_t column, std::int32_t number) {
    SqlData& value = ValueOf(column);
    // Cleared because the fetched value may have been null, and Deliver would then never look at
    // the number.
    value.SetNull(false);
    WriteInteger(value, number);
}

void BvnMetadataSource::WriteText(std::uint16_t column, const tavrin_wstring& text) {
    SqlData& value = ValueOf(column);
    // A null string becomes SQL NULL, while an empty one becomes a value of length 0.
    if (text.IsNull()) {
        value.SetNull(true);
        return;
    }
    const std::string bytes = text.GetAsString(value.GetMetadata().GetEncoding());
    value.SetNull(false);
    value.SetLength(static_cast<std::uint32_t>(bytes.size()));
    // The length is read back after SetLength, so the copy never exceeds what the value says it
    // holds, even if that is less than was asked for.
    const std::uint32_t count = std::min(static_cast<std::uint32_t>(bytes.size()), value.GetLength());
    if (count > 0) {
        std::memcpy(value.GetBuffer(), bytes.data(), count);
    }
    value.SetDataLength(count);
}

// Only the null mark is set here; Deliver returns on it before reading any bytes.
void BvnMetadataSource::WriteNull(std::uint16_t column) { ValueOf(column).SetNull(true); }

}  // namespace Tavrin::Brovane
