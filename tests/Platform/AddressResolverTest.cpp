/*
 * Runs a table of hosts through ResolveFirst and checks the failure, the code and the address of
 * each result together. The address helpers are also called on a failed result, where they must
 * give an empty text, no mapping and port 0.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>

#include "Platform/AddressResolver.h"

namespace Tavrin::Platform {
namespace {

// Numeric hosts and the passive address only: resolution never leaves the machine.
TEST(AddressResolver, ResolvesNumericAndPassiveHosts) {
    struct Case {
        const char* host;
        ResolveFamily family;
        ResolveFailure failure;
        int address_family;
        const char* text;
        bool mapped;
    };
    const Case kCases[] = {
        {"127.0.0.1", ResolveFamily::kIPv4, ResolveFailure::kNone, AF_INET, "127.0.0.1", false},
        {"127.0.0.1", ResolveFamily::kIPv6Mapped, ResolveFailure::kNone, AF_INET6, "::ffff:127.0.0.1", true},
        {"127.0.0.1", ResolveFamily::kAny, ResolveFailure::kNone, AF_INET, "127.0.0.1", false},
        {"::1", ResolveFamily::kAny, ResolveFailure::kNone, AF_INET6, "::1", false},
        {"::1", ResolveFamily::kIPv4, ResolveFailure::kFamilyNotSupported, AF_UNSPEC, "", false},
        {"", ResolveFamily::kIPv4, ResolveFailure::kNone, AF_INET, "0.0.0.0", false},
        {"", ResolveFamily::kIPv6Mapped, ResolveFailure::kNone, AF_INET6, "::", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.host) + " family " + std::to_string(static_cast<int>(c.family)));
        const ResolveResult result = ResolveFirst(c.host, "4242", c.family);
        EXPECT_EQ(result.failure, c.failure);
        // The code must be nonzero exactly when a failure is reported.
        EXPECT_EQ(result.code != 0, c.failure != ResolveFailure::kNone);
        EXPECT_EQ(result.address.Family(), c.address_family);
        EXPECT_EQ(NumericHostText(result.address), c.text);
        EXPECT_EQ(IsIpv4Mapped(result.address), c.mapped);
        // The service text "4242" has to come back as that number.
        EXPECT_EQ(PortOf(result.address), c.failure == ResolveFailure::kNone ? 4242 : 0);
    }
}

}  // namespace
}  // namespace Tavrin::Platform
