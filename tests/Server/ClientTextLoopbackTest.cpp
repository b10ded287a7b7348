// Client texts in every connection encoding on their way to the drivers, end to end on both data sources:
// ordinary non-ASCII text comes back from a translation exactly as the driver translates it, and ill-formed
// text is refused on every request that takes text, while the server serves on and nothing the client did
// not send comes back.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BridgeServiceFixture.h"
#include "Protocol/BKPClientHandshake.h"
#include "Protocol/BKPDone.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/BKPProtoError.h"
#include "Protocol/BKPServerHandshake.h"
#include "Protocol/RKPCursor.h"
#include "Protocol/RKPError.h"
#include "Protocol/RKPLogin.h"
#include "Protocol/RKPMetaPrepared.h"
#include "Protocol/RKPOk.h"
#include "Protocol/RKPPrepareMeta.h"
#include "Protocol/RKPPrepareSQL.h"
#include "Protocol/RKPSetAttr.h"
#include "Protocol/RKPTranslate.h"
#include "Protocol/RKPTranslated.h"
#include "Server/Dispatch/StatementOperations.h"
#include "Support/AttributeData.h"
#include "Support/EncodingRegistry.h"

namespace Tavrin::Server {
namespace {

using Protocol::RequestDispatchable;
using Support::EncodingId;
using Support::tavrin_wstring;
using Testing::Backend;
using Testing::BridgeClient;

constexpr std::uint32_t kTextHandshakeMessage = 900;
// The connection attribute of the current catalog, a text.
constexpr std::uint32_t kCurrentCatalogKey = 22;

std::string TextEncodingName(EncodingId encoding) {
    switch (encoding) {
        case Support::kEncodingUtf8: return "UTF-8";
        case Support::kEncodingUtf16Le: return "UTF-16LE";
        case Support::kEncodingUtf16Be: return "UTF-16BE";
        case Support::kEncodingUtf32Le: return "UTF-32LE";
        case Support::kEncodingUtf32Be: return "UTF-32BE";
        case Support::kEncodingLatin1: return "Latin-1";
        case Support::kEncodingUsAscii: return "ASCII";
        default: return std::to_string(encoding);
    }
}

/// A string that the client writes as exactly these bytes when its strings are Latin-1.
tavrin_wstring RawBytes(const std::string& bytes) {
    std::u16string units;
    for (const char byte : bytes) {
        units.push_back(static_cast<char16_t>(static_cast<unsigned char>(byte)));
    }
    return tavrin_wstring(units);
}

/// Text that the client, writing its strings as Latin-1, sends as the text's bytes in the encoding.
tavrin_wstring Encoded(const char16_t* text, EncodingId encoding) {
    return RawBytes(tavrin_wstring(text).GetAsString(encoding));
}

std::unique_ptr<RequestDispatchable> TranslateText(std::uint32_t connection, const tavrin_wstring& text) {
    auto request = std::make_unique<Protocol::RKPTranslate>();
    request->SetHandle(connection);
    request->SetTranslateType(Protocol::kTranslateNative);
    request->SetText(text);
    return request;
}

class ClientTextTest : public Testing::BridgeServiceTest {
protected:
    void SetUp() override {
        BridgeServiceTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        Start();
    }

    /// A client whose strings are in the encoding from its handshake on, logged in, with a statement.
    struct Session {
        std::unique_ptr<BridgeClient> client;
        EncodingId encoding = Support::kEncodingUtf16Le;
        std::uint32_t connection = 0;
        std::uint32_t statement = 0;
    };
    Session Open(EncodingId encoding) {
        Session session{NewClient(), encoding};
        Testing::TestClient& raw = session.client->Raw();
        auto message = raw.Codec().NewMessage(kTextHandshakeMessage);
        message->AddPayload(std::make_unique<Protocol::BKPClientHandshake>(encoding));
        raw.Send(raw.Codec().Write(*message));
        const auto reply = raw.ReadReply();
        EXPECT_TRUE(reply != nullptr && reply->GetPayloads().size() == 1 &&
                    dynamic_cast<const Protocol::BKPServerHandshake*>(reply->GetPayloads()[0].get()) != nullptr);
        raw.Codec().GetWriteCodec().SetEncoding(encoding);
        session.connection = Login(*session.client);
        session.statement = NewStatement(*session.client, session.connection);
        return session;
    }

