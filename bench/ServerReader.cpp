#include "ServerReader.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ClientCodec/ClientCodec.h"
#include "ClientCodec/ResultColumns.h"
#include "Protocol/BKPAction.h"
#include "Protocol/BKPDone.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/MessageHeader.h"
#include "Protocol/RKPCreate.h"
#include "Protocol/RKPCursor.h"
#include "Protocol/RKPData.h"
#include "Protocol/RKPDestroy.h"
#include "Protocol/RKPError.h"
#include "Protocol/RKPExecute.h"
#include "Protocol/RKPHandle.h"
#include "Protocol/RKPLogin.h"
#include "Protocol/RKPMetaExecuted.h"
#include "Protocol/RKPMetaPrepared.h"
#include "Protocol/RKPOk.h"
#include "Protocol/RKPPrepareSQL.h"
#include "Protocol/RKPReadData.h"
#include "Support/tavrin_wstring.h"
#include "TestSupport/CpuTime.h"

namespace Tavrin::Bench {
namespace {

using Protocol::Client::Bytes;
using Protocol::Client::ClientCodec;
using Responses = Protocol::BKPDone::ResponseList;

// How long a client waits for the next reply before it gives up.
constexpr int kReplyLimitSeconds = 120;

constexpr std::uint8_t kCellValue = 1;
constexpr std::uint8_t kCellNull = 3;
constexpr std::uint8_t kCellCellmark = 4;
constexpr std::uint8_t kCellFirstPiece = 5;
constexpr std::uint8_t kCellFurtherPiece = 6;
constexpr std::uint8_t kReadMayContinue = 10;
constexpr std::uint8_t kReadComplete = 11;
constexpr std::uint8_t kChunkBreak = 12;

/// A free TCP port on 127.0.0.1 a moment ago.
std::uint16_t FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("no free port");
    }
    close(fd);
    return ntohs(address.sin_port);
}

/// A blocking loopback connection speaking protocol version 4.3.<version> through the client codec.
class Connection {
public:
    Connection(std::uint16_t port, std::uint8_t version)
        : codec_({4, 3, version}, Support::kEncodingUtf16Le, 65536) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            if (fd_ >= 0) {
                close(fd_);
            }
            throw std::runtime_error("cannot connect to the server");
        }
        const int on = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // A server that never answers ends the run with an error instead of hanging it.
        timeval limit{};
        limit.tv_sec = kReplyLimitSeconds;
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~Connection() { close(fd_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const Protocol::PrimitiveCodec& ReadCodec() { return codec_.GetReadCodec(); }

    void Send(std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests) {
        auto message = codec_.NewMessage(++message_id_);
        auto action = std::make_unique<Protocol::BKPAction>();
        for (auto& request : requests) {
            action->AddRequest(std::move(request));
        }
        message->AddPayload(std::move(action));
        const Bytes bytes = codec_.Write(*message);
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                throw std::runtime_error("send failed");
            }
            sent += static_cast<std::size_t>(n);
        }
    }
    void Send(std::unique_ptr<Protocol::RequestDispatchable> request) {
        std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests;
        requests.push_back(std::move(request));
        Send(std::move(requests));
    }
    /// The responses of the next reply.
    Responses ReceiveAll() {
        std::unique_ptr<Protocol::BKPMessage> reply = ReadReply();
        auto* done = dynamic_cast<Protocol::BKPDone*>(reply->GetPayloads().back().get());
        if (done == nullptr) {
            throw std::runtime_error("a reply without a done payload");
        }
        Responses responses;
        done->TakeResponses(responses);
        return responses;
    }
    /// The one response of the next reply.
    std::unique_ptr<Protocol::IResponse> Receive() {
        Responses responses = ReceiveAll();
        if (responses.size() != 1) {
            throw std::runtime_error("a reply without exactly one response");
        }
        return std::move(responses.front());
    }
    std::unique_ptr<Protocol::IResponse> Exchange(std::unique_ptr<Protocol::RequestDispatchable> request) {
        Send(std::move(request));
        return Receive();
    }

