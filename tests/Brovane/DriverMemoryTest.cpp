#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Brovane/DriverMemory.h"
#include "Brovane/ODBCConnContext.h"
#include "Brovane/ODBCStmtContext.h"
#include "Platform/AllocationWatch.h"
#include "PostgresConnection.h"
#include "Support/ErrorException.h"
#include "Support/ResourceBounds.h"
#include "TestSupport/DelayProxy.h"

namespace Tavrin::Brovane {
namespace {

using Support::BoundLevel;
using Support::Resource;
using Support::tavrin_wstring;

constexpr std::uint64_t kMiB = 1 << 20;
// Some 30 MiB in the driver's and libpq's copies when read whole.
constexpr const char* kLongResult = "SELECT x FROM generate_series(1, 300000) AS x";

// A connection to a fresh PostgreSQL database whose driver reads each result whole at execution, counting on
// a client's tally under bounds of the test's own.
class DriverMemoryTest : public Testing::PostgresConnectionTest {
protected:
    std::string DataSourceAttributes() const override { return "UseDeclareFetch=0\n"; }
    void BeforeConnect(ODBCConnContext& connection) override {
        connection.SetResourceTally(client_->NewConnection());
    }

    std::uint64_t Counted() const { return client_->Get(Resource::kDriverBytes); }

    // Another client's connection to the same database (through the data source named).
    std::unique_ptr<ODBCConnContext> OtherClient(const std::string& dsn = {}) {
        auto connection = std::make_unique<ODBCConnContext>(nullptr, nullptr, 0);
        connection->SetResourceTally(bounds_.NewClient()->NewConnection());
        tavrin_wstring completed;
        connection->DriverConnect(
            nullptr, tavrin_wstring(dsn.empty() ? source_->ConnectionString() : "DSN=" + dsn + ";"),
            completed, SQL_DRIVER_NOPROMPT);
        return connection;
    }

    // The error of an execution of the text on the statement, with its rows read; null when it is served.
    static std::optional<Support::ErrorException> Run(ODBCStmtContext& statement, const std::string& sql,
                                                      std::uint64_t* rows = nullptr) {
        try {
            statement.Prepare(tavrin_wstring(sql));
            statement.Execute(nullptr);
            std::uint64_t read = 0;
            while (statement.NumResultCols() > 0 && statement.Fetch()) {
                ++read;
            }
            if (rows != nullptr) {
                *rows = read;
            }
            statement.FreeStmt();
        } catch (const Support::ErrorException& error) {
            return error;
        }
        return std::nullopt;
    }

