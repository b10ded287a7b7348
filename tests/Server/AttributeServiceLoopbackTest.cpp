// Connection and statement attributes end to end: loopback clients of several protocol versions get and
// set properties through the server's threads, dispatchers and the ODBC bridge; values the data source
// answers are compared with a direct ODBC read.

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "BridgeServiceFixture.h"
#include "Protocol/AttributeValueCodec.h"
#include "Protocol/BufferDescriptorReader.h"
#include "Protocol/IResponse.h"
#include "Protocol/PrimitiveCodec.h"
#include "Protocol/RKPApplied.h"
#include "Protocol/RKPCreate.h"
#include "Protocol/RKPCursor.h"
#include "Protocol/RKPData.h"
#include "Protocol/RKPError.h"
#include "Protocol/RKPGetAttr.h"
#include "Protocol/RKPMetaExecuted.h"
#include "Protocol/RKPOk.h"
#include "Protocol/RKPSetAttr.h"
#include "Server/Dispatch/DiagnosticsManager.h"
#include "Server/Dispatch/LumoBkpActionDispatcher.h"
#include "Server/Dispatch/LumoContextConnection.h"
#include "Support/AttributeData.h"
#include "Support/ErrorException.h"
#include "TestSupport/DescribeAttribute.h"

namespace Tavrin::Server {
namespace {

using Support::AttributeData;
using Support::tavrin_wstring;
using Testing::Backend;
using Testing::BridgeClient;
using Testing::Describe;
using Testing::ErrorText;

// The tests pick their expectations by the last byte alone, read as version[2]; the whole array is
// what a client logs in with.
constexpr Protocol::MessageHeader::VersionBytes kVersion6{4, 3, 6};
constexpr Protocol::MessageHeader::VersionBytes kVersion5{4, 3, 5};
constexpr Protocol::MessageHeader::VersionBytes kVersion4{3, 3, 4};

/// One value of a get: its status, and for status 1 its key (from a listing of every property) and value.
struct Got {
    // 1 means a value follows in the block, 2 that none was sent. ReadGet consumes the markers 11
    // and 12 itself, so they do not turn up here.
    std::uint8_t status = 0;
    // Stays 0 when the request named the key, because the block carries a key only for a listing.
    std::uint32_t key = 0;
    // Null unless the status is 1, so a test has to know the status before it dereferences this.
    std::unique_ptr<AttributeData> value;
};

/// What a get answered, request key by request key; with the chunking it took.
struct GetAnswer {
    // Stays empty when no RKPError was met. An error can also come after some data, and the values
    // read before it are then still in keys.
    std::string error;  // the texts of an RKPError that ended it
    // Holds one entry per request key that reading reached, in request order. It is empty if the
    // first response is an error and shorter than the request if reading stopped midway, so tests
    // check its size before indexing.
    std::vector<std::vector<Got>> keys;
    std::size_t data_responses = 0;
    std::uint32_t largest_block = 0;
};

std::unique_ptr<Protocol::RequestDispatchable> Get(std::uint32_t handle, std::int32_t type,
                                                   Protocol::UInt32List keys) {
    auto request = std::make_unique<Protocol::RKPGetAttr>();
    request->SetHandle(handle);
    request->SetHandleType(type);
    request->SetAttributeKeys(std::move(keys));
    return request;
}

/// Reads the data responses of a get: per requested key the statuses up to its 11, the values read from the
/// blocks with their key where the request asked for every property.
GetAnswer ReadGet(std::vector<std::unique_ptr<Protocol::IResponse>> responses,
                  const Protocol::UInt32List& keys) {
    // Walks two streams side by side: the status codes of a response and the bytes of its data
    // block. A code tells whether the block holds something to read, so one misread value would
    // shift all that follow.
    GetAnswer answer;
    const Protocol::PrimitiveCodec codec;
    std::size_t next = 0;
    std::unique_ptr<Protocol::BufferDescriptorReader> reader;
    // Points into responses, which this function owns, so it stays valid until the return.
    const Protocol::RKPData* data = nullptr;
    // Counts within the current data response, not over the whole get; next_data sets it back to
    // 0.
    std::size_t status_at = 0;
    // Moves on to the next response and points the reader at its block. False means that reading
    // must stop: the responses ran out, an error came, or a response of another kind was recorded
    // as a test failure.
    auto next_data = [&]() -> bool {
        if (next >= responses.size()) {
            return false;
        }
        const Protocol::IResponse* response = responses[next++].get();
        if (const auto* error = dynamic_cast<const Protocol::RKPError*>(response)) {
            answer.error = ErrorText(error);
            return false;
        }
        data = dynamic_cast<const Protocol::RKPData*>(response);
        if (data == nullptr) {
            ADD_FAILURE() << "a get answers with data responses";
            return false;
        }
        ++answer.data_responses;
        answer.largest_block = std::max(answer.largest_block, data->GetDataBlock().length);
        reader = std::make_unique<Protocol::BufferDescriptorReader>(data->GetDataBlock().position);
        // With the limit at the block's end, GetRoomBeforeLimit tells how many bytes are still
        // unread, which the checks below rely on.
        reader->SetLimit(data->GetDataBlock().length);
        status_at = 0;
        return true;
    };
    // A get refused outright ends here with the error text set and no keys.
    if (!next_data()) {
        return answer;
    }
    for (const std::uint32_t key : keys) {
        std::vector<Got>& values = answer.keys.emplace_back();
        // Collects the values of one key until its 11, crossing into further responses at each 12.
        // For keys {5, 0} and the codes 1, 11, 1, 1, 12 followed by 1, 11 in a second response,
        // key 5 gets one value and the listing three.
        for (;;) {
            // Codes must not run out before an 11 or a 12; stopping here also keeps the index
            // below within the list.
            if (status_at >= data->GetCodes().size()) {
                ADD_FAILURE() << "the statuses end before status 11 of key " << key;
                return answer;
            }
            const std::uint8_t status = data->GetCodes()[status_at++];
            if (status == 11) {
                break;
            }
            if (status == 12) {
                // Has to be checked before next_data, which replaces the reader and with it the
                // count of bytes left.
                EXPECT_EQ(reader->GetRoomBeforeLimit(), 0u) << "a chunk ends after its last value";
                if (!next_data()) {
                    return answer;
                }
                continue;
            }
            Got got;
            got.status = status;
            if (status == 1) {
                // In a listing the property's key stands in front of its value and must be taken
                // off first, or the value would be decoded from the key's bytes.
                if (key == 0) {
                    codec.ReadUInt32(*reader, got.key);
                }
                // Advances the reader past the value. Other statuses take no bytes from the block,
                // so the reader stays where the next value begins.
                got.value = Protocol::AttributeValueCodec::Deserialize(*reader, codec);
            }
            values.push_back(std::move(got));
        }
    }
    // These three checks run only after every key has found its 11. They catch surplus codes,
    // bytes and responses, which the loop itself would pass over.
    EXPECT_EQ(status_at, data->GetCodes().size()) << "no status after the last key's 11";
    EXPECT_EQ(reader->GetRoomBeforeLimit(), 0u) << "every byte of the block belongs to a value";
    EXPECT_EQ(next, responses.size()) << "no response after the get's last";
    return answer;
}

// The text names the type as well as the value, as in "uint32:0" or "unative:100", so comparing
// texts also catches a value that comes back in the wrong width.
std::string Text(const AttributeData& value) { return ::Tavrin::Testing::Describe(value); }

/// A set request of the values under the keys; offsets as the client codec lays them out, unless given.
std::unique_ptr<Protocol::RequestDispatchable> Set(
    BridgeClient& client, std::uint32_t handle, std::int32_t type, Protocol::UInt32List keys,
    const std::vector<const AttributeData*>& values,
    std::optional<Protocol::UInt32List> offsets = std::nullopt) {
    // The values are only read here, to be written into the buffer; the caller keeps ownership.
    // Passing offsets of its own lets a test send a request whose offsets do not match its keys or
    // its block.
    auto request = std::make_unique<Protocol::RKPSetAttr>();
    request->SetHandle(handle);
    request->SetHandleType(type);
    request->SetAttributeKeys(std::move(keys));
    Protocol::UInt32List laid_out;
    // Fills laid_out as a side effect, so it must run before the offsets are chosen on the next
    // line.
    request->SetValueBuffer(client.Raw().Codec().WriteAttributeValues(values, laid_out));
    request->SetValueOffsets(offsets.value_or(laid_out));
    return request;
}

// Gives one status per key of a set, 1 for stored and 2 for failed. A response of another kind
// records a failure and gives an empty list, so the test goes on without dereferencing null.
Protocol::UInt32List Statuses(const std::unique_ptr<Protocol::IResponse>& response) {
    const auto* applied = dynamic_cast<const Protocol::RKPApplied*>(response.get());
    EXPECT_NE(applied, nullptr) << Describe(response.get());
    return applied == nullptr ? Protocol::UInt32List{} : applied->GetStatuses();
}

// Each test calls Start for the server, then Open for one or more sessions, and drives them
// through these helpers. The requests go through a BridgeClient, while WithDirectConnection and
// DirectColumn supply what the data source says without the server between.
class AttributeServiceTest : public Testing::BridgeServiceTest {
protected:
    /// A logged-in connection of a new client of the version, and a statement on it.
    struct Session {
        // Owned by the session, so the client lives as long as the Session object that the test
        // holds; the two handles below are plain numbers.
        std::unique_ptr<BridgeClient> client;
        std::uint32_t connection = 0;
        std::uint32_t statement = 0;
    };
    Session Open(const Protocol::MessageHeader::VersionBytes& version = kVersion6) {
        Session session;
        session.client = NewClient(version);
        session.connection = Login(*session.client);
        session.statement = NewStatement(*session.client, session.connection);
        // Only EXPECT is possible here: the ASSERT macros return without a value, which a function
        // returning a Session cannot do.
        EXPECT_NE(session.statement, 0u);
        return session;
    }
    GetAnswer GetValues(BridgeClient& client, std::uint32_t handle, std::int32_t type,
                        const Protocol::UInt32List& keys) {
        // The answer names no keys outside a listing, so ReadGet needs the same key list that was
        // sent to match the values to them.
        return ReadGet(client.Act(Testing::Requests(Get(handle, type, keys))), keys);
    }
    /// The listing of every property as key → value text (status 2 as "not sent").
    std::map<std::uint32_t, std::string> Listing(BridgeClient& client, std::uint32_t handle,
                                                 std::int32_t type) {
        // Request key 0 stands for every property, so the answer has one entry holding all the
        // values.
        const GetAnswer answer = GetValues(client, handle, type, {0});
        EXPECT_EQ(answer.error, "");
        std::map<std::uint32_t, std::string> listing;
        // Guards the index below: after an error the answer may have no entry, and the caller then
        // gets an empty map.
        if (answer.keys.size() != 1) {
            return listing;
        }
        for (const Got& got : answer.keys[0]) {
            if (got.status == 1) {
                listing[got.key] = Text(*got.value);
            } else {
                // A value that was not sent comes without its key, so such values gather under 0,
                // which no listed property is expected to use. Two of them give "not sent;not
                // sent;", so comparing two listings also compares their number.
                listing[0] += "not sent;";
            }
        }
        return listing;
    }
};

// Reads the expected values from the data source at run time rather than fixing them, since the
// backends may differ in isolation level and procedures text.
TEST_P(AttributeServiceTest, GetsSingleKeysAsTheDataSourceAnswersThem) {
    Start();
    Session session = Open();
    SQLUINTEGER autocommit = 0;
    SQLUINTEGER isolation = 0;
    std::u16string procedures(64, u'\0');
    SQLSMALLINT procedures_length = 0;
    WithDirectConnection([&](void* dbc) {
        SQLGetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, &autocommit, SQL_IS_UINTEGER, nullptr);
        SQLGetConnectAttr(dbc, SQL_ATTR_TXN_ISOLATION, &isolation, SQL_IS_UINTEGER, nullptr);
        // SQLGetInfoW takes and returns lengths in bytes, so the 64 units of the buffer are passed
        // as 128.
        SQLGetInfoW(dbc, SQL_ACCESSIBLE_PROCEDURES, procedures.data(),
                    static_cast<SQLSMALLINT>(procedures.size() * 2), &procedures_length);
    });
    // Halving turns the bytes back into UTF-16 units: a one-letter answer reports 2 bytes and
    // leaves 1 unit. Without the cut, the trailing zeros would make the comparison fail.
    procedures.resize(static_cast<std::size_t>(procedures_length) / 2);

