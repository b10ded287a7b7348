// Writes the seed corpus of the serving fuzz entry point into the directory given: sessions of messages
// as a client writes them (handshake, login, create, destroy), attempts on another client's handles, and
// messages the server must refuse. Each seed is the block-size byte, the security-flags byte and the
// connection's bytes. The fuzz target's bystander client holds connection 1 and statement 1, so the
// fuzzed client's first connection and statement are 2.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ClientCodec/ClientCodec.h"
#include "Protocol/BKPAction.h"
#include "Protocol/BKPCancel.h"
#include "Protocol/BKPClientHandshake.h"
#include "Protocol/BKPGetStatus.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/BKPSecurityToken.h"
#include "Protocol/RKPCancel.h"
#include "Protocol/RKPCreate.h"
#include "Protocol/RKPCursor.h"
#include "Protocol/RKPDestroy.h"
#include "Protocol/RKPLogin.h"
#include "Protocol/RKPPrepareMeta.h"
#include "Protocol/RKPPrepareSQL.h"
#include "Protocol/RKPTranslate.h"
#include "Support/Platform.h"

namespace {

using namespace Tavrin::Protocol;
using Client::Bytes;
using Client::ClientCodec;
using Tavrin::Support::tavrin_wstring;
using Version = MessageHeader::VersionBytes;

// The seeds pass handle 0 for a login that opens a connection, and the number of an existing
// connection to carry its login on. A null dsn leaves the DSN key out of the settings altogether,
// which is how the incomplete login seed is made. The user key goes in either way.
std::unique_ptr<RKPLogin> Login(std::uint32_t handle, const char16_t* dsn, bool connect = true) {
    auto login = std::make_unique<RKPLogin>();
    login->SetHandle(handle);
    SettingsMap settings;
    if (dsn != nullptr) {
        settings[tavrin_wstring(u"DSN")] = tavrin_wstring(dsn);
    }
    settings[tavrin_wstring(u"uid")] = tavrin_wstring(u"user");
    login->SetSettings(std::move(settings));
    login->SetConnectFlag(connect);
    return login;
}
// The handle in a create request is that of the parent, here a connection, and not of the handle
// to be made. The client never states the new number, so later requests in a seed have to predict
// it.
std::unique_ptr<RKPCreate> Create(std::uint32_t parent, std::int32_t type = kHandleTypeStatement) {
    auto create = std::make_unique<RKPCreate>();
    create->SetHandle(parent);
    create->SetHandleType(type);
    return create;
}
std::unique_ptr<RKPDestroy> Destroy(std::uint32_t handle, std::int32_t type) {
    auto destroy = std::make_unique<RKPDestroy>();
    destroy->SetHandle(handle);
    destroy->SetHandleType(type);
    return destroy;
}
std::unique_ptr<RKPCancel> Cancel(std::uint32_t handle, std::int32_t type = kHandleTypeStatement) {
    auto cancel = std::make_unique<RKPCancel>();
    cancel->SetHandle(handle);
    cancel->SetHandleType(type);
    return cancel;
}
// The requests that hand client text to the data source, each with the text.
std::unique_ptr<BKPAction> TextRequests(std::uint32_t connection, std::uint32_t statement,
                                        const tavrin_wstring& text) {
    // The connection and the statement must already be open in the session, or the requests that
    // name them never get as far as their text.
    auto action = std::make_unique<BKPAction>();
    auto translate = std::make_unique<RKPTranslate>();
    translate->SetHandle(connection);
    translate->SetTranslateType(kTranslateNative);
    translate->SetText(text);
    action->AddRequest(std::move(translate));
    auto prepare = std::make_unique<RKPPrepareSQL>();
    prepare->SetHandle(statement);
    prepare->SetStatementText(text);
    action->AddRequest(std::move(prepare));
    auto meta = std::make_unique<RKPPrepareMeta>();
    meta->SetHandle(statement);
    meta->SetMetadataMap({{1, u"0"}});
    // The text fills the two middle restrictions, with default-constructed strings on either side,
    // so one request carries both kinds.
    meta->SetRestrictions({tavrin_wstring(), text, text, tavrin_wstring()});
    action->AddRequest(std::move(meta));
    auto cursor = std::make_unique<RKPCursor>();
    cursor->SetHandle(statement);
    cursor->SetOptions({{1, 3}});
    cursor->SetText(text);
    action->AddRequest(std::move(cursor));
    // This login sets no handle and no user, unlike those from Login(), since the DSN is what
    // carries the text here. It comes last, after the requests that use the handles already open.
    auto login = std::make_unique<RKPLogin>();
    SettingsMap settings;
    settings[tavrin_wstring(u"DSN")] = text;
    login->SetSettings(std::move(settings));
    login->SetConnectFlag(true);
    action->AddRequest(std::move(login));
    return action;
}

// Bytes as a string that a client whose strings are Latin-1 writes unchanged.
tavrin_wstring RawText(const std::string& bytes) {
    std::u16string units;
    for (const char byte : bytes) {
        // Plain char may be signed, so the step through unsigned char is needed: '\xed' becomes
        // unit 0x00ED, where a direct cast could extend the sign to 0xFFED, which Latin-1 cannot
        // write.
        units.push_back(static_cast<char16_t>(static_cast<unsigned char>(byte)));
    }
    return tavrin_wstring(units);
}

// Takes move-only requests by value and adds them from left to right, as a fold over the comma
// operator guarantees. The grouping shapes the seed: requests in one Action share a payload,
// several Actions in one Send share a message, and separate Sends make separate messages.
template <typename... Requests>
std::unique_ptr<BKPAction> Action(Requests... requests) {
    auto action = std::make_unique<BKPAction>();
    (action->AddRequest(std::move(requests)), ...);
    return action;
}

// One connection's bytes, message after message.
class Session {
public:
    // The first two bytes are settings for the fuzz target and not part of the connection's
    // stream, so every offset into a message must skip them. Version is not stored here, as it
    // goes to the codec, which puts it into the messages it makes.
    explicit Session(Version version, std::uint8_t block = 0, std::uint8_t security = 0)
        : client_(version), bytes_{block, security} {}