    /// Sends the request with its strings written as raw bytes and describes the one reply: the response
    /// ("translated <text>", "ok", "error <texts>", "other"), "proto-error <text>" or "<closed>".
    static std::string SendRaw(Session& session, std::unique_ptr<RequestDispatchable> request) {
        Testing::TestClient& raw = session.client->Raw();
        raw.Codec().GetWriteCodec().SetEncoding(Support::kEncodingLatin1);
        raw.Send(raw.Message(kTextHandshakeMessage + 1, Testing::Requests(std::move(request))));
        raw.Codec().GetWriteCodec().SetEncoding(session.encoding);
        const auto reply = raw.ReadReply();
        if (reply == nullptr) {
            return "<closed>";
        }
        std::string out;
        for (const auto& payload : reply->GetPayloads()) {
            if (const auto* error = dynamic_cast<const Protocol::BKPProtoError*>(payload.get())) {
                out += "proto-error " + error->GetMessage().GetAsUTF8();
            } else if (const auto* done = dynamic_cast<const Protocol::BKPDone*>(payload.get())) {
                for (const auto& response : done->GetResponses()) {
                    out += Describe(response.get());
                }
            } else {
                out += "other payload";
            }
        }
        return out;
    }

    static std::string Describe(const Protocol::IResponse* response) {
        if (const auto* translated = dynamic_cast<const Protocol::RKPTranslated*>(response)) {
            return "translated " + translated->GetTranslatedText().GetAsUTF8();
        }
        if (dynamic_cast<const Protocol::RKPError*>(response) != nullptr) {
            return "error " + Testing::ErrorText(response);
        }
        return Testing::Describe(response);
    }