    // Autocommit (19), transaction isolation (26) and the accessible-procedures text (1).
    const GetAnswer answer =
        GetValues(*session.client, session.connection, Protocol::kHandleTypeConnection, {19, 26, 1});
    ASSERT_EQ(answer.error, "");
    ASSERT_EQ(answer.keys.size(), 3u);
    // In the order of the requested keys 19, 26, 1, because values are matched by position.
    const std::string expected[] = {"uint32:" + std::to_string(autocommit),
                                    "uint32:" + std::to_string(isolation),
                                    "text:" + tavrin_wstring(procedures).GetAsUTF8()};
    for (std::size_t i = 0; i < 3; ++i) {
        // Exactly one value is due per named key; ASSERT stops the test before the index and the
        // dereference below.
        ASSERT_EQ(answer.keys[i].size(), 1u);
        ASSERT_EQ(answer.keys[i][0].status, 1);
        EXPECT_EQ(Text(*answer.keys[i][0].value), expected[i]);
    }
    EXPECT_EQ(answer.data_responses, 1u);

    // Statement key 5, then every statement property: key, type and value each, then the end.
    const GetAnswer statement =
        GetValues(*session.client, session.statement, Protocol::kHandleTypeStatement, {5, 0});
    ASSERT_EQ(statement.error, "");
    ASSERT_EQ(statement.keys.size(), 2u);
    ASSERT_EQ(statement.keys[0].size(), 1u);
    EXPECT_EQ(Text(*statement.keys[0][0].value), "unative:1");
    std::vector<std::uint32_t> listed;
    for (const Got& got : statement.keys[1]) {
        EXPECT_EQ(got.status, 1) << "key " << got.key;
        listed.push_back(got.key);
    }
    // Comparing vectors checks the order too. Key 5 is listed here although the same request
    // already asked for it by name.
    EXPECT_EQ(listed, (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 100, 104, 105}));
}

