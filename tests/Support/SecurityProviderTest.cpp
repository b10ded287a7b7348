/*
 * Checks that a security provider makes credential factories through the library it owns, and that
 * the process-wide provider can be installed, replaced and removed. The fake library counts its
 * living instances in an integer of the test, which shows when a provider has deleted it. The
 * installed provider is shared by the whole process, so the test that sets it also clears it.
 */
#include <gtest/gtest.h>

#include <memory>

#include "Support/ErrorException.h"
#include "Support/ICredentialFactory.h"
#include "Support/ICredentials.h"
#include "Support/ISecurityLibrary.h"
#include "Support/RecordingLogger.h"
#include "Support/SecurityProvider.h"

namespace Tavrin::Support {
namespace {

// Hands out no credentials; it exists to expose the logger it was given, so that a test can
// compare addresses.
class NullCredentialFactory final : public ICredentialFactory {
public:
    explicit NullCredentialFactory(ILogger& logger) : logger(logger) {}
    std::unique_ptr<ICredentials> GetLocalCredentials() override { return nullptr; }
    std::unique_ptr<ICredentials> GetAuthenticatedCredentials(TokenBuffer, TokenBuffer& output) override {
        output.bytes.clear();
        return nullptr;
    }
    ILogger& logger;
};

// Counts the libraries alive, so that a test sees the provider delete the one it owns.
class CountedLibrary final : public ISecurityLibrary {
public:
    // The counter is held by reference and written again in the destructor, so it must outlive the
    // library.
    explicit CountedLibrary(int& alive) : alive_(alive) { ++alive_; }
    ~CountedLibrary() override { --alive_; }
    std::unique_ptr<ICredentialFactory> CreateCredentialFactory(ILogger& logger) override {
        return std::make_unique<NullCredentialFactory>(logger);
    }

private:
    int& alive_;
};

TEST(SecurityProvider, MakesFactoriesOverTheGivenLogger) {
    int alive = 0;
    const SecurityProvider provider(std::make_unique<CountedLibrary>(alive));
    Fakes::RecordingLogger logger;
    const std::unique_ptr<ICredentialFactory> factory = provider.CreateCredentialFactory(logger);
    ASSERT_NE(factory, nullptr);
    // Comparing addresses proves that the very logger arrived and not another one; the cast throws
    // if the factory came from elsewhere.
    EXPECT_EQ(&dynamic_cast<NullCredentialFactory&>(*factory).logger, &logger);
}

TEST(SecurityProvider, TheInstalledProviderIsReplacedAndDeleted) {
    int alive = 0;
    // Holds only if no earlier test in the process left a provider installed.
    EXPECT_EQ(SecurityProvider::GetInstance(), nullptr);
    SecurityProvider::SetInstance(
        std::make_unique<SecurityProvider>(std::make_unique<CountedLibrary>(alive)));
    SecurityProvider* first = SecurityProvider::GetInstance();
    ASSERT_NE(first, nullptr);
    SecurityProvider::SetInstance(
        std::make_unique<SecurityProvider>(std::make_unique<CountedLibrary>(alive)));
    // The second provider is built before the first is deleted, so the two cannot share an
    // address; the count goes from 1 to 2 and back to 1.
    EXPECT_NE(SecurityProvider::GetInstance(), first);
    EXPECT_EQ(alive, 1) << "the replaced provider went with its library";
    // Must happen before the test returns, because the library's destructor still writes to the
    // local counter.
    SecurityProvider::SetInstance(nullptr);
    EXPECT_EQ(SecurityProvider::GetInstance(), nullptr);
    EXPECT_EQ(alive, 0);
}

TEST(SecurityProvider, RefusesToHoldNoLibrary) {
    try {
        SecurityProvider provider(nullptr);
        FAIL() << "a provider without a library";
    } catch (const InvalidArgumentException& error) {
        EXPECT_EQ(error.GetMessageKey().GetAsUTF8(), "InvalidArgument");
    }
}

}  // namespace
}  // namespace Tavrin::Support