    Support::ResourceBounds bounds_;
    std::shared_ptr<Support::ResourceTally> client_ = bounds_.NewClient();
};

// Under either bound set low, the long result's execution is ended and answered with the error naming the
// bound's level, figure and setting; the driver's copy is closed and given back, the statement serves on,
// and once it goes nothing stays counted.
TEST_F(DriverMemoryTest, AnExecutionPastABoundIsEndedWithTheBoundsError) {
    struct Case {
        Support::ResourceLimits limits;
        const char* level;
        std::uint64_t bound;
        const char* setting;
    };
    const std::vector<Case> cases = {
        {{.client = 4 * kMiB}, "client", 4 * kMiB, "MaxDriverBytesPerClient"},
        {{.client = 512 * kMiB, .server = 6 * kMiB}, "server", 6 * kMiB, "MaxDriverBytes"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.setting);
        bounds_.SetLimits(Resource::kDriverBytes, test.limits);
        std::unique_ptr<ODBCStmtContext> statement = Statement();
        statement->Prepare(tavrin_wstring(kLongResult));
        std::optional<Support::ErrorException> refusal;
        try {
            statement->Execute(&listener_);
        } catch (const Support::ErrorException& error) {
            refusal = error;
        }
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(refusal->GetMessageKey().GetAsUTF8(), "BvnDriverMemoryTooLarge");
        ASSERT_EQ(refusal->GetParameters().size(), 3u);
        EXPECT_EQ(refusal->GetParameters()[0].GetAsUTF8(), test.level);
        EXPECT_EQ(refusal->GetParameters()[1].GetAsUTF8(), std::to_string(test.bound));
        EXPECT_EQ(refusal->GetParameters()[2].GetAsUTF8(), test.setting);
        EXPECT_LT(Counted(), kMiB) << "the closed result was given back";
        EXPECT_EQ(bounds_.GetServerCount(Resource::kDriverBytes), Counted());

        statement->Prepare(tavrin_wstring("SELECT 42 AS n"));
        statement->Execute(&listener_);
        EXPECT_TRUE(statement->Fetch());
        EXPECT_FALSE(statement->Fetch());
        statement.reset();
        EXPECT_LT(Counted(), kMiB) << "what libpq keeps for the connection";
        EXPECT_EQ(bounds_.GetServerCount(Resource::kDriverBytes), Counted());
    }
    connection_->Disconnect();
    connection_.reset();
    EXPECT_EQ(Counted(), 0u);
    EXPECT_EQ(bounds_.GetServerCount(Resource::kDriverBytes), 0u);
}

// Within the bounds a result read whole is counted while the driver holds it, and given back as the driver
// frees it at the close.
TEST_F(DriverMemoryTest, AResultWithinTheBoundsCountsWhileTheDriverHoldsIt) {
    bounds_.SetLimits(Resource::kDriverBytes, {.client = 64 * kMiB, .server = 128 * kMiB});
    std::unique_ptr<ODBCStmtContext> statement = Statement();
    statement->Prepare(tavrin_wstring("SELECT x FROM generate_series(1, 100000) AS x"));
    statement->Execute(&listener_);
    const std::uint64_t held = Counted();
    EXPECT_GT(held, 2 * kMiB) << "100,000 rows in the driver's copy";
    EXPECT_LT(held, 64 * kMiB);
    std::uint64_t rows = 0;
    while (statement->Fetch()) {
        ++rows;
    }
    EXPECT_EQ(rows, 100000u);
    statement->FreeStmt();
    EXPECT_LT(Counted(), held / 4);
    statement.reset();
    EXPECT_LT(Counted(), kMiB) << "what libpq keeps for the connection";
    connection_.reset();
    EXPECT_EQ(Counted(), 0u);
}

// The cancel stops the driver's read of a refused result: the connection's peak stays within some 32 MiB of a
// 4 MiB share (libpq reads on while the cancel travels), where the whole result takes some 120 MiB in the
// driver's and libpq's copies, and libpq's blocks fail at the share's margin (60 MiB). Its rows are
// small and fewer than libpq's list of rows needs a block of 1 MiB for, so that no allocation of libpq's is
// large enough to fail at the share: only the cancel stops the read short of the share's margin.
TEST_F(DriverMemoryTest, ARefusedReadStopsNearTheShare) {
    bounds_.SetLimits(Resource::kDriverBytes, {.client = 4 * kMiB});
    DriverMemory* memory = connection_->GetDriverMemory();
    ASSERT_NE(memory, nullptr);
    memory->ResetPeak();
    std::unique_ptr<ODBCStmtContext> statement = Statement();
    const std::optional<Support::ErrorException> refusal =
        Run(*statement, "SELECT repeat('r', 1000) AS v FROM generate_series(1, 60000)");
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->GetMessageKey().GetAsUTF8(), "BvnDriverMemoryTooLarge");
    EXPECT_LT(memory->GetPeakBytes(), 36 * kMiB)
        << "the driver read on past the cancel: " << memory->GetPeakBytes();
    EXPECT_TRUE(connection_->IsConnected());
}

// A cancel waits on no other's: while the data source holds the connection that one client's cancel opens
// (PostgreSQL's driver connects anew to send it, and waits for the server to close that connection),
// another client's statement past its share is ended and refused, and the first is refused once its cancel
// gets through.
TEST_F(DriverMemoryTest, ACancelTheDataSourceIsSlowToTakeHoldsUpNoOtherStatement) {
    bounds_.SetLimits(Resource::kDriverBytes, {.client = 4 * kMiB});
    ::Tavrin::Testing::DelayProxy proxy(::Tavrin::Testing::DataSourcePort(source_->DsnName()),
                                        std::chrono::milliseconds(0));
    std::unique_ptr<ODBCConnContext> slow =
        OtherClient(::Tavrin::Testing::AddDataSourceThrough(source_->DsnName(), proxy.Port()));
    // Logged in, the client's next connection to the data source is its cancel's. Held at most so long
    // that a refusal waiting for it shows, not for ever.
    proxy.HoldNextConnection(std::chrono::seconds(10));
    std::optional<Support::ErrorException> slow_refusal;
    std::thread slow_reader([&] {
        ODBCStmtContext statement(*slow, nullptr, nullptr);
        slow_refusal = Run(statement, "SELECT x FROM generate_series(1, 1000000) AS x");
    });
    const bool held = proxy.WaitForHeld(std::chrono::seconds(10));
    EXPECT_TRUE(held) << "the first statement's cancel never connected";

    std::unique_ptr<ODBCStmtContext> statement = Statement();
    const std::optional<Support::ErrorException> refusal =
        Run(*statement, "SELECT x FROM generate_series(1, 1000000) AS x");
    const bool released = proxy.HeldReleased();
    proxy.ReleaseHeld();
    slow_reader.join();
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->GetMessageKey().GetAsUTF8(), "BvnDriverMemoryTooLarge");
    EXPECT_FALSE(released) << "the refusal waited for the other client's cancel";
    ASSERT_TRUE(slow_refusal.has_value());
    EXPECT_EQ(slow_refusal->GetMessageKey().GetAsUTF8(), "BvnDriverMemoryTooLarge");
    EXPECT_TRUE(slow->IsConnected());
    EXPECT_FALSE(Run(*statement, "SELECT 1").has_value());
}

