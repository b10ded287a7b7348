// tavrin-sql: runs a statement text on a Tavrin server and prints each of its results, a table of rows or
// a count, in order. A tool for trying and testing the server over the wire protocol, on the client codec
// that the tests use:
//   tavrin-sql [-h host] [-p port] [--tls [--tls-ca file]] "SELECT * FROM customer_totals"
// It runs the server's handshake, logs in without naming a data source (the server's own is used),
// prepares, executes and reads every result, moving from one to the next with a cursor close as a
// client's SQLMoreResults does; a value behind a cellmark is fetched in slices, as a client driver does,
// as far as the display needs it. Exit status 0 after the results, 1 with an error's text, 2 for a bad
// command line (--help: the usage on standard output, status 0).

#include <arpa/inet.h>
#include <sql.h>
#include <sqlext.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ClientCodec/ClientConnection.h"
#include "ClientCodec/ResultColumns.h"
#include "ClientCodec/TlsClientChannel.h"
#include "Protocol/BKPClientHandshake.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/BKPProtoError.h"
#include "Protocol/BKPServerHandshake.h"
#include "Protocol/RKPCreate.h"
#include "Protocol/RKPCursor.h"
#include "Protocol/RKPData.h"
#include "Protocol/RKPError.h"
#include "Protocol/RKPExecute.h"
#include "Protocol/RKPHandle.h"
#include "Protocol/RKPLogin.h"
#include "Protocol/RKPMetaExecuted.h"
#include "Protocol/RKPMetaPrepared.h"
#include "Protocol/RKPOk.h"
#include "Protocol/RKPPrepareSQL.h"
#include "Protocol/RKPReadData.h"
#include "Protocol/RKPUnauth.h"
#include "Protocol/RecordTypes.h"
#include "Support/DiagState.h"
#include "Support/ErrorException.h"

