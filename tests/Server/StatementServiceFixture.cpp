/*
 * Drives a running bridge as a client would and reads the same data straight through ODBC, so that
 * tests can compare the two. Requests go out through client_ under a rising message_id_, and
 * replies are unpacked into responses, tables or short texts. Reads are gathered over several
 * replies and requests, with long cells fetched separately, before the rows are compared. The
 * later helpers walk through several results of one execution and write sets of parameters, each
 * with a direct counterpart. SetUp must have started the server and connected client_ before any
 * of the request helpers is used.
 */
#include "StatementServiceFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "Protocol/RKPCreate.h"
#include "Protocol/RKPCursor.h"
#include "Protocol/RKPData.h"
#include "Protocol/RKPExecute.h"
#include "Protocol/RKPHandle.h"
#include "Protocol/RKPLogin.h"
#include "Protocol/RKPMetaPrepared.h"
#include "Protocol/RKPOk.h"
#include "Protocol/RKPPrepareSQL.h"
#include "Protocol/RKPReadData.h"
#include "Protocol/RKPWriteData.h"
#include "Server/Dispatch/DiagnosticsManager.h"
#include "Server/Dispatch/LumoContextDriver.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/ReadHandover.h"
#include "TestSupport/DirectOdbcConnect.h"

namespace Tavrin::Server::Testing {

// Brings a decimal text to one form so that equal values compare equal: the sign is put aside,
// zeros that carry no value are cut at both ends, and the sign returns unless the value is zero.
// "-007.50" becomes "-7.5", ".5" becomes "0.5", and both "-0.00" and an empty text become "0".
std::string DecimalValue(std::string text) {
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        text.erase(0, 1);
    }
    // Trailing zeros are cut only behind a point; those of "100" belong to the value.
    if (text.find('.') != std::string::npos) {
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.') {
            text.pop_back();
        }
    }
    // With zeros only, the search finds nothing and the whole text is cut, to come back as a
    // single "0" below.
    text.erase(0, std::min(text.find_first_not_of('0'), text.size()));
    if (text.empty() || text[0] == '.') {
        text.insert(0, "0");
    }
    return (negative && text != "0" ? "-" : "") + text;
}

// Joins the texts with "|", so that "a" and "b" give "a|b" and an empty list gives an empty
// string. The separator depends on what is already joined, so empty texts at the head leave no
// trace.
std::string Texts(const Protocol::StringList& texts) {
    std::string out;
    for (const auto& text : texts) {
        out += out.empty() ? "" : "|";
        out += text.GetAsUTF8();
    }
    return out;
}

// The chunk size and runtime settings are read here, so a derived fixture must set them before it
// calls this.
void StatementServiceTest::SetUp() {
    BridgeServiceTest::SetUp();
    // A skip or fatal failure in the base only leaves the base's SetUp, so it has to be asked for
    // here before a server is started.
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    Start(chunk_size_, runtime_settings_);
    client_ = std::make_unique<TestClient>(GetRuntime().GetPort());
}

// Undoes SetUp backwards: both connections go before the base tears down what they are connected
// to.
void StatementServiceTest::TearDown() {
    client_.reset();
    monitor_.reset();
    BridgeServiceTest::TearDown();
}

// Sends all the requests in one message and reads exactly one reply, whose last payload must be
// the BKPDone with the responses. Failures are noted with EXPECT, since ASSERT cannot be used in a
// function that returns a value; the caller then gets an empty list.
std::vector<std::unique_ptr<Protocol::IResponse>> StatementServiceTest::Act(
    std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests) {
    client_->Send(client_->Message(++message_id_, std::move(requests)));
    std::unique_ptr<Protocol::BKPMessage> reply = client_->ReadReply();
    std::vector<std::unique_ptr<Protocol::IResponse>> responses;
    EXPECT_NE(reply, nullptr);
    if (reply != nullptr) {
        auto* done = dynamic_cast<Protocol::BKPDone*>(reply->GetPayloads().back().get());
        EXPECT_NE(done, nullptr);
        if (done != nullptr) {
            // Moved out of the reply, which is destroyed on return.
            done->TakeResponses(responses);
        }
    }
    return responses;
}

// Yields nullptr when no response came, so callers have to check before they use it.
std::unique_ptr<Protocol::IResponse> StatementServiceTest::ActOne(
    std::unique_ptr<Protocol::RequestDispatchable> request) {
    auto responses = Act(Testing::Requests(std::move(request)));
    EXPECT_EQ(responses.size(), 1u);
    return responses.empty() ? nullptr : std::move(responses.front());
}

