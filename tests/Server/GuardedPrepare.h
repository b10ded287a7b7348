#pragma once

// Loopback tests of texts the server must refuse, where the driver given such a text would crash the test
// process, hold a worker for minutes or ask for gigabytes: the text is kept from the driver, so that a
// server handing it over fails the test at once instead.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "BridgeServiceFixture.h"
#include "Brovane/OdbcFunctions.h"
#include "Protocol/IResponse.h"
#include "Protocol/RKPPrepareSQL.h"

namespace Tavrin::Server::Testing {

/// Keeps one text from the driver: the server's prepare of it is counted and answered with an error here,
/// every other call goes to the driver manager. The server hands a statement text to a driver through
/// SQLPrepareW only, so a reading that let a costly text through fails the test by the count.
struct GuardedPrepare {
    static inline std::mutex mutex;
    static inline std::u16string kept_back;
    static inline std::atomic<int> reached{0};

    static SQLRETURN SQL_API PrepareW(SQLHSTMT statement, SQLWCHAR* text, SQLINTEGER length) {
        const auto* units = reinterpret_cast<const char16_t*>(text);
        const std::u16string_view given = length == SQL_NTS
                                              ? std::u16string_view(units)
                                              : std::u16string_view(units, length < 0 ? 0 : length);
        {
            const std::lock_guard lock(mutex);
            if (!kept_back.empty() && given == kept_back) {
                ++reached;
                return SQL_ERROR;
            }
        }
        return Brovane::DriverManagerFunctions().SQLPrepareW(statement, text, length);
    }
    static void KeepBack(const std::string& sql) {
        const std::lock_guard lock(mutex);
        kept_back.assign(sql.begin(), sql.end());
    }
    static const Brovane::OdbcFunctions& Table() {
        static const Brovane::OdbcFunctions table = [] {
            Brovane::OdbcFunctions functions = Brovane::DriverManagerFunctions();
            functions.SQLPrepareW = PrepareW;
            return functions;
        }();
        return table;
    }
};

/// A started server whose driver calls go through GuardedPrepare's table, from before the server starts
/// until after it stops.
class GuardedPrepareTest : public BridgeServiceTest {
protected:
    void SetUp() override {
        previous_ = Brovane::SetOdbcFunctions(&GuardedPrepare::Table());
        GuardedPrepare::KeepBack("");
        GuardedPrepare::reached = 0;
        BridgeServiceTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        Start();
    }
    void TearDown() override {
        BridgeServiceTest::TearDown();
        Brovane::SetOdbcFunctions(previous_);
    }

    /// Prepares the text on the statement; the response.
    static std::unique_ptr<Protocol::IResponse> Prepare(BridgeClient& client, std::uint32_t statement,
                                                        const std::string& sql) {
        auto prepare = std::make_unique<Protocol::RKPPrepareSQL>();
        prepare->SetHandle(statement);
        prepare->SetStatementText(Support::tavrin_wstring(sql));
        return client.ActOne(std::move(prepare));
    }

    /// Prepares a text the server must refuse with the driver kept from it; the response. Fails the test
    /// when the server handed the text over, or took seconds where its reading takes milliseconds.
    static std::unique_ptr<Protocol::IResponse> PrepareKeptBack(BridgeClient& client, std::uint32_t statement,
                                                                const std::string& sql) {
        GuardedPrepare::KeepBack(sql);
        GuardedPrepare::reached = 0;
        const auto started = std::chrono::steady_clock::now();
        auto response = Prepare(client, statement, sql);
        // Some 0.1 s on an idle machine under the sanitizers; a guard only, as the suite runs in parallel.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        EXPECT_EQ(GuardedPrepare::reached.load(), 0) << "the driver was given the text";
        GuardedPrepare::KeepBack("");
        return response;
    }

private:
    const Brovane::OdbcFunctions* previous_ = nullptr;
};

}  // namespace Tavrin::Server::Testing
