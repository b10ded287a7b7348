// The get-attribute request over the scripted data store, for values no real data source gives on demand:
// a native-width property above 32 bits, which clients before version 6 cannot receive.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "ClientCodec/HeapBufferManager.h"
#include "DispatcherTestSupport.h"
#include "Lumo/IConnection.h"
#include "Protocol/RKPData.h"
#include "Protocol/RKPGetAttr.h"
#include "Protocol/RKPLogin.h"
#include "Server/Dispatch/LumoBkpActionDispatcherVersions.h"
#include "Server/Dispatch/LumoContextConnection.h"
#include "Support/AttributeData.h"

namespace Tavrin::Server {
namespace {

using Support::tavrin_wstring;
using Testing::DispatcherTest;
using Testing::TestWorkspace;

constexpr std::int32_t kQuietModeKey = 25;  // a native-width connection property
// This is 2 to the power 33, so its low 32 bits are all zero: a value cut to 32 bits would read as
// a plausible 0 rather than as an obviously wrong number.
constexpr std::uint64_t kAbove32Bits = 8589934592ULL;

// Builds a get-attribute request aimed at a connection handle. The handle type has to be set as
// well as the number, since the request carries them as two separate fields.
std::unique_ptr<Protocol::RKPGetAttr> GetConnection(std::uint32_t handle, Protocol::UInt32List keys) {
    auto request = std::make_unique<Protocol::RKPGetAttr>();
    request->SetHandle(handle);
    request->SetHandleType(Protocol::kHandleTypeConnection);
    request->SetAttributeKeys(std::move(keys));
    return request;
}

// Logs in once through the version 6 dispatcher, plants the wide property on the connection behind
// that handle, and lets each test ask for it through either version. Both dispatchers are built
// over the same registry, which is what lets the version 5 one serve a handle that the version 6
// one opened.
class AttributeRequestsTest : public DispatcherTest {
protected:
    void SetUp() override {
        DispatcherTest::SetUp();
        // The buffer manager is a shared instance, so it is installed before the first request is
        // served and removed again in TearDown.
        Protocol::AbstractBufferDescriptorManager::SetInstance(
            std::make_unique<Protocol::Client::HeapBufferManager>(4096));
        v5_ = std::make_unique<LumoBkpActionDispatcherV5>(driver_context_.get(), 8192, 0, registry_);
        v6_ = std::make_unique<LumoBkpActionDispatcherV6>(driver_context_.get(), 8192, 0, registry_);
        auto login = std::make_unique<Protocol::RKPLogin>();
        Protocol::SettingsMap settings;
        settings[tavrin_wstring(u"DSN")] = tavrin_wstring(u"source");
        login->SetSettings(std::move(settings));
        login->SetConnectFlag(true);
        auto context = NewContext(workspace_);
        // The handle is read back from the login request itself, so it means something only once
        // the answer is known to be a handle; a failed login ends SetUp here.
        ASSERT_EQ(Serve(*v6_, *login, *context).rfind("RKPHandle ", 0), 0u);
        connection_ = login->GetConnectionHandle();
        // The property is set on the connection object directly, without a set-attribute request,
        // so the tests depend on the get path alone.
        registry_.GetConnection(connection_, workspace_.GetClientId())
            ->GetConnection()
            .SetProperty(kQuietModeKey, Support::AttributeData::CreateUIntNative(kAbove32Bits));
    }
    void TearDown() override {
        // The dispatchers hold a raw pointer to the driver context, so they are released before
        // the base class tears down.
        v5_.reset();
        v6_.reset();
        Protocol::AbstractBufferDescriptorManager::SetInstance(nullptr);
        DispatcherTest::TearDown();
    }

    /// Serves the get alone; the statuses of its data response, or the description of another answer.
    std::string Statuses(LumoBkpActionDispatcher& dispatcher, Protocol::UInt32List keys) {
        auto request = GetConnection(connection_, std::move(keys));
        auto context = NewContext(workspace_);
        const std::string described = Serve(dispatcher, *request, *context);
        // The last response of the finished context decides the result. An answer that is not a
        // data response, such as an error, fails the cast and is returned as the text Serve made
        // of it.
        const auto* data =
            dynamic_cast<const Protocol::RKPData*>(DoneOf(*context).GetResponses().back().get());
        if (data == nullptr) {
            return described;
        }
        std::string statuses;
        for (const std::uint8_t status : data->GetCodes()) {
            // A space follows every status, the last included, so the codes 1 and 11 become "1 11
            // ".
            statuses += std::to_string(status) + " ";
        }
        return statuses;
    }

    TestWorkspace workspace_;
    std::unique_ptr<LumoBkpActionDispatcher> v5_;
    std::unique_ptr<LumoBkpActionDispatcher> v6_;
    std::uint32_t connection_ = 0;
};

TEST_F(AttributeRequestsTest, AValueTooWideForTheClientFailsInsteadOfBeingCut) {
    const std::string range_error =
        "RKPError StateKey: 63 Row: -1 Column: -1 Error: 0 Could not adjust attribute value due to range of "
        "target type.";
    // Asked for by its key, the value fails the whole request for version 5, while version 6 sends
    // it as status 1 and ends with 11.
    EXPECT_EQ(Statuses(*v5_, {kQuietModeKey}), range_error);
    EXPECT_EQ(Statuses(*v6_, {kQuietModeKey}), "1 11 ");

    // In a listing of every property it costs that value only.
    const std::string listing = Statuses(*v5_, {0});
    EXPECT_EQ(listing.find("RKPError"), std::string::npos) << listing;
    EXPECT_NE(listing.find("2 "), std::string::npos) << listing;
    // The five characters "1 11 " must be the last ones: the listing still delivers a good value
    // at its end and then completes.
    EXPECT_EQ(listing.rfind("1 11 "), listing.size() - 5) << listing;
}

}  // namespace
}  // namespace Tavrin::Server