private:
    std::unique_ptr<Protocol::BKPMessage> ReadReply() {
        Bytes& bytes = buffer_;
        bytes.resize(Protocol::MessageHeader::kWireLength);
        ReadExactly(bytes.data(), bytes.size());
        std::uint64_t payload_length = 0;
        for (std::size_t index = 12; index < 20; ++index) {
            payload_length = payload_length << 8 | bytes[index];
        }
        bytes.resize(bytes.size() + payload_length);
        ReadExactly(bytes.data() + Protocol::MessageHeader::kWireLength, payload_length);
        return codec_.Read(bytes, 65536);
    }
    // Reads through a buffer of its own, as a driver would: a reply's header and body, and often several
    // replies, come in one call.
    void ReadExactly(std::uint8_t* target, std::size_t count) {
        while (count > 0) {
            if (inbox_at_ == inbox_end_) {
                inbox_.resize(kInboxBytes);
                inbox_at_ = 0;
                inbox_end_ = 0;
                const ssize_t n = recv(fd_, inbox_.data(), inbox_.size(), 0);
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    throw std::runtime_error("no reply from the server within " +
                                             std::to_string(kReplyLimitSeconds) + " s");
                }
                if (n <= 0) {
                    throw std::runtime_error("the server closed the connection");
                }
                inbox_end_ = static_cast<std::size_t>(n);
            }
            const std::size_t part = std::min(count, inbox_end_ - inbox_at_);
            std::memcpy(target, inbox_.data() + inbox_at_, part);
            inbox_at_ += part;
            target += part;
            count -= part;
        }
    }

    static constexpr std::size_t kInboxBytes = 262144;
    int fd_ = -1;
    ClientCodec codec_;
    std::uint32_t message_id_ = 0;
    Bytes buffer_;
    Bytes inbox_;
    std::size_t inbox_at_ = 0;
    std::size_t inbox_end_ = 0;
};

std::string ErrorText(const Protocol::IResponse& response) {
    if (const auto* error = dynamic_cast<const Protocol::RKPError*>(&response)) {
        std::string text;
        for (const auto& item : error->GetDiagnostics()) {
            text += item.GetAsUTF8() + " ";
        }
        return text;
    }
    return "response " + std::to_string(response.GetTypeId());
}

template <class Record>
const Record& Expect(const Protocol::IResponse* response, const char* what) {
    const auto* typed = dynamic_cast<const Record*>(response);
    if (typed == nullptr) {
        throw std::runtime_error(std::string(what) + " failed: " + ErrorText(*response));
    }
    return *typed;
}

/// The bytes of a data response, taken one cell at a time.
class CellBytes {
public:
    explicit CellBytes(const Protocol::RKPData& data)
        : bytes_(Protocol::Client::BytesAt(data.GetDataBlock().position, data.GetDataBlock().length)) {}
    const std::uint8_t* Take(std::size_t count) {
        if (count > bytes_.size() - at_) {
            throw std::runtime_error("a data response shorter than its cells");
        }
        const std::uint8_t* start = bytes_.data() + at_;
        at_ += count;
        return start;
    }
    std::uint32_t Word() {
        const std::uint8_t* b = Take(4);
        return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
    }

private:
    Bytes bytes_;
    std::size_t at_ = 0;
};

/// A value behind a cellmark, read after the rows of the read that brought the cellmark.
struct PendingCellmark {
    std::uint32_t handle;
    std::uint64_t place;  // of its cell in the summary
};

/// Adds a fixed-layout value as the direct read adds it.
void AddFixed(std::int16_t type, const std::uint8_t* bytes, std::size_t length, ReadSummary& summary) {
    switch (type) {
        case SQL_BIT:
        case SQL_TINYINT: {
            summary.AddInteger(static_cast<std::int8_t>(bytes[0]));
            return;
        }
        case SQL_SMALLINT: {
            std::int16_t value = 0;
            std::memcpy(&value, bytes, 2);
            summary.AddInteger(value);
            return;
        }
        case SQL_INTEGER: {
            std::int32_t value = 0;
            std::memcpy(&value, bytes, 4);
            summary.AddInteger(value);
            return;
        }
        case SQL_BIGINT: {
            std::int64_t value = 0;
            std::memcpy(&value, bytes, 8);
            summary.AddInteger(value);
            return;
        }
        case SQL_REAL: {
            float value = 0;
            std::memcpy(&value, bytes, 4);
            summary.AddDouble(value);
            return;
        }
        case SQL_FLOAT:
        case SQL_DOUBLE: {
            double value = 0;
            std::memcpy(&value, bytes, 8);
            summary.AddDouble(value);
            return;
        }
        default:
            summary.AddBytes(bytes, length);
            summary.EndCell(length);
            return;
    }
}

}  // namespace

