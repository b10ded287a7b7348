#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Lumo/IDataEngine.h"
#include "Lumo/LumoConnection.h"
#include "Lumo/LumoDriver.h"
#include "Lumo/LumoEnvironment.h"
#include "Lumo/LumoStatement.h"
#include "Server/Dispatch/ClientId.h"
#include "Server/Dispatch/DiagnosticsManager.h"
#include "Server/Dispatch/LumoContextConnection.h"
#include "Server/Dispatch/LumoContextStatement.h"
#include "Support/ErrorException.h"
#include "Support/ILogger.h"
#include "Support/LumoMessageSource.h"
#include "Support/RecordingLogger.h"
#include "Support/ResourceBounds.h"
#include "Support/TavrinSettingReader.h"
#include "TestSupport/QuietLogger.h"
#include "TestSupport/TempDirectory.h"

// A data store over the real Lumo base classes that records what the server does to it: the ODBC bridge,
// which would be the real one, is not part of this library.
namespace Tavrin::Server::Testing {

/// The message key of the error that call throws, or "no failure".
inline std::string KeyOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Support::ErrorException& error) {
        return error.GetMessageKey().GetAsUTF8();
    }
    return "no failure";
}

/// What happened to the data-store objects, in order; teardown may run on any thread.
class Events {
public:
    void Add(const std::string& event) {
        std::lock_guard<std::mutex> guard(lock_);
        events_.push_back(event);
    }
    std::vector<std::string> Get() const {
        std::lock_guard<std::mutex> guard(lock_);
        return events_;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(lock_);
        events_.clear();
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> events_;
};

using QuietLogger = ::Tavrin::Testing::QuietLogger;

class RecordingStatement final : public Lumo::LumoStatement {
public:
    RecordingStatement(Lumo::IConnection& connection, Events& events, std::string name)
        : LumoStatement(connection, false), events_(events), name_(std::move(name)) {}
    ~RecordingStatement() override { events_.Add(name_ + " deleted"); }
    std::unique_ptr<Lumo::IDataEngine> CreateDataEngine() override { return nullptr; }

private:
    Events& events_;
    std::string name_;
};

class RecordingConnection final : public Lumo::LumoConnection {
public:
    RecordingConnection(Lumo::IEnvironment& environment, Events& events, std::string name)
        : LumoConnection(environment, false), events_(events), name_(std::move(name)) {}
    ~RecordingConnection() override { events_.Add(name_ + " deleted"); }

    void Connect(const Support::VariantMap&) override { events_.Add(name_ + " connected"); }
    std::unique_ptr<Lumo::IStatement> CreateStatement() override {
        return std::make_unique<RecordingStatement>(*this, events_, name_ + ".statement");
    }
    void Disconnect() override {
        events_.Add(name_ + " disconnected");
        if (on_disconnect) {
            on_disconnect();
        }
        if (fail_disconnect) {
            throw Support::ProductException(Support::tavrin_wstring(u"DisconnectFailed"));
        }
    }
    void Rollback() override {
        events_.Add(name_ + " rolled back");
        if (fail_rollback) {
            throw Support::ProductException(Support::tavrin_wstring(u"RollbackFailed"));
        }
    }
    bool QueryExtension(std::int32_t, std::int32_t, void*, std::int32_t) override { return false; }
    void UpdateConnectionSettings(const Support::VariantMap&, Lumo::ConnectionSettingMap&) override {}
    bool GiveBackHeldMemory() noexcept override {
        events_.Add(name_ + " gave back held memory");
        if (on_give_back) {
            on_give_back();
        }
        return true;
    }

    std::function<void()> on_disconnect;
    std::function<void()> on_give_back;
    bool fail_disconnect = false;
    bool fail_rollback = false;

private:
    Events& events_;
    std::string name_;
};

class TestEnvironment final : public Lumo::LumoEnvironment {
public:
    using LumoEnvironment::CreateConnection;
    using LumoEnvironment::LumoEnvironment;
    std::unique_ptr<Lumo::IConnection> CreateConnection() override { return nullptr; }
};

class TestDriver final : public Lumo::LumoDriver {
public:
    bool give_environment = true;
    Lumo::ThreadCallback callback = nullptr;

    std::unique_ptr<Lumo::IEnvironment> CreateEnvironment() override {
        return give_environment ? std::make_unique<TestEnvironment>(*this) : nullptr;
    }
    Lumo::ThreadCallback GetThreadCallback() override { return callback; }
};

/// Settings for the data store (log in a temporary directory, texts from the source tree's message
/// files), a driver with its environment, a recording logger for the contexts and a message source.
class DataStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* source_dir = std::getenv("TAVRIN_SOURCE_DIR");
        ASSERT_NE(source_dir, nullptr);
        Support::TavrinSettingReader::Initialize(Support::tavrin_wstring(u"Tavrin"),
                                                 Support::tavrin_wstring(u"Server"));
        Support::TavrinSettingReader::SetErrorMessagesPath(std::string(source_dir) + "/messages");
        Support::TavrinSettingReader::SetLogPath(dir_.Path());
        Support::TavrinSettingReader::SetLogLevel("LOG_WARNING");
        driver_ = std::make_unique<TestDriver>();
        environment_ = driver_->CreateEnvironment();
        source_ = std::make_unique<Support::LumoMessageSource>(true);
    }
    void TearDown() override {
        environment_.reset();
        driver_.reset();
        source_.reset();
        Support::TavrinSettingReader::Destroy();
    }

    /// A connection context of the client over a recording connection; the data-store connection is
    /// reachable through the context. The client's tally is made from the bounds at its first connection,
    /// as its workspace would make it, and kept for its later ones.
    std::shared_ptr<LumoContextConnection> MakeConnection(
        ClientId client, const std::string& name,
        Support::ResourceBounds& bounds = Support::ResourceBounds::Process()) {
        std::shared_ptr<Support::ResourceTally> tally;
        {
            // Clients on threads of their own make connections at once.
            const std::lock_guard<std::mutex> lock(client_tallies_lock_);
            std::shared_ptr<Support::ResourceTally>& kept = client_tallies_[client];
            if (kept == nullptr) {
                kept = bounds.NewClient();
            }
            tally = kept;
        }
        return std::make_shared<LumoContextConnection>(
            context_logger_, std::make_unique<RecordingConnection>(*environment_, events_, name),
            std::make_unique<DiagnosticsManager>(context_logger_, source_.get(), false), client, tally);
    }
    std::shared_ptr<LumoContextStatement> MakeStatement(
        const std::shared_ptr<LumoContextConnection>& connection) {
        return std::make_shared<LumoContextStatement>(
            context_logger_, connection->GetConnection().CreateStatement(), connection,
            std::make_unique<DiagnosticsManager>(context_logger_, source_.get(), false));
    }
    static RecordingConnection& DataStore(const LumoContextConnection& context) {
        return static_cast<RecordingConnection&>(context.GetConnection());
    }

    Tavrin::Testing::TempDirectory dir_;
    Support::Fakes::RecordingLogger logger_;
    // The logger the contexts get; tests that tear contexts down on several threads take a quiet one.
    Support::ILogger* context_logger_ = &logger_;
    Events events_;
    std::unique_ptr<TestDriver> driver_;
    std::unique_ptr<Lumo::IEnvironment> environment_;
    std::unique_ptr<Support::LumoMessageSource> source_;
    std::mutex client_tallies_lock_;
    std::map<ClientId, std::shared_ptr<Support::ResourceTally>> client_tallies_;
};

}  // namespace Tavrin::Server::Testing