// Runs the server with a very small chunk, so that the listing must be split and some values
// cannot be sent at all.
TEST_P(AttributeServiceTest, CutsAListingIntoChunksOfTheMaximumSize) {
    constexpr std::uint32_t kSmallChunk = 48;
    Start(kSmallChunk);
    Session session = Open();
    std::size_t replies = 0;
    const Protocol::UInt32List all{0};
    // Calls Act directly instead of GetValues, because the number of replies is needed besides the
    // responses.
    const GetAnswer answer = ReadGet(
        session.client->Act(Testing::Requests(Get(session.connection, Protocol::kHandleTypeConnection, all)),
                            &replies),
        all);
    ASSERT_EQ(answer.error, "");
    // Shows that the listing really was cut; with a single response the checks below would prove
    // nothing about chunking.
    EXPECT_GT(answer.data_responses, 2u);
    EXPECT_EQ(replies, answer.data_responses) << "each chunk goes out in a reply of its own";
    EXPECT_LE(answer.largest_block, kSmallChunk);
    // Each value either fits a chunk and is sent, or is larger than any chunk and is not.
    std::size_t sent = 0;
    for (const Got& got : answer.keys.at(0)) {
        if (got.status == 1) {
            ++sent;
            // Eight bytes are reckoned on top of the value's own length, so with chunks of 48 a
            // value of length 40 still fits and one of length 41 does not.
            EXPECT_LE(8 + Protocol::AttributeValueCodec::GetLength(*got.value, Protocol::PrimitiveCodec()),
                      kSmallChunk);
        } else {
            EXPECT_EQ(got.status, 2);
        }
    }
    // Without this, a server that marked every value as not sent would pass the loop above.
    EXPECT_GT(sent, 100u);
}