namespace {

using Tavrin::Protocol::Client::Bytes;
using Tavrin::Protocol::Client::ClientConnection;
using Tavrin::Protocol::Client::ColumnDescription;
using Tavrin::Support::tavrin_wstring;
namespace Protocol = Tavrin::Protocol;

constexpr std::size_t kDefaultMaxWidth = 500;
constexpr const char* kDefaultNull = "<null>";
constexpr const char* kCutMark = "…";
constexpr const char* kSystemCaFile = "/etc/ssl/certs/ca-certificates.crt";

constexpr int kDefaultTimeout = 30;

constexpr const char* kUsage =
    "usage: tavrin-sql [-h host] [-p port] [--timeout S] [--max-width N] [--null text] [--tls\n"
    "                  [--tls-ca file] [--tls-no-host-check]] \"statement; ...\"\n";
constexpr const char* kHelp =
    "Runs a statement text on a Tavrin server and prints each of its results in order: the rows of a\n"
    "result set as a table, the count of a statement that changes rows. An error that ends the text\n"
    "follows the results before it.\n"
    "  -h host               the server's host name or address (default 127.0.0.1)\n"
    "  -p port               the server's port (default 12345)\n"
    "  --timeout S           seconds to wait for the connection and for each reply (default 30;\n"
    "                        0: no limit); a statement that runs longer needs more\n"
    "  --max-width N         a value wider than N columns is cut to N, its last column a \"…\"\n"
    "                        (default 500; 0: no cut); long values are fetched only as far as shown\n"
    "  --null text           what a null shows as (default <null>, unlike the text 'NULL')\n"
    "  --tls                 connect under TLS; the server's certificate must chain to a trusted\n"
    "                        authority and name the host of -h\n"
    "  --tls-ca file         the trusted authorities' certificates, PEM (default\n"
    "                        /etc/ssl/certs/ca-certificates.crt); implies --tls\n"
    "  --tls-no-host-check   accept a certificate that does not name the host (a test\n"
    "                        certificate); implies --tls\n"
    "  --help                this text\n"
    "Binary values show as hex (0x...), GUIDs as 8-4-4-4-12 hex digits, a value of several lines on\n"
    "lines of its own, each but the last ending in \"+\". Errors carry their SQL state. Exit status: 0\n"
    "after the results, 1 with an error's text, 2 for a bad command line.\n";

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
// The cursor request's action (option 1) that closes the current result and makes the next one current.
constexpr std::uint8_t kCursorOptionAction = 1;
constexpr std::uint64_t kCursorClose = 1;
// The result type of a result set in an execution's answer (0: a row count).
constexpr std::uint8_t kResultSet = 1;
/// Bytes of a value behind a cellmark asked for at once when the whole value is shown.
constexpr std::uint32_t kCellmarkSlice = 1024 * 1024;

struct Options {
    std::string host = "127.0.0.1";
    std::uint16_t port = 12345;
    /// Seconds to wait for the connection and each reply; 0: no limit.
    int timeout = kDefaultTimeout;
    /// Display columns of a cell; 0: no cut.
    std::size_t max_width = kDefaultMaxWidth;
    std::string null_text = kDefaultNull;
    bool tls = false;
    std::string ca_file = kSystemCaFile;
    bool host_check = true;
    std::string sql;
};

/// Why the statement gave no rows: the server's texts, or what went wrong on the way.
struct Failure {
    std::string text;
};

/// A diagnostic of the server, "StateKey: <key> Row: <row> Column: <column> Error: <code> <text>" (or
/// "Warning: "), as "SQL state <state>: <text>". The key is the SQL state, or the number of the server's
/// own state where there is none; a text that begins with its state already does not repeat it.
std::string DiagnosticText(const tavrin_wstring& diagnostic) {
    const std::string text = diagnostic.GetAsUTF8();
    if (text.rfind("StateKey: ", 0) != 0) {
        return text;
    }
    const auto key_end = text.find(' ', 10);
    auto kind = text.find(" Error: ");
    const std::size_t kind_length = kind != std::string::npos ? 8 : 10;
    if (kind == std::string::npos) {
        kind = text.find(" Warning: ");
    }
    const auto after_code = kind == std::string::npos ? kind : text.find(' ', kind + kind_length);
    if (key_end == std::string::npos || after_code == std::string::npos) {
        return text;
    }
    std::string state = text.substr(10, key_end - 10);
    // A state number has at most three digits; an SQL state five characters.
    if (!state.empty() && state.size() <= 3 &&
        std::all_of(state.begin(), state.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        state = std::string(Tavrin::Support::GetSqlStateText(std::stoi(state)));
    }
    std::string words = text.substr(after_code + 1);
    if (!state.empty() && words.rfind(state + ": ", 0) == 0) {
        words.erase(0, state.size() + 2);
    }
    return state.empty() ? words : "SQL state " + state + ": " + words;
}

/// The texts of an error's diagnostics, one a line.
std::string ErrorText(const Protocol::RKPError& error) {
    std::string text;
    for (const auto& diagnostic : error.GetDiagnostics()) {
        text += (text.empty() ? "" : "\n") + DiagnosticText(diagnostic);
    }
    return text.empty() ? "the server reported an error without a text" : text;
}

/// The one response of a reply to one request; a failure for an error or anything but the record
/// expected.
template <class Record>
std::unique_ptr<Protocol::BKPMessage> ExpectResponse(std::unique_ptr<Protocol::BKPMessage> reply,
                                                     const char* step, const Record*& record) {
    const auto responses = ClientConnection::Responses(*reply);
    if (responses.size() == 1) {
        if ((record = dynamic_cast<const Record*>(responses[0])) != nullptr) {
            return reply;
        }
        if (const auto* error = dynamic_cast<const Protocol::RKPError*>(responses[0])) {
            throw Failure{ErrorText(*error)};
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

bool IsAddress(const std::string& host) {
    in6_addr address{};
    return inet_pton(AF_INET, host.c_str(), &address) == 1 ||
           inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

std::string Where(const Options& options) { return options.host + " port " + std::to_string(options.port); }

std::string TimeoutText(const Options& options) {
    return "within " + std::to_string(options.timeout) + " s (--timeout sets the wait)";
}

/// A connection in the clear or under TLS; a failure when it cannot be made.
std::unique_ptr<ClientConnection> Connect(const Options& options) {
    const std::string where = Where(options);
    if (!options.tls) {
        auto connection = std::make_unique<ClientConnection>(options.host, options.port, options.timeout);
        if (connection->TimedOut()) {
            throw Failure{"cannot connect to " + where + ": no answer " + TimeoutText(options)};
        }
        if (!connection->IsConnected()) {
            throw Failure{"cannot connect to " + where + ": " + connection->GetConnectFailure()};
        }
        return connection;
    }
    Protocol::Client::TlsOptions tls;
    tls.trusted_certificates = options.ca_file;
    tls.server_name.clear();  // the host connected to
    if (!options.host_check) {
        // The TLS layer lets a mismatch of a host name pass, not one of an address (the library reports
        // that under another result): an address is checked as a name that the mismatch lets pass.
        tls.server_name = IsAddress(options.host) ? "localhost" : options.host;
        tls.settings[tavrin_wstring(u"SSLALLOWHOSTMISMATCH")] = tavrin_wstring(u"1");
    }
    auto connection = std::make_unique<ClientConnection>(options.host, options.port, tls, options.timeout);
    if (connection->IsConnected()) {
        return connection;
    }
    if (connection->TimedOut()) {
        throw Failure{"no answer from " + where + " at the TLS handshake " + TimeoutText(options)};
    }
    const std::string key = connection->GetTls()->GetFailureKey();
    if (key == "SSLBadCert") {
        throw Failure{"the trusted certificates could not be loaded from " + options.ca_file};
    }
    if (key == "SSLInvalidHost") {
        throw Failure{"the server's certificate does not name " + options.host +
                      " (--tls-no-host-check accepts it)"};
    }
    // The result of an address the certificate does not name has no key of its own.
    if (key == "SSLVerificationErr") {
        throw Failure{"the server's certificate was not verified with the trusted certificates of " +
                      options.ca_file + ", or does not name " + options.host +
                      " (--tls-no-host-check accepts that)"};
    }
    // The keys of the certificate's verification results.
    if (key.rfind("Cert", 0) == 0 || key.rfind("CA", 0) == 0 || key.rfind("CRL", 0) == 0 ||
        key.rfind("Cannot", 0) == 0) {
        throw Failure{"the server's certificate was not verified with the trusted certificates of " +
                      options.ca_file + " (" + key + ")"};
    }
    if (key == "ConnFailed") {
        throw Failure{"cannot connect under TLS to " + where};
    }
    throw Failure{"the TLS handshake with " + where + " failed (" + key + ")"};
}

/// The connection to the server after its handshake: requests and their replies, each reply waited for
/// at most the time-out.
class Session {
public:
    explicit Session(const Options& options) : options_(options), connection_(Connect(options)) {
        std::unique_ptr<Protocol::BKPMessage> message = connection_->NewMessage();
        message->AddPayload(
            std::make_unique<Protocol::BKPClientHandshake>(Tavrin::Support::kEncodingUtf16Le));
        const std::unique_ptr<Protocol::BKPMessage> reply = connection_->Exchange(*message);
        if (reply == nullptr) {
            Lost("handshake");
        }
        // After it the replies' strings are read in the encoding the server announced.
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

    /// The reply to the requests, as one action.
    std::unique_ptr<Protocol::BKPMessage> Exchange(
        std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests, const char* step) {
        std::unique_ptr<Protocol::BKPMessage> reply = connection_->Exchange(std::move(requests));
        if (reply == nullptr) {
            Lost(step);
        }
        return reply;
    }

    /// The next message of a reply that spans several.
    std::unique_ptr<Protocol::BKPMessage> NextReply(const char* step) {
        std::unique_ptr<Protocol::BKPMessage> reply = connection_->ReadReply();
        if (reply == nullptr) {
            Lost(step);
        }
        return reply;
    }

    /// The one response of the reply to the request, which must be a Record.
    template <class Record, class Request>
    std::unique_ptr<Protocol::BKPMessage> Expect(std::unique_ptr<Request> request, const char* step,
                                                 const Record*& record) {
        return ExpectResponse(Exchange(One(std::move(request)), step), step, record);
    }

    ClientConnection& Connection() { return *connection_; }

private:
    [[noreturn]] void Lost(const char* step) const {
        if (connection_->TimedOut()) {
            throw Failure{std::string("no reply from ") + Where(options_) + " at the " + step + " " +
                          TimeoutText(options_)};
        }
        std::string text = std::string("the server closed the connection at the ") + step;
        // A server that takes TLS only ends a handshake in the clear so.
        if (std::string_view(step) == "handshake" && !options_.tls) {
            text += " (the server may want TLS: try --tls)";
        }
        throw Failure{text};
    }

    const Options& options_;
    std::unique_ptr<ClientConnection> connection_;
};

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

/// Nanoseconds as the fraction of a second they make, with the digits the value has (".5"; none for 0).
std::string Fraction(std::uint32_t nanoseconds) {
    if (nanoseconds == 0) {
        return {};
    }
    std::string digits = Padded(nanoseconds, 9);
    digits.erase(digits.find_last_not_of('0') + 1);
    return "." + digits;
}

/// A fixed-layout value as text; an integer read as its column is described, signed or unsigned.
std::string FixedText(std::int16_t type, bool is_unsigned, const std::uint8_t* bytes) {
    char text[64] = {};
    switch (type) {
        case SQL_BIT:
            return std::to_string(bytes[0]);
        case SQL_TINYINT:
            return is_unsigned ? std::to_string(bytes[0]) : std::to_string(Native<std::int8_t>(bytes));
        case SQL_SMALLINT:
            return is_unsigned ? std::to_string(Native<std::uint16_t>(bytes))
                               : std::to_string(Native<std::int16_t>(bytes));
        case SQL_INTEGER:
            return is_unsigned ? std::to_string(Native<std::uint32_t>(bytes))
                               : std::to_string(Native<std::int32_t>(bytes));
        case SQL_BIGINT:
            return is_unsigned ? std::to_string(Native<std::uint64_t>(bytes))
                               : std::to_string(Native<std::int64_t>(bytes));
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
        // Hour, minute and second, then (this protocol version) the nanoseconds.
        case SQL_TYPE_TIME: {
            const auto time = Native<SQL_TIME_STRUCT>(bytes);
            return Padded(time.hour, 2) + ":" + Padded(time.minute, 2) + ":" + Padded(time.second, 2) +
                   Fraction(Native<std::uint32_t>(bytes + sizeof(SQL_TIME_STRUCT)));
        }
        case SQL_TYPE_TIMESTAMP: {
            const auto stamp = Native<SQL_TIMESTAMP_STRUCT>(bytes);
            return Padded(static_cast<unsigned>(stamp.year), 4) + "-" + Padded(stamp.month, 2) + "-" +
                   Padded(stamp.day, 2) + " " + Padded(stamp.hour, 2) + ":" + Padded(stamp.minute, 2) + ":" +
                   Padded(stamp.second, 2) + Fraction(stamp.fraction);
        }
        // The structure's first three fields in the machine's byte order, then eight bytes as they are.
        case SQL_GUID: {
            const auto guid = Native<SQLGUID>(bytes);
            std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                          static_cast<unsigned>(guid.Data1), unsigned{guid.Data2}, unsigned{guid.Data3},
                          guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4],
                          guid.Data4[5], guid.Data4[6], guid.Data4[7]);
            return text;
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

bool IsWide(std::int16_t type) {
    return type == SQL_WCHAR || type == SQL_WVARCHAR || type == SQL_WLONGVARCHAR;
}

/// A length-prefixed value as text: wide characters decoded, binary data as hex. Narrow characters come
/// as the driver hands them to the server, which runs under a UTF-8 locale, and exact numerics as
/// decimal text: both are shown as they are.
std::string PrefixedText(std::int16_t type, const std::uint8_t* bytes, std::size_t length) {
    if (IsWide(type)) {
        return length == 0 ? std::string()
                           : tavrin_wstring(bytes, static_cast<std::uint32_t>(length),
                                            Tavrin::Support::kEncodingUtf16Le)
                                 .GetAsUTF8();
    }
    switch (type) {
        case SQL_BINARY:
        case SQL_VARBINARY:
        case SQL_LONGVARBINARY: {
            std::string hex = "0x";
            char digits[3] = {};
            for (std::size_t i = 0; i < length; ++i) {
                std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
                hex += digits;
            }
            return hex;
        }
        default:
            return std::string(reinterpret_cast<const char*>(bytes), length);
    }
}

/// Columns a code point takes on a terminal: none for controls, marks and format characters, two for
/// East Asian wide and full-width characters and for emoji shown as pictures.
std::size_t CodePointWidth(UChar32 c) {
    if (c < 0) {
        return 1;  // a byte that is not UTF-8, shown as a replacement character
    }
    if (c < 0x20 || (c >= 0x7f && c < 0xa0)) {
        return 0;
    }
    const auto category = u_charType(c);
    // Hangul medial vowels and final consonants join the syllable before them.
    if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR ||
        (c >= 0x1160 && c <= 0x11ff)) {
        return 0;
    }
    const auto east_asian = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
    return east_asian == U_EA_WIDE || east_asian == U_EA_FULLWIDTH ||
                   u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION)
               ? 2
               : 1;
}

/// Calls visit(start, length, c) for each code point c of the UTF-8 text (negative for bytes that are not
/// UTF-8) until it returns false.
template <class Visit>
void ForEachCharacter(const std::string& text, Visit visit) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    for (std::int32_t at = 0; at < length;) {
        const std::int32_t start = at;
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        if (!visit(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start), c)) {
            return;
        }
    }
}

/// Calls visit(start, length, width) for each code point of the UTF-8 text until it returns false.
template <class Visit>
void ForEachCodePoint(const std::string& text, Visit visit) {
    ForEachCharacter(text, [&](std::size_t start, std::size_t length, UChar32 c) {
        return visit(start, length, CodePointWidth(c));
    });
}

/// Columns the UTF-8 text takes on a terminal.
std::size_t Width(const std::string& text) {
    std::size_t width = 0;
    ForEachCodePoint(text, [&](std::size_t, std::size_t, std::size_t columns) {
        width += columns;
        return true;
    });
    return width;
}

/// The text with every control character but the line feed in a visible form, as terminal database
/// shells show them: tab and carriage return as \t and \r, the other C0 controls and DEL as \x1B, C1
/// controls as \u009B, and a byte that is no part of UTF-8 as \xFF. None then reaches the terminal to
/// move its cursor, change its colours or its title, or throw a table's columns out of line.
std::string Visible(const std::string& text) {
    std::string shown;
    shown.reserve(text.size());
    char escape[16] = {};
    ForEachCharacter(text, [&](std::size_t start, std::size_t length, UChar32 c) {
        if (c == '\t') {
            shown += "\\t";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c < 0) {
            for (std::size_t i = start; i < start + length; ++i) {
                std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(text[i]));
                shown += escape;
            }
        } else if ((c < 0x20 && c != '\n') || c == 0x7f) {
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(c));
            shown += escape;
        } else if (c >= 0x80 && c < 0xa0) {
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
            shown += escape;
        } else {
            shown.append(text, start, length);
        }
        return true;
    });
    return shown;
}

/// The text, or when it is wider than max_width (0: no limit) its first columns and the cut mark in
/// max_width columns.
std::string Cut(const std::string& text, std::size_t max_width) {
    if (max_width == 0 || Width(text) <= max_width) {
        return text;
    }
    std::size_t width = 0;
    std::size_t end = 0;
    ForEachCodePoint(text, [&](std::size_t start, std::size_t length, std::size_t columns) {
        if (width + columns > max_width - 1) {
            return false;
        }
        width += columns;
        end = start + length;
        return true;
    });
    return text.substr(0, end) + kCutMark;
}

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

using Cell = std::optional<std::string>;  // nullopt: a null
using Row = std::vector<Cell>;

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

/// Calls visit(line) for each line of the text.
template <class Visit>
void ForEachLine(const std::string& text, Visit visit) {
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        visit(text.substr(start, end - start));
        start = end + 1;
    }
    visit(text.substr(start));
}

/// Prints the rows under the header, each column as wide as its widest line. A value of several lines
/// takes as many lines of the table, each but its last with a "+" after the column, as psql shows it.
void PrintTable(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths(header.size());
    const auto widen = [&](const std::vector<std::string>& cells) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            ForEachLine(cells[i],
                        [&](const std::string& line) { widths[i] = std::max(widths[i], Width(line)); });
        }
    };
    widen(header);
    for (const auto& row : rows) {
        widen(row);
    }
    const auto print_row = [&](const std::vector<std::string>& cells) {
        std::vector<std::vector<std::string>> lines(cells.size());
        std::size_t height = 1;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            ForEachLine(cells[i], [&](std::string line) { lines[i].push_back(std::move(line)); });
            height = std::max(height, lines[i].size());
        }
        for (std::size_t k = 0; k < height; ++k) {
            std::string line;
            for (std::size_t i = 0; i < cells.size(); ++i) {
                const std::string piece = k < lines[i].size() ? lines[i][k] : std::string();
                const bool continues = k + 1 < lines[i].size();
                const bool last = i + 1 == cells.size();
                line += piece;
                if (!last || continues) {
                    line.append(widths[i] - Width(piece), ' ');
                }
                if (!last) {
                    line += continues ? "+| " : " | ";
                } else if (continues) {
                    line += '+';
                }
            }
            std::printf("%s\n", line.c_str());
        }
    };
    print_row(header);
    std::string rule;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        rule += (i == 0 ? "" : "-+-") + std::string(widths[i], '-');
    }
    std::printf("%s\n", rule.c_str());
    for (const auto& row : rows) {
        print_row(row);
    }
    std::printf("(%zu row%s)\n", rows.size(), rows.size() == 1 ? "" : "s");
}