// Logs in anew on each call and creates a statement under that login, so two statements never
// share a login handle. The entries of `more` go into the login, except that ServerDSN is always
// the fixture's. Returns 0 if the statement could not be created.
std::uint32_t StatementServiceTest::NewStatement(const Protocol::SettingsMap& more) {
    auto login = std::make_unique<Protocol::RKPLogin>();
    Protocol::SettingsMap settings = more;
    settings[Support::tavrin_wstring(u"ServerDSN")] = Support::tavrin_wstring(Dsn());
    login->SetSettings(std::move(settings));
    auto response = ActOne(std::move(login));
    auto handle = Take<Protocol::RKPHandle>(response);
    EXPECT_NE(handle, nullptr);
    auto create = std::make_unique<Protocol::RKPCreate>();
    // After a failed login the request goes out with handle 0, instead of reading through a null
    // pointer.
    create->SetHandle(handle == nullptr ? 0 : handle->GetHandle());
    create->SetHandleType(Protocol::kHandleTypeStatement);
    response = ActOne(std::move(create));
    auto statement = Take<Protocol::RKPHandle>(response);
    EXPECT_NE(statement, nullptr);
    return statement == nullptr ? 0 : statement->GetHandle();
}

// Hands back whatever the server answered, an error included, so that tests can check refusals
// too.
std::unique_ptr<Protocol::IResponse> StatementServiceTest::Prepare(std::uint32_t statement,
                                                                   const std::string& sql) {
    auto prepare = std::make_unique<Protocol::RKPPrepareSQL>();
    prepare->SetHandle(statement);
    prepare->SetStatementText(Support::tavrin_wstring(sql));
    return ActOne(std::move(prepare));
}

std::unique_ptr<Protocol::IResponse> StatementServiceTest::Execute(std::uint32_t statement) {
    auto execute = std::make_unique<Protocol::RKPExecute>();
    execute->SetHandle(statement);
    return ActOne(std::move(execute));
}

// Prepares and executes, expecting both to succeed, and returns the column types of the first
// result. The list is empty if the execution failed or reported no results.
std::vector<std::int16_t> StatementServiceTest::Run(std::uint32_t statement, const std::string& sql) {
    auto prepared = Prepare(statement, sql);
    EXPECT_NE(dynamic_cast<Protocol::RKPMetaPrepared*>(prepared.get()), nullptr) << Describe(*prepared);
    auto response = Execute(statement);
    auto executed = Take<Protocol::RKPMetaExecuted>(response);
    EXPECT_NE(executed, nullptr) << (response != nullptr ? Describe(*response) : "");
    if (executed == nullptr || executed->GetColumnCounts().empty()) {
        return {};
    }
    return ColumnTypes(executed->GetResultMetadataBlock(), executed->GetColumnCounts().front());
}

// An error becomes "RKPError " and its joined diagnostics, the same form that ErrorOf builds, so
// the two can be compared as texts.
std::string StatementServiceTest::Describe(const Protocol::IResponse& response) {
    if (const auto* error = dynamic_cast<const Protocol::RKPError*>(&response)) {
        return "RKPError " + Texts(error->GetDiagnostics());
    }
    return "response " + std::to_string(response.GetTypeId());
}

// Sends one read and collects its replies until one does not end in status 12, the chunk break.
// Statuses and data are joined across the replies, so a value may begin in one and end in the
// next. If three replies come and the first two end in 12, `replies` is 3. An error response ends
// the read with `error` set and the earlier pieces kept.
Read StatementServiceTest::ReadRequest(std::uint32_t statement, std::int32_t type,
                                       Protocol::OptionMap options) {
    auto request = std::make_unique<Protocol::RKPReadData>();
    request->SetHandle(statement);
    request->SetReadType(type);
    request->SetOptions(std::move(options));
    client_->Send(client_->Message(++message_id_, Testing::Requests(std::move(request))));
    Read read;
    for (;;) {
        std::unique_ptr<Protocol::BKPMessage> reply = client_->ReadReply();
        if (reply == nullptr) {
            ADD_FAILURE() << "the connection closed during a read";
            return read;
        }
        ++read.replies;
        auto* done = dynamic_cast<Protocol::BKPDone*>(reply->GetPayloads().back().get());
        if (done == nullptr || done->GetResponses().size() != 1) {
            ADD_FAILURE() << "a reply of a read holds one response";
            return read;
        }
        const Protocol::IResponse& response = *done->GetResponses().front();
        if (const auto* error = dynamic_cast<const Protocol::RKPError*>(&response)) {
            read.error = Texts(error->GetDiagnostics());
            return read;
        }
        // A cast to a reference: any other kind of response throws std::bad_cast and fails the
        // test.
        const auto& data = dynamic_cast<const Protocol::RKPData&>(response);
        read.statuses.insert(read.statuses.end(), data.GetCodes().begin(), data.GetCodes().end());
        read.warnings += Texts(data.GetDiagnostics());
        const Protocol::Client::Bytes bytes =
            Protocol::Client::BytesAt(data.GetDataBlock().position, data.GetDataBlock().length);
        read.data.append(bytes.begin(), bytes.end());
        if (data.GetCodes().empty() || data.GetCodes().back() != 12) {
            return read;
        }
        // Reached only for a reply that announces more, so the last reply's size is not held to
        // the chunk size.
        EXPECT_LE(data.GetDataBlock().length, chunk_size_);
    }
}