    /// The translation of the text on the session, or a description of what came back instead.
    static std::string Translated(Session& session, const tavrin_wstring& text) {
        const auto response = session.client->ActOne(TranslateText(session.connection, text));
        const auto* translated = dynamic_cast<const Protocol::RKPTranslated*>(response.get());
        return translated != nullptr ? translated->GetTranslatedText().GetAsUTF8()
                                     : std::string("<").append(Describe(response.get())).append(">");
    }
};

// Each text in each encoding that holds it comes back exactly as sent, which is also the driver's own
// translation. The long text of two-byte characters once overran the driver manager's buffers.
TEST_P(ClientTextTest, TranslatesNonAsciiTextExactlyInEveryEncoding) {
    const std::string long_text = [] {
        std::string text = "SELECT '";
        for (int i = 0; i < 25; ++i) {
            text += "\u00e9";
        }
        return text + "'";
    }();
    struct Text {
        std::string utf8;
        bool in_latin1;
    };
    const Text texts[] = {
        {"SELECT '\u00e9'", true},
        {long_text, true},
        {"SELECT '\u6f22\u5b57' AS \"\u540d\"", false},
        {"SELECT '\U0001F600'", false},
        {"SELECT 1 -- \u00ff\u00fe abc", true},
    };
    const EncodingId encodings[] = {Support::kEncodingUtf8,    Support::kEncodingUtf16Le,
                                    Support::kEncodingUtf16Be, Support::kEncodingUtf32Le,
                                    Support::kEncodingUtf32Be, Support::kEncodingLatin1};
    for (const EncodingId encoding : encodings) {
        SCOPED_TRACE(TextEncodingName(encoding));
        Session session = Open(encoding);
        for (const Text& text : texts) {
            if (encoding == Support::kEncodingLatin1 && !text.in_latin1) {
                continue;
            }
            SCOPED_TRACE(text.utf8);
            EXPECT_EQ(Translated(session, tavrin_wstring(text.utf8)), text.utf8);
            EXPECT_EQ(DirectNativeSql(text.utf8), text.utf8);
        }
    }
}

// Texts that are not well formed in the connection's encoding, each sent through every request that takes
// text: the message is not decoded and its connection ends without a reply (an attribute value, read
// when its request is served, fails that request alone), while every other client is served on. A NUL unit decodes, but no driver call takes it: the requests that hand their text to the
// driver are answered by an error and the session serves on; the cursor name (the statement's own tag,
// never handed to the driver) is kept.
TEST_P(ClientTextTest, RefusesIllFormedTextOnEveryTextRequest) {
    struct Case {
        const char* name;
        EncodingId encoding;
        std::string bytes;
        bool decodes = false;  // a NUL unit in otherwise well-formed text
    };
    const std::string s16le("S\0E\0L\0E\0C\0T\0 \0001\0", 16);
    const std::string s16be("\0S\0E\0L\0E\0C\0T\0 \0001", 16);
    const std::string s32le("S\0\0\0" "1\0\0\0", 8);
    const std::string s32be("\0\0\0S" "\0\0\0001", 8);
    const Case cases[] = {
        {"invalid UTF-8 bytes", Support::kEncodingUtf8, "SELECT 1 -- \xff\xfe abc"},
        {"a lone continuation byte", Support::kEncodingUtf8, "SELECT '\x80'"},
        {"an overlong slash", Support::kEncodingUtf8, "SELECT '\xc0\xaf'"},
        {"an overlong three-byte form", Support::kEncodingUtf8, "SELECT '\xe0\x80\xaf'"},
        {"a UTF-8-encoded lead surrogate", Support::kEncodingUtf8, "SELECT '\xed\xa0\x80'"},
        {"a UTF-8-encoded trail surrogate", Support::kEncodingUtf8, "SELECT '\xed\xbf\xbf'"},
        {"a UTF-8 value above U+10FFFF", Support::kEncodingUtf8, "SELECT '\xf4\x90\x80\x80'"},
        {"a UTF-8 character cut at the end", Support::kEncodingUtf8, "SELECT '\xc3"},
        {"a NUL in UTF-8", Support::kEncodingUtf8, std::string("SELECT 1\0 abc", 13), true},
        {"a lone lead surrogate, UTF-16LE", Support::kEncodingUtf16Le, s16le + std::string("\x00\xd8x\0", 4)},
        {"a lone trail surrogate, UTF-16LE", Support::kEncodingUtf16Le, s16le + std::string("\x00\xdc", 2)},
        {"a lead surrogate at the end, UTF-16LE", Support::kEncodingUtf16Le, s16le + std::string("\x3d\xd8", 2)},
        {"half a code unit, UTF-16LE", Support::kEncodingUtf16Le, s16le + "x"},
        {"a NUL unit, UTF-16LE", Support::kEncodingUtf16Le, s16le + std::string("\0\0x\0", 4), true},
        {"a lone lead surrogate, UTF-16BE", Support::kEncodingUtf16Be, s16be + std::string("\xd8\x00\0x", 4)},
        {"a lone trail surrogate, UTF-16BE", Support::kEncodingUtf16Be, s16be + std::string("\xdc\x00", 2)},
        {"a NUL unit, UTF-16BE", Support::kEncodingUtf16Be, s16be + std::string("\0\0\0x", 4), true},
        {"a UTF-32LE value above U+10FFFF", Support::kEncodingUtf32Le, s32le + std::string("\0\0\x11\0", 4)},
        {"a UTF-32LE surrogate", Support::kEncodingUtf32Le, s32le + std::string("\0\xd8\0\0", 4)},
        {"a NUL unit, UTF-32LE", Support::kEncodingUtf32Le, s32le + std::string("\0\0\0\0x\0\0\0", 8), true},
        {"a UTF-32BE value above U+10FFFF", Support::kEncodingUtf32Be, s32be + std::string("\0\x11\0\0", 4)},
        {"a UTF-32BE value with a high byte", Support::kEncodingUtf32Be, s32be + std::string("\x80\0\0A", 4)},
        {"a UTF-32BE unit cut short", Support::kEncodingUtf32Be, s32be + std::string("\0\0\0", 3)},
        {"a byte above 0x7F in ASCII", Support::kEncodingUsAscii, "SELECT '\xe9'"},
        {"a byte 0xFF in ASCII", Support::kEncodingUsAscii, "SELECT 1 -- \xff"},
        {"a NUL in Latin-1", Support::kEncodingLatin1, std::string("SELECT '\xe9\0'", 11), true},
    };
    struct Request {
        const char* name;
        std::function<std::unique_ptr<RequestDispatchable>(const Session&, const tavrin_wstring&)> make;
    };
    const Request requests[] = {
        {"translate", [](const Session& s, const tavrin_wstring& text) { return TranslateText(s.connection, text); }},
        {"prepare",
         [](const Session& s, const tavrin_wstring& text) {
             auto request = std::make_unique<Protocol::RKPPrepareSQL>();
             request->SetHandle(s.statement);
             request->SetStatementText(text);
             return request;
         }},
        {"catalog restriction",
         [](const Session& s, const tavrin_wstring& text) {
             auto request = std::make_unique<Protocol::RKPPrepareMeta>();
             request->SetHandle(s.statement);
             request->SetMetadataMap({{1, Encoded(u"0", s.encoding)}});
             request->SetRestrictions({tavrin_wstring(), tavrin_wstring(), text, tavrin_wstring()});
             return request;
         }},
        {"cursor name",
         [](const Session& s, const tavrin_wstring& text) {
             auto request = std::make_unique<Protocol::RKPCursor>();
             request->SetHandle(s.statement);
             request->SetOptions({{kCursorOptionAction, kCursorText}});
             request->SetText(text);
             return request;
         }},
        {"connection setting",
         [](const Session& s, const tavrin_wstring& text) {
             auto request = std::make_unique<Protocol::RKPLogin>();
             Protocol::SettingsMap settings;
             settings[Encoded(u"ServerDSN", s.encoding)] = text;
             request->SetSettings(std::move(settings));
             request->SetConnectFlag(true);
             return request;
         }},
        {"attribute text",
         [](const Session& s, const tavrin_wstring& text) {
             auto request = std::make_unique<Protocol::RKPSetAttr>();
             request->SetHandle(s.connection);
             request->SetHandleType(Protocol::kHandleTypeConnection);
             request->SetAttributeKeys({kCurrentCatalogKey});
             const auto value = Support::AttributeData::CreateWString(std::make_unique<tavrin_wstring>(text));
             Protocol::UInt32List offsets;
             auto& raw = const_cast<Session&>(s).client->Raw();
             raw.Codec().GetWriteCodec().SetEncoding(Support::kEncodingLatin1);
             request->SetValueBuffer(raw.Codec().WriteAttributeValues({value.get()}, offsets));
             raw.Codec().GetWriteCodec().SetEncoding(s.encoding);
             request->SetValueOffsets(offsets);
             return request;
         }},
    };
    Session bystander = Open(Support::kEncodingUtf16Le);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Request& r : requests) {
            SCOPED_TRACE(r.name);
            Session session = Open(c.encoding);
            const std::string reply = SendRaw(session, r.make(session, RawBytes(c.bytes)));
            if (!c.decodes && std::string(r.name) == "attribute text") {
                // Attribute values are read when the request is served: the request alone is refused.
                EXPECT_NE(reply.find("(3101) The text could not be converted into a string."), std::string::npos)
                    << reply;
            } else if (!c.decodes) {
                // A message that cannot be decoded is not served: its connection ends, nothing sent back.
                EXPECT_EQ(reply, "<closed>");
            } else if (std::string(r.name) == "cursor name") {
                EXPECT_EQ(reply, "RKPOk");
            } else {
                EXPECT_EQ(reply.rfind("error ", 0), 0u) << reply;
                EXPECT_EQ(Translated(session, tavrin_wstring("SELECT 2")), "SELECT 2");
            }
            // Every other client is served on.
            EXPECT_EQ(Translated(bystander, tavrin_wstring("SELECT 3")), "SELECT 3");
        }
    }
}

