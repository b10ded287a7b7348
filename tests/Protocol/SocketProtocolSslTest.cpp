// TLS on loopback connections: the process-wide TLS protocol on the accepting side, and test clients on
// the connecting side with certificates that the tests make themselves.

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BufferTestHelpers.h"
#include "ClientCodec/TestCertificates.h"
#include "ClientCodec/TlsClientChannel.h"
#include "Protocol/AbstractSocketProtocolTcpIp.h"
#include "Protocol/ListeningSocket.h"
#include "Protocol/ProtocolExceptions.h"
#include "Protocol/Selector.h"
#include "Protocol/SocketContextSsl.h"
#include "Protocol/SocketProtocolFactory.h"
#include "Protocol/SocketProtocolSsl.h"
#include "SocketTestSupport.h"
#include "Support/ErrorException.h"
#include "TestSupport/TempDirectory.h"

namespace Tavrin::Protocol {
namespace {

using Client::TestCertificates;
using Client::TlsClientChannel;
using Client::TlsOptions;
using Support::tavrin_wstring;
using Testing::KeyOf;
using Testing::LockedLogger;
using Clock = std::chrono::steady_clock;

// Against a hang only: no test depends on how long anything takes.
constexpr auto kGuard = std::chrono::seconds(60);

// The span points into the string and copies nothing, so the string must outlive its use. A call
// such as Send(AsBytes("ping")) works because the temporary string lives until the whole
// expression has ended.
std::span<const std::uint8_t> AsBytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string rather than an error.
std::string ReadWholeFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A client of the test's own whose handshake runs through memory buffers: the test decides when its
// bytes go to the socket and when it reads the server's.
class ManualTlsClient {
public:
    // The members are initialised with a null ssl_ and the SSL object is made in the body, because
    // SSL_new copies the verify mode from the context at that moment: a mode set on the context
    // later would not reach it.
    explicit ManualTlsClient(Platform::UniqueFd fd)
        : fd_(std::move(fd)),
          context_(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free),
          ssl_(nullptr, &SSL_free) {
        // The server's chain is not what the tests using it check.
        SSL_CTX_set_verify(context_.get(), SSL_VERIFY_NONE, nullptr);
        ssl_.reset(SSL_new(context_.get()));
        // The first buffer is what the library reads from, the second what it writes to, and the
        // SSL object owns both. An empty memory buffer reads as "try again" and not as the end of
        // the connection, so the handshake can stop between messages.
        SSL_set_bio(ssl_.get(), BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
        // SSL_do_handshake, unlike SSL_connect, does not say which side it plays, so the role must
        // be set before its first call.
        SSL_set_connect_state(ssl_.get());
    }

    /// Sends the client's first handshake message and reads nothing.
    void SendHello() {
        (void)SSL_do_handshake(ssl_.get());
        // The handshake call cannot finish here, as the server has not answered. It leaves the
        // hello in the write buffer, and only this flush puts it on the socket.
        Flush();
    }
    /// Reads the server's bytes until the handshake finished; false when the connection ended first.
    bool FinishHandshake() {
        std::array<char, 16384> buffer{};
        // Each round lets the library consume what was fed to it, sends what it produced in
        // answer, and only then blocks in recv. Without the flush before recv, both sides could
        // wait for each other. An error in the handshake does not end the loop by itself; the end
        // of the connection does.
        while (SSL_do_handshake(ssl_.get()) != 1) {
            Flush();
            const ssize_t count = recv(fd_.Get(), buffer.data(), buffer.size(), 0);
            if (count <= 0) {
                return false;
            }
            // Bytes from the socket enter the library only here. They may be part of a record or
            // several records; the library keeps what it cannot use yet for the next round.
            BIO_write(SSL_get_rbio(ssl_.get()), buffer.data(), static_cast<int>(count));
        }
        // The call that returned 1 has just produced the client's last handshake message. The loop
        // ends before flushing it, and the server could not finish without it.
        Flush();
        return true;
    }
    // Call it only after FinishHandshake returned true. The record goes to the memory buffer
    // first, so SSL_write never waits for the socket; Flush may.
    void Send(const std::string& text) {
        SSL_write(ssl_.get(), text.data(), static_cast<int>(text.size()));
        Flush();
    }

private:
    // Drains the write buffer in pieces of up to 16384 bytes. BIO_read gives a value of zero or
    // less once the buffer is empty, which ends the loop, so calling it with nothing to send does
    // nothing.
    void Flush() {
        std::array<char, 16384> buffer{};
        for (int count = 0; (count = BIO_read(SSL_get_wbio(ssl_.get()), buffer.data(), buffer.size())) > 0;) {
            Testing::SendAll(fd_.Get(), std::string(buffer.data(), static_cast<std::size_t>(count)));
        }
    }

    Platform::UniqueFd fd_;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context_;
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl_;
};

// The process-wide TLS protocol with a listening socket on loopback, and the connections it accepted,
// read as the server's select thread reads them.
class TlsServer {
public:
    // The protocol is process-wide: the constructor installs it and the destructor destroys it, so
    // the tests keep only one TlsServer alive at a time. It is created before the listening
    // socket, whose connections use it.
    TlsServer(LockedLogger& logger, const std::string& certificate, const std::string& key)
        : selector_(std::make_unique<Selector>(&logger, 20)) {
        CreateSocketProtocolSsl(&logger, true, tavrin_wstring(certificate), tavrin_wstring(key), {});
        listening_ = std::make_unique<ListeningSocket>(
            &logger, CreateSocketContext("127.0.0.1", 0, true, true, true, true, AddressFamilyMode::kIPv4));
        // The socket was bound to port 0, which lets the system choose a free port, so the real
        // number has to be asked for after binding.
        port_ = Testing::BoundPort(listening_->GetSocket());
    }
    // The sockets go before the protocol they use.
    ~TlsServer() {
        // Connections, selector and listener can each hold sockets, so all three go first. A
        // test's own socket pointers are declared after its server and are therefore already gone
        // when this runs.
        connections_.clear();
        selector_.reset();
        listening_.reset();
        DestroySocketProtocol();
    }