    // Puts all payloads into one message, in argument order, and appends its bytes. The codec is
    // used as it stands at the time of the call, so a change of encoding made through Client()
    // affects later messages and leaves those already written alone. The returned reference allows
    // chaining on a temporary, which lives until the enclosing write() call has finished.
    template <typename... Payloads>
    Session& Send(Payloads... payloads) {
        // Ids run 1, 2, 3 over the calls to Send. Raw takes no id, so messages appended that way
        // carry whatever id their own codec was given.
        auto message = client_.NewMessage(next_id_++);
        (message->AddPayload(std::move(payloads)), ...);
        const Bytes written = client_.Write(*message);
        bytes_.insert(bytes_.end(), written.begin(), written.end());
        return *this;
    }
    // Appends bytes as they are, without the codec, for messages that Send could not produce:
    // another version, a changed header or a shortened body.
    Session& Raw(const Bytes& bytes) {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    // Gives out the session's own codec for changes, so that a seed can switch the encoding or
    // write a block between two messages.
    ClientCodec& Client() { return client_; }
    const Bytes& GetBytes() const { return bytes_; }

private:
    ClientCodec client_;
    Bytes bytes_;
    std::uint32_t next_id_ = 1;
};

// The token refers to its data by length and position, so the block must be written first, and
// through the codec of the session that will send the token. A position from another codec would
// mean nothing in that session.
std::unique_ptr<BKPSecurityToken> Token(ClientCodec& client, std::uint8_t state) {
    const WireBlock block = client.WriteBlock(Bytes{1, 2, 3, 4});
    return std::make_unique<BKPSecurityToken>(state, block.length, block.position);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    const Tavrin::Support::Platform platform(false);
    const std::filesystem::path dir(argv[1]);
    // Missing parent directories are created too, and an existing directory is no error. A second
    // run overwrites seeds of the same name but leaves files under other names in place.
    std::filesystem::create_directories(dir);
    auto write = [&](const std::string& name, const Session& session) {
        // Binary mode keeps a 0x0A byte from being turned into a line ending on platforms that
        // translate text.
        std::ofstream out(dir / name, std::ios::binary);
        const Bytes& bytes = session.GetBytes();
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    constexpr Version kV6{4, 3, 6};
    constexpr Version kV5{4, 3, 5};
    constexpr Version kV4{3, 3, 4};

    // Sessions a client runs.
    for (const Version& v : {kV6, kV5, kV4}) {
        // The version's third byte names the seed. It is promoted to int before conversion, so {4,
        // 3, 6} gives "-v6" and not a character.
        const std::string suffix = "-v" + std::to_string(v[2]);
        // Four messages with ids 1 to 4. The login yields connection 2 and the create yields
        // statement 2 under it: the two kinds are numbered apart, so the same number appears twice
        // in the last action, told apart by the handle type. The statement goes before its parent
        // connection.
        write("session-handshake-login-create-destroy" + suffix,
              Session(v)
                  .Send(std::make_unique<BKPClientHandshake>(Tavrin::Support::kEncodingUtf16Le))
                  .Send(Action(Login(0, u"source")))
                  .Send(Action(Create(2)))
                  .Send(Action(Destroy(2, kHandleTypeStatement), Destroy(2, kHandleTypeConnection))));
    }
    // The same life cycle in one action, so each request depends on a handle made earlier in the
    // same payload. The block-size byte is 7 here instead of the default 0.
    write("session-one-action",
          Session(kV6, 7).Send(Action(Login(0, u"source"), Create(2), Destroy(2, kHandleTypeStatement),
                                      Destroy(2, kHandleTypeConnection))));
    // The first login has no DSN, and the second names connection 2 to supply it. The create
    // follows in the same action, so it depends on that second login having succeeded.
    write("session-login-unauth-then-complete",
          Session(kV6).Send(Action(Login(0, nullptr))).Send(Action(Login(2, u"source"), Create(2))));
    write("session-login-without-connect", Session(kV5).Send(Action(Login(0, u"source", false), Create(2))));
    // After the login, each request gives 0 where a connection or statement number would stand.
    write("session-handle-zero",
          Session(kV6).Send(Action(Login(0, u"source"), Create(0), Destroy(0, kHandleTypeStatement),
                                   Destroy(0, kHandleTypeConnection))));
    // Three logins after the bystander's connection make 2, 3 and 4, and the last two get a
    // statement each. Nothing is destroyed, so the session ends with handles still open.
    write("session-logins-left-open",
          Session(kV6, 3).Send(Action(Login(0, u"a"), Login(0, u"b"), Login(0, u"c"), Create(3), Create(4))));
    write("session-status-cancel-handshake",
          Session(kV6)
              .Send(std::make_unique<BKPGetStatus>(1), std::make_unique<BKPCancel>(2),
                    std::make_unique<BKPClientHandshake>(Tavrin::Support::kEncodingUtf8))
              .Send(Action(Login(0, u"source"))));
    {
        // After a handshake to UTF-8 the client writes its strings in UTF-8.
        Session session(kV6);
        // The handshake has to be written before the codec is switched, and the login after it.
        // Switching the codec is a separate step because sending the handshake payload does not
        // change how this client writes.
        session.Send(std::make_unique<BKPClientHandshake>(Tavrin::Support::kEncodingUtf8));
        session.Client().GetWriteCodec().SetEncoding(Tavrin::Support::kEncodingUtf8);
        write("session-utf8-login", session.Send(Action(Login(0, u"s\u00f6urce"), Create(2))));
    }

    // Client text on every request that takes it, in each connection encoding: well-formed text beyond
    // ASCII, then bytes that are not text in that encoding (written raw: strings as Latin-1 carry any
    // byte), and a NUL unit.
    {
        using Tavrin::Support::EncodingId;
        struct Encoded {
            const char* name;
            EncodingId encoding;
            const char16_t* text;
            // A std::string rather than a pointer, because most of these contain zero bytes, and a
            // pointer alone would end at the first one. The rows with zeros therefore give their
            // length.
            std::string ill_formed;
        };
        // The UTF-8 row holds an encoded surrogate (ED A0 80), an overlong form (C0 AF) and FF,
        // which never occurs. The UTF-16 rows hold an unpaired surrogate, D800 in little-endian
        // and DC00 in big-endian. The UTF-32 rows hold 0x110000, one past the last code point, and
        // the surrogate D800. Latin-1 accepts any byte, so its row has a NUL inside instead, and
        // the ASCII row has bytes above 7F.
        const Encoded encodings[] = {
            {"utf8", Tavrin::Support::kEncodingUtf8, u"SELECT '\u00e9\u6f22\U0001F600'",
             "SELECT '\xed\xa0\x80\xc0\xaf\xff'"},
            {"utf16le", Tavrin::Support::kEncodingUtf16Le, u"SELECT '\u00e9\U0001F600'",
             std::string("S\0E\0\x00\xd8x\0", 8)},
            {"utf16be", Tavrin::Support::kEncodingUtf16Be, u"SELECT '\u00e9\U0001F600'",
             std::string("\0S\0E\xdc\x00\0x", 8)},
            {"utf32le", Tavrin::Support::kEncodingUtf32Le, u"SELECT '\U0001F600'",
             std::string("S\0\0\0\0\0\x11\0", 8)},
            {"utf32be", Tavrin::Support::kEncodingUtf32Be, u"SELECT '\u6f22'",
             std::string("\0\0\0S\0\0\xd8\0", 8)},
            {"latin1", Tavrin::Support::kEncodingLatin1, u"SELECT '\u00e9\u00ff'", std::string("S\0x", 3)},
            {"ascii", Tavrin::Support::kEncodingUsAscii, u"SELECT 1", "SELECT '\xe9\x80'"},
        };
        for (const Encoded& e : encodings) {
            Session session(kV6);
            session.Send(std::make_unique<BKPClientHandshake>(e.encoding));
            session.Client().GetWriteCodec().SetEncoding(e.encoding);
            // Opens the connection 2 and statement 2 that the text requests below name.
            session.Send(Action(Login(0, u"source"), Create(2)));
            session.Send(TextRequests(2, 2, tavrin_wstring(e.text)));
            // The explicit length of 10 counts eight units of SQL, the NUL and the x. Built from
            // the pointer alone, the string would stop after eight.
            session.Send(TextRequests(2, 2, tavrin_wstring(std::u16string(u"SELECT 1\0x", 10))));
            // Only the client changes here. No new handshake is sent, so the connection's agreed
            // encoding stays e.encoding while each unit of RawText goes out as one byte. The codec
            // is not set back, so this message must remain the last.
            session.Client().GetWriteCodec().SetEncoding(Tavrin::Support::kEncodingLatin1);
            session.Send(TextRequests(2, 2, RawText(e.ill_formed)));
            write(std::string("text-requests-") + e.name, session);
        }
    }

    // Cancels, which the worker takes out of their message and serves first.
    write("session-cancels",
          Session(kV6)
              .Send(Action(Login(0, u"source"), Create(2), Cancel(2), Destroy(2, kHandleTypeStatement)))
              .Send(Action(Cancel(2)), Action(Cancel(0, kHandleTypeConnection), Create(2)))
              .Send(Action(Cancel(1), Cancel(2, kHandleTypeConnection))));

    // Another client's handles, which must stay out of reach.
    write("bystander-handles",
          Session(kV6).Send(Action(Login(1, u"source"), Create(1), Destroy(1, kHandleTypeStatement),
                                   Destroy(1, kHandleTypeConnection))));

    // Requests and payloads the server refuses.
    write("refused-create-and-destroy-kinds",
          Session(kV6)
              .Send(Action(Login(0, u"source"), Create(99), Destroy(77, kHandleTypeConnection)))
              .Send(Action(Create(2, kHandleTypeConnection)))
              .Send(Action(Destroy(2, 7)))
              .Send(Action(Create(2), Destroy(2, kHandleTypeConnection), Create(2))));
    write("refused-handle-type-undecodable",
          Session(kV6).Send(std::make_unique<BKPClientHandshake>(Tavrin::Support::kEncodingUtf16Le),
                            Action(Destroy(1, 200))));
    {
        Session tokens(kV6);
        // A reference to the codec inside the session, not a copy, so the blocks written for
        // tokens belong to the stream that sends them.
        ClientCodec& client = tokens.Client();
        // States 0, 4 and 7 are tried, the middle one in a message without an action. Each Send
        // completes before the arguments of the next are evaluated, as C++17 orders chained calls,
        // so each token's block is written for its own message.
        tokens.Send(Token(client, 0), Action(Login(0, u"source")))
            .Send(Token(client, 4))
            .Send(Token(client, 7), Action(Login(0, u"source")));
        write("security-tokens", tokens);
    }
    // This seed and the next set the security-flags byte to 2 and 3 and then log in without
    // sending any token payload.
    write("security-required", Session(kV6, 0, 2).Send(Action(Login(0, u"source"))));
    write("security-impersonate", Session(kV6, 0, 3).Send(Action(Login(0, u"source"), Create(2))));
    {
        // A version that is not served, after a message that is.
        Session session(kV6);
        session.Send(Action(Login(0, u"source")));
        // Written by a codec of its own version, since the session's codec would stamp 4.3.6 on
        // it. The message has no payload, which leaves the version as the point of interest.
        Bytes unserved = ClientCodec({4, 3, 7}).Write(*ClientCodec({4, 3, 7}).NewMessage(5));
        write("refused-version-after-login", session.Raw(unserved));
    }
    {
        // A header that announces more than ever arrives, after a complete message.
        Session session(kV6);
        session.Send(Action(Login(0, u"source")));
        Bytes header = ClientCodec(kV6).Write(*ClientCodec(kV6).NewMessage(6));
        // The payload length is an eight-byte big-endian field at offset 12 of the header, so byte
        // 19 is its lowest. The message has no payload, so the length goes from 0 to 0x40, or 64,
        // while just 4 bytes follow.
        header[19] = 0x40;
        write("incomplete-message-after-login", session.Raw(header).Raw(Bytes{1, 0, 0, 0}));
    }
    {
        // Payload bytes cut short inside the action's records.
        Session session(kV6);
        session.Send(Action(Login(0, u"source"), Create(2)));
        // The copy still begins with the two settings bytes, which is why the offsets below add 2
        // and the final copy starts at begin() + 2.
        Bytes cut = session.GetBytes();
        cut.resize(cut.size() - 5);
        // Counts everything after the header as payload, which holds because the session contains
        // a single message. The header then agrees with the shortened bytes, so the message is
        // complete as framed and the cut shows up only when its records are read.
        const std::uint64_t length = cut.size() - 2 - MessageHeader::kWireLength;
        for (int i = 0; i < 8; ++i) {
            // Highest byte first: a length of 300, or 0x12C, puts 01 at i = 6 and 2C at i = 7,
            // with zeros before them.
            cut[2 + 12 + i] = static_cast<std::uint8_t>(length >> (56 - 8 * i));
        }
        Session truncated(kV6, 5);
        write("refused-records-cut-short", truncated.Raw(Bytes(cut.begin() + 2, cut.end())));
    }
    std::printf("seeds written to %s\n", dir.c_str());
    return 0;
}
