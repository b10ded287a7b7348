/*
 * Turns wire bytes into records and records into text for tests. A ServerSide installs a
 * process-wide registry of version contexts, and its Read and Write look up their deserializer and
 * serializer there, so both work while that object lives and no other has replaced the registry.
 * Incoming bytes are cut into a chain of buffers, and a reply's chain is copied back into one
 * vector. The text form goes through a small overload set that prints a field by its type, so two
 * records can be compared as strings.
 */
#include "Protocol/RecordTestSupport.h"

#include <cstdio>
#include <sstream>

#include "Protocol/MessagesCodecFactory.h"
#include "Protocol/MessagesVersionContext.h"
#include "Protocol/MessagesVersionRegistry.h"
#include "Protocol/MsgDeserializer.h"
#include "Protocol/MsgSerializer.h"
#include "Protocol/RKPApplied.h"
#include "Protocol/RKPCancel.h"
#include "Protocol/RKPCreate.h"
#include "Protocol/RKPCursor.h"
#include "Protocol/RKPData.h"
#include "Protocol/RKPDestroy.h"
#include "Protocol/RKPError.h"
#include "Protocol/RKPExecute.h"
#include "Protocol/RKPGetAttr.h"
#include "Protocol/RKPHandle.h"
#include "Protocol/RKPLogin.h"
#include "Protocol/RKPMetaExecuted.h"
#include "Protocol/RKPMetaPrepared.h"
#include "Protocol/RKPOk.h"
#include "Protocol/RKPPrepareMeta.h"
#include "Protocol/RKPPrepareSQL.h"
#include "Protocol/RKPReadData.h"
#include "Protocol/RKPSetAttr.h"
#include "Protocol/RKPTransact.h"
#include "Protocol/RKPTranslate.h"
#include "Protocol/RKPTranslated.h"
#include "Protocol/RKPUnauth.h"
#include "Protocol/RKPWriteData.h"

namespace Tavrin::Protocol::Testing {

using Support::tavrin_wstring;

// Pairs digits as they come: high holds the first digit of a pair, or -1 between pairs. Other
// characters are skipped wherever they stand, so "0 a" gives the same byte 10 as "0a", and a lone
// digit at the end is dropped without an error.
Bytes Hex(std::string_view text) {
    Bytes bytes;
    int high = -1;
    for (const char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            continue;
        }
        if (high < 0) {
            high = digit;
        } else {
            // For "2a", high is 2 and digit is 10, so the byte is 2 * 16 + 10 = 42.
            bytes.push_back(static_cast<std::uint8_t>(high * 16 + digit));
            high = -1;
        }
    }
    return bytes;
}

// Joins lower-case pairs with single spaces, so Hex followed by ToHex brings differing spacing and
// letter case to one form. No bytes give an empty string.
std::string ToHex(const Bytes& bytes) {
    std::string text;
    for (const std::uint8_t byte : bytes) {
        // Two digits and the terminating zero need three chars, so a byte fits whatever its value.
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        if (!text.empty()) {
            text += ' ';
        }
        text += pair;
    }
    return text;
}

// The codecs are chosen by the first two version bytes, so {4, 3, 6} and {4, 3, 5} are built from
// the same factory arguments and differ in the triple they are registered under. Read looks up
// 4.3.6 whatever the message, so a list given here must contain it.
ServerSide::ServerSide(std::initializer_list<MessageHeader::VersionBytes> versions) {
    auto registry = std::make_unique<MessagesVersionRegistry>(MessageHeader::VersionBytes{4, 3, 6});
    for (const MessageHeader::VersionBytes& v : versions) {
        registry->RegisterVersionContext(std::make_unique<MessagesVersionContext>(
            v[0], v[1], v[2], MessagesCodecFactory::CreateSerializer(v[0], v[1], nullptr),
            MessagesCodecFactory::CreateDeserializer(v[0], v[1], nullptr)));
    }
    // Installed after the loop, once the contexts are in place. The instance is process-wide: a
    // second ServerSide alive at the same time would replace this registry, and whichever goes
    // first would remove it for both.
    MessagesVersionRegistry::SetInstance(std::move(registry));
}

// Leaves no registry behind for the next test. A serializer or deserializer fetched through it
// must not be used after this.
ServerSide::~ServerSide() { MessagesVersionRegistry::SetInstance(nullptr); }

std::unique_ptr<BKPMessage> ServerSide::Read(const Bytes& wire, std::size_t block_size) {
    // Any registered deserializer will do: the header selects the one of its version.
    const MsgDeserializer& deserializer =
        MessagesVersionRegistry::GetInstance()->GetVersionContext(4, 3, 6).GetDeserializer();
    // block_size sets where the chain breaks the bytes: 1 puts a break inside each multi-byte
    // field, while 4096 keeps a short message in one block.
    return deserializer.DeserializeMessage(ChainOf(wire, block_size), read_codec_, true);
}

