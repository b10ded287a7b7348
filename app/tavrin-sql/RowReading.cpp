#include "RowReading.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "Protocol/RKPData.h"
#include "Protocol/RKPReadData.h"
#include "Protocol/RecordTypes.h"
#include "TableFormat.h"
#include "ValueText.h"

namespace Tavrin::SqlClient {

using Protocol::Client::Bytes;
using Protocol::Client::ColumnDescription;

namespace {

// Cell statuses of a data response.
constexpr std::uint8_t kCellValue = 1;
constexpr std::uint8_t kCellNull = 3;
constexpr std::uint8_t kCellCellmark = 4;
constexpr std::uint8_t kCellFirstPiece = 5;
constexpr std::uint8_t kCellFurtherPiece = 6;
constexpr std::uint8_t kReadMayContinue = 10;
constexpr std::uint8_t kReadComplete = 11;
constexpr std::uint8_t kChunkBreak = 12;
// Options of a read: chunks of rows; a cellmark's handle, the offset to read from, the bytes to read.
constexpr std::uint32_t kOptionChunkCount = 1;
constexpr std::uint32_t kOptionCellmark = 3;
constexpr std::uint32_t kOptionOffset = 4;
constexpr std::uint32_t kOptionMaximum = 5;
constexpr std::uint32_t kChunksPerRead = 16;
/// Bytes of a value behind a cellmark asked for at once when the whole value is shown.
constexpr std::uint32_t kCellmarkSlice = 1024 * 1024;

/// The statuses and cell bytes of one read, followed across the replies it takes (each but the last
/// ends with a chunk break).
struct ReadResult {
    std::vector<std::uint8_t> codes;
    Bytes data;
    /// The texts of the server's diagnostics (why a cell could not be sent).
    std::vector<std::string> diagnostics;
};

ReadResult ReadThrough(Session& session, std::uint32_t statement, std::int32_t read_type,
                       Protocol::OptionMap options) {
    auto read = std::make_unique<Protocol::RKPReadData>();
    read->SetHandle(statement);
    read->SetReadType(read_type);
    read->SetOptions(std::move(options));
    std::unique_ptr<Protocol::BKPMessage> reply = session.Exchange(One(std::move(read)), "read");
    ReadResult result;
    for (;;) {
        const Protocol::RKPData* data = nullptr;
        reply = ExpectResponse(std::move(reply), "read", data);
        for (const auto& diagnostic : data->GetDiagnostics()) {
            result.diagnostics.push_back(DiagnosticText(diagnostic));
        }
        result.codes.insert(result.codes.end(), data->GetCodes().begin(), data->GetCodes().end());
        const Bytes bytes =
            Protocol::Client::BytesAt(data->GetDataBlock().position, data->GetDataBlock().length);
        result.data.insert(result.data.end(), bytes.begin(), bytes.end());
        if (data->GetCodes().empty() || data->GetCodes().back() != kChunkBreak) {
            return result;
        }
        reply = session.NextReply("read");
    }
}

/// Takes the cells' bytes of a read in order, never past their end.
class CellBytes {
public:
    explicit CellBytes(const Bytes& bytes) : bytes_(bytes) {}