// Fetches one long value in slices. Each request gives the number of bytes already held as its
// offset, so if every request brings 4 bytes of a 10-byte value, the offsets are 0, 4 and 8.
// Status 11 ends the value, while 10 leads to another request.
std::string StatementServiceTest::ReadCellmark(std::uint32_t statement, std::uint32_t handle,
                                               std::uint32_t slice) {
    std::string value;
    for (;;) {
        const Read read = ReadRequest(statement, 4, {{3, handle}, {4, value.size()}, {5, slice}});
        EXPECT_TRUE(read.error.empty()) << read.error;
        if (!read.error.empty()) {
            return value;
        }
        // Pieces: 1 a whole value (length, bytes); 5 a first piece (total, length, bytes); 6 further
        // pieces (length, bytes); 12 chunk breaks; then 10 or 11.
        std::size_t at = 0;
        for (std::uint8_t status : read.statuses) {
            if (status == 1 || status == 6) {
                // The length takes four bytes and the data follows it, so a piece of 3 bytes moves
                // `at` on by 7.
                const std::uint32_t length = BigEndian(read.data, at);
                value.append(read.data, at + 4, length);
                at += 4 + length;
            } else if (status == 5) {
                // A first piece has the total in front of its length. The total is stepped over,
                // which is why everything here lies four bytes further on.
                const std::uint32_t length = BigEndian(read.data, at + 4);
                value.append(read.data, at + 8, length);
                at += 8 + length;
            } else if (status == 11) {
                return value;
            } else if (status != 10 && status != 12) {
                ADD_FAILURE() << "status " << int(status) << " in a cellmark read";
                return value;
            }
        }
        // No 11 has come, so the read must have ended with 10; otherwise there would be no reason
        // to ask again.
        EXPECT_EQ(read.statuses.back(), 10);
    }
}

// Asks for chunk_count rows at a time until AppendRows reports the end. With `error` given, a
// failed read is handed to the caller through it; without, it fails the test. Either way the rows
// read before the error are returned. `reads`, if given, receives each successful read.
Table StatementServiceTest::ReadAll(std::uint32_t statement, const std::vector<std::int16_t>& types,
                                    std::uint32_t chunk_count, std::vector<Read>* reads, std::string* error) {
    Table table;
    table.types = types;
    for (;;) {
        const Read read = ReadRequest(statement, 3, {{1, chunk_count}});
        if (error != nullptr) {
            *error = read.error;
        } else {
            EXPECT_TRUE(read.error.empty()) << read.error;
        }
        if (!read.error.empty()) {
            return table;
        }
        if (reads != nullptr) {
            reads->push_back(read);
        }
        std::vector<Testing::CellmarkCell> cellmarks;
        const bool ended = Testing::AppendRows(read.statuses, read.data, table, cellmarks, read.warnings);
        // Long cells arrive as marks only. They are filled in before the end is looked at, so that
        // those of the last rows are fetched as well.
        for (const Testing::CellmarkCell& cell : cellmarks) {
            table.rows[cell.row][cell.column] = ReadCellmark(statement, cell.handle, 1024 * 1024);
        }
        if (ended) {
            return table;
        }
    }
}

// Compares two tables cell by cell. The row and column counts are asserted, since the loops index
// both tables by the server's sizes.
void StatementServiceTest::ExpectSameRows(const Table& server, const Table& direct) {
    ASSERT_EQ(server.rows.size(), direct.rows.size());
    for (std::size_t row = 0; row < server.rows.size(); ++row) {
        ASSERT_EQ(server.rows[row].size(), direct.rows[row].size()) << "row " << row;
        for (std::size_t column = 0; column < server.rows[row].size(); ++column) {
            SCOPED_TRACE("row " + std::to_string(row) + " column " + std::to_string(column));
            const Cell& mine = server.rows[row][column];
            const Cell& theirs = direct.rows[row][column];
            // Null must meet null; after this, one check of `mine` is enough for both cells.
            ASSERT_EQ(mine.has_value(), theirs.has_value());
            if (!mine) {
                continue;
            }
            if (IsExactNumeric(server.types[column])) {
                // Decimal text may differ in its form, never in its value.
                EXPECT_EQ(DecimalValue(*mine), DecimalValue(*theirs)) << *mine << " and " << *theirs;
            } else {
                // Sizes are compared on their own and the contents through EXPECT_TRUE, which
                // keeps a long or binary value out of the failure message.
                EXPECT_EQ(mine->size(), theirs->size());
                EXPECT_TRUE(*mine == *theirs);
            }
        }
    }
}