/// True when the statement's first word is one of those that change rows (after a WITH clause as well).
bool ChangesRows(const std::string& sql) {
    std::string words;
    for (const char c : sql) {
        words += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const auto first = words.find_first_not_of(" \t\r\n(");
    if (first == std::string::npos) {
        return false;
    }
    for (const char* verb : {"INSERT", "UPDATE", "DELETE", "MERGE", "REPLACE", "UPSERT"}) {
        if (words.compare(first, std::strlen(verb), verb) == 0) {
            return true;
        }
    }
    if (words.compare(first, 4, "WITH") == 0) {
        for (const char* verb : {" INSERT ", " UPDATE ", " DELETE ", " MERGE "}) {
            if (words.find(verb, first) != std::string::npos) {
                return true;
            }
        }
    }
    return false;
}

/// The statements of a text split at its semicolons, comments left out; a semicolon in a quoted text,
/// a quoted name, a dollar-quoted text or a comment splits nothing. Statements of blanks only are dropped.
std::vector<std::string> Statements(const std::string& text) {
    std::vector<std::string> statements;
    std::string statement;
    const auto is_word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    const auto finish = [&] {
        if (statement.find_first_not_of(" \t\r\n") != std::string::npos) {
            statements.push_back(statement);
        }
        statement.clear();
    };
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        std::size_t end = at + 1;
        if (c == ';') {
            finish();
            at = end;
            continue;
        }
        if (c == '-' && text.compare(at, 2, "--") == 0) {
            end = std::min(text.find('\n', at), text.size());
            statement += ' ';
            at = end;
            continue;
        }
        if (c == '/' && text.compare(at, 2, "/*") == 0) {
            // PostgreSQL's block comments nest.
            int depth = 0;
            for (end = at; end < text.size();) {
                if (text.compare(end, 2, "/*") == 0) {
                    ++depth;
                    end += 2;
                } else if (text.compare(end, 2, "*/") == 0) {
                    end += 2;
                    if (--depth == 0) {
                        break;
                    }
                } else {
                    ++end;
                }
            }
            statement += ' ';
            at = end;
            continue;
        }
        if (c == '\'' || c == '"') {
            end = text.find(c, at + 1);
            end = end == std::string::npos ? text.size() : end + 1;
        } else if (is_word(c)) {
            // A name or a number, with the '$' a name may hold ("a$1$"), which starts no dollar quote.
            while (end < text.size() && (is_word(text[end]) || text[end] == '$')) {
                ++end;
            }
        } else if (c == '$') {
            // "$tag$" or "$$"; "$1" is a parameter.
            const auto tag_end = text.find('$', at + 1);
            const bool tag = tag_end != std::string::npos &&
                             !std::isdigit(static_cast<unsigned char>(text[at + 1])) &&
                             std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at + 1),
                                         text.begin() + static_cast<std::ptrdiff_t>(tag_end), is_word);
            if (tag) {
                const std::string delimiter = text.substr(at, tag_end - at + 1);
                end = text.find(delimiter, tag_end + 1);
                end = end == std::string::npos ? text.size() : end + delimiter.size();
            }
        }
        statement.append(text, at, end - at);
        at = end;
    }
    finish();
    return statements;
}