struct BenchServer::Process {
    pid_t pid = -1;
    ~Process() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
        }
    }
};

BenchServer::BenchServer(const std::string& server_program, const std::string& messages_directory,
                         const std::string& work_directory, const std::string& dsn,
                         const std::vector<std::string>& extra_arguments)
    : process_(std::make_unique<Process>()), port_(FreePort()), messages_directory_(messages_directory) {
    const std::vector<std::string> arguments{server_program,
                                             "-ServerDSN",
                                             dsn,
                                             "-ListenAddress",
                                             "127.0.0.1",
                                             "-ListenPort",
                                             std::to_string(port_),
                                             "-LogLevel",
                                             "Error",
                                             "-LogPath",
                                             work_directory,
                                             "-ErrorMessagesPath",
                                             messages_directory,
                                             "-SwapFilePath",
                                             work_directory};
    std::vector<std::string> all = arguments;
    all.insert(all.end(), extra_arguments.begin(), extra_arguments.end());
    process_->pid = fork();
    if (process_->pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (process_->pid == 0) {
        // The registry hives stay out of it: only the command line configures the server. A benchmark
        // that measures the hive's reading names one in TAVRIN_BENCH_REGISTRY_LOCAL_MACHINE.
        const char* hive = std::getenv("TAVRIN_BENCH_REGISTRY_LOCAL_MACHINE");
        setenv("TAVRIN_REGISTRY_CURRENT_USER", "", 1);
        setenv("TAVRIN_REGISTRY_LOCAL_MACHINE", hive != nullptr ? hive : "", 1);
        std::vector<char*> argv;
        for (const auto& argument : all) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
}

BenchServer::~BenchServer() = default;

namespace {

/// A memory figure of /proc/<pid>/status ("VmHWM:", "VmRSS:"), in bytes; 0 when it is not there.
std::uint64_t StatusBytes(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::stoull(line.substr(field.size())) * 1024;
        }
    }
    return 0;
}

}  // namespace

std::uint64_t BenchServer::PeakResident() const { return StatusBytes(process_->pid, "VmHWM:"); }

std::uint64_t BenchServer::Resident() const { return StatusBytes(process_->pid, "VmRSS:"); }

std::size_t BenchServer::Threads() const {
    std::ifstream in("/proc/" + std::to_string(process_->pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Threads:", 0) == 0) {
            return std::stoull(line.substr(8));
        }
    }
    return 0;
}

long BenchServer::ProcessId() const { return static_cast<long>(process_->pid); }

double BenchServer::ProcessorSeconds() const {
    return std::chrono::duration<double>(Testing::ProcessCpuTime(process_->pid)).count();
}