    const std::uint8_t* Take(std::size_t count) {
        if (count > bytes_.size() - at_) {
            throw Failure{"a data response shorter than its cells"};
        }
        const std::uint8_t* start = bytes_.data() + at_;
        at_ += count;
        return start;
    }
    /// A big-endian u32.
    std::uint32_t Word() {
        const std::uint8_t* word = Take(4);
        return std::uint32_t{word[0]} << 24 | std::uint32_t{word[1]} << 16 | std::uint32_t{word[2]} << 8 |
               word[3];
    }

private:
    const Bytes& bytes_;
    std::size_t at_ = 0;
};

/// The bytes of a value read so far that make whole characters: a wide text cut in a character ends
/// before it.
std::size_t WholeCharacters(std::int16_t type, const Bytes& value) {
    if (!IsWide(type)) {
        return value.size();
    }
    std::size_t length = value.size() & ~std::size_t{1};
    // A high surrogate waits for its low one.
    if (length >= 2 && (value[length - 1] & 0xFC) == 0xD8) {
        length -= 2;
    }
    return length;
}

/// The value behind a cellmark as text, read in slices from its start; with a display width, only
/// until it is known to be wider.
std::string CellmarkText(Session& session, std::uint32_t statement, std::uint32_t handle, std::int16_t type,
                         std::size_t max_width) {
    if (!Protocol::Client::IsLengthPrefixed(type)) {
        throw Failure{"a cellmark in a column of SQL type " + std::to_string(type)};
    }
    // Four bytes a column cover any character of a text and two bytes of binary data.
    std::uint32_t slice =
        max_width == 0
            ? kCellmarkSlice
            : static_cast<std::uint32_t>(std::clamp<std::size_t>(max_width * 4 + 4, 256, kCellmarkSlice));
    Bytes value;
    for (;;) {
        const ReadResult read =
            ReadThrough(session, statement, Protocol::kReadCellmark,
                        {{kOptionCellmark, handle}, {kOptionOffset, value.size()}, {kOptionMaximum, slice}});
        CellBytes cells(read.data);
        const std::size_t before = value.size();
        bool complete = false;
        for (const std::uint8_t status : read.codes) {
            if (status == kCellValue || status == kCellFirstPiece || status == kCellFurtherPiece) {
                if (status == kCellFirstPiece) {
                    cells.Word();  // the whole value's length
                }
                const std::uint32_t length = cells.Word();
                const std::uint8_t* bytes = cells.Take(length);
                value.insert(value.end(), bytes, bytes + length);
            } else if (status == kReadComplete) {
                complete = true;
            } else if (status != kReadMayContinue && status != kChunkBreak) {
                throw Failure{"the server could not read a value behind a cellmark"};
            }
        }
        if (complete) {
            return PrefixedText(type, value.data(), value.size());
        }
        // Offsets are 32-bit: no value behind a cellmark is longer.
        if (value.size() == before || value.size() > std::numeric_limits<std::uint32_t>::max()) {
            throw Failure{"the server's reads of a value behind a cellmark do not reach its end"};
        }
        if (max_width > 0) {
            std::string text = PrefixedText(type, value.data(), WholeCharacters(type, value));
            if (Width(text) > max_width) {
                return text;
            }
            // Characters that take no room: larger slices keep the rounds few.
            slice = std::min(slice * 2, kCellmarkSlice);
        }
    }
}

/// What a value behind a cellmark shows until it is fetched, and after an error kept it from that.
constexpr const char* kNotFetched = "<not fetched>";

struct PendingCellmark {
    std::size_t row;
    std::size_t column;
    std::uint32_t handle;
};

/// Adds the cells of a read of rows to the rows, the cellmarks among them to be fetched; true once the
/// result has ended.
bool AddCells(const ReadResult& read, const std::vector<ColumnDescription>& columns, std::vector<Row>& rows,
              std::size_t& column, std::vector<PendingCellmark>& cellmarks,
              std::vector<std::string>& unreadable) {
    CellBytes cells(read.data);
    for (const std::uint8_t status : read.codes) {
        if (status == kReadComplete) {
            return true;
        }
        if (status == kReadMayContinue || status == kChunkBreak) {
            continue;
        }
        if (columns.empty()) {
            throw Failure{"a value in a result without columns"};
        }
        if (column == 0) {
            rows.emplace_back();
        }
        const std::int16_t type = columns[column].sql_type;
        if (status == kCellNull) {
            rows.back().push_back(std::nullopt);
        } else if (status == kCellCellmark) {
            cellmarks.push_back({rows.size() - 1, column, cells.Word()});
            rows.back().push_back(kNotFetched);
        } else if (status != kCellValue) {
            rows.back().push_back("<not readable>");
            unreadable.push_back(
                "row " + std::to_string(rows.size()) + ", column " +
                (columns[column].label.GetLength() > 0 ? columns[column].label : columns[column].name)
                    .GetAsUTF8());
        } else if (Protocol::Client::IsLengthPrefixed(type)) {
            const std::uint32_t length = cells.Word();
            rows.back().push_back(PrefixedText(type, cells.Take(length), length));
        } else if (const std::size_t length = Protocol::Client::FixedCellLength(type); length > 0) {
            rows.back().push_back(FixedText(type, columns[column].is_unsigned, cells.Take(length)));
        } else {
            throw Failure{"a column of SQL type " + std::to_string(type) + " that tavrin-sql cannot show"};
        }
        column = (column + 1) % columns.size();
    }
    return false;
}

}  // namespace

ResultRows ReadRows(Session& session, std::uint32_t statement, const std::vector<ColumnDescription>& columns,
                    std::size_t max_width) {
    ResultRows result;
    std::size_t column = 0;
    try {
        for (bool ended = false; !ended;) {
            const ReadResult read =
                ReadThrough(session, statement, Protocol::kReadRows, {{kOptionChunkCount, kChunksPerRead}});
            if (read.codes.empty()) {
                throw Failure{"the server answered a read of rows with nothing"};
            }
            std::vector<PendingCellmark> cellmarks;
            ended = AddCells(read, columns, result.rows, column, cellmarks, result.unreadable);
            result.reasons.insert(result.reasons.end(), read.diagnostics.begin(), read.diagnostics.end());
            // A cellmark lasts until the next read of rows, or a read of a cellmark of a later row: they
            // are fetched in row order before the next read.
            for (const PendingCellmark& cellmark : cellmarks) {
                result.rows[cellmark.row][cellmark.column] = CellmarkText(
                    session, statement, cellmark.handle, columns[cellmark.column].sql_type, max_width);
            }
        }
    } catch (const Failure& failure) {
        result.failure = failure;
        if (column != 0) {
            result.rows.pop_back();  // cut short
        }
    }
    return result;
}

}  // namespace Tavrin::SqlClient
