// tavrin-sql: runs one statement on a Tavrin server and prints its rows as a table. A tool for trying
// and testing the server over the wire protocol, on the client codec that the tests use:
//   tavrin-sql [-h host] [-p port] "SELECT * FROM customer_totals"
// It hands the server's handshake, logs in without naming a data source (the server's own is used),
// prepares, executes and reads the first result. A value longer than a chunk is not fetched; its cell
// reads "<long value>". Exit status 0 after the rows, 1 with an error's text, 2 for a bad command line.

#include <sql.h>
#include <sqlext.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ClientCodec/ClientConnection.h"
#include "ClientCodec/ResultColumns.h"
#include "Protocol/BKPClientHandshake.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/BKPProtoError.h"
#include "Protocol/BKPServerHandshake.h"
#include "Protocol/RKPCreate.h"
#include "Protocol/RKPData.h"
#include "Protocol/RKPError.h"
#include "Protocol/RKPExecute.h"
#include "Protocol/RKPHandle.h"
#include "Protocol/RKPLogin.h"
#include "Protocol/RKPMetaExecuted.h"
#include "Protocol/RKPMetaPrepared.h"
#include "Protocol/RKPPrepareSQL.h"
#include "Protocol/RKPReadData.h"
#include "Protocol/RKPUnauth.h"
#include "Support/ErrorException.h"