// A get asks for a bounded number of keys: a listing of every property per key would otherwise let a small
// request ask for a reply of hundreds of megabytes.
TEST_P(AttributeServiceTest, AnswersAGetOrSetOfTheMostKeysAndRefusesOneMore) {
    Start();
    Session session = Open();
    BridgeClient& client = *session.client;
    // The same key repeated is enough to reach the bound, since duplicates count and each is
    // answered.
    const Protocol::UInt32List most(kMaxAttributeKeys, 19);
    const GetAnswer answered = GetValues(client, session.connection, Protocol::kHandleTypeConnection, most);
    ASSERT_EQ(answered.error, "");
    ASSERT_EQ(answered.keys.size(), kMaxAttributeKeys);
    EXPECT_EQ(answered.keys.back().at(0).status, 1);
    struct Case {
        const char* what;
        std::uint32_t handle;
        std::int32_t type;
        Protocol::UInt32List keys;
    };
    // Both are one key over the bound, once with the costly listing key and once with a cheap
    // single key, so the limit is shown to depend on the count and not on the size of the answer.
    const Case cases[] = {
        {"listings of a connection", session.connection, Protocol::kHandleTypeConnection,
         Protocol::UInt32List(kMaxAttributeKeys + 1, 0)},
        {"keys of a statement", session.statement, Protocol::kHandleTypeStatement,
         Protocol::UInt32List(kMaxAttributeKeys + 1, 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const GetAnswer refused = GetValues(client, c.handle, c.type, c.keys);
        EXPECT_NE(refused.error.find("(7125)"), std::string::npos) << refused.error;
        // The refusal comes before any value is sent, not after a partial answer.
        EXPECT_EQ(refused.data_responses, 0u);
        // The connection serves on.
        const GetAnswer next = GetValues(client, c.handle, c.type, {c.keys[0]});
        EXPECT_EQ(next.error, "");
        EXPECT_EQ(next.keys.size(), 1u);
    }

    // The listing of every property is answered once per request: a key 0 after the first ends at once.
    const GetAnswer twice =
        GetValues(client, session.statement, Protocol::kHandleTypeStatement, {0, 5, 0, 0});
    ASSERT_EQ(twice.error, "");
    ASSERT_EQ(twice.keys.size(), 4u);
    EXPECT_GT(twice.keys[0].size(), 1u);
    // A named key after the listing is still answered; only the repeated zeros come back empty.
    EXPECT_EQ(twice.keys[1].size(), 1u);
    EXPECT_TRUE(twice.keys[2].empty());
    EXPECT_TRUE(twice.keys[3].empty());
    const GetAnswer all_listings = GetValues(client, session.connection, Protocol::kHandleTypeConnection,
                                             Protocol::UInt32List(kMaxAttributeKeys, 0));
    ASSERT_EQ(all_listings.error, "");
    ASSERT_EQ(all_listings.keys.size(), kMaxAttributeKeys);
    // Repeated listings add no values, so the answer to the largest allowed request stays within
    // one data response.
    EXPECT_EQ(all_listings.data_responses, 1u);
    EXPECT_GT(all_listings.keys[0].size(), 1u);
    EXPECT_TRUE(all_listings.keys.back().empty());

    // A set's keys are bound the same: at the bound each key is answered, one more is refused whole, and
    // nothing of it is stored.
    const auto two = AttributeData::CreateUIntNative(2);
    const auto hundred = AttributeData::CreateUIntNative(100);
    // Every element points to the same object, which must outlive the Set call that reads it.
    const std::vector<const AttributeData*> twos(kMaxAttributeKeys, two.get());
    EXPECT_EQ(Statuses(client.ActOne(Set(client, session.statement, Protocol::kHandleTypeStatement,
                                         Protocol::UInt32List(kMaxAttributeKeys, 2), twos))),
              Protocol::UInt32List(kMaxAttributeKeys, 1));
    const std::vector<const AttributeData*> hundreds(kMaxAttributeKeys + 1, hundred.get());
    const std::string refused =
        ErrorText(client
                      .ActOne(Set(client, session.statement, Protocol::kHandleTypeStatement,
                                  Protocol::UInt32List(kMaxAttributeKeys + 1, 2), hundreds))
                      .get());
    EXPECT_NE(refused.find("(7125)"), std::string::npos) << refused;
    // The temporary answer lives to the end of the full expression, long enough for Text to copy
    // the value into a string.
    EXPECT_EQ(Text(*GetValues(client, session.statement, Protocol::kHandleTypeStatement, {2})
                        .keys.at(0)
                        .at(0)
                        .value),
              "unative:2");
}

// Opens one session per protocol version on the same server, so differences in the answers come
// from the client's version alone.
TEST_P(AttributeServiceTest, ListsTheNewerConnectionKeysFromVersionFiveOn) {
    Start();
    const std::uint32_t newer[] = {95, 140, 150, 165};
    for (const auto& version : {kVersion4, kVersion5, kVersion6}) {
        SCOPED_TRACE(std::to_string(version[2]));
        Session session = Open(version);
        const auto listing = Listing(*session.client, session.connection, Protocol::kHandleTypeConnection);
        // Keys 19 and 139 are listed for every version, which shows that the listing itself worked
        // before missing keys are counted as right.
        EXPECT_TRUE(listing.count(19) == 1 && listing.count(139) == 1);
        for (const std::uint32_t key : newer) {
            // Version byte 4 must list none of the newer keys, 5 and 6 all of them. The map holds
            // a key at most once, so the count is 0 or 1.
            EXPECT_EQ(listing.count(key), version[2] >= 5 ? 1u : 0u) << "key " << key;
        }
        // Native-width properties reach clients before version 6 as 32-bit values.
        const GetAnswer statement =
            GetValues(*session.client, session.statement, Protocol::kHandleTypeStatement, {100});
        ASSERT_EQ(statement.keys.size(), 1u);
        // 4294967295 is the largest 32-bit value, so it survives the narrowing and only the type
        // in the text changes.
        EXPECT_EQ(Text(*statement.keys[0].at(0).value),
                  version[2] >= 6 ? "unative:4294967295" : "uint32:4294967295");
    }
}

TEST_P(AttributeServiceTest, AutocommitSetOffThroughTheConnectionPropertyLetsARollbackUndo) {
    // The table is made before the server starts, so it is there for both the server's connections
    // and the direct reads.
    RunSql("CREATE TABLE items (v VARCHAR(20))");
    Start();
    Session session = Open();
    const auto off_value = AttributeData::CreateUInt32(SQL_AUTOCOMMIT_OFF);
    EXPECT_EQ(Statuses(session.client->ActOne(Set(*session.client, session.connection,
                                                  Protocol::kHandleTypeConnection, {19}, {off_value.get()}))),
              Protocol::UInt32List{1});
    const GetAnswer mode =
        GetValues(*session.client, session.connection, Protocol::kHandleTypeConnection, {19});
    EXPECT_EQ(Text(*mode.keys.at(0).at(0).value), "uint32:0");

    // With autocommit off the row stays in an open transaction, though no begin was requested;
    // that is what the rollback then has to undo.
    auto inserted = Run(*session.client, session.statement, "INSERT INTO items VALUES ('undone')");
    ASSERT_NE(dynamic_cast<const Protocol::RKPMetaExecuted*>(inserted.get()), nullptr)
        << Describe(inserted.get());
    auto rolled_back = Transact(*session.client, session.connection, Protocol::kTransactRollback);
    EXPECT_NE(dynamic_cast<const Protocol::RKPOk*>(rolled_back.get()), nullptr)
        << Describe(rolled_back.get());
    // Read over a direct connection, so the result is what the database holds and not what the
    // session would see.
    EXPECT_EQ(DirectColumn("SELECT v FROM items"), std::vector<std::string>{});

    // While a transaction request holds a transaction open, the mode does not change under it.
    ASSERT_NE(dynamic_cast<const Protocol::RKPOk*>(
                  Transact(*session.client, session.connection, Protocol::kTransactBegin).get()),
              nullptr);
    const auto on_value = AttributeData::CreateUInt32(SQL_AUTOCOMMIT_ON);
    EXPECT_NE(ErrorText(session.client
                            ->ActOne(Set(*session.client, session.connection, Protocol::kHandleTypeConnection,
                                         {19}, {on_value.get()}))
                            .get())
                  .find("The auto-commit mode cannot change while a transaction is open"),
              std::string::npos);
    // The open transaction has to end first; the same set that was refused above must then
    // succeed.
    ASSERT_NE(dynamic_cast<const Protocol::RKPOk*>(
                  Transact(*session.client, session.connection, Protocol::kTransactCommit).get()),
              nullptr);
    EXPECT_EQ(Statuses(session.client->ActOne(Set(*session.client, session.connection,
                                                  Protocol::kHandleTypeConnection, {19}, {on_value.get()}))),
              Protocol::UInt32List{1});
    ASSERT_NE(dynamic_cast<const Protocol::RKPMetaExecuted*>(
                  Run(*session.client, session.statement, "INSERT INTO items VALUES ('kept')").get()),
              nullptr);
    // No commit was requested after this insert, so the row shows up in the direct read only if
    // autocommit is truly on again.
    EXPECT_EQ(DirectColumn("SELECT v FROM items"), std::vector<std::string>{"kept"});
}

// The listing of every connection property is kept between requests: once a property changes, through a
// set or a transaction that switches the commit mode, the next listing is the one a connection that made the
// same change and never listed before gives.
TEST_P(AttributeServiceTest, AListingAfterAPropertyChangeIsTheOneAFreshConnectionGives) {
    Start();
    const auto off_value = AttributeData::CreateUInt32(SQL_AUTOCOMMIT_OFF);
    // Shared by both sessions so that they make exactly the same change and their listings can be
    // compared whole.
    const auto set_off = [&](Session& session) {
        EXPECT_EQ(
            Statuses(session.client->ActOne(Set(*session.client, session.connection,
                                                Protocol::kHandleTypeConnection, {19}, {off_value.get()}))),
            Protocol::UInt32List{1});
    };
    Session kept = Open();
    const auto before = Listing(*kept.client, kept.connection, Protocol::kHandleTypeConnection);
    EXPECT_EQ(before.at(19), "uint32:1");
    // Nothing changed in between, so asking twice must give the same listing.
    EXPECT_EQ(Listing(*kept.client, kept.connection, Protocol::kHandleTypeConnection), before);
    set_off(kept);
    const auto after = Listing(*kept.client, kept.connection, Protocol::kHandleTypeConnection);
    EXPECT_EQ(after.at(19), "uint32:0");
    Session fresh = Open();
    set_off(fresh);
    // This connection lists for the first time after its change, so its answer cannot come from an
    // earlier listing of its own. Comparing whole maps also catches a change in a property other
    // than 19.
    EXPECT_EQ(Listing(*fresh.client, fresh.connection, Protocol::kHandleTypeConnection), after);

    // A transaction request switches the mode off until it ends.
    Session transacted = Open();
    // Listing before the transaction matters: it gives the connection an earlier listing that the
    // begin must not leave in use.
    EXPECT_EQ(Listing(*transacted.client, transacted.connection, Protocol::kHandleTypeConnection), before);
    ASSERT_NE(dynamic_cast<const Protocol::RKPOk*>(
                  Transact(*transacted.client, transacted.connection, Protocol::kTransactBegin).get()),
              nullptr);
    EXPECT_EQ(Listing(*transacted.client, transacted.connection, Protocol::kHandleTypeConnection), after);
    ASSERT_NE(dynamic_cast<const Protocol::RKPOk*>(
                  Transact(*transacted.client, transacted.connection, Protocol::kTransactCommit).get()),
              nullptr);
    // The commit has to undo the switch in the listing as well, so a third, different moment of
    // the same connection is checked.
    EXPECT_EQ(Listing(*transacted.client, transacted.connection, Protocol::kHandleTypeConnection), before);
}

TEST_P(AttributeServiceTest, ASetAnswersEachKeyAndReadsNothingPastTheBlock) {
    Start();
    Session session = Open();
    BridgeClient& client = *session.client;
    const auto hundred = AttributeData::CreateUIntNative(100);
    const auto two = AttributeData::CreateUIntNative(2);

    // Key 2 (the most rows) is stored; key 4 is no statement attribute of the data source.
    EXPECT_EQ(Statuses(client.ActOne(Set(client, session.statement, Protocol::kHandleTypeStatement, {2, 4},
                                         {hundred.get(), two.get()}))),
              (Protocol::UInt32List{1, 2}));
    const GetAnswer rows = GetValues(client, session.statement, Protocol::kHandleTypeStatement, {2});
    EXPECT_EQ(Text(*rows.keys.at(0).at(0).value), "unative:100");

    // Keys and offsets that differ in number store nothing.
    EXPECT_NE(ErrorText(client
                            .ActOne(Set(client, session.statement, Protocol::kHandleTypeStatement, {2, 3},
                                        {two.get(), two.get()}, Protocol::UInt32List{0}))
                            .get())
                  .find("The attribute keys and the value offsets differ in number."),
              std::string::npos);
    EXPECT_EQ(Text(*GetValues(client, session.statement, Protocol::kHandleTypeStatement, {2})
                        .keys.at(0)
                        .at(0)
                        .value),
              "unative:100");

    // A block holding one value for two keys: the second key fails, nothing past the block is read. The
    // request behind it in the action would read as a value of that key: a cursor request's type (8) is
    // the tag of an unsigned native value, and its handle (0) and count of options (3) make the value 3.
    std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests;
    // The only value fills 12 bytes, a tag and an 8-byte number, so the second offset, 12, points
    // exactly at the end of the block.
    requests.push_back(Set(client, session.statement, Protocol::kHandleTypeStatement, {2, 2}, {two.get()},
                           Protocol::UInt32List{0, 12}));
    auto after = std::make_unique<Protocol::RKPCursor>();
    after->SetHandle(0);
    after->SetOptions({{1, 0}, {2, 0}, {3, 0}});
    requests.push_back(std::move(after));
    const auto responses = client.Act(std::move(requests));
    // A set that stored at least one key does not end the action, so the cursor request behind it
    // gets its response too.
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_EQ(Statuses(responses[0]), (Protocol::UInt32List{1, 2}));
    // Had the second key been read from the following request, the setting would now be 3 instead
    // of 2.
    EXPECT_EQ(Text(*GetValues(client, session.statement, Protocol::kHandleTypeStatement, {2})
                        .keys.at(0)
                        .at(0)
                        .value),
              "unative:2");
    // Every key failing answers an error per key.
    const std::string failed =
        ErrorText(client
                      .ActOne(Set(client, session.statement, Protocol::kHandleTypeStatement, {4, 7},
                                  {two.get(), two.get()}))
                      .get());
    // ErrorText puts a bar between the texts, so one bar means two errors, one for each failed
    // key.
    EXPECT_EQ(std::count(failed.begin(), failed.end(), '|'), 1) << failed;
}

TEST_P(AttributeServiceTest, AConnectionsWarningGoesWithTheSetThatCausedItAndIsNotKept) {
    Start();
    Session session = Open();
    BridgeClient& client = *session.client;
    // The server runs in the test's own process, so the connection's context can be inspected
    // directly for warnings that no answer shows.
    const std::shared_ptr<LumoContextConnection> context = ConnectionContext(session.connection);
    ASSERT_NE(context, nullptr);
    // What the data source says to a direct program that asks for an isolation level (SQLite knows one
    // level only, changes the option and says so).
    std::vector<std::string> expected;
    WithDirectConnection([&](void* dbc) {
        // ODBC takes an integer attribute in the pointer argument itself, hence the cast; it is
        // not the address of a value.
        SQLSetConnectAttr(dbc, SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(SQL_TXN_READ_UNCOMMITTED),
                          SQL_IS_UINTEGER);
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLCHAR message[512] = {};
        SQLSMALLINT length = 0;
        // Diagnostic records are numbered from 1, and the loop ends at the first number for which
        // no record exists.
        for (SQLSMALLINT record = 1; SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_DBC, dbc, record, state, &native,
                                                                 message, sizeof message, &length));
             ++record) {
            // Built in the layout of the server's warning texts, so that the two can be compared
            // as whole strings.
            expected.push_back("StateKey: " + std::string(reinterpret_cast<char*>(state)) +
                               " Row: -1 Column: -1 Warning: " + std::to_string(native) + " " +
                               std::string(reinterpret_cast<char*>(message)));
        }
    });
    // Only for SQLite is the number of records fixed. Elsewhere the list may be empty, and the
    // answers must then carry no warnings either.
    if (IsSqlite()) {
        ASSERT_EQ(expected.size(), 1u);
    }
    const auto level = AttributeData::CreateUInt32(SQL_TXN_READ_UNCOMMITTED);
    // Asked again and again, each answer carries the warning of its own set, and the connection keeps
    // none of them.
    constexpr std::size_t kSets = 100;
    std::size_t as_direct = 0;
    for (std::size_t i = 0; i < kSets; ++i) {
        const auto response = client.ActOne(
            Set(client, session.connection, Protocol::kHandleTypeConnection, {26}, {level.get()}));
        const auto* applied = dynamic_cast<const Protocol::RKPApplied*>(response.get());
        ASSERT_NE(applied, nullptr) << Describe(response.get());
        std::vector<std::string> warnings;
        for (const tavrin_wstring& text : applied->GetDiagnostics()) {
            warnings.push_back(text.GetAsUTF8());
        }
        // Equality of the whole list also fails when a warning from an earlier set is repeated,
        // for instance two entries where one is expected.
        if (warnings == expected) {
            ++as_direct;
        } else if (as_direct == i) {
            // Reports the first mismatch only. as_direct equals i just as long as all earlier sets
            // matched; if set 5 differs, the count lags behind i from then on, and the final
            // comparison with kSets still fails.
            ADD_FAILURE() << "set " << i << " answered " << ::testing::PrintToString(warnings);
        }
    }
    EXPECT_EQ(as_direct, kSets);
    DiagnosticTexts kept;
    context->GetDiagnosticsManager().SerializeWarnings(kept);
    // Every warning left with its answer, so nothing has piled up after 100 sets.
    EXPECT_EQ(kept.size(), 0u);

    // What no answer takes is held within a bound.
    for (std::size_t i = 0; i < 2 * DiagnosticsManager::kContextKeptLimit; ++i) {
        context->GetDiagnosticsManager().PostPreformattedWarning(Support::DiagState{0}, 0,
                                                                 tavrin_wstring(u"unanswered"), -1, -1);
    }
    context->GetDiagnosticsManager().SerializeWarnings(kept);
    EXPECT_EQ(kept.size(), DiagnosticsManager::kContextKeptLimit);
}