    std::uint16_t Port() const { return port_; }

    /// Accepts the next connection as the listen thread does; the socket is registered for reading.
    SharedSocketPtr Accept(std::uint32_t timeout_seconds = 30) {
        // Waits until a connection is queued, so that the accept below has one to take.
        Testing::WaitReadable(static_cast<int>(listening_->GetSocket()));
        SharedSocketPtr socket(listening_->Accept(timeout_seconds));
        // The socket is registered before its handshake has run, because the passes of the select
        // thread carry the handshake forward. The Find that follows makes the entry at once, so a
        // test's condition sees a connection that has had no reads yet.
        selector_->AddSocket(socket);
        (void)Find(socket);
        return socket;
    }

    // What the server side has seen of one connection. With ended set, an empty failure means that
    // a read returned 0, an orderly end, and a non-empty one names the exception. The entry stays
    // after the end, so tests can check it later.
    struct Connection {
        SharedSocketPtr socket;
        std::string received;
        bool ended = false;
        std::string failure;  // the key of the exception that a read threw
        int reads = 0;        // the reads that gave bytes
    };

    /// One pass of the select thread: every ready connection is read once, as far as 20 bytes.
    void Pass() {
        std::vector<SharedSocketPtr> ready;
        if (!selector_->Select(ready)) {
            return;
        }
        for (const SharedSocketPtr& socket : ready) {
            // The reference stays valid while the loop runs, even if Find appends another entry,
            // because a deque does not move its elements when it grows at the end.
            Connection& connection = Find(socket);
            // The small buffer makes the number of reads predictable: a 13-byte message takes one
            // read, while 40 bytes in one record take two.
            std::array<std::byte, 20> buffer{};
            std::int32_t count = 0;
            const std::string key = KeyOf([&] { count = socket->Read(buffer); });
            // Three outcomes: an exception or a count of 0 ends the connection, a positive count
            // is data, and a negative count, as when the read would block during a handshake,
            // changes nothing and leaves the socket registered.
            if (!key.empty() || count == 0) {
                connection.failure = key;
                connection.ended = true;
                // Taken out of the selector before it is disconnected, so that the next Select
                // does not work on a closed socket.
                selector_->RemoveSocket(socket);
                socket->Disconnect();
            } else if (count > 0) {
                connection.received.append(reinterpret_cast<const char*>(buffer.data()),
                                           static_cast<std::size_t>(count));
                ++connection.reads;
            }
        }
    }
    /// Serves until the condition holds; false when the guard ran out.
    bool ServeUntil(const std::function<bool()>& condition) {
        const auto deadline = Clock::now() + kGuard;
        // The condition is tested before the guard and before any pass, so one that already holds
        // costs nothing. It runs on the calling thread between passes, which is why it may read
        // the connections without a lock.
        while (!condition()) {
            if (Clock::now() > deadline) {
                return false;
            }
            Pass();
        }
        return true;
    }
    // Looks a connection up by the identity of its socket pointer and appends an empty entry when
    // there is none, so it never fails. Each entry keeps its socket alive, so a later socket
    // cannot get the same address and be mistaken for it.
    Connection& Find(const SharedSocketPtr& socket) {
        for (Connection& connection : connections_) {
            if (connection.socket == socket) {
                return connection;
            }
        }
        Connection added;
        added.socket = socket;
        connections_.push_back(std::move(added));
        return connections_.back();
    }

private:
    std::unique_ptr<Selector> selector_;
    std::unique_ptr<ListeningSocket> listening_;
    std::uint16_t port_ = 0;
    // A deque rather than a vector: references returned by Find must survive the entries that
    // later accepts append.
    std::deque<Connection> connections_;
};

// A client connecting on a thread of its own while the test serves the handshake.
class AsyncClient {
public:
    // The options are captured by value, as the thread may outlive the caller's argument. The
    // logger is only a pointer and must live until the thread is joined.
    AsyncClient(std::uint16_t port, TlsOptions options, Support::ILogger* logger = nullptr)
        : thread_([this, port, options, logger] {
              connection_ = std::make_unique<TlsClientChannel>("127.0.0.1", port, options, logger);
              // Set once the channel's constructor has returned, whether the handshake succeeded
              // or not. Done therefore means that the attempt is over; IsConnected and
              // GetFailureKey tell how it went.
              done_.store(true);
          }) {}
    // A std::thread destroyed while still joinable ends the process, so the destructor joins even
    // when a test returns early.
    ~AsyncClient() { Join(); }
    bool Done() const { return done_.load(); }
    // Joining first makes the thread's write of connection_ visible here. Call it after ServeUntil
    // has seen Done: the calling thread is also the one that serves, so joining earlier would wait
    // for a handshake that nobody answers.
    TlsClientChannel& Get() {
        Join();
        return *connection_;
    }

private:
    void Join() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // Declared before thread_, as is done_, so that both exist when the thread starts and writes
    // to them. Moving thread_ up would break that.
    std::unique_ptr<TlsClientChannel> connection_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

class Tls : public ::testing::Test {
protected:
    // Options of a client that trusts only the fixture's own authority and relaxes no check. The
    // server name is what the certificate is checked against; the connection itself goes to
    // 127.0.0.1.
    TlsOptions Trusting(const std::string& server_name = "localhost") const {
        TlsOptions options;
        options.trusted_certificates = certificates_.CaFile();
        options.server_name = server_name;
        return options;
    }