Bytes ServerSide::Write(BKPMessage& message, std::uint32_t block_size) {
    // The reply's own header picks the serializer, so its triple must be one that the constructor
    // registered.
    const MessageHeader::VersionBytes& v = message.GetHeader().GetVersionBytes();
    const MsgSerializer& serializer =
        MessagesVersionRegistry::GetInstance()->GetVersionContext(v[0], v[1], v[2]).GetSerializer();
    Client::HeapBufferManager pool(block_size);
    // Declared after the pool, so it is released before the pool that supplied the buffer. BytesOf
    // has taken the bytes out by then.
    BufferDescriptorPtr first;
    pool.GetBuffer(first);
    const std::uint64_t total = serializer.SerializeMessage(message, first, write_codec_);
    // The chain is read back up to the total that the serializer reports. That total is narrowed
    // to 32 bits, so a reply must stay below 4 GiB.
    return BytesOf(first, static_cast<std::uint32_t>(total));
}

// The version put in the header here is what ServerSide::Write later reads to find a serializer.
std::unique_ptr<BKPMessage> NewMessage(const MessageHeader::VersionBytes& version) {
    MessageHeader header;
    header.SetVersionBytes(version[0], version[1], version[2]);
    header.SetMessageId(42);
    header.SetKind(1);
    header.SetCompression(1);
    return std::make_unique<BKPMessage>(header);
}

namespace {

// Writes each field kind as text; fields are separated by "; ".
class Text {
public:
    // Prints the name, then each field with its separator in front. The fold over the comma
    // operator runs left to right, so fields appear in argument order; name "X" with 5 and true
    // gives "X; 5; true", and with no fields just the name is printed.
    template <typename... Fields>
    Text& operator()(const char* name, const Fields&... fields) {
        out_ << name;
        ((out_ << "; ", Put(fields)), ...);
        return *this;
    }
    std::string Str() const { return out_.str(); }

private:
    void Put(std::uint32_t value) { out_ << value; }
    void Put(std::int32_t value) { out_ << value; }
    void Put(std::uint64_t value) { out_ << value; }
    // Cast because a stream prints a uint8_t as a character: 65 would come out as A.
    void Put(std::uint8_t value) { out_ << static_cast<unsigned>(value); }
    void Put(bool value) { out_ << (value ? "true" : "false"); }
    // Null and empty strings differ on the wire, so they must differ here too: <null> against "".
    void Put(const tavrin_wstring& value) {
        if (value.IsNull()) {
            out_ << "<null>";
        } else {
            out_ << '"' << value.GetAsUTF8() << '"';
        }
    }
    // Prints the bytes that the block covers and not its position, so the same content compares
    // equal in buffers cut at different places. The buffers must still hold those bytes when this
    // runs.
    void Put(const WireBlock& block) {
        out_ << "block[" << ToHex(BytesAt(block.position, block.length)) << "]";
    }
    template <typename T, typename A>
    void Put(const std::vector<T, A>& list) {
        out_ << '[';
        for (std::size_t i = 0; i < list.size(); ++i) {
            out_ << (i == 0 ? "" : ",");
            // The cast matters for std::vector<bool>, whose elements may come back as proxy
            // objects: it makes a real bool, which picks the bool overload.
            Put(static_cast<T>(list[i]));
        }
        out_ << ']';
    }
    // A std::map is walked in key order, so the text does not depend on the order in which entries
    // were set or read.
    template <typename K, typename V>
    void Put(const std::map<K, V>& map) {
        out_ << '{';
        bool first = true;
        for (const auto& [key, value] : map) {
            out_ << (first ? "" : ",");
            first = false;
            Put(key);
            out_ << '=';
            Put(value);
        }
        out_ << '}';
    }

    std::ostringstream out_;
};

}  // namespace