namespace {

using Tavrin::Protocol::Client::Bytes;
using Tavrin::Protocol::Client::ClientConnection;
using Tavrin::Protocol::Client::ColumnDescription;
using Tavrin::Support::tavrin_wstring;
namespace Protocol = Tavrin::Protocol;

constexpr const char* kUsage = "usage: tavrin-sql [-h host] [-p port] \"statement\"\n";
// Cell statuses of a data response.
constexpr std::uint8_t kCellValue = 1;
constexpr std::uint8_t kCellNull = 3;
constexpr std::uint8_t kCellCellmark = 4;
constexpr std::uint8_t kReadMayContinue = 10;
constexpr std::uint8_t kReadComplete = 11;
constexpr std::uint8_t kChunkBreak = 12;
constexpr std::int32_t kReadRows = 3;
constexpr std::uint32_t kChunksPerRead = 16;

/// Why the statement gave no rows: the server's texts, or what went wrong on the way.
struct Failure {
    std::string text;
};

/// The text of a diagnostic after its "StateKey: ... Error: <code> " head.
std::string DiagnosticText(const tavrin_wstring& diagnostic) {
    const std::string text = diagnostic.GetAsUTF8();
    const auto kind = text.find(" Error: ");
    const auto after_code = kind == std::string::npos ? kind : text.find(' ', kind + 8);
    return after_code == std::string::npos ? text : text.substr(after_code + 1);
}

/// The one response of a reply to one request; a failure for an error, a closed connection, or
/// anything but the record expected.
template <class Record>
std::unique_ptr<Protocol::BKPMessage> ExpectResponse(std::unique_ptr<Protocol::BKPMessage> reply,
                                                     const char* step, const Record*& record) {
    if (reply == nullptr) {
        throw Failure{std::string("the server closed the connection at the ") + step};
    }
    const auto responses = ClientConnection::Responses(*reply);
    if (responses.size() == 1) {
        if ((record = dynamic_cast<const Record*>(responses[0])) != nullptr) {
            return reply;
        }
        if (const auto* error = dynamic_cast<const Protocol::RKPError*>(responses[0])) {
            std::string text;
            for (const auto& diagnostic : error->GetDiagnostics()) {
                text += (text.empty() ? "" : "\n") + DiagnosticText(diagnostic);
            }
            throw Failure{text};
        }
        if (dynamic_cast<const Protocol::RKPUnauth*>(responses[0]) != nullptr) {
            throw Failure{
                "the server wants login settings that tavrin-sql does not send (has it a ServerDSN?)"};
        }
    }
    throw Failure{std::string("unexpected reply at the ") + step};
}

template <class Request>
std::vector<std::unique_ptr<Protocol::RequestDispatchable>> One(std::unique_ptr<Request> request) {
    std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests;
    requests.push_back(std::move(request));
    return requests;
}

/// After it the replies' strings are read in the encoding the server announced.
void Handshake(ClientConnection& connection) {
    std::unique_ptr<Protocol::BKPMessage> message = connection.NewMessage();
    message->AddPayload(std::make_unique<Protocol::BKPClientHandshake>(Tavrin::Support::kEncodingUtf16Le));
    const std::unique_ptr<Protocol::BKPMessage> reply = connection.Exchange(*message);
    if (reply == nullptr) {
        throw Failure{"the server closed the connection at the handshake"};
    }
    for (const auto& payload : reply->GetPayloads()) {
        if (const auto* error = dynamic_cast<const Protocol::BKPProtoError*>(payload.get())) {
            throw Failure{error->GetMessage().GetAsUTF8()};
        }
        if (dynamic_cast<const Protocol::BKPServerHandshake*>(payload.get()) != nullptr) {
            return;
        }
    }
    throw Failure{"the server answered the handshake with something else"};
}

template <class Integer>
Integer Native(const std::uint8_t* bytes) {
    Integer value{};
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

std::string Padded(unsigned value, int width) {
    std::string text = std::to_string(value);
    return std::string(text.size() < static_cast<std::size_t>(width) ? width - text.size() : 0, '0') + text;
}

/// A fixed-layout value as text.
std::string FixedText(std::int16_t type, const std::uint8_t* bytes) {
    char text[64] = {};
    switch (type) {
        case SQL_BIT:
        case SQL_TINYINT:
            return std::to_string(bytes[0]);
        case SQL_SMALLINT:
            return std::to_string(Native<std::int16_t>(bytes));
        case SQL_INTEGER:
            return std::to_string(Native<std::int32_t>(bytes));
        case SQL_BIGINT:
            return std::to_string(Native<std::int64_t>(bytes));
        // The shortest text that reads back as the same number.
        case SQL_REAL:
            return std::string(text, std::to_chars(text, text + sizeof text, Native<float>(bytes)).ptr);
        case SQL_FLOAT:
        case SQL_DOUBLE:
            return std::string(text, std::to_chars(text, text + sizeof text, Native<double>(bytes)).ptr);
        case SQL_TYPE_DATE: {
            const auto date = Native<SQL_DATE_STRUCT>(bytes);
            return Padded(static_cast<unsigned>(date.year), 4) + "-" + Padded(date.month, 2) + "-" +
                   Padded(date.day, 2);
        }
        case SQL_TYPE_TIME: {
            const auto time = Native<SQL_TIME_STRUCT>(bytes);
            return Padded(time.hour, 2) + ":" + Padded(time.minute, 2) + ":" + Padded(time.second, 2);
        }
        case SQL_TYPE_TIMESTAMP: {
            const auto stamp = Native<SQL_TIMESTAMP_STRUCT>(bytes);
            std::string out = Padded(static_cast<unsigned>(stamp.year), 4) + "-" + Padded(stamp.month, 2) +
                              "-" + Padded(stamp.day, 2) + " " + Padded(stamp.hour, 2) + ":" +
                              Padded(stamp.minute, 2) + ":" + Padded(stamp.second, 2);
            return stamp.fraction == 0 ? out : out + "." + Padded(stamp.fraction, 9);
        }
        default: {
            std::string hex;
            for (std::size_t i = 0; i < Tavrin::Protocol::Client::FixedCellLength(type); ++i) {
                std::snprintf(text, sizeof text, "%02x", bytes[i]);
                hex += text;
            }
            return hex;
        }
    }
}

/// A length-prefixed value as text: wide characters decoded, binary data as hex. Narrow characters come
/// as the driver hands them to the server, which runs under a UTF-8 locale, and exact numerics as
/// decimal text: both are shown as they are.
std::string PrefixedText(std::int16_t type, const std::uint8_t* bytes, std::uint32_t length) {
    switch (type) {
        case SQL_WCHAR:
        case SQL_WVARCHAR:
        case SQL_WLONGVARCHAR:
            return tavrin_wstring(bytes, length, Tavrin::Support::kEncodingUtf16Le).GetAsUTF8();
        case SQL_BINARY:
        case SQL_VARBINARY:
        case SQL_LONGVARBINARY: {
            std::string hex = "0x";
            char digits[3] = {};
            for (std::uint32_t i = 0; i < length; ++i) {
                std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
                hex += digits;
            }
            return hex;
        }
        default:
            return std::string(reinterpret_cast<const char*>(bytes), length);
    }
}

using Row = std::vector<std::string>;

/// Adds the cells of one data response to the rows; true once the result has ended.
bool AddCells(const Protocol::RKPData& data, const std::vector<ColumnDescription>& columns,
              std::vector<Row>& rows, std::size_t& column) {
    const Bytes bytes = Protocol::Client::BytesAt(data.GetDataBlock().position, data.GetDataBlock().length);
    std::size_t at = 0;
    const auto take = [&](std::size_t count) {
        if (count > bytes.size() - at) {
            throw Failure{"a data response shorter than its cells"};
        }
        const std::uint8_t* start = bytes.data() + at;
        at += count;
        return start;
    };
    for (const std::uint8_t status : data.GetCodes()) {
        if (status == kReadComplete) {
            return true;
        }
        if (status == kReadMayContinue || status == kChunkBreak) {
            continue;
        }
        if (column == 0) {
            rows.emplace_back();
        }
        const std::int16_t type = columns[column].sql_type;
        if (status == kCellNull) {
            rows.back().push_back("NULL");
        } else if (status == kCellCellmark) {
            take(4);
            rows.back().push_back("<long value>");
        } else if (status != kCellValue) {
            rows.back().push_back("<not readable>");
        } else if (Protocol::Client::IsLengthPrefixed(type)) {
            const std::uint8_t* word = take(4);
            const std::uint32_t length = std::uint32_t{word[0]} << 24 | std::uint32_t{word[1]} << 16 |
                                         std::uint32_t{word[2]} << 8 | word[3];
            rows.back().push_back(PrefixedText(type, take(length), length));
        } else if (const std::size_t length = Protocol::Client::FixedCellLength(type); length > 0) {
            rows.back().push_back(FixedText(type, take(length)));
        } else {
            throw Failure{"a column of SQL type " + std::to_string(type) + " that tavrin-sql cannot show"};
        }
        column = (column + 1) % columns.size();
    }
    return false;
}

/// Characters on a terminal: UTF-8 continuation bytes take no room.
std::size_t Width(const std::string& text) {
    std::size_t width = 0;
    for (const char c : text) {
        width += (static_cast<unsigned char>(c) & 0xC0) == 0x80 ? 0 : 1;
    }
    return width;
}

void PrintTable(const std::vector<std::string>& header, const std::vector<Row>& rows) {
    std::vector<std::size_t> widths(header.size());
    for (std::size_t i = 0; i < header.size(); ++i) {
        widths[i] = Width(header[i]);
        for (const Row& row : rows) {
            widths[i] = std::max(widths[i], Width(row[i]));
        }
    }
    const auto print_row = [&](const std::vector<std::string>& cells) {
        std::string line;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            line += (i == 0 ? "" : " | ") + cells[i];
            if (i + 1 < cells.size()) {
                line.append(widths[i] - Width(cells[i]), ' ');
            }
        }
        std::printf("%s\n", line.c_str());
    };
    print_row(header);
    std::string rule;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        rule += (i == 0 ? "" : "-+-") + std::string(widths[i], '-');
    }
    std::printf("%s\n", rule.c_str());
    for (const Row& row : rows) {
        print_row(row);
    }
    std::printf("(%zu row%s)\n", rows.size(), rows.size() == 1 ? "" : "s");
}