// Tries up to 20 times to reach the state in which one connection is lent. A round ends when that
// is so or when no worker is busy. In the second case the worker has let the connection be, and a
// new statement gives it another occasion. False means that a wait timed out or the rounds were
// used up.
bool StatementServiceTest::LetTheWorkerBorrow() {
    ReadHandover& handover = GetRuntime().GetManager().GetReadHandover();
    for (int attempt = 0; attempt < 20; ++attempt) {
        // The worker stays busy from its answer until it has borrowed the connection or let it be.
        if (!Testing::WaitUntil(
                [&] { return handover.GetLentCount() == 1 || GetRuntime().GetPool().GetBusyCount() == 0; })) {
            return false;
        }
        // The wait ends for either of two reasons, so the one wanted is checked again.
        if (handover.GetLentCount() == 1) {
            return true;
        }
        (void)NewStatement();
    }
    return false;
}

// Returns, as text, how many other active sessions run a statement containing `query`, or "?" if
// no count came. The monitoring session is left out by its pid, as its own statement contains the
// sought text too. `query` goes into a literal as it stands, so it must hold no single quote.
std::string StatementServiceTest::RunningNow(const std::string& query) {
    // Opened at the first call and kept until TearDown, so repeated polling uses one connection.
    if (!monitor_) {
        monitor_ = std::make_unique<DirectConnection>(ConnectionString());
    }
    const std::string count =
        "SELECT count(*)::text FROM pg_stat_activity WHERE state = 'active' AND position('" + query +
        "' in query) > 0 AND pid <> pg_backend_pid()";
    const Table table = monitor_->Read(count, {SQL_VARCHAR});
    return table.rows.empty() || !table.rows[0][0] ? std::string("?") : *table.rows[0][0];
}

void SeveralStatementsTest::SetUp() {
    StatementServiceTest::SetUp();
    // Returning early from the parent's SetUp does not stop this one, so the table is created only
    // after the same check.
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    RunSql(
        "CREATE TABLE several (id INTEGER, label VARCHAR(20));"
        "INSERT INTO several VALUES (1, 'one');"
        "INSERT INTO several VALUES (2, 'two');"
        "INSERT INTO several VALUES (3, 'three');");
}

// Prepares on the current connection, then hands that connection to the waiter and opens a fresh
// one for the fixture. Later requests can thus run beside the waiter's. The exchange has to come
// last, because NewStatement and Prepare work through client_.
SeveralStatementsTest::Waiter SeveralStatementsTest::Prepared(const std::string& text) {
    Waiter waiter;
    waiter.statement = NewStatement();
    EXPECT_NE(dynamic_cast<Protocol::RKPMetaPrepared*>(Prepare(waiter.statement, text).get()), nullptr);
    waiter.client = std::exchange(client_, std::make_unique<TestClient>(GetRuntime().GetPort()));
    return waiter;
}

// Only sends, so that the test can act while the request runs; NextAnswer reads the reply later.
void SeveralStatementsTest::Send(Waiter& waiter, std::unique_ptr<Protocol::RequestDispatchable> request) {
    waiter.client->Send(waiter.client->Message(++message_id_, Testing::Requests(std::move(request))));
}

// Blocks until a reply comes and puts it into a short text: "RKPOk", "3 results" for an execution
// with three, the description of an error, or "no answer".
std::string SeveralStatementsTest::NextAnswer(TestClient& client) {
    std::unique_ptr<Protocol::BKPMessage> reply = client.ReadReply();
    auto* done =
        reply == nullptr ? nullptr : dynamic_cast<Protocol::BKPDone*>(reply->GetPayloads().back().get());
    if (done == nullptr || done->GetResponses().size() != 1) {
        return "no answer";
    }
    const Protocol::IResponse& response = *done->GetResponses().front();
    if (dynamic_cast<const Protocol::RKPOk*>(&response) != nullptr) {
        return "RKPOk";
    }
    const auto* executed = dynamic_cast<const Protocol::RKPMetaExecuted*>(&response);
    return executed != nullptr ? std::to_string(executed->GetResultCount()) + " results" : Describe(response);
}