/// The column descriptions of each result of an execution, in result order.
std::vector<std::vector<ColumnDescription>> ResultColumns(const Protocol::RKPMetaExecuted& executed,
                                                          const Protocol::PrimitiveCodec& codec) {
    const std::size_t count = executed.GetResultTypes().size();
    if (executed.GetResultCount() != count || executed.GetColumnCounts().size() != count ||
        executed.GetRowCountFlags().size() != count || executed.GetRowCounts().size() != count) {
        throw Failure{"the server's answer to the execution does not list its results alike"};
    }
    std::uint64_t total = 0;
    for (const std::uint32_t columns : executed.GetColumnCounts()) {
        total += columns;
    }
    const auto all = total > std::numeric_limits<std::uint32_t>::max()
                         ? std::nullopt
                         : Protocol::Client::ReadColumnDescriptions(executed.GetResultMetadataBlock(),
                                                                    static_cast<std::uint32_t>(total), codec);
    if (!all) {
        throw Failure{"the server described the results' columns in a form tavrin-sql cannot read"};
    }
    std::vector<std::vector<ColumnDescription>> results;
    auto next = all->begin();
    for (const std::uint32_t columns : executed.GetColumnCounts()) {
        results.emplace_back(next, next + columns);
        next += columns;
    }
    return results;
}