// Notifications that libpq keeps for a listening connection count on its client's share while it holds
// them: past the share the client is told, with the bound and its setting, and the connection is closed,
// its memory given back; its statements answer that it was closed for that. Another client's connection, the
// sender's, serves on.
TEST_F(DriverMemoryTest, NotificationsPastTheShareCloseTheConnection) {
    bounds_.SetLimits(Resource::kDriverBytes, {.client = 4 * kMiB});
    std::unique_ptr<ODBCConnContext> sender = OtherClient();
    std::unique_ptr<ODBCStmtContext> sending = std::make_unique<ODBCStmtContext>(*sender, nullptr, nullptr);
    std::unique_ptr<ODBCStmtContext> listening = Statement();
    ASSERT_FALSE(Run(*listening, "LISTEN hpg").has_value());
    std::optional<Support::ErrorException> told;
    for (int batch = 0; batch < 8 && !told; ++batch) {
        // Some 2 MB of distinct payloads (shorter than 8000 bytes) a batch: equal ones of one transaction are
        // sent once.
        ASSERT_FALSE(
            Run(*sending, "SELECT pg_notify('hpg', repeat('n', 7900) || g) FROM generate_series(1, 250) AS g")
                .has_value());
        told = Run(*listening, "SELECT 1");
    }
    ASSERT_TRUE(told.has_value()) << "the notifications were never counted";
    EXPECT_EQ(told->GetMessageKey().GetAsUTF8(), "BvnDriverConnectionMemoryTooLarge");
    ASSERT_EQ(told->GetParameters().size(), 5u);
    EXPECT_GT(std::stoull(told->GetParameters()[0].GetAsUTF8()), 4 * kMiB);
    EXPECT_EQ(told->GetParameters()[1].GetAsUTF8(), "client");
    EXPECT_EQ(told->GetParameters()[2].GetAsUTF8(), std::to_string(4 * kMiB));
    EXPECT_EQ(told->GetParameters()[3].GetAsUTF8(), "MaxDriverBytesPerClient");
    EXPECT_EQ(told->GetParameters()[4].GetAsUTF8(),
              "it held more for this data-source connection beyond its statements");
    EXPECT_FALSE(connection_->IsConnected());
    EXPECT_LT(Counted(), kMiB) << "the closed connection's notifications were given back";
    const std::optional<Support::ErrorException> after = Run(*listening, "SELECT 1");
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->GetMessageKey().GetAsUTF8(), "BvnDriverConnectionClosedForMemory");
    listening.reset();
    EXPECT_FALSE(Run(*sending, "SELECT 1").has_value());
}

// A value larger than the share's room is refused, with the share's setting and a figure of it that serves
// the value, not fewer rows or a cursor; libpq's input buffer, grown to hold its row, stays the connection's
// and counts on the client's share while the client stays, and is given back once the connection goes. Held
// past the share it closes the connection. Under the figure named, the value is served.
TEST_F(DriverMemoryTest, ALargeValuesInputBufferStaysOnTheShareUntilTheConnectionGoes) {
    bounds_.SetLimits(Resource::kDriverBytes, {.client = 48 * kMiB});
    std::unique_ptr<ODBCStmtContext> statement = Statement();
    std::optional<Support::ErrorException> refusal = Run(*statement, "SELECT repeat('x', 30000000) AS v");
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->GetMessageKey().GetAsUTF8(), "BvnDriverValueTooLarge");
    ASSERT_EQ(refusal->GetParameters().size(), 4u);
    EXPECT_EQ(refusal->GetParameters()[0].GetAsUTF8(), "client");
    EXPECT_EQ(refusal->GetParameters()[1].GetAsUTF8(), std::to_string(48 * kMiB));
    EXPECT_EQ(refusal->GetParameters()[2].GetAsUTF8(), "MaxDriverBytesPerClient");
    const std::uint64_t serves = std::stoull(refusal->GetParameters()[3].GetAsUTF8());
    EXPECT_GT(serves, 48 * kMiB);
    EXPECT_TRUE(connection_->IsConnected());
    EXPECT_GT(Counted(), 30000000u) << "the input buffer holds the row";
    EXPECT_LT(Counted(), 48 * kMiB);
    EXPECT_FALSE(Run(*statement, "SELECT 1").has_value());
    EXPECT_GT(Counted(), 30000000u);
    statement.reset();
    connection_.reset();
    EXPECT_EQ(Counted(), 0u);

    // Under a share the buffer alone passes, the connection is closed.
    bounds_.SetLimits(Resource::kDriverBytes, {.client = 16 * kMiB});
    connection_ = OtherClient();
    statement = Statement();
    refusal = Run(*statement, "SELECT repeat('x', 30000000) AS v");
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->GetMessageKey().GetAsUTF8(), "BvnDriverConnectionMemoryTooLarge");
    EXPECT_FALSE(connection_->IsConnected());
    EXPECT_LT(connection_->GetDriverMemory()->GetBytes(), kMiB);

    bounds_.SetLimits(Resource::kDriverBytes, {.client = serves});
    statement.reset();
    connection_ = OtherClient();
    statement = Statement();
    std::uint64_t rows = 0;
    refusal = Run(*statement, "SELECT repeat('x', 30000000) AS v", &rows);
    EXPECT_FALSE(refusal.has_value()) << refusal->GetMessageKey().GetAsUTF8();
    EXPECT_EQ(rows, 1u);
}