// Polls until exactly one other session runs the long sleep; two at once would not satisfy it. The
// polling session excludes itself, since its own text matches the pattern.
bool SeveralStatementsTest::WaitUntilSleepRuns() const {
    const std::string sleeping =
        "SELECT count(*)::text FROM pg_stat_activity WHERE state = 'active' AND query LIKE "
        "'%pg_sleep(60)%' AND pid <> pg_backend_pid()";
    return Testing::WaitUntil([&] {
        const Table table = ReadDirect(ConnectionString(), sleeping, {SQL_VARCHAR});
        return !table.rows.empty() && table.rows[0][0] == std::optional<std::string>("1");
    });
}

// Walk uses this between results: after the close, reads go to the next result.
std::unique_ptr<Protocol::IResponse> SeveralStatementsTest::CloseCursor(std::uint32_t statement) {
    auto close = std::make_unique<Protocol::RKPCursor>();
    close->SetHandle(statement);
    close->SetOptions({{1, 1}});
    return ActOne(std::move(close));
}

// Prepares and executes `text`, then reads its results in order. It stops at the first failure,
// with refusals in `error` and a failed read in `read_error`.
ServerWalk SeveralStatementsTest::Walk(const std::string& text) {
    ServerWalk walk;
    const std::uint32_t statement = NewStatement();
    walk.statement = statement;
    auto prepared = Prepare(statement, text);
    if (auto* error = dynamic_cast<Protocol::RKPError*>(prepared.get())) {
        walk.error = Texts(error->GetDiagnostics());
        return walk;
    }
    auto response = Execute(statement);
    walk.executed = Take<Protocol::RKPMetaExecuted>(response);
    if (walk.executed == nullptr) {
        walk.error = response != nullptr ? Describe(*response) : "no answer";
        return walk;
    }
    const Protocol::UInt32List& counts = walk.executed->GetColumnCounts();
    std::uint32_t total = 0;
    for (const std::uint32_t count : counts) {
        total += count;
    }
    // The metadata describes the columns of all results in one run, to be cut up by the counts.
    // Counts of 2, 0 and 1 give three types: the first two for result 0, none for result 1 and the
    // last for result 2.
    const std::vector<std::int16_t> all = ColumnTypes(walk.executed->GetResultMetadataBlock(), total);
    std::size_t first = 0;
    for (std::size_t i = 0; i < counts.size() && walk.read_error.empty(); ++i) {
        const std::vector<std::int16_t> types(all.begin() + first, all.begin() + first + counts[i]);
        first += counts[i];
        Table table;
        table.types = types;
        // Type 1 marks a result with columns. The others are not read but still get an empty
        // table, which keeps `tables` in step with the result numbers.
        if (walk.executed->GetResultTypes()[i] == 1) {
            table = ReadAll(statement, types, 100, nullptr, &walk.read_error);
            if (walk.read_error.empty()) {
                // A read past the end must answer 11 with no data, and not run on into the next
                // result.
                const Read after = ReadRequest(statement, 3, {{1, 100}});
                EXPECT_EQ(after.statuses, (std::vector<std::uint8_t>{11})) << "result " << i << after.error;
                EXPECT_TRUE(after.data.empty());
            }
        }
        walk.tables.push_back(std::move(table));
        // The last result has none after it to move on to, so its cursor is left open.
        if (i + 1 < counts.size()) {
            auto closed = CloseCursor(statement);
            EXPECT_NE(dynamic_cast<Protocol::RKPOk*>(closed.get()), nullptr);
        }
    }
    return walk;
}