/// The rows of the current result as far as they were read, and what ended the reading early.
struct ResultRows {
    std::vector<Row> rows;
    /// The cells the server could not send ("row 2, column n"), and its reasons.
    std::vector<std::string> unreadable;
    std::vector<std::string> reasons;
    std::optional<Failure> failure;
};

/// Reads the rows of the statement's current result to its end, fetching the values behind cellmarks.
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

/// A new statement handle on the connection.
std::uint32_t NewStatement(Session& session, std::uint32_t connection) {
    auto create = std::make_unique<Protocol::RKPCreate>();
    create->SetHandle(connection);
    create->SetHandleType(Protocol::kHandleTypeStatement);
    const Protocol::RKPHandle* handle = nullptr;
    const auto reply = session.Expect(std::move(create), "statement", handle);
    return handle->GetHandle();
}

/// An execution's answer, held by its reply, and the columns of each of its results.
struct Execution {
    std::unique_ptr<Protocol::BKPMessage> reply;
    const Protocol::RKPMetaExecuted* executed = nullptr;
    std::vector<std::vector<ColumnDescription>> results;
};

/// Prepares and executes the text on the statement.
Execution Execute(Session& session, std::uint32_t statement, const tavrin_wstring& text) {
    auto prepare = std::make_unique<Protocol::RKPPrepareSQL>();
    prepare->SetHandle(statement);
    prepare->SetStatementText(text);
    const Protocol::RKPMetaPrepared* prepared = nullptr;
    (void)session.Expect(std::move(prepare), "prepare", prepared);
    auto execute = std::make_unique<Protocol::RKPExecute>();
    execute->SetHandle(statement);
    Execution execution;
    execution.reply = session.Expect(std::move(execute), "execute", execution.executed);
    execution.results = ResultColumns(*execution.executed, session.Connection().Codec().GetReadCodec());
    return execution;
}