// The process's resident peak (VmHWM) over its resident figure when ResetResidentPeak ran; null where the
// kernel does not reset the peak.
class ResidentPeak {
public:
    ResidentPeak() {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5" << std::flush;
        if (clear) {
            start_ = Read("VmRSS:");
        }
    }
    std::optional<std::uint64_t> Above() const {
        if (!start_) {
            return std::nullopt;
        }
        const std::optional<std::uint64_t> peak = Read("VmHWM:");
        return peak ? std::optional<std::uint64_t>(*peak > *start_ ? *peak - *start_ : 0) : std::nullopt;
    }

private:
    static std::optional<std::uint64_t> Read(const std::string& field) {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind(field, 0) == 0) {
                return std::stoull(line.substr(field.size())) * 1024;
            }
        }
        return std::nullopt;
    }

    std::optional<std::uint64_t> start_;
};

// A value whose one row passes the share (300 MB under 64 MiB) is refused with an error naming the share;
// the connection's next statement is served or answered that the connection was closed, and another
// client's connection serves on. In a plain build libpq is refused the input buffer the row needs before it
// reads it: it drops the connection, which is closed and the client told, and the process never holds the
// row (its resident peak stays within the share, where reading the row took it some 570 MiB over).
TEST_F(DriverMemoryTest, AValueWhoseRowPassesTheShareIsRefusedBeforeTheProcessHoldsIt) {
    bounds_.SetLimits(Resource::kDriverBytes, {.client = 64 * kMiB});
    std::unique_ptr<ODBCConnContext> other = OtherClient();
    ODBCStmtContext other_statement(*other, nullptr, nullptr);
    std::unique_ptr<ODBCStmtContext> statement = Statement();
    const ResidentPeak resident;
    const std::optional<Support::ErrorException> refusal =
        Run(*statement, "SELECT repeat('x', 300000000) AS v");
    const std::optional<std::uint64_t> peak = resident.Above();
    ASSERT_TRUE(refusal.has_value()) << "300 MB served under a share of 64 MiB";
    const std::string key = refusal->GetMessageKey().GetAsUTF8();
    ASSERT_TRUE(key == "BvnDriverMemoryTooLarge" || key == "BvnDriverConnectionMemoryTooLarge") << key;
    const Support::MessageParameters& parameters = refusal->GetParameters();
    // The refused statement's error names the share last; the closed connection's says what happened after.
    const std::size_t last = key == "BvnDriverMemoryTooLarge" ? 2 : 3;
    ASSERT_GT(parameters.size(), last);
    EXPECT_EQ(parameters[last - 2].GetAsUTF8(), "client");
    EXPECT_EQ(parameters[last - 1].GetAsUTF8(), std::to_string(64 * kMiB));
    EXPECT_EQ(parameters[last].GetAsUTF8(), "MaxDriverBytesPerClient");
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_EQ(key, "BvnDriverConnectionMemoryTooLarge") << "the driver lost the connection";
    ASSERT_EQ(parameters.size(), 5u);
    EXPECT_EQ(
        parameters[4].GetAsUTF8(),
        "libpq, refused the larger input buffer that the next row it read needed, lost its connection to "
        "the data source");
    EXPECT_FALSE(connection_->IsConnected());
    if (peak) {
        EXPECT_LT(*peak, 64 * kMiB) << "the process held the row";
    }
#else
    (void)peak;
#endif
    EXPECT_LT(Counted(), kMiB) << "the closed connection's input buffer was given back";
    const std::optional<Support::ErrorException> next = Run(*statement, "SELECT 1");
    if (connection_->IsConnected()) {
        EXPECT_FALSE(next.has_value()) << next->GetMessageKey().GetAsUTF8();
    } else {
        ASSERT_TRUE(next.has_value());
        EXPECT_EQ(next->GetMessageKey().GetAsUTF8(), "BvnDriverConnectionClosedForMemory");
    }
    std::uint64_t rows = 0;
    EXPECT_FALSE(Run(other_statement, "SELECT repeat('y', 1000000) AS v", &rows).has_value());
    EXPECT_EQ(rows, 1u);
}

// Past the server's bound the largest holder is ended, with the error naming the server's bound, and the
// smaller clients' statements are served whole: two of some 10 MiB each fit a bound of 40 MiB, which the
// third passes only once it holds more than either.
TEST_F(DriverMemoryTest, PastTheServersBoundTheLargestHoldersAreEndedFirst) {
    bounds_.SetLimits(Resource::kDriverBytes, {.client = 512 * kMiB, .server = 40 * kMiB});
    std::vector<std::unique_ptr<ODBCConnContext>> connections;
    for (int i = 0; i < 3; ++i) {
        connections.push_back(OtherClient());
    }
    struct Outcome {
        std::optional<Support::ErrorException> error;
        std::uint64_t rows = 0;
    };
    std::vector<Outcome> outcomes(3);
    std::vector<std::thread> readers;
    for (std::size_t i = 0; i < 3; ++i) {
        readers.emplace_back([&, i] {
            ODBCStmtContext statement(*connections[i], nullptr, nullptr);
            const std::string rows = i == 0 ? "1000000" : "100000";
            outcomes[i].error =
                Run(statement, "SELECT x FROM generate_series(1, " + rows + ") AS x", &outcomes[i].rows);
        });
    }
    for (std::thread& reader : readers) {
        reader.join();
    }
    ASSERT_TRUE(outcomes[0].error.has_value()) << "the largest was served past the server's bound";
    EXPECT_EQ(outcomes[0].error->GetMessageKey().GetAsUTF8(), "BvnDriverMemoryTooLarge");
    ASSERT_EQ(outcomes[0].error->GetParameters().size(), 3u);
    EXPECT_EQ(outcomes[0].error->GetParameters()[0].GetAsUTF8(), "server");
    EXPECT_EQ(outcomes[0].error->GetParameters()[2].GetAsUTF8(), "MaxDriverBytes");
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_FALSE(outcomes[i].error.has_value()) << outcomes[i].error->GetMessageKey().GetAsUTF8();
        EXPECT_EQ(outcomes[i].rows, 100000u);
    }
    EXPECT_TRUE(connections[0]->IsConnected());
}

