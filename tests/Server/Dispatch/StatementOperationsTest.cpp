/*
 * Tests the operations a statement goes through on the server: preparing, executing with parameter
 * sets, reading a catalog query and moving the cursor. An executor that sums the inputs of a set
 * makes it visible which values reached which set. For an execution the fixture puts the executor,
 * the parameters and the kept input values on the statement, sets the number of sets, executes,
 * and reads the sums back from the output cache. Failures are compared by their message key.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ClientCodec/ClientCodec.h"
#include "DispatchTestObjects.h"
#include "Lumo/IDataEngine.h"
#include "Lumo/IParameterSet.h"
#include "Lumo/IParameterSetIter.h"
#include "Lumo/IParameterSetStatusSet.h"
#include "Lumo/IParameterSource.h"
#include "Lumo/LumoDriverSingleton.h"
#include "Platform/OdbcTypes.h"
#include "Server/Dispatch/DiagnosticsManager.h"
#include "Server/Dispatch/InputParameterDataCache.h"
#include "Server/Dispatch/LumoContextStatement.h"
#include "Server/Dispatch/OutputParameterDataCache.h"
#include "Server/Dispatch/ParameterManager.h"
#include "Server/Dispatch/ParameterSetStatusCache.h"
#include "Server/Dispatch/StatementOperations.h"
#include "StatementTestObjects.h"
#include "Support/AttributeData.h"
#include "TypedDataWrapper/SqlData.h"

namespace Tavrin::Server {
namespace {

using Support::tavrin_wstring;
using Testing::Cell;
using Testing::FakeResult;
using Bytes = std::vector<std::uint8_t>;
using Testing::KeyOf;

/// An executor of a statement with integer parameters of the given directions: each execution adds the
/// input values of a set and writes the sum to every output parameter, and records the scripted status of
/// each set.
class SummingExecutor final : public Lumo::IQueryExecutor {
public:
    SummingExecutor(std::vector<std::uint32_t> directions, std::vector<std::int32_t> statuses)
        : directions_(std::move(directions)), statuses_(std::move(statuses)) {}

    void CancelExecute() override {}
    void ClearCancel() override {}
    void PopulateParameters(Lumo::IParameterManager& manager) override {
        // Parameters are numbered from 1 in the order of the directions, so input, input, output
        // makes 1 and 2 inputs and 3 an output.
        std::uint16_t number = 1;
        for (std::uint32_t direction : directions_) {
            auto& parameter = manager.GetParameter(number++);
            parameter.SetSqlType(Platform::kSqlInteger);
            parameter.SetInputOutputType(direction);
        }
    }
    void PushParamData(std::uint16_t, Lumo::IParameterSource&) override {}
    void FinalizePushedParamData() override { ++finalized; }
    void Execute(Support::IWarningListener&, Lumo::IParameterSetIter& input, Lumo::IParameterSetIter& output,
                 Lumo::IParameterSetStatusSet& statuses) override {
        // Throws before touching any set, so a failed execution records no status, writes no sum
        // and is not counted in executions.
        if (fail) {
            throw Support::ErrorException(Support::kDiagGeneralError, Support::kComponentLumo,
                                          tavrin_wstring("FuncNotSupported"), -1, -1);
        }
        std::vector<Lumo::IParameterSource*> sources;
        // Input and output advance in step, so the sum of a set lands in the output set at the
        // same position. The loop ends as soon as either side runs out.
        while (input.Next() && output.Next()) {
            std::int32_t sum = 0;
            input.GetParameterSet().GetParameters(sources);
            for (auto* source : sources) {
                std::uint32_t length = 0;
                // A parameter whose data pointer is null adds nothing to the sum.
                if (const std::byte* bytes = source->GetData(length)) {
                    sum += *reinterpret_cast<const std::int32_t*>(bytes);
                }
            }
            // The same vector is filled again, now with the output parameters, so the inputs must
            // have been summed before this point.
            output.GetParameterSet().GetParameters(sources);
            for (auto* source : sources) {
                *reinterpret_cast<std::int32_t*>(source->GetWritableData().GetBuffer()) = sum;
            }
            const std::uint32_t set = input.GetParameterSetIndex();
            // Set indexes start at 1 and the list at 0. With statuses 0, 4, 2, set 2 gets 4; a set
            // beyond the list gets 0, so an empty list gives 0 to each set.
            statuses.SetStatus(set, set <= statuses_.size() ? statuses_[set - 1] : 0);
        }
        ++executions;
    }
    Lumo::IResults* GetResults() override { return &results_; }
    std::uint16_t GetNumParams() override { return static_cast<std::uint16_t>(directions_.size()); }

    Lumo::LumoResults& Results() { return results_; }
    int finalized = 0;
    int executions = 0;
    bool fail = false;

private:
    std::vector<std::uint32_t> directions_;
    std::vector<std::int32_t> statuses_;
    Lumo::LumoResults results_;
};

class PreparingEngine final : public Lumo::IDataEngine {
public:
    explicit PreparingEngine(std::vector<std::string>& prepared) : prepared_(prepared) {}
    std::unique_ptr<Lumo::IResult> MakeNewMetadataResult(std::uint32_t, const std::vector<Support::Variant>&,
                                                         const tavrin_wstring&, const tavrin_wstring&,
                                                         bool) override {
        return nullptr;
    }
    std::unique_ptr<Lumo::IQueryExecutor> Prepare(const tavrin_wstring& sql) override {
        // The text is recorded before it can be refused, so the list also shows statements for
        // which no executor was made.
        prepared_.push_back(sql.GetAsUTF8());
        if (sql.GetAsUTF8() == "refused") {
            return nullptr;
        }
        // One input and one output parameter, which is why a test can look for parameter 2 after
        // preparing.
        return std::make_unique<SummingExecutor>(
            std::vector<std::uint32_t>{Lumo::kParamInput, Lumo::kParamOutput}, std::vector<std::int32_t>{});
    }
    void Reset() override {}

private:
    std::vector<std::string>& prepared_;
};

class EngineStatement final : public Lumo::LumoStatement {
public:
    EngineStatement(Lumo::IConnection& connection, std::vector<std::string>& prepared, bool give_engine)
        : LumoStatement(connection, false), prepared_(prepared), give_engine_(give_engine) {}
    std::unique_ptr<Lumo::IDataEngine> CreateDataEngine() override {
        // A null engine lets a test see how preparing fails without one. The list of prepared
        // texts belongs to the fixture and has to outlive the engine, which keeps a reference to
        // it.
        return give_engine_ ? std::make_unique<PreparingEngine>(prepared_) : nullptr;
    }

private:
    std::vector<std::string>& prepared_;
    bool give_engine_;
};

class StatementOperationsTest : public Testing::DataStoreTest {
protected:
    void SetUp() override {
        DataStoreTest::SetUp();
        connection_ = MakeConnection(NewClientId(), "c");
        statement_ = MakeStatement(connection_);
    }
    void TearDown() override {
        statement_.reset();
        connection_.reset();
        // The driver sits in a singleton that outlives the fixture, so it is cleared for the next
        // test, after the statement and the connection have been let go.
        Lumo::LumoDriverSingleton::SetDriver(nullptr, 0);
        DataStoreTest::TearDown();
    }
    std::shared_ptr<LumoContextStatement> Statement(bool give_engine) {
        return std::make_shared<LumoContextStatement>(
            &logger_, std::make_unique<EngineStatement>(connection_->GetConnection(), prepared_, give_engine),
            connection_, std::make_unique<DiagnosticsManager>(&logger_, source_.get(), false));
    }
    /// Prepares the executor on the statement as the prepare request does.
    SummingExecutor& Prepared(std::vector<std::uint32_t> directions, std::vector<std::int32_t> statuses,
                              bool with_result = true) {
        auto executor = std::make_unique<SummingExecutor>(std::move(directions), std::move(statuses));
        // The reference is taken before the executor moves to the statement. It stays good until
        // another executor replaces this one, so after a second call of Prepared the first
        // reference must not be used.
        SummingExecutor& kept = *executor;
        if (with_result) {
            // One column and no rows are enough: an execution needs a result to be present, not
            // rows in it. Without this step the executor's results stay empty.
            executor->Results().AddResult(std::make_unique<FakeResult>(
                std::vector<std::int16_t>{Platform::kSqlInteger}, std::vector<Testing::Row>{}));
        }
        statement_->SetQueryExecutor(std::move(executor));
        statement_->SetParameterManager(std::make_unique<ParameterManager>());
        kept.PopulateParameters(*statement_->GetParameterManager());
        return kept;
    }
    /// Keeps integer values for the next execution, set after set.
    void Keep(const std::vector<std::vector<std::int32_t>>& sets) {
        Protocol::UInt32List triples;
        Protocol::Client::Bytes bytes;
        // Each value gives a triple and four bytes in memory order. Both lists must run in the
        // same order, as the bytes do not say which set they belong to. {{1, 2}, {10, 20}} gives
        // the triples 1 1 1, 1 2 1, 2 1 1, 2 2 1 and 16 bytes.
        for (std::uint32_t set = 0; set < sets.size(); ++set) {
            for (std::uint32_t parameter = 0; parameter < sets[set].size(); ++parameter) {
                triples.insert(triples.end(), {set + 1, parameter + 1, 1});
                const auto* raw = reinterpret_cast<const std::uint8_t*>(&sets[set][parameter]);
                bytes.insert(bytes.end(), raw, raw + 4);
            }
        }
        // The cache is made on first use and kept on the statement, so later calls add their
        // values to the same one.
        if (statement_->GetInputParamDataCache() == nullptr) {
            statement_->SetInputParamDataCache(std::make_unique<InputParameterDataCache>(&logger_));
        }
        statement_->GetInputParamDataCache()->AddData(
            triples, {Protocol::BufferPosition(Protocol::Client::ChainOfBytes(bytes), 0),
                      static_cast<std::uint32_t>(bytes.size())});
    }
    std::vector<std::int32_t> Outputs() {
        std::vector<std::int32_t> values;
        OutputParameterDataCache& cache = *statement_->GetOutputParamDataCache();
        // Goes back to the start first, so the values are complete wherever the cache stood. They
        // come out set by set, and within a set parameter by parameter.
        cache.Reset();
        while (cache.NextParameterSet()) {
            while (cache.NextParameter()) {
                values.push_back(
                    *reinterpret_cast<const std::int32_t*>(cache.GetParameterData()->GetBuffer()));
            }
        }
        return values;
    }

    std::shared_ptr<LumoContextConnection> connection_;
    std::shared_ptr<LumoContextStatement> statement_;
    std::vector<std::string> prepared_;
};

TEST_F(StatementOperationsTest, ExecutesEveryParameterSetAndReportsItsStatus) {
    SummingExecutor& executor =
        Prepared({Lumo::kParamInput, Lumo::kParamInput, Lumo::kParamOutput}, {0, 4, 2});
    Keep({{1, 2}, {10, 20}, {100, 200}});
    statement_->SetParameterSetCount(3);
    // Set 2 ends with status 4, yet its sum of 30 is in the output cache: an execution keeps the
    // outputs of such a set, and they are left out only when the parameters are sent.
    EXPECT_EQ(ExecuteStatement(*statement_, &logger_), (Bytes{0, 4, 2}));
    EXPECT_EQ(executor.finalized, 1);
    EXPECT_EQ(Outputs(), (std::vector<std::int32_t>{3, 30, 300}));
    // What was kept served this execution only.
    EXPECT_EQ(statement_->GetInputParamDataCache()->GetPendingTripleCount(), 0u);
    EXPECT_EQ(statement_->GetParamSetStatusCache()->GetCount(), 3u);
}

TEST_F(StatementOperationsTest, WithoutParameterSetsTheStatusListIsEmpty) {
    // A statement without parameters still executes once; there is just no set to report on.
    SummingExecutor& executor = Prepared({}, {});
    EXPECT_EQ(ExecuteStatement(*statement_, &logger_), Bytes{});
    EXPECT_EQ(executor.executions, 1);
}

TEST_F(StatementOperationsTest, RefusesMoreParameterSetsThanTheClientSentValuesFor) {
    Prepared({Lumo::kParamInput, Lumo::kParamOutput}, {});
    Keep({{1}, {2}});
    // Values for two sets are kept, but 4294967295 sets are announced. The count has to be checked
    // against the kept values before anything is sized by it.
    statement_->SetParameterSetCount(0xFFFFFFFF);
    EXPECT_EQ(KeyOf([&] { ExecuteStatement(*statement_, &logger_); }), "ParameterDataInvalid");
    // Refused before a status is allocated for any set; the kept values are gone all the same.
    EXPECT_EQ(statement_->GetParamSetStatusCache(), nullptr);
    EXPECT_EQ(statement_->GetInputParamDataCache()->GetPendingTripleCount(), 0u);

    // Without input parameters there are no kept values to hold the count against, so a fixed
    // maximum applies. After the refusal the same prepared statement still executes two sets.
    Prepared({Lumo::kParamOutput}, {});
    statement_->SetParameterSetCount(kMaxParameterSetsWithoutInput + 1);
    EXPECT_EQ(KeyOf([&] { ExecuteStatement(*statement_, &logger_); }), "ParameterDataInvalid");
    statement_->SetParameterSetCount(2);
    EXPECT_EQ(ExecuteStatement(*statement_, &logger_), (Bytes{0, 0}));
}

TEST_F(StatementOperationsTest, WithoutInputValuesExactly65536ParameterSetsAreTakenAndOneMoreIsNot) {
    Prepared({Lumo::kParamOutput}, {});
    // The limit is written as a number here, so a change of kMaxParameterSetsWithoutInput makes
    // this test fail, while the test above follows the constant.
    statement_->SetParameterSetCount(65536);
    EXPECT_EQ(ExecuteStatement(*statement_, &logger_), Bytes(65536, 0));
    EXPECT_EQ(statement_->GetParamSetStatusCache()->GetCount(), 65536u);

    statement_->SetParameterSetCount(65537);
    EXPECT_EQ(KeyOf([&] { ExecuteStatement(*statement_, &logger_); }), "ParameterDataInvalid");
}

TEST_F(StatementOperationsTest, AFailedExecutionStillForgetsTheKeptValues) {
    SummingExecutor& executor = Prepared({Lumo::kParamInput}, {});
    executor.fail = true;
    Keep({{5}});
    statement_->SetParameterSetCount(1);
    EXPECT_EQ(KeyOf([&] { ExecuteStatement(*statement_, &logger_); }), "FuncNotSupported");
    EXPECT_EQ(statement_->GetInputParamDataCache()->GetPendingTripleCount(), 0u);
    // Both caches are made before the executor runs, so they are there although it threw. A
    // refused set count, in contrast, leaves no status cache.
    EXPECT_NE(statement_->GetParamSetStatusCache(), nullptr);
    EXPECT_NE(statement_->GetOutputParamDataCache(), nullptr);
}

TEST_F(StatementOperationsTest, AnExecutionNeedsAPreparedStatementAndAResult) {
    // The fixture's statement starts without an executor. The second case has one, but its results
    // are empty, and that is told apart by another key.
    EXPECT_EQ(KeyOf([&] { ExecuteStatement(*statement_, &logger_); }), "StatementNotPrepared");
    Prepared({}, {}, false);
    EXPECT_EQ(KeyOf([&] { ExecuteStatement(*statement_, &logger_); }), "LumoResultSetNotFound");
}

TEST_F(StatementOperationsTest, PreparesWithTheStatementsDataEngine) {
    auto statement = Statement(true);
    PrepareStatement(*statement, tavrin_wstring(u"SELECT ?"));
    EXPECT_EQ(prepared_, (std::vector<std::string>{"SELECT ?"}));
    ASSERT_NE(statement->GetParameterManager(), nullptr);
    // Parameter 2 can only be found if preparing also let the new executor fill the parameter
    // manager, since nothing else in this test does so.
    EXPECT_NE(statement->GetParameterManager()->FindParameter(2), nullptr);
    // Both failures start from a null return and differ by key: here the engine gives no executor,
    // below the statement gives no engine.
    EXPECT_EQ(KeyOf([&] { PrepareStatement(*statement, tavrin_wstring(u"refused")); }),
              "LumoQueryEngineCreationFailed");
    auto without_engine = Statement(false);
    EXPECT_EQ(KeyOf([&] { PrepareStatement(*without_engine, tavrin_wstring(u"SELECT 1")); }),
              "LumoDataEngineCreationFailed");
}

TEST_F(StatementOperationsTest, ReadsACatalogQuery) {
    DiagnosticsManager diagnostics(&logger_, source_.get(), false);
    // Key 1 carries the table id as text. For table 13 the restrictions are turned into 16-bit
    // integers, so the text -7 becomes the number -7.
    auto query = ParseMetadataMap(diagnostics, {{1, u"13"}, {5, u"x"}, {4, u"1"}}, {u"4", u"-7"});
    EXPECT_EQ(query.table_id, 13u);
    EXPECT_TRUE(query.flag);
    ASSERT_EQ(query.restrictions.size(), 2u);
    EXPECT_EQ(query.restrictions[0].GetInt16(), 4);
    EXPECT_EQ(query.restrictions[1].GetInt16(), -7);
    // The unknown key is posted, not raised.
    EXPECT_TRUE(diagnostics.HasErrors());

    // For table 5 the same text 4 stays text, so how a restriction is read depends on the table
    // id. This map has no key 4, and the flag stays false.
    query = ParseMetadataMap(diagnostics, {{1, u"5"}, {2, u"a"}, {3, u"b"}}, {u"4"});
    EXPECT_EQ(query.restrictions[0].GetWString().GetAsUTF8(), "4");
    EXPECT_EQ(query.text_a.GetAsUTF8(), "a");
    EXPECT_FALSE(query.flag);
    // Without key 1 the table id lands above 14, away from both ids used above. An id that is not
    // a number raises an error instead.
    EXPECT_GT(ParseMetadataMap(diagnostics, {{2, u"a"}}, {}).table_id, 14u);
    EXPECT_NE(KeyOf([&] { ParseMetadataMap(diagnostics, {{1, u"tables"}}, {}); }), "no failure");
}

TEST_F(StatementOperationsTest, MovesTheCursorByTheCountsMagnitude) {
    struct Case {
        const char* what;
        std::uint64_t direction;
        std::uint64_t count;
        std::uint64_t moves;
        bool warned;
    };
    // Counts arrive as unsigned 64-bit numbers: -3 comes in as 18446744073709551613 and has to be
    // read as signed to give 3 moves. Over five rows the sixth move finds the end, which stops the
    // loop long before 2147483647 and posts the warning.
    const Case kCases[] = {
        {"three forward", 1, static_cast<std::uint64_t>(-3), 3, false},
        {"one forward", 1, 1, 1, false},
        {"to the end", 1, 2147483647, 6, true},
        {"none", 1, 0, 0, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own result and diagnostics, because moves and warnings would
        // otherwise add up from case to case.
        FakeResult result({Platform::kSqlInteger}, std::vector<Testing::Row>(5, Testing::Row{Cell("1")}));
        DiagnosticsManager diagnostics(&logger_, source_.get(), false);
        MoveCursor(&result, {{1, 2}, {2, c.direction}, {3, c.count}}, diagnostics);
        EXPECT_EQ(result.moves, c.moves);
        EXPECT_EQ(diagnostics.HasWarnings(), c.warned);
    }
}

TEST_F(StatementOperationsTest, RefusesAMoveItCannotMake) {
    FakeResult result({Platform::kSqlInteger}, {});
    DiagnosticsManager diagnostics(&logger_, source_.get(), false);
    struct Case {
        const char* what;
        Protocol::OptionMap options;
        Lumo::IResult* result;
        const char* key;
    };
    // Each case breaks one condition and keeps the others valid, so the key can be traced to that
    // condition. 2147483648 is one above the largest signed 32-bit number, while 2147483647 is
    // accepted in the test above.
    const Case kCases[] = {
        {"no direction", {{1, 2}, {3, 1}}, &result, "UnsupportedCursorAction"},
        {"no count", {{1, 2}, {2, 1}}, &result, "UnsupportedCursorAction"},
        {"another direction", {{1, 2}, {2, 3}, {3, 1}}, &result, "UnsupportedCursorAction"},
        {"a count beyond 32 bits",
         {{1, 2}, {2, 1}, {3, 2147483648}},
         &result,
         "ClientNativeIntValueOutOfRange"},
        {"no current result", {{1, 2}, {2, 1}, {3, 1}}, nullptr, "LumoResultSetNotFound"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(KeyOf([&] { MoveCursor(c.result, c.options, diagnostics); }), c.key);
    }
    // One result serves the cases that have one, so a count of 0 at the end shows that none of the
    // refusals moved the cursor first.
    EXPECT_EQ(result.moves, 0u);
}

}  // namespace
}  // namespace Tavrin::Server