/// The time zone of the data source's session, where it names one (PostgreSQL): the zone that a
/// timestamp with a time zone is converted to, as the driver hands it on without its zone.
class SessionTimeZone {
public:
    SessionTimeZone(Session& session, std::uint32_t connection)
        : session_(session), connection_(connection) {}

    const std::optional<std::string>& Get() {
        if (!asked_) {
            asked_ = true;
            try {
                zone_ = Ask();
            } catch (const Failure&) {
                // Another data source has no such setting.
            }
        }
        return zone_;
    }

private:
    std::optional<std::string> Ask() {
        const std::uint32_t statement = NewStatement(session_, connection_);
        const auto results = Execute(session_, statement, tavrin_wstring(u"SHOW TimeZone")).results;
        if (results.size() != 1 || results[0].size() != 1) {
            return std::nullopt;
        }
        const ResultRows read = ReadRows(session_, statement, results[0], 0);
        if (read.failure || read.rows.size() != 1 || !read.rows[0][0]) {
            return std::nullopt;
        }
        return read.rows[0][0];
    }

    Session& session_;
    std::uint32_t connection_;
    bool asked_ = false;
    std::optional<std::string> zone_;
};

/// Prints the rows of the statement's current result as a table; false when a cell could not be read
/// (its reason follows on standard error). An error that ends the reading comes after the rows before it.
bool ShowRows(Session& session, std::uint32_t statement, const std::vector<ColumnDescription>& columns,
              const Options& options, SessionTimeZone& zone) {
    std::vector<std::string> header;
    bool timestamps = false;
    for (const ColumnDescription& column : columns) {
        header.push_back(Visible((column.label.GetLength() > 0 ? column.label : column.name).GetAsUTF8()));
        timestamps = timestamps || column.sql_type == SQL_TYPE_TIMESTAMP;
    }
    ResultRows read = ReadRows(session, statement, columns, options.max_width);
    std::vector<std::vector<std::string>> shown;
    for (const Row& row : read.rows) {
        std::vector<std::string>& cells = shown.emplace_back();
        for (const Cell& cell : row) {
            cells.push_back(cell ? Cut(Visible(*cell), options.max_width) : options.null_text);
        }
    }
    read.rows.clear();
    PrintTable(header, shown);
    if (timestamps && !read.failure) {
        if (const std::optional<std::string>& name = zone.Get()) {
            std::printf("Timestamps with a time zone are shown in the data source's time zone, %s.\n",
                        name->c_str());
        }
    }
    // A script must notice a value that is missing from the table.
    std::fflush(stdout);
    if (!read.unreadable.empty()) {
        std::string cells;
        for (const std::string& cell : read.unreadable) {
            cells += (cells.empty() ? "" : "; ") + cell;
        }
        std::fprintf(stderr, "tavrin-sql: the server could not send %zu value%s (%s)%s\n",
                     read.unreadable.size(), read.unreadable.size() == 1 ? "" : "s", cells.c_str(),
                     read.reasons.empty() ? "" : ":");
        for (const std::string& reason : read.reasons) {
            std::fprintf(stderr, "  %s\n", reason.c_str());
        }
    }
    if (read.failure) {
        throw *read.failure;
    }
    return read.unreadable.empty();
}