// Past the server's bound the largest holder is ended, not the statement whose charge passed it: a statement
// that holds some 30 MiB while the data source sleeps before its last row is in a call, charging nothing,
// when a smaller one passes the bound set just above what the first holds. The first is ended, with the
// error naming the server's bound; the smaller is served whole, and a bystander's statement too.
TEST_F(DriverMemoryTest, PastTheServersBoundTheLargestHolderIsEnded) {
    std::unique_ptr<ODBCConnContext> large = OtherClient();
    std::unique_ptr<ODBCConnContext> small = OtherClient();
    std::unique_ptr<ODBCConnContext> bystander = OtherClient();
    DriverMemory& large_memory = *large->GetDriverMemory();
    std::optional<Support::ErrorException> large_error;
    std::thread large_reader([&] {
        ODBCStmtContext statement(*large, nullptr, nullptr);
        large_error = Run(
            statement, "SELECT x FROM generate_series(1, 300000) AS x UNION ALL SELECT 0 FROM pg_sleep(8)");
    });
    // Its rows before the sleep are read once what it holds stays put.
    std::uint64_t held = 0;
    for (int tries = 0; tries < 100; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::uint64_t now = large_memory.GetBytes();
        if (now > 8 * kMiB && now == held) {
            break;
        }
        held = now;
    }
    ASSERT_GT(held, 8 * kMiB) << "the first statement's rows never came";
    bounds_.SetLimits(
        Resource::kDriverBytes,
        {.client = 512 * kMiB, .server = bounds_.GetServerCount(Resource::kDriverBytes) + 2 * kMiB});
    std::uint64_t rows = 0;
    ODBCStmtContext small_statement(*small, nullptr, nullptr);
    const std::optional<Support::ErrorException> small_error =
        Run(small_statement, "SELECT x FROM generate_series(1, 100000) AS x", &rows);
    large_reader.join();
    EXPECT_FALSE(small_error.has_value()) << small_error->GetMessageKey().GetAsUTF8();
    EXPECT_EQ(rows, 100000u);
    ASSERT_TRUE(large_error.has_value()) << "the largest was served past the server's bound";
    EXPECT_EQ(large_error->GetMessageKey().GetAsUTF8(), "BvnDriverMemoryTooLarge");
    ASSERT_EQ(large_error->GetParameters().size(), 3u);
    EXPECT_EQ(large_error->GetParameters()[0].GetAsUTF8(), "server");
    EXPECT_EQ(large_error->GetParameters()[2].GetAsUTF8(), "MaxDriverBytes");
    EXPECT_TRUE(large->IsConnected());
    ODBCStmtContext bystanding(*bystander, nullptr, nullptr);
    EXPECT_FALSE(Run(bystanding, "SELECT 1").has_value());
}

// Notifications that pile up while a listener is idle are read in its next call, and each counts once
// (libpq's block of it, which the driver never copies): 40 MB of them are served under a share of 64 MiB,
// and stay on it while libpq keeps them.
TEST_F(DriverMemoryTest, NotificationsCountOnce) {
    bounds_.SetLimits(Resource::kDriverBytes, {.client = 64 * kMiB});
    std::unique_ptr<ODBCConnContext> sender = OtherClient();
    ODBCStmtContext sending(*sender, nullptr, nullptr);
    std::unique_ptr<ODBCStmtContext> listening = Statement();
    ASSERT_FALSE(Run(*listening, "LISTEN once").has_value());
    // Distinct payloads: equal ones of one transaction are sent once.
    ASSERT_FALSE(
        Run(sending, "SELECT pg_notify('once', repeat('n', 7990) || g) FROM generate_series(1, 5000) AS g")
            .has_value());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::optional<Support::ErrorException> told = Run(*listening, "SELECT 1");
    EXPECT_FALSE(told.has_value()) << told->GetMessageKey().GetAsUTF8();
    EXPECT_TRUE(connection_->IsConnected());
    EXPECT_GT(Counted(), 40000000u) << "the notifications were not all read";
    EXPECT_LT(Counted(), 48 * kMiB);
}