// Holds the server's walk against the direct one: a refused execution by its message, otherwise
// result by result by kind, columns, row count, types and rows.
void SeveralStatementsTest::ExpectSameWalk(const ServerWalk& server, const Testing::DirectResults& direct) {
    if (!direct.error.empty() && direct.results.empty()) {
        // The data source refused the execution: so is the client's.
        EXPECT_EQ(server.executed, nullptr);
        // Takes the direct message from its seventh character up to the first ';', so "ABCDE
        // text;more" gives "text". Only that part is looked for in the server's error.
        const std::string message = direct.error.substr(6, direct.error.find(';') - 6);
        EXPECT_NE(server.error.find(message), std::string::npos) << server.error << " and " << direct.error;
        return;
    }
    ASSERT_NE(server.executed, nullptr) << server.error;
    const Protocol::RKPMetaExecuted& executed = *server.executed;
    ASSERT_EQ(executed.GetResultCount(), direct.results.size());
    ASSERT_EQ(server.tables.size(), direct.results.size());
    for (std::size_t i = 0; i < direct.results.size(); ++i) {
        SCOPED_TRACE("result " + std::to_string(i));
        const Testing::DirectResult& theirs = direct.results[i];
        EXPECT_EQ(executed.GetResultTypes()[i], theirs.columns > 0 ? 1 : 0);
        EXPECT_EQ(executed.GetColumnCounts()[i], static_cast<std::uint32_t>(theirs.columns));
        // A negative direct row count means that none is known. The server must then leave the
        // flag unset, and its count is not compared.
        EXPECT_EQ(executed.GetRowCountFlags()[i], theirs.row_count >= 0);
        if (theirs.row_count >= 0) {
            EXPECT_EQ(executed.GetRowCounts()[i], static_cast<std::uint64_t>(theirs.row_count));
        }
        // A result whose execution found no row has no cursor, which the driver manager will not describe
        // to a direct program: its columns are those described at preparation.
        if (std::count(theirs.table.types.begin(), theirs.table.types.end(), 0) == 0) {
            EXPECT_EQ(server.tables[i].types, theirs.table.types);
        }
        ExpectSameRows(server.tables[i], theirs.table);
    }
    // Compares only whether reading failed on both sides, not the wording of the errors.
    EXPECT_EQ(server.read_error.empty(), direct.error.empty()) << server.read_error;
}

// Builds a parameter write without sending it. The triples name set, parameter number and kind,
// and `block` holds the values for them in the same order.
std::unique_ptr<Protocol::RequestDispatchable> ParameterWriteServiceTest::Write(
    std::uint32_t statement, bool keep, Protocol::UInt32List triples,
    const Protocol::Client::ParameterBlock& block) {
    auto write = std::make_unique<Protocol::RKPWriteData>();
    write->SetHandle(statement);
    write->SetWriteType(Protocol::kWriteParameterData);
    write->SetFlag(keep);
    write->SetDataDescriptors(std::move(triples));
    // Written by client_'s codec, so the request is one for client_ to send.
    write->SetDataBuffer(client_->Codec().WriteBlock(block.GetBytes()));
    return write;
}

// Announces how many parameter sets the execution will have. The number travels as a single value
// in the data block, with no triples.
std::unique_ptr<Protocol::RequestDispatchable> ParameterWriteServiceTest::SetCount(std::uint32_t statement,
                                                                                   std::uint32_t count) {
    auto write = std::make_unique<Protocol::RKPWriteData>();
    write->SetHandle(statement);
    write->SetWriteType(Protocol::kWriteValue);
    write->SetDataBuffer(
        client_->Codec().WriteBlock(Protocol::Client::ParameterBlock().U32(count).GetBytes()));
    return write;
}

// Puts a response into a text that can be compared: "ok", "no response", or the description of
// anything else.
std::string ParameterWriteServiceTest::Outcome(const std::unique_ptr<Protocol::IResponse>& response) {
    if (response == nullptr) {
        return "no response";
    }
    return dynamic_cast<const Protocol::RKPOk*>(response.get()) != nullptr ? "ok" : Describe(*response);
}

// Builds the text of an expected error by serializing it through DiagnosticsManager, so tests name
// a message key and need not repeat its wording.
std::string ParameterWriteServiceTest::ErrorOf(const char* key) const {
    DiagnosticsManager diagnostics(nullptr, DriverContext().GetMessageSource(), true);
    diagnostics.PostError(ServerException(key));
    Protocol::StringList texts;
    diagnostics.SerializeError(texts);
    return "RKPError " + Texts(texts);
}

void ParameterWriteServiceTest::ExpectOk(std::unique_ptr<Protocol::RequestDispatchable> request) {
    EXPECT_EQ(Outcome(ActOne(std::move(request))), "ok");
}

// The assertion leaves only this function; the calling test goes on unless it checks for a fatal
// failure itself.
void ParameterWriteServiceTest::PrepareOk(std::uint32_t statement, const std::string& sql) {
    auto prepared = Prepare(statement, sql);
    ASSERT_NE(dynamic_cast<Protocol::RKPMetaPrepared*>(prepared.get()), nullptr) << Describe(*prepared);
}

// Returns nullptr, with the failure noted, if the execution gave something else.
std::unique_ptr<Protocol::RKPMetaExecuted> ParameterWriteServiceTest::ExecuteOk(std::uint32_t statement) {
    auto response = Execute(statement);
    auto executed = Take<Protocol::RKPMetaExecuted>(response);
    EXPECT_NE(executed, nullptr) << (response != nullptr ? Describe(*response) : "no response");
    return executed;
}