double BenchServer::Stop(std::chrono::seconds limit) {
    const auto start = std::chrono::steady_clock::now();
    kill(process_->pid, SIGTERM);
    int status = 0;
    while (waitpid(process_->pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() - start > limit) {
            kill(process_->pid, SIGKILL);
            waitpid(process_->pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    process_->pid = -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::size_t BenchServer::OpenDescriptors() const {
    std::error_code error;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator entry("/proc/" + std::to_string(process_->pid) + "/fd", error);
         !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        std::error_code unread;
        count +=
            std::filesystem::read_symlink(entry->path(), unread).string().rfind(messages_directory_, 0) == 0
                ? 0
                : 1;
    }
    return count;
}

struct BenchClient::Impl {
    std::unique_ptr<Connection> connection;
    // Before version 6 a time travels without its fraction, in 6 bytes.
    std::uint8_t version = 6;
    std::uint32_t handle = 0;
    std::uint32_t prepared = 0;
    std::vector<std::int16_t> prepared_types;

    std::uint32_t CreateStatement() {
        auto create = std::make_unique<Protocol::RKPCreate>();
        create->SetHandle(handle);
        create->SetHandleType(Protocol::kHandleTypeStatement);
        return Expect<Protocol::RKPHandle>(connection->Exchange(std::move(create)).get(), "create")
            .GetHandle();
    }
    std::unique_ptr<Protocol::RequestDispatchable> ExecuteRequest(std::uint32_t statement) {
        auto execute = std::make_unique<Protocol::RKPExecute>();
        execute->SetHandle(statement);
        return execute;
    }
    std::unique_ptr<Protocol::RequestDispatchable> ReadRowsRequest(std::uint32_t statement,
                                                                   std::uint32_t chunks) {
        auto read = std::make_unique<Protocol::RKPReadData>();
        read->SetHandle(statement);
        read->SetReadType(Protocol::kReadRows);
        read->SetOptions({{1, chunks}});
        return read;
    }
    std::vector<std::int16_t> ColumnTypes(const Protocol::RKPMetaExecuted& executed) {
        const std::uint32_t count =
            executed.GetColumnCounts().empty() ? 0 : executed.GetColumnCounts().front();
        return ColumnTypes(executed, count);
    }
    /// The types of the first count columns that the execution describes, of every result in order.
    std::vector<std::int16_t> ColumnTypes(const Protocol::RKPMetaExecuted& executed, std::uint32_t count) {
        const auto columns = Protocol::Client::ReadColumnDescriptions(executed.GetResultMetadataBlock(),
                                                                      count, connection->ReadCodec());
        if (!columns || columns->empty()) {
            throw std::runtime_error("a result without readable columns");
        }
        std::vector<std::int16_t> types;
        for (const auto& column : *columns) {
            types.push_back(column.sql_type);
        }
        return types;
    }

    /// Adds the cells of one data response; the cellmarks it holds go to cellmarks. True when the data
    /// response ends in a chunk break (more replies follow).
    bool AddRows(const Protocol::RKPData& data, const std::vector<std::int16_t>& types, std::size_t& column,
                 ReadSummary& summary, std::vector<PendingCellmark>& cellmarks, bool& ended) {
        CellBytes bytes(data);
        for (const Support::tavrin_wstring& warning : data.GetDiagnostics()) {
            ++summary.warnings;
            summary.warning_bytes += static_cast<std::uint64_t>(warning.GetLengthInBytes());
        }
        bool chunk_break = false;
        for (std::uint8_t status : data.GetCodes()) {
            if (status == kChunkBreak) {
                chunk_break = true;
                continue;
            }
            if (status == kReadComplete || status == kReadMayContinue) {
                ended = status == kReadComplete;
                continue;
            }
            const std::int16_t type = types[column];
            if (status == kCellNull) {
                summary.AddNull();
            } else if (status == kCellCellmark) {
                cellmarks.push_back({bytes.Word(), summary.ReserveCell()});
            } else if (status != kCellValue) {
                throw std::runtime_error("cell status " + std::to_string(status));
            } else if (Protocol::Client::IsLengthPrefixed(type)) {
                const std::uint32_t length = bytes.Word();
                summary.AddBytes(bytes.Take(length), length);
                summary.EndCell(length);
            } else if (const std::size_t length =
                           type == SQL_TYPE_TIME && version < 6 ? 6 : Protocol::Client::FixedCellLength(type);
                       length > 0) {
                AddFixed(type, bytes.Take(length), length, summary);
            } else {
                throw std::runtime_error("a column of SQL type " + std::to_string(type));
            }
            column = (column + 1) % types.size();
            if (column == 0) {
                ++summary.rows;
            }
        }
        return chunk_break;
    }

    /// Reads the value behind the cellmark whole, in reads of at most maximum bytes.
    void ReadCellmark(std::uint32_t statement, std::uint32_t cellmark, std::uint32_t maximum,
                      std::uint64_t place, ReadSummary& summary, std::uint64_t& replies) {
        std::uint64_t offset = 0;
        for (bool complete = false; !complete;) {
            auto read = std::make_unique<Protocol::RKPReadData>();
            read->SetHandle(statement);
            read->SetReadType(Protocol::kReadCellmark);
            read->SetOptions({{3, cellmark}, {4, offset}, {5, maximum}});
            const auto sent = std::chrono::steady_clock::now();
            connection->Send(std::move(read));
            for (bool more = true, first = true; more; first = false) {
                const std::unique_ptr<Protocol::IResponse> response = connection->Receive();
                if (first) {
                    summary.cellmark_wait_seconds +=
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
                }
                ++replies;
                const auto& data = Expect<Protocol::RKPData>(response.get(), "cellmark read");
                CellBytes bytes(data);
                more = false;
                for (std::uint8_t status : data.GetCodes()) {
                    if (status == kChunkBreak) {
                        more = true;
                    } else if (status == kReadComplete) {
                        complete = true;
                    } else if (status == kReadMayContinue) {
                    } else if (status == kCellFirstPiece || status == kCellFurtherPiece ||
                               status == kCellValue) {
                        if (status == kCellFirstPiece) {
                            bytes.Word();  // the total of this read
                        }
                        const std::uint32_t length = bytes.Word();
                        summary.AddBytes(bytes.Take(length), length);
                        offset += length;
                    } else {
                        throw std::runtime_error("cellmark cell status " + std::to_string(status));
                    }
                }
            }
        }
        summary.EndCellAt(place, offset);
    }
};

BenchClient::BenchClient(const BenchServer& server, std::uint8_t version) : impl_(std::make_unique<Impl>()) {
    for (int attempt = 0; attempt < 200 && impl_->connection == nullptr; ++attempt) {
        try {
            impl_->connection = std::make_unique<Connection>(server.Port(), version);
            impl_->version = version;
        } catch (const std::runtime_error&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    if (impl_->connection == nullptr) {
        throw std::runtime_error("the server does not take connections");
    }
    impl_->handle = Expect<Protocol::RKPHandle>(
                        impl_->connection->Exchange(std::make_unique<Protocol::RKPLogin>()).get(), "login")
                        .GetHandle();
}

BenchClient::~BenchClient() = default;

ReadSummary BenchClient::Read(const std::string& query, std::uint32_t chunk_count, std::uint64_t& replies,
                              std::uint32_t cellmark_read) {
    Connection& connection = *impl_->connection;
    const std::uint32_t statement = impl_->CreateStatement();
    try {
        return ReadOn(statement, query, chunk_count, replies, cellmark_read);
    } catch (const std::exception&) {
        // A refused statement goes too, as a client's would; a connection that is gone takes it along.
        try {
            auto destroy = std::make_unique<Protocol::RKPDestroy>();
            destroy->SetHandle(statement);
            destroy->SetHandleType(Protocol::kHandleTypeStatement);
            connection.Exchange(std::move(destroy));
        } catch (const std::exception&) {
        }
        throw;
    }
}

ReadSummary BenchClient::ReadOn(std::uint32_t statement, const std::string& query, std::uint32_t chunk_count,
                                std::uint64_t& replies, std::uint32_t cellmark_read) {
    Connection& connection = *impl_->connection;
    ReadSummary summary;
    const auto start = std::chrono::steady_clock::now();
    auto prepare = std::make_unique<Protocol::RKPPrepareSQL>();
    prepare->SetHandle(statement);
    prepare->SetStatementText(Support::tavrin_wstring(query));
    Expect<Protocol::RKPMetaPrepared>(connection.Exchange(std::move(prepare)).get(), "prepare");
    const auto executed = connection.Exchange(impl_->ExecuteRequest(statement));
    const std::vector<std::int16_t> types =
        impl_->ColumnTypes(Expect<Protocol::RKPMetaExecuted>(executed.get(), "execute"));

    std::size_t column = 0;
    std::vector<PendingCellmark> cellmarks;
    for (bool ended = false; !ended;) {
        const auto rows_start = std::chrono::steady_clock::now();
        connection.Send(impl_->ReadRowsRequest(statement, chunk_count));
        for (bool more = true; more;) {
            const std::unique_ptr<Protocol::IResponse> response = connection.Receive();
            ++replies;
            more = impl_->AddRows(Expect<Protocol::RKPData>(response.get(), "read"), types, column, summary,
                                  cellmarks, ended);
        }
        summary.rows_seconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - rows_start).count();
        for (const PendingCellmark& cellmark : cellmarks) {
            impl_->ReadCellmark(statement, cellmark.handle, cellmark_read, cellmark.place, summary, replies);
        }
        cellmarks.clear();
    }
    summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto destroy = std::make_unique<Protocol::RKPDestroy>();
    destroy->SetHandle(statement);
    destroy->SetHandleType(Protocol::kHandleTypeStatement);
    connection.Exchange(std::move(destroy));
    return summary;
}

BenchClient::Results BenchClient::ReadEveryResult(const std::string& text, std::uint32_t chunk_count) {
    Connection& connection = *impl_->connection;
    const std::uint32_t statement = impl_->CreateStatement();
    auto prepare = std::make_unique<Protocol::RKPPrepareSQL>();
    prepare->SetHandle(statement);
    prepare->SetStatementText(Support::tavrin_wstring(text));
    Expect<Protocol::RKPMetaPrepared>(connection.Exchange(std::move(prepare)).get(), "prepare");
    const auto response = connection.Exchange(impl_->ExecuteRequest(statement));
    const auto& executed = Expect<Protocol::RKPMetaExecuted>(response.get(), "execute");
    const Protocol::UInt32List& counts = executed.GetColumnCounts();
    std::uint32_t total = 0;
    for (const std::uint32_t count : counts) {
        total += count;
    }
    const std::vector<std::int16_t> all = impl_->ColumnTypes(executed, total);
    Results walk;
    std::size_t first = 0;
    for (std::size_t i = 0; i < counts.size() && walk.error.empty(); ++i) {
        const std::vector<std::int16_t> types(all.begin() + first, all.begin() + first + counts[i]);
        first += counts[i];
        ReadSummary& summary = walk.results.emplace_back();
        std::size_t column = 0;
        std::vector<PendingCellmark> cellmarks;
        for (bool ended = types.empty(); !ended && walk.error.empty();) {
            connection.Send(impl_->ReadRowsRequest(statement, chunk_count));
            for (bool more = true; more;) {
                const std::unique_ptr<Protocol::IResponse> reply = connection.Receive();
                if (dynamic_cast<const Protocol::RKPError*>(reply.get()) != nullptr) {
                    walk.error = ErrorText(*reply);
                    break;
                }
                more = impl_->AddRows(Expect<Protocol::RKPData>(reply.get(), "read"), types, column, summary,
                                      cellmarks, ended);
            }
            std::uint64_t replies = 0;
            for (const PendingCellmark& cellmark : cellmarks) {
                impl_->ReadCellmark(statement, cellmark.handle, 16777216, cellmark.place, summary, replies);
            }
            cellmarks.clear();
        }
        if (i + 1 < counts.size()) {
            // The next result: the current one closed.
            auto close = std::make_unique<Protocol::RKPCursor>();
            close->SetHandle(statement);
            close->SetOptions({{1, 1}});
            Expect<Protocol::RKPOk>(connection.Exchange(std::move(close)).get(), "close");
        }
    }
    auto destroy = std::make_unique<Protocol::RKPDestroy>();
    destroy->SetHandle(statement);
    destroy->SetHandleType(Protocol::kHandleTypeStatement);
    connection.Exchange(std::move(destroy));
    return walk;
}

void BenchClient::Prepare(const std::string& query) {
    impl_->prepared = impl_->CreateStatement();
    auto prepare = std::make_unique<Protocol::RKPPrepareSQL>();
    prepare->SetHandle(impl_->prepared);
    prepare->SetStatementText(Support::tavrin_wstring(query));
    Expect<Protocol::RKPMetaPrepared>(impl_->connection->Exchange(std::move(prepare)).get(), "prepare");
    impl_->prepared_types.clear();
}

ReadSummary BenchClient::RunPrepared() {
    Connection& connection = *impl_->connection;
    ReadSummary summary;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests;
    requests.push_back(impl_->ExecuteRequest(impl_->prepared));
    requests.push_back(impl_->ReadRowsRequest(impl_->prepared, 1));
    connection.Send(std::move(requests));
    Responses responses = connection.ReceiveAll();
    if (responses.size() != 2) {
        throw std::runtime_error("execute and read: " + (responses.empty() ? std::string("no response")
                                                                           : ErrorText(*responses.front())));
    }
    const auto& executed = Expect<Protocol::RKPMetaExecuted>(responses[0].get(), "execute");
    if (impl_->prepared_types.empty()) {
        impl_->prepared_types = impl_->ColumnTypes(executed);
    }
    std::size_t column = 0;
    std::vector<PendingCellmark> cellmarks;
    bool ended = false;
    bool more = impl_->AddRows(Expect<Protocol::RKPData>(responses[1].get(), "read"), impl_->prepared_types,
                               column, summary, cellmarks, ended);
    while (more) {
        const std::unique_ptr<Protocol::IResponse> response = connection.Receive();
        more = impl_->AddRows(Expect<Protocol::RKPData>(response.get(), "read"), impl_->prepared_types,
                              column, summary, cellmarks, ended);
    }
    if (!ended || !cellmarks.empty()) {
        throw std::runtime_error("a small query whose rows did not fit one read");
    }
    summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return summary;
}

}  // namespace Tavrin::Bench
