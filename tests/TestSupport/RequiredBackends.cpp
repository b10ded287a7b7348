#include "TestSupport/RequiredBackends.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace Tavrin::Testing {
namespace {

bool Listed(std::string_view backend, const char* list) {
    std::istringstream names(list == nullptr ? "" : list);
    for (std::string name; std::getline(names, name, ',');) {
        if (name == backend || name == "all") {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string BackendSkipReason(std::string_view backend, const std::string& unavailable) {
    if (Listed(backend, std::getenv("TAVRIN_SKIP_BACKENDS"))) {
        return "TAVRIN_SKIP_BACKENDS names " + std::string(backend);
    }
    const char* required = std::getenv("TAVRIN_REQUIRE_BACKENDS");
    // Only a running test can fail; a benchmark asking whether it can use the back end just learns why not.
    if (!unavailable.empty() && required != nullptr && std::string_view(required) == "1" &&
        ::testing::UnitTest::GetInstance()->current_test_info() != nullptr) {
        ADD_FAILURE() << "TAVRIN_REQUIRE_BACKENDS=1, but " << unavailable
                      << " (TAVRIN_SKIP_BACKENDS=" << backend << " skips these tests)";
    }
    return unavailable;
}

}  // namespace Tavrin::Testing