// Notifications that piled up while a listener was idle are read whole in its next call, and no cancel stops
// libpq reading them: past the share by the margin libpq's block of each further one fails, and libpq drops
// it. The connection's peak stays within the share and its margin where the 100 MB sent would take it past,
// the client is told and the connection closed, and later requests are answered why; the sender serves on.
TEST_F(DriverMemoryTest, NotificationsPiledUpWhileIdleStopAtTheSharesMargin) {
    bounds_.SetLimits(Resource::kDriverBytes, {.client = 16 * kMiB});
    std::unique_ptr<ODBCConnContext> sender = OtherClient();
    ODBCStmtContext sending(*sender, nullptr, nullptr);
    std::unique_ptr<ODBCStmtContext> listening = Statement();
    ASSERT_FALSE(Run(*listening, "LISTEN piled").has_value());
    for (int batch = 0; batch < 5; ++batch) {
        ASSERT_FALSE(Run(sending, "SELECT pg_notify('piled', repeat('n', 7990) || g) FROM generate_series(" +
                                      std::to_string(batch * 2500 + 1) + ", " +
                                      std::to_string(batch * 2500 + 2500) + ") AS g")
                         .has_value());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    DriverMemory& memory = *connection_->GetDriverMemory();
    memory.ResetPeak();
    const std::optional<Support::ErrorException> told = Run(*listening, "SELECT 1");
    EXPECT_LT(memory.GetPeakBytes(), (16 + 4) * kMiB + DriverMemory::kMargin) << "libpq read past the margin";
    ASSERT_TRUE(told.has_value()) << "the notifications were never counted";
    EXPECT_EQ(told->GetMessageKey().GetAsUTF8(), "BvnDriverConnectionMemoryTooLarge");
    EXPECT_FALSE(connection_->IsConnected());
    EXPECT_LT(Counted(), kMiB) << "the closed connection's notifications were given back";
    const std::optional<Support::ErrorException> after = Run(*listening, "SELECT 1");
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->GetMessageKey().GetAsUTF8(), "BvnDriverConnectionClosedForMemory");
    std::optional<Support::ErrorException> fresh;
    try {
        (void)connection_->AllocateStatementHandle();
    } catch (const Support::ErrorException& error) {
        fresh = error;
    }
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(fresh->GetMessageKey().GetAsUTF8(), "BvnDriverConnectionClosedForMemory");
    ASSERT_EQ(fresh->GetParameters().size(), 1u);
    EXPECT_NE(fresh->GetParameters()[0].GetAsUTF8().find("MaxDriverBytesPerClient"), std::string::npos);
    EXPECT_FALSE(Run(sending, "SELECT 1").has_value());
}