// Tries the classes in turn and prints the first match, so a class derived from another one in the
// chain would have to be tested before its base. A getter left out of a branch is a field that
// comparisons cannot see, and a new request class needs a branch of its own.
std::string Describe(const IRequest& request) {
    Text t;
    if (auto* r = dynamic_cast<const RKPLogin*>(&request)) {
        t("RKPLogin", r->GetHandle(), r->GetSettings(), r->GetConnectFlag());
    } else if (auto* r = dynamic_cast<const RKPCreate*>(&request)) {
        t("RKPCreate", r->GetHandleType(), r->GetHandle());
    } else if (auto* r = dynamic_cast<const RKPDestroy*>(&request)) {
        t("RKPDestroy", r->GetHandle(), r->GetHandleType());
    } else if (auto* r = dynamic_cast<const RKPTranslate*>(&request)) {
        t("RKPTranslate", r->GetText(), r->GetTranslateType(), r->GetHandle());
    } else if (auto* r = dynamic_cast<const RKPPrepareSQL*>(&request)) {
        t("RKPPrepareSQL", r->GetHandle(), r->GetStatementText());
    } else if (auto* r = dynamic_cast<const RKPPrepareMeta*>(&request)) {
        t("RKPPrepareMeta", r->GetHandle(), r->GetMetadataMap(), r->GetRestrictions());
    } else if (auto* r = dynamic_cast<const RKPExecute*>(&request)) {
        t("RKPExecute", r->GetHandle(), r->GetStatementText());
    } else if (auto* r = dynamic_cast<const RKPCursor*>(&request)) {
        t("RKPCursor", r->GetOptions(), r->GetHandle(), r->GetText());
    } else if (auto* r = dynamic_cast<const RKPTransact*>(&request)) {
        t("RKPTransact", r->GetTransactType(), r->GetHandle());
    } else if (auto* r = dynamic_cast<const RKPGetAttr*>(&request)) {
        t("RKPGetAttr", r->GetHandle(), r->GetHandleType(), r->GetAttributeKeys());
    } else if (auto* r = dynamic_cast<const RKPSetAttr*>(&request)) {
        t("RKPSetAttr", r->GetHandle(), r->GetHandleType(), r->GetAttributeKeys(), r->GetValueOffsets(),
          r->GetValueBuffer());
    } else if (auto* r = dynamic_cast<const RKPWriteData*>(&request)) {
        t("RKPWriteData", r->GetFlag(), r->GetDataBuffer(), r->GetDataDescriptors(), r->GetWriteType(),
          r->GetHandle());
    } else if (auto* r = dynamic_cast<const RKPReadData*>(&request)) {
        t("RKPReadData", r->GetOptions(), r->GetReadType(), r->GetHandle());
    } else if (auto* r = dynamic_cast<const RKPCancel*>(&request)) {
        t("RKPCancel", r->GetHandleType(), r->GetHandle());
    } else {
        // Not an error: two records of unlisted classes give the same text, so equal text alone
        // does not prove that the classes agree.
        t("unknown request");
    }
    return t.Str();
}

std::string Describe(const IResponse& response) {
    Text t;
    if (auto* r = dynamic_cast<const RKPError*>(&response)) {
        t("RKPError", r->GetDiagnostics());
    } else if (auto* r = dynamic_cast<const RKPOk*>(&response)) {
        t("RKPOk", r->GetDiagnostics());
    } else if (auto* r = dynamic_cast<const RKPUnauth*>(&response)) {
        t("RKPUnauth", r->GetDiagnostics(), r->GetFirstSettingsList(), r->GetSecondSettingsList(),
          r->GetThirdSettingsList(), r->GetConnectionHandle());
    } else if (auto* r = dynamic_cast<const RKPHandle*>(&response)) {
        t("RKPHandle", r->GetDiagnostics(), r->GetHandle());
    } else if (auto* r = dynamic_cast<const RKPTranslated*>(&response)) {
        t("RKPTranslated", r->GetDiagnostics(), r->GetTranslatedText());
    } else if (auto* r = dynamic_cast<const RKPData*>(&response)) {
        t("RKPData", r->GetDataBlock(), r->GetDiagnostics(), r->GetCodes());
    } else if (auto* r = dynamic_cast<const RKPApplied*>(&response)) {
        t("RKPApplied", r->GetDiagnostics(), r->GetStatuses());
    } else if (auto* r = dynamic_cast<const RKPMetaPrepared*>(&response)) {
        t("RKPMetaPrepared", r->GetResultMetadataBlock(), r->GetDiagnostics(), r->GetParameterMetadataBlock(),
          r->GetResultCount(), r->GetResultTypes(), r->GetRowCountFlags(), r->GetRowCounts(),
          r->GetParameterCounts(), r->GetColumnCounts());
    } else if (auto* r = dynamic_cast<const RKPMetaExecuted*>(&response)) {
        // Prints what RKPMetaPrepared does plus the first count and the parameter set statuses, so
        // a change to the shared fields has to be made in both branches.
        t("RKPMetaExecuted", r->GetResultMetadataBlock(), r->GetDiagnostics(), r->GetFirstCount(),
          r->GetParameterMetadataBlock(), r->GetResultCount(), r->GetResultTypes(), r->GetRowCountFlags(),
          r->GetRowCounts(), r->GetParameterCounts(), r->GetColumnCounts(), r->GetParameterSetStatuses());
    } else {
        t("unknown response");
    }
    return t.Str();
}

}  // namespace Tavrin::Protocol::Testing