// Asks the driver directly for the type of each parameter of `sql`, in order, for comparison with
// the server's answer. `more` is appended to the connection string.
std::vector<std::int16_t> ParameterWriteServiceTest::DescribeParameters(const std::string& sql,
                                                                        const std::string& more) {
    std::vector<std::int16_t> types;
    WithDirectStatement(ConnectionString() + more, [&](SQLHSTMT stmt) {
        // Widens character by character, which is right for ASCII text only.
        std::u16string text(sql.begin(), sql.end());
        EXPECT_TRUE(SQL_SUCCEEDED(SQLPrepareW(stmt, reinterpret_cast<SQLWCHAR*>(text.data()),
                                              static_cast<SQLINTEGER>(text.size()))));
        SQLSMALLINT count = 0;
        SQLNumParams(stmt, &count);
        for (SQLUSMALLINT number = 1; number <= count; ++number) {
            SQLSMALLINT type = 0;
            SQLULEN size = 0;
            SQLSMALLINT digits = 0;
            SQLSMALLINT nullable = 0;
            EXPECT_TRUE(SQL_SUCCEEDED(SQLDescribeParam(stmt, number, &type, &size, &digits, &nullable)));
            types.push_back(type);
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
    });
    return types;
}

std::vector<Row> ParameterWriteServiceTest::ReadText(const std::string& query, std::size_t columns) {
    return ReadDirect(ConnectionString(), query, std::vector<std::int16_t>(columns, SQL_VARCHAR)).rows;
}

// Runs `sql` directly with the given rows as parameter sets, per_execution of them at a time. 60
// rows at 25 give executions of 25, 25 and 10. The outcome holds the statuses, processed count and
// return code of the last execution only. per_execution must be at least 1, or the loop would not
// advance.
ParameterWriteServiceTest::DirectOutcome ParameterWriteServiceTest::DirectExecute(
    const std::string& sql, const std::vector<std::vector<Cell>>& rows, std::size_t per_execution,
    const std::string& more) {
    DirectOutcome outcome;
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT stmt = nullptr;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    const bool connected =
        SQL_SUCCEEDED(::Tavrin::Testing::DirectDriverConnect(dbc, ConnectionString() + more));
    EXPECT_TRUE(connected);
    // A lambda, so that a failed connection can leave early and still reach the freeing of both
    // handles below.
    [&] {
        if (!connected) {
            return;
        }
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
        std::u16string text(sql.begin(), sql.end());
        EXPECT_TRUE(SQL_SUCCEEDED(SQLPrepareW(stmt, reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS)));
        SQLSMALLINT count = 0;
        SQLNumParams(stmt, &count);
        // Holds what is bound for one parameter. SQLBindParameter keeps the addresses of the
        // values and lengths, so they must stay in place until the execution has read them.
        struct Column {
            SQLSMALLINT type = 0;
            SQLULEN size = 0;
            SQLSMALLINT digits = 0;
            SQLSMALLINT c_type = SQL_C_CHAR;
            std::vector<char> values;
            std::vector<SQLLEN> lengths;
            std::size_t width = 0;
        };
        std::vector<Column> columns(static_cast<std::size_t>(count));
        for (SQLUSMALLINT number = 1; number <= columns.size(); ++number) {
            Column& column = columns[number - 1];
            SQLSMALLINT nullable = 0;
            SQLDescribeParam(stmt, number, &column.type, &column.size, &column.digits, &nullable);
            column.c_type = IsWide(column.type)     ? SQL_C_WCHAR
                            : IsBinary(column.type) ? SQL_C_BINARY
                                                    : SQL_C_CHAR;
        }
        // More than one execution is needed, so they share one transaction and are committed
        // together at the end.
        const bool in_transaction = per_execution < rows.size();
        if (in_transaction) {
            SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
        }
        for (std::size_t first = 0; first < rows.size(); first += per_execution) {
            const std::size_t sets = std::min(per_execution, rows.size() - first);
            for (std::size_t p = 0; p < columns.size(); ++p) {
                Column& column = columns[p];
                std::vector<std::string> values(sets);
                // Each set starts as NULL; only a cell with a value replaces the mark by its
                // length in bytes.
                column.lengths.assign(sets, SQL_NULL_DATA);
                column.width = 2;
                for (std::size_t i = 0; i < sets; ++i) {
                    const Cell& cell = rows[first + i][p];
                    if (cell) {
                        values[i] = column.c_type == SQL_C_WCHAR
                                        ? Protocol::Client::ParameterBlock::Utf16(*cell)
                                        : *cell;
                        column.lengths[i] = static_cast<SQLLEN>(values[i].size());
                        // All sets of a parameter share one slot width, as the driver steps from
                        // value to value by it. Values of 3 and 5 bytes give a width of 7, so the
                        // second starts at byte 7. The two extra bytes leave room for a wide
                        // terminator.
                        column.width = std::max(column.width, values[i].size() + 2);
                    }
                }
                column.values.assign(column.width * sets, '\0');
                for (std::size_t i = 0; i < sets; ++i) {
                    std::memcpy(column.values.data() + i * column.width, values[i].data(), values[i].size());
                }
                // Bound again for each group, because refilling the buffers may move them and
                // change their width.
                SQLBindParameter(stmt, static_cast<SQLUSMALLINT>(p + 1), SQL_PARAM_INPUT, column.c_type,
                                 column.type, column.size, column.digits, column.values.data(),
                                 static_cast<SQLLEN>(column.width), column.lengths.data());
            }
            // Filled with a mark of our own first, so that a set for which the driver wrote no
            // status can be told apart.
            outcome.statuses.assign(sets, kNotWritten);
            outcome.processed = 0;
            SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(sets), 0);
            SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, outcome.statuses.data(), 0);
            SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &outcome.processed, 0);
            outcome.code = SQLExecute(stmt);
            SQLFreeStmt(stmt, SQL_CLOSE);
            // The next group overwrites the outcome, so each of several executions is checked
            // here. A single one is left to the caller, who may expect it to fail.
            if (per_execution < rows.size()) {
                EXPECT_TRUE(SQL_SUCCEEDED(outcome.code)) << "direct execution of set " << first + 1;
            }
        }
        // Drops the bindings before the buffers they point to go out of scope.
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
        if (in_transaction) {
            // Commits before the disconnect, which ODBC refuses while a transaction is open.
            SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT);
            SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        SQLDisconnect(dbc);
    }();
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return outcome;
}