// Readers at once past the server's bound: libpq's allocations fail at the bound and its margin where the
// cancels, one holder at a time, land later, so that the server's count stays within them (and the first MiB
// each call takes before its blocks can fail); each reader is served or refused naming the server's bound,
// and a bystander is served throughout.
TEST_F(DriverMemoryTest, ReadersAtOncePastTheServersBoundStopAtItsMargin) {
    constexpr std::size_t kReaders = 12;
    constexpr std::uint64_t kBound = 16 * kMiB;
    std::vector<std::unique_ptr<ODBCConnContext>> connections;
    for (std::size_t i = 0; i < kReaders; ++i) {
        connections.push_back(OtherClient());
    }
    std::unique_ptr<ODBCConnContext> bystander = OtherClient();
    bounds_.SetLimits(Resource::kDriverBytes, {.client = 512 * kMiB, .server = kBound});
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> most{0};
    std::thread sampler([&] {
        while (!done.load()) {
            const std::uint64_t now = bounds_.GetServerCount(Resource::kDriverBytes);
            if (now > most.load()) {
                most.store(now);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::vector<std::optional<Support::ErrorException>> errors(kReaders);
    std::vector<std::thread> readers;
    for (std::size_t i = 0; i < kReaders; ++i) {
        readers.emplace_back([&, i] {
            ODBCStmtContext statement(*connections[i], nullptr, nullptr);
            errors[i] = Run(statement, "SELECT x FROM generate_series(1, " +
                                           std::to_string(400000 + 1000 * i) + ") AS x");
        });
    }
    std::optional<Support::ErrorException> bystander_error;
    {
        ODBCStmtContext statement(*bystander, nullptr, nullptr);
        for (int i = 0; i < 20 && !bystander_error; ++i) {
            bystander_error = Run(statement, "SELECT 1");
        }
    }
    for (std::thread& reader : readers) {
        reader.join();
    }
    done.store(true);
    sampler.join();
    EXPECT_FALSE(bystander_error.has_value()) << bystander_error->GetMessageKey().GetAsUTF8();
    // Each call takes its first MiB before its blocks can fail (DriverMemory::kLeastCallRefused), and the
    // driver's copy of what libpq was let read, which never fails, takes some MiB more than libpq's blocks
    // counted for it: within 4 MiB a reader, where without the line each reads its 40 MiB.
    EXPECT_LT(most.load(), kBound + DriverMemory::kMargin + kReaders * 4 * kMiB)
        << "libpq read past the margin: " << most.load();
    std::size_t refused = 0;
    for (const std::optional<Support::ErrorException>& error : errors) {
        if (error) {
            ++refused;
            EXPECT_EQ(error->GetMessageKey().GetAsUTF8(), "BvnDriverMemoryTooLarge");
            ASSERT_EQ(error->GetParameters().size(), 3u);
            EXPECT_EQ(error->GetParameters()[0].GetAsUTF8(), "server");
            EXPECT_EQ(error->GetParameters()[2].GetAsUTF8(), "MaxDriverBytes");
        }
    }
    EXPECT_GT(refused, 0u);
    for (const std::unique_ptr<ODBCConnContext>& connection : connections) {
        EXPECT_TRUE(connection->IsConnected());
    }
}

// Each allocation of libpq's that the suite's PostgreSQL paths reach fails in turn, one at a time, as at the
// hard line: the call is answered with an error or served, nothing crashes or leaks (the sanitizer build sees
// every block), and a new connection serves. Each failure meets a fresh connection: one of libpq's first
// blocks of a statement refused (its parse or description) leaves psqlODBC unaware of the plan the data
// source prepared, and a later statement's plan of the same name is refused as already there; the hard line
// never reaches those blocks (DriverMemory::kLeastCallRefused).
TEST_F(DriverMemoryTest, LibpqsAllocationsFailedOneAtATime) {
    struct Path {
        const char* name;
        // Run on the listener before, with nothing failed; and by the sender, which notifies it.
        const char* before;
        const char* sent;
        std::vector<const char*> texts;
        bool connect;
    };
    const std::vector<Path> paths = {
        {"connect", nullptr, nullptr, {"SELECT 1"}, true},
        {"rows",
         nullptr,
         nullptr,
         {"SELECT x, repeat('v', x % 50) FROM generate_series(1, 3000) AS x"},
         false},
        {"value", nullptr, nullptr, {"SELECT repeat('x', 3000000) AS v"}, false},
        {"error", nullptr, nullptr, {"SELECT 1 / (x - 5) FROM generate_series(1, 10) AS x"}, false},
        {"notifications",
         "LISTEN failing",
         "SELECT pg_notify('failing', repeat('p', 3000) || g) FROM generate_series(1, 20) AS g",
         {"SELECT 1"},
         false},
    };
    std::unique_ptr<ODBCConnContext> sender = OtherClient();
    for (const Path& path : paths) {
        SCOPED_TRACE(path.name);
        std::uint64_t failed = 0;
        for (std::uint64_t nth = 1; nth <= 3000; ++nth) {
            if (!path.connect) {
                connection_.reset();
                connection_ = OtherClient();
            }
            if (path.before != nullptr) {
                ODBCStmtContext before(*connection_, nullptr, nullptr);
                ASSERT_FALSE(Run(before, path.before).has_value());
                ODBCStmtContext sending(*sender, nullptr, nullptr);
                ASSERT_FALSE(Run(sending, path.sent).has_value());
            }
            std::unique_ptr<ODBCConnContext> connected;
            Platform::AllocationWatch::FailRefusable(nth);
            try {
                if (path.connect) {
                    connected = OtherClient();
                }
                ODBCStmtContext statement(path.connect ? *connected : *connection_, nullptr, nullptr);
                for (const char* text : path.texts) {
                    (void)Run(statement, text);
                }
            } catch (const Support::ErrorException&) {
                // Answered: the connect or the statement's handle failed.
            }
            const std::uint64_t asked = Platform::AllocationWatch::RefusableAsked();
            Platform::AllocationWatch::FailRefusable(0);
            connected.reset();
            if (asked < nth) {
                break;
            }
            ++failed;
        }
        EXPECT_GT(failed, 0u) << "no allocation of libpq's was reached";
        connection_.reset();
        connection_ = OtherClient();
        std::unique_ptr<ODBCStmtContext> statement = Statement();
        std::optional<Support::ErrorException> after = Run(*statement, "SELECT 1");
        EXPECT_FALSE(after.has_value()) << after->GetMessageText(nullptr, "en-US").GetAsUTF8();
        ODBCStmtContext sending(*sender, nullptr, nullptr);
        EXPECT_FALSE(Run(sending, "SELECT 1").has_value());
    }
}

// Past the server's bound a connection with no call under way that holds the most (libpq's input buffer grown
// to a row of 30 MB) is chosen over the smaller statement that passed the bound, which is served whole: the
// connection's release request is called, for its own worker to close it between its client's requests, and
// no other holder is ended meanwhile. Closed, its memory is given back and its next call is told, naming the
// server's bound; later calls answer that it was closed for that. A call of the chosen connection that comes
// first takes the choice over: a call of the connection itself closes it once over, and a statement that
// takes more past the bound is ended as the largest holder's, the connection closed with it; either call is
// told.
TEST_F(DriverMemoryTest, PastTheServersBoundAnIdleLargestHolderIsClosedByItsOwnWorker) {
    enum class Before { kNothing, kConnectionCall, kStatementCall };
    for (const Before before : {Before::kNothing, Before::kConnectionCall, Before::kStatementCall}) {
        SCOPED_TRACE(static_cast<int>(before));
        bounds_.SetLimits(Resource::kDriverBytes, {.client = 512 * kMiB});
        if (connection_ == nullptr || !connection_->IsConnected()) {
            connection_ = OtherClient();
        }
        std::mutex lock;
        std::condition_variable asked_changed;
        int asked = 0;
        connection_->SetReleaseRequest([&] {
            const std::lock_guard guard(lock);
            ++asked;
            asked_changed.notify_all();
        });
        DriverMemory& held_memory = *connection_->GetDriverMemory();
        std::unique_ptr<ODBCStmtContext> idle = Statement();
        ASSERT_FALSE(Run(*idle, "SELECT repeat('x', 30000000) AS v").has_value());
        const std::uint64_t held = held_memory.GetBytes();
        ASSERT_GT(held, 30000000u) << "the input buffer holds the row";

        // Another client's result (some 40 MiB in libpq's and the driver's copies while it is read, 9 MiB in
        // the driver's once read) passes the bound once it holds 4 MiB, far less than the idle one, and holds
        // past it until closed.
        const std::uint64_t bound = bounds_.GetServerCount(Resource::kDriverBytes) + 4 * kMiB;
        bounds_.SetLimits(Resource::kDriverBytes, {.client = 512 * kMiB, .server = bound});
        std::unique_ptr<ODBCConnContext> other = OtherClient();
        auto reading = std::make_unique<ODBCStmtContext>(*other, nullptr, nullptr);
        std::uint64_t rows = 0;
        std::optional<Support::ErrorException> refused;
        try {
            reading->Prepare(tavrin_wstring("SELECT x FROM generate_series(1, 400000) AS x"));
            reading->Execute(nullptr);
            while (reading->Fetch()) {
                ++rows;
            }
        } catch (const Support::ErrorException& error) {
            refused = error;
        }
        EXPECT_FALSE(refused.has_value())
            << "the smaller statement was ended: " << refused->GetMessageKey().GetAsUTF8();
        EXPECT_EQ(rows, 400000u);
        {
            std::unique_lock guard(lock);
            EXPECT_TRUE(asked_changed.wait_for(guard, std::chrono::seconds(10), [&] { return asked > 0; }))
                << "the idle holder's worker was never asked";
        }
        EXPECT_GT(bounds_.GetServerCount(Resource::kDriverBytes), bound) << "the reading holds on";

        std::optional<Support::ErrorException> told;
        switch (before) {
            case Before::kNothing:
                EXPECT_TRUE(connection_->GiveBackHeldMemory());
                told = Run(*idle, "SELECT 1");
                break;
            case Before::kConnectionCall:
                try {
                    connection_->EndTran(SQL_COMMIT);
                } catch (const Support::ErrorException& error) {
                    told = error;
                }
                EXPECT_FALSE(connection_->GiveBackHeldMemory());
                break;
            case Before::kStatementCall:
                told = Run(*idle, "SELECT x FROM generate_series(1, 100000) AS x");
                EXPECT_FALSE(connection_->GiveBackHeldMemory());
                break;
        }
        EXPECT_FALSE(connection_->IsConnected());
        EXPECT_LT(held_memory.GetBytes(), kMiB) << "the closed connection's input buffer was given back";
        EXPECT_EQ(bounds_.GetServerCount(Resource::kDriverBytes),
                  held_memory.GetBytes() + other->GetDriverMemory()->GetBytes());
        ASSERT_TRUE(told.has_value()) << "the client was not told";
        EXPECT_EQ(told->GetMessageKey().GetAsUTF8(), "BvnDriverConnectionMemoryTooLarge");
        ASSERT_EQ(told->GetParameters().size(), 5u);
        EXPECT_GT(std::stoull(told->GetParameters()[0].GetAsUTF8()), 30000000u);
        EXPECT_EQ(told->GetParameters()[1].GetAsUTF8(), "server");
        EXPECT_EQ(told->GetParameters()[2].GetAsUTF8(), std::to_string(bound));
        EXPECT_EQ(told->GetParameters()[3].GetAsUTF8(), "MaxDriverBytes");
        EXPECT_EQ(told->GetParameters()[4].GetAsUTF8(),
                  before != Before::kNothing
                      ? "the server's data-source connections together held more, and this one the most, "
                        "beyond its statements"
                      : "the server's data-source connections together held more, and this one the most, "
                        "while it was idle between its requests");
        const std::optional<Support::ErrorException> after = Run(*idle, "SELECT 1");
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(after->GetMessageKey().GetAsUTF8(), "BvnDriverConnectionClosedForMemory");
        EXPECT_FALSE(connection_->GiveBackHeldMemory());

        reading->FreeStmt();
        EXPECT_FALSE(Run(*reading, "SELECT 1").has_value());
        EXPECT_TRUE(other->IsConnected());
        idle.reset();
        reading.reset();
        connection_.reset();
        bounds_.SetLimits(Resource::kDriverBytes, {.client = 512 * kMiB});
    }
}

}  // namespace
}  // namespace Tavrin::Brovane
