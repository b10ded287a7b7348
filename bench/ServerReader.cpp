#include "ServerReader.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ClientCodec/ClientCodec.h"
#include "Protocol/BKPAction.h"
#include "Protocol/BKPDone.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/MessageHeader.h"
#include "Protocol/RKPCreate.h"
#include "Protocol/RKPData.h"
#include "Protocol/RKPDestroy.h"
#include "Protocol/RKPError.h"
#include "Protocol/RKPExecute.h"
#include "Protocol/RKPHandle.h"
#include "Protocol/RKPLogin.h"
#include "Protocol/RKPMetaExecuted.h"
#include "Protocol/RKPMetaPrepared.h"
#include "Protocol/RKPPrepareSQL.h"
#include "Protocol/RKPReadData.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Bench {
namespace {

using Protocol::Client::Bytes;
using Protocol::Client::ClientCodec;

constexpr std::uint8_t kChunkBreak = 12;
constexpr std::uint8_t kReadComplete = 11;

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

/// The server program as a child process, stopped with SIGTERM when the object goes.
class ServerProcess {
public:
    ServerProcess(const std::vector<std::string>& arguments) {
        pid_ = fork();
        if (pid_ < 0) {
            throw std::runtime_error("fork failed");
        }
        if (pid_ == 0) {
            // The registry hives stay out of it: only the command line configures the server.
            setenv("TAVRIN_REGISTRY_CURRENT_USER", "", 1);
            setenv("TAVRIN_REGISTRY_LOCAL_MACHINE", "", 1);
            std::vector<char*> argv;
            for (const auto& argument : arguments) {
                argv.push_back(const_cast<char*>(argument.c_str()));
            }
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~ServerProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    pid_t Pid() const { return pid_; }
    bool Running() const {
        int status = 0;
        return waitpid(pid_, &status, WNOHANG) == 0;
    }
    /// VmHWM of /proc/<pid>/status in bytes.
    std::uint64_t PeakResident() const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("VmHWM:", 0) == 0) {
                return std::stoull(line.substr(6)) * 1024;
            }
        }
        return 0;
    }

private:
    pid_t pid_ = -1;
};