// Sends the rows as parameter sets and executes them. The count goes first, then the sets in
// writes of 25, so that 60 rows go out as 1 to 25, 26 to 50 and 51 to 60. Values of the parameter
// `pushed` follow one by one; 0 means that there is none. The response of the execution is
// returned unchecked.
std::unique_ptr<Protocol::IResponse> ParameterWriteServiceTest::ExecuteSets(
    std::uint32_t statement, const std::vector<std::int16_t>& types,
    const std::vector<std::vector<Cell>>& rows, std::uint32_t pushed) {
    constexpr std::uint32_t kSetsPerWrite = 25;
    ExpectOk(SetCount(statement, static_cast<std::uint32_t>(rows.size())));
    for (std::uint32_t first = 1; first <= rows.size(); first += kSetsPerWrite) {
        Protocol::UInt32List triples;
        Protocol::Client::ParameterBlock block;
        const auto last =
            std::min<std::uint32_t>(first + kSetsPerWrite - 1, static_cast<std::uint32_t>(rows.size()));
        for (std::uint32_t set = first; set <= last; ++set) {
            for (std::uint32_t number = 1; number <= types.size(); ++number) {
                const Cell& cell = rows[set - 1][number - 1];
                const bool push = cell && number == pushed;
                // The kind is 7 for a value pushed later, 1 for one in this block and 3 for null.
                // If set 2 has a value, a null and a pushed value, its triples are 2,1,1 then
                // 2,2,3 then 2,3,7.
                triples.insert(triples.end(), {set, number, push ? 7u : cell ? 1u : 3u});
                // Only kind 1 puts bytes into the block, in the order of the triples; bytes for
                // another kind would shift the values after them.
                if (cell && !push) {
                    block.Value(types[number - 1], *cell);
                }
            }
        }
        EXPECT_EQ(Outcome(ActOne(Write(statement, true, triples, block))), "ok")
            << "sets " << first << " to " << last;
    }
    // Testing `pushed` in the condition also keeps `pushed - 1` from wrapping around when it is 0.
    // Null cells are passed over, as they were already written as null above.
    for (std::uint32_t set = 1; pushed != 0 && set <= rows.size(); ++set) {
        if (const Cell& cell = rows[set - 1][pushed - 1]) {
            Protocol::Client::ParameterBlock block;
            block.Value(types[pushed - 1], *cell);
            EXPECT_EQ(Outcome(ActOne(Write(statement, false, {set, pushed, 1}, block))), "ok") << "set " << set;
        }
    }
    return Execute(statement);
}

// Sorting by id gives the rows a fixed order for comparison; the table must therefore have such a
// column.
Table ParameterWriteServiceTest::ReadTable(const std::string& table,
                                           const std::vector<std::int16_t>& read_types) {
    return ReadDirect(ConnectionString(), "SELECT * FROM " + table + " ORDER BY id", read_types);
}

}  // namespace Tavrin::Server::Testing