/// Prints the count of a result without rows, or "(done)" where the data source reports none.
void ShowCount(bool known, std::uint64_t count, bool zero_counts) {
    if (known && (count != 0 || zero_counts)) {
        std::printf("(%llu row%s affected)\n", static_cast<unsigned long long>(count), count == 1 ? "" : "s");
    } else {
        std::printf("(done)\n");
    }
}

/// Runs the statement text and prints each of its results in order; false when a cell could not be read
/// (its reason is on standard error).
bool Run(const Options& options) {
    Session session(options);

    auto login = std::make_unique<Protocol::RKPLogin>();
    login->SetHandle(0);
    login->SetConnectFlag(true);
    const Protocol::RKPHandle* handle = nullptr;
    auto reply = session.Expect(std::move(login), "login", handle);
    const std::uint32_t connection_handle = handle->GetHandle();

    const std::uint32_t statement = NewStatement(session, connection_handle);
    // The command line is UTF-8.
    const Execution execution =
        Execute(session, statement,
                tavrin_wstring(options.sql.data(), static_cast<std::uint32_t>(options.sql.size()),
                               Tavrin::Support::kEncodingUtf8));
    const Protocol::RKPMetaExecuted* executed = execution.executed;
    const auto& results = execution.results;
    if (results.empty()) {
        std::printf("(done)\n");
        return true;
    }
    SessionTimeZone zone(session, connection_handle);
    // Some drivers (SQLite's) count 0 for a statement that counts no rows (CREATE TABLE), as for a change
    // that met no row: a 0 counts only after a statement that changes rows, where each result is known to
    // be one statement's.
    const std::vector<std::string> statements = Statements(options.sql);
    const auto zero_counts = [&](std::size_t result) {
        return statements.size() == results.size() ? ChangesRows(statements[result])
                                                   : results.size() > 1 || ChangesRows(options.sql);
    };
    bool whole = true;
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (i > 0) {
            // The next result: the current one closed, as a client's SQLMoreResults does.
            auto close = std::make_unique<Protocol::RKPCursor>();
            close->SetHandle(statement);
            close->SetOptions({{kCursorOptionAction, kCursorClose}});
            const Protocol::RKPOk* ok = nullptr;
            // The execution's answer stays in its reply.
            const auto closed = session.Expect(std::move(close), "move to the next result", ok);
            std::printf("\n");
        }
        if (executed->GetResultTypes()[i] == kResultSet && !results[i].empty()) {
            whole = ShowRows(session, statement, results[i], options, zone) && whole;
        } else {
            ShowCount(executed->GetRowCountFlags()[i], executed->GetRowCounts()[i], zero_counts(i));
        }
    }
    return whole;
}