/// A blocking loopback connection speaking protocol version 4.3.6 through the client codec.
class Client {
public:
    explicit Client(std::uint16_t port) : codec_({4, 3, 6}, Support::kEncodingUtf16Le, 65536) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("cannot connect to the server");
        }
        const int on = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~Client() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void Send(std::unique_ptr<Protocol::RequestDispatchable> request) {
        auto message = codec_.NewMessage(++message_id_);
        auto action = std::make_unique<Protocol::BKPAction>();
        action->AddRequest(std::move(request));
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
    /// The one response of the next reply.
    std::unique_ptr<Protocol::IResponse> Receive() {
        std::unique_ptr<Protocol::BKPMessage> reply = ReadReply();
        auto* done = dynamic_cast<Protocol::BKPDone*>(reply->GetPayloads().back().get());
        if (done == nullptr) {
            throw std::runtime_error("a reply without a done payload");
        }
        Protocol::BKPDone::ResponseList responses;
        done->TakeResponses(responses);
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
    void ReadExactly(std::uint8_t* target, std::size_t count) {
        std::size_t got = 0;
        while (got < count) {
            const ssize_t n = recv(fd_, target + got, count - got, 0);
            if (n <= 0) {
                throw std::runtime_error("the server closed the connection");
            }
            got += static_cast<std::size_t>(n);
        }
    }

    int fd_ = -1;
    ClientCodec codec_;
    std::uint32_t message_id_ = 0;
    Bytes buffer_;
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
const Record& Expect(const std::unique_ptr<Protocol::IResponse>& response, const char* what) {
    const auto* typed = dynamic_cast<const Record*>(response.get());
    if (typed == nullptr) {
        throw std::runtime_error(std::string(what) + " failed: " + ErrorText(*response));
    }
    return *typed;
}

std::uint32_t BigEndian(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 |
           bytes[3];
}

/// Adds the rows of one data response: an INTEGER, a DOUBLE and two texts per row, as the statuses say.
void AddRows(const std::vector<std::uint8_t>& statuses, const Bytes& data, std::size_t& column,
             ReadSummary& summary) {
    std::size_t at = 0;
    for (std::uint8_t status : statuses) {
        if (status >= 10) {
            continue;
        }
        if (status != 1) {
            throw std::runtime_error("cell status " + std::to_string(status));
        }
        switch (column) {
            case 0: {
                std::int32_t id = 0;
                std::memcpy(&id, data.data() + at, 4);
                summary.id_sum += static_cast<std::uint64_t>(id);
                at += 4;
                break;
            }
            case 1: {
                double value = 0;
                std::memcpy(&value, data.data() + at, 8);
                summary.value_sum += value;
                at += 8;
                break;
            }
            default: {
                const std::uint32_t length = BigEndian(data.data() + at);
                summary.AddText(reinterpret_cast<const char*>(data.data() + at + 4), length);
                at += 4 + length;
                break;
            }
        }
        column = (column + 1) % 4;
        if (column == 0) {
            ++summary.rows;
        }
    }
}

}  // namespace

struct BenchServer::Impl {
    std::unique_ptr<ServerProcess> process;
    std::unique_ptr<Client> client;
    std::uint32_t connection = 0;
};

BenchServer::BenchServer(const std::string& server_program, const std::string& messages_directory,
                         const std::string& work_directory, const std::string& dsn)
    : impl_(std::make_unique<Impl>()) {
    const std::uint16_t port = FreePort();
    impl_->process = std::make_unique<ServerProcess>(std::vector<std::string>{
        server_program, "-ServerDSN", dsn, "-ListenAddress", "127.0.0.1", "-ListenPort", std::to_string(port),
        "-LogLevel", "Error", "-LogPath", work_directory, "-ErrorMessagesPath", messages_directory,
        "-SwapFilePath", work_directory});
    for (int attempt = 0; attempt < 200 && impl_->client == nullptr; ++attempt) {
        if (!impl_->process->Running()) {
            throw std::runtime_error("the server program ended at start-up");
        }
        try {
            impl_->client = std::make_unique<Client>(port);
        } catch (const std::runtime_error&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    if (impl_->client == nullptr) {
        throw std::runtime_error("the server does not take connections");
    }
    impl_->connection =
        Expect<Protocol::RKPHandle>(impl_->client->Exchange(std::make_unique<Protocol::RKPLogin>()), "login")
            .GetHandle();
}

BenchServer::~BenchServer() = default;

std::uint64_t BenchServer::PeakResident() const { return impl_->process->PeakResident(); }

ReadSummary BenchServer::Read(const std::string& query, std::uint32_t chunk_count, std::uint64_t& replies) {
    Client& client = *impl_->client;
    auto create = std::make_unique<Protocol::RKPCreate>();
    create->SetHandle(impl_->connection);
    create->SetHandleType(Protocol::kHandleTypeStatement);
    const std::uint32_t statement =
        Expect<Protocol::RKPHandle>(client.Exchange(std::move(create)), "create").GetHandle();

    ReadSummary summary;
    const auto start = std::chrono::steady_clock::now();
    auto prepare = std::make_unique<Protocol::RKPPrepareSQL>();
    prepare->SetHandle(statement);
    prepare->SetStatementText(Support::tavrin_wstring(query));
    Expect<Protocol::RKPMetaPrepared>(client.Exchange(std::move(prepare)), "prepare");
    auto execute = std::make_unique<Protocol::RKPExecute>();
    execute->SetHandle(statement);
    Expect<Protocol::RKPMetaExecuted>(client.Exchange(std::move(execute)), "execute");

    std::size_t column = 0;
    for (bool ended = false; !ended;) {
        auto read = std::make_unique<Protocol::RKPReadData>();
        read->SetHandle(statement);
        read->SetReadType(3);
        read->SetOptions({{1, chunk_count}});
        client.Send(std::move(read));
        for (;;) {
            const std::unique_ptr<Protocol::IResponse> response = client.Receive();
            ++replies;
            const auto& data = Expect<Protocol::RKPData>(response, "read");
            const Bytes bytes =
                Protocol::Client::BytesAt(data.GetDataBlock().position, data.GetDataBlock().length);
            AddRows(data.GetCodes(), bytes, column, summary);
            const std::uint8_t last = data.GetCodes().empty() ? kReadComplete : data.GetCodes().back();
            if (last != kChunkBreak) {
                ended = last == kReadComplete;
                break;
            }
        }
    }
    summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto destroy = std::make_unique<Protocol::RKPDestroy>();
    destroy->SetHandle(statement);
    destroy->SetHandleType(Protocol::kHandleTypeStatement);
    client.Exchange(std::move(destroy));
    return summary;
}

}  // namespace Tavrin::Bench