    // Server certificates that the connecting side refuses unless a setting relaxes its check.
    struct Refused {
        TestCertificates::Issued other_host;
        TestCertificates::Issued expired;
        TestCertificates::Issued self_signed;
    };
    Refused IssueRefused() {
        // Each of the three certificates has a single defect, so that exactly one setting is
        // enough to make it acceptable. A second defect would hide which check refused it.
        TestCertificates::Subject other_host;
        other_host.common_name = "other.example";
        other_host.dns_names = {"other.example"};
        other_host.ip_addresses = {};
        TestCertificates::Subject expired;
        // A validity of one hour that ended an hour before the certificate was issued: from 7200
        // to 3600 seconds back. The margin keeps the result clear of small clock differences.
        expired.not_before_seconds = -7200;
        expired.not_after_seconds = -3600;
        TestCertificates::Subject self_signed;
        self_signed.self_signed = true;
        return {certificates_.Issue("other-host", other_host), certificates_.Issue("expired", expired),
                certificates_.Issue("self", self_signed)};
    }

    // The directory comes before the certificates, which write their files into it and take its
    // path when constructed. The logger is a fixture member as well, so it outlives the servers
    // and clients in the test bodies.
    Tavrin::Testing::TempDirectory directory_;
    TestCertificates certificates_{directory_.Path()};
    LockedLogger logger_;
};

TEST(TlsVerification, EachResultHasItsKey) {
    // The X.509 verification results by number, as OpenSSL numbers them (before 3.0 for 24).
    struct Row {
        std::vector<long> results;
        const char* key;
    };
    // A result of 0 means that verification found nothing wrong, so a handshake that failed anyway
    // gets the general SSLConnFailed. The last row holds results without a key of their own, -1
    // among them. 62 is OpenSSL's host name mismatch; the SSLInvalidHost that a connecting client
    // reports is therefore not chosen by this mapping.
    const std::vector<Row> kTable = {
        {{0}, "SSLConnFailed"},
        {{2}, "CannotFindIssuerCert"},
        {{3}, "CannotFindCRL"},
        {{4, 5}, "CertCannotDecryptSig"},
        {{6}, "CannotDecodePubKey"},
        {{7, 8}, "CertInvalidSig"},
        {{9}, "CertNotYetValid"},
        {{10}, "CertExpired"},
        {{11}, "CRLNotYetValid"},
        {{12}, "CRLExpired"},
        {{13}, "CertInvalidNotBeforeTime"},
        {{14}, "CertInvalidNotAfterTime"},
        {{15}, "CRLInvalidLastUpdateTime"},
        {{16}, "CRLInvalidNextUpdateTime"},
        {{18, 19, 20, 21}, "CertCannotVerify"},
        {{23}, "CertRevoked"},
        {{24, 79}, "CACertInvalid"},  // 79: where OpenSSL 3 reports it
        {{25}, "CertPathTooLong"},
        {{26}, "CertInvalidPurpose"},
        {{27}, "CARootNotTrusted"},
        {{28}, "CARootRejectedCert"},
        {{29, 30, 31, 32}, "CertRejected"},
        {{1, 17, 22, 33, 62, 100, -1}, "SSLVerificationErr"},
    };
    for (const Row& row : kTable) {
        for (const long result : row.results) {
            SCOPED_TRACE(result);
            EXPECT_STREQ(SocketProtocolSsl::VerificationErrorKey(result), row.key);
        }
    }
}

TEST(TlsHandshakeBound, IsTheAcceptLimitUpToThirtySeconds) {
    struct Case {
        std::uint32_t limit;
        std::uint32_t seconds;
    };
    // The limit is capped, and 0 means the full bound and not an immediate time-out: 0 gives 30, 1
    // stays 1, 30 stays 30, and both 31 and 86400 come down to 30.
    for (const Case& c : {Case{0, 30}, Case{1, 1}, Case{30, 30}, Case{31, 30}, Case{86400, 30}}) {
        SCOPED_TRACE(c.limit);
        EXPECT_EQ(SocketProtocolSsl::HandshakeSeconds(c.limit), c.seconds);
    }
}

TEST_F(Tls, StartUpRefusesMissingAndBadFiles) {
    // One file that exists but holds no PEM serves as both the bad certificate and the bad key.
    const std::string not_pem = certificates_.WriteFile("not.pem", "no certificate here\n");
    // A valid key that belongs to a different certificate: it parses, so only the comparison of
    // key and certificate can refuse it.
    const TestCertificates::Issued other = certificates_.Issue("other", {});
    struct Case {
        const char* name;
        bool server;
        std::string certificate;
        std::string key;
        const char* failure;
    };
    // An empty path and a path to a missing file fail differently: the first is a setting not
    // given, with a key beginning in Null, the second counts as a bad certificate. An empty
    // failure means that the constructor must not throw. The last two rows show that a client
    // needs trusted certificates but no key.
    const std::vector<Case> kCases = {
        {"no certificate", true, "", certificates_.KeyFile(), "NullSSLCertFile"},
        {"no key", true, certificates_.CertificateFile(), "", "NullSSLKeyFile"},
        {"a certificate that is not PEM", true, not_pem, certificates_.KeyFile(), "SSLBadCert"},
        {"a certificate file that is missing", true, directory_.PathOf("missing.pem"),
         certificates_.KeyFile(), "SSLBadCert"},
        {"a key that is not PEM", true, certificates_.CertificateFile(), not_pem, "SSLBadPrivateKey"},
        {"the key of another certificate", true, certificates_.CertificateFile(), other.key_file,
         "SSLBadPrivateKey"},
        {"a server's pair", true, certificates_.CertificateFile(), certificates_.KeyFile(), ""},
        {"a client without trusted certificates", false, "", "", "NullSSLCertFile"},
        {"a client needs no key", false, certificates_.CaFile(), "", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The protocol object is made and destroyed inside the call, so each row starts afresh and
        // nothing is installed process-wide.
        EXPECT_EQ(KeyOf([&] {
                      SocketProtocolSsl protocol(&logger_, c.server, tavrin_wstring(c.certificate),
                                                 tavrin_wstring(c.key), {});
                  }),
                  c.failure);
    }
}

TEST_F(Tls, WarnsOfAKeyFileThatOthersMayRead) {
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0604}}) {
        // The trace prints the mode in decimal: 0600 appears as 384, 0640 as 416 and 0604 as 388.
        SCOPED_TRACE(mode);
        // A logger for each mode, so that the count below holds only this round's warnings.
        LockedLogger logger;
        // The mode is set before the constructor runs, because the constructor gives the warning.
        // 0640 opens the file to the group and 0604 to everyone else; either one alone must be
        // enough.
        ASSERT_EQ(chmod(certificates_.KeyFile().c_str(), mode), 0);
        SocketProtocolSsl protocol(&logger, true, tavrin_wstring(certificates_.CertificateFile()),
                                   tavrin_wstring(certificates_.KeyFile()), {});
        EXPECT_EQ(logger.Count(Support::kLogWarning, "can be read by users other than its owner"),
                  mode == 0600 ? 0 : 1);
    }
}

TEST_F(Tls, AcceptDoesNotWaitForTheHandshakeAndClientsAreServedBesideASilentOne) {
    TlsServer server(logger_, certificates_.CertificateFile(), certificates_.KeyFile());
    // Connected, and never a byte: the accept must not wait for it.
    Platform::UniqueFd silent = Testing::ConnectTo("127.0.0.1", server.Port());
    SharedSocketPtr silent_socket = server.Accept();
    ASSERT_NE(silent_socket, nullptr);
    std::array<std::byte, 8> scratch{};
    // No hello has arrived, so the read has nothing to work on. It must return at once and report
    // neither data nor an end.
    EXPECT_EQ(silent_socket->Read(scratch), kWouldBlock);

    AsyncClient client(server.Port(), Trusting());
    SharedSocketPtr socket = server.Accept();
    // The client's thread blocks in its handshake until this thread has read its messages, so the
    // test must serve here rather than wait for the client.
    ASSERT_TRUE(server.ServeUntil([&] { return client.Done(); }));
    ASSERT_TRUE(client.Get().IsConnected()) << client.Get().GetFailureKey();
    ASSERT_TRUE(client.Get().Send(AsBytes("hello, server")));
    ASSERT_TRUE(server.ServeUntil([&] { return server.Find(socket).received.size() == 13; }));
    EXPECT_EQ(server.Find(socket).received, "hello, server");

    const std::string reply = "hello, client";
    EXPECT_EQ(socket->Write(std::as_bytes(std::span(reply))), static_cast<std::int32_t>(reply.size()));
    std::string got(reply.size(), '\0');
    ASSERT_TRUE(client.Get().ReceiveExactly({reinterpret_cast<std::uint8_t*>(got.data()), got.size()}));
    EXPECT_EQ(got, reply);
    // Checked last, after a whole exchange on the other connection: serving that one must not have
    // ended the silent one.
    EXPECT_FALSE(server.Find(silent_socket).ended);
}

TEST_F(Tls, BytesOfOneRecordThatTheLibraryHoldsAreReadWithoutNewBytesOnTheSocket) {
    TlsServer server(logger_, certificates_.CertificateFile(), certificates_.KeyFile());
    AsyncClient client(server.Port(), Trusting());
    SharedSocketPtr socket = server.Accept();
    ASSERT_TRUE(server.ServeUntil([&] { return client.Done(); }));
    ASSERT_TRUE(client.Get().IsConnected()) << client.Get().GetFailureKey();

    // Two 20-byte messages in one record: each pass reads 20 bytes, so the second pass finds the socket
    // empty and the second message in the library.
    const std::string two(40, 'x');
    ASSERT_TRUE(client.Get().Send(AsBytes(two)));
    // If the selector looked at the socket alone, it would not report the second 20 bytes and this
    // would run into the guard.
    ASSERT_TRUE(server.ServeUntil([&] { return server.Find(socket).received.size() == 40; }));
    // 40 bytes at 20 per read make exactly 2 reads. Reads that only advanced the handshake gave no
    // bytes and are not counted.
    EXPECT_EQ(server.Find(socket).reads, 2);

    // One message across records: the bytes arrive in pieces and make up the whole.
    for (const std::string piece : {"0123456789", "abcdefghij", "KLMNOPQRST"}) {
        // Each Send makes a record of its own, so the 30 bytes come in three records of 10.
        ASSERT_TRUE(client.Get().Send(AsBytes(piece)));
    }
    // The received text accumulates over the test: 40 bytes from before and 30 new ones make 70,
    // and the check below skips the first 40.
    ASSERT_TRUE(server.ServeUntil([&] { return server.Find(socket).received.size() == 70; }));
    EXPECT_EQ(server.Find(socket).received.substr(40), "0123456789abcdefghijKLMNOPQRST");
}

// A record cut short holds nothing to read: the selector must wait for the rest on the socket rather than
// report the connection ready again and again.
TEST_F(Tls, ARecordCutShortLeavesNothingPendingUntilItsRestArrives) {
    TlsServer server(logger_, certificates_.CertificateFile(), certificates_.KeyFile());
    // A plain OpenSSL client on a real descriptor, because the test has to put raw bytes on the
    // same connection beneath the TLS layer.
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> client(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
    ASSERT_NE(client, nullptr);
    Platform::UniqueFd fd = Testing::ConnectTo("127.0.0.1", server.Port());
    SharedSocketPtr socket = server.Accept();
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(client.get()), &SSL_free);
    // SSL_set_fd leaves ownership of the descriptor with fd; the SSL object does not close it.
    SSL_set_fd(ssl.get(), fd.Get());
    std::atomic<int> result{0};
    std::atomic<bool> done{false};
    // SSL_connect blocks until the server has answered, and this thread is the one that makes the
    // server answer.
    std::thread handshake([&] {
        result.store(SSL_connect(ssl.get()));
        done.store(true);
    });
    const bool served = server.ServeUntil([&] { return done.load(); });
    // Joined before any assertion, since a failing ASSERT returns from the test and a thread still
    // joinable would then end the process.
    handshake.join();
    ASSERT_TRUE(served);
    ASSERT_EQ(result.load(), 1);

    // An application data record announcing 64 bytes, of which 10 arrive.
    Testing::SendAll(fd.Get(), std::string("\x17\x03\x03\x00\x40", 5) + std::string(10, '\x5a'));
    // Makes sure that the partial record has reached the server's socket, so that the read below
    // really takes it in and does not merely find the socket empty.
    Testing::WaitReadable(static_cast<int>(socket->GetSocket()));
    std::array<std::byte, 20> buffer{};
    EXPECT_EQ(socket->Read(buffer), kWouldBlock);
    // The library does hold bytes of the record now, but none that a read could return. Counting
    // them as pending would make the selector report the socket without end.
    EXPECT_FALSE(socket->HasPendingData());
    std::vector<SharedSocketPtr> ready;
    // A selector of the test's own, holding just this socket, so that the result depends on
    // nothing that the server's selector has registered.
    Selector selector(&logger_, 0);
    selector.AddSocket(socket);
    (void)selector.Select(ready);
    EXPECT_TRUE(ready.empty());
    selector.RemoveSocket(socket);
    // OpenSSL keeps its error queue per thread and across tests. An entry left behind could be
    // taken for the cause of a later, unrelated failure on this thread.
    ERR_clear_error();
}

TEST_F(Tls, APeerThatDoesNotSpeakTlsFailsItsOwnConnectionOnly) {
    TlsServer server(logger_, certificates_.CertificateFile(), certificates_.KeyFile());
    Platform::UniqueFd plain = Testing::ConnectTo("127.0.0.1", server.Port());
    SharedSocketPtr plain_socket = server.Accept();
    // Twenty bytes of 0x04 cannot begin a TLS record, so the handshake fails on the content and
    // not on the time limit.
    Testing::SendAll(plain.Get(), std::string(20, '\x04'));

    AsyncClient client(server.Port(), Trusting());
    SharedSocketPtr socket = server.Accept();
    // Waits for both outcomes together, so the failed connection and the good handshake are
    // handled in the same run of passes.
    ASSERT_TRUE(server.ServeUntil([&] { return client.Done() && server.Find(plain_socket).ended; }));
    EXPECT_EQ(server.Find(plain_socket).failure, "SSLConnFailed");
    EXPECT_EQ(logger_.Count(Support::kLogWarning, "TLS handshake failed (key: SSLConnFailed)"), 1);
    // The plain client sees its connection end.
    EXPECT_EQ(Testing::ReceiveExactly(plain.Get(), 1).size(), 0u);

    ASSERT_TRUE(client.Get().IsConnected()) << client.Get().GetFailureKey();
    ASSERT_TRUE(client.Get().Send(AsBytes("still served")));
    // Data still flows after the other connection has failed: the failure has neither stopped the
    // passes nor spoiled the shared protocol.
    ASSERT_TRUE(server.ServeUntil([&] { return server.Find(socket).received == "still served"; }));
}

TEST_F(Tls, AClientClosingWithOrWithoutTheTlsCloseEndsItsReadsInOrder) {
    for (const bool tls_close : {true, false}) {
        SCOPED_TRACE(tls_close ? "with the TLS close" : "without the TLS close");
        // A logger for each round: with a shared one, the count from one round would carry over
        // into the next.
        LockedLogger logger;
        TlsServer server(logger, certificates_.CertificateFile(), certificates_.KeyFile());
        AsyncClient client(server.Port(), Trusting());
        SharedSocketPtr socket = server.Accept();
        ASSERT_TRUE(server.ServeUntil([&] { return client.Done(); }));
        ASSERT_TRUE(client.Get().IsConnected());
        ASSERT_TRUE(client.Get().Send(AsBytes("bye")));
        client.Get().Close(tls_close);
        ASSERT_TRUE(server.ServeUntil([&] { return server.Find(socket).ended; }));
        // The bytes sent just before the close must still be delivered before the end is reported.
        EXPECT_EQ(server.Find(socket).received, "bye");
        // An ended connection without a failure key means that a read returned 0. Both ways of
        // closing must look the same to the reader; only the log entry tells them apart.
        EXPECT_EQ(server.Find(socket).failure, "");
        EXPECT_EQ(logger.Count(Support::kLogInfo, "without a TLS close"), tls_close ? 0 : 1);
    }
}

TEST_F(Tls, AHandshakeNotFinishedInTimeEndsTheConnection) {
    TlsServer server(logger_, certificates_.CertificateFile(), certificates_.KeyFile());
    Platform::UniqueFd silent = Testing::ConnectTo("127.0.0.1", server.Port());
    // An accept limit of 1 gives a handshake bound of 1 second, which keeps the test short.
    SharedSocketPtr silent_socket = server.Accept(1);
    // A client that started the handshake and stopped half-way is no different.
    Platform::UniqueFd halfway = Testing::ConnectTo("127.0.0.1", server.Port());
    SharedSocketPtr halfway_socket = server.Accept(1);
    // A record header of the handshake type, 0x16, announcing 0x0080, or 128, bytes of which none
    // follow. The server has started on a message and must still give up.
    Testing::SendAll(halfway.Get(), std::string("\x16\x03\x01\x00\x80", 5));

    // Neither client sends anything more, so no new bytes can trigger the reads that report the
    // failure. The time limit alone has to end both connections.
    ASSERT_TRUE(server.ServeUntil(
        [&] { return server.Find(silent_socket).ended && server.Find(halfway_socket).ended; }));
    EXPECT_EQ(server.Find(silent_socket).failure, "ConnAcceptFailed");
    EXPECT_EQ(server.Find(halfway_socket).failure, "ConnAcceptFailed");
    EXPECT_EQ(logger_.Count(Support::kLogWarning, "The TLS handshake did not finish in time"), 2);
    EXPECT_EQ(Testing::ReceiveExactly(silent.Get(), 1).size(), 0u);
}

// A certificate chain larger than the socket takes, and a client that does not read it: the handshake
// waits without holding up the other connections, and goes on once the client reads.
TEST_F(Tls, AHandshakeThatWaitsToSendHoldsUpNoOtherConnection) {
    // The server's own certificate stays first in the file, where OpenSSL expects the one that
    // belongs to the key. The authority's certificate is only appended, again and again, to add
    // size.
    std::string chain = ReadWholeFile(certificates_.CertificateFile());
    const std::string authority = ReadWholeFile(certificates_.CaFile());
    // Far more than the two small buffers below hold, and within what a client takes by default.
    while (chain.size() < 90 * 1024) {
        chain += authority;
    }
    TlsServer server(logger_, certificates_.WriteFile("long-chain.pem", chain), certificates_.KeyFile());
    ManualTlsClient slow(Testing::ConnectTo("127.0.0.1", server.Port(), 4096));
    // The longest bound a handshake may have: the slow client's must outlast serving the other client
    // however loaded the machine is.
    SharedSocketPtr slow_socket = server.Accept(SocketProtocolSsl::kMaxHandshakeSeconds);
    const int send_buffer = 4096;
    // Set after the accept but before the hello is sent. The server has nothing to send until the
    // hello arrives, so the small buffer is in place before its first byte.
    setsockopt(static_cast<int>(slow_socket->GetSocket()), SOL_SOCKET, SO_SNDBUF, &send_buffer,
               sizeof send_buffer);
    slow.SendHello();
    // Stops on a failure as well as on the expected state, so that a broken handshake shows its
    // key in the next check and does not use up the guard.
    ASSERT_TRUE(
        server.ServeUntil([&] { return slow_socket->WaitsToWrite() || server.Find(slow_socket).ended; }));
    EXPECT_FALSE(server.Find(slow_socket).ended) << server.Find(slow_socket).failure;

    AsyncClient client(server.Port(), Trusting());
    SharedSocketPtr socket = server.Accept();
    ASSERT_TRUE(server.ServeUntil([&] { return client.Done(); }));
    ASSERT_TRUE(client.Get().IsConnected()) << client.Get().GetFailureKey();
    ASSERT_TRUE(client.Get().Send(AsBytes("served")));
    ASSERT_TRUE(server.ServeUntil([&] { return server.Find(socket).received == "served"; }));
    // Serving the other client must have left the slow handshake waiting, not ended it.
    EXPECT_FALSE(server.Find(slow_socket).ended) << server.Find(slow_socket).failure;

    std::atomic<bool> finished{false};
    // The client now reads on a thread of its own while this one keeps serving: the chain passes
    // through small buffers, so both sides have to move in turn.
    std::thread reader([&] {
        if (slow.FinishHandshake()) {
            slow.Send("late");
        }
        finished.store(true);
    });
    // Receiving "late" proves the whole way: the waiting handshake went on, finished, and the
    // connection then carried data.
    const bool served = server.ServeUntil(
        [&] { return server.Find(slow_socket).received == "late" || server.Find(slow_socket).ended; });
    reader.join();
    ASSERT_TRUE(served);
    EXPECT_EQ(server.Find(slow_socket).received, "late") << server.Find(slow_socket).failure;
}

TEST_F(Tls, AWriteToAConnectionThatThePeerLeftFails) {
    TlsServer server(logger_, certificates_.CertificateFile(), certificates_.KeyFile());
    AsyncClient client(server.Port(), Trusting());
    SharedSocketPtr socket = server.Accept();
    ASSERT_TRUE(server.ServeUntil([&] { return client.Done(); }));
    ASSERT_TRUE(client.Get().IsConnected());
    // The peer leaves without the TLS close, so the server side learns of it only through the
    // socket.
    client.Get().Close(false);
    const std::string block(16384, 'y');
    std::string key;
    // The first writes may still fit the system's buffers; the peer's reset ends them.
    for (int attempt = 0; attempt < 1000 && key.empty(); ++attempt) {
        key = KeyOf([&] {
            // A write that does not throw must have taken the whole block; a partial count is not
            // an accepted result. When Write throws, the comparison is not reached and the key
            // ends the loop.
            EXPECT_EQ(socket->Write(std::as_bytes(std::span(block))),
                      static_cast<std::int32_t>(block.size()));
        });
    }
    // Which key comes depends on how the system reports the lost connection to the write in
    // progress, so both are accepted. An empty key, after 1000 writes of 16384 bytes, is a
    // failure.
    EXPECT_TRUE(key == "IOError" || key == "WriteFailed") << key;
}

TEST_F(Tls, AWriteToAClientThatTakesNoBytesFailsAfterTheWriteTimeOut) {
    TlsServer server(logger_, certificates_.CertificateFile(), certificates_.KeyFile());
    // Set on the process-wide protocol that the server has just created. The server's destructor
    // destroys that protocol, so the short time-out does not reach other tests.
    RequireSocketProtocol().SetWriteTimeout(std::chrono::milliseconds(200));
    AsyncClient client(server.Port(), Trusting());
    SharedSocketPtr socket = server.Accept();
    ASSERT_TRUE(server.ServeUntil([&] { return client.Done(); }));
    ASSERT_TRUE(client.Get().IsConnected());
    // Connected and never reading: the writes fill the system's buffers, then one waits and gives up.
    // They run on a thread of their own, so that a write that waits for ever fails the test in seconds:
    // the socket is then shut down under it.
    const std::string block(16384, 'y');
    // Written by the writer thread and read by this one only after the join; the polling loop
    // looks at the atomic flag alone.
    std::string key;
    std::atomic<bool> gave_up{false};
    std::thread writer([&] {
        for (int attempt = 0; attempt < 100000 && key.empty(); ++attempt) {
            key = KeyOf([&] { (void)socket->Write(std::as_bytes(std::span(block))); });
        }
        gave_up = true;
    });
    // Ten seconds against a time-out of 200 ms leaves room for a slow machine and still ends the
    // test soon when a write hangs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!gave_up && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!gave_up) {
        ADD_FAILURE() << "a write to a client that takes no bytes still waits after 10 s, with a write "
                         "time-out of 200 ms";
        ::shutdown(static_cast<int>(socket->GetSocket()), SHUT_RDWR);
    }
    // Returns in either case: the writer has given up, or the shutdown above has broken the write
    // it was waiting in.
    writer.join();
    EXPECT_EQ(key, "WriteFailed");
    // One warning only, as the writer's loop stops at the first failed write. The text also shows
    // that the time-out set above was the one applied.
    EXPECT_EQ(logger_.Count(Support::kLogWarning, "The client took no bytes for 200 ms"), 1);
}

TEST_F(Tls, NoKeyOrCertificateReachesTheLog) {
    TlsServer server(logger_, certificates_.CertificateFile(), certificates_.KeyFile());
    // The client logs to the same logger as the server, so the search below covers both sides of
    // the connection.
    AsyncClient client(server.Port(), Trusting(), &logger_);
    SharedSocketPtr socket = server.Accept();
    ASSERT_TRUE(server.ServeUntil([&] { return client.Done(); }));
    ASSERT_TRUE(client.Get().IsConnected());
    ASSERT_TRUE(client.Get().Send(AsBytes("ping")));
    ASSERT_TRUE(server.ServeUntil([&] { return server.Find(socket).received == "ping"; }));
    for (const LockedLogger::Entry& entry : logger_.Entries()) {
        SCOPED_TRACE(entry.message);
        // Every PEM block starts with this marker, whether it holds a certificate or a key.
        EXPECT_EQ(entry.message.find("-----BEGIN"), std::string::npos);
        EXPECT_EQ(entry.message.find("PRIVATE"), std::string::npos);
    }
}

TEST_F(Tls, AClientOfferingLessThanTls12IsRefused) {
    TlsServer server(logger_, certificates_.CertificateFile(), certificates_.KeyFile());
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> old(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
    ASSERT_NE(old, nullptr);
    // Newer OpenSSL rules out TLS 1.0 and 1.1 at its default security level. Without level 0 the
    // client could fail by itself, and the test would say nothing about the server.
    SSL_CTX_set_security_level(old.get(), 0);
    SSL_CTX_set_min_proto_version(old.get(), TLS1_VERSION);
    SSL_CTX_set_max_proto_version(old.get(), TLS1_1_VERSION);
    Platform::UniqueFd fd = Testing::ConnectTo("127.0.0.1", server.Port());
    SharedSocketPtr socket = server.Accept();
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(old.get()), &SSL_free);
    SSL_set_fd(ssl.get(), fd.Get());
    std::atomic<int> result{0};
    std::thread handshake([&] { result.store(SSL_connect(ssl.get())); });
    ASSERT_TRUE(server.ServeUntil([&] { return server.Find(socket).ended; }));
    handshake.join();
    EXPECT_NE(result.load(), 1);
    // The refusal is reported as a general handshake failure, the same key that a peer speaking no
    // TLS gets.
    EXPECT_EQ(server.Find(socket).failure, "SSLConnFailed");
    ERR_clear_error();
}

// The connecting side: the library checks the host name, and the three settings relax the checks.
TEST_F(Tls, TheConnectingSideChecksTheServersCertificate) {
    Tavrin::Testing::TempDirectory other_directory;
    // A second authority in a directory of its own, so that its files do not replace those of the
    // fixture's authority.
    TestCertificates other_authority(other_directory.Path(), "Another test CA");
    TestCertificates::Subject common_name_only;
    // With no alternative names in the certificate, the check of the host name falls back to the
    // common name.
    common_name_only.dns_names = {};
    common_name_only.ip_addresses = {};
    const Refused refused = IssueRefused();
    const TestCertificates::Issued server_pair{certificates_.CertificateFile(), certificates_.KeyFile()};
    const TestCertificates::Issued& other_pair = refused.other_host;
    const TestCertificates::Issued cn_pair = certificates_.Issue("cn-only", common_name_only);
    const TestCertificates::Issued& expired_pair = refused.expired;
    const TestCertificates::Issued& self_pair = refused.self_signed;

    // The three middle strings are the values of the settings, "1" to relax a check and "0" to
    // keep it. An empty failure means that the client must connect, and a null warning means that
    // the log is not checked.
    struct Case {
        const char* name;
        TestCertificates::Issued server;
        std::string host;
        std::string trusted;
        const char* host_mismatch;
        const char* expired;
        const char* self_signed;
        const char* failure;
        const char* warning;
    };
    const std::string ca = certificates_.CaFile();
    // The expired certificate with only self-signed allowed shows that one setting does not relax
    // another's check. The expected mismatch warning names the requested host first and the
    // certificate's name second.
    const std::vector<Case> kCases = {
        {"its own name", server_pair, "localhost", ca, "0", "0", "0", "", nullptr},
        {"its own address", server_pair, "127.0.0.1", ca, "0", "0", "0", "", nullptr},
        {"the common name without alternative names", cn_pair, "localhost", ca, "0", "0", "0", "", nullptr},
        {"another host's certificate", other_pair, "localhost", ca, "0", "0", "0", "SSLInvalidHost", nullptr},
        {"another host's certificate, mismatch allowed", other_pair, "localhost", ca, "1", "0", "0", "",
         "Hostname mismatch: localhost, other.example"},
        {"an expired certificate", expired_pair, "localhost", ca, "0", "0", "0", "CertExpired", nullptr},
        {"an expired certificate, expired allowed", expired_pair, "localhost", ca, "0", "1", "0", "",
         nullptr},
        {"an expired certificate, only self-signed allowed", expired_pair, "localhost", ca, "0", "0", "1",
         "CertExpired", nullptr},
        {"a self-signed certificate", self_pair, "localhost", ca, "0", "0", "0", "CertCannotVerify", nullptr},
        {"a self-signed certificate, self-signed allowed", self_pair, "localhost", ca, "0", "0", "1", "",
         nullptr},
        {"a certificate of an authority not trusted", server_pair, "localhost", other_authority.CaFile(), "0",
         "0", "0", "CertCannotVerify", nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        LockedLogger logger;
        // Each row needs another certificate, so the process-wide protocol is built anew for it
        // and destroyed at the end of the round.
        TlsServer server(logger, c.server.certificate_file, c.server.key_file);
        TlsOptions options;
        options.trusted_certificates = c.trusted;
        options.server_name = c.host;
        options.settings = {{tavrin_wstring(u"SSLALLOWHOSTMISMATCH"), tavrin_wstring(c.host_mismatch)},
                            {tavrin_wstring(u"SSLALLOWEXPIREDCERT"), tavrin_wstring(c.expired)},
                            {tavrin_wstring(u"SSLALLOWSELFSIGN"), tavrin_wstring(c.self_signed)}};
        AsyncClient client(server.Port(), options, &logger);
        SharedSocketPtr socket = server.Accept();
        // Done also becomes true when the client refuses the certificate, so the rows that must
        // fail do not wait for the guard.
        ASSERT_TRUE(server.ServeUntil([&] { return client.Done(); }));
        EXPECT_EQ(client.Get().GetFailureKey(), c.failure);
        EXPECT_EQ(client.Get().IsConnected(), std::string(c.failure).empty());
        if (c.warning != nullptr) {
            EXPECT_EQ(logger.Count(Support::kLogWarning, c.warning), 1);
        }
        client.Get().Close();
        ERR_clear_error();
    }
}

// Two connecting-side protocol objects alive at once, one relaxing a check and one not: each verifies
// by its own settings, whichever was made last.
TEST_F(Tls, EachProtocolObjectVerifiesByItsOwnSettings) {
    const Refused refused = IssueRefused();
    struct Case {
        const char16_t* setting;
        TestCertificates::Issued server;
        const char* failure;
    };
    const Case kCases[] = {
        {u"SSLALLOWHOSTMISMATCH", refused.other_host, "SSLInvalidHost"},
        {u"SSLALLOWEXPIREDCERT", refused.expired, "CertExpired"},
        {u"SSLALLOWSELFSIGN", refused.self_signed, "CertCannotVerify"},
    };
    // Makes a connecting-side protocol directly, without installing it process-wide, so that two
    // of them can live beside the server's. The outer object owns the TLS part handed to it.
    const auto make = [this](const SocketProtocolSsl::Settings& settings) {
        return std::make_unique<SocketProtocolTcpIp>(
            &logger_,
            std::make_unique<SocketProtocolSsl>(&logger_, false, tavrin_wstring(certificates_.CaFile()),
                                                tavrin_wstring(), settings));
    };
    // The key the handshake of a client through the protocol failed with; empty when it connected.
    const auto handshake = [](TlsServer& server, AbstractSocketProtocolTcpIp& protocol) {
        std::atomic<bool> done{false};
        std::string key;
        std::thread client([&] {
            SocketContextSsl context(AddressFamilyMode::kAny);
            context.SetAddress("127.0.0.1", server.Port());
            // The connection goes to an address, but the certificate is checked against this name.
            context.SetPeerName("localhost");
            bool connected = false;
            key = KeyOf([&] {
                protocol.InitializeContext(&context, false, false);
                connected = protocol.Connect(&context, 0);
                if (connected) {
                    protocol.Disconnect(&context);
                }
            });
            // A Connect that returns false throws nothing and would leave the key empty, which
            // stands for success here, so it gets a text of its own.
            if (key.empty() && !connected) {
                key = "not connected";
            }
            done.store(true);
        });
        SharedSocketPtr socket = server.Accept();
        const bool served = server.ServeUntil([&] { return done.load(); });
        // The key is a plain string written by the client thread; it may be read only after this
        // join.
        client.join();
        // Clears the queue of this thread, which ran the server's side. The client's queue went
        // with its thread.
        ERR_clear_error();
        EXPECT_TRUE(served);
        return key;
    };
    for (const Case& c : kCases) {
        // Both orders of construction are tried: if settings were kept in one shared place, the
        // object made last would decide for both, and one of the two orders would show it.
        for (const bool relaxed_first : {true, false}) {
            SCOPED_TRACE(tavrin_wstring(c.setting).GetAsUTF8() +
                         (relaxed_first ? ", relaxed first" : ", strict first"));
            TlsServer server(logger_, c.server.certificate_file, c.server.key_file);
            std::unique_ptr<AbstractSocketProtocolTcpIp> relaxed;
            std::unique_ptr<AbstractSocketProtocolTcpIp> strict;
            if (relaxed_first) {
                relaxed = make({{tavrin_wstring(c.setting), tavrin_wstring(u"1")}});
                // No setting at all here and an explicit "0" in the other order: both must mean
                // the strict check.
                strict = make({});
            } else {
                strict = make({{tavrin_wstring(c.setting), tavrin_wstring(u"0")}});
                relaxed = make({{tavrin_wstring(c.setting), tavrin_wstring(u"1")}});
            }
            // The strict object is used before and after the relaxed one, so a setting that leaked
            // during a handshake, and not only at construction, would be noticed too.
            EXPECT_EQ(handshake(server, *strict), c.failure);
            EXPECT_EQ(handshake(server, *relaxed), "");
            EXPECT_EQ(handshake(server, *strict), c.failure);
        }
    }
}

}  // namespace
}  // namespace Tavrin::Protocol