void Run(const std::string& host, std::uint16_t port, const std::string& sql) {
    ClientConnection connection(host, port);
    if (!connection.IsConnected()) {
        throw Failure{"cannot connect to " + host + " port " + std::to_string(port)};
    }
    Handshake(connection);

    auto login = std::make_unique<Protocol::RKPLogin>();
    login->SetHandle(0);
    login->SetConnectFlag(true);
    const Protocol::RKPHandle* handle = nullptr;
    auto reply = ExpectResponse(connection.Exchange(One(std::move(login))), "login", handle);
    const std::uint32_t connection_handle = handle->GetHandle();

    auto create = std::make_unique<Protocol::RKPCreate>();
    create->SetHandle(connection_handle);
    create->SetHandleType(Protocol::kHandleTypeStatement);
    reply = ExpectResponse(connection.Exchange(One(std::move(create))), "statement", handle);
    const std::uint32_t statement = handle->GetHandle();

    auto prepare = std::make_unique<Protocol::RKPPrepareSQL>();
    prepare->SetHandle(statement);
    prepare->SetStatementText(tavrin_wstring(sql));
    const Protocol::RKPMetaPrepared* prepared = nullptr;
    reply = ExpectResponse(connection.Exchange(One(std::move(prepare))), "prepare", prepared);

    auto execute = std::make_unique<Protocol::RKPExecute>();
    execute->SetHandle(statement);
    const Protocol::RKPMetaExecuted* executed = nullptr;
    reply = ExpectResponse(connection.Exchange(One(std::move(execute))), "execute", executed);
    const std::uint32_t column_count =
        executed->GetColumnCounts().empty() ? 0 : executed->GetColumnCounts().front();
    if (column_count == 0) {
        const auto& counts = executed->GetRowCounts();
        const bool known = !executed->GetRowCountFlags().empty() && executed->GetRowCountFlags().front();
        if (known && !counts.empty()) {
            std::printf("(%llu rows affected)\n", static_cast<unsigned long long>(counts.front()));
        } else {
            std::printf("(done)\n");
        }
        return;
    }
    const auto columns = Protocol::Client::ReadColumnDescriptions(
        executed->GetResultMetadataBlock(), column_count, connection.Codec().GetReadCodec());
    if (!columns) {
        throw Failure{"the server described the result's columns in a form tavrin-sql cannot read"};
    }
    std::vector<std::string> header;
    for (const ColumnDescription& column : *columns) {
        header.push_back((column.label.GetLength() > 0 ? column.label : column.name).GetAsUTF8());
    }

    std::vector<Row> rows;
    std::size_t column = 0;
    for (bool ended = false; !ended;) {
        auto read = std::make_unique<Protocol::RKPReadData>();
        read->SetHandle(statement);
        read->SetReadType(kReadRows);
        read->SetOptions({{1, kChunksPerRead}});
        reply = connection.Exchange(One(std::move(read)));
        // A read goes on in further replies after each chunk break, until the read or the result ends.
        for (;;) {
            const Protocol::RKPData* data = nullptr;
            reply = ExpectResponse(std::move(reply), "read", data);
            ended = AddCells(*data, *columns, rows, column);
            const bool more = !data->GetCodes().empty() && data->GetCodes().back() == kChunkBreak;
            if (ended || !more) {
                break;
            }
            reply = connection.ReadReply();
        }
    }
    PrintTable(header, rows);
}

}  // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1";
    long port = 12345;
    std::optional<std::string> sql;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if ((argument == "-h" || argument == "-p") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (argument == "-h") {
                host = value;
                continue;
            }
            char* end = nullptr;
            port = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || port < 1 || port > 65535) {
                std::fputs(kUsage, stderr);
                return 2;
            }
        } else if (!sql && !argument.empty() && argument[0] != '-') {
            sql = argument;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (!sql) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    try {
        Run(host, static_cast<std::uint16_t>(port), *sql);
    } catch (const Failure& failure) {
        std::fprintf(stderr, "tavrin-sql: %s\n", failure.text.c_str());
        return 1;
    } catch (const Tavrin::Support::ErrorException& error) {
        std::fprintf(stderr, "tavrin-sql: the server's reply could not be read (%s)\n",
                     error.GetMessageKey().GetAsUTF8().c_str());
        return 1;
    }
    return 0;
}
