/*
 * Sends prepare, execute, cursor, read and catalog requests through a real dispatcher to a
 * statement whose engine is scripted, and compares each answer as one line of text. The fixture
 * registers one connection and one statement for a client, then keeps a single response context
 * for the whole test, so answers pile up in it in request order. The helpers build a request,
 * dispatch it and turn the newest response into text, which also shows lists and warnings. Tests
 * steer the data store by changing the script between requests; rows come from the fake results,
 * which step forward one row per move.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ClientCodec/ClientCodec.h"
#include "ClientCodec/HeapBufferManager.h"
#include "DispatcherTestSupport.h"
#include "Lumo/IDataEngine.h"
#include "Lumo/LumoStatement.h"
#include "Platform/OdbcTypes.h"
#include "Protocol/AbstractBufferDescriptorManager.h"
#include "Protocol/RKPCursor.h"
#include "Protocol/RKPData.h"
#include "Protocol/RKPExecute.h"
#include "Protocol/RKPMetaExecuted.h"
#include "Protocol/RKPMetaPrepared.h"
#include "Protocol/RKPPrepareMeta.h"
#include "Protocol/RKPPrepareSQL.h"
#include "Protocol/RKPReadData.h"
#include "Server/Dispatch/LumoBkpActionDispatcherVersions.h"
#include "Server/Dispatch/LumoContextConnection.h"
#include "Server/Dispatch/LumoContextStatement.h"
#include "Server/Dispatch/ServerMessages.h"
#include "StatementTestObjects.h"

namespace Tavrin::Server {
namespace {

using Testing::Cell;
using Testing::FakeExecutor;
using Testing::FakeResult;
using Testing::Row;
using Testing::TestWorkspace;

std::string Join(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    // The separator goes before each number but the first, so {1,3,11} becomes "1,3,11". An empty
    // list gives an empty string, which is why some expected texts end in "sets=" or have nothing
    // after "parameters=".
    for (std::uint8_t byte : bytes) {
        text += text.empty() ? "" : ",";
        text += std::to_string(byte);
    }
    return text;
}

std::string Join(const std::vector<std::uint32_t>& numbers) {
    std::string text;
    for (std::uint32_t number : numbers) {
        text += text.empty() ? "" : ",";
        text += std::to_string(number);
    }
    return text;
}

/// The responses of these requests, with the lists that tell them apart.
std::string Summary(const Protocol::IResponse& response) {
    // Each diagnostic adds its own " warning: " part and an empty list adds nothing. An expected
    // text without that part therefore also checks that the response carried no diagnostics.
    auto warnings = [](const Protocol::StringList& list) {
        std::string text;
        for (const auto& item : list) {
            text += " warning: " + item.GetAsUTF8();
        }
        return text;
    };
    if (const auto* prepared = dynamic_cast<const Protocol::RKPMetaPrepared*>(&response)) {
        return "RKPMetaPrepared results=" + std::to_string(prepared->GetResultCount()) +
               " types=" + Join(prepared->GetResultTypes()) +
               " parameters=" + Join(prepared->GetParameterCounts()) +
               " columns=" + Join(prepared->GetColumnCounts()) + warnings(prepared->GetDiagnostics());
    }
    if (const auto* executed = dynamic_cast<const Protocol::RKPMetaExecuted*>(&response)) {
        return "RKPMetaExecuted results=" + std::to_string(executed->GetResultCount()) +
               " types=" + Join(executed->GetResultTypes()) +
               " columns=" + Join(executed->GetColumnCounts()) +
               " sets=" + Join(executed->GetParameterSetStatuses()) + warnings(executed->GetDiagnostics());
    }
    if (const auto* data = dynamic_cast<const Protocol::RKPData*>(&response)) {
        return "RKPData " + Join(data->GetCodes()) + " bytes=" + std::to_string(data->GetDataBlock().length);
    }
    // Other responses, among them the plain OK and the errors, use the shared description, so they
    // can be compared with the text that Error() builds.
    return Testing::DescribeResponse(response);
}

/// A data-store statement whose engine prepares every text into an executor over one result set of two
/// text columns, and answers every catalog query with a result set of one column, unless told otherwise.
class EngineStatement final : public Lumo::LumoStatement {
public:
    // The statement and its engines hold this by reference. A flag changed in the middle of a test
    // therefore takes effect at the next call that reads it, without a new statement.
    struct Script {
        bool give_engine = true;
        bool give_executor = true;
        bool give_catalog = true;
        // Each prepare copies these rows into a new result that stands before its first row, so
        // later changes do not reach a query already prepared. The NULL in the last cell lets the
        // tests see how a missing value is answered.
        std::vector<Row> rows = {{Cell("a"), Cell("b")}, {Cell("c"), std::nullopt}};
        std::vector<std::string> prepared;
    };

    EngineStatement(Lumo::IConnection& connection, Script& script)
        : LumoStatement(connection, false), script_(script) {}
    std::unique_ptr<Lumo::IDataEngine> CreateDataEngine() override {
        // A null engine is the scripted failure that a prepare must report as an engine that could
        // not be created.
        return script_.give_engine ? std::make_unique<Engine>(script_) : nullptr;
    }

private:
    class Engine final : public Lumo::IDataEngine {
    public:
        explicit Engine(Script& script) : script_(script) {}
        std::unique_ptr<Lumo::IResult> MakeNewMetadataResult(std::uint32_t,
                                                             const std::vector<Support::Variant>&,
                                                             const Support::tavrin_wstring&,
                                                             const Support::tavrin_wstring&, bool) override {
            // The catalog arguments are ignored: the flag alone decides between a null result,
            // which the request must report as a failure, and the two fixed rows below.
            if (!script_.give_catalog) {
                return nullptr;
            }
            return std::make_unique<FakeResult>(std::vector<std::int16_t>{Platform::kSqlVarChar},
                                                std::vector<Row>{{Cell("t1")}, {Cell("t2")}});
        }
        std::unique_ptr<Lumo::IQueryExecutor> Prepare(const Support::tavrin_wstring& sql) override {
            // The text is recorded before the executor is refused, so a failed prepare shows up in
            // this list too.
            script_.prepared.push_back(sql.GetAsUTF8());
            if (!script_.give_executor) {
                return nullptr;
            }
            // The executor owns its result from the start and its Execute does nothing. The rows
            // are therefore fixed at prepare time, and executing does not rewind them.
            return std::make_unique<FakeExecutor>(std::make_unique<FakeResult>(
                std::vector<std::int16_t>{Platform::kSqlVarChar, Platform::kSqlVarChar}, script_.rows));
        }
        void Reset() override {}

    private:
        Script& script_;
    };

    Script& script_;
};

// Connection, statement and context all belong to workspace_'s client. A test that needs another
// client has to bring its own workspace and context.
class StatementRequestsTest : public Testing::DispatcherTest {
protected:
    void SetUp() override {
        DispatcherTest::SetUp();
        // The buffer manager is a process-wide instance, so it is installed before anything here
        // dispatches a request and removed again in TearDown.
        Protocol::AbstractBufferDescriptorManager::SetInstance(
            std::make_unique<Protocol::Client::HeapBufferManager>(256));
        dispatcher_ = std::make_unique<LumoBkpActionDispatcherV6>(driver_context_.get(), 8192, 0, registry_);
        connection_ = std::make_shared<LumoContextConnection>(
            driver_context_->GetLog(), driver_context_->GetEnvironment().CreateConnection(),
            std::make_unique<DiagnosticsManager>(driver_context_->GetLog(),
                                                 driver_context_->GetMessageSource(), false),
            workspace_.GetClientId(), workspace_.GetClientTally());
        registry_.AddConnection(connection_);
        // AddStatement passes connection_ on to the statement, so the connection must exist by
        // now.
        handle_ = AddStatement();
        context_ = NewContext(workspace_);
    }
    void TearDown() override {
        context_.reset();
        connection_.reset();
        dispatcher_.reset();
        DispatcherTest::TearDown();
        // The buffer manager goes last, once the context with its responses, the connection and
        // the dispatcher have been released, so that none of them is torn down without it.
        Protocol::AbstractBufferDescriptorManager::DestroyInstance();
    }

    std::uint32_t AddStatement() {
        auto statement = std::make_shared<LumoContextStatement>(
            driver_context_->GetLog(),
            std::make_unique<EngineStatement>(connection_->GetConnection(), engine_), connection_,
            std::make_unique<DiagnosticsManager>(driver_context_->GetLog(),
                                                 driver_context_->GetMessageSource(), false));
        return registry_.AddStatement(statement);
    }
    std::shared_ptr<LumoContextStatement> Statement() {
        return registry_.GetStatement(handle_, workspace_.GetClientId());
    }

    // Counts the responses before and after the dispatch, because context_ still holds the answers
    // to earlier requests. Only the newest one is summarized.
    std::string Run(Protocol::RequestDispatchable& request) {
        const std::size_t before = DoneOf(*context_).GetResponseCount();
        request.Dispatch(*dispatcher_, *context_);
        const auto& responses = DoneOf(*context_).GetResponses();
        EXPECT_EQ(responses.size(), before + 1) << "every request gets exactly one response";
        // A fatal assertion cannot be used in a function that returns a value, so a wrong count
        // yields a text that matches no expectation, and back() is not called on a list that may
        // be empty.
        return responses.size() == before + 1 ? Summary(*responses.back()) : "no single response";
    }
    std::string PrepareSql(std::uint32_t handle, const char16_t* text) {
        Protocol::RKPPrepareSQL request;
        request.SetHandle(handle);
        // A null text leaves the field unset, which is a different request from one with an empty
        // text. Execute and Cursor keep the same distinction.
        if (text != nullptr) {
            request.SetStatementText(Support::tavrin_wstring(text));
        }
        return Run(request);
    }
    std::string Execute(std::uint32_t handle, const char16_t* text = nullptr) {
        Protocol::RKPExecute request;
        request.SetHandle(handle);
        if (text != nullptr) {
            request.SetStatementText(Support::tavrin_wstring(text));
        }
        return Run(request);
    }
    std::string Cursor(std::uint32_t handle, Protocol::OptionMap options, const char16_t* text = nullptr) {
        Protocol::RKPCursor request;
        request.SetHandle(handle);
        request.SetOptions(std::move(options));
        if (text != nullptr) {
            request.SetText(Support::tavrin_wstring(text));
        }
        return Run(request);
    }
    std::string Read(std::uint32_t handle, std::int32_t type, Protocol::OptionMap options) {
        Protocol::RKPReadData request;
        request.SetHandle(handle);
        request.SetReadType(type);
        request.SetOptions(std::move(options));
        return Run(request);
    }
    std::string PrepareMeta(std::uint32_t handle, Protocol::MetadataMap map) {
        Protocol::RKPPrepareMeta request;
        request.SetHandle(handle);
        request.SetMetadataMap(std::move(map));
        return Run(request);
    }
    // Builds the expected answer from the message key, so the tests do not repeat the wording of
    // the messages.
    std::string Error(const char* key) const { return ErrorResponse(ServerException(key), true); }

    EngineStatement::Script engine_;
    std::unique_ptr<LumoBkpActionDispatcher> dispatcher_;
    TestWorkspace workspace_;
    std::shared_ptr<LumoContextConnection> connection_;
    std::uint32_t handle_ = 0;
    std::unique_ptr<WorkspaceResponseMessage> context_;
};

TEST_F(StatementRequestsTest, PreparesExecutesAndReadsAQuery) {
    EXPECT_EQ(PrepareSql(handle_, u"SELECT a, b FROM t"),
              "RKPMetaPrepared results=1 types=1 parameters=0 columns=2");
    EXPECT_EQ(engine_.prepared, (std::vector<std::string>{"SELECT a, b FROM t"}));
    EXPECT_EQ(Execute(handle_), "RKPMetaExecuted results=1 types=1 columns=2 sets=");
    // Ten rows are asked for and two exist. The codes are 1,1 for "a" and "b", 1,3 for "c" and the
    // NULL, then 11 for the end. Each value takes four bytes more than its text and the NULL takes
    // none: 3 * 5 = 15.
    EXPECT_EQ(Read(handle_, 3, {{1, 10}}), "RKPData 1,1,1,3,11 bytes=15");
    // A read past the end answers 11 alone.
    EXPECT_EQ(Read(handle_, 3, {{1, 10}}), "RKPData 11 bytes=0");
}

TEST_F(StatementRequestsTest, TheRequestsNameAStatementOfTheClient) {
    TestWorkspace other;
    auto foreign = NewContext(other);
    struct Case {
        const char* what;
        std::function<std::string()> run;
        std::string expected;
    };
    // The lambdas delay each request until the loop runs it under its own trace. All cases share
    // one statement, and none may prepare it successfully, since "execute before a prepare" and
    // "rows without a result" rely on its being unprepared.
    const Case kCases[] = {
        {"prepare without a handle", [&] { return PrepareSql(0, u"x"); }, Error(kInvalidStatementHandle)},
        {"prepare without text", [&] { return PrepareSql(handle_, nullptr); },
         Error(kInvalidStatementHandle)},
        {"prepare of an unknown handle", [&] { return PrepareSql(99, u"x"); },
         Error(kInvalidStatementHandle)},
        {"execute with text and no handle", [&] { return Execute(0, u"SELECT 1"); },
         Error(kDirectExecutionUnsupported)},
        {"execute with nothing", [&] { return Execute(0); }, Error(kUnsupportedExecuteAction)},
        {"execute of an unknown handle", [&] { return Execute(99); }, Error(kInvalidStatementHandle)},
        {"execute before a prepare", [&] { return Execute(handle_); }, Error(kStatementNotPrepared)},
        {"cursor without an action", [&] { return Cursor(99, {}); }, Error(kUnsupportedCursorAction)},
        {"cursor of an unknown handle",
         [&] {
             // The same unknown handle as in the case before, now with an action. That case
             // expects the action error, so the action is checked before the handle is looked up.
             return Cursor(99, {{1, 1}});
         },
         Error(kInvalidStatementHandle)},
        {"read of handle 0",
         [&] {
             return Read(0, 3, {{1, 1}});
         },
         Error(kInvalidStatementHandle)},
        {"read of type 2", [&] { return Read(handle_, 2, {}); }, Error(kUnsupportedReadType)},
        {"rows without a count", [&] { return Read(handle_, 3, {}); }, Error(kInvalidRowCount)},
        {"rows without a result",
         [&] {
             return Read(handle_, 3, {{1, 1}});
         },
         Error(kLumoResultSetNotFound)},
        {"a cellmark without a handle",
         [&] {
             // Keys 3, 4 and 5 carry the cellmark's handle, the offset and the maximum size. This
             // case and the next two each leave out one of them.
             return Read(handle_, 4, {{4, 0}, {5, 1}});
         },
         Error(kInvalidCellmarkHandle)},
        {"a cellmark without an offset",
         [&] {
             // No cellmark has been filed, yet the missing offset is what gets reported: the
             // options are checked before the cellmark is looked up.
             return Read(handle_, 4, {{3, 1}, {5, 1}});
         },
         Error(kInvalidOffset)},
        {"a cellmark without a maximum",
         [&] {
             return Read(handle_, 4, {{3, 1}, {4, 1}});
         },
         Error(kInvalidMaxSize)},
        {"output parameters before an execution", [&] { return Read(handle_, 1, {}); },
         Error(kOutputParameterCacheNotFound)},
        {"catalog query without a map", [&] { return PrepareMeta(handle_, {}); },
         Error(kInvalidStatementHandle)},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.run(), c.expected);
    }
    // Another client's statement answers exactly as an unknown one.
    Protocol::RKPExecute request;
    request.SetHandle(handle_);
    // Run always uses context_, so the request of the other client is dispatched by hand with that
    // client's context.
    request.Dispatch(*dispatcher_, *foreign);
    EXPECT_EQ(Summary(*DoneOf(*foreign).GetResponses().back()), Error(kInvalidStatementHandle));
}

TEST_F(StatementRequestsTest, HandleZeroIsTheStatementCreatedEarlierInTheAction) {
    // Without this call a handle of 0 is refused, as the cases of the previous test show. The
    // context keeps the created handle for the requests that follow.
    context_->SetCreatedHandle(handle_, Protocol::kHandleTypeStatement);
    EXPECT_EQ(PrepareSql(0, u"SELECT 1"), "RKPMetaPrepared results=1 types=1 parameters=0 columns=2");
    EXPECT_EQ(Cursor(0, {{1, 1}}), "RKPOk");
    // Execute and read never read 0 that way.
    EXPECT_EQ(Execute(0), Error(kUnsupportedExecuteAction));
    EXPECT_EQ(Read(0, 3, {{1, 1}}), Error(kInvalidStatementHandle));
}

TEST_F(StatementRequestsTest, PrepareFailuresComeFromTheStatementsManager) {
    engine_.give_executor = false;
    EXPECT_EQ(PrepareSql(handle_, u"x"), Error(kLumoQueryEngineCreationFailed));
    // The second prepare has to ask the statement for an engine again, or this flag would go
    // unnoticed and the error would still be about the executor.
    engine_.give_engine = false;
    EXPECT_EQ(PrepareSql(handle_, u"x"), Error(kLumoDataEngineCreationFailed));
    // The earlier query went with the failed prepare.
    EXPECT_EQ(Statement()->GetQueryExecutor(), nullptr);
}

TEST_F(StatementRequestsTest, MovesClosesAndTagsTheCursor) {
    PrepareSql(handle_, u"SELECT a, b FROM t");
    Execute(handle_);
    // The offset is -1 carried in an unsigned 64-bit option, and it must pass the range check. The
    // fake result ignores direction and distance and steps one row on, to the first row, so the
    // read below starts at the second: "c", NULL, end.
    EXPECT_EQ(Cursor(handle_, {{1, 2}, {2, 1}, {3, static_cast<std::uint64_t>(-1)}}), "RKPOk");
    EXPECT_EQ(Read(handle_, 3, {{1, 10}}), "RKPData 1,3,11 bytes=5");
    // The largest offset that fits a signed 32-bit integer, so it is accepted. Both rows are used
    // up and the fake's Move returns false, which turns the answer into an OK with a warning. One
    // more, as below, is out of range.
    const std::string after = Cursor(handle_, {{1, 2}, {2, 1}, {3, 2147483647}});
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(after.rfind("RKPOk warnings: ", 0), 0u) << after;
    EXPECT_NE(after.find("after the last row"), std::string::npos);
    EXPECT_EQ(Cursor(handle_, {{1, 2}, {2, 1}, {3, 2147483648}}), Error(kClientNativeIntValueOutOfRange));
    EXPECT_EQ(Cursor(handle_, {{1, 2}, {2, 5}, {3, 1}}), Error(kUnsupportedCursorAction));
    // The low 32 bits of this value are 2, the number of the move action. The request must still
    // be refused.
    EXPECT_EQ(Cursor(handle_, {{1, 0x100000002}}), Error(kUnsupportedCursorAction));
    EXPECT_EQ(Cursor(handle_, {{1, 3}}), "RKPOk");
    EXPECT_EQ(Cursor(handle_, {{1, 3}}, u"tag"), "RKPOk");
    EXPECT_EQ(Cursor(handle_, {{1, 1}}), "RKPOk");
    // The close dropped the parameter-set statuses the output read needs.
    EXPECT_EQ(Read(handle_, 1, {}), Error(kOutputParameterCacheNotFound));
}

TEST_F(StatementRequestsTest, AMoveWithoutACurrentResultIsRefused) {
    // These options are valid for a move, so the error comes from the missing result alone.
    EXPECT_EQ(Cursor(handle_, {{1, 2}, {2, 1}, {3, 5}}), Error(kLumoResultSetNotFound));
}

TEST_F(StatementRequestsTest, AFailedReadTakesBackOnlyItsOwnResponses) {
    PrepareSql(handle_, u"SELECT a, b FROM t");
    // The prepare has already been answered, so the execute's response will stand at index before
    // and the read's error right after it, which makes before + 2 in all.
    const std::size_t before = DoneOf(*context_).GetResponseCount();
    EXPECT_EQ(Execute(handle_), "RKPMetaExecuted results=1 types=1 columns=2 sets=");
    // A cellmark that is not filed: the read fails after the execute of the same action was answered.
    EXPECT_EQ(Read(handle_, 4, {{3, 7}, {4, 0}, {5, 10}}), Error(kInvalidHandle));
    const auto& responses = DoneOf(*context_).GetResponses();
    // This one is fatal because the next line indexes into the list.
    ASSERT_EQ(responses.size(), before + 2);
    EXPECT_EQ(Summary(*responses[before]), "RKPMetaExecuted results=1 types=1 columns=2 sets=");
}

TEST_F(StatementRequestsTest, ACatalogQueryBecomesTheCurrentResult) {
    // The catalog result can be read at once, without an execute. Its parameter list is empty,
    // where a prepared text reports 0. Key 5 does not make the request fail, and its diagnostic
    // does not show among the warnings here.
    EXPECT_EQ(PrepareMeta(handle_, {{1, u"0"}, {5, u"ignored"}}),
              "RKPMetaPrepared results=1 types=1 parameters= columns=1");
    // "t1" and "t2" take 4 + 2 bytes each, 12 in all, and 11 marks the end because only two of the
    // five requested rows exist.
    EXPECT_EQ(Read(handle_, 3, {{1, 5}}), "RKPData 1,1,11 bytes=12");
    engine_.give_catalog = false;
    const std::string failed = PrepareMeta(handle_, {{1, u"0"}, {5, u"x"}});
    // The key error posted while reading the map goes out with the failure.
    EXPECT_NE(failed.find("not recognized"), std::string::npos) << failed;
    EXPECT_NE(failed.find("did not describe"), std::string::npos) << failed;
}

}  // namespace
}  // namespace Tavrin::Server