TEST_P(AttributeServiceTest, RefusesHandlesThatAreNotTheClients) {
    Start();
    // Two clients on one server, so the handles of the second are valid there but belong to
    // someone else.
    Session session = Open();
    Session other = Open();
    BridgeClient& client = *session.client;
    // The full texts are compared because a bad handle (7106) and a bad handle type (7100) must be
    // told apart.
    const std::string invalid_handle =
        "StateKey: 63 Row: -1 Column: -1 Error: 7106 [Tavrin][Server] (7106) The handle is not valid.";
    const std::string invalid_type =
        "StateKey: 63 Row: -1 Column: -1 Error: 7100 [Tavrin][Server] (7100) The "
        "handle type is neither a connection nor a statement.";
    const auto two = AttributeData::CreateUIntNative(2);
    struct Case {
        const char* name;
        std::unique_ptr<Protocol::RequestDispatchable> request;
        std::string error;
    };
    // Not const, because the loop below moves each request out of its case; a case can therefore
    // be sent only once.
    Case cases[] = {
        {"get of another client's statement", Get(other.statement, Protocol::kHandleTypeStatement, {5}),
         invalid_handle},
        {"get of another client's connection", Get(other.connection, Protocol::kHandleTypeConnection, {19}),
         invalid_handle},
        {"get of handle type 3", Get(session.connection, 3, {19}), invalid_type},
        {"set of another client's statement",
         Set(client, other.statement, Protocol::kHandleTypeStatement, {2}, {two.get()}), invalid_handle},
        {"set of a connection named 0", Set(client, 0, Protocol::kHandleTypeConnection, {2}, {two.get()}),
         invalid_handle},
        {"set of handle type 0", Set(client, session.statement, 0, {2}, {two.get()}), invalid_type},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each request is an action of its own, so a refusal in one case does not keep the next
        // from being answered.
        EXPECT_EQ(ErrorText(client.ActOne(std::move(c.request)).get()), c.error);
    }
    // Handle 0 names the statement created earlier in the same action; without one the action ends there.
    auto create = std::make_unique<Protocol::RKPCreate>();
    create->SetHandle(session.connection);
    create->SetHandleType(Protocol::kHandleTypeStatement);
    // Both requests must travel in one action for the 0 to refer to the new statement.
    auto created =
        client.Act(Testing::Requests(std::move(create), Get(0, Protocol::kHandleTypeStatement, {5})));
    ASSERT_EQ(created.size(), 2u);
    EXPECT_EQ(ErrorText(created[1].get()), "");
    auto refused = client.Act(Testing::Requests(Get(0, Protocol::kHandleTypeStatement, {5}),
                                                Get(session.statement, Protocol::kHandleTypeStatement, {5})));
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(ErrorText(refused[0].get()), invalid_handle);
    // The second request names a valid statement of this client, yet gets the same error, which
    // shows that it was not carried out once the first had failed.
    EXPECT_EQ(ErrorText(refused[1].get()), invalid_handle);
}

// Runs every test once per backend, with the backend's name in the test's name; code that holds
// for one backend only asks IsSqlite.
INSTANTIATE_TEST_SUITE_P(Backends, AttributeServiceTest,
                         ::testing::Values(Backend::kSqlite, Backend::kPostgres), Testing::BackendName);

}  // namespace
}  // namespace Tavrin::Server