// Well-formed text beyond ASCII reaches the driver through the requests that hand it over, or is refused
// clearly: a character beyond the basic plane cannot reach a driver that the driver manager calls through
// its narrow functions (the SQLite driver). An attribute text once made the driver manager read past its
// end for that driver, taking its length in bytes for characters.
TEST_P(ClientTextTest, HandsWellFormedTextToTheDriverOrRefusesItClearly) {
    Session session = Open(Support::kEncodingUtf8);
    for (const std::u16string text : {u"caf\u00e9", u"\u6f22\u5b57", u"\U0001F600"}) {
        const std::string utf8 = tavrin_wstring(text).GetAsUTF8();
        SCOPED_TRACE(utf8);
        const bool refused = IsSqlite() && text == u"\U0001F600";
        auto prepare = std::make_unique<Protocol::RKPPrepareSQL>();
        prepare->SetHandle(session.statement);
        prepare->SetStatementText(tavrin_wstring("SELECT '" + utf8 + "'"));
        const auto prepared = session.client->ActOne(std::move(prepare));
        if (refused) {
            EXPECT_NE(Describe(prepared.get()).find("(200027)"), std::string::npos) << Describe(prepared.get());
        } else {
            EXPECT_NE(dynamic_cast<const Protocol::RKPMetaPrepared*>(prepared.get()), nullptr)
                << Describe(prepared.get());
        }
        auto set = std::make_unique<Protocol::RKPSetAttr>();
        set->SetHandle(session.connection);
        set->SetHandleType(Protocol::kHandleTypeConnection);
        set->SetAttributeKeys({kCurrentCatalogKey});
        const auto value = Support::AttributeData::CreateWString(std::make_unique<tavrin_wstring>(text));
        Protocol::UInt32List offsets;
        set->SetValueBuffer(session.client->Raw().Codec().WriteAttributeValues({value.get()}, offsets));
        set->SetValueOffsets(offsets);
        const std::string answer = Describe(session.client->ActOne(std::move(set)).get());
        if (refused) {
            EXPECT_NE(answer.find("(200027)"), std::string::npos) << answer;
        }
        EXPECT_EQ(Translated(session, tavrin_wstring("SELECT 4")), "SELECT 4") << answer;
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, ClientTextTest, ::testing::Values(Backend::kSqlite, Backend::kPostgres),
                         Testing::BackendName);

}  // namespace
}  // namespace Tavrin::Server