/// The non-negative number of the text, at most maximum; nullopt for anything else.
std::optional<std::size_t> Number(const std::string& text, std::size_t maximum) {
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > maximum) {
        return std::nullopt;
    }
    return value;
}

enum class Parsed { kRun, kHelp, kBad };

/// What was wrong with the command line, for kBad.
struct CommandLine {
    Parsed parsed = Parsed::kRun;
    std::string problem;
};

CommandLine Bad(std::string problem) { return {Parsed::kBad, std::move(problem)}; }

CommandLine ParseCommandLine(int argc, char** argv, Options& options) {
    bool have_sql = false;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        std::optional<std::string> value;
        // "--name=value" as well as "--name value".
        if (const auto equals = argument.find('=');
            argument.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = argument.substr(equals + 1);
            argument.resize(equals);
        }
        const auto take_value = [&]() -> std::optional<std::string> {
            if (value) {
                return value;
            }
            return i + 1 < argc ? std::optional<std::string>(argv[++i]) : std::nullopt;
        };
        const bool takes_value = argument == "-h" || argument == "-p" || argument == "--timeout" ||
                                 argument == "--max-width" || argument == "--null" || argument == "--tls-ca";
        const bool is_switch =
            argument == "--help" || argument == "--tls" || argument == "--tls-no-host-check";
        if (is_switch && value) {
            return Bad(argument + " takes no value");
        }
        if (argument == "--help") {
            return {Parsed::kHelp, {}};
        }
        if (argument == "--tls") {
            options.tls = true;
        } else if (argument == "--tls-no-host-check") {
            options.tls = true;
            options.host_check = false;
        } else if (takes_value) {
            const std::optional<std::string> text = take_value();
            if (!text) {
                return Bad(argument + " needs a value");
            }
            if (argument == "-h") {
                options.host = *text;
            } else if (argument == "-p") {
                const auto port = Number(*text, 65535);
                if (!port || *port == 0) {
                    return Bad("-p needs a port from 1 to 65535, not '" + *text + "'");
                }
                options.port = static_cast<std::uint16_t>(*port);
            } else if (argument == "--timeout") {
                const auto seconds = Number(*text, INT_MAX);
                if (!seconds) {
                    return Bad("--timeout needs a number of seconds from 0 to " + std::to_string(INT_MAX) +
                               ", not '" + *text + "'");
                }
                options.timeout = static_cast<int>(*seconds);
            } else if (argument == "--max-width") {
                const auto width = Number(*text, std::numeric_limits<std::uint32_t>::max());
                if (!width) {
                    return Bad("--max-width needs a number from 0 to " +
                               std::to_string(std::numeric_limits<std::uint32_t>::max()) + ", not '" + *text +
                               "'");
                }
                options.max_width = *width;
            } else if (argument == "--null") {
                options.null_text = *text;
            } else {
                options.tls = true;
                options.ca_file = *text;
            }
        } else if (!argument.empty() && argument[0] == '-') {
            return Bad("unknown option " + argument);
        } else if (have_sql) {
            return Bad("a second statement '" + argument + "' (give the statement as one quoted argument)");
        } else if (argument.empty()) {
            return Bad("the statement is empty");
        } else {
            options.sql = argument;
            have_sql = true;
        }
    }
    return have_sql ? CommandLine{} : Bad("no statement given");
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    const CommandLine command_line = ParseCommandLine(argc, argv, options);
    switch (command_line.parsed) {
        case Parsed::kHelp:
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return 0;
        case Parsed::kBad:
            std::fprintf(stderr, "tavrin-sql: %s\n", command_line.problem.c_str());
            std::fputs(kUsage, stderr);
            std::fputs("tavrin-sql --help says more.\n", stderr);
            return 2;
        case Parsed::kRun:
            break;
    }
    try {
        if (!Run(options)) {
            return 1;
        }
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
